/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * The bytes shared between the morix module and its consumers: the record
 * header, the ring_info page, the control command codes and the process list.
 * Compiled unchanged by the module (kernel C) and by user space (C and C++);
 * nothing here is for the kernel alone.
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

#define MORIX_DRIVER_VERSION "10.2.0+driver"
#define MORIX_API_VERSION_TEXT "10.2.0"
#define MORIX_SCHEMA_VERSION_TEXT "4.6.0"

/* major.minor.patch packed as major << 44 | minor << 24 | patch */
#define MORIX_PACK_VERSION(major, minor, patch) \
	(((uint64_t)(major) << 44) | ((uint64_t)(minor) << 24) | (uint64_t)(patch))
#define MORIX_API_VERSION MORIX_PACK_VERSION(10, 2, 0)
#define MORIX_SCHEMA_VERSION MORIX_PACK_VERSION(4, 6, 0)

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

/* Largest data of one parameter. */
#define PPM_MAX_ARG_SIZE 65000u
/* Largest snapshot length a consumer may ask for. */
#define PPM_MAX_SNAPLEN PPM_MAX_ARG_SIZE
#define RING_INFO_PAGE_SIZE 4096u

/*
 * What a counter counts. A loss total counts hits that left no record, each
 * once; the parts split the full-ring total by kind of record and add nothing
 * to it.
 */
#define MORIX_COUNTS_ACTIVITY 0
#define MORIX_COUNTS_LOSS 1
#define MORIX_COUNTS_LOSS_PART 2

/*
 * The counters of ring_info, in their order, with their byte offsets. Each
 * X(name, offset, kind, ...) names a field; kind says what it counts (one of
 * the MORIX_COUNTS_* above); the list's arguments after X are passed on to it.
 * Everything that lists the counters (this struct and its asserts, the
 * kernel's log lines and reset, the consumers' loss reports) expands this
 * list. ev comes first and apart because one kernel log line labels it
 * differently.
 */
#define MORIX_RING_COUNTERS(X, ...)                                     \
	X(ev, 8, MORIX_COUNTS_ACTIVITY, __VA_ARGS__)                           \
	MORIX_RING_COUNTERS_AFTER_EV(X, __VA_ARGS__)
#define MORIX_RING_COUNTERS_AFTER_EV(X, ...)                            \
	X(dr_buf, 16, MORIX_COUNTS_LOSS, __VA_ARGS__)                          \
	X(dr_buf_clone_fork_x, 24, MORIX_COUNTS_LOSS_PART, __VA_ARGS__)        \
	X(dr_buf_execve_x, 32, MORIX_COUNTS_LOSS_PART, __VA_ARGS__)            \
	X(dr_buf_connect_e, 40, MORIX_COUNTS_LOSS_PART, __VA_ARGS__)           \
	X(dr_buf_connect_x, 48, MORIX_COUNTS_LOSS_PART, __VA_ARGS__)           \
	X(dr_buf_open_e, 56, MORIX_COUNTS_LOSS_PART, __VA_ARGS__)              \
	X(dr_buf_open_x, 64, MORIX_COUNTS_LOSS_PART, __VA_ARGS__)              \
	X(dr_buf_dir_file_x, 72, MORIX_COUNTS_LOSS_PART, __VA_ARGS__)          \
	X(dr_buf_other_x, 80, MORIX_COUNTS_LOSS_PART, __VA_ARGS__)             \
	X(dr_buf_close_exit, 88, MORIX_COUNTS_LOSS_PART, __VA_ARGS__)          \
	X(dr_buf_proc_exit, 96, MORIX_COUNTS_LOSS_PART, __VA_ARGS__)           \
	X(dr_pf, 104, MORIX_COUNTS_LOSS, __VA_ARGS__)                          \
	X(pr, 112, MORIX_COUNTS_LOSS, __VA_ARGS__)                             \
	X(cs, 120, MORIX_COUNTS_ACTIVITY, __VA_ARGS__)

/*
 * Shared control page of one ring. head and the counters are written by the
 * kernel only, tail by user space only. The kernel stores head after a write
 * barrier (pairs with the reader's acquire load of head); user space should
 * store tail with release ordering once it is done with the bytes before it.
 * ev counts the hits the recorder took up (after its re-entry guard), the
 * dr_* and pr counters the ones that left no record, cs context switches.
 */
struct ring_info {
	uint32_t head;
	uint32_t tail;
#define MORIX_COUNTER_FIELD(name, offset, kind, ...) uint64_t name;
	MORIX_RING_COUNTERS(MORIX_COUNTER_FIELD, )
#undef MORIX_COUNTER_FIELD
};

/* Indexes of the counters: RING_COUNTER_ev is 0, RING_COUNTER_cs 14. */
enum ring_counter {
#define MORIX_COUNTER_INDEX(name, offset, kind, ...) RING_COUNTER_##name,
	MORIX_RING_COUNTERS(MORIX_COUNTER_INDEX, )
#undef MORIX_COUNTER_INDEX
	RING_INFO_NUM_COUNTERS
};

MORIX_ABI_ASSERT(sizeof(struct ring_info) == 128, "ring_info size");
MORIX_ABI_ASSERT(offsetof(struct ring_info, head) == 0, "head");
MORIX_ABI_ASSERT(offsetof(struct ring_info, tail) == 4, "tail");
MORIX_ABI_ASSERT(RING_INFO_NUM_COUNTERS == 15, "fifteen counters");
#define MORIX_COUNTER_OFFSET(name, offset, kind, ...) \
	MORIX_ABI_ASSERT(offsetof(struct ring_info, name) == (offset), #name);
MORIX_RING_COUNTERS(MORIX_COUNTER_OFFSET, )
#undef MORIX_COUNTER_OFFSET

/*
 * Tracepoint numbers: bits of a consumer's tracepoint set, with the kernel
 * tracepoint each one attaches to. page_fault_user and page_fault_kernel are
 * named but never attached.
 */
#define MORIX_TRACEPOINTS(X)                              \
	X(TP_SYS_ENTER, 0, "sys_enter")                 \
	X(TP_SYS_EXIT, 1, "sys_exit")                   \
	X(TP_SCHED_PROCESS_EXIT, 2, "sched_process_exit") \
	X(TP_SCHED_SWITCH, 3, "sched_switch")           \
	X(TP_PAGE_FAULT_USER, 4, "page_fault_user")     \
	X(TP_PAGE_FAULT_KERNEL, 5, "page_fault_kernel") \
	X(TP_SIGNAL_DELIVER, 6, "signal_deliver")       \
	X(TP_SCHED_PROC_FORK, 7, "sched_process_fork")  \
	X(TP_SCHED_PROC_EXEC, 8, "sched_process_exec")

enum morix_tracepoint {
#define MORIX_TP_ENUM(id, nr, name) id = nr,
	MORIX_TRACEPOINTS(MORIX_TP_ENUM)
#undef MORIX_TP_ENUM
	TP_INTERNAL = 9, /* the recorder's own meta events */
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

/*
 * Process selection (API 10.1 on; an older module answers ENOTTY). A
 * consumer that selects records only the events of the threads selected,
 * judged by the thread each record is about (a context switch: the thread
 * switched out). Selections by thread group and by cgroup both have to let
 * a thread through when both are set. Unset (the default), every thread is
 * recorded as before.
 *
 * SELECT_TGID_ADD (arg: a thread group id of the initial pid namespace)
 * starts selecting by thread group; ENOSPC when the set already holds
 * MORIX_SELECT_TGIDS_MAX groups, EINVAL for an id <= 0 or above the largest
 * pid. Adding a member again changes nothing. SELECT_TGID_REMOVE takes one
 * out (the selection stays on, empty it selects nothing); SELECT_TGID_CLEAR
 * empties the set and stops selecting by thread group.
 *
 * SELECT_FOLLOW_CHILDREN (arg 1 on, 0 off): a new process whose parent's
 * group is in the set joins it, seen by the sched_process_fork tracepoint,
 * which the module attaches while the consumer follows (it need not record
 * forks for that); EINVAL for another value, the tracepoint's error when it
 * cannot be attached (following stays off). A child that finds the set
 * full is not selected and is counted; GET_SELECT_FULL (arg: u64 *) reads
 * that count.
 * A member whose last thread has exited keeps matching (the events after
 * its exit event) until its slot is needed: a new member takes a free
 * slot, else an exited member's, so a tree that forks and reaps keeps room
 * for its live members.
 *
 * SELECT_CGROUP (arg: a cgroup v2 id, the inode number of its directory; 0
 * stops): only threads in that cgroup or below it. Cgroups deeper than
 * MORIX_SELECT_CGROUP_LEVELS levels are judged by their ancestors down to
 * that level.
 */
#define PPM_IOCTL_SELECT_TGID_ADD PPM_IOCTL_CODE(0x23)
#define PPM_IOCTL_SELECT_TGID_REMOVE PPM_IOCTL_CODE(0x24)
#define PPM_IOCTL_SELECT_TGID_CLEAR PPM_IOCTL_CODE(0x25)
#define PPM_IOCTL_SELECT_FOLLOW_CHILDREN PPM_IOCTL_CODE(0x26)
#define PPM_IOCTL_SELECT_CGROUP PPM_IOCTL_CODE(0x27)
#define PPM_IOCTL_GET_SELECT_FULL PPM_IOCTL_CODE(0x28)

/*
 * Raw calls (API 10.2 on; an older module answers ENOTTY). arg 1: the calls
 * that have no event of their own come as PPME_SYSCALL_RAW_X, with their
 * code, native number, result and six argument registers, in place of the
 * generic exit; arg 0 (the default): as the generic exit. Other values:
 * EINVAL.
 */
#define PPM_IOCTL_SET_RAW_CALLS PPM_IOCTL_CODE(0x29)

#define MORIX_SELECT_TGIDS_MAX 64u
#define MORIX_SELECT_CGROUP_LEVELS 64u
#define MORIX_SELECT_PID_MAX 4194304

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
