/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * Routing of native system-call numbers to event types: one row per number.
 * The module routes every system call by it; consumers read the same rows to
 * name calls and to know which ones have events of their own.
 */
#ifndef MORIX_ROUTING_H
#define MORIX_ROUTING_H

#include "uapi/morix_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Recording flags of a row. */
#define UF_USED 0x1u   /* the call has events of its own */
#define UF_KEEP 0x2u   /* recorded even in the dropping part of a second */
#define UF_DROP 0x4u   /* never recorded in dropping mode */
#define UF_NO_LOG 0x10u /* the recording writes no statistics or delay lines */

struct syscall_route {
	uint32_t flags;       /* UF_* */
	uint32_t enter_event;
	uint32_t exit_event;
	uint32_t code;        /* syscall_code: written by the generic exit event */
};

/* The processors whose native numbers have a table of their own. */
enum morix_syscall_arch {
	MORIX_SYSCALLS_ARM64,
	MORIX_SYSCALLS_X86_64,
};

/* Each processor's rows, by its native numbers. */
extern const struct syscall_route g_syscall_table_arm64[SYSCALL_TABLE_SIZE];
extern const struct syscall_route g_syscall_table_x86_64[SYSCALL_TABLE_SIZE];

/*
 * The rows the module routes by: those of the processor it is built for
 * (arm64's in the stand-in build). Consumers name the processor instead.
 */
extern const struct syscall_route g_syscall_table[SYSCALL_TABLE_SIZE];

/*
 * In the table of the build's own processor (the build defines
 * MORIX_NATIVE_ROUTING for it), g_syscall_table is another name of that
 * processor's rows; elsewhere this only declares it again.
 */
#ifdef MORIX_NATIVE_ROUTING
#define MORIX_NATIVE_ROUTING_TABLE(rows)                                        \
	extern const struct syscall_route g_syscall_table[SYSCALL_TABLE_SIZE] \
		__attribute__((alias(#rows)))
#else
#define MORIX_NATIVE_ROUTING_TABLE(rows) \
	extern const struct syscall_route g_syscall_table[SYSCALL_TABLE_SIZE]
#endif

/* Row nr of the processor's table; NULL past the table or for no processor. */
const struct syscall_route *syscall_route_of(enum morix_syscall_arch arch, unsigned int nr);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_ROUTING_H */
