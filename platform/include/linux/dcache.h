/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Directory entries: a name under a parent (the root is its own parent),
 * the inode (NULL for a negative entry) and the super block.
 */
#ifndef MORIX_PLATFORM_LINUX_DCACHE_H
#define MORIX_PLATFORM_LINUX_DCACHE_H

#include <linux/path.h>
#include <linux/types.h>

struct inode;
struct super_block;

struct qstr {
	u32 len;
	const unsigned char *name;
};

struct dentry {
	struct dentry *d_parent;
	struct qstr d_name;
	struct inode *d_inode;
	struct super_block *d_sb;
};

static inline struct inode *d_inode(const struct dentry *dentry)
{
	return dentry->d_inode;
}

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The path of path->dentry, from its root, built at the end of buf: a
 * pointer to it, or ERR_PTR(-ENAMETOOLONG) when it does not fit.
 */
char *d_path(const struct path *path, char *buf, int buflen);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_DCACHE_H */
