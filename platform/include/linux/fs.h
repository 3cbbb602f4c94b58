/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Files of character devices: the inode of the device node, an open file,
 * the operations a driver provides, and the device numbers drivers
 * register. Tests open a device through its file_operations with
 * sim::open_device(), or through a device node with sim::open_node().
 *
 * dev_t is libc's (64 bits wide where the kernel's has 32); MKDEV and
 * friends only use the low 32.
 */
#ifndef MORIX_PLATFORM_LINUX_FS_H
#define MORIX_PLATFORM_LINUX_FS_H

#include <linux/atomic.h>
#include <linux/compiler.h>
#include <linux/dcache.h>
#include <linux/path.h>
#include <linux/time64.h>
#include <linux/uidgid.h>
#include <linux/kdev_t.h>
#include <linux/mm_types.h>
#include <linux/types.h>

typedef unsigned int fmode_t;

/* f_mode */
#define FMODE_READ ((fmode_t)0x1)
#define FMODE_WRITE ((fmode_t)0x2)
#define FMODE_LSEEK ((fmode_t)0x4)
#define FMODE_PREAD ((fmode_t)0x8)
#define FMODE_PWRITE ((fmode_t)0x10)
/* the open created the file */
#define FMODE_CREATED ((fmode_t)0x100000)
/* opened with O_PATH: a place in the tree, no file operations */
#define FMODE_PATH ((fmode_t)0x4000)

/* File types and permission bits of i_mode (as libc's <sys/stat.h> has them). */
#ifndef S_IFMT
#define S_IFMT 00170000
#define S_IFLNK 0120000
#define S_IFREG 0100000
#define S_IFDIR 0040000
#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#define S_ISDIR(m) (((m) & S_IFMT) == S_IFDIR)
#define S_IWOTH 00002
#endif

/* i_flags */
#define S_IMMUTABLE 8
#define IS_IMMUTABLE(inode) ((inode)->i_flags & S_IMMUTABLE)

struct module;
struct poll_table_struct;

#define SB_RDONLY 1

/* Access masks of inode_permission. */
#define MAY_EXEC 0x00000001
#define MAY_WRITE 0x00000002
#define MAY_READ 0x00000004
#define MAY_NOT_BLOCK 0x00000080

struct super_block {
	dev_t s_dev;
	unsigned long s_magic;
	unsigned long s_flags;   /* SB_* */
};

struct inode {
	umode_t i_mode;
	unsigned int i_flags;   /* S_IMMUTABLE */
	dev_t i_rdev;
	void *i_private;
	/* files of the file tree (sim::FsFile) */
	unsigned long i_ino;
	kuid_t i_uid;
	kgid_t i_gid;
	struct super_block *i_sb;
	struct timespec64 i_ctime;
	struct timespec64 i_mtime;
};

struct file {
	struct inode *f_inode;
	const struct file_operations *f_op;
	fmode_t f_mode;       /* FMODE_* */
	unsigned int f_flags; /* O_* as passed to open */
	loff_t f_pos;
	void *private_data;   /* the driver's */
	/* files of the file tree (sim::FsFile) */
	struct path f_path;
	atomic_long_t f_count;
};

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *file, loff_t offset, int whence);
	ssize_t (*read)(struct file *file, char __user *buf, size_t len,
			loff_t *pos);
	ssize_t (*write)(struct file *file, const char __user *buf, size_t len,
			 loff_t *pos);
	__poll_t (*poll)(struct file *file, struct poll_table_struct *wait);
	long (*unlocked_ioctl)(struct file *file, unsigned int cmd,
			       unsigned long arg);
	long (*compat_ioctl)(struct file *file, unsigned int cmd,
			     unsigned long arg);
	int (*mmap)(struct file *file, struct vm_area_struct *vma);
	int (*open)(struct inode *inode, struct file *file);
	int (*flush)(struct file *file, void *id);
	int (*release)(struct inode *inode, struct file *file);
};

static inline bool sb_rdonly(const struct super_block *sb)
{
	return sb->s_flags & SB_RDONLY;
}

/*
 * Ids as a mount shows them (vfsuid_t, vfsgid_t): the stand-in's one
 * namespace maps each to itself, except those a test marks as unmapped,
 * which become invalid.
 */
typedef struct {
	uid_t val;
} vfsuid_t;

typedef struct {
	gid_t val;
} vfsgid_t;

static inline kuid_t vfsuid_into_kuid(vfsuid_t uid)
{
	return KUIDT_INIT(uid.val);
}

static inline kgid_t vfsgid_into_kgid(vfsgid_t gid)
{
	return KGIDT_INIT(gid.val);
}

static inline unsigned int iminor(const struct inode *inode)
{
	return MINOR(inode->i_rdev);
}

static inline unsigned int imajor(const struct inode *inode)
{
	return MAJOR(inode->i_rdev);
}

static inline struct inode *file_inode(const struct file *file)
{
	return file->f_inode;
}

#ifdef __cplusplus
extern "C" {
#endif

/* The mount's user namespace: the stand-in's one namespace. */
struct user_namespace *file_mnt_user_ns(struct file *file);
/* The inode's owner and group through the mount's mapping. */
vfsuid_t i_uid_into_vfsuid(struct user_namespace *mnt_userns, const struct inode *inode);
vfsgid_t i_gid_into_vfsgid(struct user_namespace *mnt_userns, const struct inode *inode);

/* -ESPIPE: the file has no position. */
loff_t no_llseek(struct file *file, loff_t offset, int whence);

/*
 * Device number ranges of character devices. alloc_chrdev_region picks an
 * unused major, from 254 down to 234, then from 511 down to 384. Both give
 * -EINVAL for a range past the last minor, -EBUSY when it overlaps one
 * registered already (or no major is left), or an injected error.
 */
int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count,
			const char *name);
int register_chrdev_region(dev_t from, unsigned int count, const char *name);
/* Of exactly a range registered so; does nothing for others. */
void unregister_chrdev_region(dev_t from, unsigned int count);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_FS_H */
