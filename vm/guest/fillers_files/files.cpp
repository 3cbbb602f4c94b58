// SPDX-License-Identifier: GPL-2.0-only
#include "files.h"

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>

namespace ff {

// Gives guest tests a scratch directory under /tmp, cleared on construction and again on
// destruction, plus file creation and device and inode lookup. Removal goes depth first, since a
// directory must be empty to be removed.
static void RemoveTree(const std::string &path)
{
	nftw(
		path.c_str(),
		[](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
		FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

TempDir::TempDir(const char *name) : path_(std::string("/tmp/") + name)
{
	RemoveTree(path_);
	mkdir(path_.c_str(), 0755);
}

TempDir::~TempDir()
{
	RemoveTree(path_);
}

bool MakeFile(const std::string &path, const std::string &text, mode_t mode)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);

	if (fd < 0)
		return false;
	bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
	close(fd);
	return ok;
}

// A failed stat leaves st unfilled, so it is read only when r is 0; otherwise Id keeps its zeros.
static Id FromStat(int r, const struct stat &st)
{
	Id id;

	if (r == 0) {
		id.dev = (uint32_t)st.st_dev;
		id.ino = st.st_ino;
	}
	return id;
}

Id IdOf(const std::string &path)
{
	struct stat st;
	int r = stat(path.c_str(), &st);

	return FromStat(r, st);
}

Id IdOf(int fd)
{
	struct stat st;
	int r = fstat(fd, &st);

	return FromStat(r, st);
}

} // namespace ff
