/* SPDX-License-Identifier: GPL-2.0-only */
/* The filler table and the fillers that append each event's parameters. */
#ifndef MORIX_FILLERS_H
#define MORIX_FILLERS_H

#include <linux/types.h>

#include "capture/recorder.h"
#include "fillers/filler_ids.h"
#include "schema/schema.h"

struct filler_args;

typedef int (*filler_callback)(struct filler_args *args);

#define PPM_MAX_AUTOFILL_ARGS 4

/* Autofill ids besides argument numbers 0 to 5. */
#define AF_ID_RETVAL (-1)
#define AF_ID_USEDEFAULT (-2)

struct autofill_arg {
	s16 id;
	u64 default_val;
} __attribute__((packed));

struct filler_entry {
	filler_callback filler;
	u32 filler_id;
	u16 n_autofill;
	u32 autofill_kind;
	struct autofill_arg autofill[PPM_MAX_AUTOFILL_ARGS];
} __attribute__((packed));

extern const struct filler_entry g_ppm_events[PPM_EVENT_MAX];

/* Generic fillers. */
int f_sys_autofill(struct filler_args *args);
int f_sys_generic(struct filler_args *args);
int f_sys_empty(struct filler_args *args);
int f_sys_single_x(struct filler_args *args);

/* Meta events written by the recorder itself. */
int f_sched_drop(struct filler_args *args);
int f_cpu_hotplug_e(struct filler_args *args);

/*
 * The exec and fork tracepoint events bypass the table: the recorder calls
 * these directly, whatever the event type. No filler exists for them yet.
 */
#define MORIX_EXEC_FILLER ((filler_callback)NULL)
#define MORIX_FORK_FILLER ((filler_callback)NULL)

#endif /* MORIX_FILLERS_H */
