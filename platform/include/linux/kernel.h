/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The kernel's grab bag: limits, array and rounding helpers, text to
 * numbers, 64-bit division, might_sleep.
 */
#ifndef MORIX_PLATFORM_LINUX_KERNEL_H
#define MORIX_PLATFORM_LINUX_KERNEL_H

/* libc's <sys/sysinfo.h> reaches for the system header of this name. */
#include_next <linux/kernel.h>

#include <linux/bug.h>
#include <linux/build_bug.h>
#include <linux/compiler.h>
#include <linux/container_of.h>
#include <linux/kstrtox.h>
#include <linux/math64.h>
#include <linux/minmax.h>
#include <linux/printk.h>
#include <linux/sprintf.h>
#include <linux/stddef.h>
#include <linux/types.h>

#define U8_MAX ((u8)~0U)
#define S8_MAX ((s8)(U8_MAX >> 1))
#define S8_MIN ((s8)(-S8_MAX - 1))
#define U16_MAX ((u16)~0U)
#define S16_MAX ((s16)(U16_MAX >> 1))
#define S16_MIN ((s16)(-S16_MAX - 1))
#define U32_MAX ((u32)~0U)
#define S32_MAX ((s32)(U32_MAX >> 1))
#define S32_MIN ((s32)(-S32_MAX - 1))
#define U64_MAX ((u64)~0ULL)
#define S64_MAX ((s64)(U64_MAX >> 1))
#define S64_MIN ((s64)(-S64_MAX - 1))

#ifdef __cplusplus
#define ARRAY_SIZE(arr) (sizeof(arr) / sizeof((arr)[0]))
#else
/* A pointer instead of an array does not compile. */
#define ARRAY_SIZE(arr)                                                  \
	(sizeof(arr) / sizeof((arr)[0]) +                                \
	 BUILD_BUG_ON_ZERO(__builtin_types_compatible_p(__typeof__(arr), \
							__typeof__(&(arr)[0]))))
#endif

#define DIV_ROUND_UP(n, d) (((n) + (d) - 1) / (d))
/* a must be a power of two. */
#define ALIGN(x, a) (((x) + ((__typeof__(x))(a) - 1)) & ~((__typeof__(x))(a) - 1))
#define IS_ALIGNED(x, a) (((x) & ((__typeof__(x))(a) - 1)) == 0)

#ifdef __cplusplus
extern "C" {
#endif

/* Splats when called where the kernel may not sleep. */
void sim_might_sleep(const char *file, int line);

#ifdef __cplusplus
}
#endif

#define might_sleep() sim_might_sleep(__FILE__, __LINE__)

#endif /* MORIX_PLATFORM_LINUX_KERNEL_H */
