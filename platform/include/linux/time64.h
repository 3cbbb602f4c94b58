/* SPDX-License-Identifier: GPL-2.0-only */
/* 64-bit time values and unit constants. */
#ifndef MORIX_PLATFORM_LINUX_TIME64_H
#define MORIX_PLATFORM_LINUX_TIME64_H

#include <linux/types.h>

typedef s64 time64_t;

struct timespec64 {
	time64_t tv_sec;
	long tv_nsec;
};

#define MSEC_PER_SEC 1000L
#define USEC_PER_MSEC 1000L
#define NSEC_PER_USEC 1000L
#define NSEC_PER_MSEC 1000000L
#define USEC_PER_SEC 1000000L
#define NSEC_PER_SEC 1000000000L

#endif /* MORIX_PLATFORM_LINUX_TIME64_H */
