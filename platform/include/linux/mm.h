/* SPDX-License-Identifier: GPL-2.0-only */
/* Page helpers. */
#ifndef MORIX_PLATFORM_LINUX_MM_H
#define MORIX_PLATFORM_LINUX_MM_H

#include <asm/page.h>
#include <linux/gfp.h>
#include <linux/mm_types.h>
#include <linux/slab.h>
#include <linux/types.h>

#define PAGE_ALIGN(addr) (((addr) + PAGE_SIZE - 1) & PAGE_MASK)
#define PAGE_ALIGNED(addr) ((((unsigned long)(addr)) & (PAGE_SIZE - 1)) == 0)
#define offset_in_page(p) ((unsigned long)(p) & ~PAGE_MASK)

#endif /* MORIX_PLATFORM_LINUX_MM_H */
