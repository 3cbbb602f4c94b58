/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Directory entries, as far as module code looks at them: the inode and
 * the super block behind a name, and the text of a path. Tests build them
 * with sim::FsFile (sim_fs.h).
 */
#ifndef MORIX_PLATFORM_LINUX_DCACHE_H
#define MORIX_PLATFORM_LINUX_DCACHE_H

#include <linux/path.h>

struct inode;
struct super_block;

struct dentry {
	struct inode *d_inode; /* NULL for a negative dentry */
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
 * Writes the path's text, NUL-terminated, at the end of buf (buflen bytes)
 * and returns where it starts; ERR_PTR(-ENAMETOOLONG) when it does not fit.
 */
char *d_path(const struct path *path, char *buf, int buflen);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_DCACHE_H */
