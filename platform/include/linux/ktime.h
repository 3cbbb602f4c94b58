/* SPDX-License-Identifier: GPL-2.0-only */
/* ktime_t: nanoseconds in an s64. */
#ifndef MORIX_PLATFORM_LINUX_KTIME_H
#define MORIX_PLATFORM_LINUX_KTIME_H

#include <linux/time64.h>
#include <linux/types.h>

typedef s64 ktime_t;

static inline s64 ktime_to_ns(ktime_t kt)
{
	return kt;
}

#include <linux/timekeeping.h>

#endif /* MORIX_PLATFORM_LINUX_KTIME_H */
