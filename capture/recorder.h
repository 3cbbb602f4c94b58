/* SPDX-License-Identifier: GPL-2.0-only */
/* What a probe hands to the recorder, and the working record of one recording. */
#ifndef MORIX_RECORDER_H
#define MORIX_RECORDER_H

#include <linux/types.h>

#include "capture/morix_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

struct capture_consumer;
struct pt_regs;
struct task_struct;
struct linux_binprm;

/* Recording flags, carried by the routing table rows. */
#define UF_USED 0x1u
#define UF_KEEP 0x2u
#define UF_DROP 0x4u
#define UF_NO_LOG 0x10u

/* What a probe hands to the recorder; lives on the probe's stack. */
enum probe_kind {
	PROBE_NONE = 0,		/* meta events of the recorder itself */
	PROBE_SYSCALL = 1,
	PROBE_SCHED = 2,
	PROBE_SIGNAL = 3,
	PROBE_EXEC = 5,
	PROBE_FORK = 6,
};

struct probe_data {
	u32 kind;
	/* PROBE_SYSCALL */
	struct pt_regs *regs;
	s64 id;
	u64 mmsg_index;
	s64 mmsg_result;
	/* PROBE_SCHED: previous and next task, or the exiting task twice */
	unsigned long task_a;
	unsigned long task_b;
	/* PROBE_SIGNAL */
	u32 sig;
	void *siginfo;
	void *sigaction;
	/* PROBE_EXEC */
	struct linux_binprm *bprm;
	/* PROBE_FORK */
	struct task_struct *child;
};

/*
 * The working record of one recording, on the recorder's stack: the filler
 * fetches its inputs from here and the encoder appends parameters at
 * buffer + data_offset.
 */
struct filler_args {
	struct capture_consumer *consumer;
	char *buffer;            /* first byte of the length table */
	u32 buffer_size;         /* bytes after the header: lengths and data */
	s32 syscall_id;
	u32 event_count;
	u32 curarg;
	u32 nargs;
	u32 data_offset;         /* from buffer, where the next data goes */
	u32 data_left;
	u32 event_type;
	struct pt_regs *regs;
	unsigned long prev_task;
	unsigned long next_task;
	struct task_struct *child_task;
	struct linux_binprm *binprm;
	char *scratch_page;
	u64 args[6];
	s32 fd;
	bool apply_snaplen;
	s32 sig;
	s32 spid;
	s32 dpid;
	u64 mmsg_index;
	s64 mmsg_result;
};

/*
 * Starts the working record of an event of type event_type with nargs
 * parameters whose length table begins at buffer, size bytes before the
 * end of the room: the data follows the table. Other fields stay as they are.
 */
static inline void filler_args_start(struct filler_args *args, struct capture_consumer *consumer,
				     char *buffer, u32 size, u32 event_type, u32 nargs)
{
	args->consumer = consumer;
	args->buffer = buffer;
	args->buffer_size = size;
	args->event_type = event_type;
	args->nargs = nargs;
	args->curarg = 0;
	args->data_offset = 2 * nargs;
	args->data_left = size - 2 * nargs;
}

/* Free bytes of a ring with head h, tail t and size D; one byte stays empty. */
static inline u32 ring_free_space(u32 h, u32 t, u32 dim)
{
	return h < t ? t - h - 1 : dim + t - h - 1;
}

/* Bytes a record starting at h may use: it may spill into the overflow area. */
static inline u32 ring_record_room(u32 h, u32 t, u32 dim)
{
	u32 free = ring_free_space(h, t, dim);
	u32 to_end = dim - h + RING_MAX_SPILL;

	return free < to_end ? free : to_end;
}

int record_event_consumer(struct capture_consumer *consumer, u32 event_type,
			  u32 flags, u64 ts, struct probe_data *pd, u32 tp);

void ring_write_header(char *buffer, u32 head, u64 ts, s64 tid,
		       u16 event_type, u32 nparams);
u32 ring_publish(struct ring_info *info, char *buffer, u32 dim, u32 head,
		 u32 record_len);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_RECORDER_H */
