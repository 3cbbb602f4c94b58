/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The register frame of a task entering the kernel, laid out as on arm64:
 * x0..x30, sp, pc, pstate, then x0 as it was at entry and the system call
 * number. The simulated kernel keeps one per task (sim::Task::regs).
 */
#ifndef MORIX_PLATFORM_ASM_PTRACE_H
#define MORIX_PLATFORM_ASM_PTRACE_H

#include <linux/types.h>

/* pstate: execution state and exception level. */
#define PSR_MODE_EL0t 0x00000000
#define PSR_MODE_EL1h 0x00000005
#define PSR_MODE_MASK 0x0000000f
#define PSR_MODE32_BIT 0x00000010

/* syscallno of a frame that is not a system call. */
#define NO_SYSCALL (-1)

/* The part user space sees through ptrace. */
struct user_pt_regs {
	u64 regs[31];
	u64 sp;
	u64 pc;
	u64 pstate;
};

struct pt_regs {
	union {
		struct user_pt_regs user_regs;
		struct {
			u64 regs[31];
			u64 sp;
			u64 pc;
			u64 pstate;
		};
	};
	u64 orig_x0;
	s32 syscallno;
	u32 unused2;
	u64 sdei_ttbr1;
	u64 pmr_save;
	u64 stackframe[2];
	u64 lockdep_hardirqs;
	u64 exit_rcu;
};

/* A 32-bit task keeps its stack pointer and link register in r13, r14. */
#define compat_sp regs[13]

static inline bool user_mode(const struct pt_regs *regs)
{
	return (regs->pstate & PSR_MODE_MASK) == PSR_MODE_EL0t;
}

static inline bool compat_user_mode(const struct pt_regs *regs)
{
	return (regs->pstate & (PSR_MODE32_BIT | PSR_MODE_MASK)) ==
	       (PSR_MODE32_BIT | PSR_MODE_EL0t);
}

static inline bool in_syscall(const struct pt_regs *regs)
{
	return regs->syscallno != NO_SYSCALL;
}

static inline unsigned long instruction_pointer(const struct pt_regs *regs)
{
	return regs->pc;
}

static inline unsigned long user_stack_pointer(const struct pt_regs *regs)
{
	return compat_user_mode(regs) ? regs->compat_sp : regs->sp;
}

static inline unsigned long regs_return_value(const struct pt_regs *regs)
{
	return regs->regs[0];
}

#endif /* MORIX_PLATFORM_ASM_PTRACE_H */
