/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Walking the tasks. for_each_process visits every process (thread group
 * leader) in creation order, the idle task excepted; for_each_thread the
 * threads of p's process, its leader first. Both need rcu_read_lock() (they
 * splat without); a task that goes away meanwhile is skipped or seen, as in
 * the kernel, but never freed under the walker.
 */
#ifndef MORIX_PLATFORM_LINUX_SCHED_SIGNAL_H
#define MORIX_PLATFORM_LINUX_SCHED_SIGNAL_H

#include <linux/atomic.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/resource.h>
#include <linux/signal.h>

struct tty_struct;

/*
 * What the threads of a process share: limits, terminal, sub-reaper bits,
 * and the threads not yet past their exit's start (0 once the last one is:
 * the sched_process_exit tracepoint of the group's last thread sees 0).
 */
struct signal_struct {
	atomic_t live;
	struct rlimit rlim[RLIM_NLIMITS];
	struct tty_struct *tty;           /* controlling terminal, or NULL */
	unsigned int is_child_subreaper : 1;
	unsigned int has_child_subreaper : 1;
};

static inline unsigned long task_rlimit(const struct task_struct *task,
					unsigned int limit)
{
	return READ_ONCE(task->signal->rlim[limit].rlim_cur);
}

/* Markers passed for info by signals without information of their own. */
#define SEND_SIG_NOINFO ((struct kernel_siginfo *)0)
#define SEND_SIG_PRIV ((struct kernel_siginfo *)1)

#ifdef __cplusplus
extern "C" {
#endif

/* The process after p (NULL: the first), or NULL after the last. */
struct task_struct *sim_next_process(struct task_struct *p);
/* The thread of p's process after t (NULL: the first), or NULL. */
struct task_struct *sim_next_thread(struct task_struct *p,
				    struct task_struct *t);

#ifdef __cplusplus
}
#endif

#define for_each_process(p) \
	for ((p) = sim_next_process(NULL); (p); (p) = sim_next_process(p))
#define for_each_thread(p, t) \
	for ((t) = sim_next_thread((p), NULL); (t); (t) = sim_next_thread((p), (t)))
/* Two loops, as in the kernel: break leaves the inner one only. */
#define for_each_process_thread(p, t) for_each_process(p) for_each_thread(p, t)

#endif /* MORIX_PLATFORM_LINUX_SCHED_SIGNAL_H */
