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
#include <linux/percpu.h>

#include "capture/ring.h"
#include "uapi/morix_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

struct task_struct;

#define SYSCALL_MASK_WORDS (SYSCALL_TABLE_SIZE / 64)

/*
 * Settings are single aligned words: control commands store them plainly
 * and the recorder reads them without ordering from any CPU.
 */
struct capture_consumer {
	u32 slot;
	struct task_struct *owner;
	s16 hotplug_cpu;
	struct ring_context __percpu *rings;
	u32 snaplen;
	u32 sampling_ratio;
	bool dynamic_snaplen;
	u32 sampling_interval_ns;
	u32 dropping_active;
	u32 dropping_mode;
	bool drop_failed_syscalls;
	u32 pending_drop_enter;
	u32 pending_drop_exit;
	struct list_head link;
	u16 fullcapture_port_range_start;
	u16 fullcapture_port_range_end;
	u16 statsd_port;
	u64 buffer_bytes_dim;
	unsigned long syscall_mask[SYSCALL_MASK_WORDS];
	u32 tracepoint_set;
};

#define SNAPLEN_DEFAULT 80u
#define STATSD_PORT_DEFAULT 8125u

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
