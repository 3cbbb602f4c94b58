/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * WARN. A warning is logged and recorded as a splat, which fails the
 * running test unless the test takes it.
 */
#ifndef MORIX_PLATFORM_LINUX_BUG_H
#define MORIX_PLATFORM_LINUX_BUG_H

#include <linux/build_bug.h>
#include <linux/compiler.h>
#include <linux/printk.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Both warning macros reduce the condition to 0 or 1, report through sim_warn and yield that
   value, so a caller can warn and bail out in one if. */
void sim_warn(const char *file, int line, const char *fmt, ...) __printf(3, 4);

#ifdef __cplusplus
}
#endif

/* cond is evaluated exactly once, the format arguments only when it holds. */
#define WARN(cond, fmt, ...)                                            \
	({                                                              \
		int __warn_on = !!(cond);                               \
		if (unlikely(__warn_on))                                \
			sim_warn(__FILE__, __LINE__, fmt, ##__VA_ARGS__); \
		unlikely(__warn_on);                                    \
	})

/* The static gate belongs to the place of expansion, so call sites do not silence each other. It
   is consulted only when cond holds, and the result stays true even when the gate holds the
   message back. */
#define WARN_ONCE(cond, fmt, ...)                                       \
	({                                                              \
		static unsigned int __gate;                             \
		int __warn_on = !!(cond);                               \
		if (unlikely(__warn_on) && sim_once_gate(&__gate))      \
			sim_warn(__FILE__, __LINE__, fmt, ##__VA_ARGS__); \
		unlikely(__warn_on);                                    \
	})
#define WARN_ON_ONCE(cond) WARN_ONCE(cond, "%s", "")

#endif /* MORIX_PLATFORM_LINUX_BUG_H */
