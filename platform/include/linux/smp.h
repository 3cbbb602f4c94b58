/* SPDX-License-Identifier: GPL-2.0-only */
/* The CPU the calling thread runs on (sim::set_current_cpu, sim::run_on_cpu). */
#ifndef MORIX_PLATFORM_LINUX_SMP_H
#define MORIX_PLATFORM_LINUX_SMP_H

#include <linux/cpumask.h>
#include <linux/preempt.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int sim_smp_processor_id(void);

typedef void (*smp_call_func_t)(void *info);
/*
 * Runs func(info) on cpu as an interrupt there would: preemption off, no
 * sleeping. On the calling CPU it runs at once; on another, on a thread of
 * its own with that CPU's number, concurrently with whatever else runs as
 * that CPU (a test that stops such a thread in a hook sees it interrupted).
 * Always waits for func. -ENXIO when cpu is offline.
 */
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);

#ifdef __cplusplus
}
#endif

#define smp_processor_id() sim_smp_processor_id()
#define raw_smp_processor_id() sim_smp_processor_id()

#endif /* MORIX_PLATFORM_LINUX_SMP_H */
