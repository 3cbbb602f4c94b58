// SPDX-License-Identifier: GPL-2.0-only
/*
 * The per-CPU rings of a consumer: allocation, reset and freeing, in process
 * context. Writing and publishing a record are inline in capture/ring.h.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/compiler.h>
#include <linux/gfp.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/string.h>
#include <linux/timekeeping.h>
#include <linux/types.h>
#include <linux/vmalloc.h>

#include "capture/ring.h"
#include "uapi/morix_abi.h"

int init_ring_buffer(struct ring_context *ring, unsigned long dim,
		     unsigned int cpu)
{
	pr_info("initializing ring buffer for CPU %u\n", cpu);

	ring->scratch_page = (char *)__get_free_page(GFP_USER);
	if (!ring->scratch_page) {
		pr_err("Error allocating the string storage\n");
		return -ENOMEM;
	}

	ring->buffer = vmalloc(dim + RING_OVERFLOW_BYTES);
	if (!ring->buffer) {
		pr_err("Error allocating ring memory\n");
		return -ENOMEM;
	}
	memset(ring->buffer, 0, dim + RING_OVERFLOW_BYTES);

	/*
	 * The whole page is mapped to user space: it must not show anything
	 * the kernel had in it before.
	 */
	BUILD_BUG_ON(sizeof(*ring->info) > PAGE_SIZE);
	ring->info = vmalloc_user(PAGE_SIZE);
	if (!ring->info) {
		pr_err("Error allocating ring memory\n");
		return -ENOMEM;
	}

	reset_ring_buffer(ring);
	atomic_set(&ring->reentry_guard, 0);

	pr_info("CPU buffer initialized, size=%lu\n", dim);
	ring->allocated = true;
	return 0;
}

/*
 * Races with the recorder on an already allocated ring (at device open):
 * plain stores, and the consumer's reader starts after open returns.
 */
void reset_ring_buffer(struct ring_context *ring)
{
	struct ring_info *info = ring->info;

	ring->open = false;
	ring->head = 0;
	WRITE_ONCE(info->head, 0);
	WRITE_ONCE(info->tail, 0);
	ring->event_count = 0;
#define RING_COUNTER_CLEAR(name, offset, loss, ...) info->name = 0;
	MORIX_RING_COUNTERS(RING_COUNTER_CLEAR, )
#undef RING_COUNTER_CLEAR
	ring->last_stats_time = ktime_to_ns(ktime_get_with_offset(TK_OFFS_REAL));
}

void free_ring_buffer(struct ring_context *ring)
{
	if (ring->info) {
		vfree(ring->info);
		ring->info = NULL;
	}
	if (ring->buffer) {
		vfree(ring->buffer);
		ring->buffer = NULL;
	}
	if (ring->scratch_page) {
		free_page((unsigned long)ring->scratch_page);
		ring->scratch_page = NULL;
	}
}
