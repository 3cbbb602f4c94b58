/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * x86_64's thread_info for the compile check of the x86_64 module sources
 * (see asm/ptrace.h beside it): the flags, and the synchronous status with
 * the bit of a 32-bit system call in progress.
 */
#ifndef MORIX_PLATFORM_ASM_THREAD_INFO_H
#define MORIX_PLATFORM_ASM_THREAD_INFO_H

#include <linux/types.h>

#define TS_COMPAT 0x0002 /* a 32-bit system call is running */

struct thread_info {
	unsigned long flags; /* TIF_* bits */
	u32 status;          /* TS_* bits */
};

#endif /* MORIX_PLATFORM_ASM_THREAD_INFO_H */
