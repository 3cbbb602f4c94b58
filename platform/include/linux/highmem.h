/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Short-lived kernel mappings of pages. In the simulated kernel only the
 * user pages get_user_pages_fast_only hands out are mapped this way: the
 * address is that of the page's bytes.
 */
#ifndef MORIX_PLATFORM_LINUX_HIGHMEM_H
#define MORIX_PLATFORM_LINUX_HIGHMEM_H

#include <linux/mm.h>

#ifdef __cplusplus
extern "C" {
#endif

void *kmap_local_page(struct page *page);
void kunmap_local(const void *addr);

#ifdef __cplusplus
}
#endif

#define kmap_atomic(page) kmap_local_page(page)
#define kunmap_atomic(addr) kunmap_local(addr)

#endif /* MORIX_PLATFORM_LINUX_HIGHMEM_H */
