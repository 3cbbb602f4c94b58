/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Credentials. Every task has them (a default set unless a test gives its
 * own, a sim::Credentials); references are counted in usage, and the last
 * put_cred() hands them to __put_cred(), which the simulated kernel counts.
 */
#ifndef MORIX_PLATFORM_LINUX_CRED_H
#define MORIX_PLATFORM_LINUX_CRED_H

#include <linux/atomic.h>
#include <linux/capability.h>
#include <linux/sched.h>
#include <linux/uidgid.h>

struct cred {
	atomic_long_t usage;
	kuid_t uid, euid, suid, fsuid;
	kgid_t gid, egid, sgid, fsgid;
	kernel_cap_t cap_inheritable;
	kernel_cap_t cap_permitted;
	kernel_cap_t cap_effective;
	struct user_namespace *user_ns;
	/* supplementary groups (the kernel keeps them in a group_info) */
	unsigned int ngroups;
	kgid_t groups[8];
};

#ifdef __cplusplus
extern "C" {
#endif

void __put_cred(struct cred *cred);
/* The current task's fsgid or one of its supplementary groups is gid. */
int in_group_p(kgid_t gid);

#ifdef __cplusplus
}
#endif

static inline const struct cred *get_cred(const struct cred *cred)
{
	struct cred *c = (struct cred *)cred;

	atomic_long_inc(&c->usage);
	return cred;
}

static inline void put_cred(const struct cred *cred)
{
	struct cred *c = (struct cred *)cred;

	if (atomic_long_dec_and_test(&c->usage))
		__put_cred(c);
}

#define current_cred() (current->cred)

#endif /* MORIX_PLATFORM_LINUX_CRED_H */
