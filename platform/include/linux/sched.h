/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Tasks. Each thread of the simulated kernel has a current task (a
 * sim::Task, which derives from task_struct); `current` is C only.
 * Signal types come along, as they do with the kernel's header.
 */
#ifndef MORIX_PLATFORM_LINUX_SCHED_H
#define MORIX_PLATFORM_LINUX_SCHED_H

#include <asm/current.h>
#include <asm/thread_info.h>
#include <linux/build_bug.h>
#include <linux/compiler.h>
#include <linux/mm_types.h>
#include <linux/pid.h>
#include <linux/signal_types.h>
#include <linux/string.h>
#include <linux/thread_info.h>
#include <linux/types.h>
#include <linux/uidgid.h>
/* The kernel's user-space ABI of the same name: CLONE_*, struct clone_args. */
#include_next <linux/sched.h>

#define TASK_COMM_LEN 16

struct files_struct;

#define PF_EXITING 0x00000004
#define PF_KTHREAD 0x00200000

struct fs_struct;

struct task_struct {
	struct thread_info thread_info;   /* first: see current_thread_info() */
	pid_t pid;                        /* thread id */
	pid_t tgid;                       /* process id */
	unsigned int flags;               /* PF_* */
	char comm[TASK_COMM_LEN];
	struct mm_struct *mm;             /* NULL for kernel threads */
	struct task_struct *group_leader;
	struct task_struct *real_parent;
	u64 utime;                        /* CPU time in user mode, ns */
	u64 stime;                        /* ... and in the kernel, ns */
	/*
	 * The process lifecycle. A new sim::Task gets the default signal
	 * record, credentials, control groups and namespaces (its threads
	 * share its signal record); tests point them elsewhere.
	 */
	unsigned long maj_flt, min_flt;   /* page faults */
	int exit_code;
	u64 start_time;                   /* monotonic ns */
	kuid_t loginuid;
	struct signal_struct *signal;
	const struct cred __rcu *real_cred; /* objective */
	const struct cred __rcu *cred;      /* subjective */
	struct css_set __rcu *cgroups;
	struct files_struct *files;
	struct fs_struct *fs;              /* root and working directory; NULL: none */
	struct nsproxy *nsproxy;
	struct list_head children;        /* of real_parent: sibling links */
	struct list_head sibling;
};

/* The idle task of CPU 0 (sim::idle_task()). */
#define init_task (*sim_init_task())

BUILD_BUG_ON_MSG(__builtin_offsetof(struct task_struct, thread_info) != 0,
		 "thread_info must open task_struct");

#define task_thread_info(task) (&(task)->thread_info)

static inline pid_t task_pid_nr(struct task_struct *tsk)
{
	return tsk->pid;
}

static inline pid_t task_tgid_nr(struct task_struct *tsk)
{
	return tsk->tgid;
}

#ifdef __cplusplus
extern "C" {
#endif

struct task_struct *sim_init_task(void);

/*
 * The id of the thread (PIDTYPE_PID) or of its process (PIDTYPE_TGID) in ns
 * (NULL: the current task's namespace); 0 when not visible there.
 */
pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type,
		       struct pid_namespace *ns);

#ifdef __cplusplus
}
#endif

static inline pid_t task_pid_vnr(struct task_struct *tsk)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_PID, NULL);
}

static inline pid_t task_tgid_vnr(struct task_struct *tsk)
{
	return __task_pid_nr_ns(tsk, PIDTYPE_TGID, NULL);
}

#define get_task_comm(buf, tsk) strscpy(buf, (tsk)->comm)

static inline bool test_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	return test_ti_thread_flag(task_thread_info(tsk), flag);
}

static inline void set_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	set_ti_thread_flag(task_thread_info(tsk), flag);
}

static inline void clear_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	clear_ti_thread_flag(task_thread_info(tsk), flag);
}

#endif /* MORIX_PLATFORM_LINUX_SCHED_H */
