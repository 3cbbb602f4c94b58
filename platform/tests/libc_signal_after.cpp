// SPDX-License-Identifier: GPL-2.0-only
// C++ that includes the kernel's signal header first and libc's after it.
#include <linux/signal.h>

#include <signal.h>

#include "libc_signal.h"

static_assert(SIGKILL == 9 && SIGCHLD == 17 && SIGIO == 29 && SIGSYS == 31);

pid_t sender_with_libc_names(const kernel_siginfo *info)
{
	return info->si_pid; // libc's si_pid macro is live here
}

void set_sender_with_libc_names(kernel_siginfo *info, pid_t pid, uid_t uid)
{
	info->si_pid = pid;
	info->si_uid = uid;
}
