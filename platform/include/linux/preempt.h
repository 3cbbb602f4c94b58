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

#define preempt_enable_no_resched() preempt_enable()
#define preempt_disable_notrace() preempt_disable()
#define preempt_enable_notrace() preempt_enable()
#define in_atomic() (preempt_count() != 0)
#define preemptible() (preempt_count() == 0)
#define in_interrupt() 0
#define in_irq() 0
#define in_softirq() 0
#define in_nmi() 0
#define in_task() 1

#endif /* MORIX_PLATFORM_LINUX_PREEMPT_H */
