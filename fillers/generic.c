// SPDX-License-Identifier: GPL-2.0-only
/* Fillers shared by many event types, and those of the recorder's meta events. */
#include <linux/compiler.h>
#include <linux/types.h>

#include "fillers/filler.h"
#include "fillers/fillers.h"
#include "uapi/morix_routing.h"

/* Appends the values the filler table lists for the event type, in order. */
int f_sys_autofill(struct filler_args *args)
{
	const struct filler_entry *row = &g_filler_table[args->event_type];
	unsigned int i;

	for (i = 0; i < row->n_autofill; i++) {
		const struct autofill_arg *a = &row->autofill[i];

		if (a->id >= 0 && a->id < 6)
			FILL_PARAM(val_to_ring(args, syscall_arg(args, a->id), 0, true, 0));
		else if (a->id == AF_ID_RETVAL)
			FILL_PARAM(param_int(args, syscall_result(args)));
		else if (a->id == AF_ID_USEDEFAULT)
			FILL_PARAM(param_int(args, a->default_val));
	}
	return FILL_OK;
}

/* The generic exit event of system calls without events of their own. */
int f_sys_generic(struct filler_args *args)
{
	FILL_PARAM(param_int(args, g_syscall_table[args->syscall_id].code));
	return param_int(args, (u64)args->syscall_id);
}

int f_sys_empty(struct filler_args *args)
{
	return FILL_OK;
}

int f_sys_single_x(struct filler_args *args)
{
	return param_int(args, syscall_result(args));
}

/* drop enter and exit: the sampling ratio in force. */
int f_sched_drop(struct filler_args *args)
{
	return param_int(args, READ_ONCE(args->settings->sampling_ratio));
}

/* cpu_hotplug: the CPU that had no ring, and the action. */
int f_cpu_hotplug_e(struct filler_args *args)
{
	FILL_PARAM(param_int(args, args->probe->hotplug.cpu));
	return param_int(args, args->probe->hotplug.action);
}
