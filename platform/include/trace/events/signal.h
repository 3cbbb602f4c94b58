/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Signal tracepoints. signal_deliver fires in the receiving task before its
 * handler runs; info may be SEND_SIG_NOINFO (0) or SEND_SIG_PRIV (1).
 */
#ifndef MORIX_PLATFORM_TRACE_EVENTS_SIGNAL_H
#define MORIX_PLATFORM_TRACE_EVENTS_SIGNAL_H

#include <linux/sched.h>
#include <linux/signal_types.h>
#include <linux/tracepoint.h>

#ifdef __cplusplus
extern "C" {
#endif

__SIM_DECLARE_TRACE(signal_deliver, int sig, struct kernel_siginfo *info,
		    struct k_sigaction *ka)
/* Listed, but nothing fires it. */
__SIM_DECLARE_TRACE(signal_generate, int sig, struct kernel_siginfo *info,
		    struct task_struct *task, int group, int result)

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_TRACE_EVENTS_SIGNAL_H */
