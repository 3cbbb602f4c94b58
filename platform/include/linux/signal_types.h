/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What the kernel knows about a signal being sent, and a task's action for
 * it.
 *
 * kernel_siginfo gives si_pid and the other fields that libc turns into
 * macros twice: as plain members, and at the paths libc's macros expand to
 * (si_pid is _sifields._kill.si_pid there). Both name the same bytes, so
 * info->si_pid works with and without libc's <signal.h>, included before
 * or after this header.
 */
#ifndef MORIX_PLATFORM_LINUX_SIGNAL_TYPES_H
#define MORIX_PLATFORM_LINUX_SIGNAL_TYPES_H

#include <asm/signal.h>
#include <linux/types.h>

/* si_code values of signals sent by tasks (<= 0) or the kernel. C only. */
#ifndef __cplusplus
#define SI_USER 0        /* kill() */
#define SI_KERNEL 0x80
#define SI_QUEUE (-1)    /* sigqueue() */
#define SI_TIMER (-2)
#define SI_MESGQ (-3)
#define SI_ASYNCIO (-4)
#define SI_SIGIO (-5)
#define SI_TKILL (-6)    /* tkill(), tgkill() */
#endif

#pragma push_macro("si_pid")
#pragma push_macro("si_uid")
#pragma push_macro("si_status")
#pragma push_macro("si_addr")
#undef si_pid
#undef si_uid
#undef si_status
#undef si_addr

struct kernel_siginfo {
	int si_signo;
	int si_errno;
	int si_code;
	union {
		struct {                  /* sent by a task, or SIGCHLD */
			pid_t si_pid;
			uid_t si_uid;
			int si_status;
		};
		void *si_addr;            /* faults */
		union {
			struct {
				pid_t si_pid;
				uid_t si_uid;
			} _kill;
			struct {
				pid_t si_pid;
				uid_t si_uid;
				int si_status;
			} _sigchld;
			struct {
				void *si_addr;
			} _sigfault;
		} _sifields;
	};
};

#pragma pop_macro("si_pid")
#pragma pop_macro("si_uid")
#pragma pop_macro("si_status")
#pragma pop_macro("si_addr")

typedef struct kernel_siginfo kernel_siginfo_t;

/* A task's action for one signal: module code only passes it along. */
struct k_sigaction {
	struct {
		unsigned long sa_flags;
	} sa;
};

#endif /* MORIX_PLATFORM_LINUX_SIGNAL_TYPES_H */
