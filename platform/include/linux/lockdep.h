/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Lock ownership checks. Every lock of the simulated kernel records the
 * thread that holds it in its owner field.
 *
 * Wait contexts, as a kernel built with CONFIG_PROVE_RAW_LOCK_NESTING checks
 * them: a lock map held by the calling thread says what may be waited on
 * inside it (its inner wait type). Inside a map of LD_WAIT_SPIN, taking a
 * spinlock_t (which sleeps on PREEMPT_RT) or a mutex splats "BUG: Invalid
 * wait context". Maps are only ever taken as trylocks here, which check
 * nothing themselves, and nest freely.
 */
#ifndef MORIX_PLATFORM_LINUX_LOCKDEP_H
#define MORIX_PLATFORM_LINUX_LOCKDEP_H

#include <linux/types.h>

enum lockdep_wait_type {
	LD_WAIT_INV = 0, /* not checked */
	LD_WAIT_FREE,    /* wait free */
	LD_WAIT_SPIN,    /* spinning: raw spin locks */
	LD_WAIT_CONFIG,  /* spinlock_t: sleeps on PREEMPT_RT */
	LD_WAIT_SLEEP,   /* mutexes */
	LD_WAIT_MAX,
};

struct lockdep_map {
	const char *name;
	unsigned char wait_type_inner;
};

#ifdef __cplusplus
extern "C" {
#endif

void sim_lock_map_acquire_try(struct lockdep_map *map);
void sim_lock_map_release(struct lockdep_map *map);
/* Splats when a lock that waits as wait_type may not be taken here. */
void sim_wait_context_check(const char *what, int wait_type);

/* True when owner (a lock's owner field) names the calling thread. */
bool sim_lock_owned_by_me(const void *owner);
void sim_lockdep_assert_held(const void *owner, const char *what,
			     const char *file, int line);

#ifdef __cplusplus
}
#endif

#define lockdep_is_held(l) \
	sim_lock_owned_by_me(__atomic_load_n(&(l)->owner, __ATOMIC_RELAXED))
#define lockdep_assert_held(l)                                              \
	sim_lockdep_assert_held(__atomic_load_n(&(l)->owner, __ATOMIC_RELAXED), \
				#l, __FILE__, __LINE__)

#define lock_map_acquire_try(map) sim_lock_map_acquire_try(map)
#define lock_map_release(map) sim_lock_map_release(map)

#endif /* MORIX_PLATFORM_LINUX_LOCKDEP_H */
