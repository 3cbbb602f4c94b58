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
	dev_t i_rdev;
	void *i_private;
	/* files of the file tree (sim::FsFile) */
	unsigned long i_ino;
	kuid_t i_uid;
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
/*
 * 0 when the current task may access the inode as mask asks, else -EACCES
 * (-EROFS for writes on a read-only super block): by the permission bits
 * against the credentials' fsuid.
 */
int inode_permission(struct user_namespace *mnt_userns, struct inode *inode,
		     int mask);
/* The current task's fsuid owns the inode, or it has CAP_FOWNER. */
bool inode_owner_or_capable(struct user_namespace *mnt_userns,
			    const struct inode *inode);

/* -ESPIPE: the file has no position. */
loff_t no_llseek(struct file *file, loff_t offset, int whence);
/* Leaves the position as it is and returns it. */
loff_t noop_llseek(struct file *file, loff_t offset, int whence);
/* Marks the file as one without a position; 0. */
int nonseekable_open(struct inode *inode, struct file *file);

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
