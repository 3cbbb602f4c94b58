/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * arm64: register access of a system call and how a task running 32-bit code
 * is recognised. Included through arch/arch.h only.
 */
#ifndef MORIX_ARCH_ARM64_H
#define MORIX_ARCH_ARM64_H

#include <linux/types.h>
#include <linux/sched.h>
#include <linux/thread_info.h>
#include <asm/ptrace.h>

/* x0 holds the return value once the call has run. */
static inline s64 arch_syscall_retval(const struct pt_regs *regs)
{
	return (s64)regs->regs[0];
}

/*
 * Argument n (0 to 5) as the call received it: x0 is overwritten by the
 * return value, so argument 0 comes from the copy taken at entry.
 */
static inline u64 arch_syscall_entry_arg(const struct pt_regs *regs, unsigned int n)
{
	return n ? regs->regs[n] : regs->orig_x0;
}

/* A task running AArch32 code: its system calls are not captured. */
static inline bool morix_task_is_32bit(struct task_struct *task)
{
	return test_tsk_thread_flag(task, TIF_32BIT);
}

/* Kernel open flags whose values are particular to arm64. */
#define ARCH_KERNEL_O_DIRECTORY 0x4000u
#define ARCH_KERNEL_O_DIRECT 0x10000u
#define ARCH_KERNEL_O_LARGEFILE 0x20000u

static inline long arch_syscall_nr(const struct pt_regs *regs)
{
	return (long)(s32)regs->syscallno;
}

#endif /* MORIX_ARCH_ARM64_H */
