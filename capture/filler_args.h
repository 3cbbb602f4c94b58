/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What a probe hands to the recorder (probe_data), and the working record of
 * one recording (filler_args) that the filler and the encoder share. Both
 * live on the stack of the probe and of the recorder.
 */
#ifndef MORIX_CAPTURE_FILLER_ARGS_H
#define MORIX_CAPTURE_FILLER_ARGS_H

#include <linux/types.h>

#include "schema/schema.h"

#ifdef __cplusplus
extern "C" {
#endif

struct capture_consumer;
struct pt_regs;
struct task_struct;
struct linux_binprm;

/* Results of the encoder and of every filler. */
enum filler_result {
	FILL_OK = 0,
	FILL_BUFFER_FULL = -1,
	FILL_BAD_USER_MEMORY = -2,
	FILL_INVALID = -3,
	FILL_SKIP = -4,
};

enum probe_kind {
	PROBE_NONE = 0,		/* meta events of the recorder itself */
	PROBE_SYSCALL = 1,
	PROBE_SCHED = 2,
	PROBE_SIGNAL = 3,
	PROBE_EXEC = 5,
	PROBE_FORK = 6,
};

/* What a probe saw; the fillers read it through filler_args.probe. */
struct probe_data {
	u32 kind;
	/* PROBE_SYSCALL: the registers at exit and the native number */
	struct pt_regs *regs;
	s64 id;
	/* sendmmsg and recvmmsg exits: which message */
	u64 mmsg_index;
	/*
	 * PROBE_SCHED: the previous and the next task of a switch, the exiting
	 * task twice, or the CPU number and 0 of a CPU-hotplug report.
	 */
	unsigned long prev_task;
	unsigned long next_task;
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
 * The working record of one recording, on the recorder's stack. The recorder
 * sets every field before the filler runs; fillers read their inputs through
 * the accessors of fillers/filler.h and append through its helpers, and the
 * encoder appends at buffer + data_offset.
 */
struct filler_args {
	/* the record: its length table at buffer, its data after the table */
	char *buffer;
	u32 curarg;
	u32 nargs;
	u32 data_offset;         /* from buffer, where the next data goes */
	u32 data_left;
	u32 event_type;
	u32 event_count;         /* records the ring has published */
	const struct param_desc *params;	/* the event row's parameters */

	/* the inputs */
	struct capture_consumer *consumer;
	struct probe_data *probe;
	struct pt_regs *regs;    /* system-call events only, else NULL */
	s32 syscall_id;          /* native number, -1 for other events */
	s32 dpid;                /* the current thread's id */
	s32 spid;                /* signal delivery: the sender, or 0 */
	char *scratch_page;      /* PAGE_SIZE bytes of this ring for the fillers */

	/* set by fillers before appending data: the snapshot length needs them */
	s32 fd;
	bool apply_snaplen;
};

/*
 * Starts the working record of an event of type event_type with nargs
 * parameters whose length table begins at buffer, with size bytes of room
 * for the table and the data that follows it. Other fields stay as they are.
 */
static inline void filler_args_start(struct filler_args *args, struct capture_consumer *consumer,
				     char *buffer, u32 size, u32 event_type, u32 nargs)
{
	args->consumer = consumer;
	args->buffer = buffer;
	args->event_type = event_type;
	args->params = g_event_info[event_type].params;
	args->nargs = nargs;
	args->curarg = 0;
	args->data_offset = 2 * nargs;
	args->data_left = size - 2 * nargs;
}

#ifdef __cplusplus
}
#endif

#endif /* MORIX_CAPTURE_FILLER_ARGS_H */
