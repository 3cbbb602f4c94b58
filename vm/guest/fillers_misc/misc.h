// SPDX-License-Identifier: GPL-2.0-only
/*
 * What the tests of the descriptor, notification and waiting calls share:
 * the descriptor list of a poll event, a page of user memory with a chosen
 * protection, and a temporary file.
 */
#ifndef GUEST_FILLERS_MISC_H
#define GUEST_FILLERS_MISC_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "vm/guest/support/events.h"

namespace misc {

// The entries of a descriptor list: descriptor and written event bits.
std::vector<std::pair<int64_t, uint64_t>> Fds(const morix::DecodedEvent &e, const char *name);

// One page mapped for the test's lifetime; Protect() changes its access.
class Page {
public:
	Page();
	~Page();
	Page(const Page &) = delete;
	Page &operator=(const Page &) = delete;
	char *Addr() const { return addr_; }
	void Protect(int prot);

private:
	char *addr_;
};

// A page of the address space that cannot be read or written, kept for the
// program's lifetime (an unmapped address could be mapped again meanwhile).
void *NoAccess();

// A regular file of size bytes of data in /tmp, removed at destruction.
class TempFile {
public:
	explicit TempFile(size_t size = 0);
	~TempFile();
	TempFile(const TempFile &) = delete;
	TempFile &operator=(const TempFile &) = delete;
	int Fd() const { return fd_; }
	const std::string &Path() const { return path_; }

private:
	std::string path_;
	int fd_;
};

} // namespace misc

#endif
