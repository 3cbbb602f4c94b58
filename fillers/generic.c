// SPDX-License-Identifier: GPL-2.0-only
/* Fillers shared by many event types, and those of the recorder's meta events. */
#include <linux/types.h>

#include "capture/arch.h"
#include "capture/recorder.h"
#include "capture/routing.h"
#include "encode/encoder.h"
#include "fillers/fillers.h"
#include "module/consumer.h"

/* Appends the values the filler table lists for the event type, in order. */
int f_sys_autofill(struct filler_args *args)
{
	const struct filler_entry *row = &g_ppm_events[args->event_type];
	unsigned int i;
	int res;

	for (i = 0; i < row->n_autofill; i++) {
		const struct autofill_arg *a = &row->autofill[i];

		if (a->id >= 0 && a->id < 6)
			res = val_to_ring(args, args->args[a->id], 0, true, 0);
		else if (a->id == AF_ID_RETVAL)
			res = val_to_ring(args, arch_syscall_retval(args->regs), 0,
					  false, 0);
		else if (a->id == AF_ID_USEDEFAULT)
			res = val_to_ring(args, a->default_val, 0, false, 0);
		else
			continue;
		if (res != FILL_OK)
			return res;
	}
	return FILL_OK;
}

/* The generic exit event of system calls without events of their own. */
int f_sys_generic(struct filler_args *args)
{
	int res;

	res = val_to_ring(args, g_syscall_table[args->syscall_id].code, 0, false, 0);
	if (res != FILL_OK)
		return res;
	return val_to_ring(args, (u64)args->syscall_id, 0, false, 0);
}

int f_sys_empty(struct filler_args *args)
{
	return FILL_OK;
}

int f_sys_single_x(struct filler_args *args)
{
	return val_to_ring(args, arch_syscall_retval(args->regs), 0, false, 0);
}

/* drop enter and exit: the sampling ratio in force. */
int f_sched_drop(struct filler_args *args)
{
	return val_to_ring(args, READ_ONCE(args->consumer->sampling_ratio), 0,
			   false, 0);
}

/* cpu_hotplug: the CPU that had no ring, and action 0. */
int f_cpu_hotplug_e(struct filler_args *args)
{
	int res;

	res = val_to_ring(args, args->prev_task, 0, false, 0);
	if (res != FILL_OK)
		return res;
	return val_to_ring(args, args->next_task, 0, false, 0);
}
