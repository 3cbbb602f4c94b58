// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The event recorder, called as the probes call it, against consumers made
// through the devices: filters, sampling and its drop meta events, CPU
// hotplug, re-entry, room and loss accounting, filler results, statistics,
// and what it must never do in probe context.
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "support/kernel_nr.h"
#include "support/recorder_harness.h"

extern "C" {
#include <linux/atomic.h>
#include <linux/kern_levels.h>
#include <linux/preempt.h>
}

namespace {

using rec::Record;
using rec::SyscallHit;

constexpr uint64_t kSec = 1000000000ull;

class RecorderTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kOpenTime = 7 * kSec;  // wall clock at open
  static constexpr uint64_t kUser = 0x10000000;    // user memory of the recording task
  static constexpr uint64_t kUserPages = 4;

  void SetUp() override { open(); }
  void TearDown() override { cap_.reset(); }

  void open() {
    rec::set_ring_size(rec::kSmallRing);
    sim::set_wall_clock_ns(kOpenTime);
    actor_.memory().map(kUser, kUserPages * sim::AddressSpace::page_size);
    cap_ = std::make_unique<rec::Capture>(owner_);
    setup(*cap_);
  }

  static void setup(const rec::Capture& cap) {
    cap.enable_tracepoints({TP_SYS_ENTER, TP_SYS_EXIT, TP_SCHED_SWITCH});
    cap.enable_syscalls({kernel_nr::fcntl, kernel_nr::chdir, kernel_nr::close, kernel_nr::getcwd,
                         kernel_nr::setreuid, kernel_nr::bind, kernel_nr::getsockname});
  }

  // A NUL-terminated text in the recording task's memory.
  uint64_t user_text(uint64_t off, std::string_view s) {
    actor_.memory().write_cstr(kUser + off, s);
    return kUser + off;
  }

  capture_consumer* consumer() const { return cap_->consumer(); }
  rec::Counters counters(unsigned cpu = 0) const { return rec::counters(*cap_->info(cpu)); }

  int meta(uint32_t type, uint64_t ts, uint32_t flags = UF_KEEP) {
    rec::Hit pd = rec::meta_event();
    return rec::offer(consumer(), type, flags, ts, &pd, TP_INTERNAL);
  }
  int sys(uint32_t type, uint32_t flags, uint64_t ts, SyscallHit hit, uint32_t tp = TP_SYS_EXIT) {
    return rec::offer(consumer(), type, flags, ts, hit.data(), tp);
  }
  // getsockname exit: no parameters, f_sys_empty, a 26-byte record.
  int small(uint64_t ts, uint32_t flags = UF_USED) {
    return sys(PPME_GETSOCKNAME_X, flags, ts, SyscallHit::exit(kernel_nr::getsockname, 0));
  }

  sim::Task owner_{2000, "capture"};
  sim::Task actor_{3000, "actor"};
  sim::ScopedTask as_actor_{actor_};
  std::unique_ptr<rec::Capture> cap_;
};

std::vector<uint32_t> types_of(const std::vector<Record>& recs) {
  std::vector<uint32_t> out;
  for (const Record& r : recs) out.push_back(r.type());
  return out;
}

// ---- filters ---------------------------------------------------------------

TEST_F(RecorderTest, TracepointSetIsCheckedFirst) {
  struct Case {
    const char* name;
    std::vector<uint32_t> enabled;
    uint32_t tp;
    bool recorded;
  };
  const Case cases[] = {
      {"enabled exit", {TP_SYS_EXIT}, TP_SYS_EXIT, true},
      {"only exit enabled, enter hit", {TP_SYS_EXIT}, TP_SYS_ENTER, false},
      {"switch among others", {TP_SYS_ENTER, TP_SCHED_SWITCH}, TP_SCHED_SWITCH, true},
      {"switch enabled, exit hit", {TP_SCHED_SWITCH}, TP_SYS_EXIT, false},
      {"nothing enabled, exec hit", {}, TP_SCHED_PROC_EXEC, false},
      {"nothing enabled, internal", {}, TP_INTERNAL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t tp = 0; tp < TP_NUM_NAMED; tp++)
      ASSERT_EQ(cap_->ioctl(PPM_IOCTL_DISABLE_TP, tp), 0);
    for (uint32_t tp : c.enabled) ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_TP, tp), 0);
    rec::Counters before = counters();
    rec::Hit pd = rec::meta_event();
    EXPECT_EQ(rec::offer(consumer(), PPME_GETSOCKNAME_X, UF_USED, 7 * kSec, &pd, c.tp),
              c.recorded ? 1 : 0);
    // A hit of a tracepoint the consumer did not ask for leaves no trace.
    EXPECT_EQ(rec::moved(before, counters()), c.recorded ? "ev+1" : "");
  }
  EXPECT_EQ(cap_->drain(0).size(), 3u);
}

TEST_F(RecorderTest, SyscallMaskAndFailedCalls) {
  struct Case {
    const char* name;
    long nr;
    bool drop_failed;
    uint32_t tp;
    int64_t x0;
    bool recorded;
  };
  const long kNotEnabled = 63;  // read
  const Case cases[] = {
      {"enabled call", kernel_nr::getsockname, false, TP_SYS_EXIT, 0, true},
      {"failed call kept", kernel_nr::getsockname, false, TP_SYS_EXIT, -2, true},
      {"call not in the mask", kNotEnabled, false, TP_SYS_EXIT, 0, false},
      {"call not in the mask, failed-call filter on", kNotEnabled, true, TP_SYS_EXIT, 0, false},
      {"failed call dropped", kernel_nr::getsockname, true, TP_SYS_EXIT, -2, false},
      {"largest error dropped", kernel_nr::getsockname, true, TP_SYS_EXIT, -4095, false},
      {"success kept", kernel_nr::getsockname, true, TP_SYS_EXIT, 0, true},
      {"positive result kept", kernel_nr::getsockname, true, TP_SYS_EXIT, 5, true},
      // At entry x0 still holds argument 0: no result to judge yet.
      {"entry with a negative x0", kernel_nr::getsockname, true, TP_SYS_ENTER, -2, true},
      // No probe offers one; the mask has no bit for it and is not read past.
      {"number past the mask", SYSCALL_TABLE_SIZE + 555, false, TP_SYS_EXIT, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(cap_->ioctl(c.drop_failed ? PPM_IOCTL_ENABLE_DROP_FAILED
                                        : PPM_IOCTL_DISABLE_DROP_FAILED),
              0);
    rec::Counters before = counters();
    SyscallHit hit = SyscallHit::exit(c.nr, c.x0);
    EXPECT_EQ(sys(PPME_GETSOCKNAME_X, UF_USED, 7 * kSec, hit, c.tp), c.recorded ? 1 : 0);
    EXPECT_EQ(rec::moved(before, counters()), c.recorded ? "ev+1" : "");
  }
}

TEST_F(RecorderTest, EventsOfOtherProbesIgnoreTheSyscallMask) {
  for (long nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
    ASSERT_EQ(cap_->ioctl(PPM_IOCTL_DISABLE_SYSCALL, nr), 0);
  EXPECT_EQ(meta(PPME_GETSOCKNAME_X, 7 * kSec), 1);
  rec::Hit sched = rec::sched_event(0, 0);
  EXPECT_EQ(rec::offer(consumer(), PPME_GETSOCKNAME_X, UF_USED, 7 * kSec, &sched, TP_SCHED_SWITCH),
            1);
  EXPECT_EQ(cap_->drain(0).size(), 2u);
}

TEST_F(RecorderTest, ArgumentZeroIsTakenFromOrigX0) {
  // After the call x0 holds the result; the path was argument 0 at entry.
  uint64_t path = user_text(0, "/tmp");
  ASSERT_EQ(sys(PPME_CHDIR_X, UF_USED | UF_KEEP, 7 * kSec,
                SyscallHit::exit(kernel_nr::chdir, -2, {path})),
            1);
  std::vector<Record> recs = cap_->drain(0);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].len(), 26u + 4 + 8 + 5);
  EXPECT_EQ(int64_t(recs[0].num(0)), -2);
  EXPECT_EQ(recs[0].text(1), "/tmp");
  EXPECT_EQ(recs[0].header.thread_id, actor_.pid);
  EXPECT_EQ(recs[0].header.timestamp_ns, 7 * kSec);
}

TEST_F(RecorderTest, DroppingModeFilters) {
  struct Case {
    const char* name;
    bool dropping;
    uint32_t type;
    uint32_t flags;
    long nr;
    int64_t x0;
    uint64_t x1;
    uint64_t ts;  // 7.2 s: recorded part of the second, 7.7 s: sampled out
    bool passes;
  };
  const uint32_t kKeep = UF_USED | UF_KEEP;
  const uint64_t in = 7200000000ull, out = 7700000000ull;
  const Case cases[] = {
      {"close failed, despite keep", true, PPME_CLOSE_X, kKeep, kernel_nr::close, -9, 0, in, false},
      {"close failed, sampled-out part", true, PPME_CLOSE_X, kKeep, kernel_nr::close, -9, 0, out,
       false},
      {"close succeeded", true, PPME_CLOSE_X, kKeep, kernel_nr::close, 0, 0, in, true},
      {"bind failed, despite keep", true, PPME_BIND_X, kKeep, kernel_nr::bind, -98, 0, in, false},
      {"bind succeeded", true, PPME_BIND_X, kKeep, kernel_nr::bind, 0, 0, in, true},
      {"fcntl F_DUPFD", true, PPME_FCNTL_X, UF_USED, kernel_nr::fcntl, 5, 0, in, true},
      {"fcntl F_SETFD", true, PPME_FCNTL_X, UF_USED, kernel_nr::fcntl, 0, 2, in, true},
      {"fcntl F_DUPFD_CLOEXEC", true, PPME_FCNTL_X, UF_USED, kernel_nr::fcntl, 5, 1030, in, true},
      {"fcntl F_GETFD", true, PPME_FCNTL_X, UF_USED, kernel_nr::fcntl, 1, 1, in, false},
      {"fcntl F_SETFL", true, PPME_FCNTL_X, UF_USED, kernel_nr::fcntl, 0, 4, in, false},
      {"fcntl F_GETFD, keep flag", true, PPME_FCNTL_X, kKeep, kernel_nr::fcntl, 1, 1, in, false},
      {"drop flag, recorded part", true, PPME_GETCWD_X, UF_USED | UF_DROP, kernel_nr::getcwd, 0, 0,
       in, false},
      {"keep flag, sampled-out part", true, PPME_CHDIR_X, kKeep, kernel_nr::chdir, 0, 0, out, true},
      {"keep beats drop", true, PPME_CHDIR_X, kKeep | UF_DROP, kernel_nr::chdir, 0, 0, out, true},
      {"plain, recorded part", true, PPME_SETREUID_X, UF_USED, kernel_nr::setreuid, 0, 0, in, true},
      {"close failed, no dropping mode", false, PPME_CLOSE_X, kKeep, kernel_nr::close, -9, 0, in,
       true},
      {"fcntl F_GETFD, no dropping mode", false, PPME_FCNTL_X, UF_USED, kernel_nr::fcntl, 1, 1, in,
       true},
      {"drop flag, no dropping mode", false, PPME_GETCWD_X, UF_USED | UF_DROP, kernel_nr::getcwd, 0,
       0, out, true},
      {"plain, sampled-out part, no dropping mode", false, PPME_SETREUID_X, UF_USED,
       kernel_nr::setreuid, 0, 0, out, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dropping)
      ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 2), 0);
    else
      ASSERT_EQ(cap_->ioctl(PPM_IOCTL_DISABLE_DROPPING_MODE), 0);
    rec::Counters before = counters();
    sys(c.type, c.flags, c.ts, SyscallHit::exit(c.nr, c.x0, {3, c.x1}));
    // Whether the record then fits its filler is not the point here:
    // an event that passed the filters reached the ring.
    EXPECT_EQ(counters()["ev"] - before["ev"], c.passes ? 1u : 0u);
  }
  // None of these went through sampling: no drop meta event.
  EXPECT_EQ(consumer()->dropping_active, 0u);
  for (const Record& r : cap_->drain(0)) {
    EXPECT_NE(r.type(), PPME_DROP_E);
    EXPECT_NE(r.type(), PPME_DROP_X);
  }
}

// ---- sampling --------------------------------------------------------------

TEST_F(RecorderTest, SamplingKeepsTheStartOfEachSecond) {
  g_verbose = true;
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 2), 0);
  ASSERT_EQ(consumer()->sampling_interval_ns, 500000000u);

  EXPECT_EQ(small(7400000000ull), 1);  // recorded part
  EXPECT_EQ(small(7600000000ull), 0);  // enters the sampled-out part: drop enter
  EXPECT_EQ(small(7700000000ull), 0);  // still sampled out: nothing at all
  EXPECT_EQ(small(7999999999ull), 0);
  EXPECT_EQ(small(8100000000ull), 1);  // leaves it: drop exit, then the event
  EXPECT_EQ(small(8200000000ull), 1);

  std::vector<Record> recs = cap_->drain(0);
  ASSERT_EQ(types_of(recs), (std::vector<uint32_t>{PPME_GETSOCKNAME_X, PPME_DROP_E, PPME_DROP_X,
                                                   PPME_GETSOCKNAME_X, PPME_GETSOCKNAME_X}));
  EXPECT_EQ(recs[1].header.timestamp_ns, 7600000000ull);
  EXPECT_EQ(recs[2].header.timestamp_ns, 8100000000ull);
  EXPECT_EQ(recs[3].header.timestamp_ns, 8100000000ull);
  for (int i : {1, 2}) {
    EXPECT_EQ(recs[i].len(), 26u + 2 + 4);
    EXPECT_EQ(recs[i].num(0), 2u) << "ratio";
    EXPECT_EQ(recs[i].header.thread_id, actor_.pid);
  }
  // Written when due, these drop events were owed to nobody.
  EXPECT_FALSE(sim::log_contains("delayed insert")) << sim::log_text();
  // Sampled-out events are not losses.
  rec::Counters now = counters();
  EXPECT_EQ(now["ev"], 5u);
  EXPECT_EQ(now["dr_buf"], 0u);
}

TEST_F(RecorderTest, SamplingBoundaries) {
  struct Case {
    uint32_t ratio;
    uint64_t into_second;  // ns into the wall-clock second
    bool sampled_out;
  };
  const Case cases[] = {
      {2, 0, false},
      {2, 499999999, false},
      {2, 500000000, true},
      {4, 249999999, false},
      {4, 250000000, true},
      {128, 7812499, false},
      {128, 7812500, true},
      {128, 999999999, true},
      {1, 999999999, false},  // ratio 1 never samples out
  };
  uint64_t second = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ratio " << c.ratio << " at " << c.into_second);
    ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, c.ratio), 0);
    uint64_t ts = second * kSec + c.into_second;
    EXPECT_EQ(small(ts), c.sampled_out ? 0 : 1);
    EXPECT_EQ(consumer()->dropping_active, c.sampled_out ? 1u : 0u);
    // The start of the next second is always recorded, and ends sampling.
    EXPECT_EQ(small((second + 1) * kSec), 1);
    std::vector<uint32_t> want;
    if (c.sampled_out)
      want = {PPME_DROP_E, PPME_DROP_X, PPME_GETSOCKNAME_X};
    else
      want = {PPME_GETSOCKNAME_X, PPME_GETSOCKNAME_X};
    EXPECT_EQ(types_of(cap_->drain(0)), want);
    second += 2;
  }
}

// The drop events that an event of the scheduler (UF_NO_LOG) causes are
// written from its context too: no statistics line from them either.
TEST_F(RecorderTest, DropEventsOfASilentEventStaySilent) {
  g_verbose = true;
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 2), 0);
  ring_context* ring = cap_->ring(0);
  struct Step {
    const char* name;
    uint64_t ts;
    uint32_t tail;  // 1: the ring is full
    std::vector<uint32_t> written;
  };
  const Step steps[] = {
      {"drop enter", 7600000000ull, 0, {PPME_DROP_E}},
      {"drop exit owed", 8100000000ull, 1, {}},
      {"owed drop exit settled", 8200000000ull, 0, {PPME_DROP_X, PPME_GETSOCKNAME_X}},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    ring->last_stats_time = 0;
    cap_->set_tail(0, st.tail ? ring->head + 1 : ring->head);
    sim::clear_log();
    small(st.ts, UF_USED | UF_NO_LOG);
    EXPECT_FALSE(sim::log_contains(", use:")) << sim::log_text();
    EXPECT_EQ(ring->last_stats_time, 0u);
    if (!st.tail) {
      EXPECT_EQ(types_of(cap_->drain(0)), st.written);
    }
  }
  EXPECT_EQ(consumer()->pending_drop_exit, 0u);
}

// ---- owed drop meta events -------------------------------------------------

TEST_F(RecorderTest, FailedDropEnterIsWrittenBeforeTheNextEvent) {
  g_verbose = true;
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 2), 0);
  cap_->set_tail(0, 1);  // head 0, tail 1: not a byte free

  rec::Counters before = counters();
  EXPECT_EQ(small(7600000000ull), 0);
  EXPECT_EQ(consumer()->pending_drop_enter, 1u);
  EXPECT_EQ(consumer()->dropping_active, 1u);
  // The drop enter record was offered and lost; the event was sampled out.
  EXPECT_EQ(rec::moved(before, counters()), "ev+1 dr_buf+1");

  cap_->set_tail(0, 0);
  sim::clear_log();
  EXPECT_EQ(small(7700000000ull), 0);  // still sampled out, but the debt is paid
  EXPECT_EQ(consumer()->pending_drop_enter, 0u);
  std::string line = sim::format("morix: consumer:%p drop enter event delayed insert",
                                 static_cast<void*>(&owner_));
  EXPECT_TRUE(sim::log_contains(line, LOGLEVEL_ERR)) << sim::log_text();

  EXPECT_EQ(small(8100000000ull), 1);
  std::vector<Record> recs = cap_->drain(0);
  ASSERT_EQ(types_of(recs),
            (std::vector<uint32_t>{PPME_DROP_E, PPME_DROP_X, PPME_GETSOCKNAME_X}));
  EXPECT_EQ(recs[0].header.timestamp_ns, 7700000000ull);
  EXPECT_EQ(recs[0].num(0), 2u);
}

TEST_F(RecorderTest, FailedDropExitIsWrittenBeforeTheNextEvent) {
  g_verbose = true;
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 2), 0);
  EXPECT_EQ(small(7600000000ull), 0);  // drop enter written
  uint32_t head = cap_->info(0)->head;
  cap_->set_tail(0, head + 1);  // full

  rec::Counters before = counters();
  EXPECT_EQ(small(8100000000ull), 0);
  EXPECT_EQ(consumer()->pending_drop_exit, 1u);
  EXPECT_EQ(consumer()->dropping_active, 0u);
  // Both the drop exit and the event itself found the ring full.
  EXPECT_EQ(rec::moved(before, counters()), "ev+2 dr_buf+2");

  cap_->set_tail(0, head);
  sim::clear_log();
  EXPECT_EQ(small(8200000000ull), 1);
  EXPECT_EQ(consumer()->pending_drop_exit, 0u);
  EXPECT_TRUE(sim::log_contains(sim::format("morix: consumer:%p drop exit event delayed insert",
                                            static_cast<void*>(&owner_)),
                                LOGLEVEL_ERR))
      << sim::log_text();
  EXPECT_FALSE(sim::log_contains("drop enter event delayed insert"));

  cap_->set_tail(0, 0);
  std::vector<Record> recs = cap_->drain(0);
  ASSERT_EQ(types_of(recs),
            (std::vector<uint32_t>{PPME_DROP_E, PPME_DROP_X, PPME_GETSOCKNAME_X}));
  EXPECT_EQ(recs[1].header.timestamp_ns, 8200000000ull);
}

TEST_F(RecorderTest, OwedEnterIsSettledBeforeOwedExit) {
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 2), 0);
  cap_->set_tail(0, 1);
  EXPECT_EQ(small(7600000000ull), 0);  // drop enter lost
  EXPECT_EQ(small(8100000000ull), 0);  // drop enter lost again, drop exit lost, event lost
  EXPECT_EQ(consumer()->pending_drop_enter, 1u);
  EXPECT_EQ(consumer()->pending_drop_exit, 1u);
  cap_->set_tail(0, 0);

  // One owed event per offered event, enter first.
  EXPECT_EQ(small(8200000000ull), 1);
  EXPECT_EQ(consumer()->pending_drop_enter, 0u);
  EXPECT_EQ(consumer()->pending_drop_exit, 1u);
  EXPECT_EQ(small(8300000000ull), 1);
  EXPECT_EQ(consumer()->pending_drop_exit, 0u);
  EXPECT_EQ(types_of(cap_->drain(0)),
            (std::vector<uint32_t>{PPME_DROP_E, PPME_GETSOCKNAME_X, PPME_DROP_X,
                                   PPME_GETSOCKNAME_X}));
}

TEST_F(RecorderTest, DelayedInsertMessageNeedsVerboseAndLogging) {
  struct Case {
    bool verbose;
    uint32_t flags;
    bool logged;
  };
  const Case cases[] = {
      {true, UF_USED, true},
      {true, UF_USED | UF_NO_LOG, false},
      {false, UF_USED, false},
  };
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 2), 0);
  uint64_t second = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "verbose " << c.verbose << " flags " << c.flags);
    g_verbose = c.verbose;
    uint32_t head = cap_->info(0)->head;
    cap_->set_tail(0, head + 1);
    EXPECT_EQ(small(second * kSec + 600000000), 0);
    ASSERT_EQ(consumer()->pending_drop_enter, 1u);
    cap_->set_tail(0, head);
    sim::clear_log();
    EXPECT_EQ(small(second * kSec + 700000000, c.flags), 0);
    EXPECT_EQ(consumer()->pending_drop_enter, 0u);  // settled either way
    EXPECT_EQ(sim::log_contains("drop enter event delayed insert"), c.logged);
    EXPECT_EQ(small((second + 1) * kSec), 1);
    EXPECT_EQ(types_of(cap_->drain(0)),
              (std::vector<uint32_t>{PPME_DROP_E, PPME_DROP_X, PPME_GETSOCKNAME_X}));
    second += 2;
  }
}

// ---- two consumers ---------------------------------------------------------

TEST_F(RecorderTest, EachConsumerGetsWhatItsSettingsSay) {
  sim::Task other_owner{2001, "capture-2"};
  rec::Capture other(other_owner);
  setup(other);
  // This consumer: no failed calls. The other: no chdir, sampling at 2.
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_DROP_FAILED), 0);
  ASSERT_EQ(other.ioctl(PPM_IOCTL_DISABLE_SYSCALL, kernel_nr::chdir), 0);
  ASSERT_EQ(other.ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 2), 0);

  uint64_t path = user_text(0, "/srv");
  struct Hit {
    uint32_t type;
    long nr;
    int64_t ret;
    uint64_t ts;
  };
  const Hit hits[] = {
      {PPME_SETREUID_X, kernel_nr::setreuid, -1, 7400000000ull},
      {PPME_SETREUID_X, kernel_nr::setreuid, 0, 7600000000ull},
      {PPME_CHDIR_X, kernel_nr::chdir, 0, 7700000000ull},
  };
  for (const Hit& h : hits) {
    // As the probe does: the same hit offered to every consumer in turn.
    for (const rec::Capture* cap : {cap_.get(), &other}) {
      SyscallHit sh = SyscallHit::exit(h.nr, h.ret, {path, 7});
      rec::offer(cap->consumer(), h.type, UF_USED, h.ts, sh.data(), TP_SYS_EXIT);
    }
  }

  std::vector<Record> mine = cap_->drain(0);
  ASSERT_EQ(types_of(mine), (std::vector<uint32_t>{PPME_SETREUID_X, PPME_CHDIR_X}));
  EXPECT_EQ(mine[0].header.timestamp_ns, 7600000000ull);
  EXPECT_EQ(mine[0].num(0), 0u);
  EXPECT_EQ(mine[1].text(1), "/srv");

  std::vector<Record> theirs = other.drain(0);
  ASSERT_EQ(types_of(theirs), (std::vector<uint32_t>{PPME_SETREUID_X, PPME_DROP_E}));
  EXPECT_EQ(int64_t(theirs[0].num(0)), -1);
  EXPECT_EQ(theirs[0].header.timestamp_ns, 7400000000ull);
  EXPECT_EQ(theirs[1].header.timestamp_ns, 7600000000ull);
  EXPECT_EQ(consumer()->dropping_active, 0u);
}

// ---- CPU hotplug -----------------------------------------------------------

class RecorderHotplugTest : public RecorderTest {
 protected:
  void SetUp() override {
    sim::set_cpus(4, 2);
    open();
  }
};

TEST_F(RecorderHotplugTest, CpuWithoutRingIsReportedOnCpu0FromThenOn) {
  ASSERT_FALSE(cap_->has_ring(3));
  sim::set_cpu_online(3, true);
  sim::set_current_cpu(3);
  EXPECT_EQ(small(7100000000ull), 0);
  EXPECT_EQ(consumer()->hotplug_cpu, 3);

  // CPU 1 records as before.
  sim::set_current_cpu(1);
  EXPECT_EQ(small(7200000000ull), 1);
  EXPECT_EQ(types_of(cap_->drain(1)), (std::vector<uint32_t>{PPME_GETSOCKNAME_X}));

  // On CPU 0 every event that passes the filters becomes a cpu_hotplug
  // record, whatever its type.
  sim::set_current_cpu(0);
  uint64_t path = user_text(0, "/tmp");
  EXPECT_EQ(sys(PPME_CHDIR_X, UF_USED | UF_KEEP, 7300000000ull,
                SyscallHit::exit(kernel_nr::chdir, 0, {path})),
            1);
  EXPECT_EQ(small(7400000000ull, UF_USED | UF_DROP | UF_NO_LOG), 1);
  rec::Hit sw = rec::sched_event(1, 2);
  EXPECT_EQ(rec::offer(consumer(), PPME_SWITCH_E, UF_DROP | UF_NO_LOG, 7450000000ull, &sw,
                       TP_SCHED_SWITCH),
            1);
  std::vector<Record> recs = cap_->drain(0);
  ASSERT_EQ(recs.size(), 3u);
  for (const Record& r : recs) {
    EXPECT_EQ(r.type(), PPME_CPU_HOTPLUG_E);
    EXPECT_EQ(r.len(), 26u + 4 + 4 + 4);
    EXPECT_EQ(r.num(0), 3u) << "cpu";
    EXPECT_EQ(r.num(1), 0u) << "action";
  }
  EXPECT_EQ(recs[2].header.timestamp_ns, 7450000000ull);
  EXPECT_EQ(counters(0)["cs"], 0u);  // the switch was replaced before it was counted
  EXPECT_EQ(counters(1)["ev"], 1u);
}

// A context switch that the hotplug report replaces is still recorded from
// the scheduler, with the run-queue lock held: it never prints the
// statistics line (nor moves its time), as the switch itself would not.
TEST_F(RecorderHotplugTest, ReplacedSwitchStaysSilent) {
  sim::set_cpu_online(3, true);
  sim::set_current_cpu(3);
  EXPECT_EQ(small(7100000000ull), 0);
  ASSERT_EQ(consumer()->hotplug_cpu, 3);

  sim::set_current_cpu(0);
  g_verbose = true;
  ring_context* ring = cap_->ring(0);
  ring->last_stats_time = 1 * kSec;
  sim::clear_log();
  rec::Hit sw = rec::sched_event(1, 2);
  EXPECT_EQ(rec::offer(consumer(), PPME_SWITCH_E, UF_DROP | UF_NO_LOG, 9 * kSec, &sw,
                       TP_SCHED_SWITCH),
            1);
  EXPECT_EQ(types_of(cap_->drain(0)), (std::vector<uint32_t>{PPME_CPU_HOTPLUG_E}));
  EXPECT_FALSE(sim::log_contains(", use:")) << sim::log_text();
  EXPECT_EQ(ring->last_stats_time, 1 * kSec);

  // Any other event replaced there prints it as before.
  EXPECT_EQ(small(9 * kSec + 1), 1);
  EXPECT_TRUE(sim::log_contains(", use:")) << sim::log_text();
  g_verbose = false;
}

// ---- re-entry --------------------------------------------------------------

TEST_F(RecorderTest, NestedRecordingOnTheSameRingOnlyCountsPr) {
  ring_context* ring = cap_->ring(0);
  // What a recording nested inside another one on this CPU finds.
  atomic_set(&ring->reentry_guard, 1);
  uint32_t head = ring->head;
  rec::Counters before = counters();
  EXPECT_EQ(small(7100000000ull), 0);
  EXPECT_EQ(rec::moved(before, counters()), "pr+1");
  EXPECT_EQ(ring->head, head);
  EXPECT_EQ(atomic_read(&ring->reentry_guard), 1);  // the outer recording still holds it

  // Other CPUs' rings have their own guard.
  sim::set_current_cpu(1);
  EXPECT_EQ(small(7100000000ull), 1);
  sim::set_current_cpu(0);

  atomic_set(&ring->reentry_guard, 0);
  EXPECT_EQ(small(7200000000ull), 1);
  EXPECT_EQ(atomic_read(&ring->reentry_guard), 0);
  EXPECT_EQ(counters()["pr"], 1u);
  EXPECT_EQ(cap_->drain(0).size(), 1u);
}

// ---- reset by an open -------------------------------------------------------

// The consumer opens a ring's device again (which resets the ring) from
// another CPU while a record is being written into that ring: the reset
// must fall before the reservation or after the publication, never between.
TEST_F(RecorderTest, ReopenDuringARecordingResetsBeforeOrAfterIt) {
  for (uint64_t i = 0; i < 5; i++) ASSERT_EQ(small(kOpenTime + i), 1);
  cap_->drain(0);
  ASSERT_NE(cap_->ring(0)->head, 0u);
  cap_->close_device(0);

  const uint64_t ts = kOpenTime + kSec;
  const uint64_t path = user_text(0, "/tmp/somewhere");
  std::thread opener;
  std::atomic<bool> opened{false};
  bool fired = false;
  // Inside the filler, between the reservation and the publication.
  sim::on_user_read([&] {
    if (fired) return;
    fired = true;
    uint64_t calls = sim::cross_calls();
    opener = std::thread([&] {
      sim::run_on_cpu(1, [&] { cap_->reopen_device(0); });
      opened = true;
    });
    // Until the open has reached this CPU, or is done without it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!opened && sim::cross_calls() == calls &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  });
  sys(PPME_CHDIR_X, UF_USED, ts, SyscallHit::exit(kernel_nr::chdir, 0, {path}));
  sim::on_user_read(nullptr);
  ASSERT_TRUE(fired);
  opener.join();
  ASSERT_TRUE(opened);

  // Nothing from before the open; the record whole at offset 0, or gone.
  std::vector<Record> recs = cap_->drain(0);
  ASSERT_LE(recs.size(), 1u);
  for (const Record& r : recs) {
    EXPECT_EQ(r.header.timestamp_ns, ts);
    EXPECT_EQ(r.type(), PPME_CHDIR_X);
    EXPECT_EQ(r.text(1), "/tmp/somewhere");
  }
  EXPECT_EQ(counters()["ev"], recs.size());

  // The ring goes on from where the reset left it.
  setup(*cap_);
  ASSERT_EQ(small(ts + 1), 1);
  recs = cap_->drain(0);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].header.timestamp_ns, ts + 1);
}

// A ring whose CPU is offline, or the opener's own, is reset at once.
TEST_F(RecorderTest, ReopenResetsWithoutWaitingWhereNoRecordingCanBe) {
  struct Case {
    const char* name;
    unsigned ring;
    bool offline;
  };
  const Case cases[] = {{"the opener's CPU", 0, false}, {"an offline CPU", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::set_current_cpu(c.ring);
    ASSERT_EQ(small(kOpenTime), 1);
    sim::set_current_cpu(0);
    ASSERT_NE(counters(c.ring)["ev"], 0u);
    cap_->close_device(c.ring);
    if (c.offline) sim::set_cpu_online(c.ring, false);
    uint64_t calls = sim::cross_calls();
    cap_->reopen_device(c.ring);
    EXPECT_EQ(sim::cross_calls() - calls, c.offline ? 0u : 1u);
    EXPECT_EQ(cap_->ring(c.ring)->head, 0u);
    EXPECT_EQ(cap_->info(c.ring)->head, 0u);
    EXPECT_EQ(counters(c.ring)["ev"], 0u);
    EXPECT_FALSE(cap_->ring(c.ring)->reset_pending);
    sim::set_cpu_online(c.ring, true);
    setup(*cap_);
  }
}

// ---- room ------------------------------------------------------------------

TEST_F(RecorderTest, RoomDecidesBetweenRecordAndLoss) {
  struct Case {
    const char* name;
    uint32_t type;
    uint32_t free;  // bytes free before the record
    const char* moved;
    uint32_t len;  // of the published record, 0 when lost
    bool header_written;
  };
  const Case cases[] = {
      {"no parameters, exactly the room", PPME_GETSOCKNAME_X, 26, "ev+1", 26, true},
      {"no parameters, one byte short", PPME_GETSOCKNAME_X, 25, "ev+1 dr_buf+1", 0, false},
      {"syscall, exactly the room", PPME_SYSCALL_X, 34, "ev+1", 34, true},
      // The inline path appends a number with eight bytes left only: with
      // 38 free the first fits, the second goes to the filler, which writes
      // the record anew; with 40 both fit. The same record every time.
      {"syscall, the second number past the inline path", PPME_SYSCALL_X, 38, "ev+1", 34, true},
      {"syscall, both numbers inline", PPME_SYSCALL_X, 40, "ev+1", 34, true},
      {"syscall, one byte short", PPME_SYSCALL_X, 33, "ev+1 dr_buf+1", 0, true},
      {"syscall, room for the lengths only", PPME_SYSCALL_X, 30, "ev+1 dr_buf+1", 0, true},
      {"syscall, not even the lengths", PPME_SYSCALL_X, 29, "ev+1 dr_buf+1", 0, false},
      // Its raw form, nine numbers inline: the last one needs its eight.
      {"raw call, exactly the room", PPME_SYSCALL_RAW_X, 104, "ev+1", 104, true},
      {"raw call, one byte short", PPME_SYSCALL_RAW_X, 103, "ev+1 dr_buf+1", 0, true},
      {"getuid, room for the length only", PPME_GETUID_X, 28, "ev+1 dr_buf+1", 0, true},
      // The empty path takes no data byte, but the encoder wants one left.
      {"rmdir, result and an empty path", PPME_RMDIR_X, 39, "ev+1", 38, true},
      {"rmdir, short of its result", PPME_RMDIR_X, 37, "ev+1 dr_buf+1 dr_buf_dir_file_x+1", 0,
       true},
      {"rename, short of its result", PPME_RENAME_X, 39, "ev+1 dr_buf+1 dr_buf_dir_file_x+1", 0,
       true},
      {"setsid, exactly the room", PPME_SETSID_X, 36, "ev+1", 36, true},
      {"setsid, one byte short", PPME_SETSID_X, 35, "ev+1 dr_buf+1 dr_buf_other_x+1", 0, true},
  };
  ring_context* ring = cap_->ring(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cap_->place_empty_ring_at(0, 0);
    std::memset(ring->buffer, 0, 128);
    cap_->set_tail(0, c.free + 1);
    ASSERT_EQ(ring_free_space(0, c.free + 1, cap_->dim()), c.free);
    rec::Counters before = counters();
    EXPECT_EQ(sys(c.type, UF_USED, 7100000000ull, SyscallHit::exit(kernel_nr::getsockname, 0)),
              c.len ? 1 : 0);
    EXPECT_EQ(rec::moved(before, counters()), c.moved);
    EXPECT_EQ(ring->head, c.len);
    EXPECT_EQ(cap_->info(0)->head, c.len);
    // A record that fails the room check leaves the ring's bytes alone.
    uint8_t zero[EVENT_HEADER_LEN] = {};
    EXPECT_EQ(std::memcmp(ring->buffer, zero, sizeof zero) != 0, c.header_written);
    if (c.len) {
      EXPECT_EQ(ring_free_space(ring->head, c.free + 1, cap_->dim()), c.free - c.len);
      cap_->set_tail(0, 0);
      std::vector<Record> recs = cap_->drain(0);
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(recs[0].len(), c.len);
      EXPECT_EQ(recs[0].type(), c.type);
      if (c.type == PPME_SYSCALL_X || c.type == PPME_SYSCALL_RAW_X) {
        EXPECT_EQ(recs[0].num(0), g_syscall_table[kernel_nr::getsockname].code);
        EXPECT_EQ(recs[0].num(1), static_cast<uint64_t>(kernel_nr::getsockname));
      }
      if (c.type == PPME_SYSCALL_RAW_X) {
        EXPECT_EQ(recs[0].num(2), 0u) << "the result";
      }
    }
  }
}

TEST_F(RecorderTest, TextCutToTheLastBytesOfTheRoom) {
  uint64_t path = user_text(0, "/tmp");
  cap_->set_tail(0, 26 + 4 + 8 + 3 + 1);
  ASSERT_EQ(sys(PPME_CHDIR_X, UF_USED, 7 * kSec, SyscallHit::exit(kernel_nr::chdir, 0, {path})), 1);
  EXPECT_EQ(ring_free_space(cap_->info(0)->head, cap_->info(0)->tail, cap_->dim()), 0u);
  cap_->set_tail(0, 0);
  std::vector<Record> recs = cap_->drain(0);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].len(), 41u);
  EXPECT_EQ(recs[0].text(1), "/t");
}

TEST_F(RecorderTest, TailWrittenOutsideTheRingMeansFull) {
  struct Case {
    uint32_t tail;
    bool recorded;
  };
  const uint32_t d = cap_->dim();
  const Case cases[] = {
      {d - 1, true}, {d, false}, {d + 1, false}, {2 * d, false}, {0xffffffffu, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    cap_->place_empty_ring_at(0, 0);
    cap_->set_tail(0, c.tail);
    rec::Counters before = counters();
    EXPECT_EQ(small(7 * kSec), c.recorded ? 1 : 0);
    EXPECT_EQ(rec::moved(before, counters()), c.recorded ? "ev+1" : "ev+1 dr_buf+1");
    EXPECT_EQ(cap_->ring(0)->head, c.recorded ? 26u : 0u);
  }
}

TEST_F(RecorderTest, HeadWrittenByUserSpaceIsIgnored) {
  // The kernel writes at its own head; a scribbled head in the shared page
  // neither moves the next record nor lets it escape the ring.
  EXPECT_EQ(small(7100000000ull), 1);
  cap_->info(0)->head = 0x7fffffff;
  EXPECT_EQ(small(7200000000ull), 1);
  EXPECT_EQ(cap_->ring(0)->head, 52u);
  EXPECT_EQ(cap_->info(0)->head, 52u);
  EXPECT_EQ(cap_->drain(0).size(), 2u);
}

TEST_F(RecorderTest, RecordsAcrossTheEndReadContiguously) {
  const uint32_t d = cap_->dim();
  std::string long_path(9000, 'p');
  for (size_t i = 0; i < long_path.size(); i++) long_path[i] = char('a' + i % 26);
  struct Case {
    const char* name;
    uint32_t start;
    size_t text;      // characters of the path offered
    uint32_t len;     // of the record
    uint32_t head;    // after it
  };
  const Case cases[] = {
      {"ends exactly at the end", d - 339, 300, 339, 0},
      {"spills one byte", d - 338, 300, 339, 1},
      {"spills most of it", d - 100, 300, 339, 239},
      {"header crosses the end", d - 10, 300, 339, 329},
      {"starts at the last byte", d - 1, 300, 339, 338},
      // Room is at most what fits before the end plus the overflow area.
      {"uses the whole overflow area", d - 1, 9000, 8192, 8191},
  };
  ASSERT_LE(long_path.size() + 1, kUserPages * sim::AddressSpace::page_size);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cap_->place_empty_ring_at(0, c.start);
    // getcwd's text has no limit but the room (chdir's path stops at the
    // kernel's PATH_MAX, short of the overflow area).
    uint64_t path = user_text(0, std::string_view(long_path).substr(0, c.text));
    ASSERT_EQ(sys(PPME_GETCWD_X, UF_USED, 7 * kSec, SyscallHit::exit(kernel_nr::getcwd, 0, {path})),
              1);
    EXPECT_EQ(cap_->info(0)->head, c.head);
    morix::RingReader reader = cap_->reader(0);
    morix::RecordView v;
    ASSERT_EQ(reader.peek(&v), morix::ReadStatus::kRecord) << reader.last_error();
    EXPECT_EQ(v.header.record_len, c.len);
    EXPECT_EQ(v.header.timestamp_ns, 7 * kSec);
    EXPECT_EQ(v.header.thread_id, actor_.pid);
    // The reader sees the record in one piece from tail on.
    EXPECT_EQ(v.bytes.data(), cap_->data(0) + c.start);
    std::span<const uint8_t> text = v.param(1);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), 0);
    size_t chars = text.size() - 1;
    EXPECT_EQ(std::string(text.begin(), text.begin() + chars), long_path.substr(0, chars));
    EXPECT_EQ(chars, c.len - 39);
    reader.consume();
    EXPECT_EQ(cap_->info(0)->tail, c.head);
    EXPECT_EQ(reader.peek(&v), morix::ReadStatus::kEmpty);
  }
}

// ---- filler results --------------------------------------------------------

TEST_F(RecorderTest, FillerThatIsMissingOrMiscounts) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<std::string> errors;  // logged, in order
    const char* moved;
    uint32_t len;  // of the published record, 0 when lost
  };
  const Case cases[] = {
      {"no filler, four parameters",
       PPME_SEMCTL_E,  // a row that has no filler
       {"morix: corrupted filler for event type 252: NULL callback",
        "morix: corrupted filler for event type 252 (added 0 args, should have added 4)"},
       "ev+1 dr_buf+1",
       0},
      {"no filler, no parameters",
       PPME_GETUID_E,
       {"morix: corrupted filler for event type 202: NULL callback"},
       "ev+1",
       26},
      {"one value for four parameters",
       PPME_LLSEEK_X,
       {"morix: corrupted filler for event type 89 (added 1 args, should have added 4)"},
       "ev+1 dr_buf+1",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::clear_log();
    uint32_t head = cap_->ring(0)->head;
    rec::Counters before = counters();
    EXPECT_EQ(sys(c.type, UF_USED, 7 * kSec, SyscallHit::exit(kernel_nr::getsockname, 0)),
              c.len ? 1 : 0);
    EXPECT_EQ(rec::moved(before, counters()), c.moved);
    std::vector<std::string> errors;
    for (const sim::LogLine& l : sim::log_lines())
      if (l.level == LOGLEVEL_ERR) errors.push_back(l.text);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(cap_->ring(0)->head, head + c.len);
  }
  std::vector<Record> recs = cap_->drain(0);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].type(), PPME_GETUID_E);
}

TEST_F(RecorderTest, ContextSwitchesAreCountedEvenWhenLost) {
  sim::Task prev(8100, "prev");
  sim::Task next(8101, "next");
  // A switch without its next task is counted, then lost by its filler.
  rec::Hit sw = rec::sched_event(reinterpret_cast<unsigned long>(&prev), 0);
  rec::Counters before = counters();
  EXPECT_EQ(rec::offer(consumer(), PPME_SWITCH_E, UF_DROP | UF_NO_LOG, 7 * kSec, &sw,
                       TP_SCHED_SWITCH),
            0);
  EXPECT_EQ(rec::moved(before, counters()), "ev+1 dr_buf+1 cs+1");
  // Without a previous task there is no switch to count.
  rec::Hit none = rec::sched_event(0, reinterpret_cast<unsigned long>(&next));
  before = counters();
  rec::offer(consumer(), PPME_SWITCH_E, UF_DROP | UF_NO_LOG, 7 * kSec, &none, TP_SCHED_SWITCH);
  EXPECT_EQ(rec::moved(before, counters()), "ev+1 dr_buf+1");
  // Nor when the consumer does not take switches.
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_DISABLE_TP, TP_SCHED_SWITCH), 0);
  before = counters();
  rec::offer(consumer(), PPME_SWITCH_E, UF_DROP | UF_NO_LOG, 7 * kSec, &sw, TP_SCHED_SWITCH);
  EXPECT_EQ(rec::moved(before, counters()), "");
}

// ---- statistics ------------------------------------------------------------

TEST_F(RecorderTest, StatisticsAreDueAfterMoreThanASecond) {
  struct Case {
    const char* name;
    int64_t since_last;  // ts - last_stats_time
    bool verbose;
    uint32_t flags;
    bool printed;
    bool moves_last;
  };
  const Case cases[] = {
      {"half a second", 500000000, true, UF_USED, false, false},
      {"a second and 1 ns", 1000000001, true, UF_USED, false, false},
      {"a second and 2 ns", 1000000002, true, UF_USED, true, true},
      {"same time (unsigned wrap)", 0, true, UF_USED, true, true},
      {"earlier (unsigned wrap)", -1, true, UF_USED, true, true},
      {"not verbose", 2000000000, false, UF_USED, false, true},
      {"no logging", 2000000000, true, UF_USED | UF_NO_LOG, false, false},
      {"no logging, not verbose", 2000000000, false, UF_USED | UF_NO_LOG, false, false},
  };
  ring_context* ring = cap_->ring(0);
  const uint64_t last = 50 * kSec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_verbose = c.verbose;
    ring->last_stats_time = last;
    sim::clear_log();
    uint64_t ts = last + c.since_last;
    small(ts, c.flags);
    EXPECT_EQ(sim::log_contains(", use:"), c.printed) << sim::log_text();
    EXPECT_EQ(ring->last_stats_time, c.moves_last ? ts : last);
  }
}

TEST_F(RecorderTest, StatisticsLine) {
  g_verbose = true;
  ring_info* info = cap_->ring(0)->info;
  // Distinct values show each counter in its place.
  uint64_t* fields[] = {&info->ev,
                        &info->dr_buf,
                        &info->dr_buf_clone_fork_x,
                        &info->dr_buf_execve_x,
                        &info->dr_buf_connect_e,
                        &info->dr_buf_connect_x,
                        &info->dr_buf_open_e,
                        &info->dr_buf_open_x,
                        &info->dr_buf_dir_file_x,
                        &info->dr_buf_other_x,
                        &info->dr_buf_close_exit,
                        &info->dr_buf_proc_exit,
                        &info->dr_pf,
                        &info->pr,
                        &info->cs};
  for (size_t i = 0; i < std::size(fields); i++) *fields[i] = 100 + i;
  // Half the ring in use: free = 8191 of 16384.
  cap_->set_tail(0, 8192);
  sim::set_current_cpu(0);
  cap_->ring(0)->last_stats_time = 0;
  sim::clear_log();
  EXPECT_EQ(small(3 * kSec), 1);
  std::string want = sim::format(
      "morix: consumer:%p CPU:%d, use:%lu%%, ev:%llu, dr_buf:%llu, dr_buf_clone_fork_x:%llu, "
      "dr_buf_execve_x:%llu, dr_buf_connect_e:%llu, dr_buf_connect_x:%llu, dr_buf_open_e:%llu, "
      "dr_buf_open_x:%llu, dr_buf_dir_file_x:%llu, dr_buf_other_x:%llu, dr_buf_close_exit:%llu, "
      "dr_buf_proc_exit:%llu, dr_pf:%llu, pr:%llu, cs:%llu",
      static_cast<void*>(&owner_), 0, 50ul, 101ull, 101ull, 102ull, 103ull, 104ull, 105ull,
      106ull, 107ull, 108ull, 109ull, 110ull, 111ull, 112ull, 113ull, 114ull);
  std::optional<sim::LogLine> line = sim::find_log_line(", use:");
  ASSERT_TRUE(line) << sim::log_text();
  EXPECT_EQ(line->text, want);
  EXPECT_EQ(line->level, LOGLEVEL_INFO);
  EXPECT_EQ(cap_->ring(0)->last_stats_time, 3 * kSec);

  // A loss is reported with the use the ring had when it was refused.
  sim::set_current_cpu(2);
  cap_->set_tail(2, 1);
  cap_->ring(2)->last_stats_time = 0;
  sim::clear_log();
  EXPECT_EQ(small(3 * kSec), 0);
  line = sim::find_log_line(", use:");
  ASSERT_TRUE(line) << sim::log_text();
  EXPECT_NE(line->text.find(" CPU:2, use:99%, ev:1, dr_buf:1, "), std::string::npos)
      << line->text;
}

// ---- concurrency and accounting --------------------------------------------

// Several CPUs record into one consumer with small rings while a reader
// drains the mappings. Every event offered reaches its ring (no filter
// applies), and each one is either read back or counted as a loss.
TEST_F(RecorderTest, EveryOfferedEventIsReadOrCountedOnce) {
  constexpr unsigned kCpus = 4;
  constexpr uint64_t kEvents = 20000;  // per CPU: far more than a ring holds
  constexpr uint64_t kBase = 100 * kSec;
  ASSERT_EQ(num_online_cpus(), kCpus);
  std::string text(60, 'x');
  for (size_t i = 0; i < text.size(); i++) text[i] = char('A' + i % 26);
  user_text(0, text);
  for (long nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
    ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_SYSCALL, nr), 0);

  std::atomic<bool> writers_done{false};
  std::vector<uint64_t> published(kCpus, 0);
  std::vector<std::vector<Record>> read(kCpus);
  std::vector<std::string> problems;

  // Waits until a ring has lost something before draining it, so every ring
  // surely runs full, then drains it while its CPU keeps writing.
  std::thread reader([&] {
    std::vector<morix::RingReader> readers;
    for (unsigned cpu = 0; cpu < kCpus; cpu++) readers.push_back(cap_->reader(cpu));
    std::vector<bool> started(kCpus, false);
    for (;;) {
      bool done = writers_done.load(std::memory_order_acquire);
      bool idle = true;
      for (unsigned cpu = 0; cpu < kCpus; cpu++) {
        if (!started[cpu]) {
          uint64_t lost =
              std::atomic_ref<uint64_t>(cap_->info(cpu)->dr_buf).load(std::memory_order_relaxed);
          if (!lost && !done) continue;
          started[cpu] = true;
        }
        morix::RecordView v;
        morix::ReadStatus s;
        while ((s = readers[cpu].peek(&v)) == morix::ReadStatus::kRecord) {
          Record r;
          r.header = v.header;
          r.bytes.assign(v.bytes.begin(), v.bytes.end());
          read[cpu].push_back(std::move(r));
          readers[cpu].consume();
          idle = false;
        }
        if (s == morix::ReadStatus::kCorrupt) {
          problems.push_back("ring " + std::to_string(cpu) + ": " +
                             std::string(readers[cpu].last_error()));
          return;
        }
      }
      if (done && idle) return;
    }
  });

  std::vector<sim::CpuJob> jobs;
  for (unsigned cpu = 0; cpu < kCpus; cpu++) {
    jobs.push_back({cpu, [&, cpu] {
                      for (uint64_t i = 0; i < kEvents; i++) {
                        uint64_t ts = kBase + i * kCpus + cpu;
                        int res;
                        switch (i % 4) {
                          case 0:
                            res = small(ts);
                            break;
                          case 1:
                            res = sys(PPME_SYSCALL_X, UF_USED, ts,
                                      SyscallHit::exit(long(i % SYSCALL_TABLE_SIZE), 0));
                            break;
                          case 2:
                            res = sys(PPME_CHDIR_X, UF_USED, ts,
                                      SyscallHit::exit(kernel_nr::chdir, int64_t(i),
                                                       {kUser + i % text.size()}));
                            break;
                          default:
                            res = sys(PPME_SETREUID_X, UF_USED, ts,
                                      SyscallHit::exit(kernel_nr::setreuid, 0, {i, cpu}));
                            break;
                        }
                        published[cpu] += uint64_t(res);
                      }
                    }});
  }
  sim::run_concurrently(std::move(jobs));
  writers_done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(problems, std::vector<std::string>{});

  for (unsigned cpu = 0; cpu < kCpus; cpu++) {
    SCOPED_TRACE(::testing::Message() << "CPU " << cpu);
    rec::Counters n = counters(cpu);
    EXPECT_EQ(n["ev"], kEvents);
    EXPECT_GT(n["dr_buf"], 0u) << "the ring never ran full";
    EXPECT_EQ(read[cpu].size(), n["ev"] - n["dr_buf"] - n["dr_pf"]);
    EXPECT_EQ(read[cpu].size(), published[cpu]);
    EXPECT_EQ(n["pr"], 0u);
    // Each record is the one its timestamp says was offered on this CPU.
    uint64_t prev = 0;
    for (const Record& r : read[cpu]) {
      uint64_t ts = r.header.timestamp_ns;
      ASSERT_GT(ts, prev);
      prev = ts;
      ASSERT_EQ((ts - kBase) % kCpus, cpu);
      uint64_t i = (ts - kBase) / kCpus;
      ASSERT_EQ(r.header.thread_id, actor_.pid);
      switch (i % 4) {
        case 0:
          ASSERT_EQ(r.type(), PPME_GETSOCKNAME_X);
          ASSERT_EQ(r.len(), 26u);
          break;
        case 1:
          ASSERT_EQ(r.type(), PPME_SYSCALL_X);
          ASSERT_EQ(r.num(1), i % SYSCALL_TABLE_SIZE);
          break;
        case 2:
          ASSERT_EQ(r.type(), PPME_CHDIR_X);
          ASSERT_EQ(r.num(0), i);
          // Cut short when the ring had no more room, never otherwise changed.
          ASSERT_EQ(text.substr(i % text.size()).rfind(r.text(1), 0), 0u);
          break;
        default:
          ASSERT_EQ(r.type(), PPME_SETREUID_X);
          ASSERT_EQ(r.num(1), i & 0xffffffffu);
          ASSERT_EQ(r.num(2), cpu);
          break;
      }
    }
  }
}

// ---- probe context ---------------------------------------------------------

TEST_F(RecorderTest, RecordingAllocatesNothingAndReadsUserMemoryWithoutFaults) {
  g_verbose = true;  // the statistics and error lines are printed too
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 4), 0);
  sim::require_pagefault_disabled_reads(true);
  uint64_t path = user_text(0, "/var/lib/thing");
  sim::UserAccessStats ua = sim::user_access_stats();
  uint64_t allocs = sim::alloc_calls();
  int preempt = sim::preempt_count();

  uint64_t ts = 40 * kSec;
  for (int i = 0; i < 3000; i++) {
    ts += 97000000;  // crosses sampled-out parts and statistics intervals
    sys(PPME_CHDIR_X, UF_USED, ts, SyscallHit::exit(kernel_nr::chdir, 0, {path}));
    small(ts);
    sys(PPME_SEMCTL_E, UF_USED, ts, SyscallHit::exit(kernel_nr::getsockname, 0));  // no filler
    sys(PPME_LLSEEK_X, UF_USED, ts, SyscallHit::exit(kernel_nr::getsockname, 0));
    if (i % 1000 == 0) cap_->set_tail(0, cap_->info(0)->head);  // consumed now and then
  }
  EXPECT_EQ(sim::alloc_calls(), allocs);
  EXPECT_EQ(sim::preempt_count(), preempt);
  sim::UserAccessStats after = sim::user_access_stats();
  EXPECT_GT(after.reads, ua.reads);
  EXPECT_EQ(after.reads_faults_enabled, ua.reads_faults_enabled);
  EXPECT_EQ(sim::take_splats(), std::vector<std::string>{});
}

// The module loaded and its probes attached: hits of the kernel's
// tracepoints reach the recorder in the tracepoint machinery's context.
class RecorderProbeTest : public RecorderTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(sim::load_module(), 0);
    open();
  }
  void TearDown() override {
    cap_.reset();
    EXPECT_EQ(sim::unload_module(), 0);
  }
};

TEST_F(RecorderProbeTest, TracepointHitsRecordWithoutAllocating) {
  ASSERT_EQ(sim::tracepoint_probes("sys_exit"), 1u);
  cap_->enable_syscalls({0});
  sim::require_pagefault_disabled_reads(true);
  uint64_t path = user_text(0, "/tmp/probe");
  sim::set_wall_clock_ns(9 * kSec);
  uint64_t allocs = sim::alloc_calls();
  constexpr int kHits = 100;
  for (int i = 0; i < kHits; i++) {
    sim::syscall_exit(kernel_nr::chdir, {path}, i);
    sim::syscall_exit(0, {1, 2}, -22);  // io_setup: no event of its own
  }
  EXPECT_EQ(sim::alloc_calls(), allocs);

  std::vector<Record> recs = cap_->drain(0);
  ASSERT_EQ(recs.size(), 2u * kHits);
  for (int i = 0; i < kHits; i++) {
    const Record& chdir = recs[2 * i];
    ASSERT_EQ(chdir.type(), PPME_CHDIR_X);
    EXPECT_EQ(chdir.num(0), uint64_t(i));
    EXPECT_EQ(chdir.text(1), "/tmp/probe");
    EXPECT_EQ(chdir.header.timestamp_ns, 9 * kSec);
    EXPECT_EQ(chdir.header.thread_id, actor_.pid);
    const Record& generic = recs[2 * i + 1];
    ASSERT_EQ(generic.type(), PPME_SYSCALL_X);
    EXPECT_EQ(generic.num(0), 159u);
    EXPECT_EQ(generic.num(1), 0u);
  }
  EXPECT_EQ(counters()["ev"], 2u * kHits);
}

}  // namespace
