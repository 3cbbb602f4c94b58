/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The fault lines of the capture path (a filler that appended the wrong
 * number of parameters, a parameter of a type the encoder cannot write).
 * Such a fault repeats with every event of its kind, and the capture path
 * runs where the console must not be driven directly: the context-switch
 * probe holds the run-queue lock, and a console wake-up from there can
 * deadlock. So the lines are rate-limited, and go through printk_deferred,
 * which leaves the console to a later, safe moment; the text and the level
 * are those of pr_err and pr_info.
 *
 *	if (capture_fault_due())
 *		capture_fault_err("...\n", ...);
 */
#ifndef MORIX_COMPAT_FAULT_LOG_H
#define MORIX_COMPAT_FAULT_LOG_H

#include <linux/printk.h>
#include <linux/ratelimit.h>

/* True unless this call site has printed its burst in the current interval. */
#define capture_fault_due()                                                  \
	({                                                                   \
		static DEFINE_RATELIMIT_STATE(capture_fault_rs_,            \
					      DEFAULT_RATELIMIT_INTERVAL,   \
					      DEFAULT_RATELIMIT_BURST);     \
		__ratelimit(&capture_fault_rs_);                            \
	})

#define capture_fault_err(fmt, ...) \
	printk_deferred(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define capture_fault_info(fmt, ...) \
	printk_deferred(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)

#endif /* MORIX_COMPAT_FAULT_LOG_H */
