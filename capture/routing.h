/* SPDX-License-Identifier: GPL-2.0-only */
/* Routing of native system-call numbers to event types. */
#ifndef MORIX_ROUTING_H
#define MORIX_ROUTING_H

#include <linux/types.h>

#include "capture/morix_abi.h"
#include "capture/recorder.h"

struct syscall_route {
	u32 flags;       /* UF_* */
	u32 enter_event;
	u32 exit_event;
	u32 code;        /* syscall_code: written by the generic exit event */
};

extern const struct syscall_route g_syscall_table[SYSCALL_TABLE_SIZE];

#endif /* MORIX_ROUTING_H */
