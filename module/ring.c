// SPDX-License-Identifier: GPL-2.0-only
/*
 * Per-CPU rings of a consumer: allocation, reset, freeing, and the mapping
 * of the ring_info page and of the data buffer (twice in a row) into the
 * consumer's address space.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/fs.h>
#include <linux/gfp.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/mutex.h>
#include <linux/percpu.h>
#include <linux/string.h>
#include <linux/timekeeping.h>
#include <linux/vmalloc.h>

#include "module/compat.h"
#include "module/consumer.h"
#include "module/morix.h"

int init_ring_buffer(struct ring_context *ring, unsigned long dim,
		     unsigned int cpu)
{
	pr_info("initializing ring buffer for CPU %u\n", cpu);

	ring->scratch_page = (char *)__get_free_page(GFP_USER);
	if (!ring->scratch_page) {
		pr_err("Error allocating the string storage\n");
		return -ENOMEM;
	}

	ring->buffer = vmalloc(dim + RING_OVERFLOW_BYTES);
	if (!ring->buffer) {
		pr_err("Error allocating ring memory\n");
		return -ENOMEM;
	}
	memset(ring->buffer, 0, dim + RING_OVERFLOW_BYTES);

	/*
	 * The whole page is mapped to user space: it must not show anything
	 * the kernel had in it before.
	 */
	BUILD_BUG_ON(sizeof(*ring->info) > PAGE_SIZE);
	ring->info = vmalloc_user(PAGE_SIZE);
	if (!ring->info) {
		pr_err("Error allocating ring memory\n");
		return -ENOMEM;
	}

	reset_ring_buffer(ring);
	atomic_set(&ring->reentry_guard, 0);

	pr_info("CPU buffer initialized, size=%lu\n", dim);
	ring->allocated = true;
	return 0;
}

/*
 * Races with the recorder on an already allocated ring (at device open):
 * plain stores, and the consumer's reader starts after open returns.
 */
void reset_ring_buffer(struct ring_context *ring)
{
	struct ring_info *info = ring->info;

	ring->open = false;
	ring->head = 0;
	WRITE_ONCE(info->head, 0);
	WRITE_ONCE(info->tail, 0);
	ring->event_count = 0;
	info->ev = 0;
	info->dr_buf = 0;
	info->dr_buf_clone_fork_x = 0;
	info->dr_buf_execve_x = 0;
	info->dr_buf_connect_e = 0;
	info->dr_buf_connect_x = 0;
	info->dr_buf_open_e = 0;
	info->dr_buf_open_x = 0;
	info->dr_buf_dir_file_x = 0;
	info->dr_buf_other_x = 0;
	info->dr_buf_close_exit = 0;
	info->dr_buf_proc_exit = 0;
	info->dr_pf = 0;
	info->pr = 0;
	info->cs = 0;
	ring->last_stats_time = ktime_to_ns(ktime_get_with_offset(TK_OFFS_REAL));
}

void free_ring_buffer(struct ring_context *ring)
{
	if (ring->info) {
		vfree(ring->info);
		ring->info = NULL;
	}
	if (ring->buffer) {
		vfree(ring->buffer);
		ring->buffer = NULL;
	}
	if (ring->scratch_page) {
		free_page((unsigned long)ring->scratch_page);
		ring->scratch_page = NULL;
	}
}

static int map_page(struct vm_area_struct *vma, unsigned long addr, void *kaddr,
		    pgprot_t prot)
{
	unsigned long pfn = vmalloc_to_pfn(kaddr);
	int ret;

	vma->vm_page_prot = prot;
	ret = remap_pfn_range(vma, addr, pfn, PAGE_SIZE, prot);
	if (ret < 0)
		pr_err("remap_pfn_range failed (1)\n");
	return ret;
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

	if (g_verbose)
		pr_info("mmap for consumer %p, CPU %d, start=%lu len=%ld page_size=%lu\n",
			owner, ring_no, vma->vm_start, length, PAGE_SIZE);

	if (ring_no >= nr_cpu_ids) {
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
		ret = map_page(vma, vma->vm_start, ring->info, PAGE_SHARED);
	} else if (length == 2 * (long)consumer->buffer_bytes_dim) {
		unsigned long half = length / 2;

		if (g_verbose)
			pr_info("mapping the data buffer\n");
		/*
		 * User space may only read the records: the pages are mapped
		 * read-only and the area cannot be made writable later.
		 */
		if (vma->vm_flags & VM_WRITE) {
			pr_err("invalid mmap flags 0x%lx\n", vma->vm_flags);
			ret = -EIO;
			goto out;
		}
		morix_vma_clear_maywrite(vma);
		for (off = 0; off < half && !ret; off += PAGE_SIZE)
			ret = map_page(vma, vma->vm_start + off, ring->buffer + off,
				       PAGE_READONLY);
		for (off = 0; off < half && !ret; off += PAGE_SIZE)
			ret = map_page(vma, vma->vm_start + half + off,
				       ring->buffer + off, PAGE_READONLY);
	} else {
		pr_err("Invalid mmap size %ld\n", length);
		ret = -EIO;
	}
out:
	mutex_unlock(&g_consumer_mutex);
	return ret;
}
