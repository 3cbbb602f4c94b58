/* SPDX-License-Identifier: GPL-2.0-only */
/* The audit login uid of a task (the stand-in has CONFIG_AUDIT). */
#ifndef MORIX_PLATFORM_LINUX_AUDIT_H
#define MORIX_PLATFORM_LINUX_AUDIT_H

#include <linux/sched.h>
#include <linux/uidgid.h>

static inline kuid_t audit_get_loginuid(struct task_struct *tsk)
{
	return tsk->loginuid;
}

#endif /* MORIX_PLATFORM_LINUX_AUDIT_H */
