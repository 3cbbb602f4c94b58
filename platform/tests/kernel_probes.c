// SPDX-License-Identifier: GPL-2.0-only
/* Probes on every tracepoint the simulated kernel fires, as a driver writes them. */
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/percpu.h>
#include <linux/preempt.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/smp.h>
#include <linux/string.h>
#include <linux/tracepoint.h>
#include <trace/events/sched.h>
#include <trace/events/signal.h>
#include <trace/events/syscalls.h>

#include "kernel_probes.h"

// Records what a tracepoint probe was called with and in what context. Each on_ function turns its
// typed arguments into u64s for hit, which overwrites kp_last, bumps kp_calls and runs kp_hook if
// set; the two syscall probes then add the register frame. kp_register and kp_unregister attach
// and detach these probes, and kp_synchronize waits for calls still running. A small per-CPU
// counter stands apart from all this.
struct kp_hit kp_last;
int kp_calls;
void (*kp_hook)(void);

static DEFINE_PER_CPU(long, kp_pcpu) = 5;

static void hit(int tp, void *data, u64 a0, u64 a1, u64 a2, u64 a3, u64 a4)
{
	// Fields not named start at zero, so x, orig_x0 and syscallno read 0 after a probe that has no
	// frame.
	struct kp_hit h = {
		.tp = tp,
		.data = data,
		.args = { a0, a1, a2, a3, a4 },
		.preempt = preempt_count(),
		.rcu = rcu_read_lock_held(),
		.cpu = smp_processor_id(),
		.current_pid = current->pid,
	};

	kp_last = h;
	kp_calls++;
	// For the syscall probes the hook runs before frame, so it still sees zeros in x.
	if (kp_hook)
		kp_hook();
}

static void frame(const struct pt_regs *regs)
{
	unsigned int i;

	for (i = 0; i < 6; i++)
		kp_last.x[i] = regs->regs[i];
	// On arm64 x0 also carries the return value, so the first argument at entry is kept apart in
	// orig_x0.
	kp_last.orig_x0 = regs->orig_x0;
	kp_last.syscallno = regs->syscallno;
}

static void on_sys_enter(void *data, struct pt_regs *regs, long id)
{
	hit(KP_SYS_ENTER, data, (u64)regs, id, 0, 0, 0);
	// Has to come after hit, whose assignment replaces the whole of kp_last.
	frame(regs);
}

static void on_sys_exit(void *data, struct pt_regs *regs, long ret)
{
	hit(KP_SYS_EXIT, data, (u64)regs, ret, 0, 0, 0);
	frame(regs);
}

static void on_sched_switch(void *data, bool preempt, struct task_struct *prev,
			    struct task_struct *next, unsigned int prev_state)
{
	hit(KP_SCHED_SWITCH, data, preempt, (u64)prev, (u64)next, prev_state, 0);
}

static void on_process_exit(void *data, struct task_struct *p)
{
	hit(KP_SCHED_PROCESS_EXIT, data, (u64)p, 0, 0, 0, 0);
}

static void on_signal_deliver(void *data, int sig, struct kernel_siginfo *info,
			      struct k_sigaction *ka)
{
	hit(KP_SIGNAL_DELIVER, data, sig, (u64)info, (u64)ka, 0, 0);
}

static void on_process_fork(void *data, struct task_struct *parent,
			    struct task_struct *child)
{
	hit(KP_SCHED_PROCESS_FORK, data, (u64)parent, (u64)child, 0, 0, 0);
}

static void on_process_exec(void *data, struct task_struct *p, pid_t old_pid,
			    struct linux_binprm *bprm)
{
	hit(KP_SCHED_PROCESS_EXEC, data, (u64)p, old_pid, (u64)bprm, 0, 0);
}

int kp_register(enum kp_tracepoint tp, void *data)
{
	switch (tp) {
	case KP_SYS_ENTER: return register_trace_sys_enter(on_sys_enter, data);
	case KP_SYS_EXIT: return register_trace_sys_exit(on_sys_exit, data);
	case KP_SCHED_SWITCH: return register_trace_sched_switch(on_sched_switch, data);
	case KP_SCHED_PROCESS_EXIT:
		return register_trace_sched_process_exit(on_process_exit, data);
	case KP_SIGNAL_DELIVER:
		return register_trace_signal_deliver(on_signal_deliver, data);
	case KP_SCHED_PROCESS_FORK:
		return register_trace_sched_process_fork(on_process_fork, data);
	case KP_SCHED_PROCESS_EXEC:
		return register_trace_sched_process_exec(on_process_exec, data);
	default: return -EINVAL;
	}
}

// A probe is matched by function and data together, so data must be the pointer given to
// kp_register.
int kp_unregister(enum kp_tracepoint tp, void *data)
{
	switch (tp) {
	case KP_SYS_ENTER: return unregister_trace_sys_enter(on_sys_enter, data);
	case KP_SYS_EXIT: return unregister_trace_sys_exit(on_sys_exit, data);
	case KP_SCHED_SWITCH: return unregister_trace_sched_switch(on_sched_switch, data);
	case KP_SCHED_PROCESS_EXIT:
		return unregister_trace_sched_process_exit(on_process_exit, data);
	case KP_SIGNAL_DELIVER:
		return unregister_trace_signal_deliver(on_signal_deliver, data);
	case KP_SCHED_PROCESS_FORK:
		return unregister_trace_sched_process_fork(on_process_fork, data);
	case KP_SCHED_PROCESS_EXEC:
		return unregister_trace_sched_process_exec(on_process_exec, data);
	default: return -EINVAL;
	}
}

struct kp_lookup {
	const char *name;
	struct tracepoint *found;
};

// The walk can't be stopped from here, so it goes on after a match.
static void look(struct tracepoint *tp, void *priv)
{
	struct kp_lookup *l = priv;

	if (!strcmp(tp->name, l->name))
		l->found = tp;
}

int kp_register_by_name(const char *name, void *data)
{
	struct kp_lookup l = { .name = name };

	for_each_kernel_tracepoint(look, &l);
	if (!l.found)
		return -ENOENT;
	/* Any probe type goes through the untyped call: only exit's is right here. */
	return tracepoint_probe_register(l.found, (void *)on_process_exit, data);
}

struct kp_names {
	char *buf;
	size_t len;
};

// Appends at the current end. With a 16-byte buffer, "sys_enter " takes 10 bytes, a following
// "sys_exit " is cut to "sys_e", and later calls have room for the terminator alone.
static void append(struct tracepoint *tp, void *priv)
{
	struct kp_names *n = priv;
	size_t used = strlen(n->buf);

	snprintf(n->buf + used, n->len - used, "%s ", tp->name);
}

void kp_tracepoint_names(char *buf, size_t len)
{
	struct kp_names n = { buf, len };

	// append finds the end with strlen, so the buffer must start as an empty string; len has to be
	// at least 1.
	buf[0] = '\0';
	for_each_kernel_tracepoint(append, &n);
}

void kp_synchronize(void)
{
	tracepoint_synchronize_unregister();
}

void kp_pcpu_add(void)
{
	// Without this the task could move to another CPU between taking the pointer and the
	// increment, and change the wrong copy.
	preempt_disable();
	(*this_cpu_ptr(&kp_pcpu))++;
	preempt_enable();
}

long kp_pcpu_of(unsigned int cpu)
{
	return per_cpu(kp_pcpu, cpu);
}

long *kp_pcpu_ptr(unsigned int cpu)
{
	return per_cpu_ptr(&kp_pcpu, cpu);
}
