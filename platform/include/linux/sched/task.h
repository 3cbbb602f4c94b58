/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * References to a task. The simulated kernel counts them outside the task
 * (sim::task_references), so dropping one after the test's sim::Task is
 * gone is fine; the task's memory itself goes with the sim::Task, whatever
 * references are held. Dropping more than were taken splats; references
 * left at the end of a test are reported.
 */
#ifndef MORIX_PLATFORM_LINUX_SCHED_TASK_H
#define MORIX_PLATFORM_LINUX_SCHED_TASK_H

#include <linux/sched.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns t. */
struct task_struct *get_task_struct(struct task_struct *t);
void put_task_struct(struct task_struct *t);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_SCHED_TASK_H */
