/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Differences between the kernel versions morix builds for (5.3 to 6.x),
 * kept here and nowhere else.
 */
#ifndef MORIX_COMPAT_H
#define MORIX_COMPAT_H

#include <linux/device.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/preempt.h>
#include <linux/version.h>

/*
 * Stack variables that every path writes before it reads them, spared the
 * automatic zeroing of kernels built with CONFIG_INIT_STACK_ALL_ZERO (a
 * memset per variable on every recording). The attribute exists from 5.9.
 */
#ifndef __uninitialized
#define __uninitialized
#endif

/* vm_flags became read-only behind accessors in 6.3. */
static inline void morix_vma_clear_maywrite(struct vm_area_struct *vma)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	vm_flags_clear(vma, VM_MAYWRITE);
#else
	vma->vm_flags &= ~VM_MAYWRITE;
#endif
}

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

#endif /* MORIX_COMPAT_H */
