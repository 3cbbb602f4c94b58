/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Task ids. A struct pid stands for one thread's id in every pid namespace
 * the thread is visible in; module code only passes it along. Lookups need
 * rcu_read_lock() (they splat without), and what they return stays valid
 * until rcu_read_unlock().
 *
 * Process groups and sessions are not modelled: their ids are 0.
 */
#ifndef MORIX_PLATFORM_LINUX_PID_H
#define MORIX_PLATFORM_LINUX_PID_H

#include <linux/rcupdate.h>
#include <linux/types.h>

enum pid_type {
	PIDTYPE_PID,
	PIDTYPE_TGID,
	PIDTYPE_PGID,
	PIDTYPE_SID,
	PIDTYPE_MAX,
};

struct pid;
struct pid_namespace;
struct task_struct;

#ifdef __cplusplus
extern "C" {
#endif

extern struct pid_namespace init_pid_ns;

/* The thread with id nr in ns, or NULL. */
struct pid *find_pid_ns(int nr, struct pid_namespace *ns);
/* As find_pid_ns in the current task's namespace. */
struct pid *find_vpid(int nr);
/*
 * PIDTYPE_PID: the thread; PIDTYPE_TGID: the thread when it leads its
 * process; NULL otherwise.
 */
struct task_struct *pid_task(struct pid *pid, enum pid_type type);
/* The namespace the id was made in: the task's innermost. */
struct pid_namespace *ns_of_pid(struct pid *pid);
/* The id in ns; 0 when the thread is not visible there. */
pid_t pid_nr_ns(struct pid *pid, struct pid_namespace *ns);
struct pid *task_pid(struct task_struct *task);

#ifdef __cplusplus
}
#endif

/* The id in the initial namespace. */
static inline pid_t pid_nr(struct pid *pid)
{
	return pid ? pid_nr_ns(pid, &init_pid_ns) : 0;
}

#endif /* MORIX_PLATFORM_LINUX_PID_H */
