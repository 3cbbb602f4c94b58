/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * A task's descriptor table. The slots are read as RCU readers: the
 * table and the files in it are freed only after a grace period. Tests
 * give a task a table with sim::FdTable (sim_fs.h).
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

/* The table in use; inside an RCU read-side section. */
#define files_fdtable(files) rcu_dereference((files)->fdt)

#endif /* MORIX_PLATFORM_LINUX_FDTABLE_H */
