/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Virtually contiguous memory: whole pages of the simulated kernel's page
 * arena, followed by an unmapped guard page. vmalloc_to_pfn gives the page
 * frame that a mapping to user space refers to. Freeing memory that a user
 * mapping still shows splats; the mapping keeps its pages until unmapped.
 */
#ifndef MORIX_PLATFORM_LINUX_VMALLOC_H
#define MORIX_PLATFORM_LINUX_VMALLOC_H

#include <linux/gfp.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

void *vmalloc(unsigned long size);
/* Zeroed, for mapping to user space. */
void *vmalloc_user(unsigned long size);
void vfree(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);
bool is_vmalloc_addr(const void *addr);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_VMALLOC_H */
