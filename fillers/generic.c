// SPDX-License-Identifier: GPL-2.0-only
/* Fillers shared by many event types, and those of the recorder's meta events. */
#include <linux/compiler.h>
#include <linux/types.h>

#include "fillers/filler.h"
#include "fillers/fillers.h"
#include "fillers/generic.h"
#include "uapi/morix_routing.h"

/*
 * Appends the values the filler table lists for the event type, in order,
 * one for each parameter of the event.
 */
int f_sys_autofill(struct filler_args *args)
{
	const struct filler_entry *row = &g_filler_table[args->event_type];
	unsigned int i, n = min_t(u32, args->nargs, PPM_MAX_AUTOFILL_ARGS);

	for (i = 0; i < n; i++) {
		const struct autofill_arg *a = &row->autofill[i];

		switch (a->kind) {
		case AF_KIND_RESULT:
			FILL_PARAM(param_int(args, syscall_result(args)));
			break;
		case AF_KIND_ARG:
			FILL_PARAM(val_to_ring(args, syscall_arg(args, a->arg), 0, true, 0));
			break;
		case AF_KIND_ARG_INT:
			FILL_PARAM(param_int(args, syscall_arg_int(args, a->arg)));
			break;
		case AF_KIND_ZERO:
			FILL_PARAM(param_int(args, 0));
			break;
		default:
			return FILL_OK;
		}
	}
	return FILL_OK;
}

/* The generic exit event of system calls without events of their own. */
int f_sys_generic(struct filler_args *args)
{
	return generic_exit_params(args, false);
}

/*
 * The raw form of the generic exit: the call's code and number, its result,
 * and the six argument registers as the call was entered (whether the call
 * takes them or not: the registers tell, not a table of the call's arguments).
 */
int f_sys_raw(struct filler_args *args)
{
	return raw_call_params(args, false);
}

int f_sys_empty(struct filler_args *args)
{
	return FILL_OK;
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
