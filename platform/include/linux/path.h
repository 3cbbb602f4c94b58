/* SPDX-License-Identifier: GPL-2.0-only */
/* A place in the name space: a mount and a dentry on it. */
#ifndef MORIX_PLATFORM_LINUX_PATH_H
#define MORIX_PLATFORM_LINUX_PATH_H

struct dentry;
struct vfsmount;

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

#endif /* MORIX_PLATFORM_LINUX_PATH_H */
