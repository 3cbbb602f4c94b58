// SPDX-License-Identifier: GPL-2.0-only
/*
 * Files of mounted file systems and descriptor tables, for module code
 * that looks a task's descriptors up (fdtable.h, file.h) and reads what an
 * open file points to (fs.h, dcache.h).
 *
 *	sim::FdTable fds(task);
 *	sim::FsFile f(MKDEV(8, 1), 1234, "/etc/passwd");
 *	fds.install(3, f);
 *
 * The objects stay valid while the test holds them; the table is read by
 * the module as an RCU reader and changed by the test between recordings.
 */
#ifndef MORIX_PLATFORM_SIM_FS_H
#define MORIX_PLATFORM_SIM_FS_H

#include <string>
#include <string_view>
#include <vector>

#include <linux/fdtable.h>
#include <linux/fs.h>

#include "sim.h"

namespace sim {

// The super block magic of tmpfs, the default file system of an FsFile.
constexpr unsigned long kTmpfsMagic = 0x01021994;

// An open file: its file system, name, inode and the file itself.
struct FsFile {
	FsFile(dev_t dev, unsigned long ino, std::string_view path,
	       unsigned long magic = kTmpfsMagic);
	~FsFile();
	FsFile(const FsFile &) = delete;
	FsFile &operator=(const FsFile &) = delete;

	super_block sb{};
	inode node{};
	dentry dent{};
	file filp{};
	std::string path; // what d_path writes

	// References fget took and fput has not dropped yet.
	long extra_refs() const;
};

// A task's descriptor table with max_fds slots, installed as task.files
// for the table's lifetime.
class FdTable {
public:
	explicit FdTable(Task &task, unsigned int max_fds = 64);
	~FdTable();
	FdTable(const FdTable &) = delete;
	FdTable &operator=(const FdTable &) = delete;

	void install(unsigned int fd, FsFile &f) { install(fd, &f.filp); }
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
