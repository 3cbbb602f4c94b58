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

extern const struct syscall_route g_syscall_table[SYSCALL_TABLE_SIZE];

#ifdef __cplusplus
}
#endif

#endif /* MORIX_ROUTING_H */
