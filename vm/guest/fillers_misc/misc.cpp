// SPDX-License-Identifier: GPL-2.0-only
#include "misc.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace misc {

// The list is empty both when the parameter is absent and when it has another type, but only the
// second case adds a test failure here. Entries keep their recorded order.
std::vector<std::pair<int64_t, uint64_t>> Fds(const morix::DecodedEvent &e, const char *name)
{
	std::vector<std::pair<int64_t, uint64_t>> out;
	const morix::DecodedParam &p = gt::P(e, name);
	const morix::FdList *l = std::get_if<morix::FdList>(&p.value);

	if (!l) {
		if (e.param(name))
			ADD_FAILURE() << "parameter " << name << " of " << e.name << " is no descriptor list";
		return out;
	}
	for (const morix::FdEntry &f : l->entries)
		out.emplace_back(f.fd, f.events.value);
	return out;
}

Page::Page()
	: addr_(static_cast<char *>(
		  mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
{
	// mmap reports failure as MAP_FAILED, not null; storing null is what lets the destructor skip
	// munmap.
	if (addr_ == MAP_FAILED) {
		ADD_FAILURE() << "mmap: " << strerror(errno);
		addr_ = nullptr;
	}
}

Page::~Page()
{
	if (addr_)
		munmap(addr_, 4096);
}

void Page::Protect(int prot)
{
	if (mprotect(addr_, 4096, prot) != 0)
		ADD_FAILURE() << "mprotect: " << strerror(errno);
}

void *NoAccess()
{
	// Mapped once, on the first call, and never unmapped, so later calls return the same address.
	static void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	if (page == MAP_FAILED)
		ADD_FAILURE() << "mmap: " << strerror(errno);
	return page;
}

TempFile::TempFile(size_t size)
{
	char name[] = "/tmp/morix-misc-XXXXXX";

	// mkstemp writes the chosen name over the X's, so the template is a writable array and is
	// copied to path_ only afterwards.
	fd_ = mkstemp(name);
	if (fd_ < 0) {
		ADD_FAILURE() << "mkstemp: " << strerror(errno);
		return;
	}
	path_ = name;
	std::string data(size, 'd');
	// Writing at offset 0 with pwrite leaves the descriptor's file position at the start.
	if (size && pwrite(fd_, data.data(), size, 0) != (ssize_t)size)
		ADD_FAILURE() << "pwrite: " << strerror(errno);
}

TempFile::~TempFile()
{
	if (fd_ >= 0) {
		close(fd_);
		unlink(path_.c_str());
	}
}

} // namespace misc
