/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Preemption counting, per thread. There are no interrupts: the context
 * checks only ever see task context.
 */
#ifndef MORIX_PLATFORM_LINUX_PREEMPT_H
#define MORIX_PLATFORM_LINUX_PREEMPT_H

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

void preempt_disable(void);
void preempt_enable(void);
int preempt_count(void);

#ifdef __cplusplus
}
#endif

#define preempt_disable_notrace() preempt_disable()
#define preempt_enable_notrace() preempt_enable()
#define preemptible() (preempt_count() == 0)

#endif /* MORIX_PLATFORM_LINUX_PREEMPT_H */
