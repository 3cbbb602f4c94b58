// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The fixture of the filler tests: a capture that takes every system call,
// an actor task whose user memory is a few mapped pages followed by a hole
// (and, when asked, one more page between holes), the wall clock at 7 s,
// and the one record an event leaves in the ring.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lib/schema_info.h"
#include "sim.h"
#include "support/recorder_harness.h"

extern "C" {
#include "uapi/morix_routing.h"
}

namespace filltest {

using rec::Record;
using rec::SyscallHit;

constexpr uint64_t kPage = sim::AddressSpace::page_size;
constexpr uint64_t kTs = 7100000000ull;  // the time of every offered event

// The written value of the named rows of value table `table`, ORed, as the
// schema consumers read names them: a filler test's oracle for a conversion
// is the kernel's number and the name it must come out as, not a copy of
// the written value. A name the table lacks gives a value no conversion
// writes.
inline uint32_t wire(std::string_view table, std::initializer_list<std::string_view> names) {
  const value_table_ref* t = morix::find_value_table(table);
  if (!t) return 0x80000000u;
  uint32_t out = 0;
  for (std::string_view n : names) {
    auto rows = morix::value_rows(*t);
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const name_value& r) { return n == r.name; });
    out |= it != rows.end() ? it->value : 0x80000000u;
  }
  return out;
}

// Where the actor's memory is and how the capture is set up.
struct Layout {
  uint64_t user;            // the first mapped page
  uint64_t user_pages = 2;  // mapped from user on, then a hole
  uint64_t island = 0;      // one page between holes; 0 for none
  std::vector<uint32_t> tracepoints = {TP_SYS_EXIT};
};

class FillerEnv : public ::testing::Test {
 protected:
  explicit FillerEnv(const Layout& layout) : layout_(layout) {}

  void SetUp() override {
    rec::set_ring_size(rec::kSmallRing);
    sim::set_wall_clock_ns(7 * 1000000000ull);
    actor_.memory().map(layout_.user, layout_.user_pages * kPage);
    if (layout_.island) actor_.memory().map(layout_.island, kPage);
    cap_ = std::make_unique<rec::Capture>(owner_);
    for (uint32_t tp : layout_.tracepoints) cap_->enable_tracepoints({tp});
    for (long nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
      ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_SYSCALL, nr), 0);
  }
  void TearDown() override { cap_.reset(); }

  // Writes into the actor's memory; returns the address.
  uint64_t put(uint64_t at, const void* p, size_t n) {
    actor_.memory().write(at, p, n);
    return at;
  }
  template <class T>
  uint64_t put(uint64_t at, const T& v) {
    return put(at, &v, sizeof v);
  }
  uint64_t text_at(uint64_t at, std::string_view s) {
    actor_.memory().write_cstr(at, s);
    return at;
  }

  // Offers one event as the probe of tracepoint tp does; returns what the
  // recorder did.
  int offer(uint32_t type, SyscallHit& hit, uint32_t tp = TP_SYS_EXIT) {
    return rec::offer(cap_->consumer(), type, UF_USED, kTs, hit.data(), tp);
  }

  // The one record an event produced, of its type, with every parameter of
  // its row; anything else fails the test.
  Record one_record(uint32_t type, SyscallHit& hit, uint32_t tp = TP_SYS_EXIT) {
    int published = offer(type, hit, tp);
    std::vector<Record> recs = cap_->drain(0);
    EXPECT_EQ(published, 1) << sim::log_text();
    if (recs.size() != 1) {
      ADD_FAILURE() << recs.size() << " records of " << g_event_info[type].name << "\n"
                    << sim::log_text();
      return {};
    }
    EXPECT_EQ(recs[0].type(), type);
    EXPECT_EQ(recs[0].header.param_count, g_event_info[type].nparams);
    return recs[0];
  }
  Record one_record(uint32_t type, SyscallHit&& hit, uint32_t tp = TP_SYS_EXIT) {
    return one_record(type, hit, tp);
  }

  // An event that must not be recorded: the counters it moved.
  std::string lost(uint32_t type, SyscallHit& hit, uint32_t tp = TP_SYS_EXIT) {
    rec::Counters before = rec::counters(*cap_->info(0));
    EXPECT_EQ(offer(type, hit, tp), 0);
    EXPECT_TRUE(cap_->drain(0).empty());
    return rec::moved(before, rec::counters(*cap_->info(0)));
  }
  std::string lost(uint32_t type, SyscallHit&& hit, uint32_t tp = TP_SYS_EXIT) {
    return lost(type, hit, tp);
  }

  const Layout layout_;
  sim::Task owner_{2000, "capture"};
  sim::Task actor_{3000, "actor"};
  sim::ScopedTask as_actor_{actor_};
  std::unique_ptr<rec::Capture> cap_;
};

}  // namespace filltest
