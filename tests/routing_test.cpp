// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The routing rows and call names of each processor against the kernel's
// own numbers (arm64: the generic table of asm-generic/unistd.h; x86_64: its
// asm/unistd_64.h): a row or a name at the wrong number routes or names
// another call than the one the kernel runs there.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/kernel_nr.h"
#include "support/kernel_nr_x86_64.h"

extern "C" {
#include "schema/schema.h"
#include "uapi/morix_routing.h"
#include "uapi/morix_syscall_names.h"
}

namespace {

// One processor: its tables and the kernel's numbers for it.
struct Arch {
  const char* name;
  morix_syscall_arch arch;
  const syscall_route* table;
  const char* const* names;
  std::map<long, std::string> kernel;  // the kernel's call at each number it gives one
  std::map<std::string, long> number;  // and the number of each call
  long count;                          // one past the highest number of a call
  long close_range;

  long kernel_number(std::string_view call) const {
    auto it = number.find(std::string(call));
    return it == number.end() ? -1 : it->second;
  }
};

template <typename Call, size_t N>
Arch make_arch(const char* name, morix_syscall_arch arch, const syscall_route* table,
               const char* const* names, const Call (&calls)[N], long count, long close_range) {
  Arch a{name, arch, table, names, {}, {}, count, close_range};
  for (const Call& c : calls) {
    EXPECT_TRUE(a.kernel.emplace(c.nr, c.name).second) << name << ": two calls at " << c.nr;
    a.number.emplace(c.name, c.nr);
  }
  return a;
}

const Arch& arm64() {
  static const Arch a = make_arch("arm64", MORIX_SYSCALLS_ARM64, g_syscall_table_arm64,
                                  g_syscall_names_arm64, kernel_nr::calls, kernel_nr::count,
                                  kernel_nr::close_range);
  return a;
}

const Arch& x86_64() {
  static const Arch a = make_arch(
      "x86_64", MORIX_SYSCALLS_X86_64, g_syscall_table_x86_64, g_syscall_names_x86_64,
      kernel_nr_x86_64::calls, kernel_nr_x86_64::count, kernel_nr_x86_64::close_range);
  return a;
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

bool same_row(const syscall_route& a, const syscall_route& b) {
  return a.flags == b.flags && a.enter_event == b.enter_event && a.exit_event == b.exit_event &&
         a.code == b.code;
}

class RoutingOf : public testing::TestWithParam<const Arch& (*)()> {
 protected:
  const Arch& arch() const { return GetParam()(); }
};

TEST_P(RoutingOf, RoutedRowsSitAtTheKernelsNumbersForTheirCalls) {
  const Arch& a = arch();
  size_t routed = 0;
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
    const syscall_route& r = a.table[nr];
    if (!(r.flags & UF_USED)) continue;
    routed++;
    ASSERT_LT(r.exit_event, uint32_t{PPM_EVENT_MAX}) << nr;
    ASSERT_LT(r.enter_event, uint32_t{PPM_EVENT_MAX}) << nr;
    const std::string_view call = call_of_event(g_event_info[r.exit_event].name);
    SCOPED_TRACE(std::string(a.name) + " row " + std::to_string(nr) + " routed to " +
                 std::string(call));
    EXPECT_EQ(a.kernel_number(call), long(nr));
    // The exit event is the current one of its name, and its enter event
    // the one beside it.
    EXPECT_FALSE(g_event_info[r.exit_event].flags & EVF_OLD_VERSION);
    EXPECT_EQ(r.enter_event + 1, r.exit_event);
  }
  EXPECT_GT(routed, 0u);
}

// Each call the kernel has is named at its number, and each name up to the
// kernel's last call is the kernel's. Names past it are of later kernels'
// calls, which this header cannot tell: they must not be any call it has.
TEST_P(RoutingOf, NamesAreTheKernelsCallsAtTheirNumbers) {
  const Arch& a = arch();
  ASSERT_LE(a.count, long{SYSCALL_TABLE_SIZE});
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
    const char* name = syscall_name_of(a.arch, nr);
    SCOPED_TRACE(std::string(a.name) + " number " + std::to_string(nr) + " named " +
                 (name ? name : "(none)"));
    EXPECT_EQ(name, a.names[nr]);
    auto it = a.kernel.find(nr);
    if (long(nr) < a.count) {
      EXPECT_EQ(name ? std::string(name) : "", it == a.kernel.end() ? "" : it->second);
    } else if (name) {
      EXPECT_EQ(a.kernel_number(name), -1) << "a call the kernel has at " << a.kernel_number(name);
    }
  }
  EXPECT_EQ(syscall_name_of(a.arch, SYSCALL_TABLE_SIZE), nullptr);
  std::set<std::string_view> seen;
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
    if (const char* name = a.names[nr]) {
      EXPECT_TRUE(seen.insert(name).second) << name;
    }
}

// The code names the call in the generic event: two calls never share one.
// A row at a number that is no call is a row no call reaches.
TEST_P(RoutingOf, CodesAreUniqueAndNoCallsHaveNoRows) {
  const Arch& a = arch();
  std::set<uint32_t> codes;
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
    const syscall_route& r = a.table[nr];
    SCOPED_TRACE(std::string(a.name) + " number " + std::to_string(nr));
    if (!a.kernel.count(nr)) {
      EXPECT_EQ(r.code | r.flags | r.enter_event | r.exit_event, 0u);
    }
    if (r.code != 0) {
      EXPECT_TRUE(codes.insert(r.code).second) << "code " << r.code;
    }
  }
}

TEST_P(RoutingOf, LookupsTakeTheProcessorsTables) {
  const Arch& a = arch();
  for (uint32_t nr : {0u, 1u, 56u, 257u, uint32_t{SYSCALL_TABLE_SIZE} - 1}) {
    EXPECT_EQ(syscall_route_of(a.arch, nr), &a.table[nr]) << nr;
  }
  EXPECT_EQ(syscall_route_of(a.arch, SYSCALL_TABLE_SIZE), nullptr);
  EXPECT_EQ(syscall_route_of(a.arch, ~0u), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Processors, RoutingOf, testing::Values(&arm64, &x86_64),
                         [](const auto& info) { return std::string(info.param().name); });

// The calls from close_range on that have events of their own, with the
// older call whose flags they take.
const std::map<std::string_view, std::string_view> kNewerRouted = {
    {"close_range", "close"},
    {"openat2", "openat"},
    {"pidfd_getfd", "dup"},
};

// Every call the kernel has has a row, routed or with the code the generic
// event carries for it, up to the last call that has a code. The calls added
// after it have no code: those with events of their own are routed to the
// event named for them with their sibling's flags, the others come as the
// generic event with code 0.
TEST(Routing, EveryArm64CallHasItsRow) {
  const Arch& a = arm64();
  size_t newer_routed = 0;
  for (const auto& [nr, call] : a.kernel) {
    const syscall_route& r = a.table[nr];
    SCOPED_TRACE("number " + std::to_string(nr) + " " + call);
    if (nr < a.close_range) {
      EXPECT_TRUE(r.code != 0 || r.flags != 0);
      continue;
    }
    EXPECT_EQ(r.code, 0u);
    auto newer = kNewerRouted.find(call);
    if (newer == kNewerRouted.end()) {
      EXPECT_EQ(r.flags | r.enter_event | r.exit_event, 0u);
      continue;
    }
    newer_routed++;
    ASSERT_TRUE(r.flags & UF_USED);
    ASSERT_LT(r.exit_event, uint32_t{PPM_EVENT_MAX});
    EXPECT_EQ(std::string_view(g_event_info[r.exit_event].name), call);
    const long sibling = a.kernel_number(newer->second);
    ASSERT_GE(sibling, 0) << newer->second;
    EXPECT_EQ(r.flags, a.table[sibling].flags) << "flags of " << newer->second;
  }
  EXPECT_EQ(newer_routed, kNewerRouted.size());
}

// x86_64's own calls that have events, with the arm64 call whose flags they
// take.
const std::map<std::string_view, std::string_view> kX86OwnRouted = {
    {"open", "openat"},         {"creat", "openat"},          {"fork", "clone"},
    {"vfork", "clone"},         {"pipe", "pipe2"},            {"dup2", "dup3"},
    {"poll", "ppoll"},          {"select", "ppoll"},          {"epoll_wait", "ppoll"},
    {"access", "fchmodat"},     {"rename", "renameat"},       {"mkdir", "mkdirat"},
    {"rmdir", "unlinkat"},      {"unlink", "unlinkat"},       {"link", "linkat"},
    {"symlink", "symlinkat"},   {"mknod", "mknodat"},         {"chmod", "fchmodat"},
    {"chown", "fchownat"},      {"lchown", "fchownat"},       {"getdents", "getdents64"},
    {"stat", "newfstatat"},     {"lstat", "newfstatat"},      {"eventfd", "eventfd2"},
    {"signalfd", "signalfd4"},  {"inotify_init", "inotify_init1"},
    {"epoll_create", "epoll_create1"},
};

// Every x86_64 call has its row: a call arm64 has as well takes arm64's row
// of that call whole (so a capture names and filters it alike on both); one
// of its own is routed to its events with its sibling's flags, or, without
// events, is the generic event with code 0.
TEST(Routing, EveryX86_64CallHasItsRow) {
  const Arch& x = x86_64();
  const Arch& a = arm64();
  size_t own_routed = 0;
  for (const auto& [nr, call] : x.kernel) {
    const syscall_route& r = x.table[nr];
    SCOPED_TRACE("x86_64 number " + std::to_string(nr) + " " + call);
    const long arm_nr = a.kernel_number(call);
    if (arm_nr >= 0) {
      EXPECT_TRUE(same_row(r, a.table[arm_nr])) << "arm64's row " << arm_nr;
      continue;
    }
    auto own = kX86OwnRouted.find(call);
    if (own == kX86OwnRouted.end()) {
      EXPECT_EQ(r.code | r.flags | r.enter_event | r.exit_event, 0u);
      continue;
    }
    own_routed++;
    ASSERT_TRUE(r.flags & UF_USED);
    EXPECT_EQ(call_of_event(g_event_info[r.exit_event].name), call);
    const long sibling = a.kernel_number(own->second);
    ASSERT_GE(sibling, 0) << own->second;
    EXPECT_EQ(r.flags, a.table[sibling].flags) << "flags of " << own->second;
    EXPECT_EQ(r.code, 0u);
  }
  EXPECT_EQ(own_routed, kX86OwnRouted.size());
}

// The module routes by g_syscall_table; on the stand-in, and for consumers,
// that is arm64's.
TEST(Routing, NativeTableIsArm64sOnTheStandIn) {
  EXPECT_EQ(&g_syscall_table[0], &g_syscall_table_arm64[0]);
  EXPECT_EQ(syscall_name(56), std::string_view("openat"));
  EXPECT_EQ(syscall_name_of(MORIX_SYSCALLS_X86_64, 257), std::string_view("openat"));
  EXPECT_EQ(syscall_name_of(static_cast<morix_syscall_arch>(7), 0), nullptr);
}

}  // namespace
