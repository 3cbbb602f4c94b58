/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * A task's descriptor table, as far as descriptor lookups under RCU read it:
 * the current array of open files and its size. Tests build one and point a
 * sim::Task's `files` at it; slots are file pointers or NULL.
 */
#ifndef MORIX_PLATFORM_LINUX_FDTABLE_H
#define MORIX_PLATFORM_LINUX_FDTABLE_H

#include <linux/compiler.h>
#include <linux/fs.h>
#include <linux/rcupdate.h>

struct fdtable {
	unsigned int max_fds;
	struct file __rcu **fd; /* max_fds slots */
};

struct files_struct {
	struct fdtable __rcu *fdt;
};

#define files_fdtable(files) rcu_dereference((files)->fdt)

#endif /* MORIX_PLATFORM_LINUX_FDTABLE_H */
