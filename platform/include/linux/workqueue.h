/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Work items run in process context by the system's workers. In the
 * simulated kernel a queued item runs when a test calls sim::run_work (or at
 * flush_work).
 */
#ifndef MORIX_PLATFORM_LINUX_WORKQUEUE_H
#define MORIX_PLATFORM_LINUX_WORKQUEUE_H

#include <linux/types.h>

struct work_struct {
	void (*func)(struct work_struct *work);
	int sim_pending;
};

#define DECLARE_WORK(name, fn) struct work_struct name = { .func = (fn) }

#ifdef __cplusplus
extern "C" {
#endif

/* False when the item was queued already. Never sleeps. */
bool schedule_work(struct work_struct *work);
/* Waits until the item, if queued, has run; may sleep. */
bool flush_work(struct work_struct *work);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_WORKQUEUE_H */
