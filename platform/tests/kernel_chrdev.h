// SPDX-License-Identifier: GPL-2.0-only
// A driver's character devices, set up and torn down as a module's load and
// unload do: a range of device numbers, a class, and per minor a cdev (with
// kd_fops) and a device.
#pragma once

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Devices "kc0".."kc<n-1>" of class "kc" on one more minor than devices;
// the class makes their nodes 0440, and names the node of kc1 "kc/one".
// 0, or the error of the step that failed, with everything undone.
int kc_setup(unsigned int n);
void kc_teardown(void);
extern unsigned int kc_major;

#ifdef __cplusplus
}
#endif
