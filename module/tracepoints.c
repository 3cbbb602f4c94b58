// SPDX-License-Identifier: GPL-2.0-only
/*
 * Attachment of the probes to kernel tracepoints on demand: a probe is
 * registered when the first consumer wants its tracepoint and unregistered
 * when the last one gives it up. Everything here runs under g_consumer_mutex.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/percpu.h>
#include <linux/rcupdate.h>
#include <linux/srcu.h>
#include <linux/tracepoint.h>

#include "capture/consumer.h"
#include "module/morix.h"

const char *const tracepoint_names[TP_NUM_NAMED] = {
#define TP_NAME(id, nr, name) [id] = name,
	MORIX_TRACEPOINTS(TP_NAME)
#undef TP_NAME
};

/* Kernel tracepoints found at load and the probe each one gets. */
struct tracepoint *g_tp[TP_NUM_NAMED];
void *g_tp_probe[TP_NUM_NAMED];

u32 g_tracepoints_attached;
u32 g_tracepoints_refs[TP_NUM_NAMED];

/* Bits 4 and 5 have no tracepoint: only their bookkeeping changes. */
static int attach(unsigned int i)
{
	if (!g_tp[i] || !g_tp_probe[i])
		return 0;
	return tracepoint_probe_register(g_tp[i], g_tp_probe[i], NULL);
}

static int detach(unsigned int i)
{
	if (!g_tp[i] || !g_tp_probe[i])
		return 0;
	return tracepoint_probe_unregister(g_tp[i], g_tp_probe[i], NULL);
}

/*
 * Tracepoints whose probe the kernel would not unregister: they stay
 * attached, and the module holds one reference on itself while there are
 * any, so that it is never unloaded under a registered probe.
 */
u32 g_tracepoints_stuck;

static void detach_last(unsigned int i)
{
	u32 bit = 1u << i;

	if (detach(i)) {
		pr_err("can't %s the %s tracepoint\n", "detach", tracepoint_names[i]);
		if (!g_tracepoints_stuck)
			__module_get(THIS_MODULE);
		g_tracepoints_stuck |= bit;
		g_tracepoints_refs[i] = 0;
		return;
	}
	g_tracepoints_attached &= ~bit;
	g_tracepoints_refs[i] = 0;
	if (g_tracepoints_stuck & bit) {
		g_tracepoints_stuck &= ~bit;
		if (!g_tracepoints_stuck)
			module_put(THIS_MODULE);
	}
}

/*
 * The tracepoints a consumer needs attached: its set, and the fork's while
 * it follows children, which join its selection there whether or not it
 * records forks.
 */
static u32 needed_tracepoints(const struct capture_consumer *consumer, u32 requested)
{
	if (READ_ONCE(consumer->selection.flags) & SELECT_FOLLOW)
		requested |= 1u << TP_SCHED_PROC_FORK;
	return requested;
}

int set_consumer_tracepoints(struct capture_consumer *consumer, u32 requested)
{
	u32 bit = 1u << consumer->slot;
	u32 needed = needed_tracepoints(consumer, requested);
	u32 processed = 0;
	unsigned int i, cpu;
	int err = 0;

	lockdep_assert_held(&g_consumer_mutex);

	if (g_verbose)
		pr_info("consumer %p | requested tp set: %d\n", consumer->owner,
			requested);

	for (i = 0; i < TP_NUM_NAMED; i++) {
		bool wanted = needed & (1u << i);
		bool attached = g_tracepoints_attached & (1u << i);

		if (wanted == attached) {
			if (wanted)
				g_tracepoints_refs[i] |= bit;
			else
				g_tracepoints_refs[i] &= ~bit;
		} else if (attached) {
			if (g_tracepoints_refs[i] == bit)
				detach_last(i);
			else
				g_tracepoints_refs[i] &= ~bit;
		} else if (g_tracepoints_refs[i]) {
			g_tracepoints_refs[i] |= bit;
		} else if ((err = attach(i))) {
			/*
			 * Not attached, so not in the consumer's set either:
			 * the set says what it gets. The bits above are left.
			 */
			pr_err("can't %s the %s tracepoint\n", "attach",
			       tracepoint_names[i]);
			break;
		} else {
			g_tracepoints_attached |= 1u << i;
			g_tracepoints_refs[i] = bit;
		}
		processed |= 1u << i;
	}

	if (!g_tracepoints_attached) {
		/* No probe may still run before the counters start again. */
		tracepoint_synchronize_unregister();
		for_each_possible_cpu(cpu)
			atomic64_set(&per_cpu(g_n_tracepoint_hit, cpu), 0);
	}

	consumer->tracepoint_set = (consumer->tracepoint_set & ~processed) |
				   (requested & processed);

	if (g_verbose)
		pr_info("consumer %p | set tp set: %d\n", consumer->owner,
			consumer->tracepoint_set);
	return err;
}
