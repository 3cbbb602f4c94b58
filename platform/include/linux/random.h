/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Random bytes: get_random_bytes from any context, never sleeping; the
 * waiting forms first wait until the pool is ready (a sleep that a signal
 * interrupts: sim::fail_random_wait).
 */
#ifndef MORIX_PLATFORM_LINUX_RANDOM_H
#define MORIX_PLATFORM_LINUX_RANDOM_H

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

void get_random_bytes(void *buf, size_t len);
/* 0 once the pool is ready, or -ERESTARTSYS when a signal came first. */
int wait_for_random_bytes(void);

static inline int get_random_bytes_wait(void *buf, size_t len)
{
	int ret = wait_for_random_bytes();

	get_random_bytes(buf, len);
	return ret;
}

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_RANDOM_H */
