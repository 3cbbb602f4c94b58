/* SPDX-License-Identifier: GPL-2.0-only */
/* Lists walked by RCU readers while one updater (holding a lock) changes them. */
#ifndef MORIX_PLATFORM_LINUX_RCULIST_H
#define MORIX_PLATFORM_LINUX_RCULIST_H

#include <linux/list.h>
#include <linux/rcupdate.h>

#define list_next_rcu(list) ((list)->next)

static inline void __list_add_rcu(struct list_head *entry,
				  struct list_head *prev,
				  struct list_head *next)
{
	entry->next = next;
	entry->prev = prev;
	rcu_assign_pointer(list_next_rcu(prev), entry);
	next->prev = entry;
}

static inline void list_add_rcu(struct list_head *entry, struct list_head *head)
{
	__list_add_rcu(entry, head, head->next);
}

static inline void list_add_tail_rcu(struct list_head *entry,
				     struct list_head *head)
{
	__list_add_rcu(entry, head->prev, head);
}

/* Readers may still be on entry: its next stays valid until a grace period. */
static inline void list_del_rcu(struct list_head *entry)
{
	__list_del_entry(entry);
	entry->prev = LIST_POISON2;
}

#define list_entry_rcu(ptr, type, member) container_of(READ_ONCE(ptr), type, member)

/* The optional last argument is a lockdep-style condition, as in the kernel. */
#define __morix_rcu_cond(dummy, cond, ...) (cond)
#define list_for_each_entry_rcu(pos, head, member, cond...)                   \
	for (sim_rcu_check(!!__morix_rcu_cond(0, ##cond, 0), __FILE__, __LINE__), \
	     (pos) = list_entry_rcu((head)->next, __typeof__(*(pos)), member); \
	     &(pos)->member != (head);                                         \
	     (pos) = list_entry_rcu((pos)->member.next, __typeof__(*(pos)), member))

#endif /* MORIX_PLATFORM_LINUX_RCULIST_H */
