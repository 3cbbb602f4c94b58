/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Clocks of the simulated kernel: the host's clocks, unless a test set
 * them (sim::set_wall_clock_ns and friends).
 */
#ifndef MORIX_PLATFORM_LINUX_TIMEKEEPING_H
#define MORIX_PLATFORM_LINUX_TIMEKEEPING_H

#include <linux/ktime.h>
#include <linux/time64.h>
#include <linux/types.h>

enum tk_offsets {
	TK_OFFS_REAL,
	TK_OFFS_BOOT,
	TK_OFFS_TAI,
	TK_OFFS_MAX,
};

#ifdef __cplusplus
extern "C" {
#endif

/* Monotonic clock. */
ktime_t ktime_get(void);
/* Monotonic clock moved to the clock named by offs. */
ktime_t ktime_get_with_offset(enum tk_offsets offs);
void ktime_get_real_ts64(struct timespec64 *ts);

#ifdef __cplusplus
}
#endif

static inline ktime_t ktime_get_real(void)
{
	return ktime_get_with_offset(TK_OFFS_REAL);
}

static inline ktime_t ktime_get_boottime(void)
{
	return ktime_get_with_offset(TK_OFFS_BOOT);
}

static inline u64 ktime_get_ns(void)
{
	return (u64)ktime_get();
}

static inline u64 ktime_get_real_ns(void)
{
	return (u64)ktime_get_real();
}

static inline u64 ktime_get_boottime_ns(void)
{
	return (u64)ktime_get_boottime();
}

static inline time64_t ktime_get_real_seconds(void)
{
	return ktime_get_real() / NSEC_PER_SEC;
}

#endif /* MORIX_PLATFORM_LINUX_TIMEKEEPING_H */
