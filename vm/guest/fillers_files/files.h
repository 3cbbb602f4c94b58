// SPDX-License-Identifier: GPL-2.0-only
/* What the file fillers' guest tests share: a fresh directory and stat. */
#ifndef GUEST_FILLERS_FILES_H
#define GUEST_FILLERS_FILES_H

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace ff {

// A directory of its own under /tmp (tmpfs), removed with what it holds.
class TempDir {
public:
	explicit TempDir(const char *name);
	~TempDir();
	const std::string &Path() const { return path_; }
	std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
	std::string path_;
};

// A file with the given contents; true when it was made.
bool MakeFile(const std::string &path, const std::string &text = "data", mode_t mode = 0644);

// stat(2) of a path or a descriptor: the device (user-space layout, as the
// events write it) and the inode number; dev 0 when it failed.
struct Id {
	uint32_t dev = 0;
	uint64_t ino = 0;
};
Id IdOf(const std::string &path);
Id IdOf(int fd);

} // namespace ff

#endif
