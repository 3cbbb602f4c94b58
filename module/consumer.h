/* SPDX-License-Identifier: GPL-2.0-only */
/* A capturing thread (consumer) and its per-CPU rings. */
#ifndef MORIX_CONSUMER_H
#define MORIX_CONSUMER_H

#include <linux/types.h>
#include <linux/list.h>
#include <linux/atomic.h>
#include <linux/percpu.h>

#include "capture/morix_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

struct task_struct;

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
	char *scratch_page;      /* PAGE_SIZE bytes for the fillers */
};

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

/* The fifteen ring_info counters in their order, for the log lines that print them. */
#define RING_INFO_COUNTER_ARGS(info)                                          \
	(unsigned long long)(info)->ev, (unsigned long long)(info)->dr_buf,   \
	(unsigned long long)(info)->dr_buf_clone_fork_x,                      \
	(unsigned long long)(info)->dr_buf_execve_x,                          \
	(unsigned long long)(info)->dr_buf_connect_e,                         \
	(unsigned long long)(info)->dr_buf_connect_x,                         \
	(unsigned long long)(info)->dr_buf_open_e,                            \
	(unsigned long long)(info)->dr_buf_open_x,                            \
	(unsigned long long)(info)->dr_buf_dir_file_x,                        \
	(unsigned long long)(info)->dr_buf_other_x,                           \
	(unsigned long long)(info)->dr_buf_close_exit,                        \
	(unsigned long long)(info)->dr_buf_proc_exit,                         \
	(unsigned long long)(info)->dr_pf, (unsigned long long)(info)->pr,    \
	(unsigned long long)(info)->cs

#define SNAPLEN_DEFAULT 80u
#define STATSD_PORT_DEFAULT 8125u

#ifdef __cplusplus
}
#endif

#endif /* MORIX_CONSUMER_H */
