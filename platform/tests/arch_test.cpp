// SPDX-License-Identifier: GPL-2.0-only
// Register frames, signal numbers and information, thread flags; the
// kernel's signal headers alongside libc's (included first here).
#include <signal.h>

#include <cstddef>

#include <gtest/gtest.h>

#include <asm/ptrace.h>
#include <linux/ktime.h>
#include <linux/ptrace.h>
#include <linux/sched.h>
#include <linux/signal.h>
#include <linux/thread_info.h>

#include "kernel_side.h"
#include "libc_signal.h"
#include "sim.h"

namespace {

static_assert(offsetof(pt_regs, sp) == 248 && offsetof(pt_regs, pc) == 256 &&
	      offsetof(pt_regs, pstate) == 264 && offsetof(pt_regs, orig_x0) == 272 &&
	      offsetof(pt_regs, syscallno) == 280 && sizeof(pt_regs) == 336);
static_assert(SIGHUP == 1 && SIGKILL == 9 && SIGTERM == 15 && SIGCHLD == 17 &&
	      SIGPOLL == 29 && SIGIOT == SIGABRT && SIGUNUSED == 31);

TEST(Arch, KernelSideLayoutAndNumbering)
{
	EXPECT_EQ(ks_arch(), 0) << "failed check at kernel_side.c line " << ks_arch();
}

TEST(Arch, RegistersOfTheCurrentTask)
{
	sim::Task task(4321, "regs");
	sim::ScopedTask as(task);

	task.regs.orig_x0 = 0xfeed;
	task.regs.regs[0] = uint64_t(-ENOENT);
	task.regs.syscallno = 56;
	EXPECT_EQ(ks_entry_arg0(), 0xfeedu);
	EXPECT_EQ(ks_syscall_nr(), 56);
	EXPECT_EQ(task_pt_regs(&task), &task.regs);
	EXPECT_EQ(regs_return_value(&task.regs), uint64_t(-ENOENT));

	task.regs.syscallno = NO_SYSCALL; // sign extended, as arm64 reads it
	EXPECT_EQ(ks_syscall_nr(), -1);
	EXPECT_EQ(sim::default_task().regs.orig_x0, 0u);
}

TEST(Arch, CompatTasks)
{
	sim::Task leader(500, "arm32");
	EXPECT_FALSE(leader.compat());
	leader.set_compat(true);
	EXPECT_TRUE(leader.compat());
	EXPECT_TRUE(test_tsk_thread_flag(&leader, TIF_32BIT));

	sim::Task thread(501, leader);
	EXPECT_TRUE(thread.compat()) << "threads share their process's mode";
	{
		sim::ScopedTask as(thread);
		EXPECT_TRUE(ks_is_compat());
	}
	EXPECT_FALSE(ks_is_compat());

	leader.set_compat(false);
	EXPECT_FALSE(test_tsk_thread_flag(&leader, TIF_32BIT));
	EXPECT_TRUE(thread.compat());
	// Other flag bits are left alone.
	set_tsk_thread_flag(&thread, TIF_SIGPENDING);
	thread.set_compat(false);
	EXPECT_TRUE(test_tsk_thread_flag(&thread, TIF_SIGPENDING));
}

// libc's si_* macros are live in this file and in libc_signal_after.cpp;
// kernel_side.c sees the plain members. All name the same bytes.
TEST(Arch, SiginfoFieldsUnderLibcNames)
{
	struct Case {
		int code;
		pid_t pid;
		pid_t sender; // as kernel code reads it
	} cases[] = {
		{SI_USER, 42, 42},
		{SI_TKILL, 43, 43},
		{0x80 /* SI_KERNEL */, 44, -1},
	};
	for (const auto &c : cases) {
		kernel_siginfo info{};
		info.si_signo = SIGTERM;
		info.si_code = c.code;
		set_sender_with_libc_names(&info, c.pid, 1000);
		EXPECT_EQ(info.si_pid, c.pid);
		EXPECT_EQ(info.si_uid, 1000u);
		EXPECT_EQ(sender_with_libc_names(&info), c.pid);
		EXPECT_EQ(ks_sender(&info), c.sender) << "si_code " << c.code;
	}
}

TEST(Arch, WallClockFromKernelC)
{
	sim::set_wall_clock_ns(1700000000123456789ull);
	EXPECT_EQ(ks_wall_clock_ns(), 1700000000123456789ll);
	sim::advance_clock_ns(11);
	EXPECT_EQ(ktime_to_ns(ktime_get_with_offset(TK_OFFS_REAL)), 1700000000123456800ll);
}

} // namespace
