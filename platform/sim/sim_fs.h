// SPDX-License-Identifier: GPL-2.0-only
/*
 * Descriptor tables, for module code that looks a task's descriptors up
 * (fdtable.h, file.h). The files in them are sim::FsFile (sim_proc.h):
 *
 *	sim::FdTable fds(task);
 *	sim::FsFile f({ .path = "/etc/passwd", .dev = MKDEV(8, 1), .ino = 1234 });
 *	fds.install(3, f);
 *
 * The module reads the table as an RCU reader; the test changes it between
 * recordings. fget takes a reference on the file (FsFile::refs shows it).
 */
#ifndef MORIX_PLATFORM_SIM_FS_H
#define MORIX_PLATFORM_SIM_FS_H

#include <vector>

#include <linux/fdtable.h>
#include <linux/fs.h>

#include "sim.h"
#include "sim_proc.h"

namespace sim {

// A task's descriptor table with max_fds slots, installed as task.files
// for the table's lifetime.
class FdTable {
public:
	explicit FdTable(Task &task, unsigned int max_fds = 64);
	~FdTable();
	FdTable(const FdTable &) = delete;
	FdTable &operator=(const FdTable &) = delete;

	void install(unsigned int fd, FsFile &f) { install(fd, f.file()); }
	void install(unsigned int fd, struct file *f);
	void remove(unsigned int fd) { install(fd, nullptr); }

private:
	Task &task_;
	files_struct files_{};
	fdtable fdt_{};
	std::vector<struct file *> slots_;
};

} // namespace sim

#endif
