/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * One ring as the kernel keeps it: its shared ring_info page, the data buffer
 * with the overflow area behind it, and the recorder's private state. The
 * record layout and the page are in uapi/morix_abi.h.
 *
 *   buffer: | ring proper, D bytes | overflow, RING_OVERFLOW_BYTES |
 *                  ^ tail (user)   ^ head (kernel)
 *
 * A record starts at head and may run past D into the overflow area; before
 * it is published the spilled part is copied to offset 0, where the reader's
 * second mapping of the data shows it right after offset D - 1.
 */
#ifndef MORIX_CAPTURE_RING_H
#define MORIX_CAPTURE_RING_H

#include <linux/atomic.h>
#include <linux/compiler.h>
#include <linux/stddef.h>
#include <linux/string.h>
#include <linux/types.h>
#include <asm/barrier.h>

#include "uapi/morix_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes after the ring proper that only the kernel writes. */
#define RING_OVERFLOW_BYTES 8192u
/* Most bytes a record may run past the end of the ring proper. */
#define RING_MAX_SPILL (RING_OVERFLOW_BYTES - 1)

/* Kernel-side state of one ring: one per possible CPU and consumer. */
struct ring_context {
	bool allocated;
	bool open;
	struct ring_info *info;
	char *buffer;            /* buffer_bytes_dim + RING_OVERFLOW_BYTES */
	/*
	 * Where the next record starts. The copy in info is for the reader
	 * only: user space can write that page, so the recorder never reads
	 * its own position back from it.
	 */
	u32 head;
	u64 last_stats_time;
	u32 event_count;
	atomic_t reentry_guard;
	/*
	 * A reset asked for by an open while a recording on the ring's CPU
	 * was in progress: the recording does it when it leaves the ring.
	 * Written on the ring's CPU only.
	 */
	bool reset_pending;
	char *scratch_page;      /* PAGE_SIZE bytes for the fillers */
};

/* Free bytes of a ring with head h, tail t and size D; one byte stays empty. */
static inline u32 ring_free_space(u32 h, u32 t, u32 dim)
{
	return h < t ? t - h - 1 : dim + t - h - 1;
}

/*
 * Bytes a record starting at h may use when free bytes are free: it may
 * spill into the overflow area.
 */
static inline u32 ring_room(u32 h, u32 free, u32 dim)
{
	u32 to_end = dim - h + RING_MAX_SPILL;

	return free < to_end ? free : to_end;
}

static inline u32 ring_record_room(u32 h, u32 t, u32 dim)
{
	return ring_room(h, ring_free_space(h, t, dim), dim);
}

/* Allocation and reset, in process context. */
int init_ring_buffer(struct ring_context *ring, unsigned long dim,
		     unsigned int cpu);
/*
 * Empties the ring: head, tail, event count and counters to 0, statistics
 * time to now. Only where no recording into the ring can be in progress.
 */
void reset_ring_buffer(struct ring_context *ring);
/*
 * Resets the ring of cpu, which the recorder may be writing: on that CPU,
 * between two recordings. Process context; may sleep.
 */
void reset_ring_on_cpu(struct ring_context *ring, unsigned int cpu);
/* The recorder's part of that, as it leaves the ring with a reset pending. */
void ring_reset_deferred(struct ring_context *ring);
void free_ring_buffer(struct ring_context *ring);

/*
 * Writes the header of a record at head, all but its length. Only the
 * recorder on the ring's own CPU calls this; the header may cross the end of
 * the ring proper into the overflow area.
 */
static __always_inline void ring_write_header(char *buffer, u32 head, u64 ts, s64 tid,
					      u16 event_type, u32 nparams)
{
	char *hdr = buffer + head;
	u32 len = 0;	/* written when the record is published */

	memcpy(hdr + offsetof(struct event_header, timestamp_ns), &ts, sizeof(ts));
	memcpy(hdr + offsetof(struct event_header, thread_id), &tid, sizeof(tid));
	memcpy(hdr + offsetof(struct event_header, record_len), &len, sizeof(len));
	memcpy(hdr + offsetof(struct event_header, event_type), &event_type,
	       sizeof(event_type));
	memcpy(hdr + offsetof(struct event_header, param_count), &nparams,
	       sizeof(nparams));
}

/*
 * Completes the record at head and makes it visible. Returns the new head.
 * Only the recorder on the ring's own CPU calls this.
 */
static __always_inline u32 ring_publish(struct ring_info *info, char *buffer, u32 dim,
					 u32 head, u32 record_len)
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

/*
 * The counters for the log lines that print them:
 *   pr_info("..." RING_COUNTERS_FMT "\n", ... RING_COUNTERS_ARGS(info));
 * prints ", ev:1, dr_buf:0, ..., cs:3". The _AFTER_EV forms leave out ev.
 */
#define RING_COUNTER_FMT_(name, offset, kind, ...) ", " #name ":%llu"
#define RING_COUNTER_ARG_(name, offset, kind, info) , (unsigned long long)(info)->name
#define RING_COUNTERS_FMT MORIX_RING_COUNTERS(RING_COUNTER_FMT_, )
#define RING_COUNTERS_FMT_AFTER_EV MORIX_RING_COUNTERS_AFTER_EV(RING_COUNTER_FMT_, )
#define RING_COUNTERS_ARGS(info) MORIX_RING_COUNTERS(RING_COUNTER_ARG_, info)
#define RING_COUNTERS_ARGS_AFTER_EV(info) \
	MORIX_RING_COUNTERS_AFTER_EV(RING_COUNTER_ARG_, info)

#ifdef __cplusplus
}
#endif

#endif /* MORIX_CAPTURE_RING_H */
