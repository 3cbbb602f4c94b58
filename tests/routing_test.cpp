// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The arm64 routing rows and call names against the kernel's own numbers
// (the generic table of asm-generic/unistd.h): a row or a name at the wrong
// number routes or names another call than the one the kernel runs there.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/kernel_nr.h"

extern "C" {
#include "schema/schema.h"
#include "uapi/morix_routing.h"
#include "uapi/morix_syscall_names.h"
}

namespace {

// The kernel's call at each number it gives one.
std::map<long, std::string> kernel_calls() {
  std::map<long, std::string> out;
  for (const kernel_nr::Call& c : kernel_nr::calls) {
    EXPECT_TRUE(out.emplace(c.nr, c.name).second) << "two calls at " << c.nr;
  }
  return out;
}

long kernel_number(std::string_view name) {
  for (const kernel_nr::Call& c : kernel_nr::calls)
    if (name == c.name) return c.nr;
  return -1;
}

// Events named otherwise than the call they record.
const std::map<std::string_view, std::string_view> kEventOfCall = {
    {"pread64", "pread"},     {"pwrite64", "pwrite"}, {"prlimit64", "prlimit"},
    {"fadvise64", "fadvise"},
};

std::string_view call_of_event(std::string_view event) {
  for (const auto& [call, ev] : kEventOfCall)
    if (ev == event) return call;
  return event;
}

TEST(Routing, RoutedRowsSitAtTheKernelsNumbersForTheirCalls) {
  size_t routed = 0;
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
    const syscall_route& r = g_syscall_table[nr];
    if (!(r.flags & UF_USED)) continue;
    routed++;
    ASSERT_LT(r.exit_event, uint32_t{PPM_EVENT_MAX}) << nr;
    const std::string_view call = call_of_event(g_event_info[r.exit_event].name);
    SCOPED_TRACE("row " + std::to_string(nr) + " routed to " + std::string(call));
    EXPECT_EQ(kernel_number(call), long(nr));
  }
  EXPECT_GT(routed, 0u);
}

// Each call the kernel has is named at its number, and each name up to the
// kernel's last call is the kernel's. Names past it are of later kernels'
// calls, which this header cannot tell: they must not be any call it has.
TEST(Routing, NamesAreTheKernelsCallsAtTheirNumbers) {
  const std::map<long, std::string> kernel = kernel_calls();
  ASSERT_LE(kernel_nr::count, long{SYSCALL_TABLE_SIZE});
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
    const char* name = syscall_name(nr);
    SCOPED_TRACE("number " + std::to_string(nr) + " named " + (name ? name : "(none)"));
    EXPECT_EQ(name, g_syscall_names[nr]);
    auto it = kernel.find(nr);
    if (long(nr) < kernel_nr::count) {
      EXPECT_EQ(name ? std::string(name) : "", it == kernel.end() ? "" : it->second);
    } else if (name) {
      EXPECT_EQ(kernel_number(name), -1) << "a call the kernel has at " << kernel_number(name);
    }
  }
  EXPECT_EQ(syscall_name(SYSCALL_TABLE_SIZE), nullptr);
  std::set<std::string_view> seen;
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
    if (const char* name = g_syscall_names[nr]) {
      EXPECT_TRUE(seen.insert(name).second) << name;
    }
}

// Every call the kernel has has a row, routed or with the code the generic
// event carries for it, up to the last call that has a code; the calls added
// after it come as the generic event with code 0. A row at a number that is
// no call is a row no call reaches.
TEST(Routing, EveryKernelCallHasItsRow) {
  const std::map<long, std::string> kernel = kernel_calls();
  std::set<uint32_t> codes;
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
    const syscall_route& r = g_syscall_table[nr];
    const bool has_row = r.code != 0 || r.flags != 0;
    auto it = kernel.find(nr);
    SCOPED_TRACE("number " + std::to_string(nr) + " " +
                 (it == kernel.end() ? "(no call)" : it->second));
    if (it == kernel.end())
      EXPECT_FALSE(has_row);
    else
      EXPECT_EQ(has_row, long(nr) < kernel_nr::close_range);
    // The code names the call in the generic event: two calls never share one.
    if (r.code != 0) {
      EXPECT_TRUE(codes.insert(r.code).second) << "code " << r.code;
    }
  }
}

}  // namespace
