/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The CPU-hotplug lock. CPUs go on and offline only when a test says so
 * (sim::set_cpu_online), so holding the lock only checks that the caller may
 * sleep.
 */
#ifndef MORIX_PLATFORM_LINUX_CPU_H
#define MORIX_PLATFORM_LINUX_CPU_H

#include <linux/kernel.h>

#define cpus_read_lock() might_sleep()
#define cpus_read_unlock() do { } while (0)

#endif /* MORIX_PLATFORM_LINUX_CPU_H */
