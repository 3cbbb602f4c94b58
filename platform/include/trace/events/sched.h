/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Scheduler tracepoints, with their 6.1 arguments: sched_switch passes the
 * previous task's state last.
 */
#ifndef MORIX_PLATFORM_TRACE_EVENTS_SCHED_H
#define MORIX_PLATFORM_TRACE_EVENTS_SCHED_H

#include <linux/binfmts.h>
#include <linux/sched.h>
#include <linux/tracepoint.h>

#ifdef __cplusplus
extern "C" {
#endif

__SIM_DECLARE_TRACE(sched_switch, bool preempt, struct task_struct *prev,
		    struct task_struct *next, unsigned int prev_state)
__SIM_DECLARE_TRACE(sched_process_exit, struct task_struct *p)
__SIM_DECLARE_TRACE(sched_process_fork, struct task_struct *parent,
		    struct task_struct *child)
__SIM_DECLARE_TRACE(sched_process_exec, struct task_struct *p, pid_t old_pid,
		    struct linux_binprm *bprm)
/* Listed, but nothing fires these. */
__SIM_DECLARE_TRACE(sched_process_free, struct task_struct *p)
__SIM_DECLARE_TRACE(sched_wakeup, struct task_struct *p)
__SIM_DECLARE_TRACE(sched_waking, struct task_struct *p)

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_TRACE_EVENTS_SCHED_H */
