// SPDX-License-Identifier: GPL-2.0-only
/* The test device of kernel_dev.h, written as a driver would be. */
#define pr_fmt(fmt) "kdev: " fmt

#include <linux/atomic.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/thread_info.h>
#include <linux/vmalloc.h>

#include "kernel_dev.h"

// Gives each opened file a zeroed ring and a zeroed control page, lets ioctls fill the ring or
// read the page, and maps either into user space. kd_open allocates both and parks them in
// private_data, where the ioctl and mmap handlers find them and kd_release frees them. kd_mmap
// picks the buffer by page offset. The counters in kd_stats are shared by all files, so they show
// a change and not one file's state.
unsigned int kd_ring_pages = 4;
module_param(kd_ring_pages, uint, 0644);
MODULE_PARM_DESC(kd_ring_pages, "Pages of the ring of each file opened");

struct kd_stats kd_stats;

struct kd_file {
	u8 *ring;
	unsigned long ring_len;
	unsigned long ctl; /* one page */
	pid_t opener;
};

static int kd_open(struct inode *inode, struct file *file)
{
	struct kd_file *kf;

	if (iminor(inode) >= KD_MINORS)
		return -ENXIO;
	kf = kmalloc(sizeof(*kf), GFP_KERNEL);
	if (!kf)
		return -ENOMEM;
	memset(kf, 0, sizeof(*kf));
	// The length is fixed here, so a later write to the parameter leaves open files alone.
	kf->ring_len = kd_ring_pages * PAGE_SIZE;
	kf->ring = vmalloc_user(kf->ring_len);
	if (!kf->ring)
		goto fail_ring;
	kf->ctl = __get_free_page(GFP_KERNEL | __GFP_ZERO);
	if (!kf->ctl)
		goto fail_ctl;
	kf->opener = task_pid_nr(current);
	// Set once nothing can fail any more, so a failed open leaves no pointer to freed memory
	// behind.
	file->private_data = kf;
	__atomic_fetch_add(&kd_stats.opens, 1, __ATOMIC_RELAXED);
	return 0;

// The labels undo the allocations in reverse order, each falling through to the next.
fail_ctl:
	vfree(kf->ring);
fail_ring:
	kfree(kf);
	return -ENOMEM;
}

static int kd_release(struct inode *inode, struct file *file)
{
	struct kd_file *kf = file->private_data;

	(void)inode;
	free_page(kf->ctl);
	vfree(kf->ring);
	kfree(kf);
	__atomic_fetch_add(&kd_stats.releases, 1, __ATOMIC_RELAXED);
	return 0;
}

static long kd_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct kd_file *kf = file->private_data;
	unsigned long i;

	switch (cmd) {
	case KD_IOC_FILL:
		// The cast keeps the low eight bits: with arg 200, byte 8 is 200 + 56 = 256, stored as 0.
		for (i = 0; i < kf->ring_len; i++)
			kf->ring[i] = (u8)(arg + 7 * i);
		return 0;
	case KD_IOC_OPENER:
		return kf->opener;
	case KD_IOC_CALLER:
		return task_pid_nr(current);
	case KD_IOC_COMPAT:
		return test_thread_flag(TIF_32BIT);
	case KD_IOC_CTL_WORD:
		if (arg >= PAGE_SIZE / sizeof(u32))
			return -EINVAL;
		return READ_ONCE(((u32 *)kf->ctl)[arg]);
	case KD_IOC_FREE_RING:
		vfree(kf->ring);
		kf->ring = NULL;
		return 0;
	case KD_IOC_RING_PAGES:
		return kf->ring_len / PAGE_SIZE;
	default:
		return -ENOIOCTLCMD;
	}
}

/* 32-bit callers only get to ask what they are. */
static long kd_compat_ioctl(struct file *file, unsigned int cmd,
			    unsigned long arg)
{
	return cmd == KD_IOC_COMPAT ? kd_ioctl(file, cmd, arg) : -ENOIOCTLCMD;
}

static void kd_vma_close(struct vm_area_struct *vma)
{
	(void)vma;
	__atomic_fetch_add(&kd_stats.vma_closes, 1, __ATOMIC_RELAXED);
}

static const struct vm_operations_struct kd_vm_ops = {
	.close = kd_vma_close,
};

/* The ring twice in a row, page by page, so a reader never sees it wrap. */
static int kd_map_ring(struct vm_area_struct *vma, struct kd_file *kf)
{
	unsigned long len = vma->vm_end - vma->vm_start;
	unsigned long off;
	int err;

	if (vma->vm_flags & VM_WRITE)
		return -EACCES;
	if (len != 2 * kf->ring_len)
		return -EINVAL;
	for (off = 0; off < len; off += PAGE_SIZE) {
		// vmalloc pages need not be adjacent in physical memory, hence one lookup and one remap
		// per page. With a four-page ring, the fifth page has off % ring_len = 0 and shows the
		// first again.
		err = remap_pfn_range(vma, vma->vm_start + off,
				      vmalloc_to_pfn(kf->ring + off % kf->ring_len),
				      PAGE_SIZE, PAGE_SHARED);
		if (err)
			return err;
	}
	return 0;
}

static int kd_map_ctl(struct vm_area_struct *vma, struct kd_file *kf)
{
	if (vma->vm_end - vma->vm_start != PAGE_SIZE)
		return -EINVAL;
	// Memory of the page allocator is in the linear map, so virt_to_phys works here, unlike for
	// the ring.
	return remap_pfn_range(vma, vma->vm_start,
			       virt_to_phys((void *)kf->ctl) >> PAGE_SHIFT,
			       PAGE_SIZE, vma->vm_page_prot);
}

static int kd_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct kd_file *kf = file->private_data;

	// Recorded before any check, so a refused mapping still shows that the driver was called.
	kd_stats.last_vm_flags = vma->vm_flags;
	vma->vm_ops = &kd_vm_ops;
	switch (vma->vm_pgoff) {
	case KD_PGOFF_RING:
		return kd_map_ring(vma, kf);
	case KD_PGOFF_CTL:
		return kd_map_ctl(vma, kf);
	default:
		return -EINVAL;
	}
}

const struct file_operations kd_fops = {
	.owner = THIS_MODULE,
	.open = kd_open,
	.release = kd_release,
	.unlocked_ioctl = kd_ioctl,
	.compat_ioctl = kd_compat_ioctl,
	.mmap = kd_mmap,
	.llseek = no_llseek,
};
