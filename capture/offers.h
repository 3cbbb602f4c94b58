/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * How each probe builds its offer (struct event_offer): the event, the
 * thread the record is about, the filler when it is not the row's, and what
 * the filler reads of the hit (a signal's sender among it). Everything here
 * is the same for every consumer, so a probe works it out once per hit.
 * Inline: the probes of the most frequent events keep the offer in
 * registers.
 *
 * An offer starts with offer_start, then the kind's own function adds what
 * that kind of hit brings. The tests build their offers with these same
 * functions.
 */
#ifndef MORIX_CAPTURE_OFFERS_H
#define MORIX_CAPTURE_OFFERS_H

#include <linux/compiler.h>
#include <linux/sched.h>
#include <linux/signal.h>
#include <linux/types.h>
#include <asm/current.h>

#include "capture/recorder.h"
#include "fillers/fillers.h"
#include "schema/schema.h"
#include "uapi/morix_abi.h"
#include "uapi/morix_routing.h"

/*
 * An event of the current thread, appended by the filler of its row, with
 * no system call behind it. The recording reads the task's id and the row's
 * filler itself, where it needs them: the same for every consumer, they are
 * cheaper read there than kept across the loop over the consumers.
 */
static __always_inline void offer_start(struct event_offer *o, struct probe_data *pd,
					u32 type, u32 flags, u32 tp, u64 ts)
{
	o->type = type;
	o->flags = flags;
	o->tp = tp;
	o->context_switch = false;
	o->ts = ts;
	o->task = get_current();	/* current, in C and C++ alike */
	o->syscall_id = -1;
	o->regs = NULL;
	o->filler = NULL;
	o->data = pd;
}

/*
 * A system call at entry or exit. A multi-message call starts at its first
 * message; the probe moves the index on for each further one.
 */
static __always_inline void offer_syscall(struct event_offer *o, struct probe_data *pd,
					  struct pt_regs *regs, long id)
{
	o->regs = regs;
	o->syscall_id = (s32)id;
	pd->sys.mmsg_index = 0;
}

/* A context switch, counted in cs even when its record is lost. */
static __always_inline void offer_switch(struct event_offer *o, struct probe_data *pd,
					 struct task_struct *prev, struct task_struct *next)
{
	pd->sw.prev = prev;
	pd->sw.next = next;
	o->context_switch = prev != NULL;
}

static __always_inline void offer_process_exit(struct probe_data *pd, struct task_struct *task)
{
	pd->exit.task = task;
}

/* Sender of a delivered signal, as far as the signal information tells. */
static inline s32 signal_sender(u32 sig, const struct kernel_siginfo *info)
{
	if (!info)
		return 0;
	switch (sig) {
	case SIGKILL:
	case SIGCHLD:
		return info->si_pid;
	case SIGHUP:
	case SIGINT:
	case SIGQUIT:
	case SIGTERM:
	case SIGTSTP:
		return info->si_code <= 0 ? info->si_pid : 0;
	default:
		return sig >= 32 && sig <= 64 ? info->si_pid : 0;
	}
}

static __always_inline void offer_signal(struct probe_data *pd, int sig,
					 const struct kernel_siginfo *info)
{
	/* SEND_SIG_NOINFO (0) and SEND_SIG_PRIV (1) are markers, not information. */
	if ((unsigned long)info <= 1)
		info = NULL;
	pd->signal.sig = sig;
	pd->signal.sender = signal_sender(sig, info);
}

/*
 * The new task of a fork, reported by the fork tracepoint as the event of
 * the call's exit: the record is the child's, written by the row's
 * tracepoint filler.
 */
static __always_inline void offer_fork_child(struct event_offer *o, struct probe_data *pd,
					     struct task_struct *child)
{
	pd->fork.child = child;
	o->task = child;
	o->filler = g_filler_table[o->type].tp_filler;
}

/* A successful exec, reported by the exec tracepoint as the call's exit event. */
static __always_inline void offer_exec(struct event_offer *o, struct probe_data *pd,
				       const struct linux_binprm *bprm)
{
	pd->exec.bprm = bprm;
	o->filler = g_filler_table[o->type].tp_filler;
}

/*
 * The report that CPU cpu had no ring, written in place of an event offered
 * with replaced_flags at ts: at its time, and as silent as it (an event of
 * the scheduler prints nothing from there either).
 */
static inline void offer_hotplug(struct event_offer *o, struct probe_data *pd, u32 cpu,
				 u32 replaced_flags, u64 ts)
{
	offer_start(o, pd, PPME_CPU_HOTPLUG_E, UF_KEEP | (replaced_flags & UF_NO_LOG),
		    TP_INTERNAL, ts);
	pd->hotplug.cpu = cpu;
	pd->hotplug.action = 0;
}

#endif /* MORIX_CAPTURE_OFFERS_H */
