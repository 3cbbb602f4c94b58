/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Differences between the kernel versions morix builds for (5.3 to 6.x),
 * kept here and nowhere else.
 */
#ifndef MORIX_COMPAT_H
#define MORIX_COMPAT_H

#include <asm/barrier.h>
#include <linux/capability.h>
#include <linux/kernel.h>
#include <linux/cred.h>
#include <linux/device.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/mount.h>
#include <linux/preempt.h>
#include <linux/rcupdate.h>
#include <linux/seqlock.h>
#include <linux/uaccess.h>
#include <linux/version.h>

/*
 * The rings' layout counts in 4096-byte pages: the ring_info page that is
 * mapped, and ring sizes that are whole pages of that size. Kernels built
 * with larger pages (arm64's 16 KiB and 64 KiB configurations) are not
 * supported.
 */
#if PAGE_SIZE != 4096
#error "morix supports kernels with 4 KiB pages only (on arm64: CONFIG_ARM64_4K_PAGES)"
#endif

/*
 * Stack variables that every path writes before it reads them, spared the
 * automatic zeroing of kernels built with CONFIG_INIT_STACK_ALL_ZERO (a
 * memset per variable on every recording). The attribute exists from 5.9.
 */
#ifndef __uninitialized
#define __uninitialized
#endif

/*
 * sched_switch gained the previous task's state as a last argument in 5.18;
 * Kbuild defines MORIX_SCHED_SWITCH_HAS_PREV_STATE when the kernel's
 * tracepoint declaration has it (distribution kernels backport such changes,
 * so the version number alone cannot tell).
 */
#ifdef MORIX_SCHED_SWITCH_HAS_PREV_STATE
#define MORIX_SCHED_SWITCH_PROBE(name, prev, next)                        \
	void name(void *data, bool preempt, struct task_struct *prev,     \
		  struct task_struct *next, unsigned int prev_state)
#else
#define MORIX_SCHED_SWITCH_PROBE(name, prev, next)                        \
	void name(void *data, bool preempt, struct task_struct *prev,     \
		  struct task_struct *next)
#endif

/*
 * Newer kernels run the system-call tracepoints' probes preemptible, so that
 * they may fault (Kbuild defines MORIX_SYSCALL_TRACEPOINTS_PREEMPTIBLE when
 * the kernel's tracepoint header declares such tracepoints). The recorder
 * writes the current CPU's ring as its one writer and walks the consumer
 * list as an RCU reader: it needs preemption off around it, which older
 * kernels' tracepoints give.
 */
#ifdef MORIX_SYSCALL_TRACEPOINTS_PREEMPTIBLE
#define morix_syscall_probe_begin() preempt_disable_notrace()
#define morix_syscall_probe_end() preempt_enable_notrace()
#else
#define morix_syscall_probe_begin() do { } while (0)
#define morix_syscall_probe_end() do { } while (0)
#endif

/* class_create() lost its owner argument in 6.4. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
#define morix_class_create(name) class_create(name)
#else
#define morix_class_create(name) class_create(THIS_MODULE, name)
#endif

/* The class devnode callback takes a const device from 6.2 on. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 2, 0)
#define MORIX_DEVNODE_CONST const
#else
#define MORIX_DEVNODE_CONST
#endif

/*
 * Fault-tolerant reads of kernel memory that may be freed under the reader
 * (0 or -EFAULT): probe_kernel_read was renamed in 5.8.
 */
static inline long morix_read_kernel_nofault(void *dst, const void *src, size_t size)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 8, 0)
	return copy_from_kernel_nofault(dst, src, size);
#else
	return probe_kernel_read(dst, src, size);
#endif
}

/*
 * The overlay file system keeps, for each of its inodes, the dentry of the
 * file's upper-layer copy right after the VFS inode it embeds (the
 * __upperdentry of its private struct ovl_inode, from 4.13 to 6.x). Only
 * the part up to that pointer is declared here; it is read once, as the
 * overlay itself reads it (copy-up publishes it with a release store).
 */
struct morix_ovl_inode_head {
	struct inode vfs_inode;
	struct dentry *upper_dentry;
};

static inline struct dentry *morix_ovl_upper_dentry(struct inode *inode)
{
	const struct morix_ovl_inode_head *oi = (const void *)inode;

	return smp_load_acquire(&oi->upper_dentry);
}

/* Capability sets became one 64-bit word in 6.3. */
static inline u64 morix_cap_bits(kernel_cap_t cap)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	return cap.val;
#else
	return (u64)cap.cap[0] | ((u64)cap.cap[1] << 32);
#endif
}

/* The inode's change and modification times, in ns (accessors from 6.6). */
static inline u64 morix_inode_ctime_ns(const struct inode *inode)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 6, 0)
	struct timespec64 t = inode_get_ctime(inode);
#else
	struct timespec64 t = inode->i_ctime;
#endif
	return (u64)t.tv_sec * 1000000000ull + t.tv_nsec;
}

static inline u64 morix_inode_mtime_ns(const struct inode *inode)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 7, 0)
	struct timespec64 t = inode_get_mtime(inode);
#else
	struct timespec64 t = inode->i_mtime;
#endif
	return (u64)t.tv_sec * 1000000000ull + t.tv_nsec;
}

/*
 * The owner and group of a file's inode as its mount shows them (kernel
 * ids; invalid ones when the mount's id mapping has none for them). Mounts
 * gained id mappings in 5.12 (a user namespace), as vfsuid_t values in 6.0,
 * and the mapping became an idmap in 6.3.
 */
static inline void morix_file_owner(struct file *file, struct inode *inode,
				    kuid_t *uid, kgid_t *gid)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	struct mnt_idmap *idmap = file_mnt_idmap(file);

	*uid = vfsuid_into_kuid(i_uid_into_vfsuid(idmap, inode));
	*gid = vfsgid_into_kgid(i_gid_into_vfsgid(idmap, inode));
#elif LINUX_VERSION_CODE >= KERNEL_VERSION(6, 0, 0)
	struct user_namespace *ns = file_mnt_user_ns(file);

	*uid = vfsuid_into_kuid(i_uid_into_vfsuid(ns, inode));
	*gid = vfsgid_into_kgid(i_gid_into_vfsgid(ns, inode));
#elif LINUX_VERSION_CODE >= KERNEL_VERSION(5, 12, 0)
	struct user_namespace *ns = file_mnt_user_ns(file);

	*uid = i_uid_into_mnt(ns, inode);
	*gid = i_gid_into_mnt(ns, inode);
#else
	*uid = inode->i_uid;
	*gid = inode->i_gid;
#endif
}

/*
 * Whether the current task may write the inode of file, worked out from
 * the credentials alone, the way the kernel's owner-or-capable and write
 * permission checks decide it: the owner may; CAP_FOWNER over an owner its
 * namespace maps may; then, on a writable super block, an inode that is
 * not immutable and whose ids the mount maps: the mode bits of the owner,
 * the group (fsgid and supplementary groups) or the others, and else
 * CAP_DAC_OVERRIDE over ids its namespace maps.
 *
 * No security hook runs and no capability is used: the kernel's checks
 * would write audit records and mark the task as having used a privilege
 * (PF_SUPERPRIV); this only reads. File systems with permission checks of
 * their own and access control lists are judged by the mode bits (the
 * group bits are an ACL's mask).
 */
static inline bool morix_file_writable(struct file *file, struct inode *inode)
{
	const struct cred *cred = current_cred();
	umode_t mode = READ_ONCE(inode->i_mode);
	kuid_t uid;
	kgid_t gid;

	morix_file_owner(file, inode, &uid, &gid);
	if (uid_eq(uid, cred->fsuid))
		return true;
	if (cap_raised(cred->cap_effective, CAP_FOWNER) && kuid_has_mapping(cred->user_ns, uid))
		return true;
	if ((S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode)) && sb_rdonly(inode->i_sb))
		return false;
	if (IS_IMMUTABLE(inode) || !uid_valid(uid) || !gid_valid(gid))
		return false;
	if (in_group_p(gid))
		mode >>= 3;
	if (mode & S_IWOTH)
		return true;
	return cap_raised(cred->cap_effective, CAP_DAC_OVERRIDE) &&
	       kuid_has_mapping(cred->user_ns, uid) && kgid_has_mapping(cred->user_ns, gid);
}

/*
 * Taking a reference on a file found through an RCU-protected pointer
 * (slot: a descriptor table entry, an address space's exe_file), without
 * a lock: NULL when the slot is empty, the file is being released, or the
 * slot no longer holds it once the reference is taken. Files are
 * SLAB_TYPESAFE_BY_RCU from 6.7: a file released meanwhile may already be
 * another file, which the second look at the slot tells (before 6.7 it
 * only costs a load). The count is f_count (atomic_long_t) up to 6.12 and
 * f_ref (file_ref_t) from 6.13. The caller is in an RCU read section and
 * drops the reference with fput().
 */
static inline bool morix_file_tryget(struct file *file)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 13, 0)
	return file_ref_get(&file->f_ref);
#else
	return atomic_long_inc_not_zero(&file->f_count);
#endif
}

static inline struct file *morix_file_get_rcu(struct file __rcu **slot)
{
	struct file *file = rcu_dereference(*slot);

	if (!file || !morix_file_tryget(file))
		return NULL;
	if (unlikely(file != rcu_access_pointer(*slot))) {
		fput(file);
		return NULL;
	}
	return file;
}

/*
 * The raw counter of a sequence count guarded by a spin lock (a seqlock_t's
 * or an fs_struct's): reading the counter itself never waits. The
 * lock-aware readers do: on PREEMPT_RT they take the writer's lock (a
 * sleeping one there) when they find a write in progress. The guarded
 * kinds exist from 5.10; before, these were plain seqcount_t.
 */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 10, 0)
#define morix_seqlock_count(sl) (&(sl)->seqcount.seqcount)
#define morix_seqcount_spinlock_count(sc) (&(sc)->seqcount)
#else
#define morix_seqlock_count(sl) (&(sl)->seqcount)
#define morix_seqcount_spinlock_count(sc) (sc)
#endif

/*
 * The head of the kernel's private struct mount, which embeds the public
 * vfsmount: the hash link, the parent mount and the dentry it is mounted
 * on, then the vfsmount (the same from 3.3 to 6.x). Only this head is
 * declared; the walk reads the parent and the mount point of a mount it
 * reached from a file, under RCU (mounts are freed after a grace period).
 */
struct morix_mount_head {
	struct hlist_node mnt_hash;
	struct morix_mount_head *mnt_parent;
	struct dentry *mnt_mountpoint;
	struct vfsmount mnt;
};

static inline struct morix_mount_head *morix_real_mount(const struct vfsmount *mnt)
{
	return container_of(mnt, struct morix_mount_head, mnt);
}

/*
 * Nothing in a probe body may take a lock that sleeps on PREEMPT_RT. A
 * kernel that proves its locking is told so: a lockdep map whose inner wait
 * type is LD_WAIT_SPIN (the context of a raw spin lock) is held across every
 * probe body, so that with CONFIG_PROVE_RAW_LOCK_NESTING any spinlock_t,
 * rwlock_t, mutex or rwsem taken inside is reported as "Invalid wait
 * context" on the first run that takes it, contended or not. The map is
 * taken as a trylock: lockdep checks neither its own wait context (so it may
 * be taken under the run-queue lock that sched_switch runs with) nor
 * recursion or an order of locks leading to it (so a probe nested in an
 * interrupt inside another is no deadlock). It is a plain map rather than a
 * wait-type override (DEFINE_WAIT_OVERRIDE_MAP, from 6.5 and in some 6.1
 * stable kernels): an override replaces the context it is taken in, a plain
 * map only narrows it. Wait types exist from 5.6; other kernels get nothing.
 */
#if defined(CONFIG_PROVE_LOCKING) && LINUX_VERSION_CODE >= KERNEL_VERSION(5, 6, 0)
#include <linux/lockdep.h>
#define MORIX_PROBE_GUARD(map)                                             \
	static struct lockdep_map map = {                                  \
		.name = #map,                                              \
		.wait_type_inner = LD_WAIT_SPIN,                           \
	}
#define morix_probe_guard_begin(map) lock_map_acquire_try(map)
#define morix_probe_guard_end(map) lock_map_release(map)
#else
#define MORIX_PROBE_GUARD(map) struct morix_no_probe_guard
#define morix_probe_guard_begin(map) do { } while (0)
#define morix_probe_guard_end(map) do { } while (0)
#endif

/*
 * Reading a resident user page without the fault handler: a lockless walk
 * of the current task's page table with interrupts off (the fast part of
 * get_user_pages, which takes a reference on the page and applies its own
 * rules: user, readable, not special or PFN-mapped, not secret memory),
 * then the page through the kernel's own mapping. get_user_pages_fast_only
 * was __get_user_pages_fast before 5.9; kmap_local_page came in 5.11, where
 * kmap_atomic did the same before.
 */
#include <linux/highmem.h>
#include <linux/irq_work.h>

static inline bool morix_user_page_get(unsigned long addr, struct page **page)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 9, 0)
	return get_user_pages_fast_only(addr, 1, 0, page) == 1;
#else
	return __get_user_pages_fast(addr, 1, 0, page) == 1;
#endif
}

#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 11, 0)
#define morix_kmap_page(page) kmap_local_page(page)
#define morix_kunmap_page(addr) kunmap_local(addr)
#else
#define morix_kmap_page(page) kmap_atomic(page)
#define morix_kunmap_page(addr) kunmap_atomic(addr)
#endif

/* A static irq_work item (IRQ_WORK_INIT from 5.10; the field was func before). */
#ifdef IRQ_WORK_INIT
#define MORIX_IRQ_WORK_INIT(fn) IRQ_WORK_INIT(fn)
#else
#define MORIX_IRQ_WORK_INIT(fn) { .func = (fn) }
#endif

/* ---- mappings and the random pool ---------------------------------------- */

/* vm_flags became read-only behind accessors in 6.3. */
static inline void morix_vma_set_flags(struct vm_area_struct *vma,
				       unsigned long flags)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	vm_flags_set(vma, flags);
#else
	vma->vm_flags |= flags;
#endif
}

static inline void morix_vma_clear_flags(struct vm_area_struct *vma,
					 unsigned long flags)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	vm_flags_clear(vma, flags);
#else
	vma->vm_flags &= ~flags;
#endif
}

#include <linux/cgroup.h>

/*
 * A task's cgroup in the unified (v2) hierarchy, inside an RCU read
 * section; its depth below the root, and the id of its ancestor at a level
 * (its own at its level). Cgroups keep pointers to their ancestors from 6.0
 * on, their ancestors' ids before.
 */
static inline struct cgroup *morix_task_dfl_cgroup(struct task_struct *task)
{
	struct css_set *cset = task_css_set(task);

	return cset ? READ_ONCE(cset->dfl_cgrp) : NULL;
}

static inline unsigned int morix_cgroup_level(const struct cgroup *cg)
{
	int level = READ_ONCE(cg->level);

	return level > 0 ? (unsigned int)level : 0;
}

static inline u64 morix_cgroup_ancestor_id(struct cgroup *cg, unsigned int level)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 0, 0)
	return cgroup_id(cg->ancestors[level]);
#else
	return cg->ancestor_ids[level];
#endif
}

#endif /* MORIX_COMPAT_H */
