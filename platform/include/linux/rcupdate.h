/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * RCU over liburcu (memb flavour); threads register themselves on first
 * use. Like lockdep, the simulated kernel splats when a protected pointer
 * is read outside a read-side section (and without the stated condition),
 * and when synchronize_rcu is called inside one.
 */
#ifndef MORIX_PLATFORM_LINUX_RCUPDATE_H
#define MORIX_PLATFORM_LINUX_RCUPDATE_H

#include <linux/compiler.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

void rcu_read_lock(void);
void rcu_read_unlock(void);
void synchronize_rcu(void);
/* True inside a read-side section of the calling thread. */
bool rcu_read_lock_held(void);
/* Splats unless ok or the caller is inside a read-side section. */
void sim_rcu_check(bool ok, const char *file, int line);

#ifdef __cplusplus
}
#endif

#define rcu_dereference_raw(p) __atomic_load_n(&(p), __ATOMIC_CONSUME)
#define rcu_dereference_check(p, c) \
	(sim_rcu_check(!!(c), __FILE__, __LINE__), rcu_dereference_raw(p))
#define rcu_dereference(p) rcu_dereference_check(p, 0)
/* For updaters holding the lock that keeps p from changing. */
#define rcu_dereference_protected(p, c) \
	(sim_rcu_check(!!(c), __FILE__, __LINE__), READ_ONCE(p))
#define rcu_access_pointer(p) READ_ONCE(p)

#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELEASE)

#endif /* MORIX_PLATFORM_LINUX_RCUPDATE_H */
