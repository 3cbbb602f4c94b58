/* SPDX-License-Identifier: GPL-2.0-only */
/* Random bytes; callable from any context, never sleeps. */
#ifndef MORIX_PLATFORM_LINUX_RANDOM_H
#define MORIX_PLATFORM_LINUX_RANDOM_H

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

void get_random_bytes(void *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_RANDOM_H */
