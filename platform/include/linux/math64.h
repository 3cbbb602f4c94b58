/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * 64-bit division helpers. A zero divisor traps in the kernel; here it is
 * undefined behaviour, which the sanitizer builds report.
 */
#ifndef MORIX_PLATFORM_LINUX_MATH64_H
#define MORIX_PLATFORM_LINUX_MATH64_H

#include <linux/types.h>

static inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	*remainder = (u32)(dividend % divisor);
	return dividend / divisor;
}

static inline u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder)
{
	*remainder = dividend % divisor;
	return dividend / divisor;
}

static inline u64 div64_u64(u64 dividend, u64 divisor)
{
	return dividend / divisor;
}

static inline s64 div64_s64(s64 dividend, s64 divisor)
{
	return dividend / divisor;
}

#endif /* MORIX_PLATFORM_LINUX_MATH64_H */
