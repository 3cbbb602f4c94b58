/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Allocation flags and the page allocator. Pages come from the simulated
 * kernel's page arena, like vmalloc memory, so they can be mapped to user
 * space.
 */
#ifndef MORIX_PLATFORM_LINUX_GFP_H
#define MORIX_PLATFORM_LINUX_GFP_H

#include <asm/page.h>
#include <linux/types.h>

/* Bit values are the simulated kernel's own. */
#define __GFP_DIRECT_RECLAIM 0x001u
#define __GFP_KSWAPD_RECLAIM 0x002u
#define __GFP_IO 0x004u
#define __GFP_FS 0x008u
#define __GFP_ZERO 0x010u
#define __GFP_NOWARN 0x020u
#define __GFP_HIGH 0x040u
#define __GFP_ACCOUNT 0x080u
#define __GFP_HARDWALL 0x100u
#define __GFP_NORETRY 0x200u
#define __GFP_RECLAIM (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM)

#define GFP_ATOMIC (__GFP_HIGH | __GFP_KSWAPD_RECLAIM)
#define GFP_NOWAIT __GFP_KSWAPD_RECLAIM
#define GFP_KERNEL (__GFP_RECLAIM | __GFP_IO | __GFP_FS)
#define GFP_KERNEL_ACCOUNT (GFP_KERNEL | __GFP_ACCOUNT)
#define GFP_USER (GFP_KERNEL | __GFP_HARDWALL)

static inline bool gfpflags_allow_blocking(gfp_t gfp)
{
	return (gfp & __GFP_DIRECT_RECLAIM) != 0;
}

#ifdef __cplusplus
extern "C" {
#endif

unsigned long __get_free_pages(gfp_t gfp, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);

#ifdef __cplusplus
}
#endif

#define __get_free_page(gfp) __get_free_pages((gfp), 0)
#define free_page(addr) free_pages((addr), 0)

#endif /* MORIX_PLATFORM_LINUX_GFP_H */
