/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Control groups as a task sees them: its css_set holds, per controller, the
 * controller's state in the group the task is in. The controllers and their
 * numbers are those of Debian's arm64 6.1 kernel (CONFIG_* in the stand-in's
 * build); tests build sets with sim::CgroupSet.
 */
#ifndef MORIX_PLATFORM_LINUX_CGROUP_H
#define MORIX_PLATFORM_LINUX_CGROUP_H

#include <linux/kernfs.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>

enum cgroup_subsys_id {
	cpuset_cgrp_id,
	cpu_cgrp_id,
	cpuacct_cgrp_id,
	io_cgrp_id,
	memory_cgrp_id,
	devices_cgrp_id,
	freezer_cgrp_id,
	net_cls_cgrp_id,
	perf_event_cgrp_id,
	net_prio_cgrp_id,
	hugetlb_cgrp_id,
	pids_cgrp_id,
	rdma_cgrp_id,
	misc_cgrp_id,
	CGROUP_SUBSYS_COUNT,
};

/*
 * A group: its kernfs node, its depth below the root of its hierarchy and,
 * for the unified hierarchy, its ancestors from the root (level 0) down to
 * itself (ancestors[level]).
 */
struct cgroup {
	struct kernfs_node *kn;
	int level;
	struct cgroup **ancestors;
};

static inline u64 cgroup_id(const struct cgroup *cgrp)
{
	return cgrp->kn->id;
}

struct cgroup_subsys_state {
	struct cgroup *cgroup;
};

struct css_set {
	struct cgroup_subsys_state *subsys[CGROUP_SUBSYS_COUNT];
	struct cgroup *dfl_cgrp;	/* the unified hierarchy's group */
};

/* Inside an RCU read section, as the kernel's. */
static inline struct css_set *task_css_set(struct task_struct *task)
{
	return rcu_dereference(task->cgroups);
}

#endif /* MORIX_PLATFORM_LINUX_CGROUP_H */
