/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * printk and the pr_* helpers. The simulated kernel keeps every line in a
 * log that tests read. pr_debug always prints: tests may look at it.
 */
#ifndef MORIX_PLATFORM_LINUX_PRINTK_H
#define MORIX_PLATFORM_LINUX_PRINTK_H

#include <stdarg.h>

#include <linux/compiler.h>
#include <linux/kern_levels.h>
#include <linux/types.h>

#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

#ifdef __cplusplus
extern "C" {
#endif

int printk(const char *fmt, ...) __printf(1, 2);
int vprintk(const char *fmt, va_list args) __printf(1, 0);

struct dev_printk_info;
/* Any facility and level, dev_info unused: the line as vprintk keeps it. */
static inline __printf(4, 0) int vprintk_emit(int facility, int level,
					       const struct dev_printk_info *dev_info,
					       const char *fmt, va_list args)
{
	(void)facility;
	(void)level;
	(void)dev_info;
	return vprintk(fmt, args);
}

/*
 * Gate of the *_once helpers: true the first time a call site passes in
 * the current test (the simulated kernel "reboots" between tests).
 */
bool sim_once_gate(unsigned int *gate);

#ifdef __cplusplus
}
#endif

#define pr_err(fmt, ...) printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_debug(fmt, ...) printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont(fmt, ...) printk(KERN_CONT fmt, ##__VA_ARGS__)

#define printk_once(fmt, ...)                                   \
	({                                                      \
		static unsigned int __gate;                     \
		if (sim_once_gate(&__gate))                     \
			printk(fmt, ##__VA_ARGS__);             \
	})
#define pr_warn_once(fmt, ...) printk_once(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)

#endif /* MORIX_PLATFORM_LINUX_PRINTK_H */
