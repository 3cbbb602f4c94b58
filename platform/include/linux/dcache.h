/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Directory entries: a name under a parent (the root is its own parent),
 * the inode (NULL for a negative entry), the super block, the operations
 * of pseudo file systems and whether the entry was removed.
 */
#ifndef MORIX_PLATFORM_LINUX_DCACHE_H
#define MORIX_PLATFORM_LINUX_DCACHE_H

#include <linux/path.h>
#include <linux/seqlock.h>
#include <linux/types.h>

struct inode;
struct super_block;

struct qstr {
	u32 len;
	const unsigned char *name;
};

struct dentry;

/* Of pseudo file systems: d_dname makes a name up for a file's path. */
struct dentry_operations {
	char *(*d_dname)(struct dentry *dentry, char *buf, int buflen);
};

struct dentry {
	struct dentry *d_parent;
	struct qstr d_name;
	struct inode *d_inode;
	struct super_block *d_sb;
	const struct dentry_operations *d_op;
	/* out of the lookup hash: removed (the kernel's d_hash links) */
	bool d_unhashed;
};

#define IS_ROOT(x) ((x) == (x)->d_parent)

static inline struct inode *d_inode(const struct dentry *dentry)
{
	return dentry->d_inode;
}

static inline int d_unhashed(const struct dentry *dentry)
{
	return dentry->d_unhashed;
}

/* Removed from the tree (unlinked), and not a root. */
static inline int d_unlinked(const struct dentry *dentry)
{
	return d_unhashed(dentry) && !IS_ROOT(dentry);
}

#ifdef __cplusplus
extern "C" {
#endif

/* Entered by renames (tests change its sequence to play one). */
extern seqlock_t rename_lock;

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_DCACHE_H */
