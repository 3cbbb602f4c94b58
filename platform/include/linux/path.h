/* SPDX-License-Identifier: GPL-2.0-only */
/* A place in the file tree: a mount and a dentry in it. */
#ifndef MORIX_PLATFORM_LINUX_PATH_H
#define MORIX_PLATFORM_LINUX_PATH_H

struct dentry;
struct vfsmount;

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

#endif /* MORIX_PLATFORM_LINUX_PATH_H */
