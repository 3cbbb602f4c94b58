// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Raw calls: a consumer that asks for them gets a call without an event of
// its own as syscall_raw (code, native number, result, the six argument
// registers as the call was entered) instead of the generic exit, in its own
// ring only, through the real exit probe. With the setting off the records
// are the generic exit's, byte for byte; the filters, dropping mode and a
// full ring treat the raw form as they treat the generic exit.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "support/kernel_nr.h"
#include "support/module_env.h"
#include "support/recorder_harness.h"

extern "C" {
#include "uapi/morix_routing.h"
}

namespace {

using namespace modtest;
using rec::Record;

constexpr pid_t kActor = 7100;
// A number the kernel gives no call: nothing is known of it but its number.
constexpr long kNrUnrouted = 300;

constexpr uint32_t kGenericLen = EVENT_HEADER_LEN + 2 * 2 + 2 + 2;
constexpr uint32_t kRawLen = EVENT_HEADER_LEN + 2 * 9 + 2 + 2 + 8 + 6 * 8;

struct Call {
  const char* name;
  long nr;
  std::array<uint64_t, 6> args;
  long ret;
};

// Distinct values in every register, some with the top bit set, results of
// success and of failure.
const Call kCalls[] = {
    {"getppid", kernel_nr::getppid,
     {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666}, 4000},
    {"wait4 of no child", kernel_nr::wait4,
     {0xffffffffffffffffull, 0x7ffd00001000ull, 1, 0, 0x8000000000000005ull, 0xfeedf00dull},
     -10 /* ECHILD */},
    {"rt_sigaction", kernel_nr::rt_sigaction,
     {10, 0xffff800012345678ull, 0x7ffd00002000ull, 8, 0xa5a5a5a5a5a5a5a5ull, 0x8000000000000000ull},
     0},
    {"getrandom interrupted", kernel_nr::getrandom,
     {0x7ffd00003000ull, 16, 1, 0xdead, 0xbeef, 0xcafe}, -4 /* EINTR */},
    {"unrouted", kNrUnrouted, {7, 6, 5, 4, 3, 2}, -38 /* ENOSYS */},
};

class RawCalls : public LoadedModule {
 protected:
  void SetUp() override {
    LoadedModule::SetUp();
    mine_ = open_capture(owner_);
    sim::clear_log();
  }
  void TearDown() override {
    mine_.reset();
    LoadedModule::TearDown();
  }

  // A consumer of owner (one consumer per owner task).
  std::unique_ptr<rec::Capture> open_capture(sim::Task& owner) {
    auto cap = std::make_unique<rec::Capture>(owner);
    cap->enable_tracepoints({TP_SYS_EXIT});
    for (const Call& c : kCalls) cap->enable_syscalls({uint32_t(c.nr)});
    cap->enable_syscalls({kernel_nr::getuid});
    return cap;
  }

  static void fire(const Call& c) {
    const std::array<uint64_t, 6>& a = c.args;
    sim::syscall_exit(c.nr, {a[0], a[1], a[2], a[3], a[4], a[5]}, c.ret);
  }

  static void expect_generic(const Record& r, const Call& c) {
    EXPECT_EQ(r.type(), uint32_t{PPME_SYSCALL_X});
    ASSERT_EQ(r.header.param_count, 2u);
    EXPECT_EQ(r.len(), kGenericLen);
    EXPECT_EQ(r.num(0), g_syscall_table[c.nr].code);
    EXPECT_EQ(r.num(1), uint64_t(c.nr));
  }

  static void expect_raw(const Record& r, const Call& c) {
    EXPECT_EQ(r.type(), uint32_t{PPME_SYSCALL_RAW_X});
    ASSERT_EQ(r.header.param_count, 9u);
    EXPECT_EQ(r.len(), kRawLen);
    EXPECT_EQ(r.header.thread_id, kActor);
    EXPECT_EQ(r.num(0), g_syscall_table[c.nr].code);
    EXPECT_EQ(r.num(1), uint64_t(c.nr));
    EXPECT_EQ(int64_t(r.num(2)), int64_t(c.ret));
    for (unsigned i = 0; i < 6; i++) EXPECT_EQ(r.num(3 + i), c.args[i]) << "arg" << i;
  }

  rec::Counters counters(const rec::Capture& cap) const { return rec::counters(*cap.info(0)); }

  sim::Task owner_{6600, "capture"};
  sim::Task owner2_{6601, "capture-2"};
  sim::Task owner3_{6602, "capture-3"};
  sim::Task actor_{kActor, "actor"};
  sim::ScopedTask as_actor_{actor_};
  std::unique_ptr<rec::Capture> mine_;
};

TEST_F(RawCalls, CarryCodeNumberResultAndEntryRegisters) {
  ASSERT_EQ(mine_->ioctl(PPM_IOCTL_SET_RAW_CALLS, 1), 0);
  for (const Call& c : kCalls) {
    SCOPED_TRACE(c.name);
    fire(c);
    std::vector<Record> recs = mine_->drain(0);
    ASSERT_EQ(recs.size(), 1u);
    expect_raw(recs[0], c);
  }
  EXPECT_EQ(log_texts(), std::vector<std::string>{});
}

// At exit x0 holds the result: argument 0 is the copy taken at entry.
TEST_F(RawCalls, ArgumentZeroIsTheEntryCopyNotTheResult) {
  ASSERT_EQ(mine_->ioctl(PPM_IOCTL_SET_RAW_CALLS, 1), 0);
  pt_regs regs{};
  regs.syscallno = kernel_nr::wait4;
  regs.orig_x0 = 0x8000000000000123ull;
  regs.regs[0] = uint64_t(-10);
  for (unsigned i = 1; i < 6; i++) regs.regs[i] = 0x100 + i;
  sim::fire_sys_exit(&regs, -10);
  std::vector<Record> recs = mine_->drain(0);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(int64_t(recs[0].num(2)), -10);
  EXPECT_EQ(recs[0].num(3), 0x8000000000000123ull);
  for (unsigned i = 1; i < 6; i++) EXPECT_EQ(recs[0].num(3 + i), 0x100u + i);
}

// Each consumer gets its own form of the same call; one that turned the
// setting on and off again gets the bytes of one that never touched it.
// Calls with events of their own are the same for all.
TEST_F(RawCalls, EachConsumerItsOwnForm) {
  std::unique_ptr<rec::Capture> untouched = open_capture(owner2_);
  std::unique_ptr<rec::Capture> toggled = open_capture(owner3_);
  ASSERT_EQ(mine_->ioctl(PPM_IOCTL_SET_RAW_CALLS, 1), 0);
  ASSERT_EQ(toggled->ioctl(PPM_IOCTL_SET_RAW_CALLS, 1), 0);
  ASSERT_EQ(toggled->ioctl(PPM_IOCTL_SET_RAW_CALLS, 0), 0);
  sim::set_wall_clock_ns(9000000000ull);
  for (const Call& c : kCalls) {
    SCOPED_TRACE(c.name);
    fire(c);
    std::vector<Record> raw = mine_->drain(0), plain = untouched->drain(0),
                        off = toggled->drain(0);
    ASSERT_EQ(raw.size(), 1u);
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(off.size(), 1u);
    expect_raw(raw[0], c);
    expect_generic(plain[0], c);
    EXPECT_EQ(off[0].bytes, plain[0].bytes);
    EXPECT_EQ(raw[0].header.timestamp_ns, plain[0].header.timestamp_ns);
  }
  sim::syscall_exit(kernel_nr::getuid, {}, 1000);
  std::vector<Record> raw = mine_->drain(0), plain = untouched->drain(0);
  ASSERT_EQ(raw.size(), 1u);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(raw[0].type(), uint32_t{PPME_GETUID_X});
  EXPECT_EQ(raw[0].bytes, plain[0].bytes);
}

// A full ring counts the raw form's loss in dr_buf alone, as the generic
// exit's.
TEST_F(RawCalls, FullRingCountsInDrBuf) {
  ASSERT_EQ(mine_->ioctl(PPM_IOCTL_SET_RAW_CALLS, 1), 0);
  struct Case {
    const char* name;
    uint32_t free;
    const char* moved;
    bool published;
  };
  const Case cases[] = {
      {"exactly the room", kRawLen, "ev+1", true},
      {"one byte short", kRawLen - 1, "ev+1 dr_buf+1", false},
      {"the generic exit's room", kGenericLen, "ev+1 dr_buf+1", false},
      {"not even the lengths", EVENT_HEADER_LEN + 2 * 9 - 1, "ev+1 dr_buf+1", false},
  };
  const Call& c = kCalls[1];
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    mine_->place_empty_ring_at(0, 0);
    mine_->set_tail(0, k.free + 1);
    rec::Counters before = counters(*mine_);
    fire(c);
    EXPECT_EQ(rec::moved(before, counters(*mine_)), k.moved);
    EXPECT_EQ(mine_->ring(0)->head, k.published ? kRawLen : 0u);
    mine_->set_tail(0, 0);
    std::vector<Record> recs = mine_->drain(0);
    ASSERT_EQ(recs.size(), k.published ? 1u : 0u);
    if (k.published) expect_raw(recs[0], c);
  }
}

// The system-call mask works by the call's number, the failed-call filter
// judges the result, and dropping mode drops the raw form as it drops the
// generic exit: for both forms alike.
TEST_F(RawCalls, FiltersTreatBothFormsAlike) {
  struct Case {
    const char* name;
    const Call& call;
    bool masked_out;
    bool drop_failed;
    bool dropping;
    bool recorded;
  };
  const Call& ok = kCalls[0];      // getppid, 4000
  const Call& failed = kCalls[1];  // wait4, -ECHILD
  const Case cases[] = {
      {"success", ok, false, false, false, true},
      {"failure", failed, false, false, false, true},
      {"masked out", ok, true, false, false, false},
      {"failure, failed calls dropped", failed, false, true, false, false},
      {"success, failed calls dropped", ok, false, true, false, true},
      {"dropping mode", ok, false, false, true, false},
  };
  std::unique_ptr<rec::Capture> plain = open_capture(owner2_);
  ASSERT_EQ(mine_->ioctl(PPM_IOCTL_SET_RAW_CALLS, 1), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (rec::Capture* cap : {mine_.get(), plain.get()}) {
      ASSERT_EQ(cap->ioctl(k.masked_out ? PPM_IOCTL_DISABLE_SYSCALL : PPM_IOCTL_ENABLE_SYSCALL,
                           k.call.nr),
                0);
      ASSERT_EQ(cap->ioctl(k.drop_failed ? PPM_IOCTL_ENABLE_DROP_FAILED
                                         : PPM_IOCTL_DISABLE_DROP_FAILED),
                0);
      ASSERT_EQ(k.dropping ? cap->ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 1)
                           : cap->ioctl(PPM_IOCTL_DISABLE_DROPPING_MODE),
                0);
    }
    fire(k.call);
    std::vector<Record> raw = mine_->drain(0), generic = plain->drain(0);
    ASSERT_EQ(raw.size(), k.recorded ? 1u : 0u);
    ASSERT_EQ(generic.size(), k.recorded ? 1u : 0u);
    if (k.recorded) {
      expect_raw(raw[0], k.call);
      expect_generic(generic[0], k.call);
    }
  }
}

// A new open starts with the setting off, whatever the last consumer had.
TEST_F(RawCalls, SettingResetsAtReopen) {
  ASSERT_EQ(mine_->ioctl(PPM_IOCTL_SET_RAW_CALLS, 1), 0);
  mine_.reset();
  mine_ = open_capture(owner_);
  fire(kCalls[0]);
  std::vector<Record> recs = mine_->drain(0);
  ASSERT_EQ(recs.size(), 1u);
  expect_generic(recs[0], kCalls[0]);
}

}  // namespace
