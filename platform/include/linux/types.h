/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Kernel integer types for the user-space build. The system's own
 * <linux/types.h> (reached with include_next) gives the __u8.. types, so
 * that system headers that include <linux/types.h> still find them here.
 * This header may be pulled in from the middle of libc headers: keep it to
 * typedefs.
 */
#ifndef MORIX_PLATFORM_LINUX_TYPES_H
#define MORIX_PLATFORM_LINUX_TYPES_H

#include_next <linux/types.h>

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

typedef __u8 u8;
typedef __s8 s8;
typedef __u16 u16;
typedef __s16 s16;
typedef __u32 u32;
typedef __s32 s32;
typedef __u64 u64;
typedef __s64 s64;

typedef unsigned int gfp_t;

struct hlist_node {
	struct hlist_node *next, **pprev;
};
typedef u64 phys_addr_t;
typedef unsigned short umode_t;

typedef struct {
	int counter;
} atomic_t;

typedef struct {
	s64 counter;
} atomic64_t;

typedef struct {
	long counter;
} atomic_long_t;

struct list_head {
	struct list_head *next, *prev;
};

#endif /* MORIX_PLATFORM_LINUX_TYPES_H */
