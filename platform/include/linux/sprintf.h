/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Formatting into buffers with the kernel's conversions (%*ph and friends).
 * In C the kernel names are routed to the simulated kernel's functions; C++
 * code calls the sim_ names (or sim::format).
 */
#ifndef MORIX_PLATFORM_LINUX_SPRINTF_H
#define MORIX_PLATFORM_LINUX_SPRINTF_H

#include <stdarg.h>

#include <linux/compiler.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int sim_vsnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int sim_snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int sim_vscnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int sim_scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int sim_sprintf(char *buf, const char *fmt, ...) __printf(2, 3);
char *kasprintf(gfp_t gfp, const char *fmt, ...) __printf(2, 3);
char *kvasprintf(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);

#ifdef __cplusplus
}
#endif

#ifndef __cplusplus
#define vsnprintf sim_vsnprintf
#define snprintf sim_snprintf
#define vscnprintf sim_vscnprintf
#define scnprintf sim_scnprintf
#define sprintf sim_sprintf
#endif

#endif /* MORIX_PLATFORM_LINUX_SPRINTF_H */
