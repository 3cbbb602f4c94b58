/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Lock ownership checks. Every lock of the simulated kernel records the
 * thread that holds it in its owner field.
 */
#ifndef MORIX_PLATFORM_LINUX_LOCKDEP_H
#define MORIX_PLATFORM_LINUX_LOCKDEP_H

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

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

#endif /* MORIX_PLATFORM_LINUX_LOCKDEP_H */
