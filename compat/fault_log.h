/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The fault lines of the capture path (a filler that appended the wrong
 * number of parameters, a parameter of a type the encoder cannot write).
 * Such a fault repeats with every event of its kind, and the capture path
 * runs where the console must not be driven directly: the context-switch
 * probe holds the run-queue lock, and a console wake-up from there can
 * deadlock. So the lines are rate-limited, and logged as printk_deferred
 * logs them, leaving the console to a later, safe moment; the text and the
 * level are those of pr_err and pr_info.
 *
 *	if (capture_fault_due())
 *		capture_fault_err("...\n", ...);
 */
#ifndef MORIX_COMPAT_FAULT_LOG_H
#define MORIX_COMPAT_FAULT_LOG_H

#include <linux/kern_levels.h>
#include <linux/printk.h>
#include <linux/ratelimit.h>
#include <linux/version.h>

/*
 * printk_deferred() is not exported to modules; vprintk_emit() at
 * LOGLEVEL_SCHED is what it does. Its record arguments changed in 5.10.
 */
static inline __printf(1, 2) void morix_printk_deferred(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 10, 0)
	vprintk_emit(0, LOGLEVEL_SCHED, NULL, fmt, args);
#else
	vprintk_emit(0, LOGLEVEL_SCHED, NULL, 0, fmt, args);
#endif
	va_end(args);
}

/* Lines of one call site per second at most. */
#define CAPTURE_FAULT_BURST 10

/* True unless this call site has printed its burst in the current second. */
#define capture_fault_due()                                                  \
	({                                                                   \
		static DEFINE_RATELIMIT_STATE(capture_fault_rs_, HZ,        \
					      CAPTURE_FAULT_BURST);         \
		__ratelimit(&capture_fault_rs_);                            \
	})

#define capture_fault_err(fmt, ...) \
	morix_printk_deferred(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define capture_fault_info(fmt, ...) \
	morix_printk_deferred(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)

#endif /* MORIX_COMPAT_FAULT_LOG_H */
