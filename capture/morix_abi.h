/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * The bytes shared between the morix module and its consumers: the record
 * header, the ring_info page, the control command codes and the process list.
 * Compiled unchanged by the module (kernel C) and by user space (C and C++).
 *
 * One ring as user space sees it after mapping the device twice:
 *
 *   mapping 1 (4096 bytes, read-write)     mapping 2 (2 * D bytes, read-only)
 *   +-----------+                          +-------------+-------------+
 *   | ring_info |                          | data 0..D-1 | data 0..D-1 |
 *   +-----------+                          +-------------+-------------+
 *
 * The data pages appear twice in a row, so a record starting at tail is
 * contiguous in mapping 2 even when it wraps around D. The kernel keeps an
 * extra 8192-byte overflow area after D that is never mapped: a record may
 * run into it by at most 8191 bytes and is copied back to offset 0 before it
 * is published.
 *
 * Record layout (all fields little-endian, packed):
 *
 *   0  timestamp_ns  u64   wall clock of the hit, ns since the epoch
 *   8  thread_id     s64   kernel thread id
 *  16  record_len    u32   bytes of the whole record, header included
 *  20  event_type    u16   row of the event table
 *  22  param_count   u32   entries of the length table that follows
 *  26  u16 length[param_count], then the parameter data back to back
 */
#ifndef MORIX_ABI_H
#define MORIX_ABI_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/stddef.h>
#else
#include <stdint.h>
#include <stddef.h>
#endif

#ifdef __cplusplus
#define MORIX_ABI_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define MORIX_ABI_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define MORIX_DRIVER_VERSION "10.1.0+driver"
#define MORIX_API_VERSION_TEXT "10.0.0"
#define MORIX_SCHEMA_VERSION_TEXT "4.5.0"

/* major.minor.patch packed as major << 44 | minor << 24 | patch */
#define MORIX_PACK_VERSION(major, minor, patch) \
	(((uint64_t)(major) << 44) | ((uint64_t)(minor) << 24) | (uint64_t)(patch))
#define MORIX_API_VERSION MORIX_PACK_VERSION(10, 0, 0)
#define MORIX_SCHEMA_VERSION MORIX_PACK_VERSION(4, 5, 0)

#define MORIX_DEVICE_NAME "morix"

struct event_header {
	uint64_t timestamp_ns;
	int64_t thread_id;
	uint32_t record_len;
	uint16_t event_type;
	uint32_t param_count;
} __attribute__((packed));

#define EVENT_HEADER_LEN 26u

MORIX_ABI_ASSERT(sizeof(struct event_header) == EVENT_HEADER_LEN, "header size");
MORIX_ABI_ASSERT(offsetof(struct event_header, timestamp_ns) == 0, "timestamp_ns");
MORIX_ABI_ASSERT(offsetof(struct event_header, thread_id) == 8, "thread_id");
MORIX_ABI_ASSERT(offsetof(struct event_header, record_len) == 16, "record_len");
MORIX_ABI_ASSERT(offsetof(struct event_header, event_type) == 20, "event_type");
MORIX_ABI_ASSERT(offsetof(struct event_header, param_count) == 22, "param_count");

/* Bytes after the ring proper that only the kernel writes. */
#define RING_OVERFLOW_BYTES 8192u
/* Most bytes a record may run past the end of the ring proper. */
#define RING_MAX_SPILL (RING_OVERFLOW_BYTES - 1)
/* Largest data of one parameter. */
#define PPM_MAX_ARG_SIZE 65000u
/* Largest snapshot length a consumer may ask for. */
#define PPM_MAX_SNAPLEN PPM_MAX_ARG_SIZE
#define RING_INFO_PAGE_SIZE 4096u

/*
 * Shared control page of one ring. head and the counters are written by the
 * kernel only, tail by user space only. The kernel stores head after a write
 * barrier (pairs with the reader's acquire load of head); user space should
 * store tail with release ordering once it is done with the bytes before it.
 */
struct ring_info {
	uint32_t head;
	uint32_t tail;
	uint64_t ev;
	uint64_t dr_buf;
	uint64_t dr_buf_clone_fork_x;
	uint64_t dr_buf_execve_x;
	uint64_t dr_buf_connect_e;
	uint64_t dr_buf_connect_x;
	uint64_t dr_buf_open_e;
	uint64_t dr_buf_open_x;
	uint64_t dr_buf_dir_file_x;
	uint64_t dr_buf_other_x;
	uint64_t dr_buf_close_exit;
	uint64_t dr_buf_proc_exit;
	uint64_t dr_pf;
	uint64_t pr;
	uint64_t cs;
};

#define RING_INFO_NUM_COUNTERS 15u

MORIX_ABI_ASSERT(sizeof(struct ring_info) == 128, "ring_info size");
MORIX_ABI_ASSERT(offsetof(struct ring_info, head) == 0, "head");
MORIX_ABI_ASSERT(offsetof(struct ring_info, tail) == 4, "tail");
MORIX_ABI_ASSERT(offsetof(struct ring_info, ev) == 8, "ev");
MORIX_ABI_ASSERT(offsetof(struct ring_info, dr_buf) == 16, "dr_buf");
MORIX_ABI_ASSERT(offsetof(struct ring_info, dr_buf_clone_fork_x) == 24, "dr_buf_clone_fork_x");
MORIX_ABI_ASSERT(offsetof(struct ring_info, dr_buf_execve_x) == 32, "dr_buf_execve_x");
MORIX_ABI_ASSERT(offsetof(struct ring_info, dr_buf_connect_e) == 40, "dr_buf_connect_e");
MORIX_ABI_ASSERT(offsetof(struct ring_info, dr_buf_connect_x) == 48, "dr_buf_connect_x");
MORIX_ABI_ASSERT(offsetof(struct ring_info, dr_buf_open_e) == 56, "dr_buf_open_e");
MORIX_ABI_ASSERT(offsetof(struct ring_info, dr_buf_open_x) == 64, "dr_buf_open_x");
MORIX_ABI_ASSERT(offsetof(struct ring_info, dr_buf_dir_file_x) == 72, "dr_buf_dir_file_x");
MORIX_ABI_ASSERT(offsetof(struct ring_info, dr_buf_other_x) == 80, "dr_buf_other_x");
MORIX_ABI_ASSERT(offsetof(struct ring_info, dr_buf_close_exit) == 88, "dr_buf_close_exit");
MORIX_ABI_ASSERT(offsetof(struct ring_info, dr_buf_proc_exit) == 96, "dr_buf_proc_exit");
MORIX_ABI_ASSERT(offsetof(struct ring_info, dr_pf) == 104, "dr_pf");
MORIX_ABI_ASSERT(offsetof(struct ring_info, pr) == 112, "pr");
MORIX_ABI_ASSERT(offsetof(struct ring_info, cs) == 120, "cs");

/* Results of the encoder and of every filler. */
enum filler_result {
	FILL_OK = 0,
	FILL_BUFFER_FULL = -1,
	FILL_BAD_USER_MEMORY = -2,
	FILL_INVALID = -3,
	FILL_SKIP = -4,
};

/* Tracepoint numbers: bits of a consumer's tracepoint set. */
enum morix_tracepoint {
	TP_SYS_ENTER = 0,
	TP_SYS_EXIT = 1,
	TP_SCHED_PROCESS_EXIT = 2,
	TP_SCHED_SWITCH = 3,
	TP_PAGE_FAULT_USER = 4,
	TP_PAGE_FAULT_KERNEL = 5,
	TP_SIGNAL_DELIVER = 6,
	TP_SCHED_PROC_FORK = 7,
	TP_SCHED_PROC_EXEC = 8,
	TP_INTERNAL = 9,
};
#define TP_NUM_NAMED 9u

/* Native system-call numbers covered by a consumer's system-call mask. */
#define SYSCALL_TABLE_SIZE 512u

/*
 * Control commands: ioctl numbers with type 's', no direction and no size,
 * that is 0x7300 + nr on every architecture morix supports.
 */
#define PPM_IOCTL_CODE(nr) (0x7300u + (nr))
#define PPM_IOCTL_DISABLE_DROPPING_MODE PPM_IOCTL_CODE(0x02)
#define PPM_IOCTL_ENABLE_DROPPING_MODE PPM_IOCTL_CODE(0x03)
#define PPM_IOCTL_SET_SNAPLEN PPM_IOCTL_CODE(0x04)
#define PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN PPM_IOCTL_CODE(0x08)
#define PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN PPM_IOCTL_CODE(0x09)
#define PPM_IOCTL_GET_NAMESPACE_TID PPM_IOCTL_CODE(0x0a)
#define PPM_IOCTL_GET_NAMESPACE_PID PPM_IOCTL_CODE(0x0b)
#define PPM_IOCTL_GET_CURRENT_TID PPM_IOCTL_CODE(0x0c)
#define PPM_IOCTL_GET_CURRENT_PID PPM_IOCTL_CODE(0x0d)
#define PPM_IOCTL_GET_PROCLIST PPM_IOCTL_CODE(0x10)
#define PPM_IOCTL_GET_N_TRACEPOINT_HIT PPM_IOCTL_CODE(0x14)
#define PPM_IOCTL_GET_DRIVER_VERSION PPM_IOCTL_CODE(0x15)
#define PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE PPM_IOCTL_CODE(0x16)
#define PPM_IOCTL_SET_STATSD_PORT PPM_IOCTL_CODE(0x17)
#define PPM_IOCTL_GET_API_VERSION PPM_IOCTL_CODE(0x18)
#define PPM_IOCTL_GET_SCHEMA_VERSION PPM_IOCTL_CODE(0x19)
#define PPM_IOCTL_ENABLE_SYSCALL PPM_IOCTL_CODE(0x1d)
#define PPM_IOCTL_DISABLE_SYSCALL PPM_IOCTL_CODE(0x1e)
#define PPM_IOCTL_ENABLE_TP PPM_IOCTL_CODE(0x1f)
#define PPM_IOCTL_DISABLE_TP PPM_IOCTL_CODE(0x20)
#define PPM_IOCTL_ENABLE_DROP_FAILED PPM_IOCTL_CODE(0x21)
#define PPM_IOCTL_DISABLE_DROP_FAILED PPM_IOCTL_CODE(0x22)

/* Buffer of PPM_IOCTL_GET_PROCLIST: a header, then max_entries entries. */
struct proclist_header {
	uint64_t n_entries;   /* out: threads found */
	uint64_t max_entries; /* in: entry slots provided */
};

struct proclist_entry {
	int64_t pid;    /* thread id in the initial pid namespace */
	uint64_t utime; /* user time, 1/100 s ticks */
	uint64_t stime; /* system time, 1/100 s ticks */
};

#define PROCLIST_MAX_ENTRIES 1000000u

MORIX_ABI_ASSERT(sizeof(struct proclist_header) == 16, "proclist_header size");
MORIX_ABI_ASSERT(offsetof(struct proclist_header, n_entries) == 0, "n_entries");
MORIX_ABI_ASSERT(offsetof(struct proclist_header, max_entries) == 8, "max_entries");
MORIX_ABI_ASSERT(sizeof(struct proclist_entry) == 24, "proclist_entry size");
MORIX_ABI_ASSERT(offsetof(struct proclist_entry, pid) == 0, "pid");
MORIX_ABI_ASSERT(offsetof(struct proclist_entry, utime) == 8, "utime");
MORIX_ABI_ASSERT(offsetof(struct proclist_entry, stime) == 16, "stime");

#endif /* MORIX_ABI_H */
