// SPDX-License-Identifier: GPL-2.0-only
/*
 * The event recorder's entry point and its cold stages: the owed drop meta
 * events, dropping mode and the hotplug report. The hot stages are inline in
 * capture/record.h.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <asm/barrier.h>

#include "capture/record.h"

static bool want_log(u32 flags)
{
	return g_verbose && !(flags & UF_NO_LOG);
}

/*
 * Writes a drop enter or exit meta event; 1 when it was published. It is
 * written from the context of the event that caused it, so it is as silent
 * as that event (UF_NO_LOG from the scheduler: no statistics line with the
 * run-queue lock held).
 */
static int record_drop_event(struct capture_consumer *consumer, u32 type,
			     u64 ts, u32 flags)
{
	struct event_offer o;
	struct probe_data none;

	offer_start(&o, &none, type, UF_KEEP | (flags & UF_NO_LOG), TP_INTERNAL, ts);
	return record_event_consumer(consumer, &o);
}

/* The drop meta events: dropping mode starts, dropping mode ends. */
struct drop_event {
	u32 type;
	const char *name;	/* in the log line of a late one */
};

static const struct drop_event drop_enter = { PPME_DROP_E, "enter" };
static const struct drop_event drop_exit = { PPME_DROP_X, "exit" };

/*
 * Writes a drop meta event that is due. *pending is 1 while it is owed; the
 * message says that an earlier attempt had failed.
 */
static void settle_drop_debt(struct capture_consumer *consumer,
			     const struct drop_event *drop, u64 ts, u32 flags,
			     u32 *pending)
{
	if (record_drop_event(consumer, drop->type, ts, flags)) {
		if (READ_ONCE(*pending) && want_log(flags))
			pr_err("consumer:%p drop %s event delayed insert\n",
			       consumer->owner, drop->name);
		WRITE_ONCE(*pending, 0);
	} else {
		WRITE_ONCE(*pending, 1);
	}
}

/* Owed meta events first, one per event, enter before exit. */
static void settle_debts(struct capture_consumer *consumer, u64 ts, u32 flags)
{
	if (READ_ONCE(consumer->pending_drop_enter))
		settle_drop_debt(consumer, &drop_enter, ts, flags,
				 &consumer->pending_drop_enter);
	else if (READ_ONCE(consumer->pending_drop_exit))
		settle_drop_debt(consumer, &drop_exit, ts, flags,
				 &consumer->pending_drop_exit);
}

/* Whether the call's argument has one of the values that let it through. */
static bool dropping_keeps(const struct dropping_keep *keep, const struct pt_regs *regs)
{
	u64 val = arch_syscall_entry_arg(regs, keep->arg);
	unsigned int i;

	for (i = 0; i < keep->n && i < DROPPING_KEEP_MAX; i++)
		if (val == keep->values[i])
			return true;
	return false;
}

/*
 * Dropping mode, before any ring is touched: the event table's exceptions,
 * the routing flags, then sampling. Returns true when the event goes on to
 * be recorded.
 */
static bool pass_dropping(struct capture_consumer *consumer, u32 type, u32 flags,
			  u64 ts, struct pt_regs *regs)
{
	const struct filler_entry *entry = &g_filler_table[type];
	u32 interval;

	if ((entry->policy & EP_DROPPING_FAILED) && regs && arch_syscall_retval(regs) < 0)
		return false;
	if (entry->dropping_keep && regs && !dropping_keeps(entry->dropping_keep, regs))
		return false;
	if (flags & UF_KEEP)
		return true;
	if (flags & UF_DROP)
		return false;

	/*
	 * Each second starts with interval ns that are recorded. Read after
	 * dropping mode was seen on (pairs with the write barrier of a
	 * consumer's reset to its defaults).
	 */
	smp_rmb();
	interval = READ_ONCE(consumer->sampling_interval_ns);
	if (interval < NSEC_PER_SECOND && (ts % NSEC_PER_SECOND) >= interval) {
		if (READ_ONCE(consumer->dropping_active))
			return false;
		WRITE_ONCE(consumer->dropping_active, 1);
		settle_drop_debt(consumer, &drop_enter, ts, flags,
				 &consumer->pending_drop_enter);
		return false;
	}
	if (READ_ONCE(consumer->dropping_active)) {
		WRITE_ONCE(consumer->dropping_active, 0);
		settle_drop_debt(consumer, &drop_exit, ts, flags,
				 &consumer->pending_drop_exit);
	}
	return true;
}

bool recorder_owed_and_dropping(struct capture_consumer *consumer, u32 type,
				u32 flags, u64 ts, struct pt_regs *regs)
{
	settle_debts(consumer, ts, flags);
	return !READ_ONCE(consumer->dropping_mode) ||
	       pass_dropping(consumer, type, flags, ts, regs);
}

/*
 * The hotplug report is an offer of its own, built here where the recorder
 * finds it owed; it is recorded in CPU 0's ring like any other.
 */
int record_hotplug_report(struct capture_consumer *consumer, u32 flags, u64 ts)
{
	struct event_offer report;
	struct probe_data data;
	struct recording r;

	offer_hotplug(&report, &data, (u32)READ_ONCE(consumer->hotplug_cpu), flags, ts);
	r.consumer = consumer;
	r.o = &report;
	r.type = report.type;
	if (!current_ring(&r))
		return 0;
	return record_in_ring(&r);
}

bool selection_in_cgroup(const struct process_selection *sel, struct task_struct *task)
{
	unsigned int level, i;
	struct cgroup *cg = morix_task_dfl_cgroup(task);
	u64 id;

	/* After the flag (pairs with the control command's write barriers). */
	smp_rmb();
	id = READ_ONCE(sel->cgroup_id);

	if (!cg)
		return false;
	level = morix_cgroup_level(cg);
	if (level >= MORIX_SELECT_CGROUP_LEVELS)
		level = MORIX_SELECT_CGROUP_LEVELS - 1;
	for (i = 0; i <= level; i++)
		if (morix_cgroup_ancestor_id(cg, i) == id)
			return true;
	return false;
}

int record_event_consumer(struct capture_consumer *consumer,
			  struct event_offer *offer)
{
	return record_event(consumer, offer);
}
