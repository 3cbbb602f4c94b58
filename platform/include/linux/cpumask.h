/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Possible and online CPUs of the simulated machine: CPUs 0..nr_cpu_ids-1
 * are possible, any subset of them online (sim::set_cpus).
 */
#ifndef MORIX_PLATFORM_LINUX_CPUMASK_H
#define MORIX_PLATFORM_LINUX_CPUMASK_H

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

extern unsigned int nr_cpu_ids;

bool sim_cpu_possible(unsigned int cpu);
bool sim_cpu_online(unsigned int cpu);
/* The first CPU after cpu (-1 starts), or nr_cpu_ids when there is none. */
unsigned int sim_next_cpu(int cpu, bool online_only);
unsigned int num_possible_cpus(void);
unsigned int num_online_cpus(void);

#ifdef __cplusplus
}
#endif

#define cpu_possible(cpu) sim_cpu_possible(cpu)
#define cpu_online(cpu) sim_cpu_online(cpu)

#define for_each_possible_cpu(cpu)                              \
	for ((cpu) = sim_next_cpu(-1, false);                   \
	     (unsigned int)(cpu) < nr_cpu_ids;                  \
	     (cpu) = sim_next_cpu((int)(cpu), false))
#define for_each_online_cpu(cpu)                                \
	for ((cpu) = sim_next_cpu(-1, true);                    \
	     (unsigned int)(cpu) < nr_cpu_ids;                  \
	     (cpu) = sim_next_cpu((int)(cpu), true))

#endif /* MORIX_PLATFORM_LINUX_CPUMASK_H */
