/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Sleeping locks over pthread mutexes. Locking where sleeping is not
 * allowed, locking twice and unlocking a mutex held by another thread
 * splat.
 */
#ifndef MORIX_PLATFORM_LINUX_MUTEX_H
#define MORIX_PLATFORM_LINUX_MUTEX_H

#include <pthread.h>

#include <linux/compiler.h>
#include <linux/lockdep.h>
#include <linux/types.h>

struct mutex {
	pthread_mutex_t lock;
	const void *owner; /* the holding thread, or NULL */
	const char *name;
};

#define __MUTEX_INITIALIZER(lockname) { PTHREAD_MUTEX_INITIALIZER, NULL, #lockname }
#define DEFINE_MUTEX(mutexname) struct mutex mutexname = __MUTEX_INITIALIZER(mutexname)

#ifdef __cplusplus
extern "C" {
#endif

void sim_mutex_init(struct mutex *lock, const char *name);
void mutex_destroy(struct mutex *lock);
void mutex_lock(struct mutex *lock);
int __must_check mutex_lock_interruptible(struct mutex *lock);
/* 1 when it took the lock. */
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
bool mutex_is_locked(struct mutex *lock);

#ifdef __cplusplus
}
#endif

#define mutex_init(lock) sim_mutex_init((lock), #lock)

#endif /* MORIX_PLATFORM_LINUX_MUTEX_H */
