/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The register frame of a task entering the kernel, with the registers of
 * x86_64's system-call convention: only for the compile check of the
 * x86_64 module sources (morix_module_x86_64), which runs nothing. Put in
 * front of include/ it takes the place of the arm64 frame.
 */
#ifndef MORIX_PLATFORM_ASM_PTRACE_H
#define MORIX_PLATFORM_ASM_PTRACE_H

#include <linux/types.h>

struct pt_regs {
	unsigned long r15, r14, r13, r12, bp, bx;
	unsigned long r11, r10, r9, r8, ax, cx, dx, si, di;
	unsigned long orig_ax; /* the system-call number; -1 for none */
	unsigned long ip, cs, flags, sp, ss;
};

#endif /* MORIX_PLATFORM_ASM_PTRACE_H */
