// SPDX-License-Identifier: GPL-2.0-only
/*
 * morix_floor: the least a system-call recorder must do, as a yardstick for
 * bench/vm-syscall-cost. Its sys_exit probe reads the wall clock (the clock
 * morix stamps records with), writes one 34-byte record (the 26-byte morix
 * header and two 16-bit parameters) into this CPU's buffer and publishes it
 * with a release store of the buffer's head. No filters, no consumer, no
 * free-room check: nobody reads the buffers, the head just wraps.
 *
 * Loading registers the probe, unloading removes it and waits until no CPU
 * can still be running it. The parameter "records" (read only) is the number
 * of records written since the load, summed over the CPUs.
 */
#include <linux/cpumask.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/percpu.h>
#include <linux/ptrace.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/sysfs.h>
#include <linux/timekeeping.h>
#include <linux/tracepoint.h>
#include <linux/types.h>
#include <asm/barrier.h>

#define FLOOR_RING_BYTES (32u << 10) /* a power of two */
#define FLOOR_SPARE_BYTES 64u        /* a record starting near the end runs on */
#define FLOOR_EVENT_TYPE 1u

struct floor_record {
	u64 timestamp_ns;
	s64 thread_id;
	u32 record_len;
	u16 event_type;
	u32 param_count;
	u16 lengths[2];
	u16 values[2];
} __packed;

#define FLOOR_RECORD_BYTES ((u32)sizeof(struct floor_record))

static_assert(sizeof(struct floor_record) == 34, "a getppid exit is 34 bytes");
static_assert(offsetof(struct floor_record, lengths) == 26, "the header is 26 bytes");

struct floor_ring {
	u32 head; /* bytes written since the load; only this CPU writes it */
	u8 *data; /* FLOOR_RING_BYTES + FLOOR_SPARE_BYTES */
};

static DEFINE_PER_CPU(struct floor_ring, floor_rings);
static struct tracepoint *floor_tp;

/* Runs with preemption off, as every tracepoint probe. */
static void floor_sys_exit(void *unused, struct pt_regs *regs, long ret)
{
	struct floor_ring *ring = this_cpu_ptr(&floor_rings);
	u32 head = ring->head;
	struct floor_record *rec =
		(struct floor_record *)(ring->data + (head & (FLOOR_RING_BYTES - 1)));

	rec->timestamp_ns = ktime_to_ns(ktime_get_with_offset(TK_OFFS_REAL));
	rec->thread_id = current->pid;
	rec->record_len = FLOOR_RECORD_BYTES;
	rec->event_type = FLOOR_EVENT_TYPE;
	rec->param_count = 2;
	rec->lengths[0] = sizeof(u16);
	rec->lengths[1] = sizeof(u16);
	rec->values[0] = (u16)regs->syscallno;
	rec->values[1] = (u16)ret;
	smp_store_release(&ring->head, head + FLOOR_RECORD_BYTES);
}

static int records_get(char *buf, const struct kernel_param *kp)
{
	u64 n = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		n += smp_load_acquire(&per_cpu_ptr(&floor_rings, cpu)->head) / FLOOR_RECORD_BYTES;
	return sysfs_emit(buf, "%llu\n", n);
}

static const struct kernel_param_ops records_ops = {
	.get = records_get,
};
module_param_cb(records, &records_ops, NULL, 0444);
MODULE_PARM_DESC(records, "records written since the load (wraps at 2^32 bytes per CPU)");

static void find_sys_exit(struct tracepoint *tp, void *priv)
{
	struct tracepoint **found = priv;

	if (!strcmp(tp->name, "sys_exit"))
		*found = tp;
}

static void free_rings(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		struct floor_ring *ring = per_cpu_ptr(&floor_rings, cpu);

		kfree(ring->data);
		ring->data = NULL;
	}
}

static int __init floor_init(void)
{
	int cpu, err;

	for_each_possible_cpu(cpu) {
		struct floor_ring *ring = per_cpu_ptr(&floor_rings, cpu);

		ring->head = 0;
		ring->data = kzalloc_node(FLOOR_RING_BYTES + FLOOR_SPARE_BYTES,
					  GFP_KERNEL, cpu_to_node(cpu));
		if (!ring->data) {
			free_rings();
			return -ENOMEM;
		}
	}
	for_each_kernel_tracepoint(find_sys_exit, &floor_tp);
	if (!floor_tp) {
		pr_err("morix_floor: no sys_exit tracepoint\n");
		free_rings();
		return -ENOENT;
	}
	err = tracepoint_probe_register(floor_tp, floor_sys_exit, NULL);
	if (err) {
		pr_err("morix_floor: registering the sys_exit probe failed (%d)\n", err);
		free_rings();
		return err;
	}
	pr_info("morix_floor: sys_exit probe registered\n");
	return 0;
}

static void __exit floor_exit(void)
{
	tracepoint_probe_unregister(floor_tp, floor_sys_exit, NULL);
	tracepoint_synchronize_unregister();
	free_rings();
	pr_info("morix_floor: sys_exit probe removed\n");
}

module_init(floor_init);
module_exit(floor_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Floor of a system-call recorder's cost, for benchmarks");
