/* SPDX-License-Identifier: GPL-2.0-only */
/* CPU time a task has used, as the task's utime and stime tell (tests set them). */
#ifndef MORIX_PLATFORM_LINUX_SCHED_CPUTIME_H
#define MORIX_PLATFORM_LINUX_SCHED_CPUTIME_H

#include <linux/sched.h>
#include <linux/types.h>

/* User and system time, in ns. */
static inline void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st)
{
	*ut = READ_ONCE(p->utime);
	*st = READ_ONCE(p->stime);
}

#endif /* MORIX_PLATFORM_LINUX_SCHED_CPUTIME_H */
