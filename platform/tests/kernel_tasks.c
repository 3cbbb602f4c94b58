// SPDX-License-Identifier: GPL-2.0-only
/* Walking the tasks and finding them by id. */
#include <linux/errno.h>
#include <linux/pid.h>
#include <linux/pid_namespace.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/sched/task.h>

#include "kernel_tasks.h"

// Lists tasks and looks them up by id under the RCU read lock, which keeps the tasks found from
// being freed meanwhile; kt_walk leaves the lock out when unlocked is set. Both walks go on
// counting past max without storing more ids, so a result above max means the array was too small.
// kt_hold and kt_drop take and give back a reference, for using a task outside such a section.
int kt_walk(pid_t *ids, int max, bool unlocked)
{
	struct task_struct *p, *t;
	int n = 0;

	if (!unlocked)
		rcu_read_lock();
	for_each_process_thread(p, t) {
		if (n < max)
			ids[n] = t->pid;
		n++;
	}
	if (!unlocked)
		rcu_read_unlock();
	return n;
}

int kt_processes(pid_t *ids, int max)
{
	struct task_struct *p;
	int n = 0;

	rcu_read_lock();
	for_each_process(p) {
		if (n < max)
			ids[n] = p->tgid;
		n++;
	}
	rcu_read_unlock();
	return n;
}

long kt_namespace_id(pid_t tid, enum pid_type type)
{
	struct pid *pid;
	struct task_struct *task;
	long ret = -EINVAL;

	rcu_read_lock();
	pid = find_pid_ns(tid, &init_pid_ns);
	// find_pid_ns gives NULL for an unknown id, and ret then stays -EINVAL.
	task = pid ? pid_task(pid, PIDTYPE_PID) : NULL;
	if (task)
		ret = __task_pid_nr_ns(task, type, ns_of_pid(pid));
	rcu_read_unlock();
	return ret;
}

bool kt_has_task(pid_t tid, enum pid_type type)
{
	bool found;

	rcu_read_lock();
	found = pid_task(find_pid_ns(tid, &init_pid_ns), type) != NULL;
	rcu_read_unlock();
	return found;
}

void kt_hold(struct task_struct *t)
{
	get_task_struct(t);
}

void kt_drop(struct task_struct *t)
{
	put_task_struct(t);
}
