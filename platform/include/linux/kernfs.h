/* SPDX-License-Identifier: GPL-2.0-only */
/* Nodes of a kernfs hierarchy (the control-group directories) and their paths. */
#ifndef MORIX_PLATFORM_LINUX_KERNFS_H
#define MORIX_PLATFORM_LINUX_KERNFS_H

#include <linux/types.h>

struct kernfs_node {
	const char *name;            /* "" for the root */
	struct kernfs_node *parent;  /* NULL for the root */
};

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The path of to from the root of its hierarchy when from is NULL ("/" for
 * the root itself): its length, and as much of it as fits in buf with a NUL.
 * "(null)" for a NULL to; an error a test injected (sim::fail_kernfs_path).
 */
int kernfs_path_from_node(struct kernfs_node *to, struct kernfs_node *from,
			  char *buf, size_t buflen);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_KERNFS_H */
