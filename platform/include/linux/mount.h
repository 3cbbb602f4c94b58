/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * A mount as file systems see it: the root dentry of the mounted tree and
 * its super block. The kernel embeds it in a private struct mount, which
 * the stand-in lays out the same way (sim::FsFile's mounts).
 */
#ifndef MORIX_PLATFORM_LINUX_MOUNT_H
#define MORIX_PLATFORM_LINUX_MOUNT_H

struct dentry;
struct super_block;

struct vfsmount {
	struct dentry *mnt_root;
	struct super_block *mnt_sb;
	int mnt_flags;
};

#endif /* MORIX_PLATFORM_LINUX_MOUNT_H */
