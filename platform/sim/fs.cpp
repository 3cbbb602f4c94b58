// SPDX-License-Identifier: GPL-2.0-only
/*
 * Files of mounted file systems, descriptor tables, fget/fput and d_path.
 * fget takes a reference the test can see (FsFile::extra_refs), so a
 * caller that forgets its fput shows.
 */
#include <cstring>
#include <map>
#include <mutex>

#include <linux/err.h>
#include <linux/file.h>
#include <linux/sched.h>

#include "sim_fs.h"
#include "sim_internal.h"

namespace sim {
namespace {

struct Registry {
	std::mutex lock;
	std::map<const struct file *, long> refs;          // FsFile files: extra references
	std::map<const struct dentry *, const FsFile *> names; // d_path's texts
};

Registry &registry()
{
	static Registry *r = new Registry; // never destroyed: files may outlive main
	return *r;
}

} // namespace

FsFile::FsFile(dev_t dev, unsigned long ino, std::string_view path_, unsigned long magic)
	: path(path_)
{
	sb.s_dev = dev;
	sb.s_magic = magic;
	node.i_ino = ino;
	node.i_sb = &sb;
	node.i_mode = 0100644;
	dent.d_inode = &node;
	dent.d_sb = &sb;
	filp.f_path.dentry = &dent;
	filp.f_inode = &node;
	filp.f_mode = FMODE_READ;
	Registry &r = registry();
	std::lock_guard guard(r.lock);
	r.refs[&filp] = 0;
	r.names[&dent] = this;
}

FsFile::~FsFile()
{
	Registry &r = registry();
	std::lock_guard guard(r.lock);
	if (r.refs[&filp] != 0)
		detail::splat(LOGLEVEL_ERR, "BUG: file freed with references fget took: " + path);
	r.refs.erase(&filp);
	r.names.erase(&dent);
}

long FsFile::extra_refs() const
{
	Registry &r = registry();
	std::lock_guard guard(r.lock);
	auto it = r.refs.find(&filp);
	return it == r.refs.end() ? 0 : it->second;
}

FdTable::FdTable(Task &task, unsigned int max_fds) : task_(task), slots_(max_fds, nullptr)
{
	fdt_.max_fds = max_fds;
	fdt_.fd = slots_.data();
	rcu_assign_pointer(files_.fdt, &fdt_);
	task_.files = &files_;
}

FdTable::~FdTable()
{
	task_.files = nullptr;
	synchronize_rcu();
}

void FdTable::install(unsigned int fd, struct file *f)
{
	if (fd >= slots_.size())
		throw std::out_of_range("FdTable::install: descriptor past max_fds");
	rcu_assign_pointer(slots_[fd], f);
	synchronize_rcu();
}

} // namespace sim

using sim::registry;

extern "C" struct file *fget(unsigned int fd)
{
	struct files_struct *files = sim::current_task().files;
	struct file *f = nullptr;

	if (!files)
		return nullptr;
	rcu_read_lock();
	struct fdtable *fdt = files_fdtable(files);
	if (fd < fdt->max_fds)
		f = rcu_dereference(fdt->fd[fd]);
	if (f) {
		sim::Registry &r = registry();
		std::lock_guard guard(r.lock);
		auto it = r.refs.find(f);
		if (it != r.refs.end())
			it->second++;
	}
	rcu_read_unlock();
	return f;
}

extern "C" void fput(struct file *file)
{
	sim::Registry &r = registry();
	std::lock_guard guard(r.lock);
	auto it = r.refs.find(file);
	if (it == r.refs.end())
		return;
	if (it->second <= 0) {
		sim::detail::splat(LOGLEVEL_ERR, "BUG: fput of a file without a reference to drop");
		return;
	}
	it->second--;
}

extern "C" char *d_path(const struct path *path, char *buf, int buflen)
{
	std::string text;
	{
		sim::Registry &r = registry();
		std::lock_guard guard(r.lock);
		auto it = r.names.find(path->dentry);
		if (it == r.names.end())
			return static_cast<char *>(ERR_PTR(-ENOENT));
		text = it->second->path;
	}
	if (buflen < 0 || text.size() + 1 > size_t(buflen))
		return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));
	char *start = buf + buflen - text.size() - 1;
	std::memcpy(start, text.c_str(), text.size() + 1);
	return start;
}
