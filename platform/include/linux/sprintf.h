/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Formatting into a buffer with the kernel's conversions (%*ph and friends,
 * no floating point). In C the kernel's name is routed to the simulated
 * kernel's function; C++ code calls the sim_ name (or sim::format).
 */
#ifndef MORIX_PLATFORM_LINUX_SPRINTF_H
#define MORIX_PLATFORM_LINUX_SPRINTF_H

#include <linux/compiler.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int sim_snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);

#ifdef __cplusplus
}
#endif

#ifndef __cplusplus
#define snprintf sim_snprintf
#endif

#endif /* MORIX_PLATFORM_LINUX_SPRINTF_H */
