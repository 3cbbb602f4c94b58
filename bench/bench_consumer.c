// SPDX-License-Identifier: GPL-2.0-only
/* A consumer built directly from the module's pieces, for the benchmarks. */
#include <linux/cpumask.h>
#include <linux/percpu.h>
#include <linux/string.h>
#include <linux/vmalloc.h>

#include "bench/bench_consumer.h"
#include "capture/consumer.h"
#include "module/morix.h"

struct capture_consumer *bench_consumer_create(unsigned long dim)
{
	struct capture_consumer *c = vmalloc(sizeof(*c));
	unsigned int cpu;

	if (!c)
		return NULL;
	memset(c, 0, sizeof(*c));
	c->hotplug_cpu = -1;
	consumer_set_defaults(c);
	c->buffer_bytes_dim = dim;
	c->tracepoint_set = ~0u;
	memset(c->syscall_mask, 0xff, sizeof(c->syscall_mask));
	c->rings = alloc_percpu(struct ring_context);
	for_each_possible_cpu(cpu)
		memset(per_cpu_ptr(c->rings, cpu), 0, sizeof(struct ring_context));
	for_each_online_cpu(cpu)
		init_ring_buffer(per_cpu_ptr(c->rings, cpu), dim, cpu);
	return c;
}

struct ring_context *bench_consumer_ring(struct capture_consumer *c, unsigned int cpu)
{
	return per_cpu_ptr(c->rings, cpu);
}

void bench_consumer_destroy(struct capture_consumer *c)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		free_ring_buffer(per_cpu_ptr(c->rings, cpu));
	free_percpu(c->rings);
	vfree(c);
}
