/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * kmalloc and friends, counted by the simulated kernel. kmalloc(0) returns
 * ZERO_SIZE_PTR as in the kernel.
 */
#ifndef MORIX_PLATFORM_LINUX_SLAB_H
#define MORIX_PLATFORM_LINUX_SLAB_H

#include <linux/gfp.h>
#include <linux/types.h>

#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

#ifdef __cplusplus
extern "C" {
#endif

void *kmalloc(size_t size, gfp_t gfp);
void *kzalloc(size_t size, gfp_t gfp);
void *kmalloc_array(size_t n, size_t size, gfp_t gfp);
void *kcalloc(size_t n, size_t size, gfp_t gfp);
void *krealloc(const void *p, size_t new_size, gfp_t gfp);
void kfree(const void *p);
void kfree_sensitive(const void *p);

/* kmalloc memory here; kvfree also takes vmalloc memory. */
void *kvmalloc(size_t size, gfp_t gfp);
void *kvzalloc(size_t size, gfp_t gfp);
void *kvcalloc(size_t n, size_t size, gfp_t gfp);
void kvfree(const void *p);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_SLAB_H */
