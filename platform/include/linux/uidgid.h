/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Kernel-internal user and group ids. The stand-in has one user namespace
 * that maps every id to itself, except those a test marks as unmapped
 * (sim::set_unmapped_uid), which show as the overflow id or -1.
 */
#ifndef MORIX_PLATFORM_LINUX_UIDGID_H
#define MORIX_PLATFORM_LINUX_UIDGID_H

#include <linux/types.h>

typedef struct {
	uid_t val;
} kuid_t;

typedef struct {
	gid_t val;
} kgid_t;

#define KUIDT_INIT(v) ((kuid_t){ (uid_t)(v) })
#define KGIDT_INIT(v) ((kgid_t){ (gid_t)(v) })
#define INVALID_UID KUIDT_INIT(-1)
#define INVALID_GID KGIDT_INIT(-1)

static inline uid_t __kuid_val(kuid_t uid)
{
	return uid.val;
}

static inline gid_t __kgid_val(kgid_t gid)
{
	return gid.val;
}

static inline bool uid_eq(kuid_t a, kuid_t b)
{
	return a.val == b.val;
}

static inline bool gid_eq(kgid_t a, kgid_t b)
{
	return a.val == b.val;
}

static inline bool uid_valid(kuid_t uid)
{
	return uid.val != (uid_t)-1;
}

static inline bool gid_valid(kgid_t gid)
{
	return gid.val != (gid_t)-1;
}

struct user_namespace {
	int level;
};

#ifdef __cplusplus
extern "C" {
#endif

/* (uid_t)-1 when the id has no mapping in ns. */
uid_t from_kuid(struct user_namespace *ns, kuid_t uid);
gid_t from_kgid(struct user_namespace *ns, kgid_t gid);
/* The overflow id (65534) when the id has no mapping in ns. */
uid_t from_kuid_munged(struct user_namespace *ns, kuid_t uid);
gid_t from_kgid_munged(struct user_namespace *ns, kgid_t gid);


static inline bool kuid_has_mapping(struct user_namespace *ns, kuid_t uid)
{
	return from_kuid(ns, uid) != (uid_t)-1;
}

static inline bool kgid_has_mapping(struct user_namespace *ns, kgid_t gid)
{
	return from_kgid(ns, gid) != (gid_t)-1;
}

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_UIDGID_H */
