// SPDX-License-Identifier: GPL-2.0-only
/*
 * The overlay layer of opened files in the real kernel: an overlay over
 * tmpfs directories, with files only in the lower layer, only in the upper
 * one, created through the overlay, and copied up by an open for writing.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "vm/guest/fillers_files/files.h"
#include "vm/guest/support/events.h"

namespace {

// Opens files through an overlay mount and checks that the exit events name the layer that holds
// the file, along with its device and inode. The fixture fills the lower and upper directories
// before mounting them, and detaches the mount before the temporary directory is removed. The
// tests make their openat calls inside calls_.Run, stat the descriptors while they are open, and
// then compare the events with those values.
constexpr uint64_t kUpper = 0x8000, kLower = 0x10000, kCreated = 0x4000;

long Openat(const std::string &path, long flags, long mode = 0)
{
	return gt::Result(syscall(SYS_openat, AT_FDCWD, path.c_str(), flags, mode));
}

// The device of the file system mounted at dir, from mountinfo, in the
// user-space layout.
uint32_t MountDev(const std::string &dir)
{
	std::istringstream in(ct::ReadFile("/proc/self/mountinfo"));
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream f(line);
		std::string id, parent, majmin, root, point;
		f >> id >> parent >> majmin >> root >> point;
		unsigned int ma, mi;
		// Text such as "0:45" gives major 0 and minor 45, packed with makedev. The mount point
		// must match dir in full, so a mount below it does not count.
		if (point == dir && sscanf(majmin.c_str(), "%u:%u", &ma, &mi) == 2)
			return (uint32_t)makedev(ma, mi);
	}
	// No mount at dir gives 0, which the caller treats as a failure.
	return 0;
}

class Overlay : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The module file or an entry in /proc/filesystems is enough to go on; with neither, the
		// test is skipped, and TearDown still runs.
		if (access("/lib/modules/overlay.ko", F_OK) != 0 &&
		    ct::ReadFile("/proc/filesystems").find("overlay") == std::string::npos)
			GTEST_SKIP() << "no overlay file system in this guest";
		ASSERT_TRUE(calls_.Ok()) << calls_.Error();
		for (const char *d : { "lower", "upper", "work", "merged" })
			ASSERT_EQ(mkdir((dir_ / d).c_str(), 0755), 0) << d;
		ASSERT_TRUE(ff::MakeFile(dir_ / "lower/only_lower"));
		ASSERT_TRUE(ff::MakeFile(dir_ / "lower/copied"));
		ASSERT_TRUE(ff::MakeFile(dir_ / "upper/only_upper"));
		std::string opts = "lowerdir=" + (dir_ / "lower") + ",upperdir=" + (dir_ / "upper") +
				   ",workdir=" + (dir_ / "work");
		ASSERT_EQ(mount("overlay", merged().c_str(), "overlay", 0, opts.c_str()), 0)
			<< "mount overlay: " << strerror(errno);
		mounted_ = true;
	}
	void TearDown() override
	{
		// This comes before dir_ is destroyed, whose tree removal does not cross mounts.
		// MNT_DETACH lets the unmount succeed even with files still open.
		if (mounted_)
			umount2(merged().c_str(), MNT_DETACH);
	}
	std::string merged() const { return dir_ / "merged"; }

	gt::Calls calls_;
	ff::TempDir dir_{ "ff_ovl" };
	bool mounted_ = false;
};

// Opens one file per layer case in a single run, so xs[i] and want[i] share the order of the
// calls. A lower file opened for writing is expected as upper.
TEST_F(Overlay, LayerOfTheOpenedFile)
{
	const std::string low = merged() + "/only_lower", up = merged() + "/only_upper";
	const std::string made = merged() + "/made", copied = merged() + "/copied";
	long f_low = -1, f_up = -1, f_made = -1, f_copied = -1, f_missing = 0;
	auto evs = calls_.Run({ SYS_openat }, [&] {
		f_low = Openat(low, O_RDONLY);
		f_up = Openat(up, O_RDONLY | O_CLOEXEC);
		f_made = Openat(made, O_WRONLY | O_CREAT | O_EXCL, 0640);
		f_copied = Openat(copied, O_RDWR); // copies the file up
		f_missing = Openat(merged() + "/missing", O_RDONLY);
	});
	ASSERT_GE(f_low, 0);
	ASSERT_GE(f_up, 0);
	ASSERT_GE(f_made, 0);
	ASSERT_GE(f_copied, 0);
	EXPECT_EQ(f_missing, -ENOENT);
	const uint32_t dev = MountDev(merged());
	EXPECT_NE(dev, 0u);
	// IdOf needs open descriptors, so the table is filled before they are closed. The layer bits
	// add to the open flags: for made, 0x26 | 0x8000 | 0x4000 is 0xc026.
	struct {
		long fd;
		uint64_t flags;
		ff::Id id;
	} want[] = {
		{ f_low, 0x1 | kLower, ff::IdOf((int)f_low) },
		{ f_up, 0x1001 | kUpper, ff::IdOf((int)f_up) },
		{ f_made, 0x26 | kUpper | kCreated, ff::IdOf((int)f_made) },
		{ f_copied, 0x3 | kUpper, ff::IdOf((int)f_copied) },
	};
	for (auto &w : want)
		close((int)w.fd);

	auto xs = gt::Of(evs, PPME_OPENAT_X);
	ASSERT_EQ(xs.size(), 5u);
	// The fifth event is the failed open; it has no descriptor to stat and is checked after the
	// loop.
	for (size_t i = 0; i < 4; i++) {
		SCOPED_TRACE(gt::S(xs[i], "name"));
		EXPECT_EQ(gt::Res(xs[i]), want[i].fd);
		EXPECT_EQ(gt::U(xs[i], "flags"), want[i].flags);
		EXPECT_EQ(gt::U(xs[i], "dev"), dev) << "the overlay's own device";
		EXPECT_EQ(gt::U(xs[i], "ino"), want[i].id.ino);
	}
	EXPECT_EQ(gt::Text(xs[0], "flags"), "O_RDONLY|FD_LOWER_LAYER");
	EXPECT_EQ(gt::Text(xs[2], "flags"), "O_EXCL|O_CREAT|O_WRONLY|O_F_CREATED|FD_UPPER_LAYER");
	EXPECT_EQ(gt::Res(xs[4]), -ENOENT);
	EXPECT_EQ(gt::U(xs[4], "flags"), 0x1u) << "no file, no layer";

	// Entry events know nothing of layers.
	for (const morix::DecodedEvent &e : gt::Of(evs, PPME_OPENAT_E))
		EXPECT_EQ(gt::U(e, "flags") & (kUpper | kLower | kCreated), 0u);
}

TEST_F(Overlay, TheLowerFileThroughTmpfsHasNoLayer)
{
	// The same file reached through tmpfs directly: no layer bits.
	long fd = -1;
	auto evs = calls_.Run({ SYS_openat }, [&] { fd = Openat(dir_ / "lower/only_lower", O_RDONLY); });
	ASSERT_GE(fd, 0);
	ff::Id id = ff::IdOf((int)fd);
	close((int)fd);
	const morix::DecodedEvent &x = gt::One(evs, PPME_OPENAT_X);
	EXPECT_EQ(gt::U(x, "flags"), 0x1u);
	EXPECT_EQ(gt::U(x, "dev"), id.dev);
	EXPECT_EQ(gt::U(x, "ino"), id.ino);
}

} // namespace
