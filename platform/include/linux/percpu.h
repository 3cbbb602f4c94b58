/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Per-CPU allocations: one zeroed slot per possible CPU. The handle that
 * alloc_percpu returns points into reserved, inaccessible address space, so
 * using it without per_cpu_ptr crashes as it would in the kernel. Pointers
 * to members of the handle work with per_cpu_ptr too.
 *
 * Static per-CPU variables (DEFINE_PER_CPU) live in the morix_percpu
 * section, which only holds their initial values: per_cpu_ptr of their
 * address gives a CPU's copy. Every CPU up to sim::max_cpus has one, made
 * from the initial values at first use, and again at module load and at
 * sim::reset(). Using the variable itself, not a copy, goes unnoticed.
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
void free_percpu(void __percpu *ptr);
void *sim_per_cpu_ptr(const void __percpu *ptr, int cpu);

#ifdef __cplusplus
}
#endif

#define alloc_percpu(type) \
	((type __percpu *)__alloc_percpu(sizeof(type), __alignof__(type)))

#define __MORIX_PERCPU_SECTION __attribute__((__section__("morix_percpu")))
#define DECLARE_PER_CPU(type, name) extern __typeof__(type) name
#define DEFINE_PER_CPU(type, name) __MORIX_PERCPU_SECTION __typeof__(type) name

#define per_cpu_ptr(ptr, cpu) ((__typeof__(ptr))sim_per_cpu_ptr((ptr), (int)(cpu)))
#define this_cpu_ptr(ptr) per_cpu_ptr(ptr, smp_processor_id())
#define raw_cpu_ptr(ptr) per_cpu_ptr(ptr, raw_smp_processor_id())
#define per_cpu(var, cpu) (*per_cpu_ptr(&(var), cpu))

#endif /* MORIX_PLATFORM_LINUX_PERCPU_H */
