// SPDX-License-Identifier: GPL-2.0-only
// The process side of the simulated kernel as tests build it: credentials,
// signal records with limits and terminals, control-group sets, files of
// the file tree (overlay ones included), parent links, unreadable kernel
// memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <linux/cgroup.h>
#include <linux/cred.h>
#include <linux/fs.h>
#include <linux/fs_struct.h>
#include <linux/magic.h>
#include <linux/sched/signal.h>
#include <linux/tty.h>

#include "sim.h"

namespace sim {

// copy_from_kernel_nofault fails on [p, p + len) until reset().
void poison_kernel(const void *p, size_t len);
void unpoison_kernel();
// from_kuid/from_kgid find no mapping for id (uid and gid alike) until reset().
void set_unmapped_id(uint32_t id);
// fn runs once, at the start of the next copy_from_kernel_nofault (a
// writer racing a lockless reader: a rename, a chroot); reset() disarms.
void on_next_kernel_read(std::function<void()> fn);
// A rename entering and leaving (the sequence of rename_lock moves by 2),
// or entering only (odd until rename_done()).
void rename_happened();
void rename_begin();
void rename_done();
// Calls of __put_cred so far (the last reference of credentials dropped).
uint64_t put_cred_calls();

// The default credentials of new tasks: root with every capability.
const cred &default_cred();
// The default signal record: no terminal, 1024 open files (soft), 4096 (hard).
signal_struct &default_signal();

struct Credentials : cred {
	explicit Credentials(uint32_t euid = 0, uint32_t egid = 0);
	void set_caps(uint64_t inheritable, uint64_t permitted, uint64_t effective);
	static kernel_cap_t caps(uint64_t bits);
};

struct SignalRecord : signal_struct {
	explicit SignalRecord(unsigned long nofile = 1024);
};

// A terminal of driver (major, minor_start) with index.
struct Terminal {
	Terminal(int major, int minor_start, int index);
	tty_driver driver{};
	tty_struct tty{};
};

/*
 * A css_set: every controller in the root group "/" at first. The groups
 * are kernfs nodes this object owns.
 */
class CgroupSet : public css_set {
public:
	CgroupSet();
	CgroupSet(const CgroupSet &) = delete;
	CgroupSet &operator=(const CgroupSet &) = delete;
	// Controller id in the group at path ("/", "/a/b").
	void place(int id, std::string_view path);
	// No state for the controller (it is not in this set).
	void remove(int id);
	// A state without a group.
	void orphan(int id);
	// The kernfs node of controller id's group.
	kernfs_node *node(int id) const;

private:
	struct Group {
		std::vector<std::unique_ptr<std::string>> names;
		std::vector<std::unique_ptr<kernfs_node>> nodes;
		cgroup cg{};
		cgroup_subsys_state css{};
	};
	std::vector<std::unique_ptr<Group>> groups_;
};

// The default control groups of new tasks: every controller at "/".
CgroupSet &default_cgroups();

/*
 * A file of the file tree, open: its dentry chain from "/" (a path without
 * a leading "/" is a lone dentry that is its own parent, as the files of
 * pseudo file systems are, with a made-up name: d_op->d_dname), its inode
 * and super block, and the mounts along the way: the root mount, and one
 * more at each directory in mounts, whose tree starts with a root dentry
 * "/" of its own; laid out as the kernel's struct mount begins. Starts with
 * one reference (f_count 1), the opener's; the last fput releases it.
 */
class FsFile {
public:
	struct Options {
		std::string path = "/usr/bin/prog";
		unsigned long magic = EXT4_SUPER_MAGIC;
		dev_t dev = 0;            // the super block's s_dev
		unsigned long ino = 4242;
		umode_t mode = 0100755;
		uint32_t uid = 0;
		timespec64 ctime{1700000000, 5};
		timespec64 mtime{1600000000, 7};
		bool read_only = false;
		bool no_inode = false;    // a negative dentry: f_inode too is NULL
		uint32_t gid = 0;
		std::vector<std::string> mounts; // directories of path with a mount on them
		bool deleted = false;     // unlinked: the dentry is unhashed
	};
	FsFile();
	explicit FsFile(const Options &opts);
	~FsFile();
	FsFile(const FsFile &) = delete;
	FsFile &operator=(const FsFile &) = delete;

	struct file *file();
	struct inode *inode();
	// On an overlay: the upper-layer dentry the overlay keeps with the
	// inode, with an inode numbered ino (none when has_inode is false).
	void set_upper(unsigned long ino, bool has_inode = true);
	long refs() const;
	bool released() const;
	// The place of directory dir of the path ("/" or a prefix of it), for
	// a task's root: the mount it is in and its dentry (a mount's root
	// dentry when a mount is on it).
	struct path path_of(std::string_view dir);
	// The dentry of the component named name, and the mount i (0 the root
	// mount), for tests that rewire the chains.
	struct dentry *dentry_named(std::string_view name);
	struct vfsmount *mount(size_t i);

	struct Node;

private:
	std::unique_ptr<Node> n_;
};

// A task's root (and working directory) at root, changed as chroot does.
struct FsRoot : fs_struct {
	explicit FsRoot(const struct path &root);
};

// child becomes a child of parent (real_parent and its children list).
void adopt(Task &parent, Task &child);

} // namespace sim
