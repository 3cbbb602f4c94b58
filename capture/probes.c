// SPDX-License-Identifier: GPL-2.0-only
/*
 * The tracepoint probes. Each runs in the context of the task that hit the
 * tracepoint, on its CPU, with preemption disabled and inside the tracepoint
 * machinery's RCU read section, and offers the hit to every live consumer.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/kernel.h>
#include <linux/percpu.h>
#include <linux/rculist.h>
#include <linux/sched.h>
#include <linux/timekeeping.h>
#include <trace/events/sched.h>
#include <trace/events/signal.h>
#include <trace/events/syscalls.h>

#include "capture/arch.h"
#include "capture/probes.h"
#include "capture/recorder.h"
#include "capture/routing.h"
#include "module/compat.h"
#include "module/consumer.h"
#include "module/morix.h"
#include "schema/schema.h"

/*
 * The kernel's typed registration helpers take exactly the probe type of
 * their tracepoint: a probe whose signature drifted from the kernel's is an
 * incompatible pointer here, which Kbuild turns into an error. Only the
 * types are looked at (sizeof), nothing is called.
 */
static inline void __maybe_unused check_probe_signatures(void)
{
	BUILD_BUG_ON(sizeof(register_trace_sys_enter(syscall_enter_probe, NULL)) != sizeof(int));
	BUILD_BUG_ON(sizeof(register_trace_sys_exit(syscall_exit_probe, NULL)) != sizeof(int));
	BUILD_BUG_ON(sizeof(register_trace_sched_process_exit(syscall_procexit_probe, NULL)) != sizeof(int));
	BUILD_BUG_ON(sizeof(register_trace_sched_switch(sched_switch_probe, NULL)) != sizeof(int));
	BUILD_BUG_ON(sizeof(register_trace_signal_deliver(signal_deliver_probe, NULL)) != sizeof(int));
	BUILD_BUG_ON(sizeof(register_trace_sched_process_fork(sched_proc_fork_probe, NULL)) != sizeof(int));
	BUILD_BUG_ON(sizeof(register_trace_sched_process_exec(sched_proc_exec_probe, NULL)) != sizeof(int));
}

#define SYSCALL_NR_OPENAT 56
#define SYSCALL_NR_CONNECT 203
#define MMSG_MAX_MESSAGES 1024

static inline u64 wall_clock_ns(void)
{
	return ktime_to_ns(ktime_get_with_offset(TK_OFFS_REAL));
}

static inline void count_hit(void)
{
	atomic64_inc(this_cpu_ptr(&g_n_tracepoint_hit));
}

static void offer(u32 type, u32 flags, u64 ts, struct probe_data *pd, u32 tp)
{
	struct capture_consumer *consumer;

	list_for_each_entry_rcu(consumer, &g_consumer_list, link)
		record_event_consumer(consumer, type, flags, ts, pd, tp);
}

static inline bool is_kernel_thread(void)
{
	return current->flags & PF_KTHREAD;
}

void syscall_enter_probe(void *data, struct pt_regs *regs, long id)
{
	struct probe_data pd = { 0 };
	const struct syscall_route *route;

	if (id < 0 || morix_task_is_32bit(current))
		return;
	/* Only these capture arguments before the call can change them. */
	if (id != SYSCALL_NR_OPENAT && id != SYSCALL_NR_CONNECT)
		return;
	count_hit();

	pd.kind = PROBE_SYSCALL;
	pd.regs = regs;
	pd.id = id;
	if (id >= SYSCALL_TABLE_SIZE)
		return;
	route = &g_syscall_table[id];
	if (!(route->flags & UF_USED)) {
		pr_err("Event associated to syscall ID %ld doesn't have an UF_USED flag. This is a bug, as the syscall_enter probe is meant only for calling fillers for system calls supporting TOCTOU mitigation through enter event generation\n",
		       id);
		return;
	}
	offer(route->enter_event, route->flags, wall_clock_ns(), &pd,
	      TP_SYS_ENTER);
}

void syscall_exit_probe(void *data, struct pt_regs *regs, long ret)
{
	struct probe_data pd = { 0 };
	const struct syscall_route *route;
	long id = arch_syscall_nr(regs);
	u32 type;

	if (id < 0)
		return;
	pd.kind = PROBE_SYSCALL;
	pd.regs = regs;
	pd.id = id;
	if (morix_task_is_32bit(current))
		return;
	count_hit();
	if (id >= SYSCALL_TABLE_SIZE)
		return;

	route = &g_syscall_table[id];
	type = route->exit_event;
	switch (type) {
	case PPME_CLONE_X:
	case PPME_FORK_X:
	case PPME_VFORK_X:
	case PPME_EXECVE_X:
	case PPME_EXECVEAT_X:
	case PPME_CLONE3_X:
		/* The fork and exec probes report the child and a successful exec. */
		if (ret == 0)
			return;
		break;
	case PPME_SENDMMSG_X:
	case PPME_RECVMMSG_X: {
		s64 i = 0;

		/* One record per message; each filler run sets the real count. */
		pd.mmsg_result = MMSG_MAX_MESSAGES;
		do {
			pd.mmsg_index = i;
			offer(type, route->flags, wall_clock_ns(), &pd, TP_SYS_EXIT);
		} while (++i < pd.mmsg_result);
		return;
	}
	default:
		break;
	}

	if (route->flags & UF_USED)
		offer(type, route->flags, wall_clock_ns(), &pd, TP_SYS_EXIT);
	else
		offer(PPME_SYSCALL_X, UF_DROP, wall_clock_ns(), &pd, TP_SYS_EXIT);
}

void syscall_procexit_probe(void *data, struct task_struct *p)
{
	struct probe_data pd = { 0 };

	count_hit();
	if (is_kernel_thread())
		return;
	pd.kind = PROBE_SCHED;
	pd.task_a = (unsigned long)p;
	pd.task_b = (unsigned long)p;
	offer(PPME_PROCEXIT_E, UF_KEEP, wall_clock_ns(), &pd,
	      TP_SCHED_PROCESS_EXIT);
}

MORIX_SCHED_SWITCH_PROBE(sched_switch_probe, prev, next)
{
	struct probe_data pd = { 0 };

	count_hit();
	pd.kind = PROBE_SCHED;
	pd.task_a = (unsigned long)prev;
	pd.task_b = (unsigned long)next;
	offer(PPME_SWITCH_E, UF_DROP | UF_NO_LOG, wall_clock_ns(), &pd,
	      TP_SCHED_SWITCH);
}

void signal_deliver_probe(void *data, int sig, struct kernel_siginfo *info,
			  struct k_sigaction *ka)
{
	struct probe_data pd = { 0 };

	count_hit();
	pd.kind = PROBE_SIGNAL;
	pd.sig = sig;
	/* SEND_SIG_NOINFO (0) and SEND_SIG_PRIV (1) are markers, not records. */
	pd.siginfo = (unsigned long)info > 1 ? info : NULL;
	pd.sigaction = ka;
	offer(PPME_SIGNALDELIVER_E, UF_USED | UF_DROP, wall_clock_ns(), &pd,
	      TP_SIGNAL_DELIVER);
}

void sched_proc_fork_probe(void *data, struct task_struct *parent,
			   struct task_struct *child)
{
	struct probe_data pd = { 0 };

	count_hit();
	if (is_kernel_thread())
		return;
	pd.kind = PROBE_FORK;
	pd.child = child;
	offer(PPME_CLONE_X, UF_KEEP, wall_clock_ns(), &pd, TP_SCHED_PROC_FORK);
}

void sched_proc_exec_probe(void *data, struct task_struct *p, pid_t old_pid,
			   struct linux_binprm *bprm)
{
	struct probe_data pd = { 0 };

	count_hit();
	if (is_kernel_thread())
		return;
	pd.kind = PROBE_EXEC;
	pd.bprm = bprm;
	offer(PPME_EXECVE_X, UF_KEEP, wall_clock_ns(), &pd, TP_SCHED_PROC_EXEC);
}
