/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Spin locks: a flag taken with an atomic exchange. Tests hold one from
 * another thread (or set locked) to see a trylock fail. A spinlock_t sleeps
 * on PREEMPT_RT: spin_lock checks the wait context (<linux/lockdep.h>) as
 * lockdep does; a trylock, as there, is not checked.
 */
#ifndef MORIX_PLATFORM_LINUX_SPINLOCK_H
#define MORIX_PLATFORM_LINUX_SPINLOCK_H

#include <linux/lockdep.h>
#include <linux/types.h>

typedef struct {
	int locked;
} spinlock_t;

static inline int spin_trylock(spinlock_t *lock)
{
	return !__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE);
}

static inline void spin_lock(spinlock_t *lock)
{
	sim_wait_context_check("spin_lock", LD_WAIT_CONFIG);
	while (!spin_trylock(lock))
		;
}

static inline void spin_unlock(spinlock_t *lock)
{
	__atomic_store_n(&lock->locked, 0, __ATOMIC_RELEASE);
}

#endif /* MORIX_PLATFORM_LINUX_SPINLOCK_H */
