// SPDX-License-Identifier: GPL-2.0-only
// CPUs, per-CPU data across CPU threads, and the current task.
#include <stdexcept>

#include <gtest/gtest.h>

#include <linux/cpumask.h>
#include <linux/percpu.h>
#include <linux/sched.h>
#include <linux/smp.h>
#include <linux/uaccess.h>

#include "kernel_side.h"
#include "sim.h"

namespace {

// Collects the CPU numbers that the kernel's own iteration macros visit, in the order they visit
// them, so both masks can be compared as plain lists.
std::vector<unsigned> cpus(bool online_only)
{
	std::vector<unsigned> out;
	unsigned cpu;
	if (online_only)
		for_each_online_cpu(cpu)
			out.push_back(cpu);
	else
		for_each_possible_cpu(cpu)
			out.push_back(cpu);
	return out;
}

TEST(Cpus, TopologyAndMasks)
{
	using V = std::vector<unsigned>;
	EXPECT_EQ(num_possible_cpus(), 4u);
	EXPECT_EQ(smp_processor_id(), 0);
	EXPECT_EQ(cpus(true), (V{0, 1, 2, 3}));

	// Eight possible CPUs of which six are online gives 0 to 5; taking 2 offline then leaves 0, 1,
	// 3, 4, 5. The possible mask does not change with it.
	sim::set_cpus(8, 6);
	EXPECT_EQ(nr_cpu_ids, 8u);
	EXPECT_EQ(num_online_cpus(), 6u);
	sim::set_cpu_online(2, false);
	EXPECT_EQ(cpus(true), (V{0, 1, 3, 4, 5}));
	EXPECT_EQ(cpus(false), (V{0, 1, 2, 3, 4, 5, 6, 7}));
	EXPECT_FALSE(cpu_online(2));
	EXPECT_TRUE(cpu_possible(7));
	EXPECT_FALSE(cpu_possible(8));

	// An offline CPU cannot run a thread, a CPU number equal to the possible count is out of
	// range, and there cannot be more online CPUs than possible ones.
	EXPECT_THROW(sim::run_on_cpu(2, [] {}), std::invalid_argument);
	EXPECT_THROW(sim::set_current_cpu(8), std::out_of_range);
	EXPECT_THROW(sim::set_cpus(2, 3), std::invalid_argument);
}

TEST(Cpus, RunOnCpuBindsTheThread)
{
	sim::set_current_cpu(1);
	int seen = -1;
	// The call returns only after the function has finished, so seen can be read right away. The
	// binding belongs to the new thread; the caller stays on CPU 1.
	sim::run_on_cpu(3, [&] { seen = smp_processor_id(); });
	EXPECT_EQ(seen, 3);
	EXPECT_EQ(smp_processor_id(), 1);
	// An exception in the CPU's thread reaches the caller.
	EXPECT_THROW(sim::run_on_cpu(0, [] { throw std::runtime_error("boom"); }),
		     std::runtime_error);
}

TEST(Cpus, PerCpuDataStaysSeparate)
{
	struct ks_counter __percpu *c = alloc_percpu(struct ks_counter);
	ASSERT_NE(c, nullptr);
	// Each CPU adds a different amount, cpu * 100 + 1 per round, so hits landing in another CPU's
	// copy would show. CPU 2, for example, ends with 3 * 201 = 603. The check walks the possible
	// CPUs, which works because all four are online by default.
	for (int round = 0; round < 3; round++)
		sim::run_on_each_online_cpu([&](unsigned cpu) {
			for (unsigned i = 0; i <= cpu * 100; i++)
				ks_count_hit(c);
		});
	unsigned cpu;
	for_each_possible_cpu(cpu) {
		EXPECT_EQ(per_cpu_ptr(c, cpu)->hits, 3u * (cpu * 100 + 1)) << cpu;
		EXPECT_EQ(per_cpu_ptr(c, cpu)->cpu_seen, int(cpu));
	}
	free_percpu(c);
}

TEST(Cpus, ThreadsMustEndBalanced)
{
	// Leaves page faults disabled when the thread ends. Taking the splat both checks it and
	// removes it from the list.
	sim::run_on_cpu(1, [] { pagefault_disable(); });
	auto splats = sim::take_splats();
	ASSERT_EQ(splats.size(), 1u);
	EXPECT_EQ(splats[0], "thread on CPU 1 ended with page faults disabled");
}

TEST(Tasks, DefaultTask)
{
	char comm[TASK_COMM_LEN];
	EXPECT_EQ(ks_current(comm), 1000);
	EXPECT_STREQ(comm, "sim-test");
	EXPECT_EQ(get_current(), &sim::default_task());
	EXPECT_EQ(get_current()->tgid, 1000);
	EXPECT_NE(get_current()->mm, nullptr);
}

TEST(Tasks, SwitchingCurrent)
{
	char comm[TASK_COMM_LEN];
	sim::Task proc(42, "a-rather-long-process-name");
	sim::Task thread(43, proc);
	// The name is cut to 15 characters, which leaves room for the terminating null in
	// TASK_COMM_LEN.
	EXPECT_STREQ(proc.comm, "a-rather-long-p");
	{
		// A thread has its own pid, 43, but reports its leader's 42 as tgid. The scopes nest, and
		// each restores the task that was current before it.
		sim::ScopedTask as_thread(thread);
		EXPECT_EQ(ks_current(comm), 43);
		EXPECT_EQ(task_tgid_nr(get_current()), 42);
		EXPECT_EQ(get_current()->group_leader, &proc);
		{
			sim::ScopedTask as_proc(proc);
			EXPECT_EQ(ks_current(comm), 42);
		}
		EXPECT_EQ(get_current(), &thread);

		pid_t on_cpu = 0;
		sim::run_on_cpu(2, [&] { on_cpu = task_pid_nr(get_current()); });
		EXPECT_EQ(on_cpu, 43) << "a CPU thread runs the caller's task";
	}
	EXPECT_EQ(get_current(), &sim::default_task());

	// Threads of a process share its memory.
	proc.memory().map(0x10000, 4096);
	proc.memory().write(0x10000, "shared");
	EXPECT_EQ(&thread.memory(), &proc.memory());

	// Deleting the current task must not leave a dangling pointer behind: current falls back to
	// the default task.
	auto *gone = new sim::Task(50);
	sim::set_current_task(gone);
	delete gone;
	EXPECT_EQ(get_current(), &sim::default_task());
}

TEST(Tasks, KernelThreadHasNoUserMemory)
{
	sim::Task kthread(2, "kworker/0:1");
	kthread.mm = nullptr;
	kthread.flags |= PF_KTHREAD;
	sim::ScopedTask as(kthread);
	u32 v = 5;
	// Without an mm nothing can be copied, so the result is the full count of bytes not copied.
	// The destination is still cleared, which is why v goes from 5 to 0.
	EXPECT_EQ(copy_from_user(&v, sim::user_ptr(0x1000), sizeof(v)), sizeof(v));
	EXPECT_EQ(v, 0u);
	EXPECT_THROW(kthread.memory(), std::logic_error);
}

} // namespace
