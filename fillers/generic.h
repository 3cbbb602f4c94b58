/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The generic exit event of system calls without events of their own, the
 * most frequent record: its parameters once, for its filler (f_sys_generic)
 * and for the recorder, which appends them inline when the event's row
 * names that filler.
 */
#ifndef MORIX_FILLERS_GENERIC_H
#define MORIX_FILLERS_GENERIC_H

#include <linux/compiler.h>
#include <linux/types.h>

#include "fillers/filler.h"
#include "uapi/morix_routing.h"

/*
 * The routing table's code of the call, then its number. With inline_only
 * each goes through the inline encoder alone (append_number), and a
 * parameter that wants the whole encoder (a full ring, a table that says
 * otherwise) gives 1 with the record unfinished: the caller then runs the
 * filler on a new working record. Otherwise FILL_OK or the filler result.
 */
static __always_inline int generic_exit_params(struct filler_args *args, bool inline_only)
{
	u64 code = g_syscall_table[args->syscall_id].code;
	u64 nr = (u64)args->syscall_id;

	if (inline_only) {
		if (append_number(args, code) != FILL_OK)
			return 1;
		return append_number(args, nr);
	}
	FILL_PARAM(param_int(args, code));
	return param_int(args, nr);
}

/*
 * The raw form of the same call (syscall_raw, for a consumer that asked for
 * raw calls): the generic exit's two numbers, the result, then the six
 * argument registers as the call was entered. inline_only as above.
 */
static __always_inline int raw_call_params(struct filler_args *args, bool inline_only)
{
	unsigned int i;

	if (inline_only) {
		if (generic_exit_params(args, true) != FILL_OK ||
		    append_number(args, (u64)syscall_result(args)) != FILL_OK)
			return 1;
		for (i = 0; i < 6; i++)
			if (append_number(args, syscall_arg(args, i)) != FILL_OK)
				return 1;
		return FILL_OK;
	}
	FILL_PARAM(generic_exit_params(args, false));
	FILL_PARAM(param_int(args, (u64)syscall_result(args)));
	for (i = 0; i < 6; i++)
		FILL_PARAM(param_int(args, syscall_arg(args, i)));
	return FILL_OK;
}

#endif /* MORIX_FILLERS_GENERIC_H */
