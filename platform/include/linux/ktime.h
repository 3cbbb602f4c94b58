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

static inline ktime_t ns_to_ktime(u64 ns)
{
	return (ktime_t)ns;
}

static inline s64 ktime_to_us(ktime_t kt)
{
	return kt / NSEC_PER_USEC;
}

static inline s64 ktime_to_ms(ktime_t kt)
{
	return kt / NSEC_PER_MSEC;
}

#define ktime_add(a, b) ((a) + (b))
#define ktime_sub(a, b) ((a) - (b))

#include <linux/timekeeping.h>

#endif /* MORIX_PLATFORM_LINUX_KTIME_H */
