/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * A task's address space as module code sees it. The simulated kernel's
 * sim::AddressSpace derives from it; add fields as the module needs them.
 */
#ifndef MORIX_PLATFORM_LINUX_MM_TYPES_H
#define MORIX_PLATFORM_LINUX_MM_TYPES_H

#include <linux/types.h>

struct mm_struct {
	unsigned long task_size; /* user addresses lie below this */
};

#endif /* MORIX_PLATFORM_LINUX_MM_TYPES_H */
