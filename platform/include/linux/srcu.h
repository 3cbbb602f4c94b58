/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Sleepable RCU over liburcu's bulletproof flavour, a domain of its own next
 * to the one of rcu_read_lock(). Readers may sleep. Every srcu_struct shares
 * that one domain, so synchronize_srcu() waits for the readers of all of
 * them, and calling it inside any SRCU read-side section splats (the kernel
 * deadlocks when it is the same srcu_struct).
 */
#ifndef MORIX_PLATFORM_LINUX_SRCU_H
#define MORIX_PLATFORM_LINUX_SRCU_H

#include <linux/compiler.h>
#include <linux/rcupdate.h>
#include <linux/types.h>

struct srcu_struct {
	const char *name;
};

#define __SRCU_STRUCT_INIT(name) { #name }

#ifdef __cplusplus
extern "C" {
#endif

int init_srcu_struct(struct srcu_struct *ssp);
void cleanup_srcu_struct(struct srcu_struct *ssp);
/* The index to give back to srcu_read_unlock. */
int srcu_read_lock(struct srcu_struct *ssp);
void srcu_read_unlock(struct srcu_struct *ssp, int idx);
/* True inside an SRCU read-side section of the calling thread. */
bool srcu_read_lock_held(const struct srcu_struct *ssp);
void synchronize_srcu(struct srcu_struct *ssp);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_SRCU_H */
