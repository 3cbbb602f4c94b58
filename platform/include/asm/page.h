/* SPDX-License-Identifier: GPL-2.0-only */
/* 4 KiB pages; the simulated kernel checks the host agrees. */
#ifndef MORIX_PLATFORM_ASM_PAGE_H
#define MORIX_PLATFORM_ASM_PAGE_H

#define PAGE_SHIFT 12
#ifndef PAGE_SIZE
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#endif
#ifndef PAGE_MASK
#define PAGE_MASK (~(PAGE_SIZE-1)) /* as spelled by <sys/user.h> */
#endif

/* Smallest order with PAGE_SIZE << order >= size. */
static inline int get_order(unsigned long size)
{
	int order = 0;

	size = (size - 1) >> PAGE_SHIFT;
	while (size) {
		order++;
		size >>= 1;
	}
	return order;
}

#endif /* MORIX_PLATFORM_ASM_PAGE_H */
