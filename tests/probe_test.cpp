// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The probes, fired through the kernel's tracepoints into a consumer made
// and mapped as a capture program makes it: which system calls reach which
// event, what each probe skips (32-bit tasks, out-of-range ids, kernel
// threads, the child's side of clone and a successful exec), the per-message
// loop of sendmmsg and recvmmsg, signals without information, and the hit
// counters of each CPU.
//
// Events whose filler is not written yet reach the ring (ev moves) and are
// dropped there as corrupted (dr_buf), with a NULL-callback message naming
// the event type: that message tells which event a system call was routed to.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "support/kernel_nr.h"
#include "support/module_env.h"
#include "support/recorder_harness.h"

extern "C" {
#include <linux/preempt.h>
#include <linux/rcupdate.h>
#include <linux/spinlock.h>
#include <linux/timekeeping.h>

#include "fillers/fillers.h"
#include "uapi/morix_routing.h"
#include "uapi/morix_syscall_names.h"
}

namespace {

using namespace modtest;
using rec::Record;

// A number the kernel gives no call: its row of the table has nothing in it.
constexpr long kNrUnrouted = 300;
static_assert(kNrUnrouted > kernel_nr::kexec_file_load &&
              kNrUnrouted < kernel_nr::pidfd_send_signal);

constexpr pid_t kActor = 7000;
constexpr uint64_t kHitsBuf = 0x60000000;

std::string null_callback(uint32_t type) {
  return kline(sim::format("corrupted filler for event type %u: NULL callback", type));
}

class Probes : public LoadedModule {
 protected:
  void SetUp() override {
    LoadedModule::SetUp();
    owner_.memory().map(kHitsBuf, sim::AddressSpace::page_size);
    cap_ = std::make_unique<rec::Capture>(owner_);
    sim::clear_log();
  }
  void TearDown() override {
    second_.reset();
    cap_.reset();
    LoadedModule::TearDown();
  }

  const rec::Capture& cap() const { return *cap_; }
  rec::Counters counters(unsigned cpu = 0) const { return rec::counters(*cap_->info(cpu)); }
  uint64_t ev(unsigned cpu = 0) const { return cap_->info(cpu)->ev; }

  std::vector<uint64_t> hits() {
    sim::ScopedTask as(owner_);
    std::vector<uint64_t> out(nr_cpu_ids);
    EXPECT_EQ(cap_->ioctl(PPM_IOCTL_GET_N_TRACEPOINT_HIT, kHitsBuf), 0);
    std::vector<uint8_t> raw = owner_.memory().read(kHitsBuf, 8 * nr_cpu_ids);
    std::memcpy(out.data(), raw.data(), raw.size());
    return out;
  }
  uint64_t hits0() { return hits()[0]; }

  // A program's argument area, as exec leaves it: what the snapshot events
  // of the task start with.
  static void give_arguments(sim::Task& t) {
    constexpr uint64_t kArgs = 0x7ff000000000;
    t.memory().map(kArgs, sim::AddressSpace::page_size);
    t.memory().write(kArgs, std::string_view("prog\0-x\0", 8));
    t.mm->arg_start = kArgs;
    t.mm->arg_end = kArgs + 8;
  }

  sim::Task owner_{6500, "capture"};
  sim::Task actor_{kActor, "actor"};
  sim::Task other_{7001, "other"};
  sim::ScopedTask as_actor_{actor_};
  std::unique_ptr<rec::Capture> cap_;
  std::unique_ptr<rec::Capture> second_;
};

// ---- sys_exit: the routing table ------------------------------------------------

TEST_F(Probes, ExitEventOfEachKindOfRow) {
  struct Case {
    const char* name;
    long nr;
    long ret;
    uint32_t type;              // the event offered
    bool published;             // a filler exists for it
    bool kept_when_dropping;    // dropping mode at ratio 1
  };
  const Case cases[] = {
      // No UF_USED: the generic exit event, which dropping mode discards.
      {"getppid", kernel_nr::getppid, 4000, PPME_SYSCALL_X, true, false},
      {"unrouted", kNrUnrouted, 0, PPME_SYSCALL_X, true, false},
      // Rows of their own.
      {"getuid", kernel_nr::getuid, 1000, PPME_GETUID_X, true, true},
      {"read", kernel_nr::read, 10, PPME_READ_X, true, true},
      {"close", kernel_nr::close, 0, PPME_CLOSE_X, true, true},
      // A failed close is of no interest while dropping.
      {"failed close", kernel_nr::close, -9, PPME_CLOSE_X, true, false},
      // Calls newer than the code list: their own events where they have
      // some, the generic event otherwise.
      {"close_range", kernel_nr::close_range, 0, PPME_CLOSE_RANGE_X, true, true},
      {"openat2", kernel_nr::openat2, 3, PPME_OPENAT2_X, true, true},
      {"pidfd_getfd", kernel_nr::pidfd_getfd, 4, PPME_PIDFD_GETFD_X, true, true},
      {"faccessat2", kernel_nr::faccessat2, 0, PPME_SYSCALL_X, true, false},
  };
  cap().enable_tracepoints({TP_SYS_EXIT});
  cap().enable_syscalls({kernel_nr::getppid, kNrUnrouted, kernel_nr::getuid, kernel_nr::read,
                         kernel_nr::close, kernel_nr::close_range, kernel_nr::openat2,
                         kernel_nr::pidfd_getfd, kernel_nr::faccessat2});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::clear_log();
    rec::Counters before = counters();
    sim::syscall_exit(c.nr, {3, 0x1000, 10}, c.ret);
    std::vector<Record> recs = cap().drain(0);
    if (c.published) {
      EXPECT_EQ(rec::moved(before, counters()), "ev+1");
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(recs[0].type(), c.type);
      EXPECT_EQ(recs[0].header.thread_id, kActor);
      EXPECT_EQ(log_texts(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(rec::moved(before, counters()), "ev+1 dr_buf+1");
      EXPECT_TRUE(recs.empty());
      EXPECT_TRUE(sim::log_contains(null_callback(c.type), LOGLEVEL_ERR)) << sim::log_text();
    }

    ASSERT_EQ(cap().ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 1), 0);
    before = counters();
    sim::syscall_exit(c.nr, {3, 0x1000, 10}, c.ret);
    EXPECT_EQ(counters().at("ev") - before.at("ev"), c.kept_when_dropping ? 1u : 0u)
        << "dropping mode";
    cap().drain(0);
    ASSERT_EQ(cap().ioctl(PPM_IOCTL_DISABLE_DROPPING_MODE), 0);
  }
}

TEST_F(Probes, GenericExitCarriesTheCodeAndTheNativeNumber) {
  cap().enable_tracepoints({TP_SYS_EXIT});
  cap().enable_syscalls({kernel_nr::getppid, kNrUnrouted});
  sim::syscall_exit(kernel_nr::getppid, {}, 4000);
  sim::syscall_exit(kNrUnrouted, {}, 0);
  std::vector<Record> recs = cap().drain(0);
  ASSERT_EQ(recs.size(), 2u);
  for (const Record& r : recs) ASSERT_EQ(r.header.param_count, 2u);
  EXPECT_EQ(recs[0].num(0), 41u);   // the code of getppid
  EXPECT_EQ(recs[0].num(1), uint64_t(kernel_nr::getppid));
  EXPECT_EQ(recs[1].num(0), 0u);    // nothing known about it
  EXPECT_EQ(recs[1].num(1), uint64_t(kNrUnrouted));
}

// The call is the one in the frame, whatever else the tracepoint is given.
TEST_F(Probes, ExitProbeTakesTheNumberFromTheFrame) {
  cap().enable_tracepoints({TP_SYS_EXIT});
  cap().enable_syscalls({kernel_nr::getppid});
  pt_regs regs{};
  regs.syscallno = kernel_nr::getppid;
  regs.regs[0] = 12;
  sim::fire_sys_exit(&regs, 12);
  std::vector<Record> recs = cap().drain(0);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].num(1), uint64_t(kernel_nr::getppid));
}

TEST_F(Probes, ExitIdsOutOfRange) {
  cap().enable_tracepoints({TP_SYS_EXIT});
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr)
    ASSERT_EQ(cap().ioctl(PPM_IOCTL_ENABLE_SYSCALL, nr), 0);
  for (long nr : {-1L, -2L}) {
    SCOPED_TRACE(nr);
    sim::syscall_exit(nr, {}, -38);
    EXPECT_EQ(ev(), 0u);
  }
  // Counted, but nothing to route.
  for (long nr : {512L, 1000L, 0x7fffffffL}) {
    SCOPED_TRACE(nr);
    const uint64_t h = hits0();
    sim::syscall_exit(nr, {}, -38);
    EXPECT_EQ(hits0(), h + 1);
    EXPECT_EQ(ev(), 0u);
  }
  EXPECT_EQ(log_texts(), std::vector<std::string>{});
}

// What the marks of each row cause, for every native number, through the
// probes of the loaded module: the routing flags (kept even in the
// sampled-out part of a second, never kept while dropping) and the policy
// of the row's events (a failed call or an fcntl that leaves the descriptor
// table alone discarded while dropping, a zero result left to the fork and
// exec tracepoints, one offer per message, an enter event taken at entry).
// An offer that passes every filter reaches the ring: ev moves, whatever
// the filler then makes of the arguments.
TEST_F(Probes, MarksOfEachRowDecideWhatIsOffered) {
  cap().enable_tracepoints({TP_SYS_ENTER, TP_SYS_EXIT});
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr)
    ASSERT_EQ(cap().ioctl(PPM_IOCTL_ENABLE_SYSCALL, nr), 0);
  const uint64_t kRecordedPart = 8200000000ull, kSampledOut = 7700000000ull;

  struct Row {
    bool used, keep, drop;
    uint32_t exit_policy, enter_policy;
    bool keeps_by_argument;  // only some argument values pass in dropping mode
  };
  auto row = [](uint32_t nr) {
    const syscall_route& r = g_syscall_table[nr];
    const bool used = r.flags & UF_USED;
    return Row{used, (r.flags & UF_KEEP) != 0, (r.flags & UF_DROP) != 0,
               used ? event_policy(r.exit_event) : 0u, used ? event_policy(r.enter_event) : 0u,
               used && g_filler_table[r.exit_event].dropping_keep != nullptr};
  };
  long plain = -1;
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE && plain < 0; ++nr) {
    const Row r = row(nr);
    if (r.used && !r.keep && !r.drop && !r.exit_policy && !r.enter_policy && !r.keeps_by_argument)
      plain = nr;
  }
  ASSERT_GE(plain, 0);
  // Kept while dropping in the recorded part of a second: a row of its own
  // not marked as never kept (keep wins over it).
  auto kept_recorded = [](const Row& r) { return r.used && (r.keep || !r.drop); };

  struct Run {
    const char* name;
    int ratio;    // of dropping mode; 0: off
    uint64_t ts;  // the wall clock
    bool enter;   // the sys_enter probe, not sys_exit
    long ret;
    uint64_t arg1, arg2;  // fcntl's command; the vector length of sendmmsg and recvmmsg
    std::function<uint64_t(const Row&)> offers;
  };
  const Run runs[] = {
      {"sampled-out part", 2, kSampledOut, false, 5, 0, 0,
       [](const Row& r) -> uint64_t { return r.used && r.keep; }},
      {"recorded part", 2, kRecordedPart, false, 5, 0, 0,
       [&](const Row& r) -> uint64_t { return kept_recorded(r); }},
      {"failed call while dropping", 2, kRecordedPart, false, -9, 0, 0,
       [&](const Row& r) -> uint64_t {
         return kept_recorded(r) && !(r.exit_policy & EP_DROPPING_FAILED);
       }},
      {"fcntl F_GETFD while dropping", 2, kRecordedPart, false, 5, 1, 0,
       [&](const Row& r) -> uint64_t {
         return kept_recorded(r) && !r.keeps_by_argument;
       }},
      {"zero result", 0, kRecordedPart, false, 0, 0, 0,
       [](const Row& r) -> uint64_t { return !(r.exit_policy & EP_ZERO_BY_TP); }},
      {"three messages moved", 0, kRecordedPart, false, 3, 0, 3,
       [](const Row& r) -> uint64_t { return r.exit_policy & EP_MMSG ? 3 : 1; }},
      {"at entry", 0, kRecordedPart, true, 0, 0, 0,
       [](const Row& r) -> uint64_t { return r.used && (r.enter_policy & EP_AT_ENTER); }},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    if (run.ratio)
      ASSERT_EQ(cap().ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, run.ratio), 0);
    else
      ASSERT_EQ(cap().ioctl(PPM_IOCTL_DISABLE_DROPPING_MODE), 0);
    sim::set_wall_clock_ns(run.ts);
    // Into this part of the second first, with its drop event, if any: a
    // plain row's call goes through sampling.
    sim::syscall_exit(plain, {3}, 1);
    cap().drain(0);
    for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr) {
      const uint64_t before = ev();
      if (run.enter)
        sim::syscall_enter(nr, {3, run.arg1, run.arg2});
      else
        sim::syscall_exit(nr, {3, run.arg1, run.arg2}, run.ret);
      cap().drain(0);
      const uint64_t want = run.offers(row(nr));
      EXPECT_EQ(ev() - before, want)
          << "native " << nr << " (" << (syscall_name(nr) ? syscall_name(nr) : "no call") << ")";
    }
  }
}

// ---- sys_enter -------------------------------------------------------------------

TEST_F(Probes, EnterProbeOffersOnlyOpenatAndConnect) {
  struct Case {
    const char* name;
    long nr;
    int64_t type;  // -1: nothing offered, nothing counted
    bool filled;   // the row has its filler
  };
  const Case cases[] = {
      {"openat", kernel_nr::openat, PPME_OPENAT_E, true},
      {"connect", kernel_nr::connect, PPME_CONNECT_E, true},
      {"read", kernel_nr::read, -1, false},
      {"getppid", kernel_nr::getppid, -1, false},
      {"negative", -1, -1, false},
      {"beyond the table", 600, -1, false},
  };
  cap().enable_tracepoints({TP_SYS_ENTER});
  cap().enable_syscalls(
      {kernel_nr::openat, kernel_nr::connect, kernel_nr::read, kernel_nr::getppid});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::clear_log();
    const uint64_t h = hits0();
    rec::Counters before = counters();
    sim::syscall_enter(c.nr, {-100, 0x1000, 0});
    std::vector<Record> recs = cap().drain(0);
    if (c.type < 0) {
      EXPECT_EQ(hits0(), h);
      EXPECT_EQ(rec::moved(before, counters()), "");
      EXPECT_EQ(log_texts(), std::vector<std::string>{});
      EXPECT_TRUE(recs.empty());
    } else if (c.filled) {
      EXPECT_EQ(hits0(), h + 1);
      EXPECT_EQ(rec::moved(before, counters()), "ev+1");
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(recs[0].type(), uint32_t(c.type));
      EXPECT_EQ(int64_t(recs[0].num(0)), -100) << "the descriptor as the call got it";
    } else {
      EXPECT_EQ(hits0(), h + 1);
      // No filler yet: offered, and dropped as corrupted.
      EXPECT_EQ(rec::moved(before, counters()), "ev+1 dr_buf+1");
      EXPECT_TRUE(sim::log_contains(null_callback(uint32_t(c.type)), LOGLEVEL_ERR))
          << sim::log_text();
      EXPECT_TRUE(recs.empty());
    }
  }
}

// ---- 32-bit tasks ------------------------------------------------------------------

TEST_F(Probes, CompatTaskCallsAreNotSeenButItsSwitchesAndSignalsAre) {
  cap().enable_tracepoints({TP_SYS_ENTER, TP_SYS_EXIT, TP_SCHED_SWITCH, TP_SIGNAL_DELIVER});
  cap().enable_syscalls({kernel_nr::openat, kernel_nr::getppid});
  actor_.set_compat(true);

  const uint64_t h = hits0();
  sim::syscall_enter(kernel_nr::openat, {-100, 0x1000, 0});
  sim::syscall_exit(kernel_nr::openat, {-100, 0x1000, 0}, 3);
  sim::syscall_exit(kernel_nr::getppid, {}, 4000);
  EXPECT_EQ(hits0(), h);
  EXPECT_EQ(ev(), 0u);

  sim::fire_sched_switch(&actor_, &other_);
  EXPECT_EQ(hits0(), h + 1);
  EXPECT_EQ(ev(), 1u);
  EXPECT_EQ(cap().info(0)->cs, 1u);
  k_sigaction ka{};
  sim::fire_signal_deliver(SIGTERM, nullptr, &ka);
  EXPECT_EQ(hits0(), h + 2);
  EXPECT_EQ(ev(), 2u);

  // Back to 64 bits, its calls are there again.
  actor_.set_compat(false);
  sim::syscall_exit(kernel_nr::getppid, {}, 4000);
  EXPECT_EQ(hits0(), h + 3);
  std::vector<Record> recs = cap().drain(0);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].type(), uint32_t{PPME_SWITCH_E});
  EXPECT_EQ(recs[1].type(), uint32_t{PPME_SIGNALDELIVER_E});
  EXPECT_EQ(recs[2].type(), uint32_t{PPME_SYSCALL_X});
}

// ---- clone, exec and the fork / exec probes -----------------------------------------

TEST_F(Probes, ChildSideOfCloneAndSuccessfulExecAreLeftToTheirProbes) {
  struct Case {
    const char* name;
    long nr;
    uint32_t type;
    long other_ret;  // a return that is reported
  };
  const Case cases[] = {
      {"clone", kernel_nr::clone, PPME_CLONE_X, 4321},
      {"clone3", kernel_nr::clone3, PPME_CLONE3_X, 4321},
      {"execve", kernel_nr::execve, PPME_EXECVE_X, -2},
      {"execveat", kernel_nr::execveat, PPME_EXECVEAT_X, -13},
  };
  cap().enable_tracepoints({TP_SYS_EXIT});
  cap().enable_syscalls(
      {kernel_nr::clone, kernel_nr::clone3, kernel_nr::execve, kernel_nr::execveat});
  give_arguments(actor_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::clear_log();
    uint64_t h = hits0();
    rec::Counters before = counters();
    sim::syscall_exit(c.nr, {}, 0);
    EXPECT_EQ(hits0(), h + 1);
    EXPECT_EQ(rec::moved(before, counters()), "");

    sim::syscall_exit(c.nr, {}, c.other_ret);
    EXPECT_EQ(rec::moved(before, counters()), "ev+1") << sim::log_text();
    std::vector<Record> recs = cap().drain(0);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].type(), c.type);
    EXPECT_EQ(int64_t(recs[0].num(0)), c.other_ret);
  }
}

TEST_F(Probes, ForkProbeWritesTheChildsThreadId) {
  cap().enable_tracepoints({TP_SYS_EXIT, TP_SCHED_PROC_FORK});
  cap().enable_syscalls({kernel_nr::clone});
  sim::Task child(7777, "child");
  give_arguments(child);

  // The child returns 0 from clone: not reported there...
  {
    sim::ScopedTask as(child);
    sim::syscall_exit(kernel_nr::clone, {}, 0);
  }
  EXPECT_EQ(ev(), 0u);
  // ...but by the fork probe, in the parent, as clone's exit of the child.
  const uint64_t h = hits0();
  rec::Counters before = counters();
  sim::fire_sched_process_fork(&actor_, &child);
  EXPECT_EQ(hits0(), h + 1);
  EXPECT_EQ(rec::moved(before, counters()), "ev+1") << sim::log_text();
  std::vector<Record> recs = cap().drain(0);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].header.thread_id, 7777);
  EXPECT_EQ(recs[0].type(), uint32_t{PPME_CLONE_X});
  EXPECT_EQ(recs[0].num(0), 0u) << "res";
  EXPECT_EQ(recs[0].num(3), 7777u) << "tid";
}

TEST_F(Probes, ProcessProbesSkipKernelThreads) {
  sim::Task child(7800, "child");
  give_arguments(child);
  give_arguments(actor_);
  linux_binprm bprm{"/bin/true", "/bin/true"};
  const struct {
    const char* name;
    uint32_t tp;
    uint32_t type;
    std::function<void()> fire;
  } probes[] = {
      {"process exit", TP_SCHED_PROCESS_EXIT, PPME_PROCEXIT_E,
       [&] { sim::fire_sched_process_exit(&actor_); }},
      {"fork", TP_SCHED_PROC_FORK, PPME_CLONE_X,
       [&] { sim::fire_sched_process_fork(&actor_, &child); }},
      {"exec", TP_SCHED_PROC_EXEC, PPME_EXECVE_X,
       [&] { sim::fire_sched_process_exec(&actor_, kActor, &bprm); }},
  };
  for (const auto& p : probes) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(cap().ioctl(PPM_IOCTL_ENABLE_TP, p.tp), 0);
    sim::clear_log();
    uint64_t before = ev();
    p.fire();
    EXPECT_EQ(ev(), before + 1);
    std::vector<Record> recs = cap().drain(0);
    ASSERT_EQ(recs.size(), 1u) << sim::log_text();
    EXPECT_EQ(recs[0].type(), p.type);

    actor_.flags |= PF_KTHREAD;
    before = ev();
    p.fire();
    EXPECT_EQ(ev(), before) << "kernel thread";
    actor_.flags &= ~PF_KTHREAD;
  }
}

// ---- sendmmsg and recvmmsg -------------------------------------------------------------

// One offer per message, as many as the call moved: a failed call gives
// one. The message array at 0x1000 is not mapped: a
// sendmmsg entry that cannot be read is still reported, a recvmmsg one is a
// page-fault loss.
TEST_F(Probes, MmsgLoopOffersOncePerMessageTheCallMoved) {
  cap().enable_tracepoints({TP_SYS_EXIT});
  cap().enable_syscalls({kernel_nr::sendmmsg, kernel_nr::recvmmsg});
  struct Case {
    long nr;
    long ret;
    const char* moved;
    size_t records;
  };
  const Case cases[] = {
      {kernel_nr::sendmmsg, 2, "ev+2", 2},   {kernel_nr::sendmmsg, -11, "ev+1", 1},
      {kernel_nr::sendmmsg, 0, "ev+1", 1},   {kernel_nr::recvmmsg, 3, "ev+3 dr_pf+3", 0},
      {kernel_nr::recvmmsg, -11, "ev+1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nr << " returning " << c.ret);
    const uint64_t h = hits0();
    rec::Counters before = counters();
    sim::syscall_exit(c.nr, {3, 0x1000, 3, 0}, c.ret);
    EXPECT_EQ(hits0(), h + 1);
    EXPECT_EQ(rec::moved(before, counters()), c.moved);
    std::vector<Record> recs = cap().drain(0);
    ASSERT_EQ(recs.size(), c.records);
    for (const Record& r : recs) EXPECT_EQ(int64_t(r.num(0)), c.ret) << "res";
  }
}

// Each message's record reads its own entry of the message array, and a
// new call starts again at the first: the index is the probe's, per call.
TEST_F(Probes, MmsgEachCallStartsAtItsFirstMessage) {
  cap().enable_tracepoints({TP_SYS_EXIT});
  cap().enable_syscalls({kernel_nr::sendmmsg});
  constexpr uint64_t kVec = 0x40000000;
  actor_.memory().map(kVec, sim::AddressSpace::page_size);
  // Entries of 64 bytes whose lengths (at offset 56) tell them apart; no
  // vectors, no address.
  for (uint32_t i = 0; i < 3; i++) {
    const uint32_t len = 11 * (i + 1);
    actor_.memory().write(kVec + 64 * i + 56, &len, sizeof len);
  }
  struct Case {
    const char* name;
    long ret;
    std::vector<uint64_t> lens;  // res of each record: its entry's length
  };
  const Case cases[] = {
      {"three messages", 3, {11, 22, 33}},
      {"the next call, one message", 1, {11}},
      {"two after that", 2, {11, 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::syscall_exit(kernel_nr::sendmmsg, {3, kVec, 3, 0}, c.ret);
    std::vector<uint64_t> got;
    for (const Record& r : cap().drain(0)) got.push_back(r.num(0));
    EXPECT_EQ(got, c.lens);
  }
}

// The loop's length is the call's result (bounded by its vector length,
// argument 2), fixed before the first offer: when no filler runs (the call
// not wanted, a full ring) it is still one offer per message, and one for a
// failed call. Each offer a consumer wants reads the clock once; one it
// turns away reads none.
TEST_F(Probes, MmsgLoopLengthDoesNotHangOnAFiller) {
  cap().enable_tracepoints({TP_SYS_EXIT});
  struct Case {
    const char* name;
    bool wanted;
    bool full;
    long ret;
    uint64_t vlen;
    uint64_t offers;
  };
  const Case cases[] = {
      {"not wanted", false, false, 2, 2, 2},
      {"not wanted, failed", false, false, -11, 2, 1},
      {"full ring", true, true, 2, 2, 2},
      {"full ring, failed", true, true, -11, 2, 1},
      {"full ring, nothing moved", true, true, 0, 2, 1},
      {"a result above the vector length", true, true, 5, 3, 3},
      {"a vector length of -1", true, true, 7, ~0ull, 7},
      {"a result above the most records a call gives", true, true, 70000, 70000, 65536},
  };
  const uint32_t head = cap().info(0)->head;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(cap().ioctl(c.wanted ? PPM_IOCTL_ENABLE_SYSCALL : PPM_IOCTL_DISABLE_SYSCALL,
                          kernel_nr::sendmmsg),
              0);
    cap().set_tail(0, c.full ? head + 1 : head);
    rec::Counters before = counters();
    const uint64_t clock = sim::wall_clock_reads();
    sim::syscall_exit(kernel_nr::sendmmsg, {3, 0x1000, c.vlen, 0}, c.ret);
    EXPECT_EQ(sim::wall_clock_reads() - clock, c.wanted ? c.offers : 0) << "offers";
    const std::string moved = c.wanted ? sim::format("ev+%llu dr_buf+%llu",
                                                     (unsigned long long)c.offers,
                                                     (unsigned long long)c.offers)
                                       : "";
    EXPECT_EQ(rec::moved(before, counters()), moved);
  }
  cap().set_tail(0, head);
  EXPECT_TRUE(cap().drain(0).empty());
}

// A CPU without a ring makes every later event on CPU 0 a hotplug report,
// whose recording runs no filler: a sendmmsg of 2 messages there is still
// 2 reports, not as many as a call could ever move.
class ProbesHotplug : public Probes {
 protected:
  void SetUp() override {
    sim::set_cpus(4, 2);
    Probes::SetUp();
  }
};

TEST_F(ProbesHotplug, MmsgBecomesOneReportPerMessage) {
  cap().enable_tracepoints({TP_SYS_EXIT});
  cap().enable_syscalls({kernel_nr::sendmmsg});
  sim::set_cpu_online(3, true);
  sim::set_current_cpu(3);
  sim::syscall_exit(kernel_nr::sendmmsg, {3, 0x1000, 2, 0}, 2);
  ASSERT_EQ(cap().consumer()->hotplug_cpu, 3);

  sim::set_current_cpu(0);
  const uint64_t clock = sim::wall_clock_reads();
  sim::syscall_exit(kernel_nr::sendmmsg, {3, 0x1000, 2, 0}, 2);
  EXPECT_EQ(sim::wall_clock_reads() - clock, 2u) << "offers";
  std::vector<Record> recs = cap().drain(0);
  ASSERT_EQ(recs.size(), 2u);
  for (const Record& r : recs) EXPECT_EQ(r.type(), PPME_CPU_HOTPLUG_E);
}

// ---- sched_switch and signals ------------------------------------------------------

TEST_F(Probes, SwitchIsCountedWhoeverWantsIt) {
  sim::Task owner2(6501, "capture2");
  second_ = std::make_unique<rec::Capture>(owner2);
  cap().enable_tracepoints({TP_SCHED_SWITCH});
  second_->enable_tracepoints({TP_SYS_EXIT});

  sim::fire_sched_switch(&actor_, &other_);
  EXPECT_EQ(hits0(), 1u);
  EXPECT_EQ(ev(), 1u);
  EXPECT_EQ(cap().info(0)->cs, 1u);
  EXPECT_EQ(second_->info(0)->ev, 0u);
  EXPECT_EQ(second_->info(0)->cs, 0u);

  // The probe itself, with no consumer wanting switches at all.
  ASSERT_EQ(cap().ioctl(PPM_IOCTL_DISABLE_TP, TP_SCHED_SWITCH), 0);
  ASSERT_EQ(sim::tracepoint_probes("sched_switch"), 0u);
  const uint64_t h = hits0();
  auto probe = reinterpret_cast<void (*)(void*, bool, task_struct*, task_struct*, unsigned)>(
      g_tp_probe[TP_SCHED_SWITCH]);
  preempt_disable();
  rcu_read_lock();
  probe(nullptr, false, &actor_, &other_, 0);
  rcu_read_unlock();
  preempt_enable();
  EXPECT_EQ(hits0(), h + 1);
  EXPECT_EQ(ev(), 1u);
  EXPECT_EQ(second_->info(0)->ev, 0u);
}

TEST_F(Probes, SignalMarkersAreNoInformation) {
  cap().enable_tracepoints({TP_SIGNAL_DELIVER});
  kernel_siginfo info{};
  info.si_signo = SIGKILL;
  info.si_pid = 4242;
  k_sigaction ka{};
  const struct {
    const char* name;
    kernel_siginfo* info;
    int64_t spid;
  } cases[] = {
      {"SEND_SIG_NOINFO", reinterpret_cast<kernel_siginfo*>(0), 0},
      {"SEND_SIG_PRIV", reinterpret_cast<kernel_siginfo*>(1), 0},
      {"real information", &info, 4242},
  };
  // SIGKILL's sender comes from the information: a marker taken for it
  // would be read from.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::clear_log();
    const uint64_t h = hits0();
    rec::Counters before = counters();
    sim::fire_signal_deliver(SIGKILL, c.info, &ka);
    EXPECT_EQ(hits0(), h + 1);
    EXPECT_EQ(rec::moved(before, counters()), "ev+1");
    std::vector<Record> recs = cap().drain(0);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(int64_t(recs[0].num(0)), c.spid) << "spid";
    EXPECT_EQ(int64_t(recs[0].num(1)), kActor) << "dpid";
    EXPECT_EQ(recs[0].num(2), uint64_t(SIGKILL)) << "sig";
  }
}

// The sender a delivered signal's record names, by the signal and how it
// was sent: always for SIGKILL and SIGCHLD, for the terminal and
// termination signals only when a process sent them (si_code <= 0), always
// for real-time signals, never for the others.
TEST_F(Probes, SignalSenderRules) {
  cap().enable_tracepoints({TP_SIGNAL_DELIVER});
  k_sigaction ka{};
  const struct {
    int sig;
    int code;
    int64_t spid;
  } cases[] = {
      {SIGKILL, 0, 4242},   {SIGKILL, 0x80, 4242}, {SIGCHLD, 1, 4242},
      {SIGTERM, 0, 4242},   {SIGTERM, -1, 4242},   {SIGTERM, 0x80, 0},
      {SIGHUP, 1, 0},       {SIGINT, 0, 4242},     {SIGQUIT, 0x80, 0},
      {SIGTSTP, -6, 4242},  {SIGUSR1, 0, 0},       {SIGSEGV, 1, 0},
      {31, 0, 0},           {32, 1, 4242},         {64, 0x80, 4242},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.sig << ", si_code " << c.code);
    kernel_siginfo info{};
    info.si_signo = c.sig;
    info.si_code = c.code;
    info.si_pid = 4242;
    sim::fire_signal_deliver(c.sig, &info, &ka);
    std::vector<Record> recs = cap().drain(0);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].header.thread_id, kActor);
    EXPECT_EQ(int64_t(recs[0].num(0)), c.spid) << "spid";
    EXPECT_EQ(int64_t(recs[0].num(1)), kActor) << "dpid";
    EXPECT_EQ(recs[0].num(2), uint64_t(c.sig)) << "sig";
  }
}

// Only a context switch moves cs: a process exit, which comes from the
// scheduler's tracepoints too, is none.
TEST_F(Probes, ProcessExitIsNoContextSwitch) {
  cap().enable_tracepoints({TP_SCHED_PROCESS_EXIT, TP_SCHED_SWITCH});
  rec::Counters before = counters();
  sim::fire_sched_process_exit(&actor_);
  EXPECT_EQ(rec::moved(before, counters()), "ev+1");
  before = counters();
  sim::fire_sched_switch(&actor_, &other_);
  EXPECT_EQ(rec::moved(before, counters()), "ev+1 cs+1");
  std::vector<Record> recs = cap().drain(0);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].type(), uint32_t{PPME_PROCEXIT_E});
  EXPECT_EQ(recs[1].type(), uint32_t{PPME_SWITCH_E});
}

// ---- wait context ------------------------------------------------------------------

// Every probe body holds the probe guard, a lock map that allows spinning
// only: a spinlock_t (a sleeping lock on PREEMPT_RT) taken anywhere inside
// one splats on every run, contended or not. Each body reads the wall clock
// once; the test takes its lock from there. Outside a probe the same lock
// is fine, and the guard is released when the probe returns.
TEST_F(Probes, EveryProbeBodyAllowsSpinningOnly) {
  sim::Task child(7900, "child");
  give_arguments(child);
  give_arguments(actor_);
  linux_binprm bprm{"/bin/true", "/bin/true"};
  kernel_siginfo info{};
  k_sigaction ka{};
  cap().enable_tracepoints({TP_SYS_ENTER, TP_SYS_EXIT, TP_SCHED_PROCESS_EXIT, TP_SCHED_SWITCH,
                            TP_SIGNAL_DELIVER, TP_SCHED_PROC_FORK, TP_SCHED_PROC_EXEC});
  cap().enable_syscalls({kernel_nr::openat, kernel_nr::getppid});
  const struct {
    const char* name;
    std::function<void()> fire;
  } probes[] = {
      {"sys_enter", [] { sim::syscall_enter(kernel_nr::openat, {}); }},
      {"sys_exit", [] { sim::syscall_exit(kernel_nr::getppid, {}, 1); }},
      {"sched_process_exit", [&] { sim::fire_sched_process_exit(&actor_); }},
      {"sched_switch", [&] { sim::fire_sched_switch(&actor_, &other_); }},
      {"signal_deliver", [&] { sim::fire_signal_deliver(SIGUSR1, &info, &ka); }},
      {"sched_process_fork", [&] { sim::fire_sched_process_fork(&actor_, &child); }},
      {"sched_process_exec", [&] { sim::fire_sched_process_exec(&actor_, kActor, &bprm); }},
  };
  static spinlock_t lock;
  std::vector<std::string> held;
  int reads = 0;
  sim::on_wall_clock_read([&] {
    held = sim::held_lock_maps();
    reads++;
    spin_lock(&lock);
    spin_unlock(&lock);
  });
  for (const auto& p : probes) {
    SCOPED_TRACE(p.name);
    held = {"not read"};
    reads = 0;
    p.fire();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(held, std::vector<std::string>{"g_probe_guard"});
    EXPECT_EQ(sim::take_splats(),
              std::vector<std::string>{"BUG: Invalid wait context: spin_lock() inside g_probe_guard"});
    EXPECT_TRUE(sim::held_lock_maps().empty()) << "the guard outlived the probe";
    cap().drain(0);
  }
  ktime_get_with_offset(TK_OFFS_REAL);
  EXPECT_TRUE(held.empty()) << "outside a probe";
  EXPECT_EQ(sim::take_splats(), std::vector<std::string>{});
  sim::on_wall_clock_read({});
}

// ---- per CPU ------------------------------------------------------------------------

TEST_F(Probes, EachCpuCountsAndRecordsItsOwn) {
  cap().enable_tracepoints({TP_SYS_EXIT});
  cap().enable_syscalls({kernel_nr::getppid});
  for (unsigned cpu : {0u, 1u, 0u}) {
    sim::set_current_cpu(cpu);
    sim::syscall_exit(kernel_nr::getppid, {}, 1);
  }
  sim::set_current_cpu(0);
  EXPECT_EQ(hits(), (std::vector<uint64_t>{2, 1, 0, 0}));
  EXPECT_EQ(cap().drain(0).size(), 2u);
  EXPECT_EQ(cap().drain(1).size(), 1u);
}

}  // namespace
