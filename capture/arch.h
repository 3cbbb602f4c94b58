/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What depends on the processor: register access of a system call and how a
 * task running 32-bit code is recognised. One section per architecture.
 */
#ifndef MORIX_ARCH_H
#define MORIX_ARCH_H

#include <linux/types.h>
#include <linux/sched.h>
#include <linux/thread_info.h>
#include <asm/ptrace.h>

#if defined(CONFIG_ARM64)

/* x0 holds the return value once the call has run. */
static inline s64 arch_syscall_retval(const struct pt_regs *regs)
{
	return (s64)regs->regs[0];
}

static inline u64 arch_syscall_arg(const struct pt_regs *regs, unsigned int n)
{
	return regs->regs[n];
}

/* Argument 0 as it was at entry: x0 is overwritten by the return value. */
static inline void ppm_syscall_get_arguments(struct task_struct *task,
					     const struct pt_regs *regs,
					     u64 *args)
{
	unsigned int i;

	(void)task;
	args[0] = regs->orig_x0;
	for (i = 1; i < 6; i++)
		args[i] = regs->regs[i];
}

/* A task running AArch32 code: its system calls are not captured. */
static inline bool morix_task_is_32bit(struct task_struct *task)
{
	return test_tsk_thread_flag(task, TIF_32BIT);
}

static inline long arch_syscall_nr(const struct pt_regs *regs)
{
	return (long)(s32)regs->syscallno;
}

#else
#error "morix supports arm64 only so far"
#endif

#endif /* MORIX_ARCH_H */
