/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * kmalloc, counted by the simulated kernel. kmalloc(0) returns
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
void kfree(const void *p);

#ifdef __cplusplus
}
#endif

/* NULL when n * size does not fit. */
static inline void *kmalloc_array(size_t n, size_t size, gfp_t gfp)
{
	size_t bytes;

	if (__builtin_mul_overflow(n, size, &bytes))
		return NULL;
	return kmalloc(bytes, gfp);
}

#endif /* MORIX_PLATFORM_LINUX_SLAB_H */
