// SPDX-License-Identifier: GPL-2.0-only
// The module parameters of kernel_params.c.
#pragma once

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

extern bool kp_flag;                // "kp_flag", 0644
extern int kp_level;                // "level", 0644
extern unsigned int kp_count;       // "count", 0444
extern unsigned long kp_hidden;     // "kp_hidden", no sysfs file
extern unsigned long long kp_big;   // "kp_big", 0600
extern unsigned long kp_size;       // "size", 0644, own setter

#ifdef __cplusplus
}
#endif
