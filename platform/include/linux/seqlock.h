/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Sequence counts: even while no writer is inside, odd while one is. The
 * stand-in has the raw counter and its lockless readers only; a seqlock_t
 * and a seqcount_spinlock_t wrap it as the kernel's do. Tests play writers
 * by changing sequence.
 */
#ifndef MORIX_PLATFORM_LINUX_SEQLOCK_H
#define MORIX_PLATFORM_LINUX_SEQLOCK_H

#include <linux/spinlock.h>

typedef struct seqcount {
	unsigned int sequence;
} seqcount_t;

typedef struct seqcount_spinlock {
	seqcount_t seqcount;
} seqcount_spinlock_t;

typedef struct {
	seqcount_spinlock_t seqcount;
	spinlock_t lock;
} seqlock_t;

/* The counter as it is (odd while a writer is inside), ordered before what follows. */
static inline unsigned int raw_read_seqcount(const seqcount_t *s)
{
	return __atomic_load_n(&s->sequence, __ATOMIC_ACQUIRE);
}

/* Whether a writer entered since start was read. */
static inline int read_seqcount_retry(const seqcount_t *s, unsigned int start)
{
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return __atomic_load_n(&s->sequence, __ATOMIC_RELAXED) != start;
}

#endif /* MORIX_PLATFORM_LINUX_SEQLOCK_H */
