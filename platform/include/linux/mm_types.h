/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * A task's address space and its areas as module code sees them. The
 * simulated kernel's sim::AddressSpace derives from mm_struct; add fields as
 * the module needs them.
 */
#ifndef MORIX_PLATFORM_LINUX_MM_TYPES_H
#define MORIX_PLATFORM_LINUX_MM_TYPES_H

#include <asm/pgtable.h>
#include <linux/compiler.h>
#include <linux/types.h>

enum {
	MM_FILEPAGES,
	MM_ANONPAGES,
	MM_SWAPENTS,
	MM_SHMEMPAGES,
	NR_MM_COUNTERS
};

struct mm_rss_stat {
	atomic_long_t count[NR_MM_COUNTERS];
};

struct file;

struct mm_struct {
	unsigned long task_size; /* user addresses lie below this */
	/* the argument and environment areas exec left on the stack */
	unsigned long arg_start, arg_end, env_start, env_end;
	unsigned long total_vm;  /* pages mapped */
	struct mm_rss_stat rss_stat;
	struct file __rcu *exe_file;
};

/*
 * The descriptor of a page frame. Module code only passes pointers to it
 * around (pfn_to_page, page_to_pfn, page_address): its contents are not
 * accessible.
 */
struct page {
	unsigned long flags;
};

struct file;
struct vm_area_struct;

struct vm_operations_struct {
	void (*open)(struct vm_area_struct *vma);
	void (*close)(struct vm_area_struct *vma);
};

/*
 * One user mapping: [vm_start, vm_end) of the mapping task, starting at page
 * vm_pgoff of the file. In the simulated kernel these are host addresses
 * (see sim::OpenFile::mmap).
 */
struct vm_area_struct {
	unsigned long vm_start;
	unsigned long vm_end;
	struct mm_struct *vm_mm;
	pgprot_t vm_page_prot;
	unsigned long vm_flags;     /* VM_* */
	const struct vm_operations_struct *vm_ops;
	unsigned long vm_pgoff;     /* in pages */
	struct file *vm_file;
	void *vm_private_data;
};

#endif /* MORIX_PLATFORM_LINUX_MM_TYPES_H */
