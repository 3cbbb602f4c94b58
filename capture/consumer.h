/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * A capturing thread (consumer) as the capture path sees it: its settings and
 * its per-CPU rings, and the list of live consumers the probes walk.
 */
#ifndef MORIX_CAPTURE_CONSUMER_H
#define MORIX_CAPTURE_CONSUMER_H

#include <linux/types.h>
#include <linux/list.h>
#include <linux/atomic.h>
#include <linux/compiler.h>
#include <linux/percpu.h>
#include <asm/barrier.h>

#include "capture/ring.h"
#include "capture/select.h"
#include "encode/record_args.h"
#include "uapi/morix_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

struct task_struct;

#define SYSCALL_MASK_WORDS (SYSCALL_TABLE_SIZE / 64)

/*
 * Settings are single aligned words: control commands store them plainly
 * and the recorder reads them without ordering from any CPU. Those that
 * decide a record's bytes are grouped as the record_settings the fillers
 * and the encoder read (filler_args.settings), and are named here as well.
 */
struct capture_consumer {
	u32 slot;
	struct task_struct *owner;
	s16 hotplug_cpu;
	struct ring_context __percpu *rings;
	union {
		struct {
			RECORD_SETTINGS_MEMBERS
		};
		struct record_settings settings;
	};
	u32 sampling_interval_ns;
	u32 dropping_active;
	u32 dropping_mode;
	bool drop_failed_syscalls;
	bool raw_calls;			/* calls without events of their own as syscall_raw */
	u32 pending_drop_enter;
	u32 pending_drop_exit;
	struct list_head link;
	u64 buffer_bytes_dim;
	unsigned long syscall_mask[SYSCALL_MASK_WORDS];
	u32 tracepoint_set;
	struct process_selection selection;
};

#define SNAPLEN_DEFAULT 80u
#define STATSD_PORT_DEFAULT 8125u

/*
 * The settings every open of a device gives its consumer: snapshot length,
 * sampling off, no dropping mode and no owed drop events, no system call
 * enabled, every process selected, calls without events of their own as
 * the generic exit; the tracepoint set and the rings are
 * the opener's business.
 */
static inline void consumer_set_defaults(struct capture_consumer *consumer)
{
	unsigned int i;

	/*
	 * Dropping mode goes off before its interval becomes 0: a recorder on
	 * another CPU that still sees it on must not see an interval that drops
	 * everything (pairs with the read barrier in the recorder's dropping
	 * stage).
	 */
	WRITE_ONCE(consumer->dropping_mode, 0);
	smp_wmb();
	consumer->snaplen = SNAPLEN_DEFAULT;
	consumer->sampling_ratio = 1;
	consumer->dynamic_snaplen = false;
	WRITE_ONCE(consumer->sampling_interval_ns, 0);
	consumer->dropping_active = 0;
	consumer->drop_failed_syscalls = false;
	consumer->raw_calls = false;
	consumer->pending_drop_enter = 0;
	consumer->pending_drop_exit = 0;
	consumer->fullcapture_port_range_start = 0;
	consumer->fullcapture_port_range_end = 0;
	consumer->statsd_port = STATSD_PORT_DEFAULT;
	for (i = 0; i < SYSCALL_MASK_WORDS; i++)
		WRITE_ONCE(consumer->syscall_mask[i], 0);
	selection_reset(&consumer->selection);
}

/*
 * Live consumers, newest first. Changed in process context only, by the
 * module's consumer code under its mutex; the probes walk it as RCU readers.
 */
extern struct list_head g_consumer_list;
/* Hits of any probe per CPU, for the hit-count query. */
DECLARE_PER_CPU(atomic64_t, g_n_tracepoint_hit);
/* Informational log lines: the module parameter verbose, defined with it. */
extern bool g_verbose;

#ifdef __cplusplus
}
#endif

#endif /* MORIX_CAPTURE_CONSUMER_H */
