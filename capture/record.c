// SPDX-License-Identifier: GPL-2.0-only
/* Writing a record into a ring and publishing it to the reader. */
#include <linux/compiler.h>
#include <linux/string.h>
#include <linux/types.h>
#include <asm/barrier.h>

#include "capture/morix_abi.h"
#include "capture/recorder.h"

void ring_write_header(char *buffer, u32 head, u64 ts, s64 tid,
		       u16 event_type, u32 nparams)
{
	struct event_header hdr = {
		.timestamp_ns = ts,
		.thread_id = tid,
		.event_type = event_type,
		.param_count = nparams,
	};

	/* May cross the end of the ring proper into the overflow area. */
	memcpy(buffer + head, &hdr, sizeof(hdr));
}

/*
 * Completes the record at head and makes it visible. Returns the new head.
 * Only the recorder on the ring's own CPU calls this.
 */
u32 ring_publish(struct ring_info *info, char *buffer, u32 dim, u32 head,
		 u32 record_len)
{
	u32 next = head + record_len;

	memcpy(buffer + head + offsetof(struct event_header, record_len),
	       &record_len, sizeof(record_len));

	if (next >= dim) {
		/* The reader sees offset dim + k as offset k: copy the spill back. */
		if (next > dim)
			memcpy(buffer, buffer + dim, next - dim);
		next -= dim;
	}

	/* Pairs with the reader's acquire load of head. */
	smp_wmb();
	WRITE_ONCE(info->head, next);
	return next;
}
