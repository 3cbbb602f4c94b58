/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Pid namespaces: init_pid_ns at level 0, and the nested ones tests make
 * (sim::PidNamespace). A task is visible with an id of its own in its
 * namespace and in every ancestor of it.
 */
#ifndef MORIX_PLATFORM_LINUX_PID_NAMESPACE_H
#define MORIX_PLATFORM_LINUX_PID_NAMESPACE_H

#include <linux/pid.h>
#include <linux/types.h>

#define MAX_PID_NS_LEVEL 32

struct pid_namespace {
	unsigned int level;            /* 0 for init_pid_ns */
	struct pid_namespace *parent;  /* NULL for init_pid_ns */
	struct task_struct *child_reaper; /* its init task; tests set it */
};

#ifdef __cplusplus
extern "C" {
#endif

struct pid_namespace *task_active_pid_ns(struct task_struct *task);

#ifdef __cplusplus
}
#endif

static inline bool task_is_in_init_pid_ns(struct task_struct *task)
{
	return task_active_pid_ns(task) == &init_pid_ns;
}

#endif /* MORIX_PLATFORM_LINUX_PID_NAMESPACE_H */
