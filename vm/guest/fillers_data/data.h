// SPDX-License-Identifier: GPL-2.0-only
/* What the data tests share: bytes as text and a temporary file. */
#ifndef FILLERS_DATA_DATA_H
#define FILLERS_DATA_DATA_H

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dt {

inline std::string Str(const std::vector<uint8_t> &b)
{
	return std::string(b.begin(), b.end());
}

// A temporary file, removed at the end.
class TempFile {
public:
	TempFile()
	{
		char name[] = "/tmp/morix-data-XXXXXX";
		fd_ = mkstemp(name);
		path_ = name;
	}
	~TempFile()
	{
		close(fd_);
		unlink(path_.c_str());
	}
	TempFile(const TempFile &) = delete;
	TempFile &operator=(const TempFile &) = delete;
	int Fd() const { return fd_; }

private:
	int fd_;
	std::string path_;
};

} // namespace dt

#endif
