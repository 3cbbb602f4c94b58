// SPDX-License-Identifier: GPL-2.0-only
/*
 * The event recorder's entry point and its cold stages: the owed drop meta
 * events and dropping mode. The hot stages are inline in capture/record.h.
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
	struct probe_data empty = { .kind = PROBE_NONE };

	return record_event_consumer(consumer, type, UF_KEEP | (flags & UF_NO_LOG),
				     ts, &empty, TP_INTERNAL);
}

/*
 * Writes a drop meta event that is due. *pending is 1 while it is owed; the
 * message says that an earlier attempt had failed.
 */
static void settle_drop_debt(struct capture_consumer *consumer, u32 type,
			     u64 ts, u32 flags, u32 *pending)
{
	if (record_drop_event(consumer, type, ts, flags)) {
		if (READ_ONCE(*pending) && want_log(flags))
			pr_err("consumer:%p drop %s event delayed insert\n",
			       consumer->owner,
			       type == PPME_DROP_E ? "enter" : "exit");
		WRITE_ONCE(*pending, 0);
	} else {
		WRITE_ONCE(*pending, 1);
	}
}

/* Owed meta events first, one per event, enter before exit. */
static void settle_debts(struct capture_consumer *consumer, u64 ts, u32 flags)
{
	if (READ_ONCE(consumer->pending_drop_enter))
		settle_drop_debt(consumer, PPME_DROP_E, ts, flags,
				 &consumer->pending_drop_enter);
	else if (READ_ONCE(consumer->pending_drop_exit))
		settle_drop_debt(consumer, PPME_DROP_X, ts, flags,
				 &consumer->pending_drop_exit);
}

/* fcntl commands that change the descriptor table: F_DUPFD, F_SETFD, F_DUPFD_CLOEXEC. */
static bool is_fd_table_cmd(u64 cmd)
{
	return cmd == 0 || cmd == 2 || cmd == 1030;
}

/*
 * Dropping mode, before any ring is touched: the event table's exceptions,
 * the routing flags, then sampling. Returns true when the event goes on to
 * be recorded.
 */
static bool pass_dropping(struct capture_consumer *consumer, u32 type,
			  u32 flags, u64 ts, const struct probe_data *pd)
{
	u32 policy = event_policy(type);
	u32 interval;

	if ((policy & EP_DROPPING_FAILED) && pd->regs &&
	    arch_syscall_retval(pd->regs) < 0)
		return false;
	if ((policy & EP_DROPPING_FD_CMDS) && pd->regs &&
	    !is_fd_table_cmd(arch_syscall_entry_arg(pd->regs, 1)))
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
		settle_drop_debt(consumer, PPME_DROP_E, ts, flags,
				 &consumer->pending_drop_enter);
		return false;
	}
	if (READ_ONCE(consumer->dropping_active)) {
		WRITE_ONCE(consumer->dropping_active, 0);
		settle_drop_debt(consumer, PPME_DROP_X, ts, flags,
				 &consumer->pending_drop_exit);
	}
	return true;
}

bool recorder_owed_and_dropping(struct capture_consumer *consumer, u32 type,
				u32 flags, u64 ts, const struct probe_data *pd)
{
	settle_debts(consumer, ts, flags);
	return !READ_ONCE(consumer->dropping_mode) ||
	       pass_dropping(consumer, type, flags, ts, pd);
}

int record_event_consumer(struct capture_consumer *consumer, u32 event_type,
			  u32 flags, u64 ts, struct probe_data *pd, u32 tp)
{
	return record_event(consumer, event_type, flags, ts, pd, pd->kind, tp);
}
