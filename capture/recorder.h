/* SPDX-License-Identifier: GPL-2.0-only */
/* The event recorder: one tracepoint hit into one consumer's ring. */
#ifndef MORIX_CAPTURE_RECORDER_H
#define MORIX_CAPTURE_RECORDER_H

#include <linux/types.h>

#include "encode/record_args.h"
#include "uapi/morix_routing.h"

#ifdef __cplusplus
extern "C" {
#endif

struct capture_consumer;
struct pt_regs;

/*
 * What a probe offers every consumer for one hit: everything about the
 * record that does not depend on the consumer. The probe builds it once
 * (capture/offers.h); the recorder filters, records and accounts it.
 */
struct event_offer {
	u32 type;		/* the event type */
	u32 flags;		/* the routing flags of its row (UF_*) */
	u32 tp;			/* the tracepoint that saw it, TP_INTERNAL for the recorder's own */
	bool context_switch;	/* counted in cs when it reaches a ring */
	u64 ts;			/* wall-clock time; 0: read by the first consumer that wants it */
	struct task_struct *task;	/* the thread the record is about */
	s32 syscall_id;		/* a system call's native number, else -1 */
	struct pt_regs *regs;	/* a system call's registers, else NULL */
	filler_callback filler;	/* what appends the parameters; NULL: its row's */
	const struct probe_data *data;	/* what the filler reads of the hit */
};

/*
 * Offers one hit to one consumer. Returns 1 when a record was published, 0
 * otherwise (filtered out, or counted as lost).
 */
int record_event_consumer(struct capture_consumer *consumer,
			  struct event_offer *offer);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_CAPTURE_RECORDER_H */
