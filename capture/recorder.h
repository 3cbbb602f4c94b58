/* SPDX-License-Identifier: GPL-2.0-only */
/* The event recorder: one tracepoint hit into one consumer's ring. */
#ifndef MORIX_CAPTURE_RECORDER_H
#define MORIX_CAPTURE_RECORDER_H

#include <linux/types.h>

#include "capture/filler_args.h"
#include "uapi/morix_routing.h"

#ifdef __cplusplus
extern "C" {
#endif

struct capture_consumer;

/*
 * Offers event event_type with the routing flags of its row (UF_*) to one
 * consumer, as tracepoint tp saw it at wall-clock time ts. Returns 1 when a
 * record was published, 0 otherwise (filtered out, or counted as lost).
 */
int record_event_consumer(struct capture_consumer *consumer, u32 event_type,
			  u32 flags, u64 ts, struct probe_data *pd, u32 tp);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_CAPTURE_RECORDER_H */
