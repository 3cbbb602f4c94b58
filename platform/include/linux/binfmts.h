/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The program an exec is loading. Module code only passes it along (the
 * sched_process_exec tracepoint hands it over); tests make one and check
 * that it arrives.
 */
#ifndef MORIX_PLATFORM_LINUX_BINFMTS_H
#define MORIX_PLATFORM_LINUX_BINFMTS_H

struct linux_binprm {
	const char *filename; /* as passed to exec */
	const char *interp;   /* what is run: filename, or a script's interpreter */
};

#endif /* MORIX_PLATFORM_LINUX_BINFMTS_H */
