// SPDX-License-Identifier: GPL-2.0-only
/*
 * The process lifecycle: the snapshot events of clone, fork, vfork, clone3,
 * execve and execveat (a new task from the fork tracepoint, a new program
 * from the exec tracepoint, the parent's and failed calls at system-call
 * exit), the process exit with the task that adopts the orphans, context
 * switches and delivered signals.
 *
 * The scratch page holds one text at a time: the argument area, then the
 * control groups, then the environment, then the program's path; each is
 * copied into the record before the next is staged. Other tasks (the new
 * task, the switched tasks, ancestors and their threads) are read without
 * their locks, inside RCU read sections; their counters are snapshots.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/audit.h>
#include <linux/binfmts.h>
#include <linux/cred.h>
#include <linux/dcache.h>
#include <linux/err.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/list.h>
#include <linux/mm.h>
#include <linux/nsproxy.h>
#include <linux/pid.h>
#include <linux/pid_namespace.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/sched/task.h>
#include <linux/string.h>

#include "compat/compat.h"
#include "compat/fault_log.h"
#include "fillers/filler.h"
#include "fillers/fillers.h"
#include "fillers/metadata.h"
#include "fillers/path_walk.h"

/* ---- program and arguments ---------------------------------------------- */

/*
 * exe and args from n bytes of page whose last byte is a NUL: the first
 * string, then the strings after it (empty when n is 0 or there are none).
 */
static int append_exe_args(struct filler_args *args, const char *page, u32 n)
{
	u32 e;

	if (!n)
		FILL_PARAM(param_kernel_str(args, ""));
	else
		FILL_PARAM(param_kernel_str(args, page));
	e = n ? strnlen(page, n) + 1 : 0;
	return param_kernel_bytes(args, page + e, n > e ? n - e : 0);
}

/*
 * The argument area of mm, read through the current task's user memory.
 * An event without an address space, or one whose area was never set, is
 * not worth a snapshot: FILL_INVALID, with the filler's drop line.
 */
static int append_mm_args(struct filler_args *args, struct mm_struct *mm,
			  const char *who)
{
	char *page = args->scratch_page;
	unsigned long start, end;
	u32 n;

	page[0] = '\0';
	if (!mm) {
		if (capture_fault_due())
			capture_fault_info("%s drop, mm=NULL\n", who);
		return FILL_INVALID;
	}
	start = READ_ONCE(mm->arg_start);
	end = READ_ONCE(mm->arg_end);
	if (!end) {
		if (capture_fault_due())
			capture_fault_info("%s drop, mm->arg_end=NULL\n", who);
		return FILL_INVALID;
	}
	n = min_t(u32, (u32)(end - start), PPM_SCRATCH_SIZE);
	if (n && ppm_copy_from_user_nofault(page, (const void __user *)start, n))
		n = 0;
	if (n)
		page[n - 1] = '\0';
	return append_exe_args(args, page, n);
}

/* The environment area of mm, cut to the scratch page with a NUL last. */
static int append_mm_env(struct filler_args *args, struct mm_struct *mm)
{
	char *page = args->scratch_page;
	unsigned long start = READ_ONCE(mm->env_start);
	unsigned long end = READ_ONCE(mm->env_end);
	u32 n = end > start ? min_t(unsigned long, end - start, PPM_SCRATCH_SIZE) : 0;

	if (n && ppm_copy_from_user_nofault(page, (const void __user *)start, n))
		n = 0;
	if (n)
		page[n - 1] = '\0';
	return param_kernel_bytes(args, page, n);
}

/* ---- the task ------------------------------------------------------------ */

/* Pages to KiB. */
#define PAGES_TO_KB(p) ((u64)(p) << (PAGE_SHIFT - 10))

struct mem_counters {
	u32 vm_size, vm_rss, vm_swap;	/* KiB */
};

/* Counters updated per CPU may read negative for a moment: 0 then. */
static unsigned long mm_count_positive(struct mm_struct *mm, int member)
{
	long val = (long)get_mm_counter(mm, member);

	return val < 0 ? 0 : val;
}

static void read_mem_counters(struct mm_struct *mm, struct mem_counters *m)
{
	if (!mm) {
		*m = (struct mem_counters){ 0 };
		return;
	}
	m->vm_size = PAGES_TO_KB(READ_ONCE(mm->total_vm));
	m->vm_rss = PAGES_TO_KB(mm_count_positive(mm, MM_FILEPAGES) + mm_count_positive(mm, MM_ANONPAGES) +
				mm_count_positive(mm, MM_SHMEMPAGES));
	m->vm_swap = PAGES_TO_KB(mm_count_positive(mm, MM_SWAPENTS));
}

static int append_faults_and_memory(struct filler_args *args, struct task_struct *t)
{
	struct mem_counters m;

	read_mem_counters(READ_ONCE(t->mm), &m);
	FILL_PARAM(param_int(args, READ_ONCE(t->maj_flt)));
	FILL_PARAM(param_int(args, READ_ONCE(t->min_flt)));
	FILL_PARAM(param_int(args, m.vm_size));
	FILL_PARAM(param_int(args, m.vm_rss));
	return param_int(args, m.vm_swap);
}

static pid_t real_parent_tid(struct task_struct *t)
{
	struct task_struct *parent;
	pid_t tid;

	rcu_read_lock();
	parent = rcu_dereference(t->real_parent);
	tid = parent ? task_pid_nr(parent) : 0;
	rcu_read_unlock();
	return tid;
}

/*
 * tid, pid, ptid, cwd, fdlimit, pgft_maj, pgft_min, vm_size, vm_rss,
 * vm_swap, comm, cgroups: of task t, but the limit and the control groups
 * of the current task.
 */
static int append_task_block(struct filler_args *args, struct task_struct *t)
{
	char comm[TASK_COMM_LEN];

	FILL_PARAM(param_int(args, (s64)task_pid_nr(t)));
	FILL_PARAM(param_int(args, (s64)task_tgid_nr(t)));
	FILL_PARAM(param_int(args, (s64)real_parent_tid(t)));
	FILL_PARAM(param_empty(args));
	FILL_PARAM(param_int(args, task_rlimit(current, RLIMIT_NOFILE)));
	BENCH_FILL_STOP(4);
	FILL_PARAM(append_faults_and_memory(args, t));
	BENCH_FILL_STOP(5);
	/* Another task may rename itself meanwhile. */
	memcpy(comm, t->comm, sizeof(comm));
	comm[sizeof(comm) - 1] = '\0';
	FILL_PARAM(param_kernel_str(args, comm));
	BENCH_FILL_STOP(6);
	return param_kernel_bytes(args, args->scratch_page,
				  ppm_cgroups_text(args->scratch_page));
}

/* ---- the clone family ------------------------------------------------------ */

static bool outside_init_pid_ns(struct task_struct *t)
{
	return task_active_pid_ns(t) != &init_pid_ns;
}

/* The current task's children get a pid namespace of their own. */
static bool children_in_own_pid_ns(void)
{
	struct nsproxy *ns = current->nsproxy;

	return outside_init_pid_ns(current) ||
	       (ns && ns->pid_ns_for_children != &init_pid_ns);
}

/* clone3's flags: the first word of its argument block, 0 when unreadable. */
static u64 clone3_flags(u64 uargs)
{
	u64 block[8];

	if (ppm_copy_from_user_nofault(block, (const void __user *)(uintptr_t)uargs, sizeof(block)))
		return 0;
	return block[0];
}

/* flags, uid, gid, vtid, vpid, pidns_init_start_ts of the caller. */
static int append_clone_tail(struct filler_args *args, u64 kernel_flags)
{
	u32 flags = ppm_clone_flags(kernel_flags);

	if (children_in_own_pid_ns())
		flags |= PPM_CL_CHILD_IN_PIDNS;
	FILL_PARAM(param_int(args, flags));
	FILL_PARAM(param_int(args, ppm_current_euid()));
	FILL_PARAM(param_int(args, ppm_current_egid()));
	FILL_PARAM(param_int(args, (s64)task_pid_vnr(current)));
	FILL_PARAM(param_int(args, (s64)task_tgid_vnr(current)));
	return param_int(args, 0);
}

/* ---- exec --------------------------------------------------------------------- */

/* The program-file block, read before any of it is appended. */
struct exe_facts {
	u32 flags;
	u64 ino, ctime_ns, mtime_ns;
	const char *path;	/* in the scratch page, or "" */
};

static void read_exe_facts(struct mm_struct *mm, char *page, struct exe_facts *x)
{
	struct file *file = mm ? ppm_get_mm_exe_file(mm) : NULL;
	struct inode *inode;
	char *path;

	*x = (struct exe_facts){ .path = "" };
	if (!file)
		return;
	inode = file_inode(file);
	if (inode) {
		x->flags = ppm_exe_file_flags(file);
		x->ino = inode->i_ino;
		x->ctime_ns = morix_inode_ctime_ns(inode);
		x->mtime_ns = morix_inode_mtime_ns(inode);
	}
	rcu_read_lock();
	path = morix_file_path(&file->f_path, page, PPM_SCRATCH_SIZE);
	rcu_read_unlock();
	if (!IS_ERR(path))
		x->path = path;
	fput(file);
}

/*
 * tty, vpgid, loginuid, flags, the capability sets, exe_ino,
 * exe_ino_ctime, exe_ino_mtime, uid, trusted_exepath, pgid, gid: of the
 * current task, whose program file is that of mm.
 */
static int append_exec_tail(struct filler_args *args, struct mm_struct *mm)
{
	const struct cred *cred = current_cred();
	struct exe_facts exe;
	struct ppm_caps caps;

	FILL_PARAM(param_int(args, ppm_get_tty()));
	FILL_PARAM(param_int(args, (s64)__task_pid_nr_ns(current, PIDTYPE_PGID, NULL)));
	FILL_PARAM(param_int(args, from_kuid(cred->user_ns, audit_get_loginuid(current))));
	BENCH_FILL_STOP(9);
	read_exe_facts(mm, args->scratch_page, &exe);
	BENCH_FILL_STOP(10);
	ppm_current_caps(&caps);
	FILL_PARAM(param_int(args, exe.flags));
	FILL_PARAM(param_int(args, caps.inheritable));
	FILL_PARAM(param_int(args, caps.permitted));
	FILL_PARAM(param_int(args, caps.effective));
	FILL_PARAM(param_int(args, exe.ino));
	FILL_PARAM(param_int(args, exe.ctime_ns));
	FILL_PARAM(param_int(args, exe.mtime_ns));
	FILL_PARAM(param_int(args, ppm_current_euid()));
	FILL_PARAM(param_kernel_str(args, exe.path));
	FILL_PARAM(param_int(args, (s64)__task_pid_nr_ns(current, PIDTYPE_PGID, &init_pid_ns)));
	return param_int(args, ppm_current_egid());
}

/* ---- system-call exits ----------------------------------------------------------- */

/* The kernel flags a clone-family call was made with. */
static u64 clone_call_flags(struct filler_args *args, const struct snapshot_call *call)
{
	switch (call->clone_flags) {
	case SNAP_CLONE_FLAGS_ARG0:
		return syscall_arg(args, 0);
	case SNAP_CLONE_ARGS_ARG0:
		return clone3_flags(syscall_arg(args, 0));
	default:
		return 0;
	}
}

int f_proc_startupdate(struct filler_args *args)
{
	const struct snapshot_call *call = &g_filler_table[args->event_type].snapshot;
	struct mm_struct *mm = current->mm;
	s64 res = syscall_result(args);
	char *page = args->scratch_page;

	BENCH_FILL_STOP(1);
	FILL_PARAM(param_int(args, res));
	BENCH_FILL_STOP(2);
	if (res > 0) {
		FILL_PARAM(append_mm_args(args, mm, "f_proc_startupdate"));
	} else {
		/* A failed call: the arguments it was given, if any. */
		u32 n = 0;

		if (call->exec)
			n = accumulate_argv_or_env(syscall_arg(args, call->argv_arg), page);
		FILL_PARAM(append_exe_args(args, page, n));
	}
	BENCH_FILL_STOP(3);
	FILL_PARAM(append_task_block(args, current));
	BENCH_FILL_STOP(7);
	if (!call->exec)
		return append_clone_tail(args, clone_call_flags(args, call));

	FILL_PARAM(param_kernel_bytes(args, page,
				      accumulate_argv_or_env(syscall_arg(args, call->envp_arg), page)));
	FILL_PARAM(append_exec_tail(args, mm));
	if (call->path_arg0)
		return param_user_str(args, syscall_arg(args, 0));
	return FILL_OK;
}

/* ---- tracepoints ------------------------------------------------------------------- */

int f_sched_prog_exec(struct filler_args *args)
{
	struct mm_struct *mm = current->mm;
	const struct linux_binprm *bprm = args->probe->exec.bprm;

	BENCH_FILL_STOP(1);
	FILL_PARAM(param_int(args, 0));
	BENCH_FILL_STOP(2);
	FILL_PARAM(append_mm_args(args, mm, "'f_sched_prog_exec'"));
	BENCH_FILL_STOP(3);
	FILL_PARAM(append_task_block(args, current));
	BENCH_FILL_STOP(7);
	FILL_PARAM(append_mm_env(args, mm));
	BENCH_FILL_STOP(8);
	FILL_PARAM(append_exec_tail(args, mm));
	BENCH_FILL_STOP(11);
	return param_kernel_str(args, bprm ? bprm->filename : NULL);
}

/* The new task's facts that its flags, ids and namespace give. */
struct child_facts {
	struct mm_struct *mm;
	u32 euid, egid;		/* kernel-internal, unmapped */
	struct pid_namespace *ns;
	u64 pidns_init_start;
};

static void read_child_facts(struct task_struct *child, struct child_facts *c)
{
	struct task_struct *init;

	rcu_read_lock();
	c->mm = READ_ONCE(child->mm);
	c->euid = __kuid_val(rcu_dereference(child->real_cred)->euid);
	c->egid = __kgid_val(rcu_dereference(child->cred)->egid);
	c->ns = task_active_pid_ns(child);
	init = c->ns ? READ_ONCE(c->ns->child_reaper) : NULL;
	c->pidns_init_start = init ? READ_ONCE(init->start_time) : 0;
	rcu_read_unlock();
}

int f_sched_prog_fork(struct filler_args *args)
{
	struct task_struct *child = args->probe->fork.child;
	struct child_facts c;
	u32 flags = 0;

	BENCH_FILL_STOP(1);
	read_child_facts(child, &c);
	FILL_PARAM(param_int(args, 0));
	BENCH_FILL_STOP(2);
	FILL_PARAM(append_mm_args(args, c.mm, "'f_sched_prog_fork'"));
	BENCH_FILL_STOP(3);
	FILL_PARAM(append_task_block(args, child));
	BENCH_FILL_STOP(7);

	if (task_pid_nr(child) != task_tgid_nr(child))
		flags |= map_flags(CLONE_VM | CLONE_THREAD | CLONE_SIGHAND, g_clone_flag_map,
				   PPM_CLONE_FLAG_MAPS);
	if (child->files && READ_ONCE(child->files) == current->files)
		flags |= ppm_clone_flags(CLONE_FILES);
	if (c.ns && c.ns != &init_pid_ns)
		flags |= PPM_CL_CHILD_IN_PIDNS;
	FILL_PARAM(param_int(args, flags));
	FILL_PARAM(param_int(args, c.euid));
	FILL_PARAM(param_int(args, c.egid));
	FILL_PARAM(param_int(args, (s64)__task_pid_nr_ns(child, PIDTYPE_PID, c.ns)));
	FILL_PARAM(param_int(args, (s64)__task_pid_nr_ns(child, PIDTYPE_TGID, c.ns)));
	return param_int(args, c.pidns_init_start);
}

/* ---- process exit ------------------------------------------------------------------ */

/* The first thread of p's process that is not exiting, or NULL. */
static struct task_struct *first_live_thread(struct task_struct *p)
{
	struct task_struct *t;

	for_each_thread(p, t)
		if (!(READ_ONCE(t->flags) & PF_EXITING))
			return t;
	return NULL;
}

static pid_t tid_of(struct task_struct *t)
{
	return t ? task_pid_nr(t) : 0;
}

/* t's real parent; NULL at the top of the tree, which is its own parent. */
static struct task_struct *parent_of(struct task_struct *t)
{
	struct task_struct *p = rcu_dereference(t->real_parent);

	return p == t ? NULL : p;
}

/* The nesting level of the namespace t's id was made in. */
static int pid_level(struct task_struct *t)
{
	struct pid_namespace *ns = ns_of_pid(task_pid(t));

	return ns ? (int)ns->level : -1;
}

/*
 * The task that will adopt the children of the exiting task: another live
 * thread of its process, else the nearest sub-reaper ancestor in its pid
 * namespace that has a live thread, else the namespace's init task. 0 when
 * there are no children, or the task is that init task itself.
 */
static pid_t find_reaper(struct task_struct *task)
{
	struct pid_namespace *ns;
	struct task_struct *p, *t;
	int level;

	if (list_empty(&task->children))
		return 0;
	t = first_live_thread(task);
	if (tid_of(t))
		return tid_of(t);
	ns = task_active_pid_ns(task);
	if (!ns || task == READ_ONCE(ns->child_reaper))
		return 0;
	if (!task->signal->has_child_subreaper)
		return tid_of(READ_ONCE(ns->child_reaper));

	level = pid_level(task);
	for (p = parent_of(task); p && p != &init_task && pid_level(p) == level;
	     p = parent_of(p)) {
		if (!p->signal->is_child_subreaper)
			continue;
		t = first_live_thread(p);
		if (tid_of(t))
			return tid_of(t);
	}
	return tid_of(READ_ONCE(ns->child_reaper));
}

int f_proc_exit_e(struct filler_args *args)
{
	struct task_struct *task = args->probe->exit.task;
	s32 code, sig;
	pid_t reaper;

	if (!task)
		return FILL_BUFFER_FULL;
	code = READ_ONCE(task->exit_code);
	sig = code & 0x7f;
	FILL_PARAM(param_int(args, (s64)code));
	FILL_PARAM(param_int(args, (s64)((code >> 8) & 0xff)));
	FILL_PARAM(param_int(args, sig != 0 && sig != 0x7f ? sig : 0));
	FILL_PARAM(param_int(args, (code >> 7) & 1));

	rcu_read_lock();
	reaper = find_reaper(task);
	rcu_read_unlock();
	return param_int(args, (s64)reaper);
}

/* ---- scheduler and signals --------------------------------------------------------- */

int f_sched_switch_e(struct filler_args *args)
{
	struct task_struct *prev = args->probe->sw.prev;
	struct task_struct *next = args->probe->sw.next;

	if (!prev || !next)
		return FILL_BUFFER_FULL;
	FILL_PARAM(param_int(args, (s64)task_pid_nr(next)));
	return append_faults_and_memory(args, prev);
}

int f_sys_signaldeliver_e(struct filler_args *args)
{
	FILL_PARAM(param_int(args, (s64)args->probe->signal.sender));
	FILL_PARAM(param_int(args, (s64)args->dpid));
	return param_int(args, args->probe->signal.sig);
}
