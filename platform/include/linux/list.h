/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Circular doubly linked lists through an embedded list_head. A deleted
 * entry's pointers are poisoned: walking it afterwards crashes.
 */
#ifndef MORIX_PLATFORM_LINUX_LIST_H
#define MORIX_PLATFORM_LINUX_LIST_H

#include <linux/compiler.h>
#include <linux/container_of.h>
#include <linux/types.h>

/* Links and unlinks entries by rewriting the pointers of their two neighbours, so both take
   constant time and need no search. The head is a bare list_head that closes the ring, and an
   empty list is a head pointing to itself; a head must therefore be initialised before use.
   Nothing here takes a lock, so callers must serialise changes themselves. */
#define LIST_POISON1 ((struct list_head *)(uintptr_t)0x100)
#define LIST_POISON2 ((struct list_head *)(uintptr_t)0x122)

#define LIST_HEAD_INIT(name) { &(name), &(name) }
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)

static inline void INIT_LIST_HEAD(struct list_head *list)
{
	WRITE_ONCE(list->next, list);
	WRITE_ONCE(list->prev, list);
}

static inline void __list_add(struct list_head *entry, struct list_head *prev,
			      struct list_head *next)
{
	next->prev = entry;
	entry->next = next;
	entry->prev = prev;
	WRITE_ONCE(prev->next, entry);
}

/* The slot before the head is the tail: adding B to head, A gives head, A, B. On an empty list
   head->prev is the head itself, so no special case is needed. */
static inline void list_add_tail(struct list_head *entry, struct list_head *head)
{
	__list_add(entry, head->prev, head);
}

static inline void __list_del(struct list_head *prev, struct list_head *next)
{
	next->prev = prev;
	WRITE_ONCE(prev->next, next);
}

static inline void __list_del_entry(struct list_head *entry)
{
	__list_del(entry->prev, entry->next);
}

static inline void list_del(struct list_head *entry)
{
	__list_del_entry(entry);
	entry->next = LIST_POISON1;
	entry->prev = LIST_POISON2;
}

/* Leaves the entry pointing to itself, so list_empty(entry) is true and deleting it again this way
   is harmless. */
static inline void list_del_init(struct list_head *entry)
{
	__list_del_entry(entry);
	INIT_LIST_HEAD(entry);
}

static inline bool list_empty(const struct list_head *head)
{
	return READ_ONCE(head->next) == head;
}

#define list_entry(ptr, type, member) container_of(ptr, type, member)
/* On an empty list this yields a bogus pointer computed from the head, not NULL; check list_empty
   first. */
#define list_first_entry(head, type, member) list_entry((head)->next, type, member)
#define list_last_entry(head, type, member) list_entry((head)->prev, type, member)
#define list_next_entry(pos, member) \
	list_entry((pos)->member.next, __typeof__(*(pos)), member)
#define list_prev_entry(pos, member) \
	list_entry((pos)->member.prev, __typeof__(*(pos)), member)
#define list_entry_is_head(pos, head, member) (&(pos)->member == (head))

#define list_for_each_entry(pos, head, member)                              \
	for ((pos) = list_first_entry(head, __typeof__(*(pos)), member);    \
	     !list_entry_is_head(pos, head, member);                        \
	     (pos) = list_next_entry(pos, member))
#define list_for_each_entry_reverse(pos, head, member)                      \
	for ((pos) = list_last_entry(head, __typeof__(*(pos)), member);     \
	     !list_entry_is_head(pos, head, member);                        \
	     (pos) = list_prev_entry(pos, member))
/* n is fetched before the body runs, so the body may delete or free pos, but must not remove n. */
#define list_for_each_entry_safe(pos, n, head, member)                      \
	for ((pos) = list_first_entry(head, __typeof__(*(pos)), member),    \
	     (n) = list_next_entry(pos, member);                            \
	     !list_entry_is_head(pos, head, member);                        \
	     (pos) = (n), (n) = list_next_entry(n, member))

#endif /* MORIX_PLATFORM_LINUX_LIST_H */
