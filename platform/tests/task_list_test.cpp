// SPDX-License-Identifier: GPL-2.0-only
// The task list, pid namespaces, lookups by id, CPU times and task references.
#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <linux/pid.h>
#include <linux/pid_namespace.h>
#include <linux/sched.h>
#include <linux/sched/cputime.h>
#include <linux/sched/signal.h>
#include <linux/sched/task.h>
#include <linux/time64.h>

#include "kernel_tasks.h"
#include "sim.h"

namespace {

// Creates simulated tasks and checks how list walks, pid lookups, namespaces and reference counts
// see them. A task joins the list when its object is constructed and leaves when it is destroyed,
// so object lifetimes decide the expected ids, and the default task 1000 comes first in each full
// walk. The walk helpers copy ids into a fixed array and cap the returned count at its size before
// building a vector. Threads are made by passing their process to the constructor.
std::vector<pid_t> walk()
{
	pid_t ids[64];
	int n = kt_walk(ids, 64, false);
	return {ids, ids + std::min(n, 64)};
}

// As walk(), but with processes only: thread ids such as 11 or 21 do not appear.
std::vector<pid_t> processes()
{
	pid_t ids[64];
	int n = kt_processes(ids, 64);
	return {ids, ids + std::min(n, 64)};
}

using Ids = std::vector<pid_t>;

TEST(TaskList, WalksVisitProcessesThenTheirThreads)
{
	EXPECT_EQ(walk(), Ids{1000}) << "the default task; never the idle task";
	sim::Task &idle = sim::idle_task();
	EXPECT_EQ(idle.pid, 0);
	EXPECT_TRUE(idle.flags & PF_KTHREAD);
	rcu_read_lock();
	// A null second argument asks for the first thread; passing the last one gives null, which
	// ends a loop.
	EXPECT_EQ(sim_next_thread(&idle, nullptr), &idle) << "its own only thread";
	EXPECT_EQ(sim_next_thread(&idle, &idle), nullptr);
	rcu_read_unlock();

	sim::Task p1(10);
	sim::Task t1(11, p1);
	// Held by pointer so that they can be destroyed in the middle of the test.
	auto p2 = std::make_unique<sim::Task>(20);
	auto t2a = std::make_unique<sim::Task>(21, *p2);
	sim::Task t2b(22, *p2);
	sim::Task p3(30);
	EXPECT_EQ(walk(), (Ids{1000, 10, 11, 20, 21, 22, 30}));
	EXPECT_EQ(processes(), (Ids{1000, 10, 20, 30}));

	t2a.reset();
	EXPECT_EQ(walk(), (Ids{1000, 10, 11, 20, 22, 30}));
	// A process gone before its threads takes them off the list.
	p2.reset();
	EXPECT_EQ(walk(), (Ids{1000, 10, 11, 30}));
	// The thread object outlives its process here, and without a process it cannot be moved.
	EXPECT_THROW(t2b.enter_namespace(init_pid_ns), std::logic_error);

	pid_t ids[8];
	// With true the walk runs outside rcu_read_lock(). It still finds all four tasks but leaves a
	// splat.
	EXPECT_EQ(kt_walk(ids, 8, true), 4);
	auto splats = sim::take_splats();
	ASSERT_FALSE(splats.empty());
	EXPECT_NE(splats[0].find("suspicious RCU usage: for_each_process outside "
				 "rcu_read_lock()"),
		  std::string::npos)
		<< splats[0];
}

TEST(TaskList, WalkersMeetTasksGoingAway)
{
	// A thread walks while another destroys the task it is on.
	auto doomed = std::make_unique<sim::Task>(40);
	// Gives the walker a task to step to from 40 while 40 is being destroyed.
	sim::Task after(41);
	std::atomic<int> stage{0};
	std::vector<pid_t> seen;
	sim::run_concurrently({
		{0, [&] {
			 rcu_read_lock();
			 task_struct *p = sim_next_process(nullptr);
			 while (p && p->pid != 40)
				 p = sim_next_process(p);
			 stage = 1;
			 while (stage != 2)
				 std::this_thread::yield();
			 for (; p; p = sim_next_process(p))
				 seen.push_back(p->pid);
			 rcu_read_unlock();
		 }},
		{1, [&] {
			 while (stage != 1)
				 std::this_thread::yield();
			 // Set before the reset, because the reset waits for the walker's unlock and the
			 // walker waits for this 2. The other order would hang both.
			 stage = 2;
			 doomed.reset(); // waits for the walker
		 }},
	});
	// The walker still reads 40 and follows its link to 41, since its read section began before
	// the removal.
	EXPECT_EQ(seen, (Ids{40, 41}));
	EXPECT_EQ(walk(), (Ids{1000, 41}));
}

TEST(PidNamespaces, TasksHaveAnIdInEachNamespaceTheyAreVisibleIn)
{
	// Declared before the tasks, so that the namespaces are destroyed after them.
	sim::PidNamespace outer;
	sim::PidNamespace inner(outer);
	EXPECT_EQ(outer.level, 1u);
	EXPECT_EQ(outer.parent, &init_pid_ns);
	EXPECT_EQ(inner.level, 2u);
	EXPECT_EQ(inner.parent, &outer);

	sim::Task a(500, "a", outer);
	// Asks for id 40 in inner and gets the next free one, 2, in outer. Its thread bt then counts
	// on from both: 3 and 41.
	sim::Task b(501, "b", inner, 40);
	sim::Task bt(502, b);
	sim::Task plain(503);
	// An id of 0 means that the task is not visible in that namespace.
	struct Case {
		sim::Task &task;
		pid_t init, in_outer, in_inner;
	} cases[] = {
		{a, 500, 1, 0},
		{b, 501, 2, 40},
		{bt, 502, 3, 41},
		{plain, 503, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.task.pid);
		int level = 0;
		for (auto [ns, want] : {std::pair<pid_namespace *, pid_t>{&init_pid_ns, c.init},
					{&outer, c.in_outer},
					{&inner, c.in_inner}}) {
			SCOPED_TRACE(level++);
			EXPECT_EQ(c.task.id_in(*ns), want);
			EXPECT_EQ(pid_nr_ns(task_pid(&c.task), ns), want);
			EXPECT_EQ(__task_pid_nr_ns(&c.task, PIDTYPE_PID, ns), want);
			rcu_read_lock();
			// The lookup in the other direction must lead back to the same pid; id 0 belongs to no
			// task and finds nothing.
			EXPECT_EQ(find_pid_ns(want, ns), want ? task_pid(&c.task) : nullptr);
			rcu_read_unlock();
		}
		EXPECT_EQ(pid_nr(task_pid(&c.task)), c.init);
	}
	EXPECT_EQ(task_active_pid_ns(&bt), &inner);
	EXPECT_EQ(ns_of_pid(task_pid(&a)), &outer);
	EXPECT_TRUE(task_is_in_init_pid_ns(&plain));
	EXPECT_EQ(__task_pid_nr_ns(&bt, PIDTYPE_TGID, &inner), 40) << "its leader's";
	EXPECT_EQ(__task_pid_nr_ns(&bt, PIDTYPE_SID, &inner), 0);

	// As a driver's command asks: the id where the thread was made.
	struct Query {
		pid_t tid;
		pid_type type;
		// A long, since the answer is either an id or a negative error.
		long want;
	} queries[] = {
		{502, PIDTYPE_PID, 41}, {502, PIDTYPE_TGID, 40}, {500, PIDTYPE_PID, 1},
		{503, PIDTYPE_TGID, 503}, {1000, PIDTYPE_PID, 1000}, {9999, PIDTYPE_PID, -EINVAL},
	};
	for (const auto &q : queries)
		EXPECT_EQ(kt_namespace_id(q.tid, q.type), q.want) << q.tid << " " << q.type;
	EXPECT_TRUE(kt_has_task(501, PIDTYPE_TGID));
	EXPECT_FALSE(kt_has_task(502, PIDTYPE_TGID)) << "a thread leads no process";
	EXPECT_TRUE(kt_has_task(502, PIDTYPE_PID));

	{
		// Makes b the current task for this block, so ids are given as inner numbers them. After
		// the block the default task is current again and bt is 502.
		sim::ScopedTask as(b);
		EXPECT_EQ(task_pid_vnr(&bt), 41) << "in the current task's namespace";
		EXPECT_EQ(task_tgid_vnr(&bt), 40);
		EXPECT_EQ(task_pid_vnr(&a), 0) << "not visible from inner";
		rcu_read_lock();
		EXPECT_EQ(find_vpid(41), task_pid(&bt));
		rcu_read_unlock();
	}
	EXPECT_EQ(task_pid_vnr(&bt), 502);
}

TEST(PidNamespaces, MovingTasks)
{
	sim::PidNamespace ns;
	sim::Task leader(600, "leader", ns, 7);
	sim::Task thread(601, leader);
	EXPECT_EQ(thread.id_in(ns), 8);

	// Id 7 already belongs to leader. The constructor throws, and 602 must not stay on the list.
	EXPECT_THROW(sim::Task(602, "clash", ns, 7), std::invalid_argument);
	EXPECT_EQ(walk(), (Ids{1000, 600, 601})) << "the failed task is gone";
	EXPECT_THROW(thread.enter_namespace(init_pid_ns), std::invalid_argument)
		<< "threads stay in their process's namespace";
	EXPECT_THROW(leader.enter_namespace(init_pid_ns), std::logic_error)
		<< "a process with threads stays";
	EXPECT_THROW(leader.enter_namespace(ns, -1), std::invalid_argument);
	EXPECT_THROW(thread.enter_namespace(init_pid_ns, 5), std::invalid_argument);

	// A thread may enter its own namespace again to get another id.
	thread.enter_namespace(ns, 70);
	EXPECT_EQ(thread.id_in(ns), 70);
	// Without an id it gets one more than the highest so far, 71, and not the 8 it gave up.
	thread.enter_namespace(ns);
	EXPECT_EQ(thread.id_in(ns), 71) << "ids go on counting up";

	sim::Task loner(603, "loner", ns);
	EXPECT_EQ(loner.id_in(ns), 72);
	// Allowed because loner has no threads. The initial namespace lies above ns, so its id in ns
	// is lost.
	loner.enter_namespace(init_pid_ns);
	EXPECT_EQ(loner.id_in(ns), 0);
	EXPECT_EQ(&loner.pid_ns(), &init_pid_ns);
}

TEST(Tasks, CpuTimes)
{
	sim::Task t(700);
	// Start at 1 so that the zeros below must have been written by the call.
	u64 ut = 1, st = 1;
	task_cputime_adjusted(&t, &ut, &st);
	EXPECT_EQ(ut, 0u);
	EXPECT_EQ(st, 0u);
	t.utime = 3 * NSEC_PER_SEC;
	t.stime = 250 * NSEC_PER_MSEC;
	task_cputime_adjusted(&t, &ut, &st);
	EXPECT_EQ(ut, 3000000000u);
	EXPECT_EQ(st, 250000000u);
}

TEST(Tasks, ReferencesAreCountedAndReported)
{
	// Taken before the task exists, so both holds count as new; they are reported as one problem
	// for the task.
	sim::Checkpoint cp = sim::checkpoint();
	auto t = std::make_unique<sim::Task>(800);
	task_struct *ts = t.get();
	kt_hold(ts);
	kt_hold(ts);
	EXPECT_EQ(sim::task_references(ts), 2u);
	auto problems = sim::problems_since(cp);
	ASSERT_EQ(problems.size(), 1u);
	// Found at position 0, so the message must begin with this text; the rest is left open.
	EXPECT_EQ(problems[0].find("2 reference(s) to task 800 "), 0u) << problems[0];

	// The count lives outside the task: dropping after it is gone is fine.
	volatile uintptr_t address = reinterpret_cast<uintptr_t>(ts);
	t.reset();
	// The address went through a volatile integer, which keeps the compiler from linking the drops
	// below to the deleted object.
	ts = reinterpret_cast<task_struct *>(address);
	kt_drop(ts);
	kt_drop(ts);
	EXPECT_EQ(sim::task_references(ts), 0u);
	EXPECT_TRUE(sim::problems_since(cp).empty());

	// No hold was taken on the default task, so this drop has nothing to match and is reported.
	kt_drop(&sim::default_task());
	auto splats = sim::take_splats();
	ASSERT_EQ(splats.size(), 1u);
	EXPECT_NE(splats[0].find("put_task_struct"), std::string::npos);
	EXPECT_NE(splats[0].find("without a reference"), std::string::npos);
}

} // namespace
