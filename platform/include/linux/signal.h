/* SPDX-License-Identifier: GPL-2.0-only */
/* Signal numbers and types. */
#ifndef MORIX_PLATFORM_LINUX_SIGNAL_H
#define MORIX_PLATFORM_LINUX_SIGNAL_H

#include <asm/signal.h>
#include <linux/signal_types.h>

static inline bool valid_signal(unsigned long sig)
{
	return sig <= 64;
}

#endif /* MORIX_PLATFORM_LINUX_SIGNAL_H */
