// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Attaching the probes to the kernel's tracepoints on demand: one
// registration per tracepoint however many consumers want it, gone with its
// last user, the page-fault bits that have no tracepoint, a registration
// that fails in the middle of a set, and the hit counters starting over when
// nothing is attached any more.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "support/module_env.h"

extern "C" {
#include <linux/kern_levels.h>
#include <linux/module.h>
}

namespace {

using namespace modtest;

constexpr uint32_t bit(uint32_t tp) { return 1u << tp; }

class Tracepoints : public LoadedModule {
 protected:
  void TearDown() override {
    clients_.clear();
    LoadedModule::TearDown();
  }

  Client& client(const char* comm = "capture") {
    clients_.push_back(std::make_unique<Client>(next_pid_++, comm));
    return *clients_.back();
  }

  static uint32_t slot_bit(const Client& c) { return 1u << c.consumer()->slot; }

  // A context switch on the calling thread's CPU.
  void switch_once() { sim::fire_sched_switch(&prev_, &next_); }

  std::vector<std::unique_ptr<Client>> clients_;
  pid_t next_pid_ = 5000;
  sim::Task prev_{5900, "prev"};
  sim::Task next_{5901, "next"};
};

TEST_F(Tracepoints, SharedOneIsRegisteredOnceAndGoesWithItsLastUser) {
  Client& a = client("a");
  Client& b = client("b");
  ASSERT_NE(slot_bit(a), slot_bit(b));

  EXPECT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_SWITCH), 0);
  EXPECT_EQ(sim::tracepoint_probes("sched_switch"), 1u);
  EXPECT_EQ(g_tracepoints_attached, bit(TP_SCHED_SWITCH));
  EXPECT_EQ(g_tracepoints_refs[TP_SCHED_SWITCH], slot_bit(a));

  EXPECT_EQ(b.ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_SWITCH), 0);
  EXPECT_EQ(sim::tracepoint_probes("sched_switch"), 1u);
  EXPECT_EQ(g_tracepoints_refs[TP_SCHED_SWITCH], slot_bit(a) | slot_bit(b));
  EXPECT_EQ(a.consumer()->tracepoint_set, bit(TP_SCHED_SWITCH));
  EXPECT_EQ(b.consumer()->tracepoint_set, bit(TP_SCHED_SWITCH));
  EXPECT_EQ(all_probes(), 1u);

  switch_once();
  switch_once();
  EXPECT_EQ(a.hits()[0], 2u);

  // The first user leaves: the probe stays for the other, and so do the hits.
  EXPECT_EQ(a.ioctl(PPM_IOCTL_DISABLE_TP, TP_SCHED_SWITCH), 0);
  EXPECT_EQ(sim::tracepoint_probes("sched_switch"), 1u);
  EXPECT_EQ(g_tracepoints_attached, bit(TP_SCHED_SWITCH));
  EXPECT_EQ(g_tracepoints_refs[TP_SCHED_SWITCH], slot_bit(b));
  EXPECT_EQ(a.consumer()->tracepoint_set, 0u);
  EXPECT_EQ(a.hits()[0], 2u);
  switch_once();
  EXPECT_EQ(a.hits()[0], 3u);

  // A second disable of what it does not have changes nothing.
  EXPECT_EQ(a.ioctl(PPM_IOCTL_DISABLE_TP, TP_SCHED_SWITCH), 0);
  EXPECT_EQ(sim::tracepoint_probes("sched_switch"), 1u);
  EXPECT_EQ(g_tracepoints_refs[TP_SCHED_SWITCH], slot_bit(b));

  // The last one leaves: unregistered, and with nothing attached the hit
  // counters of every CPU start over.
  EXPECT_EQ(b.ioctl(PPM_IOCTL_DISABLE_TP, TP_SCHED_SWITCH), 0);
  EXPECT_EQ(sim::tracepoint_probes("sched_switch"), 0u);
  EXPECT_EQ(g_tracepoints_attached, 0u);
  EXPECT_EQ(g_tracepoints_refs[TP_SCHED_SWITCH], 0u);
  EXPECT_EQ(a.hits(), std::vector<uint64_t>(kPossibleCpus, 0));
  switch_once();  // nothing listens any more
  EXPECT_EQ(a.hits(), std::vector<uint64_t>(kPossibleCpus, 0));

  // And the next first user registers it again.
  EXPECT_EQ(b.ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_SWITCH), 0);
  EXPECT_EQ(sim::tracepoint_probes("sched_switch"), 1u);
  EXPECT_EQ(g_tracepoints_refs[TP_SCHED_SWITCH], slot_bit(b));
}

TEST_F(Tracepoints, HitCountersStayWhileAnythingIsAttached) {
  Client& a = client();
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SIGNAL_DELIVER), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_SWITCH), 0);
  switch_once();
  sim::set_current_cpu(1);
  switch_once();
  sim::set_current_cpu(0);
  const std::vector<uint64_t> counted = {1, 1, 0, 0};
  ASSERT_EQ(a.hits(), counted);

  EXPECT_EQ(a.ioctl(PPM_IOCTL_DISABLE_TP, TP_SCHED_SWITCH), 0);
  EXPECT_EQ(sim::tracepoint_probes("sched_switch"), 0u);
  EXPECT_EQ(a.hits(), counted);  // signal_deliver is still attached

  EXPECT_EQ(a.ioctl(PPM_IOCTL_DISABLE_TP, TP_SIGNAL_DELIVER), 0);
  EXPECT_EQ(a.hits(), std::vector<uint64_t>(kPossibleCpus, 0));
}

TEST_F(Tracepoints, PageFaultBitsAreBookkeepingOnly) {
  Client& a = client("a");
  Client& b = client("b");
  for (uint32_t tp : {TP_PAGE_FAULT_USER, TP_PAGE_FAULT_KERNEL}) {
    SCOPED_TRACE("bit " + std::to_string(tp));
    EXPECT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, tp), 0);
    EXPECT_EQ(b.ioctl(PPM_IOCTL_ENABLE_TP, tp), 0);
    EXPECT_EQ(all_probes(), 0u);
    EXPECT_EQ(g_tracepoints_attached, bit(tp));
    EXPECT_EQ(g_tracepoints_refs[tp], slot_bit(a) | slot_bit(b));
    EXPECT_EQ(a.consumer()->tracepoint_set, bit(tp));

    EXPECT_EQ(a.ioctl(PPM_IOCTL_DISABLE_TP, tp), 0);
    EXPECT_EQ(g_tracepoints_attached, bit(tp));
    EXPECT_EQ(b.ioctl(PPM_IOCTL_DISABLE_TP, tp), 0);
    EXPECT_EQ(g_tracepoints_attached, 0u);
    EXPECT_EQ(g_tracepoints_refs[tp], 0u);
    EXPECT_EQ(all_probes(), 0u);
  }
}

// Each named tracepoint gets its own probe, on the tracepoint of its name.
TEST_F(Tracepoints, EachBitRegistersOnItsTracepoint) {
  const struct {
    uint32_t tp;
    const char* name;
  } points[] = {
      {TP_SYS_ENTER, "sys_enter"},
      {TP_SYS_EXIT, "sys_exit"},
      {TP_SCHED_PROCESS_EXIT, "sched_process_exit"},
      {TP_SCHED_SWITCH, "sched_switch"},
      {TP_SIGNAL_DELIVER, "signal_deliver"},
      {TP_SCHED_PROC_FORK, "sched_process_fork"},
      {TP_SCHED_PROC_EXEC, "sched_process_exec"},
  };
  Client& a = client();
  for (const auto& p : points) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, p.tp), 0);
    EXPECT_EQ(sim::tracepoint_probes(p.name), 1u);
    EXPECT_EQ(all_probes(), 1u);
    ASSERT_EQ(a.ioctl(PPM_IOCTL_DISABLE_TP, p.tp), 0);
    EXPECT_EQ(all_probes(), 0u);
  }
}

TEST_F(Tracepoints, LastCloseDetachesOnlyWhatOnlyItWanted) {
  Client& a = client("a");
  Client& b = client("b");
  for (uint32_t tp : {TP_SYS_ENTER, TP_SCHED_SWITCH, TP_PAGE_FAULT_USER})
    ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, tp), 0);
  for (uint32_t tp : {TP_SCHED_SWITCH, TP_SIGNAL_DELIVER})
    ASSERT_EQ(b.ioctl(PPM_IOCTL_ENABLE_TP, tp), 0);
  const uint32_t b_slot = slot_bit(b);

  EXPECT_EQ(a.close(), 0);
  EXPECT_EQ(sim::tracepoint_probes("sys_enter"), 0u);
  EXPECT_EQ(sim::tracepoint_probes("sched_switch"), 1u);
  EXPECT_EQ(sim::tracepoint_probes("signal_deliver"), 1u);
  EXPECT_EQ(g_tracepoints_attached, bit(TP_SCHED_SWITCH) | bit(TP_SIGNAL_DELIVER));
  EXPECT_EQ(g_tracepoints_refs[TP_SYS_ENTER], 0u);
  EXPECT_EQ(g_tracepoints_refs[TP_PAGE_FAULT_USER], 0u);
  EXPECT_EQ(g_tracepoints_refs[TP_SCHED_SWITCH], b_slot);
  EXPECT_EQ(g_tracepoints_refs[TP_SIGNAL_DELIVER], b_slot);

  EXPECT_EQ(b.close(), 0);
  EXPECT_EQ(all_probes(), 0u);
  EXPECT_EQ(g_tracepoints_attached, 0u);
}

// A set asking for sys_enter, sys_exit and sched_switch at once, whose
// sys_exit registration fails: sys_enter is attached, sys_exit not, and
// sched_switch is not even tried; the consumer's set holds what it got, and
// the kernel's error is the result.
TEST_F(Tracepoints, FailedRegistrationStopsTheSetThere) {
  Client& a = client();
  capture_consumer* c = a.consumer();
  sim::fail_tracepoint_register("sys_exit", -ENOMEM);
  sim::clear_log();

  const uint32_t requested = bit(TP_SYS_ENTER) | bit(TP_SYS_EXIT) | bit(TP_SCHED_SWITCH);
  mutex_lock(&g_consumer_mutex);
  EXPECT_EQ(set_consumer_tracepoints(c, requested), -ENOMEM);
  mutex_unlock(&g_consumer_mutex);

  EXPECT_EQ(sim::tracepoint_probes("sys_enter"), 1u);
  EXPECT_EQ(sim::tracepoint_probes("sys_exit"), 0u);
  EXPECT_EQ(sim::tracepoint_probes("sched_switch"), 0u);
  EXPECT_EQ(g_tracepoints_attached, bit(TP_SYS_ENTER));
  EXPECT_EQ(g_tracepoints_refs[TP_SYS_EXIT], 0u);
  EXPECT_EQ(g_tracepoints_refs[TP_SCHED_SWITCH], 0u);
  EXPECT_EQ(c->tracepoint_set, bit(TP_SYS_ENTER));
  const std::string msg = kline("can't attach the sys_exit tracepoint");
  EXPECT_EQ(log_texts(), std::vector<std::string>{msg});
  EXPECT_EQ(level_of(msg), LOGLEVEL_ERR);

  // Once the kernel takes it, asking again attaches it.
  sim::fail_tracepoint_register("sys_exit", 0);
  EXPECT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
  EXPECT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_SWITCH), 0);
  EXPECT_EQ(sim::tracepoint_probes("sys_exit"), 1u);
  EXPECT_EQ(sim::tracepoint_probes("sched_switch"), 1u);
  EXPECT_EQ(g_tracepoints_attached, requested);
  EXPECT_EQ(c->tracepoint_set, requested);

  // Closing unregisters exactly what was registered (the stand-in splats
  // at an unregistration of a probe it does not have).
  EXPECT_EQ(a.close(), 0);
  EXPECT_EQ(all_probes(), 0u);
  EXPECT_EQ(g_tracepoints_attached, 0u);
}

// The command that asks for a tracepoint the kernel refuses fails with the
// kernel's error, and the failed bit is never attached nor in the set:
// giving the consumer up detaches the rest and does not try to unregister
// the probe the kernel refused.
TEST_F(Tracepoints, FailedAttachFailsTheCommandAndIsNotDetachedOnClose) {
  Client& a = client();
  sim::fail_tracepoint_register("signal_deliver", -EINVAL);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_SWITCH), 0);
  sim::clear_log();
  EXPECT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SIGNAL_DELIVER), -EINVAL);
  EXPECT_TRUE(sim::log_contains(kline("can't attach the signal_deliver tracepoint"), LOGLEVEL_ERR));
  EXPECT_EQ(sim::tracepoint_probes("signal_deliver"), 0u);
  EXPECT_EQ(a.consumer()->tracepoint_set, bit(TP_SCHED_SWITCH));
  // Giving up what it never got is no error.
  EXPECT_EQ(a.ioctl(PPM_IOCTL_DISABLE_TP, TP_SIGNAL_DELIVER), 0);
  EXPECT_EQ(g_tracepoints_attached, bit(TP_SCHED_SWITCH));
  EXPECT_EQ(a.close(), 0);
  EXPECT_EQ(all_probes(), 0u);
}

// An unregistration the kernel refuses leaves the probe registered: the
// attached bit stays, the failure is logged, and the module holds itself so
// that it cannot be unloaded under its own probe. The next consumer that
// gives the tracepoint up detaches it and lets the module go.
TEST_F(Tracepoints, FailedUnregistrationKeepsTheProbeAndTheModule) {
  Client& a = client("a");
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
  sim::fail_tracepoint_unregister("sys_exit", -ENOMEM);
  sim::clear_log();
  EXPECT_EQ(a.close(), 0);
  EXPECT_EQ(sim::tracepoint_probes("sys_exit"), 1u);
  EXPECT_EQ(g_tracepoints_attached, bit(TP_SYS_EXIT));
  const std::string msg = kline("can't detach the sys_exit tracepoint");
  EXPECT_TRUE(sim::log_contains(msg, LOGLEVEL_ERR)) << sim::log_text();
  const int held = module_refcount(THIS_MODULE);
  EXPECT_EQ(held, 1) << "no file is open: the module holds itself";
  EXPECT_EQ(sim::unload_module(), -EBUSY);

  sim::fail_tracepoint_unregister("sys_exit", 0);
  Client& b = client("b");
  ASSERT_EQ(b.ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
  EXPECT_EQ(sim::tracepoint_probes("sys_exit"), 1u) << "registered once";
  EXPECT_EQ(b.close(), 0);
  EXPECT_EQ(all_probes(), 0u);
  EXPECT_EQ(g_tracepoints_attached, 0u);
  EXPECT_EQ(module_refcount(THIS_MODULE), 0);
}

TEST_F(Tracepoints, QuietWithoutVerbose) {
  Client& a = client();
  sim::clear_log();
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_SWITCH), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_DISABLE_TP, TP_SCHED_SWITCH), 0);
  EXPECT_EQ(log_texts(), std::vector<std::string>{});
}

class VerboseTracepoints : public Tracepoints {
 protected:
  sim::ModuleArgs load_args() const override {
    sim::ModuleArgs args = Tracepoints::load_args();
    args.push_back({"verbose", "1"});
    return args;
  }
};

TEST_F(VerboseTracepoints, RequestedAndSetLines) {
  Client& a = client();
  const std::string owner = ptr(task_of(a.task()));
  auto requested = [&](uint32_t set) {
    return kline("consumer " + owner + " | requested tp set: " + std::to_string(set));
  };
  auto set = [&](uint32_t s) {
    return kline("consumer " + owner + " | set tp set: " + std::to_string(s));
  };

  sim::clear_log();
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_SWITCH), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
  EXPECT_EQ(log_texts(), (std::vector<std::string>{requested(8), set(8), requested(10), set(10)}));
  EXPECT_EQ(level_of(requested(8)), LOGLEVEL_INFO);
  EXPECT_EQ(level_of(set(8)), LOGLEVEL_INFO);

  // With a failure the set line tells what the consumer got.
  sim::fail_tracepoint_register("sched_process_exit", -ENOMEM);
  sim::clear_log();
  mutex_lock(&g_consumer_mutex);
  EXPECT_EQ(set_consumer_tracepoints(a.consumer(), 0x1ff), -ENOMEM);
  mutex_unlock(&g_consumer_mutex);
  // Bits 0 and 1 as asked, the failed 2 and the ones above as they were.
  EXPECT_EQ(log_texts(), (std::vector<std::string>{
                             requested(0x1ff), kline("can't attach the sched_process_exit tracepoint"),
                             set(0xb)}));
}

}  // namespace
