/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * x86_64: register access of a system call and how a 32-bit call is
 * recognised. Included through arch/arch.h only.
 */
#ifndef MORIX_ARCH_X86_64_H
#define MORIX_ARCH_X86_64_H

#include <linux/types.h>
#include <linux/sched.h>
#include <linux/thread_info.h>
#include <asm/ptrace.h>

/* ax holds the return value once the call has run. */
static inline s64 arch_syscall_retval(const struct pt_regs *regs)
{
	return (s64)regs->ax;
}

/*
 * Argument n (0 to 5) as the call received it, in the registers of the
 * 64-bit system-call convention: di, si, dx, r10, r8, r9. None of them is
 * overwritten by the result.
 */
static inline u64 arch_syscall_entry_arg(const struct pt_regs *regs, unsigned int n)
{
	switch (n) {
	case 0:
		return regs->di;
	case 1:
		return regs->si;
	case 2:
		return regs->dx;
	case 3:
		return regs->r10;
	case 4:
		return regs->r8;
	default:
		return regs->r9;
	}
}

/*
 * A 32-bit system call (int 0x80 or the compat entry, from a 32-bit
 * program or a 64-bit one): its numbers and layouts are not the native
 * ones, so it is not captured. The kernel sets the bit at a 32-bit entry
 * (never without IA32 emulation) and clears it only on the way back to user
 * space, after the exit tracepoint. x32 calls carry a number past the
 * routing table and are turned away by it.
 */
static inline bool morix_task_is_32bit(struct task_struct *task)
{
	return task_thread_info(task)->status & TS_COMPAT;
}

/* Kernel open flags whose values are particular to x86 (asm-generic's). */
#define ARCH_KERNEL_O_DIRECTORY 0x10000u
#define ARCH_KERNEL_O_DIRECT 0x4000u
#define ARCH_KERNEL_O_LARGEFILE 0x8000u

/* orig_ax keeps the number the call was entered with; -1 for no call. */
static inline long arch_syscall_nr(const struct pt_regs *regs)
{
	return (long)regs->orig_ax;
}

#endif /* MORIX_ARCH_X86_64_H */
