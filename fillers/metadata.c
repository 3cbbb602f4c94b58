// SPDX-License-Identifier: GPL-2.0-only
/*
 * Process and file facts shared by fillers. Kernel data of the current task
 * is read inside an RCU read section of its own (the probes' sections are
 * not all RCU ones); the terminal chain, which another task may tear down
 * meanwhile, only with fault-tolerant reads.
 */
#include <linux/cgroup.h>
#include <linux/cred.h>
#include <linux/dcache.h>
#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <linux/magic.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/string.h>
#include <linux/tty.h>
#include <linux/tty_driver.h>

#include "compat/compat.h"
#include "encode/encoder.h"
#include "fillers/metadata.h"
#include "fillers/path_walk.h"

int ppm_get_overlay_layer(struct file *file)
{
	struct dentry *dentry, *upper;
	struct inode *inode;

	if (!file)
		return PPM_OVERLAY_NONE;
	dentry = file->f_path.dentry;
	if (!dentry || !dentry->d_sb || dentry->d_sb->s_magic != OVERLAYFS_SUPER_MAGIC)
		return PPM_OVERLAY_NONE;
	inode = d_inode(dentry);
	if (!inode)
		return PPM_OVERLAY_LOWER;
	upper = morix_ovl_upper_dentry(inode);
	if (!upper || !d_inode(upper))
		return PPM_OVERLAY_LOWER;
	return d_inode(upper)->i_ino ? PPM_OVERLAY_UPPER : PPM_OVERLAY_LOWER;
}

/* ---- control groups ------------------------------------------------------ */

/*
 * The controllers in the order their entries are written, with the kernel's
 * numbers; one this kernel is built without has -1, which ends the list.
 */
struct cgroup_controller {
	const char *name;
	int id;
};

static const struct cgroup_controller g_cgroup_controllers[] = {
#ifdef CONFIG_CPUSETS
	{ "cpuset", cpuset_cgrp_id },
#else
	{ "cpuset", -1 },
#endif
#ifdef CONFIG_CGROUP_SCHED
	{ "cpu", cpu_cgrp_id },
#else
	{ "cpu", -1 },
#endif
#ifdef CONFIG_CGROUP_CPUACCT
	{ "cpuacct", cpuacct_cgrp_id },
#else
	{ "cpuacct", -1 },
#endif
#ifdef CONFIG_BLK_CGROUP
	{ "io", io_cgrp_id },
#else
	{ "io", -1 },
#endif
#ifdef CONFIG_MEMCG
	{ "memory", memory_cgrp_id },
#else
	{ "memory", -1 },
#endif
#ifdef CONFIG_CGROUP_DEVICE
	{ "devices", devices_cgrp_id },
#else
	{ "devices", -1 },
#endif
#ifdef CONFIG_CGROUP_FREEZER
	{ "freezer", freezer_cgrp_id },
#else
	{ "freezer", -1 },
#endif
#ifdef CONFIG_CGROUP_NET_CLASSID
	{ "net_cls", net_cls_cgrp_id },
#else
	{ "net_cls", -1 },
#endif
#ifdef CONFIG_CGROUP_PERF
	{ "perf_event", perf_event_cgrp_id },
#else
	{ "perf_event", -1 },
#endif
#ifdef CONFIG_CGROUP_NET_PRIO
	{ "net_prio", net_prio_cgrp_id },
#else
	{ "net_prio", -1 },
#endif
#ifdef CONFIG_CGROUP_HUGETLB
	{ "hugetlb", hugetlb_cgrp_id },
#else
	{ "hugetlb", -1 },
#endif
#ifdef CONFIG_CGROUP_PIDS
	{ "pids", pids_cgrp_id },
#else
	{ "pids", -1 },
#endif
#ifdef CONFIG_CGROUP_RDMA
	{ "rdma", rdma_cgrp_id },
#else
	{ "rdma", -1 },
#endif
};

/* The group of controller id, inside the caller's RCU read section. */
static struct cgroup *current_group(int id)
{
	struct css_set *cset = task_css_set(current);
	struct cgroup_subsys_state *css;

	if (!cset)
		return NULL;
	css = cset->subsys[id];
	return css ? css->cgroup : NULL;
}

int append_cgroup(const char *name, int id, char *buf, int *available)
{
	int free = *available;
	int nlen = strlen(name);
	struct cgroup *cg;
	int plen;

	/* The shortest entry is name, "=", "/" and the NUL. */
	if (id < 0 || id >= CGROUP_SUBSYS_COUNT || free < nlen + 3)
		return 1;
	rcu_read_lock();
	cg = current_group(id);
	plen = cg ? morix_kernfs_path(cg->kn, buf, free) : -ENOENT;
	rcu_read_unlock();
	if (!cg)
		return 1;
	if (plen < 0) {
		plen = 2;
		if (nlen + plen + 2 > free)
			return 1;
		memcpy(buf, "NA", 2);
	}
	/* A path that did not fit in free bytes is longer than the room. */
	if (nlen + plen + 2 > free)
		return 1;
	memmove(buf + nlen + 1, buf, plen);
	memcpy(buf, name, nlen);
	buf[nlen] = '=';
	buf[nlen + 1 + plen] = '\0';
	*available = free - (nlen + plen + 2);
	return 0;
}

u32 ppm_cgroups_text(char *buf)
{
	int available = PPM_SCRATCH_SIZE;
	unsigned int i;

	buf[0] = '\0';
	for (i = 0; i < ARRAY_SIZE(g_cgroup_controllers); i++) {
		const struct cgroup_controller *c = &g_cgroup_controllers[i];

		/* A controller this kernel is built without has no entry. */
		if (c->id < 0)
			continue;
		if (append_cgroup(c->name, c->id, buf + PPM_SCRATCH_SIZE - available,
				  &available))
			break;
	}
	return PPM_SCRATCH_SIZE - available;
}

/* ---- argument and environment arrays -------------------------------------- */

/*
 * The walk ends at the array's end, at the first slot or string that
 * cannot be read, or when the page is full. Each string it goes on after
 * takes at least its NUL, so it makes at most PPM_SCRATCH_SIZE steps, however
 * long the array the caller handed in.
 */
u32 accumulate_argv_or_env(u64 argv, char *buf)
{
	u32 total = 0, slots;
	u64 str;
	long n;

	for (slots = 0; argv && slots < PPM_SCRATCH_SIZE; slots++) {
		if (ppm_copy_from_user_nofault(&str, (const void __user *)(uintptr_t)argv, sizeof(str)) ||
		    !str)
			break;
		n = ppm_strncpy_from_user(buf + total, (const char __user *)(uintptr_t)str,
					  PPM_SCRATCH_SIZE - total);
		if (n <= 0)
			break;
		total += n;
		if (total >= PPM_SCRATCH_SIZE) {
			buf[PPM_SCRATCH_SIZE - 1] = '\0';
			return PPM_SCRATCH_SIZE;
		}
		argv += sizeof(str);
	}
	if (!total) {
		buf[0] = '\0';
		return 0;
	}
	buf[total - 1] = '\0';
	return total;
}

/* ---- terminal ---------------------------------------------------------------- */

#define READ_NOFAULT(dst, src) morix_read_kernel_nofault(&(dst), &(src), sizeof(dst))

u32 ppm_get_tty(void)
{
	struct signal_struct *sig = current->signal;
	struct tty_struct *tty;
	struct tty_driver *driver;
	int index, major, minor_start;

	if (!sig)
		return 0;
	if (READ_NOFAULT(tty, sig->tty) || !tty)
		return 0;
	if (READ_NOFAULT(index, tty->index) || READ_NOFAULT(driver, tty->driver) || !driver)
		return 0;
	if (READ_NOFAULT(major, driver->major) || READ_NOFAULT(minor_start, driver->minor_start))
		return 0;
	return new_encode_dev(MKDEV(major, minor_start) + index);
}

/* ---- program file -------------------------------------------------------------- */

struct file *ppm_get_mm_exe_file(struct mm_struct *mm)
{
	struct file *file;

	rcu_read_lock();
	file = morix_file_get_rcu(&mm->exe_file);
	rcu_read_unlock();
	return file;
}

/* memfd files have a lone dentry, its own parent, named "memfd:...". */
static bool is_memfd(const struct dentry *dentry)
{
	return dentry && dentry->d_parent == dentry &&
	       !strncmp((const char *)dentry->d_name.name, "memfd:", 6);
}

u32 ppm_exe_file_flags(struct file *file)
{
	struct inode *inode = file ? file_inode(file) : NULL;
	u32 flags = 0;

	if (!inode)
		return 0;
	if (is_memfd(file->f_path.dentry))
		flags |= PPM_EXE_FROM_MEMFD;
	if (morix_file_writable(file, inode))
		flags |= PPM_EXE_WRITABLE;
	switch (ppm_get_overlay_layer(file)) {
	case PPM_OVERLAY_UPPER:
		flags |= PPM_EXE_UPPER_LAYER;
		break;
	case PPM_OVERLAY_LOWER:
		flags |= PPM_EXE_LOWER_LAYER;
		break;
	}
	return flags;
}

/* ---- credentials ---------------------------------------------------------------- */

void ppm_current_caps(struct ppm_caps *caps)
{
	const struct cred *cred = get_cred(current_cred());

	caps->inheritable = morix_cap_bits(cred->cap_inheritable) & PPM_CAP_MASK;
	caps->permitted = morix_cap_bits(cred->cap_permitted) & PPM_CAP_MASK;
	caps->effective = morix_cap_bits(cred->cap_effective) & PPM_CAP_MASK;
	put_cred(cred);
}

u32 ppm_current_euid(void)
{
	const struct cred *cred = current_cred();

	return from_kuid_munged(cred->user_ns, cred->euid);
}

u32 ppm_current_egid(void)
{
	const struct cred *cred = current_cred();

	return from_kgid_munged(cred->user_ns, cred->egid);
}

/* ---- clone flags ------------------------------------------------------------------ */

const struct flag_map g_clone_flag_map[] = {
	MORIX_VALUES_clone_flags(FLAG_MAP_HEADER, FLAG_MAP_NONE)
};
_Static_assert(ARRAY_SIZE(g_clone_flag_map) == PPM_CLONE_FLAG_MAPS, "the converted clone flags");
