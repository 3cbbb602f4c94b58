// SPDX-License-Identifier: GPL-2.0-only
/*
 * Lockless path walks. A file's path: the dentry's parent chain up to the
 * root of its mount, across to the mount point in the parent mount, and so
 * on up to the task's root (or the top of the tree), checked against the
 * rename sequence count, never its lock; dentries and mounts are freed
 * after a grace period, and names are read the way the kernel's own
 * lockless walk reads them (the length, then the name with acquire
 * ordering, copied with a fault-tolerant read, since the two may not match
 * while a rename runs). A control group's path: the kernfs node's parent
 * chain, each name read fault-tolerantly and confirmed by reading the
 * node's name pointer again (kernfs frees an old name right after a
 * rename publishes the new one).
 *
 * Mount changes are not checked: the mount table's sequence count is not
 * exported to modules. A mount or unmount racing a walk over the mounts
 * it changes gives the path of either side, or of a detached subtree.
 */
#include <linux/dcache.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/fs_struct.h>
#include <linux/kernel.h>
#include <linux/kernfs.h>
#include <linux/magic.h>
#include <linux/mm.h>
#include <linux/mount.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/seqlock.h>
#include <linux/string.h>

#include "compat/compat.h"
#include "fillers/path_walk.h"

/*
 * Text that grows toward the start of a buffer: it begins at start, and
 * room bytes are left before it (negative once something did not fit).
 */
struct tail_text {
	char *start;
	int room;
};

/* Room for len more bytes before the text, or NULL once it did not fit. */
static char *tail_reserve(struct tail_text *t, int len)
{
	if (t->room < len) {
		t->room = -1;
		return NULL;
	}
	t->room -= len;
	t->start -= len;
	return t->start;
}

static bool tail_put(struct tail_text *t, const char *src, int len)
{
	char *dst = tail_reserve(t, len);

	if (dst)
		memcpy(dst, src, len);
	return dst;
}

/* Bytes of kernel memory that a racing rename may have freed. */
static bool tail_put_kernel(struct tail_text *t, const char *src, int len)
{
	char *dst = tail_reserve(t, len);

	return dst && !morix_read_kernel_nofault(dst, src, len);
}

/* "/" and a dentry's name before the text. */
static bool tail_put_name(struct tail_text *t, const struct qstr *name)
{
	const char *s = (const char *)smp_load_acquire(&name->name);
	u32 len = READ_ONCE(name->len);

	return tail_put_kernel(t, s, len) && tail_put(t, "/", 1);
}

/* ---- files ------------------------------------------------------------------ */

/*
 * The names the kernel makes up (d_dname) for the file systems that are
 * never mounted, for those whose maker only formats numbers or a constant
 * name; the kernel's maker itself is not called (some lock).
 */
static char *made_up_name(const struct dentry *dentry, char *buf, int buflen)
{
	const struct inode *inode = READ_ONCE(dentry->d_inode);
	const unsigned char *name = dentry->d_name.name;
	char text[64];
	int n;

	if (!inode)
		return ERR_PTR(-ENOENT);
	switch (dentry->d_sb->s_magic) {
	case PIPEFS_MAGIC:
		n = snprintf(text, sizeof(text), "pipe:[%lu]", inode->i_ino);
		break;
	case SOCKFS_MAGIC:
		n = snprintf(text, sizeof(text), "socket:[%lu]", inode->i_ino);
		break;
	case ANON_INODE_FS_MAGIC:
		/* A constant name, never renamed. */
		n = snprintf(text, sizeof(text), "anon_inode:%s", name);
		break;
	case TMPFS_MAGIC:
	case HUGETLBFS_MAGIC: {
		/*
		 * Unnamed memory files (memfd, System V shared memory): "/",
		 * the name and " (deleted)", as the kernel writes them.
		 */
		struct tail_text t = { buf + buflen, buflen };

		if (tail_put(&t, " (deleted)", 11) &&
		    tail_put_kernel(&t, (const char *)name, READ_ONCE(dentry->d_name.len)) &&
		    tail_put(&t, "/", 1))
			return t.start;
		return ERR_PTR(t.room < 0 ? -ENAMETOOLONG : -EFAULT);
	}
	default:
		return ERR_PTR(-EOPNOTSUPP);
	}
	/* The kernel formats into 64 bytes too, and gives up past them. */
	if (n + 1 > (int)sizeof(text) || n + 1 > buflen)
		return ERR_PTR(-ENAMETOOLONG);
	memcpy(buf + buflen - (n + 1), text, n + 1);
	return buf + buflen - (n + 1);
}

/* The current task's root; false while a chroot changes it. */
static bool task_root(struct path *root)
{
	struct fs_struct *fs = READ_ONCE(current->fs);
	const seqcount_t *sc;
	unsigned int seq;

	*root = (struct path){ .mnt = NULL, .dentry = NULL };
	if (!fs)
		return true;	/* no root: up to the top of the tree */
	sc = morix_seqcount_spinlock_count(&fs->seq);
	seq = raw_read_seqcount(sc);
	if (seq & 1)
		return false;
	root->mnt = READ_ONCE(fs->root.mnt);
	root->dentry = READ_ONCE(fs->root.dentry);
	return !read_seqcount_retry(sc, seq);
}

/*
 * The components from dentry d of mount m up to root, before t. Reaching
 * the top of the tree without meeting root (a file outside a chroot, a
 * detached mount) keeps what was built, as d_path does; a dentry that is
 * its own parent but not a mount's root (a file that escaped its mount)
 * gives no components.
 */
static int walk_up(const struct dentry *d, const struct morix_mount_head *m,
		   const struct path *root, struct tail_text *t)
{
	const struct tail_text start = *t;
	unsigned int steps;

	for (steps = 0; steps < MORIX_PATH_STEPS; steps++) {
		const struct dentry *parent;

		if (d == root->dentry && &m->mnt == root->mnt)
			return 0;
		parent = READ_ONCE(d->d_parent);
		if (d == m->mnt.mnt_root) {
			const struct morix_mount_head *up = READ_ONCE(m->mnt_parent);

			if (up == m)
				return 0;
			d = READ_ONCE(m->mnt_mountpoint);
			m = up;
			continue;
		}
		if (d == parent) {
			*t = start;
			return 0;
		}
		if (!tail_put_name(t, &d->d_name))
			return t->room < 0 ? -ENAMETOOLONG : -EFAULT;
		d = parent;
	}
	return -ELOOP;
}

char *morix_file_path(const struct path *path, char *buf, int buflen)
{
	const struct dentry *dentry = path->dentry;
	const seqcount_t *renames = morix_seqlock_count(&rename_lock);
	struct tail_text t = { buf + buflen, buflen };
	const struct dentry_operations *ops = READ_ONCE(dentry->d_op);
	struct path root;
	unsigned int seq;
	int err, end_room;

	/* A pseudo file system's root, when mounted, has a path of its own. */
	if (ops && ops->d_dname && (!IS_ROOT(dentry) || dentry != path->mnt->mnt_root))
		return made_up_name(dentry, buf, buflen);
	if (!task_root(&root))
		return ERR_PTR(-EAGAIN);
	seq = raw_read_seqcount(renames);
	if (seq & 1)
		return ERR_PTR(-EAGAIN);
	if (d_unlinked(dentry))
		tail_put(&t, " (deleted)", 11);
	else
		tail_put(&t, "", 1);
	end_room = t.room;
	err = walk_up(dentry, morix_real_mount(path->mnt), &root, &t);
	if (read_seqcount_retry(renames, seq))
		return ERR_PTR(-EAGAIN);
	if (err)
		return ERR_PTR(err);
	if (t.room == end_room)
		tail_put(&t, "/", 1);
	if (t.room < 0)
		return ERR_PTR(-ENAMETOOLONG);
	return t.start;
}

/* ---- control groups ------------------------------------------------------------ */

/*
 * The NUL-terminated string at kernel address src, copied into dst with
 * at most max bytes: its length, -ENAMETOOLONG when it has no NUL in them,
 * -EFAULT when unreadable. Read an aligned word at a time, so that no read
 * crosses into the next page, past a short string at a page's end.
 */
static int read_kernel_string(char *dst, const char *src, int max)
{
	int done = 0;

	while (done < max) {
		const char *at = src + done;
		unsigned int off = (uintptr_t)at & (sizeof(unsigned long) - 1);
		int take = min_t(int, sizeof(unsigned long) - off, max - done);
		char word[sizeof(unsigned long)];
		const char *nul;

		if (morix_read_kernel_nofault(word, at - off, sizeof(word)))
			return -EFAULT;
		memcpy(dst + done, word + off, take);
		nul = memchr(dst + done, '\0', take);
		if (nul)
			return nul - dst;
		done += take;
	}
	return -ENAMETOOLONG;
}

int morix_kernfs_path(struct kernfs_node *kn, char *buf, int buflen)
{
	struct tail_text t = { buf + buflen - 1, buflen - 1 };
	unsigned int steps;
	int len;

	if (buflen < 2)
		return buflen;
	buf[buflen - 1] = '\0';
	for (steps = 0;; steps++) {
		struct kernfs_node *parent = READ_ONCE(kn->parent);
		const char *name;

		if (!parent)
			break;	/* the root of the hierarchy: no component */
		if (steps == MORIX_PATH_STEPS)
			return -ELOOP;
		/* The name is read into the free bytes before the text. */
		name = READ_ONCE(kn->name);
		len = read_kernel_string(buf, name, t.room);
		smp_rmb();
		if (READ_ONCE(kn->name) != name || READ_ONCE(kn->parent) != parent)
			return -EAGAIN;
		if (len == -ENAMETOOLONG || (len >= 0 && len + 1 > t.room))
			return buflen;
		if (len < 0)
			return len;
		t.start -= len;
		t.room -= len;
		memmove(t.start, buf, len);
		if (!tail_put(&t, "/", 1))
			return buflen;
		kn = parent;
	}
	if (t.room == buflen - 1)
		tail_put(&t, "/", 1);
	len = buf + buflen - 1 - t.start;
	memmove(buf, t.start, len + 1);
	return len;
}
