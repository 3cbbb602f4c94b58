/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Pages, page frames and mapping them to user space.
 *
 * Page frames exist for page-arena memory only: vmalloc memory (through
 * vmalloc_to_pfn/vmalloc_to_page) and the page allocator's pages (through
 * virt_to_pfn/virt_to_page/virt_to_phys). Asking for the frame of other
 * memory splats and gives 0 or NULL, as the kernel's debug checks would.
 */
#ifndef MORIX_PLATFORM_LINUX_MM_H
#define MORIX_PLATFORM_LINUX_MM_H

#include <asm/page.h>
#include <asm/pgtable.h>
#include <linux/atomic.h>
#include <linux/gfp.h>
#include <linux/mm_types.h>
#include <linux/slab.h>
#include <linux/types.h>

#define PAGE_ALIGN(addr) (((addr) + PAGE_SIZE - 1) & PAGE_MASK)
#define PAGE_ALIGNED(addr) ((((unsigned long)(addr)) & (PAGE_SIZE - 1)) == 0)
#define offset_in_page(p) ((unsigned long)(p) & ~PAGE_MASK)
#define PFN_PHYS(x) ((phys_addr_t)(x) << PAGE_SHIFT)

/* vm_flags */
#define VM_NONE 0x00000000ul
#define VM_READ 0x00000001ul
#define VM_WRITE 0x00000002ul
#define VM_EXEC 0x00000004ul
#define VM_SHARED 0x00000008ul
#define VM_MAYREAD 0x00000010ul
#define VM_MAYWRITE 0x00000020ul
#define VM_MAYEXEC 0x00000040ul
#define VM_MAYSHARE 0x00000080ul
#define VM_PFNMAP 0x00000400ul
#define VM_LOCKED 0x00002000ul
#define VM_IO 0x00004000ul
#define VM_DONTCOPY 0x00020000ul
#define VM_DONTEXPAND 0x00040000ul
#define VM_DONTDUMP 0x04000000ul

#ifdef __cplusplus
extern "C" {
#endif

/* The frame descriptors: one per page frame number. */
struct page *sim_mem_map(void);

unsigned long sim_virt_to_pfn(const void *addr);
struct page *sim_virt_to_page(const void *addr);
/* Kernel address of a live arena page; NULL (and a splat) otherwise. */
void *page_address(const struct page *page);
struct page *vmalloc_to_page(const void *addr);

/*
 * Maps the page frames [pfn, pfn + PAGE_ALIGN(size) / PAGE_SIZE) at addr of
 * a user mapping, with prot as far as the mapping's VM_READ / VM_WRITE allow.
 * 0, or -EINVAL (and a splat) when addr is not page aligned, the range is not
 * inside the vma or partly mapped already, or a frame is not a page of a
 * live allocation.
 */
int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr,
		    unsigned long pfn, unsigned long size, pgprot_t prot);

/*
 * The fast, lockless part of get_user_pages, on the current task's address
 * space: takes a reference on each of the nr_pages pages from start (page
 * aligned after rounding down) that is mapped, resident (young or old),
 * readable (writable with FOLL_WRITE) and not a special mapping, up to the
 * first that is not; returns how many. Never faults, never sleeps, leaves
 * the pages' state alone.
 */
#define FOLL_WRITE 0x01
int get_user_pages_fast_only(unsigned long start, int nr_pages,
			     unsigned int gup_flags, struct page **pages);
/* Drops a reference; the last one frees the page (which may sleep on RT). */
void put_page(struct page *page);
/* Adds nr to the page's reference count unless the count is u. */
bool page_ref_add_unless(struct page *page, int nr, int u);
bool is_zone_device_page(const struct page *page);

#ifdef __cplusplus
}
#endif

/* The simulated kernel has no compound pages. */
#define compound_head(page) (page)

static inline unsigned long page_to_pfn(const struct page *page)
{
	return (unsigned long)(page - sim_mem_map());
}

static inline struct page *pfn_to_page(unsigned long pfn)
{
	return sim_mem_map() + pfn;
}

#define virt_to_pfn(addr) sim_virt_to_pfn(addr)
#define virt_to_page(addr) sim_virt_to_page(addr)

static inline phys_addr_t virt_to_phys(const volatile void *addr)
{
	const void *a = (const void *)addr;

	return PFN_PHYS(sim_virt_to_pfn(a)) | offset_in_page(a);
}

static inline phys_addr_t page_to_phys(const struct page *page)
{
	return PFN_PHYS(page_to_pfn(page));
}

/* An rss counter; split counting can leave it briefly negative: 0 then. */
static inline unsigned long get_mm_counter(struct mm_struct *mm, int member)
{
	long val = atomic_long_read(&mm->rss_stat.count[member]);

	return val < 0 ? 0 : (unsigned long)val;
}

/* Protection bits of a mapping with these flags. */
static inline pgprot_t vm_get_page_prot(unsigned long vm_flags)
{
	u64 bits = 0;

	if (vm_flags & (VM_READ | VM_WRITE | VM_EXEC))
		bits |= __SIM_PTE_READ;
	/* A private writable mapping is copy-on-write: not writable yet. */
	if ((vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED))
		bits |= __SIM_PTE_WRITE;
	if (vm_flags & VM_EXEC)
		bits |= __SIM_PTE_EXEC;
	return __pgprot(bits);
}

#endif /* MORIX_PLATFORM_LINUX_MM_H */
