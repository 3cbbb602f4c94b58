/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Process selection of a consumer: a small set of thread groups, which may
 * take in the children of its members, and a cgroup v2 subtree.
 *
 * Lock-free both ways. The set is a fixed array of tgid slots (0: free)
 * that writers fill with a compare-and-exchange, from the control commands
 * (under the consumer mutex) and from the fork probe (any CPU, no lock);
 * n_slots bounds the slots in use, so a reader looks at no more slots than
 * were ever filled since the set was last cleared. A slot holds a member's
 * tgid, or its negation once the member's last thread has begun to exit
 * (selection_exited): it still matches, for the events that follow the
 * exit event (the last switch away), and it is the first to be taken when
 * no slot is free, so a process tree that forks and reaps without end keeps
 * room for its live members. A reader that races a
 * change sees the set either before or after it, slot by slot: the event it
 * judges happened while the selection was changing.
 *
 * The cgroup check reads the thread's cgroup under the probe's RCU read
 * section and compares one ancestor id per level, at most
 * MORIX_SELECT_CGROUP_LEVELS of them.
 */
#ifndef MORIX_CAPTURE_SELECT_H
#define MORIX_CAPTURE_SELECT_H

#include <linux/atomic.h>
#include <linux/compiler.h>
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/sched.h>
#include <linux/types.h>

#include "uapi/morix_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a consumer selects by; none set: every thread. */
#define SELECT_BY_TGID 0x1u
#define SELECT_BY_CGROUP 0x2u
#define SELECT_FOLLOW 0x4u
#define SELECT_ANY (SELECT_BY_TGID | SELECT_BY_CGROUP)

struct process_selection {
	u32 flags;			/* SELECT_* */
	u32 n_slots;			/* slots filled at some point since the last clear */
	s32 tgids[MORIX_SELECT_TGIDS_MAX];	/* 0: free, < 0: exited member */
	u64 cgroup_id;			/* with SELECT_BY_CGROUP */
	atomic64_t full;		/* children that found the set full */
};

static __always_inline bool selection_has_tgid(const struct process_selection *sel,
					       s32 tgid)
{
	u32 n = READ_ONCE(sel->n_slots);
	u32 i;

	if (n > MORIX_SELECT_TGIDS_MAX)
		n = MORIX_SELECT_TGIDS_MAX;
	for (i = 0; i < n; i++) {
		s32 v = READ_ONCE(sel->tgids[i]);

		if (v == tgid || v == -tgid)
			return true;
	}
	return false;
}

/*
 * Whether task's cgroup v2 group is the selected one or below it
 * (capture/recorder.c): inside the probe's RCU read section.
 */
bool selection_in_cgroup(const struct process_selection *sel, struct task_struct *task);

/* Whether the consumer records events about task. */
static __always_inline bool selection_wants(const struct process_selection *sel,
					    struct task_struct *task)
{
	u32 flags = READ_ONCE(sel->flags);

	if (likely(!(flags & SELECT_ANY)))
		return true;
	if ((flags & SELECT_BY_TGID) && !selection_has_tgid(sel, task->tgid))
		return false;
	return !(flags & SELECT_BY_CGROUP) || selection_in_cgroup(sel, task);
}

/*
 * Takes a slot for tgid: a free one, else one of an exited member. Returns
 * the slot, or -1 when every slot holds a live member.
 */
static inline int selection_take_slot(struct process_selection *sel, s32 tgid)
{
	u32 i;

	for (i = 0; i < MORIX_SELECT_TGIDS_MAX; i++) {
		if (READ_ONCE(sel->tgids[i]) == 0 && cmpxchg(&sel->tgids[i], 0, tgid) == 0)
			return i;
	}
	for (i = 0; i < MORIX_SELECT_TGIDS_MAX; i++) {
		s32 v = READ_ONCE(sel->tgids[i]);

		if (v < 0 && cmpxchg(&sel->tgids[i], v, tgid) == v)
			return i;
	}
	return -1;
}

/*
 * Puts tgid in the set: 0, also when it was already there (an exited
 * member of that id, whose id a new process now has, is live again),
 * -ENOSPC when every slot holds a live member. The flags are left alone.
 */
static inline int selection_insert(struct process_selection *sel, s32 tgid)
{
	u32 i, n, tries;
	int slot;

	for (i = 0; i < MORIX_SELECT_TGIDS_MAX; i++) {
		s32 v = READ_ONCE(sel->tgids[i]);

		if (v == tgid)
			return 0;
		if (v == -tgid && cmpxchg(&sel->tgids[i], v, tgid) == v)
			return 0;
	}
	slot = selection_take_slot(sel, tgid);
	if (slot < 0)
		return -ENOSPC;
	/*
	 * Raise the bound past the slot. A failed exchange saw it grow, which
	 * it does at most once per slot between clears.
	 */
	n = READ_ONCE(sel->n_slots);
	for (tries = 0; n <= (u32)slot && tries <= MORIX_SELECT_TGIDS_MAX; tries++) {
		u32 seen = cmpxchg(&sel->n_slots, n, slot + 1);

		if (seen == n)
			break;
		n = seen;
	}
	return 0;
}

/* selection_insert, and selection by thread group on: the control command. */
static inline int selection_add(struct process_selection *sel, s32 tgid)
{
	int err = selection_insert(sel, tgid);

	if (!err)
		WRITE_ONCE(sel->flags, READ_ONCE(sel->flags) | SELECT_BY_TGID);
	return err;
}

/* Takes every copy of tgid, live or exited, out of the set. */
static inline void selection_remove(struct process_selection *sel, s32 tgid)
{
	u32 i;

	for (i = 0; i < MORIX_SELECT_TGIDS_MAX; i++) {
		s32 v = READ_ONCE(sel->tgids[i]);

		if (v == tgid || v == -tgid)
			cmpxchg(&sel->tgids[i], v, 0);
	}
}

/*
 * The exit probe, for the last thread of tgid's group: its slot stays a
 * match, and becomes the first taken when the set is full.
 */
static inline void selection_exited(struct process_selection *sel, s32 tgid)
{
	u32 n, i;

	if (!(READ_ONCE(sel->flags) & SELECT_BY_TGID))
		return;
	n = min_t(u32, READ_ONCE(sel->n_slots), MORIX_SELECT_TGIDS_MAX);
	for (i = 0; i < n; i++) {
		if (READ_ONCE(sel->tgids[i]) == tgid)
			cmpxchg(&sel->tgids[i], tgid, -tgid);
	}
}

/* Empties the set and stops selecting by thread group. */
static inline void selection_clear(struct process_selection *sel)
{
	u32 i;

	WRITE_ONCE(sel->flags, READ_ONCE(sel->flags) & ~SELECT_BY_TGID);
	for (i = 0; i < MORIX_SELECT_TGIDS_MAX; i++)
		WRITE_ONCE(sel->tgids[i], 0);
	WRITE_ONCE(sel->n_slots, 0);
}

/*
 * The fork probe, for a new task whose parent is the current task: a new
 * process of a member joins the set when the consumer follows children; a
 * full set counts it.
 */
static inline void selection_follow_fork(struct process_selection *sel,
					 struct task_struct *parent,
					 struct task_struct *child)
{
	u32 flags = READ_ONCE(sel->flags);

	if ((flags & (SELECT_BY_TGID | SELECT_FOLLOW)) != (SELECT_BY_TGID | SELECT_FOLLOW))
		return;
	if (child->tgid == parent->tgid || !selection_has_tgid(sel, parent->tgid))
		return;
	/* Never the flags: a clear meanwhile stays a clear. */
	if (selection_insert(sel, child->tgid))
		atomic64_inc(&sel->full);
}

/* A consumer's start: every thread selected, nothing counted. */
static inline void selection_reset(struct process_selection *sel)
{
	selection_clear(sel);
	WRITE_ONCE(sel->flags, 0);
	WRITE_ONCE(sel->cgroup_id, 0);
	atomic64_set(&sel->full, 0);
}

#ifdef __cplusplus
}
#endif

#endif /* MORIX_CAPTURE_SELECT_H */
