/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * The module's routing of system-call numbers, compiled once more for
 * morixdump under a name of its own, so that it can live next to the
 * module's copy in a test program.
 */
#define g_syscall_table morixdump_syscall_table
#include "capture/syscall_table_arm64.c"
