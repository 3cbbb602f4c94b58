// SPDX-License-Identifier: GPL-2.0-only
/* Descriptor tables and fget. */
#include <stdexcept>

#include <linux/atomic.h>
#include <linux/file.h>
#include <linux/sched.h>

#include "sim_fs.h"

namespace sim {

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

// As the kernel's: a reference unless the file is being released already.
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
	if (f && !atomic_long_inc_not_zero(&f->f_count))
		f = nullptr;
	rcu_read_unlock();
	return f;
}
