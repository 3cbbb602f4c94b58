// SPDX-License-Identifier: GPL-2.0-only
/*
 * The per-CPU rings of a consumer: allocation, reset and freeing, in process
 * context. Writing and publishing a record are inline in capture/ring.h.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/compiler.h>
#include <linux/cpu.h>
#include <linux/cpumask.h>
#include <linux/delay.h>
#include <linux/gfp.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/smp.h>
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
	ring->reset_pending = false;

	pr_info("CPU buffer initialized, size=%lu\n", dim);
	ring->allocated = true;
	return 0;
}

void reset_ring_buffer(struct ring_context *ring)
{
	struct ring_info *info = ring->info;

	ring->head = 0;
	WRITE_ONCE(info->head, 0);
	WRITE_ONCE(info->tail, 0);
	ring->event_count = 0;
#define RING_COUNTER_CLEAR(name, offset, kind, ...) info->name = 0;
	MORIX_RING_COUNTERS(RING_COUNTER_CLEAR, )
#undef RING_COUNTER_CLEAR
	ring->last_stats_time = ktime_to_ns(ktime_get_with_offset(TK_OFFS_REAL));
}

/*
 * A reset must never fall between a recording's reservation and its
 * publication: the record would be published over a head and counters that
 * are no longer the ones it was reserved against. Only the ring's own CPU
 * records into it, one recording at a time behind the re-entry guard, with
 * preemption off; so the reset runs on that CPU too, in a cross-CPU call,
 * which interrupts that CPU between two instructions. If the guard shows a
 * recording there (the one the call interrupted), the reset is left to that
 * recording, which does it as it leaves the ring; the opener waits for it.
 */
struct ring_reset_call {
	struct ring_context *ring;
	bool done;
};

static void reset_here(void *arg)
{
	struct ring_reset_call *call = arg;
	struct ring_context *ring = call->ring;

	if (atomic_read(&ring->reentry_guard)) {
		WRITE_ONCE(ring->reset_pending, true);
		return;
	}
	reset_ring_buffer(ring);
	WRITE_ONCE(ring->reset_pending, false);
	call->done = true;
}

void ring_reset_deferred(struct ring_context *ring)
{
	reset_ring_buffer(ring);
	/* The reset's stores before the opener sees it done. */
	smp_store_release(&ring->reset_pending, false);
}

void reset_ring_on_cpu(struct ring_context *ring, unsigned int cpu)
{
	struct ring_reset_call call = { .ring = ring };

	/* CPUs stay as they are while this runs. */
	cpus_read_lock();
	for (;;) {
		/*
		 * A CPU that is offline records nothing: it finished its last
		 * recording before it went down.
		 */
		if (!cpu_online(cpu)) {
			reset_ring_buffer(ring);
			WRITE_ONCE(ring->reset_pending, false);
			break;
		}
		if (smp_call_function_single(cpu, reset_here, &call, 1))
			continue;	/* went offline: reset above */
		if (call.done)
			break;
		/*
		 * Left to the interrupted recording, a few microseconds at
		 * most. A call that came just after that recording looked for
		 * the request, while it still held the guard, finds the next
		 * call here to do it.
		 */
		usleep_range(10, 50);
		if (!smp_load_acquire(&ring->reset_pending))
			break;
	}
	cpus_read_unlock();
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
