/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The task the calling thread runs as. `current` is C only: C++ code has
 * its own uses for the name and asks sim::current_task() instead.
 */
#ifndef MORIX_PLATFORM_ASM_CURRENT_H
#define MORIX_PLATFORM_ASM_CURRENT_H

struct task_struct;

#ifdef __cplusplus
extern "C" {
#endif

struct task_struct *get_current(void);

#ifdef __cplusplus
}
#endif

#ifndef __cplusplus
#define current get_current()
#endif

#endif /* MORIX_PLATFORM_ASM_CURRENT_H */
