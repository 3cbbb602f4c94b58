/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The working record of one recording (filler_args), which the filler and
 * the encoder share, with what they read besides the registers: what the
 * probe saw (probe_data) and the consumer's settings for the record's bytes
 * (record_settings). The recorder fills it in when it has reserved room for
 * the record; it lives on the recorder's stack.
 */
#ifndef MORIX_ENCODE_RECORD_ARGS_H
#define MORIX_ENCODE_RECORD_ARGS_H

#include <linux/types.h>

#include "schema/schema.h"

#ifdef __cplusplus
extern "C" {
#endif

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

/*
 * What a probe saw, for the filler of its event: one member per kind of
 * hit, the one the event's filler reads. System calls carry their registers
 * in filler_args itself.
 */
struct probe_data {
	union {
		/* sendmmsg and recvmmsg exits: which message this record is */
		struct {
			u64 mmsg_index;
		} sys;
		/* a context switch */
		struct {
			struct task_struct *prev;
			struct task_struct *next;
		} sw;
		/* a process exit: the exiting task */
		struct {
			struct task_struct *task;
		} exit;
		/* a CPU that had no ring when the consumer was made */
		struct {
			u32 cpu;
			u32 action;
		} hotplug;
		/* a delivered signal and its sender, 0 when unknown */
		struct {
			u32 sig;
			s32 sender;
		} signal;
		/* a successful exec: the new program */
		struct {
			const struct linux_binprm *bprm;
		} exec;
		/* the new task of a fork */
		struct {
			struct task_struct *child;
		} fork;
	};
};

/*
 * The consumer's settings that decide what a record carries: the snapshot
 * length and what raises it, and the sampling ratio the drop events report.
 * They are part of the consumer (capture/consumer.h), which control commands
 * change at any time with plain stores of single aligned words: readers use
 * READ_ONCE.
 */
#define RECORD_SETTINGS_MEMBERS                                               \
	u32 snaplen;                                                          \
	u32 sampling_ratio;                                                   \
	u16 fullcapture_port_range_start;                                     \
	u16 fullcapture_port_range_end;                                       \
	u16 statsd_port;                                                      \
	bool dynamic_snaplen;

struct record_settings {
	RECORD_SETTINGS_MEMBERS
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
	const struct record_settings *settings;
	const struct probe_data *probe;
	struct pt_regs *regs;    /* system-call events only, else NULL */
	s32 syscall_id;          /* native number, -1 for other events */
	s32 dpid;                /* the thread the record is about */
	char *scratch_page;      /* PAGE_SIZE bytes of this ring for the fillers */

	/* set by fillers before appending data: the snapshot length needs them */
	s32 fd;
	bool apply_snaplen;
};

typedef int (*filler_callback)(struct filler_args *args);

/*
 * Starts the working record of an event of type event_type with nargs
 * parameters whose length table begins at buffer, with size bytes of room
 * for the table and the data that follows it. Other fields stay as they are.
 */
static inline void filler_args_start(struct filler_args *args,
				     const struct record_settings *settings,
				     char *buffer, u32 size, u32 event_type, u32 nargs)
{
	args->settings = settings;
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

#endif /* MORIX_ENCODE_RECORD_ARGS_H */
