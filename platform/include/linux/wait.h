/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Wait queues. Nothing sleeps on them in the simulated kernel yet: a queue
 * can be set up and asked whether anyone waits (nobody does).
 */
#ifndef MORIX_PLATFORM_LINUX_WAIT_H
#define MORIX_PLATFORM_LINUX_WAIT_H

#include <linux/list.h>
#include <linux/types.h>

struct wait_queue_head {
	struct list_head head;
};
typedef struct wait_queue_head wait_queue_head_t;

static inline void init_waitqueue_head(struct wait_queue_head *wq_head)
{
	INIT_LIST_HEAD(&wq_head->head);
}

static inline bool waitqueue_active(struct wait_queue_head *wq_head)
{
	return !list_empty(&wq_head->head);
}

#endif /* MORIX_PLATFORM_LINUX_WAIT_H */
