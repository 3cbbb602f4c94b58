/* SPDX-License-Identifier: GPL-2.0-only */
/* Names of native system-call numbers, for consumers of the records. */
#ifndef MORIX_SYSCALL_NAMES_H
#define MORIX_SYSCALL_NAMES_H

#include "uapi/morix_abi.h"
#include "uapi/morix_routing.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Indexed by each processor's native number; NULL where no call has it. */
extern const char *const g_syscall_names_arm64[SYSCALL_TABLE_SIZE];
extern const char *const g_syscall_names_x86_64[SYSCALL_TABLE_SIZE];

/* The call's name ("openat") on the processor, or NULL for numbers of no call. */
const char *syscall_name_of(enum morix_syscall_arch arch, unsigned int nr);

/* The same for arm64, the processor captures come from unless told otherwise. */
const char *syscall_name(unsigned int nr);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_SYSCALL_NAMES_H */
