/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Tasks. Each thread of the simulated kernel has a current task (a
 * sim::Task, which derives from task_struct); `current` is C only.
 */
#ifndef MORIX_PLATFORM_LINUX_SCHED_H
#define MORIX_PLATFORM_LINUX_SCHED_H

#include <linux/compiler.h>
#include <linux/mm_types.h>
#include <linux/string.h>
#include <linux/types.h>

#define TASK_COMM_LEN 16

#define PF_EXITING 0x00000004
#define PF_KTHREAD 0x00200000

struct task_struct {
	pid_t pid;                        /* thread id */
	pid_t tgid;                       /* process id */
	unsigned int flags;               /* PF_* */
	char comm[TASK_COMM_LEN];
	struct mm_struct *mm;             /* NULL for kernel threads */
	struct task_struct *group_leader;
	struct task_struct *real_parent;
};

#ifdef __cplusplus
extern "C" {
#endif

struct task_struct *get_current(void);

#ifdef __cplusplus
}
#endif

#ifndef __cplusplus
#define current get_current()
#endif

static inline pid_t task_pid_nr(struct task_struct *tsk)
{
	return tsk->pid;
}

static inline pid_t task_tgid_nr(struct task_struct *tsk)
{
	return tsk->tgid;
}

#define get_task_comm(buf, tsk) strscpy(buf, (tsk)->comm)

#endif /* MORIX_PLATFORM_LINUX_SCHED_H */
