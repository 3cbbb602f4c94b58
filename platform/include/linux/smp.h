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

#ifdef __cplusplus
}
#endif

#define smp_processor_id() sim_smp_processor_id()
#define raw_smp_processor_id() sim_smp_processor_id()
#define get_cpu() ({ preempt_disable(); smp_processor_id(); })
#define put_cpu() preempt_enable()

#endif /* MORIX_PLATFORM_LINUX_SMP_H */
