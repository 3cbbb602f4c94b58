// SPDX-License-Identifier: GPL-2.0-only
/*
 * Mapping of a ring into the consumer's address space: the ring_info page,
 * and the data buffer twice in a row.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/mutex.h>
#include <linux/percpu.h>
#include <linux/vmalloc.h>

#include "capture/consumer.h"
#include "compat/compat.h"
#include "module/morix.h"

/*
 * One page, with the protection the caller asked for (the area's own): the
 * page tables never allow more than the area does.
 */
static int map_page(struct vm_area_struct *vma, unsigned long addr, void *kaddr)
{
	unsigned long pfn = vmalloc_to_pfn(kaddr);
	int ret;

	ret = remap_pfn_range(vma, addr, pfn, PAGE_SIZE, vma->vm_page_prot);
	if (ret < 0)
		pr_err("remap_pfn_range failed (1)\n");
	return ret;
}

/*
 * A child of the reader gets neither mapping. Its pages are remapped
 * kernel memory, so fork could not fault them in again later: it would
 * copy every page table entry of both views of every ring: about 1.3
 * million instructions per fork of a capture program with 8 MiB rings
 * on two CPUs, most often for a child that execs at once. A child that
 * reads the rings maps them itself through the descriptor it inherits.
 */
static void morix_vma_no_fork_copy(struct vm_area_struct *vma)
{
	morix_vma_set_flags(vma, VM_DONTCOPY);
}

int ppm_mmap(struct file *filp, struct vm_area_struct *vma)
{
	struct task_struct *owner = filp->private_data;
	struct capture_consumer *consumer;
	struct ring_context *ring;
	int ring_no = iminor(file_inode(filp));
	long length = (long)(vma->vm_end - vma->vm_start);
	unsigned long off;
	int ret = 0;

	mutex_lock(&g_consumer_mutex);

	consumer = find_consumer(owner);
	if (!consumer) {
		pr_err("mmap: unknown consumer %p\n", owner);
		ret = -EIO;
		goto out;
	}

	if (vma->vm_pgoff != 0) {
		pr_err("invalid pgoff %lu, must be 0\n", vma->vm_pgoff);
		ret = -EIO;
		goto out;
	}

	/*
	 * Only a shared mapping shows the ring: a private one is copy-on-write,
	 * so after a fork the first store to tail would copy the page and the
	 * kernel would never see tail move again.
	 */
	if (!(vma->vm_flags & VM_MAYSHARE)) {
		pr_err("invalid mmap flags 0x%lx\n", vma->vm_flags);
		ret = -EIO;
		goto out;
	}

	if (g_verbose)
		pr_info("mmap for consumer %p, CPU %d, start=%lu len=%ld page_size=%lu\n",
			owner, ring_no, vma->vm_start, length, PAGE_SIZE);

	if (ring_no >= nr_cpu_ids || !cpu_possible(ring_no)) {
		ret = -ENODEV;
		goto out;
	}
	ring = per_cpu_ptr(consumer->rings, ring_no);
	if (!ring->info) {
		ret = -ENODEV;
		goto out;
	}

	if (length <= (long)PAGE_SIZE) {
		if (g_verbose)
			pr_info("mapping the ring info\n");
		morix_vma_no_fork_copy(vma);
		ret = map_page(vma, vma->vm_start, ring->info);
	} else if (length == 2 * (long)consumer->buffer_bytes_dim) {
		unsigned long half = length / 2;

		if (g_verbose)
			pr_info("mapping the data buffer\n");
		/*
		 * User space may only read the records: the pages are mapped
		 * read-only, never executable, and the area cannot be made
		 * writable or executable later.
		 */
		if (vma->vm_flags & (VM_WRITE | VM_EXEC)) {
			pr_err("invalid mmap flags 0x%lx\n", vma->vm_flags);
			ret = -EIO;
			goto out;
		}
		morix_vma_clear_flags(vma, VM_MAYWRITE | VM_MAYEXEC);
		morix_vma_no_fork_copy(vma);
		for (off = 0; off < half && !ret; off += PAGE_SIZE)
			ret = map_page(vma, vma->vm_start + off, ring->buffer + off);
		for (off = 0; off < half && !ret; off += PAGE_SIZE)
			ret = map_page(vma, vma->vm_start + half + off,
				       ring->buffer + off);
	} else {
		pr_err("Invalid mmap size %ld\n", length);
		ret = -EIO;
	}
out:
	mutex_unlock(&g_consumer_mutex);
	return ret;
}
