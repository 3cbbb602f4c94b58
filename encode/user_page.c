// SPDX-License-Identifier: GPL-2.0-only
/*
 * Reading a user page that is resident but that a copy with page faults
 * disabled cannot read. On processors that keep the page-table access flag
 * in software (Cortex-A53, A57, A72), fork marks every entry of the child
 * old and MADV_COLD marks the caller's old: the first access to such a page
 * faults, and with faults disabled the copy fails although the data is
 * there. Here the page is found by a lockless walk of the task's page table
 * (safe with interrupts off, as the fast part of get_user_pages does it),
 * read through the kernel's mapping and let go again. Nothing is faulted in
 * and the page-table entry is left as it is (the walk does set the page's
 * own referenced flag, as every get_user_pages does).
 *
 * Letting go of the page is the delicate part. While it is copied the page
 * may be unmapped by another thread of the task, and then this reader holds
 * the last reference: dropping it would free the page from probe context,
 * and the free path takes locks (zone, LRU, memory cgroup) that sleep on
 * PREEMPT_RT. So the reference is only dropped here when it is not the last
 * one (page_ref_add_unless); otherwise the page goes into a slot of this
 * CPU that an irq_work item hands to a work item, which drops it in process
 * context. The slot is reserved before the page is taken, so a reader never
 * holds a page it cannot park: when all of this CPU's slots are in use the
 * read simply fails, as it did before the fallback existed. Device pages,
 * whose last-but-one reference has meaning of its own, always go through a
 * slot.
 *
 * One residue is the kernel's own and out of reach here: the walk takes its
 * reference before it checks that the entry did not change, and gives it
 * back inside the walk when it did. If the page was unmapped in that window
 * of a few instructions, that give-back is the last reference; every caller
 * of get_user_pages_fast_only shares this.
 */
#include <linux/atomic.h>
#include <linux/cpumask.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/percpu.h>
#include <linux/sched.h>
#include <linux/string.h>
#include <linux/workqueue.h>

#include "compat/compat.h"
#include "encode/encoder.h"

/*
 * A recording reads one page at a time, and a slot stays in use only until
 * the work item has run: a few slots per CPU are plenty.
 */
#define HELD_PAGE_SLOTS 4
/* A slot taken by a reader that has not decided yet. */
#define SLOT_RESERVED ((struct page *)1UL)

struct held_pages {
	struct page *slot[HELD_PAGE_SLOTS];
};

static DEFINE_PER_CPU(struct held_pages, g_held_pages);

/* Drops the parked references (process context). */
static void release_held_pages(struct work_struct *work)
{
	unsigned int cpu, i;

	for_each_possible_cpu(cpu) {
		struct held_pages *held = per_cpu_ptr(&g_held_pages, cpu);

		for (i = 0; i < HELD_PAGE_SLOTS; i++) {
			/* Pairs with the release in let_go: the copy is done. */
			struct page *page = smp_load_acquire(&held->slot[i]);

			if (!page || page == SLOT_RESERVED)
				continue;
			if (cmpxchg(&held->slot[i], page, NULL) == page)
				put_page(page);
		}
	}
}

static DECLARE_WORK(g_release_work, release_held_pages);

/*
 * Runs from the interrupt after the probe (or from the irq_work thread on
 * PREEMPT_RT): queueing work from the probe itself could wake a worker
 * under locks the probe's caller holds.
 */
static void kick_release(struct irq_work *work)
{
	schedule_work(&g_release_work);
}

static struct irq_work g_release_kick = MORIX_IRQ_WORK_INIT(kick_release);

static struct page **reserve_slot(void)
{
	/* Any CPU's slots would do: the exchange makes them safe to share. */
	struct held_pages *held = raw_cpu_ptr(&g_held_pages);
	unsigned int i;

	for (i = 0; i < HELD_PAGE_SLOTS; i++)
		if (!READ_ONCE(held->slot[i]) &&
		    cmpxchg(&held->slot[i], NULL, SLOT_RESERVED) == NULL)
			return &held->slot[i];
	return NULL;
}

static void let_go(struct page *page, struct page **slot)
{
	if (!is_zone_device_page(page) &&
	    page_ref_add_unless(compound_head(page), -1, 1)) {
		/* Frees the reservation; the page is no longer read. */
		smp_store_release(slot, NULL);
		return;
	}
	/* The copy from the page is ordered before the work item's put. */
	smp_store_release(slot, page);
	irq_work_queue(&g_release_kick);
}

bool ppm_read_present_page(void *to, unsigned long from, unsigned long n)
{
	struct page **slot, *page;
	const char *kaddr;

	/* The walk is of the current task's address space: it needs one. */
	if (!n || offset_in_page(from) + n > PAGE_SIZE || !current->mm)
		return false;
	slot = reserve_slot();
	if (!slot)
		return false;
	if (!morix_user_page_get(from & PAGE_MASK, &page)) {
		/* Frees the reservation, as in let_go. */
		smp_store_release(slot, NULL);
		return false;
	}
	kaddr = morix_kmap_page(page);
	memcpy(to, kaddr + offset_in_page(from), n);
	morix_kunmap_page(kaddr);
	let_go(page, slot);
	return true;
}

void ppm_release_held_pages(void)
{
	irq_work_sync(&g_release_kick);
	flush_work(&g_release_work);
	release_held_pages(NULL);
}
