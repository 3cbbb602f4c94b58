/* SPDX-License-Identifier: GPL-2.0-only */
/* Capability sets, laid out as the 6.1 kernel has them: two 32-bit words. */
#ifndef MORIX_PLATFORM_LINUX_CAPABILITY_H
#define MORIX_PLATFORM_LINUX_CAPABILITY_H

#include <linux/types.h>

#define _KERNEL_CAPABILITY_U32S 2
#define CAP_DAC_OVERRIDE 1
#define CAP_FOWNER 3
#define CAP_LAST_CAP 40

typedef struct kernel_cap_struct {
	__u32 cap[_KERNEL_CAPABILITY_U32S];
} kernel_cap_t;

/* Whether capability flag is in the set. */
#define cap_raised(c, flag) (((c).cap[(flag) >> 5] >> ((flag) & 31)) & 1)

#endif /* MORIX_PLATFORM_LINUX_CAPABILITY_H */
