/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Low-level thread flags, numbered as on arm64. The thread_info is the
 * first member of task_struct.
 */
#ifndef MORIX_PLATFORM_ASM_THREAD_INFO_H
#define MORIX_PLATFORM_ASM_THREAD_INFO_H

#define TIF_SIGPENDING 0
#define TIF_NEED_RESCHED 1
#define TIF_NOTIFY_RESUME 2
#define TIF_UPROBE 4
#define TIF_NOTIFY_SIGNAL 6
#define TIF_SYSCALL_TRACE 8
#define TIF_SYSCALL_AUDIT 9
#define TIF_SYSCALL_TRACEPOINT 10
#define TIF_SECCOMP 11
#define TIF_MEMDIE 18
#define TIF_RESTORE_SIGMASK 20
#define TIF_SINGLESTEP 21
#define TIF_32BIT 22 /* the task runs 32-bit code */

struct thread_info {
	unsigned long flags; /* TIF_* bits */
};

#endif /* MORIX_PLATFORM_ASM_THREAD_INFO_H */
