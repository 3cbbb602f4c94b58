// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Process selection of a consumer, through its control commands and the
// probes of the loaded module: the set of thread groups and its bound,
// children followed through fork, a cgroup v2 subtree, context switches,
// and changes of the set while other CPUs record.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "sim_proc.h"
#include "support/kernel_nr.h"
#include "support/recorder_harness.h"

extern "C" {
#include <linux/cgroup.h>
#include <linux/kernfs.h>
}

namespace {

using rec::Record;

class SelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sim::load_module(), 0);
    rec::set_ring_size(rec::kSmallRing);
    owner_.memory().map(kBuf, sim::AddressSpace::page_size);
    cap_ = std::make_unique<rec::Capture>(owner_);
    cap_->enable_tracepoints({TP_SYS_EXIT, TP_SCHED_SWITCH, TP_SCHED_PROC_FORK});
    cap_->enable_syscalls({0});
  }
  void TearDown() override {
    cap_.reset();
    EXPECT_EQ(sim::unload_module(), 0);
  }

  // A call without an event of its own, made by task: its generic exit.
  static void call_as(sim::Task& task) {
    sim::ScopedTask as(task);
    sim::syscall_exit(0, {1, 2}, -22);
  }
  // The threads whose calls were recorded since the last look, in order.
  std::vector<int64_t> recorded() const {
    std::vector<int64_t> tids;
    for (const Record& r : cap_->drain(0))
      if (r.type() == PPME_SYSCALL_X) tids.push_back(r.header.thread_id);
    return tids;
  }
  long ioctl(unsigned int cmd, unsigned long arg = 0) const { return cap_->ioctl(cmd, arg); }
  uint64_t full_count() {
    sim::ScopedTask as(owner_);
    EXPECT_EQ(ioctl(PPM_IOCTL_GET_SELECT_FULL, kBuf), 0);
    std::vector<uint8_t> raw = owner_.memory().read(kBuf, 8);
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | raw[i];
    return v;
  }

  static constexpr uint64_t kBuf = 0x20000000;
  sim::Task owner_{2000, "capture"};
  sim::Task a_{3000, "a"};
  sim::Task a_thread_{3001, a_};
  sim::Task b_{4000, "b"};
  std::unique_ptr<rec::Capture> cap_;
};

TEST_F(SelectTest, TheSetSelectsItsThreadGroups) {
  struct Step {
    const char* name;
    unsigned int cmd;
    unsigned long arg;
    std::vector<int64_t> recorded;  // of a, a's other thread, b
  };
  const Step steps[] = {
      {"nothing selected: everyone", 0, 0, {3000, 3001, 4000}},
      {"a's group", PPM_IOCTL_SELECT_TGID_ADD, 3000, {3000, 3001}},
      {"a again: no change", PPM_IOCTL_SELECT_TGID_ADD, 3000, {3000, 3001}},
      {"a thread id is not a group", PPM_IOCTL_SELECT_TGID_REMOVE, 3001, {3000, 3001}},
      {"and b", PPM_IOCTL_SELECT_TGID_ADD, 4000, {3000, 3001, 4000}},
      {"a out", PPM_IOCTL_SELECT_TGID_REMOVE, 3000, {4000}},
      {"b out: an empty set selects nobody", PPM_IOCTL_SELECT_TGID_REMOVE, 4000, {}},
      {"cleared: everyone again", PPM_IOCTL_SELECT_TGID_CLEAR, 0, {3000, 3001, 4000}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.cmd) {
      ASSERT_EQ(ioctl(s.cmd, s.arg), 0);
    }
    call_as(a_);
    call_as(a_thread_);
    call_as(b_);
    EXPECT_EQ(recorded(), s.recorded);
  }
}

TEST_F(SelectTest, AFullSetRefusesMoreAndBadIdsAreRefused) {
  for (unsigned long tgid = 1; tgid <= MORIX_SELECT_TGIDS_MAX; tgid++)
    ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 10000 + tgid), 0) << tgid;
  EXPECT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 3000), -ENOSPC);
  EXPECT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 10001), 0) << "a member is no new entry";
  call_as(a_);
  EXPECT_EQ(recorded(), std::vector<int64_t>{});
  // A freed slot is taken again.
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_REMOVE, 10005), 0);
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 3000), 0);
  call_as(a_);
  EXPECT_EQ(recorded(), std::vector<int64_t>{3000});

  for (unsigned int cmd : {PPM_IOCTL_SELECT_TGID_ADD, PPM_IOCTL_SELECT_TGID_REMOVE}) {
    for (unsigned long bad : {0ul, 4194305ul, 1ul << 40, ~0ul})
      EXPECT_EQ(ioctl(cmd, bad), -EINVAL) << sim::format("cmd %#x arg %#lx", cmd, bad);
  }
  EXPECT_EQ(ioctl(PPM_IOCTL_SELECT_FOLLOW_CHILDREN, 2), -EINVAL);
}

TEST_F(SelectTest, ChildrenJoinThroughForkWhenFollowed) {
  sim::Task child{5000, "child"}, grandchild{6000, "grandchild"};
  sim::Task child_thread{5001, child};
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 3000), 0);

  {
    sim::ScopedTask as(a_);
    sim::fire_sched_process_fork(&a_, &child);
  }
  call_as(child);
  EXPECT_EQ(recorded(), std::vector<int64_t>{}) << "not followed";

  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_FOLLOW_CHILDREN, 1), 0);
  {
    sim::ScopedTask as(b_);
    sim::fire_sched_process_fork(&b_, &grandchild);  // b is not selected
  }
  call_as(grandchild);
  EXPECT_EQ(recorded(), std::vector<int64_t>{});
  {
    sim::ScopedTask as(a_);
    sim::fire_sched_process_fork(&a_, &child);
  }
  {
    sim::ScopedTask as(child);
    sim::fire_sched_process_fork(&child, &child_thread);  // a thread: same group
    sim::fire_sched_process_fork(&child, &grandchild);
  }
  call_as(child);
  call_as(child_thread);
  call_as(grandchild);
  EXPECT_EQ(recorded(), (std::vector<int64_t>{5000, 5001, 6000}));
  EXPECT_EQ(full_count(), 0u);

  // The fork record itself is about the child, which is now selected.
  std::vector<Record> none = cap_->drain(0);
  (void)none;
  {
    sim::Task late{7000, "late"};
    for (unsigned long t = 1; MORIX_SELECT_TGIDS_MAX > 3 + t - 1; t++)
      ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 20000 + t), 0);
    EXPECT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 30000), -ENOSPC);
    {
      sim::ScopedTask as(a_);
      sim::fire_sched_process_fork(&a_, &late);
      sim::fire_sched_process_fork(&a_, &late);
    }
    call_as(late);
    EXPECT_EQ(recorded(), std::vector<int64_t>{}) << "no room for it";
    EXPECT_EQ(full_count(), 2u);
  }
  // Following off: children stay outside.
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_CLEAR), 0);
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 3000), 0);
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_FOLLOW_CHILDREN, 0), 0);
  {
    sim::ScopedTask as(a_);
    sim::fire_sched_process_fork(&a_, &child);
  }
  call_as(child);
  EXPECT_EQ(recorded(), std::vector<int64_t>{});
}

// Following children takes the fork tracepoint itself: a consumer that does
// not record forks still sees its children join, and no fork record of its
// own. The probe stays while it follows, whatever its set says, and goes
// with following, at a new open and with the consumer.
TEST_F(SelectTest, FollowingAttachesTheForkProbeItself) {
  ASSERT_EQ(ioctl(PPM_IOCTL_DISABLE_TP, TP_SCHED_PROC_FORK), 0);
  ASSERT_EQ(sim::tracepoint_probes("sched_process_fork"), 0u);
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 3000), 0);
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_FOLLOW_CHILDREN, 1), 0);
  EXPECT_EQ(sim::tracepoint_probes("sched_process_fork"), 1u);
  sim::Task child{5000, "child"};
  {
    sim::ScopedTask as(a_);
    sim::fire_sched_process_fork(&a_, &child);
  }
  call_as(child);
  std::vector<uint16_t> types;
  for (const Record& r : cap_->drain(0)) types.push_back(r.type());
  EXPECT_EQ(types, std::vector<uint16_t>{PPME_SYSCALL_X}) << "the child's call, no fork record";

  // The set turned on and off again leaves the probe to following.
  ASSERT_EQ(ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_PROC_FORK), 0);
  ASSERT_EQ(ioctl(PPM_IOCTL_DISABLE_TP, TP_SCHED_PROC_FORK), 0);
  EXPECT_EQ(sim::tracepoint_probes("sched_process_fork"), 1u);
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_FOLLOW_CHILDREN, 0), 0);
  EXPECT_EQ(sim::tracepoint_probes("sched_process_fork"), 0u);

  // A refused attach leaves following off.
  sim::fail_tracepoint_register("sched_process_fork", -ENOMEM);
  EXPECT_EQ(ioctl(PPM_IOCTL_SELECT_FOLLOW_CHILDREN, 1), -ENOMEM);
  sim::fail_tracepoint_register("sched_process_fork", 0);
  EXPECT_EQ(sim::tracepoint_probes("sched_process_fork"), 0u);
  // A new open gives the consumer its defaults: following off, the probe gone.
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_FOLLOW_CHILDREN, 1), 0);
  ASSERT_EQ(sim::tracepoint_probes("sched_process_fork"), 1u);
  cap_->close_device(1);
  cap_->reopen_device(1);
  EXPECT_EQ(sim::tracepoint_probes("sched_process_fork"), 0u);
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_FOLLOW_CHILDREN, 1), 0);
  ASSERT_EQ(sim::tracepoint_probes("sched_process_fork"), 1u);
  // The consumer closed while it follows: nothing stays attached.
  cap_.reset();
  EXPECT_EQ(sim::tracepoint_probes("sched_process_fork"), 0u);
}

// A unified hierarchy: / (1), /a (10), /a/b (11), /a/b/c (12), /d (20).
struct CgroupTree {
  struct Node {
    kernfs_node kn{};
    cgroup cg{};
    std::vector<cgroup*> ancestors;
  };
  Node* add(Node* parent, const char* name, uint64_t id) {
    nodes.push_back(std::make_unique<Node>());
    Node* n = nodes.back().get();
    n->kn.name = name;
    n->kn.parent = parent ? &parent->kn : nullptr;
    n->kn.id = id;
    if (parent) n->ancestors = parent->ancestors;
    n->ancestors.push_back(&n->cg);
    n->cg.kn = &n->kn;
    n->cg.level = int(n->ancestors.size()) - 1;
    n->cg.ancestors = n->ancestors.data();
    return n;
  }
  std::vector<std::unique_ptr<Node>> nodes;
};

TEST_F(SelectTest, ACgroupSubtree) {
  CgroupTree tree;
  CgroupTree::Node* root = tree.add(nullptr, "", 1);
  CgroupTree::Node* a = tree.add(root, "a", 10);
  CgroupTree::Node* b = tree.add(a, "b", 11);
  CgroupTree::Node* c = tree.add(b, "c", 12);
  CgroupTree::Node* d = tree.add(root, "d", 20);
  sim::CgroupSet in_c, in_d, in_root;
  in_c.dfl_cgrp = &c->cg;
  in_d.dfl_cgrp = &d->cg;
  in_root.dfl_cgrp = &root->cg;
  sim::Task t_c{8000, "in-c"}, t_d{8100, "in-d"}, t_root{8200, "in-root"}, t_none{8300, "none"};
  t_c.cgroups = &in_c;
  t_d.cgroups = &in_d;
  t_root.cgroups = &in_root;  // t_none keeps the default set: no unified group

  struct Case {
    const char* name;
    unsigned long id;
    std::vector<int64_t> recorded;
  };
  const Case cases[] = {
      {"the root: all in the hierarchy", 1, {8000, 8100, 8200}},
      {"an ancestor two levels up", 10, {8000}},
      {"the parent", 11, {8000}},
      {"the group itself", 12, {8000}},
      {"a sibling subtree", 20, {8100}},
      {"no such group", 99, {}},
      {"off", 0, {8000, 8100, 8200, 8300}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_CGROUP, k.id), 0);
    for (sim::Task* t : {&t_c, &t_d, &t_root, &t_none}) call_as(*t);
    EXPECT_EQ(recorded(), k.recorded);
  }

  // With a set too, a thread has to pass both.
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_CGROUP, 1), 0);
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 8000), 0);
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 8300), 0);
  for (sim::Task* t : {&t_c, &t_d, &t_root, &t_none}) call_as(*t);
  EXPECT_EQ(recorded(), std::vector<int64_t>{8000});
  t_c.cgroups = &sim::default_cgroups();
  t_d.cgroups = &sim::default_cgroups();
  t_root.cgroups = &sim::default_cgroups();
}

TEST_F(SelectTest, ASwitchGoesByTheThreadSwitchedOut) {
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 3000), 0);
  auto switches = [&] {
    std::vector<int64_t> prevs;
    for (const Record& r : cap_->drain(0))
      if (r.type() == PPME_SWITCH_E) prevs.push_back(r.header.thread_id);
    return prevs;
  };
  {
    sim::ScopedTask as(a_);
    sim::fire_sched_switch(&a_, &b_);
  }
  {
    sim::ScopedTask as(b_);
    sim::fire_sched_switch(&b_, &a_);
  }
  EXPECT_EQ(switches(), std::vector<int64_t>{3000});
  EXPECT_EQ(cap_->info(0)->cs, 1u) << "the other one is not counted either";
}

// A tree that forks and reaps without end, as a build does: each child ends
// before the next starts, so the set never holds more than two live members,
// and every child is recorded, with its last switch after its exit event.
// Exited members give their slots up only when no slot is free: a live
// member keeps its slot.
TEST_F(SelectTest, ExitedMembersGiveTheirSlotsToNewChildren) {
  cap_->enable_tracepoints({TP_SYS_EXIT, TP_SCHED_SWITCH, TP_SCHED_PROC_FORK,
                            TP_SCHED_PROCESS_EXIT});
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 3000), 0);
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_FOLLOW_CHILDREN, 1), 0);
  constexpr int kChildren = 3 * MORIX_SELECT_TGIDS_MAX;
  std::vector<int64_t> calls, switches, exits;
  for (int i = 0; i < kChildren; i++) {
    sim::Task child{10000 + i, "child"};
    sim::SignalRecord sig;
    child.signal = &sig;
    {
      sim::ScopedTask as(a_);
      sim::fire_sched_process_fork(&a_, &child);
    }
    call_as(child);
    {
      sim::ScopedTask as(child);
      atomic_set(&sig.live, 0);  // its only thread is exiting
      sim::fire_sched_process_exit(&child);
      sim::fire_sched_switch(&child, &a_);
    }
    for (const Record& r : cap_->drain(0)) {
      if (r.type() == PPME_SYSCALL_X) calls.push_back(r.header.thread_id);
      if (r.type() == PPME_SWITCH_E) switches.push_back(r.header.thread_id);
      if (r.type() == PPME_PROCEXIT_E) exits.push_back(r.header.thread_id);
    }
  }
  std::vector<int64_t> all;
  for (int i = 0; i < kChildren; i++) all.push_back(10000 + i);
  EXPECT_EQ(calls, all);
  EXPECT_EQ(exits, all);
  EXPECT_EQ(switches, all);
  EXPECT_EQ(full_count(), 0u);

  // The parent lives on: however many exited slots are taken, its stays.
  for (unsigned long t = 1; t < MORIX_SELECT_TGIDS_MAX; t++)
    ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 20000 + t), 0) << t;
  EXPECT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 30000), -ENOSPC);
  call_as(a_);
  EXPECT_EQ(recorded(), std::vector<int64_t>{3000});
}

// An exited member is still a member for the events after its exit; the
// same id added again (a new process has it) is live again, and removing it
// removes it whether it has exited or not.
TEST_F(SelectTest, AnExitedMemberUntilItsSlotIsTaken) {
  cap_->enable_tracepoints({TP_SYS_EXIT, TP_SCHED_SWITCH, TP_SCHED_PROC_FORK,
                            TP_SCHED_PROCESS_EXIT});
  sim::SignalRecord sig;
  b_.signal = &sig;
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 4000), 0);
  {
    sim::ScopedTask as(b_);
    sim::fire_sched_process_exit(&b_);  // a thread of it lives on
  }
  atomic_set(&sig.live, 0);
  {
    sim::ScopedTask as(b_);
    sim::fire_sched_process_exit(&b_);  // the last one
  }
  call_as(b_);
  EXPECT_EQ(recorded(), std::vector<int64_t>{4000});

  // Added again: live, so a full set keeps it.
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 4000), 0);
  for (unsigned long t = 1; t < MORIX_SELECT_TGIDS_MAX; t++)
    ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 20000 + t), 0) << t;
  EXPECT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 30000), -ENOSPC);
  call_as(b_);
  EXPECT_EQ(recorded(), std::vector<int64_t>{4000});

  // Exited, then removed: gone, and its slot free.
  {
    sim::ScopedTask as(b_);
    sim::fire_sched_process_exit(&b_);
  }
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_REMOVE, 4000), 0);
  call_as(b_);
  EXPECT_EQ(recorded(), std::vector<int64_t>{});
  EXPECT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 30000), 0);
  b_.signal = a_.signal;
}

// A hit reads the clock once, for the first consumer that wants it, and
// not at all when every consumer turns it away: a call of a process that is
// not selected, or one left out of the mask, pays no clock read.
TEST_F(SelectTest, TheClockIsReadOnlyForWantedHits) {
  sim::Task other_owner{2100, "capture2"};
  rec::Capture other(other_owner);
  other.enable_tracepoints({TP_SYS_EXIT});
  other.enable_syscalls({0});
  sim::set_wall_clock_ns(1000);
  sim::on_wall_clock_read([] { sim::advance_clock_ns(1); });
  auto reads_of = [](sim::Task& task) {
    const uint64_t before = sim::wall_clock_reads();
    call_as(task);
    return sim::wall_clock_reads() - before;
  };
  EXPECT_EQ(reads_of(a_), 1u) << "both consumers record it";
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 4000), 0);
  EXPECT_EQ(reads_of(a_), 1u) << "the other consumer records it";
  ASSERT_EQ(other.ioctl(PPM_IOCTL_SELECT_TGID_ADD, 4000), 0);
  EXPECT_EQ(reads_of(a_), 0u) << "selected by neither";
  EXPECT_EQ(reads_of(b_), 1u);
  ASSERT_EQ(other.ioctl(PPM_IOCTL_DISABLE_SYSCALL, 0), 0);
  ASSERT_EQ(ioctl(PPM_IOCTL_DISABLE_SYSCALL, 0), 0);
  EXPECT_EQ(reads_of(b_), 0u) << "in neither mask";
  std::vector<Record> mine = cap_->drain(0), theirs = other.drain(0);
  ASSERT_EQ(mine.size(), 2u);
  ASSERT_EQ(theirs.size(), 3u);
  EXPECT_EQ(mine[0].header.timestamp_ns, theirs[0].header.timestamp_ns) << "one time for one hit";
  EXPECT_LT(mine[0].header.timestamp_ns, mine[1].header.timestamp_ns);
  sim::on_wall_clock_read({});
}

// Members stay selected, whatever happens to the other slots meanwhile.
TEST_F(SelectTest, ChangesWhileAnotherCpuRecords) {
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_ADD, 3000), 0);
  ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_FOLLOW_CHILDREN, 1), 0);
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    sim::run_on_cpu(1, [&] {
      for (unsigned long i = 0; !stop; i++) {
        unsigned long tgid = 40000 + i % (2 * MORIX_SELECT_TGIDS_MAX);
        long ret = ioctl(PPM_IOCTL_SELECT_TGID_ADD, tgid);
        ASSERT_TRUE(ret == 0 || ret == -ENOSPC) << ret;
        ASSERT_EQ(ioctl(PPM_IOCTL_SELECT_TGID_REMOVE, tgid - 7), 0);
      }
    });
  });
  constexpr int kCalls = 2000;
  for (int i = 0; i < kCalls; i++) {
    call_as(a_);
    call_as(b_);
    if (i % 64 == 63) {
      std::vector<int64_t> tids = recorded();
      ASSERT_EQ(tids, std::vector<int64_t>(64, 3000)) << "call " << i;
    }
  }
  stop = true;
  changer.join();
}

}  // namespace
