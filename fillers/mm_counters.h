/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The memory counters that memory-map, fork, exec and context-switch events
 * carry: an address space's size, resident and swapped-out memory in KiB.
 */
#ifndef MORIX_FILLERS_MM_COUNTERS_H
#define MORIX_FILLERS_MM_COUNTERS_H

#include <linux/mm.h>
#include <linux/types.h>

struct ppm_mm_counters {
	u64 vm_size;	/* pages mapped */
	u64 vm_rss;	/* resident file, anonymous and shared-memory pages */
	u64 vm_swap;	/* swap entries */
};

/*
 * A resident-page counter. The counters are per-process and updated without
 * a lock: one may read briefly negative while other threads change it.
 */
static inline u64 ppm_mm_counter_pages(struct mm_struct *mm, int member)
{
	long val = (long)get_mm_counter(mm, member);

	return val < 0 ? 0 : (u64)val;
}

/*
 * The counters of mm, read without its lock: a snapshot, not a consistent
 * set. All 0 without an address space (a kernel thread).
 */
static inline void ppm_mm_counters(struct mm_struct *mm, struct ppm_mm_counters *out)
{
	const unsigned int kib_shift = PAGE_SHIFT - 10;

	if (!mm) {
		out->vm_size = out->vm_rss = out->vm_swap = 0;
		return;
	}
	out->vm_size = (u64)READ_ONCE(mm->total_vm) << kib_shift;
	out->vm_rss = (ppm_mm_counter_pages(mm, MM_FILEPAGES) +
		       ppm_mm_counter_pages(mm, MM_ANONPAGES) +
		       ppm_mm_counter_pages(mm, MM_SHMEMPAGES)) << kib_shift;
	out->vm_swap = ppm_mm_counter_pages(mm, MM_SWAPENTS) << kib_shift;
}

#endif /* MORIX_FILLERS_MM_COUNTERS_H */
