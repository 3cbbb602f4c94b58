/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Work run from an interrupt soon after it is queued. In the simulated
 * kernel queued items run when a test calls sim::run_irq_work (or at
 * irq_work_sync), never inside irq_work_queue: code that queues must not
 * rely on it having run.
 */
#ifndef MORIX_PLATFORM_LINUX_IRQ_WORK_H
#define MORIX_PLATFORM_LINUX_IRQ_WORK_H

#include <linux/types.h>

struct irq_work {
	void (*func)(struct irq_work *work);
	int sim_pending;
};

#define IRQ_WORK_INIT(fn) { .func = (fn) }

#ifdef __cplusplus
extern "C" {
#endif

/* False when the item was queued already; safe in any context. */
bool irq_work_queue(struct irq_work *work);
/* Returns when the item is neither queued nor running. */
void irq_work_sync(struct irq_work *work);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_IRQ_WORK_H */
