/* SPDX-License-Identifier: GPL-2.0-only */
/* Nodes of a kernfs hierarchy (the control-group directories). */
#ifndef MORIX_PLATFORM_LINUX_KERNFS_H
#define MORIX_PLATFORM_LINUX_KERNFS_H

#include <linux/types.h>

struct kernfs_node {
	const char *name;            /* "" for the root */
	struct kernfs_node *parent;  /* NULL for the root */
	u64 id;                      /* inode number of the directory */
};

#endif /* MORIX_PLATFORM_LINUX_KERNFS_H */
