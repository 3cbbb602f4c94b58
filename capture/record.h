/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The event recorder: turns the offer of one tracepoint hit (struct
 * event_offer, which the probe built: capture/offers.h) into at most one
 * record in one consumer's ring of the current CPU. Runs in probe context
 * with preemption disabled, inside the probe's RCU read section: it never
 * sleeps, allocates nothing and takes no lock. Every event it is offered is either published or
 * counted in exactly one loss counter of the ring (after the re-entry guard).
 *
 * A recording goes through these stages, each a function here or, for the
 * cold ones, in capture/recorder.c:
 *
 *   wanted           the consumer's tracepoint set, system-call mask,
 *                    failed-call filter and process selection (nothing
 *                    touched yet; capture/select.h); then the clock,
 *                    read once per hit by the first consumer that wants it
 *   recorded_type    the offer's event, or its raw form for a consumer
 *                    that asked for raw calls (the filler table's raw_form)
 *   settle_debts     drop meta events owed from an earlier failure
 *   pass_dropping    dropping mode: the event table's exceptions, then sampling
 *   current_ring     the CPU's ring; a CPU without one owes a hotplug report,
 *                    which CPU 0 then records in place of what it is offered
 *                    (record_hotplug_report, an offer of its own)
 *   ring_enter       the re-entry guard: one writer per ring
 *   reserve          room for header and length table; the header
 *   record_generic_inline
 *                    the generic exit's numbers, appended here when the
 *                    row's filler is f_sys_generic and they fit the inline
 *                    encoder
 *   working_record   otherwise the working record for the filler
 *   run_filler       the filler (the offer's, else its row's) appends the
 *                    event's parameters
 *   account          publish, or count the loss
 *   log_stats_due    the verbose statistics line, once a second
 *
 * What the event is, whose thread, a filler other than the row's and what
 * the filler reads is the offer's; per-event facts (which counter a full ring
 * moves, the dropping exceptions, the raw form a consumer may ask for) come
 * from the filler table's columns, never from event numbers here.
 *
 * The hot stages are inline in this header: capture/recorder.c builds
 * record_event_consumer from them, and the probes of the most frequent
 * events (system-call exits, context switches) inline them to spare a call
 * per consumer.
 */
#ifndef MORIX_CAPTURE_RECORD_H
#define MORIX_CAPTURE_RECORD_H

#include <linux/atomic.h>
#include <linux/bitops.h>
#include <linux/compiler.h>
#include <linux/kernel.h>
#include <linux/ktime.h>
#include <linux/percpu.h>
#include <linux/printk.h>
#include <linux/smp.h>
#include <linux/timekeeping.h>

#include "arch/arch.h"
#include "capture/bench_stop.h"
#include "capture/consumer.h"
#include "capture/offers.h"
#include "capture/recorder.h"
#include "capture/ring.h"
#include "compat/compat.h"
#include "compat/fault_log.h"
#include "fillers/fillers.h"
#include "fillers/generic.h"
#include "schema/schema.h"

#define NSEC_PER_SECOND 1000000000ull

/* The counters follow each other from ev on: full_counter indexes them. */
#define RING_COUNTER_IS_INDEXED(name, offset, kind, ...)                     \
	_Static_assert(offsetof(struct ring_info, name) ==                     \
		      offsetof(struct ring_info, ev) + 8 * RING_COUNTER_##name, \
		      #name " indexable");
MORIX_RING_COUNTERS(RING_COUNTER_IS_INDEXED, )
#undef RING_COUNTER_IS_INDEXED

static inline uint64_t *ring_counter(struct ring_info *info, unsigned int index)
{
	return &info->ev + index;
}

/* One recording: what every stage after the filters needs. */
struct recording {
	struct capture_consumer *consumer;
	const struct event_offer *o;	/* what is recorded */
	u32 type;		/* the offer's event, or its row's raw form (recorded_type) */
	struct ring_context *ring;
	struct ring_info *info;
	const struct filler_entry *entry;	/* the type's row of the filler table */
	u32 free;		/* free bytes of the ring before this record */
	u32 head;		/* where this record starts */
	u32 room;		/* bytes this record may take */
	u32 nparams;
	s64 tid;		/* the thread the record is about */
	int cpu;
};

/* The time of the records. */
static __always_inline u64 wall_clock_ns(void)
{
	return ktime_to_ns(ktime_get_with_offset(TK_OFFS_REAL));
}

/* Interest filters, before anything is touched. */
static __always_inline bool wanted(const struct capture_consumer *consumer,
				   const struct event_offer *o)
{
	/*
	 * The recorder's own meta events are about the consumer, not a thread.
	 * The selection comes before the mask: a call of a process that is not
	 * selected costs what one the mask leaves out does.
	 */
	if (o->tp != TP_INTERNAL &&
	    (!(READ_ONCE(consumer->tracepoint_set) & (1u << o->tp)) ||
	     !selection_wants(&consumer->selection, o->task)))
		return false;
	if (o->syscall_id >= 0) {
		/* The probes offer no number past the mask; none is read past it. */
		if (o->syscall_id < SYSCALL_TABLE_SIZE &&
		    !test_bit(o->syscall_id, consumer->syscall_mask))
			return false;
		if (o->tp == TP_SYS_EXIT && READ_ONCE(consumer->drop_failed_syscalls) &&
		    arch_syscall_retval(o->regs) < 0)
			return false;
	}
	return true;
}

/*
 * Owed drop events, then dropping mode and sampling (capture/recorder.c).
 * Returns true when the event goes on to be recorded.
 */
bool recorder_owed_and_dropping(struct capture_consumer *consumer, u32 type,
				u32 flags, u64 ts, struct pt_regs *regs);

/*
 * Records, on CPU 0, the owed hotplug report in place of an event offered
 * with flags at ts; 1 when it was published.
 */
int record_hotplug_report(struct capture_consumer *consumer, u32 flags, u64 ts);

/*
 * The ring of the current CPU. A CPU that was offline when the consumer was
 * created has none: the consumer then owes a hotplug report (see
 * owed_hotplug).
 */
static __always_inline bool current_ring(struct recording *r)
{
	struct capture_consumer *consumer = r->consumer;

	r->cpu = smp_processor_id();
	r->ring = this_cpu_ptr(consumer->rings);
	r->info = r->ring->info;
	if (unlikely(!r->info)) {
		WRITE_ONCE(consumer->hotplug_cpu, r->cpu);
		return false;
	}
	return true;
}

/*
 * Whether a hotplug report is owed here: on CPU 0 it replaces every event
 * recorded from then on (record_hotplug_report, capture/recorder.c).
 */
static __always_inline bool owed_hotplug(const struct recording *r)
{
	return unlikely(r->cpu == 0 && READ_ONCE(r->consumer->hotplug_cpu) != -1);
}

/*
 * The re-entry guard: a nested recording on this CPU (an interrupt hitting a
 * tracepoint while a filler runs) is counted and dropped. Only the ring's
 * own CPU ever touches the guard, with preemption disabled, and a nested
 * recording has put the guard back before the one it interrupted goes on:
 * an interrupt between the load and the store of an update sees and leaves
 * the value that the interrupted code then stores. So plain loads and
 * stores, kept in program order around the recording by compiler barriers,
 * are all the guard needs; no atomic read-modify-write.
 */
static __always_inline bool ring_enter(struct recording *r)
{
	atomic_t *guard = &r->ring->reentry_guard;
	int depth = atomic_read(guard) + 1;

	atomic_set(guard, depth);
	barrier();
	if (unlikely(depth != 1)) {
		r->info->pr++;
		atomic_set(guard, depth - 1);
		return false;
	}
	return true;
}

static __always_inline void ring_leave(struct recording *r)
{
	struct ring_context *ring = r->ring;
	atomic_t *guard = &ring->reentry_guard;

	barrier();
	/*
	 * An open asked for a reset while this recording was in progress (its
	 * cross-CPU call interrupted it): done here, still behind the guard.
	 */
	if (unlikely(READ_ONCE(ring->reset_pending)))
		ring_reset_deferred(ring);
	atomic_set(guard, atomic_read(guard) - 1);
}

/*
 * Room for the header and the length table, then the header. False when the
 * ring is too full (counted in dr_buf).
 */
static __always_inline bool reserve(struct recording *r)
{
	struct ring_context *ring = r->ring;
	const struct event_offer *o = r->o;
	u32 dim = (u32)r->consumer->buffer_bytes_dim;
	u32 head = ring->head;
	u32 tail = READ_ONCE(r->info->tail);

	r->nparams = g_event_info[r->type].nparams;
	r->entry = &g_filler_table[r->type];
	r->head = head;
	r->info->ev++;
	/* tail comes from user space: a value outside the ring leaves no room. */
	r->free = tail < dim ? ring_free_space(head, tail, dim) : 0;
	if (r->free < EVENT_HEADER_LEN + 2 * r->nparams) {
		r->info->dr_buf++;
		return false;
	}

	r->tid = task_pid_nr(o->task);
	ring_write_header(ring->buffer, head, o->ts, r->tid, r->type, r->nparams);
	r->room = ring_room(head, r->free, dim);
	return true;
}

/* The working record: where the parameters go, what the filler reads. */
static __always_inline void working_record(struct recording *r, struct filler_args *args)
{
	struct ring_context *ring = r->ring;
	const struct event_offer *o = r->o;

	filler_args_start(args, &r->consumer->settings, ring->buffer + r->head + EVENT_HEADER_LEN,
			  r->room - EVENT_HEADER_LEN, r->type, r->nparams);
	args->event_count = ring->event_count;
	args->probe = o->data;
	args->scratch_page = ring->scratch_page;
	args->dpid = (s32)r->tid;
	args->fd = 0;
	args->apply_snaplen = false;
	args->regs = o->regs;
	args->syscall_id = o->syscall_id;
}

/* The offer's filler, else its row's. */
static __always_inline filler_callback filler_of(const struct recording *r)
{
	return r->o->filler ? r->o->filler : r->entry->filler;
}

/* The filler appends the event's parameters. */
static __always_inline int run_filler(struct recording *r, struct filler_args *args)
{
	filler_callback filler = filler_of(r);

	if (unlikely(!filler)) {
		if (capture_fault_due())
			capture_fault_err("corrupted filler for event type %d: NULL callback\n",
					  (int)r->type);
		return FILL_OK;
	}
	return filler(args);
}

/* Publishes the record, or counts why it is lost. Returns 1 when published. */
static __always_inline int account(struct recording *r, const struct filler_args *args,
				   int res)
{
	struct ring_context *ring = r->ring;
	struct ring_info *info = r->info;
	unsigned int extra;

	switch (res) {
	case FILL_OK:
		if (unlikely(args->curarg != args->nargs)) {
			if (capture_fault_due())
				capture_fault_err("corrupted filler for event type %d (added %u args, should have added %u)\n",
						  (int)r->type, args->curarg, args->nargs);
			info->dr_buf++;
			return 0;
		}
		ring->head = ring_publish(info, ring->buffer,
					  (u32)r->consumer->buffer_bytes_dim, r->head,
					  args->data_offset + EVENT_HEADER_LEN);
		ring->event_count++;
		return 1;
	case FILL_BUFFER_FULL:
		info->dr_buf++;
		extra = r->entry->full_counter;
		if (extra)
			(*ring_counter(info, extra))++;
		return 0;
	case FILL_BAD_USER_MEMORY:
		info->dr_pf++;
		return 0;
	case FILL_SKIP:
		return 0;
	default:
		info->dr_buf++;
		return 0;
	}
}

/* The verbose statistics line, when more than a second has passed. */
static __always_inline void log_stats_due(struct recording *r)
{
	struct ring_context *ring = r->ring;
	u64 dim = (u32)r->consumer->buffer_bytes_dim;

	if (likely(r->o->ts - ring->last_stats_time - 1 <= NSEC_PER_SECOND) ||
	    (r->o->flags & UF_NO_LOG))
		return;
	if (g_verbose)
		pr_info("consumer:%p CPU:%d, use:%lu%%" RING_COUNTERS_FMT "\n",
			r->consumer->owner, r->cpu,
			(unsigned long)((dim - 1 - r->free) * 100 / dim)
			RING_COUNTERS_ARGS(r->info));
	ring->last_stats_time = r->o->ts;
}

/*
 * The generic exit event, when its row names f_sys_generic, and its raw form
 * (raw, the row names f_sys_raw): its numbers appended by the inline encoder
 * into a working record of its own that holds only what the encoder and the
 * register reads use, which stays in registers. True when that finished the
 * record (published, or its loss counted by account); false when a
 * parameter wants the whole encoder, and the filler then writes the record
 * anew on the ordinary working record.
 */
static __always_inline bool record_generic_inline(struct recording *r, bool raw,
						  int *published)
{
	struct filler_args args __uninitialized;
	const struct event_offer *o = r->o;

	filler_args_start(&args, &r->consumer->settings,
			  r->ring->buffer + r->head + EVENT_HEADER_LEN, r->room - EVENT_HEADER_LEN,
			  r->type, r->nparams);
	args.syscall_id = o->syscall_id;
	args.regs = o->regs;
	if ((raw ? raw_call_params(&args, true) : generic_exit_params(&args, true)) != FILL_OK)
		return false;
	if (!BENCH_STOP_AFTER(7))
		*published = account(r, &args, FILL_OK);
	return true;
}

/*
 * The recording in the ring found: the re-entry guard, the room, the
 * filler, publication or loss, the statistics line.
 */
static __always_inline int record_in_ring(struct recording *r)
{
	struct filler_args args __uninitialized;
	int published = 0;

	if (!ring_enter(r))
		return 0;
	if (BENCH_STOP_AFTER(5)) {
		ring_leave(r);
		return 0;
	}
	if (reserve(r)) {
		filler_callback filler = filler_of(r);
		int res;

		/* The generic exit first: the most frequent record pays one test. */
		if (!BENCH_STOP_AFTER(6) &&
		    ((filler == f_sys_generic && record_generic_inline(r, false, &published)) ||
		     (filler == f_sys_raw && record_generic_inline(r, true, &published))))
			goto done;
		working_record(r, &args);
		res = BENCH_STOP_AFTER(6) ? FILL_SKIP : run_filler(r, &args);
		if (!BENCH_STOP_AFTER(7))
			published = account(r, &args, res);
	}
done:
	log_stats_due(r);
	ring_leave(r);
	return published;
}

/*
 * The event a consumer records for an offer: the row's raw form when the
 * consumer asked for raw calls and the row has one, else the offer's. A
 * consumer with the setting off pays one load of its own settings and a
 * branch; the generic exit's inline path stays as it was for it.
 */
static __always_inline u32 recorded_type(const struct capture_consumer *consumer,
					 const struct event_offer *o)
{
	u32 raw;

	if (likely(!READ_ONCE(consumer->raw_calls)))
		return o->type;
	raw = g_filler_table[o->type].raw_form;
	return raw ? raw : o->type;
}

/*
 * One recording. The probes of the most frequent events call it with an
 * offer they built inline: nothing here takes the offer's address, so its
 * fields stay in registers and its constant ones fold the stages that do
 * not apply away.
 */
static __always_inline int record_event(struct capture_consumer *consumer,
					 struct event_offer *o)
{
	struct recording r __uninitialized;
	u32 type;

	if (!wanted(consumer, o) || BENCH_STOP_AFTER(3))
		return 0;
	/*
	 * The clock is read once an event is wanted, by the first consumer that
	 * wants it: the calls a consumer turns away (masked, not selected) do
	 * not pay for it.
	 */
	if (!o->ts)
		o->ts = wall_clock_ns();
	type = recorded_type(consumer, o);

	/* Owed events and dropping mode, when there are any. */
	if (unlikely(READ_ONCE(consumer->pending_drop_enter) |
		     READ_ONCE(consumer->pending_drop_exit) |
		     READ_ONCE(consumer->dropping_mode)) &&
	    !(event_policy(type) & EP_META) &&
	    !recorder_owed_and_dropping(consumer, type, o->flags, o->ts, o->regs))
		return 0;

	r.consumer = consumer;
	r.o = o;
	r.type = type;
	if (!current_ring(&r) || BENCH_STOP_AFTER(4))
		return 0;
	/* A switch that a hotplug report replaces is not counted. */
	if (owed_hotplug(&r))
		return record_hotplug_report(consumer, o->flags, o->ts);
	if (o->context_switch)
		r.info->cs++;
	return record_in_ring(&r);
}

#endif /* MORIX_CAPTURE_RECORD_H */
