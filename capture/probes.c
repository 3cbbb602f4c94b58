// SPDX-License-Identifier: GPL-2.0-only
/*
 * The tracepoint probes. Each runs in the context of the task that hit the
 * tracepoint, on its CPU, with preemption disabled and inside the tracepoint
 * machinery's RCU read section, builds the offer of its hit once
 * (capture/offers.h) and offers it to every live consumer.
 * Which system calls have an enter event, which loop over messages and which
 * leave their zero result to the fork and exec probes is the filler table's
 * policy column, not a list of numbers here.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/kernel.h>
/* before the scheduler's events, whose NUMA-balancing header uses struct folio */
#include <linux/mm_types.h>
#include <linux/percpu.h>
#include <linux/rculist.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/timekeeping.h>
#include <trace/events/sched.h>
#include <trace/events/signal.h>
#include <trace/events/syscalls.h>

#include "arch/arch.h"
#include "capture/bench_stop.h"
#include "capture/consumer.h"
#include "capture/offers.h"
#include "capture/probes.h"
#include "capture/record.h"
#include "capture/recorder.h"
#include "compat/compat.h"
#include "compat/fault_log.h"
#include "fillers/fillers.h"
#include "schema/schema.h"
#include "uapi/morix_routing.h"

LIST_HEAD(g_consumer_list);
DEFINE_PER_CPU(atomic64_t, g_n_tracepoint_hit);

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
	BUILD_BUG_ON(sizeof(register_trace_sched_process_exit(sched_process_exit_probe, NULL)) != sizeof(int));
	BUILD_BUG_ON(sizeof(register_trace_sched_switch(sched_switch_probe, NULL)) != sizeof(int));
	BUILD_BUG_ON(sizeof(register_trace_signal_deliver(signal_deliver_probe, NULL)) != sizeof(int));
	BUILD_BUG_ON(sizeof(register_trace_sched_process_fork(sched_proc_fork_probe, NULL)) != sizeof(int));
	BUILD_BUG_ON(sizeof(register_trace_sched_process_exec(sched_proc_exec_probe, NULL)) != sizeof(int));
}

/*
 * The most records one multi-message call gives. Each stands for a message
 * the kernel really moved (sendmmsg moves at most 1024 a call, recvmmsg as
 * many as it receives up to the vector length), so this only keeps a count
 * that cannot be right from running on.
 */
#define MMSG_MAX_MESSAGES 65536

static inline void count_hit(void)
{
	atomic64_inc(this_cpu_ptr(&g_n_tracepoint_hit));
}

static void offer(struct event_offer *o)
{
	struct capture_consumer *consumer;

	list_for_each_entry_rcu(consumer, &g_consumer_list, link)
		record_event_consumer(consumer, o);
}

/*
 * The same, with the recording inline: for the events that come by the
 * million (system-call exits, context switches), a call per consumer spared.
 */
static __always_inline void offer_inline(struct event_offer *o)
{
	struct capture_consumer *consumer;

	list_for_each_entry_rcu(consumer, &g_consumer_list, link)
		record_event(consumer, o);
}

static inline bool is_kernel_thread(void)
{
	return current->flags & PF_KTHREAD;
}

static __always_inline void syscall_enter(struct pt_regs *regs, long id)
{
	struct event_offer o __uninitialized;
	struct probe_data pd __uninitialized;
	const struct syscall_route *route;

	if (id < 0 || id >= SYSCALL_TABLE_SIZE || morix_task_is_32bit(current))
		return;
	/* Only these capture arguments before the call can change them. */
	route = &g_syscall_table[id];
	if (!(event_policy(route->enter_event) & EP_AT_ENTER))
		return;
	count_hit();

	if (!(route->flags & UF_USED)) {
		if (capture_fault_due())
			capture_fault_err("Event associated to syscall ID %ld doesn't have an UF_USED flag. This is a bug, as the syscall_enter probe is meant only for calling fillers for system calls supporting TOCTOU mitigation through enter event generation\n",
					  id);
		return;
	}
	offer_start(&o, &pd, route->enter_event, route->flags, TP_SYS_ENTER, 0);
	offer_syscall(&o, &pd, regs, id);
	offer(&o);
}

/*
 * One record per message the call moved. The count is the call's result,
 * which the kernel keeps within the vector length it was given (argument
 * 2), and at most MMSG_MAX_MESSAGES; it is fixed before the loop, whatever
 * the recordings make of each offer. A failed call, or one that moved no
 * message, is one record.
 */
static noinline void offer_each_message(const struct syscall_route *route,
					struct pt_regs *regs, long id, long ret)
{
	struct event_offer o;
	struct probe_data pd;
	u64 vlen = (u32)arch_syscall_entry_arg(regs, 2);
	u64 count = 1, i;

	if (ret > 0)
		count = clamp_t(u64, min_t(u64, ret, vlen), 1, MMSG_MAX_MESSAGES);
	offer_start(&o, &pd, route->exit_event, route->flags, TP_SYS_EXIT, 0);
	offer_syscall(&o, &pd, regs, id);
	for (i = 0; i < count; i++) {
		pd.sys.mmsg_index = i;
		o.ts = 0;
		offer(&o);
	}
}

static __always_inline void syscall_exit(struct pt_regs *regs, long ret)
{
	struct event_offer o __uninitialized;
	struct probe_data pd __uninitialized;
	const struct syscall_route *route;
	long id = arch_syscall_nr(regs);
	u32 type, flags;

	if (BENCH_STOP_AT_ENTRY)
		return;
	if (id < 0 || morix_task_is_32bit(current))
		return;
	count_hit();
	if (id >= SYSCALL_TABLE_SIZE || BENCH_STOP_AFTER(1))
		return;

	route = &g_syscall_table[id];
	if (BENCH_STOP_AFTER(2)) {
		WRITE_ONCE(pd.sys.mmsg_index, (MORIX_BENCH_CLOCK ? wall_clock_ns() : 0) + route->flags);
		return;
	}
	if (route->flags & UF_USED) {
		u32 policy = event_policy(route->exit_event);

		/* The fork and exec probes report the child and a successful exec. */
		if ((policy & EP_ZERO_BY_TP) && ret == 0)
			return;
		if (policy & EP_MMSG) {
			offer_each_message(route, regs, id, ret);
			return;
		}
		type = route->exit_event;
		flags = route->flags;
	} else {
		/* A call without events of its own: the generic exit event. */
		type = PPME_SYSCALL_X;
		flags = UF_DROP;
	}
	offer_start(&o, &pd, type, flags, TP_SYS_EXIT, 0);
	offer_syscall(&o, &pd, regs, id);
	offer_inline(&o);
}

/*
 * Every probe body runs inside the probe guard: on a kernel that proves its
 * locking, a lock that sleeps on PREEMPT_RT taken anywhere below is reported
 * on the first run that takes it.
 */
MORIX_PROBE_GUARD(g_probe_guard);

void syscall_enter_probe(void *data, struct pt_regs *regs, long id)
{
	morix_syscall_probe_begin();
	morix_probe_guard_begin(&g_probe_guard);
	syscall_enter(regs, id);
	morix_probe_guard_end(&g_probe_guard);
	morix_syscall_probe_end();
}

void syscall_exit_probe(void *data, struct pt_regs *regs, long ret)
{
	morix_syscall_probe_begin();
	morix_probe_guard_begin(&g_probe_guard);
	syscall_exit(regs, ret);
	morix_probe_guard_end(&g_probe_guard);
	morix_syscall_probe_end();
}

/* A selected process has ended: each consumer's slot for it may be reused. */
static void selection_group_exited(pid_t tgid)
{
	struct capture_consumer *consumer;

	list_for_each_entry_rcu(consumer, &g_consumer_list, link)
		selection_exited(&consumer->selection, tgid);
}

static __always_inline void procexit(struct task_struct *p)
{
	struct event_offer o __uninitialized;
	struct probe_data pd __uninitialized;

	count_hit();
	if (is_kernel_thread())
		return;
	offer_start(&o, &pd, PPME_PROCEXIT_E, UF_KEEP, TP_SCHED_PROCESS_EXIT, 0);
	offer_process_exit(&pd, p);
	offer(&o);
	/* The group's last thread: after its exit event, its slots may go. */
	if (atomic_read(&p->signal->live) == 0)
		selection_group_exited(p->tgid);
}

void sched_process_exit_probe(void *data, struct task_struct *p)
{
	morix_probe_guard_begin(&g_probe_guard);
	procexit(p);
	morix_probe_guard_end(&g_probe_guard);
}

/* Runs with the run-queue lock held, a raw spin lock: the guard is legal here. */
MORIX_SCHED_SWITCH_PROBE(sched_switch_probe, prev, next)
{
	struct event_offer o __uninitialized;
	struct probe_data pd __uninitialized;

	morix_probe_guard_begin(&g_probe_guard);
	count_hit();
	offer_start(&o, &pd, PPME_SWITCH_E, UF_DROP | UF_NO_LOG, TP_SCHED_SWITCH,
		    0);
	offer_switch(&o, &pd, prev, next);
	offer_inline(&o);
	morix_probe_guard_end(&g_probe_guard);
}

void signal_deliver_probe(void *data, int sig, struct kernel_siginfo *info,
			  struct k_sigaction *ka)
{
	struct event_offer o __uninitialized;
	struct probe_data pd __uninitialized;

	morix_probe_guard_begin(&g_probe_guard);
	count_hit();
	offer_start(&o, &pd, PPME_SIGNALDELIVER_E, UF_USED | UF_DROP, TP_SIGNAL_DELIVER,
		    0);
	offer_signal(&pd, sig, info);
	offer(&o);
	morix_probe_guard_end(&g_probe_guard);
}

/*
 * Children of the selected join their parent's selection before their
 * first record, the fork's, is judged.
 */
static void follow_fork(struct task_struct *parent, struct task_struct *child)
{
	struct capture_consumer *consumer;

	list_for_each_entry_rcu(consumer, &g_consumer_list, link)
		selection_follow_fork(&consumer->selection, parent, child);
}

static __always_inline void proc_fork(struct task_struct *parent,
				      struct task_struct *child)
{
	struct event_offer o __uninitialized;
	struct probe_data pd __uninitialized;

	count_hit();
	if (is_kernel_thread())
		return;
	follow_fork(parent, child);
	offer_start(&o, &pd, PPME_CLONE_X, UF_KEEP, TP_SCHED_PROC_FORK, 0);
	offer_fork_child(&o, &pd, child);
	offer(&o);
}

void sched_proc_fork_probe(void *data, struct task_struct *parent,
			   struct task_struct *child)
{
	morix_probe_guard_begin(&g_probe_guard);
	proc_fork(parent, child);
	morix_probe_guard_end(&g_probe_guard);
}

static __always_inline void proc_exec(struct linux_binprm *bprm)
{
	struct event_offer o __uninitialized;
	struct probe_data pd __uninitialized;

	count_hit();
	if (is_kernel_thread())
		return;
	offer_start(&o, &pd, PPME_EXECVE_X, UF_KEEP, TP_SCHED_PROC_EXEC, 0);
	offer_exec(&o, &pd, bprm);
	offer(&o);
}

void sched_proc_exec_probe(void *data, struct task_struct *p, pid_t old_pid,
			   struct linux_binprm *bprm)
{
	morix_probe_guard_begin(&g_probe_guard);
	proc_exec(bprm);
	morix_probe_guard_end(&g_probe_guard);
}
