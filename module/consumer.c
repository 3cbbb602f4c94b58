// SPDX-License-Identifier: GPL-2.0-only
/*
 * Consumers: one per capturing thread, created by its first open of any of
 * the per-CPU devices and removed when it has closed the last one. Creation
 * and removal run under g_consumer_mutex; the probes walk g_consumer_list as
 * RCU readers, so a consumer is published only when complete and freed only
 * after a grace period.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/cpumask.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/percpu.h>
#include <linux/rculist.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/task.h>
#include <linux/vmalloc.h>
#include <asm/barrier.h>

#include "capture/consumer.h"
#include "module/morix.h"

DEFINE_MUTEX(g_consumer_mutex);
bool g_devices_ready;

/* The tracepoint reference masks have one bit per consumer slot. */
#define MAX_CONSUMER_SLOTS 32

struct capture_consumer *find_consumer(struct task_struct *owner)
{
	struct capture_consumer *consumer;

	lockdep_assert_held(&g_consumer_mutex);
	list_for_each_entry(consumer, &g_consumer_list, link)
		if (consumer->owner == owner)
			return consumer;
	return NULL;
}

/*
 * The lowest slot no live consumer holds, or -1. With at most
 * MAX_CONSUMER_SLOTS live consumers there always is one.
 */
static int free_slot(void)
{
	struct capture_consumer *consumer;
	u32 used = 0;
	int slot;

	list_for_each_entry(consumer, &g_consumer_list, link)
		used |= 1u << consumer->slot;
	for (slot = 0; slot < MAX_CONSUMER_SLOTS; slot++)
		if (!(used & (1u << slot)))
			return slot;
	return -1;
}

static unsigned int count_consumers(void)
{
	struct capture_consumer *consumer;
	unsigned int n = 0;

	list_for_each_entry(consumer, &g_consumer_list, link)
		n++;
	return n;
}

/* Builds a consumer with a ring per online CPU; not yet published. */
static struct capture_consumer *create_consumer(struct task_struct *owner,
						int slot, int *err)
{
	struct capture_consumer *consumer;
	unsigned int cpu;

	pr_info("adding new consumer %p\n", owner);

	consumer = vmalloc(sizeof(*consumer));
	if (!consumer) {
		pr_err("can't allocate consumer\n");
		*err = -ENOMEM;
		return NULL;
	}
	memset(consumer, 0, sizeof(*consumer));
	consumer->slot = slot;
	/*
	 * The identity is the task's address: hold the task so the address
	 * cannot be reused by a new thread while the consumer lives, even if
	 * the opener exits with its files still open.
	 */
	get_task_struct(owner);
	consumer->owner = owner;
	consumer->hotplug_cpu = -1;
	consumer->tracepoint_set = 0;
	consumer->buffer_bytes_dim = READ_ONCE(g_buffer_bytes_dim);

	consumer->rings = alloc_percpu(struct ring_context);
	if (!consumer->rings) {
		pr_err("can't allocate the ring buffer array\n");
		put_task_struct(owner);
		vfree(consumer);
		*err = -ENOMEM;
		return NULL;
	}
	for_each_possible_cpu(cpu) {
		struct ring_context *ring = per_cpu_ptr(consumer->rings, cpu);

		memset(ring, 0, sizeof(*ring));
	}

	for_each_online_cpu(cpu) {
		struct ring_context *ring = per_cpu_ptr(consumer->rings, cpu);

		if (init_ring_buffer(ring, consumer->buffer_bytes_dim, cpu)) {
			free_ring_buffer(ring);
			pr_err("can't initialize the ring buffer for CPU %u\n", cpu);
			check_remove_consumer(consumer, false);
			*err = -ENOMEM;
			return NULL;
		}
	}
	return consumer;
}

int ppm_open(struct inode *inode, struct file *filp)
{
	int ring_no = iminor(inode);
	struct task_struct *owner = current;
	struct capture_consumer *consumer;
	struct ring_context *ring;
	bool created = false, followed;
	int err = 0;

	filp->private_data = owner;
	if (ring_no >= nr_cpu_ids || !cpu_possible(ring_no))
		return -ENODEV;

	mutex_lock(&g_consumer_mutex);

	/* Load is still creating devices, or failed to. */
	if (!g_devices_ready) {
		err = -ENODEV;
		goto out;
	}

	consumer = find_consumer(owner);
	if (consumer) {
		if (g_verbose)
			pr_info("found already existent consumer %p\n", owner);
	} else {
		unsigned int max = min_t(unsigned int, g_max_consumers,
					 MAX_CONSUMER_SLOTS);
		int slot;

		if (count_consumers() >= max || (slot = free_slot()) < 0) {
			pr_err("maximum number of consumers reached\n");
			err = -EBUSY;
			goto out;
		}
		consumer = create_consumer(owner, slot, &err);
		if (!consumer)
			goto out;
		list_add_rcu(&consumer->link, &g_consumer_list);
		created = true;
	}

	ring = per_cpu_ptr(consumer->rings, ring_no);
	if (!ring->allocated || !ring->buffer) {
		if (created)
			check_remove_consumer(consumer, true);
		err = -ENODEV;
		goto out;
	}

	if (ring->open) {
		pr_err("invalid operation: attempting to open device %d multiple times for consumer %p\n",
		       ring_no, owner);
		err = -EBUSY;
		goto out;
	}

	if (g_verbose)
		pr_info("opening ring %d, consumer %p\n", ring_no, owner);

	followed = READ_ONCE(consumer->selection.flags) & SELECT_FOLLOW;
	consumer_set_defaults(consumer);
	/* Following is off again: the fork probe is no longer kept for it. */
	if (followed)
		set_consumer_tracepoints(consumer, consumer->tracepoint_set);
	/* The recorder may be writing into the ring on its CPU right now. */
	reset_ring_on_cpu(ring, ring_no);
	ring->open = true;
out:
	mutex_unlock(&g_consumer_mutex);
	return err;
}

int ppm_release(struct inode *inode, struct file *filp)
{
	int ring_no = iminor(inode);
	struct task_struct *owner = filp->private_data;
	struct capture_consumer *consumer;
	struct ring_context *ring;
	struct ring_info *info;
	int err = 0;

	if (ring_no >= nr_cpu_ids || !cpu_possible(ring_no))
		return -ENODEV;

	mutex_lock(&g_consumer_mutex);

	consumer = find_consumer(owner);
	if (!consumer) {
		pr_err("release: unknown consumer %p\n", owner);
		err = -EBUSY;
		goto out;
	}

	ring = per_cpu_ptr(consumer->rings, ring_no);
	if (!ring->open) {
		pr_err("attempting to close unopened device %d for consumer %p\n",
		       ring_no, owner);
		err = -EBUSY;
		goto out;
	}

	info = ring->info;
	if (g_verbose)
		pr_info("closing ring %d, consumer:%p evt:%llu" RING_COUNTERS_FMT_AFTER_EV "\n",
			ring_no, owner, (unsigned long long)info->ev
			RING_COUNTERS_ARGS_AFTER_EV(info));

	ring->open = false;
	check_remove_consumer(consumer, true);
out:
	mutex_unlock(&g_consumer_mutex);
	return err;
}

void check_remove_consumer(struct capture_consumer *consumer, bool unlink)
{
	unsigned int cpu;

	lockdep_assert_held(&g_consumer_mutex);

	for_each_possible_cpu(cpu)
		if (per_cpu_ptr(consumer->rings, cpu)->open)
			return;

	pr_info("deallocating consumer %p\n", consumer->owner);

	/* Only detaches: nothing to fail. */
	selection_reset(&consumer->selection);
	set_consumer_tracepoints(consumer, 0);

	if (unlink) {
		list_del_rcu(&consumer->link);
		/* No probe may still be looking at the consumer. */
		synchronize_rcu();
	}

	for_each_possible_cpu(cpu)
		free_ring_buffer(per_cpu_ptr(consumer->rings, cpu));
	free_percpu(consumer->rings);
	put_task_struct(consumer->owner);
	vfree(consumer);
}
