/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Per-CPU allocations: one zeroed slot per possible CPU. The handle that
 * alloc_percpu returns points into reserved, inaccessible address space, so
 * using it without per_cpu_ptr crashes as it would in the kernel. Pointers
 * to members of the handle work with per_cpu_ptr too.
 */
#ifndef MORIX_PLATFORM_LINUX_PERCPU_H
#define MORIX_PLATFORM_LINUX_PERCPU_H

#include <linux/compiler.h>
#include <linux/cpumask.h>
#include <linux/gfp.h>
#include <linux/smp.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

void __percpu *__alloc_percpu(size_t size, size_t align);
void __percpu *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
void free_percpu(void __percpu *ptr);
void *sim_per_cpu_ptr(const void __percpu *ptr, int cpu);

#ifdef __cplusplus
}
#endif

#define alloc_percpu(type) \
	((type __percpu *)__alloc_percpu(sizeof(type), __alignof__(type)))
#define alloc_percpu_gfp(type, gfp) \
	((type __percpu *)__alloc_percpu_gfp(sizeof(type), __alignof__(type), gfp))

#define per_cpu_ptr(ptr, cpu) ((__typeof__(ptr))sim_per_cpu_ptr((ptr), (int)(cpu)))
#define this_cpu_ptr(ptr) per_cpu_ptr(ptr, smp_processor_id())
#define raw_cpu_ptr(ptr) per_cpu_ptr(ptr, raw_smp_processor_id())

#endif /* MORIX_PLATFORM_LINUX_PERCPU_H */
