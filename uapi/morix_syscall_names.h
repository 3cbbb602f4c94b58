/* SPDX-License-Identifier: GPL-2.0-only */
/* Names of native system-call numbers, for consumers of the records. */
#ifndef MORIX_SYSCALL_NAMES_H
#define MORIX_SYSCALL_NAMES_H

#include "uapi/morix_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Indexed by native number; NULL where no call has the number. */
extern const char *const g_syscall_names[SYSCALL_TABLE_SIZE];

/* The call's name ("openat"), or NULL for numbers of no call. */
const char *syscall_name(unsigned int nr);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_SYSCALL_NAMES_H */
