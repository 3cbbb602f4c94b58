// SPDX-License-Identifier: GPL-2.0-only
/* Descriptor tables. */
#include <stdexcept>

#include <linux/atomic.h>
#include <linux/file.h>
#include <linux/sched.h>

#include "sim_fs.h"

namespace sim {

// Publishes a fixed-size descriptor table as the task's files, and waits for RCU readers after
// each change so that none still uses what was replaced.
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
	// Storing nullptr closes the descriptor.
	rcu_assign_pointer(slots_[fd], f);
	synchronize_rcu();
}

} // namespace sim

