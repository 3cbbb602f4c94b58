// SPDX-License-Identifier: GPL-2.0-only
/*
 * File-system and path calls in the real kernel, on tmpfs: each call with
 * known arguments, its event checked against them and against the result
 * or error the program got.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/quota.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "vm/guest/fillers_files/files.h"
#include "vm/guest/support/events.h"

namespace {

// Makes file-system calls with chosen arguments and checks that the recorded events show those
// arguments and the same result or negated errno. Every test prepares its files, makes the calls
// inside calls_.Run, and compares the returned events with the saved results. Repeated events of
// one type are matched to calls by position, so a call added or moved inside Run shifts the
// indexes below. Setup and cleanup stay outside Run.
constexpr int64_t kAtFdcwd = AT_FDCWD;

using gt::Sys;
// Turns a string into a raw syscall argument without copying it, so the string must outlive the
// call.
long P(const std::string &s)
{
	return (long)s.c_str();
}

// Gives each test a fresh directory holding one file of ten bytes; the FIONREAD check depends on
// that length.
class Paths : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(calls_.Ok()) << calls_.Error();
		ASSERT_TRUE(ff::MakeFile(dir_ / "file", "0123456789"));
	}

	gt::Calls calls_;
	ff::TempDir dir_{ "ff_paths" };
};

// Covers calls that take a descriptor and no path. The descriptor numbers stay in use after
// closing, since the events are compared with the numbers alone.
TEST_F(Paths, DescriptorOnlyCalls)
{
	int fd = open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_GE(fd, 0);
	// The fchdir below moves the whole process into the test directory, so the old working
	// directory is held open here to return to it before that directory is deleted.
	int cwd = open(".", O_RDONLY | O_DIRECTORY);
	char dents[4096];
	struct stat st;
	int avail = -1;
	int file = open((dir_ / "file").c_str(), O_RDONLY);
	long r_dents = 0, r_fstat = 0, r_fchdir = 0, r_ioctl = 0, r_close = 0, r_badclose = 0;
	auto evs = calls_.Run({ SYS_getdents64, SYS_fstat, SYS_fchdir, SYS_ioctl, SYS_close }, [&] {
		r_dents = Sys(SYS_getdents64, fd, (long)dents, sizeof(dents));
		r_fstat = Sys(SYS_fstat, fd, (long)&st);
		r_fchdir = Sys(SYS_fchdir, fd);
		// For a regular file FIONREAD gives the bytes left after the current position: nothing was
		// read, so all 10 of them.
		r_ioctl = Sys(SYS_ioctl, file, FIONREAD, (long)&avail);
		r_close = Sys(SYS_close, file);
		r_badclose = Sys(SYS_close, -1);
	});
	if (cwd >= 0) {
		fchdir(cwd);
		close(cwd);
	}
	close(fd);
	EXPECT_GT(r_dents, 0);
	EXPECT_EQ(avail, 10);

	const morix::DecodedEvent &d = gt::One(evs, PPME_GETDENTS64_X);
	EXPECT_EQ(gt::Res(d), r_dents);
	EXPECT_EQ(gt::I(d, "fd"), fd);
	const morix::DecodedEvent &s = gt::One(evs, PPME_FSTAT_X);
	EXPECT_EQ(gt::Res(s), r_fstat);
	EXPECT_EQ(gt::I(s, "fd"), fd);
	const morix::DecodedEvent &c = gt::One(evs, PPME_FCHDIR_X);
	EXPECT_EQ(gt::Res(c), r_fchdir);
	EXPECT_EQ(gt::I(c, "fd"), fd);
	// The capture's own control commands are ioctls too: take the one on the file.
	morix::DecodedEvent i;
	for (const morix::DecodedEvent &e : gt::Of(evs, PPME_IOCTL_X))
		if (gt::I(e, "fd") == file)
			i = e;
	EXPECT_EQ(gt::Res(i), r_ioctl);
	EXPECT_EQ(gt::I(i, "fd"), file);
	EXPECT_EQ(gt::U(i, "request"), (uint64_t)FIONREAD);
	EXPECT_EQ(gt::U(i, "argument"), (uint64_t)&avail);
	auto closes = gt::Of(evs, PPME_CLOSE_X);
	ASSERT_EQ(closes.size(), 2u);
	EXPECT_EQ(gt::Res(closes[0]), 0);
	EXPECT_EQ(gt::I(closes[0], "fd"), file);
	EXPECT_EQ(gt::Res(closes[1]), -EBADF);
	EXPECT_EQ(gt::I(closes[1], "fd"), -1);
}

// Checks getcwd with a buffer that fits and one of 4 bytes that does not. The raw call returns the
// length with the closing NUL: "/tmp/ff_paths" has 13 characters, so r is 14.
TEST_F(Paths, WorkingDirectory)
{
	char buf[256], small[4];
	long r = 0, r_small = 0;
	ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
	auto evs = calls_.Run({ SYS_getcwd }, [&] {
		r = Sys(SYS_getcwd, (long)buf, sizeof(buf));
		r_small = Sys(SYS_getcwd, (long)small, sizeof(small));
	});
	// Leaves the test directory before the fixture deletes it, so later tests do not start in a
	// removed directory.
	chdir("/tmp");
	auto xs = gt::Of(evs, PPME_GETCWD_X);
	ASSERT_EQ(xs.size(), 2u);
	EXPECT_EQ(r, (long)dir_.Path().size() + 1);
	EXPECT_EQ(gt::Res(xs[0]), r);
	EXPECT_EQ(gt::S(xs[0], "path"), dir_.Path());
	EXPECT_EQ(r_small, -ERANGE);
	EXPECT_EQ(gt::Res(xs[1]), -ERANGE);
	EXPECT_TRUE(gt::Empty(xs[1], "path"));
}

// Mixes absolute paths under AT_FDCWD with names relative to dfd. Later calls need the names made
// by earlier ones, and the repeats must find them to give -EEXIST, so the order is fixed.
TEST_F(Paths, CreatingLinkingRenamingRemoving)
{
	const std::string d = dir_ / "sub", f = dir_ / "file", h = dir_ / "hard";
	const std::string s = dir_ / "sym", r1 = dir_ / "renamed", r2 = dir_ / "again";
	int dfd = open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_GE(dfd, 0);
	long mk = 0, mk2 = 0, ln = 0, ln2 = 0, sl = 0, rn = 0, rn2 = 0, rnx = 0, ul = 0, rd = 0;
	auto evs = calls_.Run({ SYS_mkdirat, SYS_linkat, SYS_symlinkat, SYS_renameat, SYS_renameat2, SYS_unlinkat },
			      [&] {
				      mk = Sys(SYS_mkdirat, AT_FDCWD, P(d), 0750);
				      mk2 = Sys(SYS_mkdirat, dfd, (long)"sub", 0700);
				      ln = Sys(SYS_linkat, AT_FDCWD, P(f), dfd, (long)"hard", AT_SYMLINK_FOLLOW);
				      ln2 = Sys(SYS_linkat, AT_FDCWD, P(f), AT_FDCWD, P(h), 0);
				      sl = Sys(SYS_symlinkat, (long)"file", dfd, (long)"sym");
				      rn = Sys(SYS_renameat, dfd, (long)"sym", AT_FDCWD, P(r1));
				      // RENAME_NOREPLACE refuses to overwrite hard, so renamed keeps its name for
				      // the exchange that follows.
				      rn2 = Sys(SYS_renameat2, AT_FDCWD, P(r1), AT_FDCWD, P(h), RENAME_NOREPLACE);
				      // RENAME_EXCHANGE needs both names to exist and swaps them: afterwards
				      // renamed is the hard link to file and hard is the symlink.
				      rnx = Sys(SYS_renameat2, AT_FDCWD, P(r1), dfd, (long)"hard", RENAME_EXCHANGE);
				      ul = Sys(SYS_unlinkat, dfd, (long)"renamed", 0);
				      rd = Sys(SYS_unlinkat, AT_FDCWD, P(d), AT_REMOVEDIR);
			      });
	close(dfd);
	EXPECT_EQ(mk, 0);
	EXPECT_EQ(mk2, -EEXIST);
	EXPECT_EQ(ln, 0);
	EXPECT_EQ(ln2, -EEXIST);
	EXPECT_EQ(sl, 0);
	EXPECT_EQ(rn, 0);
	EXPECT_EQ(rn2, -EEXIST);
	EXPECT_EQ(rnx, 0);
	EXPECT_EQ(ul, 0);
	EXPECT_EQ(rd, 0);

	auto mks = gt::Of(evs, PPME_MKDIRAT_X);
	ASSERT_EQ(mks.size(), 2u);
	EXPECT_EQ(gt::Res(mks[0]), 0);
	EXPECT_EQ(gt::I(mks[0], "dirfd"), kAtFdcwd);
	EXPECT_EQ(gt::S(mks[0], "path"), d);
	EXPECT_EQ(gt::U(mks[0], "mode"), 0750u);
	EXPECT_EQ(gt::Res(mks[1]), -EEXIST);
	EXPECT_EQ(gt::I(mks[1], "dirfd"), dfd);
	EXPECT_EQ(gt::S(mks[1], "path"), "sub");
	EXPECT_EQ(gt::U(mks[1], "mode"), 0700u);

	auto lns = gt::Of(evs, PPME_LINKAT_X);
	ASSERT_EQ(lns.size(), 2u);
	EXPECT_EQ(gt::Res(lns[0]), 0);
	EXPECT_EQ(gt::I(lns[0], "olddir"), kAtFdcwd);
	EXPECT_EQ(gt::S(lns[0], "oldpath"), f);
	EXPECT_EQ(gt::I(lns[0], "newdir"), dfd);
	EXPECT_EQ(gt::S(lns[0], "newpath"), "hard");
	EXPECT_EQ(gt::U(lns[0], "flags"), 0x400u);
	EXPECT_EQ(gt::Res(lns[1]), -EEXIST);
	EXPECT_EQ(gt::I(lns[1], "newdir"), kAtFdcwd);
	EXPECT_EQ(gt::U(lns[1], "flags"), 0u);

	const morix::DecodedEvent &sy = gt::One(evs, PPME_SYMLINKAT_X);
	EXPECT_EQ(gt::Res(sy), 0);
	EXPECT_EQ(gt::S(sy, "target"), "file");
	EXPECT_EQ(gt::I(sy, "linkdirfd"), dfd);
	EXPECT_EQ(gt::S(sy, "linkpath"), "sym");

	const morix::DecodedEvent &ra = gt::One(evs, PPME_RENAMEAT_X);
	EXPECT_EQ(gt::Res(ra), 0);
	EXPECT_EQ(gt::I(ra, "olddirfd"), dfd);
	EXPECT_EQ(gt::S(ra, "oldpath"), "sym");
	EXPECT_EQ(gt::I(ra, "newdirfd"), kAtFdcwd);
	EXPECT_EQ(gt::S(ra, "newpath"), r1);

	auto r2s = gt::Of(evs, PPME_RENAMEAT2_X);
	ASSERT_EQ(r2s.size(), 2u);
	EXPECT_EQ(gt::Res(r2s[0]), -EEXIST);
	EXPECT_EQ(gt::S(r2s[0], "oldpath"), r1);
	EXPECT_EQ(gt::S(r2s[0], "newpath"), h);
	EXPECT_EQ(gt::U(r2s[0], "flags"), (uint64_t)RENAME_NOREPLACE);
	EXPECT_EQ(gt::Res(r2s[1]), 0);
	EXPECT_EQ(gt::I(r2s[1], "newdirfd"), dfd);
	EXPECT_EQ(gt::U(r2s[1], "flags"), (uint64_t)RENAME_EXCHANGE);

	auto uls = gt::Of(evs, PPME_UNLINKAT_X);
	ASSERT_EQ(uls.size(), 2u);
	EXPECT_EQ(gt::I(uls[0], "dirfd"), dfd);
	EXPECT_EQ(gt::S(uls[0], "name"), "renamed");
	EXPECT_EQ(gt::U(uls[0], "flags"), 0u);
	EXPECT_EQ(gt::I(uls[1], "dirfd"), kAtFdcwd);
	EXPECT_EQ(gt::S(uls[1], "name"), d);
	EXPECT_EQ(gt::U(uls[1], "flags"), 0x200u);
	EXPECT_EQ(gt::Text(uls[1], "flags"), "AT_REMOVEDIR");
}

// Makes a FIFO, a character device and a plain file, then repeats the FIFO for -EEXIST. The
// character device needs the privilege to make device nodes.
TEST_F(Paths, DeviceNodes)
{
	const std::string fifo = dir_ / "fifo", chr = dir_ / "null2", plain = dir_ / "plain";
	long r_fifo = 0, r_chr = 0, r_plain = 0, r_again = 0;
	auto evs = calls_.Run({ SYS_mknodat }, [&] {
		r_fifo = Sys(SYS_mknodat, AT_FDCWD, P(fifo), S_IFIFO | 0640, 0);
		r_chr = Sys(SYS_mknodat, AT_FDCWD, P(chr), S_IFCHR | 0666, (long)makedev(1, 3));
		r_plain = Sys(SYS_mknodat, AT_FDCWD, P(plain), 0600, 0);
		r_again = Sys(SYS_mknodat, AT_FDCWD, P(fifo), S_IFIFO | 0640, 0);
	});
	EXPECT_EQ(r_fifo, 0);
	EXPECT_EQ(r_chr, 0);
	EXPECT_EQ(r_plain, 0);
	EXPECT_EQ(r_again, -EEXIST);
	struct stat st;
	ASSERT_EQ(stat(chr.c_str(), &st), 0);
	EXPECT_EQ(st.st_rdev, makedev(1, 3));

	auto xs = gt::Of(evs, PPME_MKNODAT_X);
	ASSERT_EQ(xs.size(), 4u);
	EXPECT_EQ(gt::S(xs[0], "path"), fifo);
	// The mode holds type bits and permissions as passed, before the umask: S_IFIFO is 0x1000 and
	// 0640 is 0x1a0, together 0x11a0.
	EXPECT_EQ(gt::U(xs[0], "mode"), 0x11a0u);
	EXPECT_EQ(gt::U(xs[0], "dev"), 0u);
	EXPECT_EQ(gt::U(xs[1], "mode"), 0x21b6u);
	EXPECT_EQ(gt::U(xs[1], "dev"), (1u << 20) | 3) << "the kernel's layout: major << 20 | minor";
	// The call passed 0600, which is 0x180, with no type; the event adds S_IFREG, 0x8000, giving
	// 0x8180.
	EXPECT_EQ(gt::U(xs[2], "mode"), 0x8180u) << "no type is a regular file";
	EXPECT_EQ(gt::Res(xs[3]), -EEXIST);
	EXPECT_EQ(gt::I(xs[3], "dirfd"), kAtFdcwd);
}

// Checks how mode, owner and flag arguments appear in the events: an id of -1 comes back as
// 0xffffffff, and fchownat's flags are recoded while newfstatat's keep the kernel's values.
TEST_F(Paths, ModesOwnersAndStat)
{
	const std::string f = dir_ / "file";
	ASSERT_EQ(symlink("file", (dir_ / "link").c_str()), 0);
	int fd = open(f.c_str(), O_RDWR);
	ASSERT_GE(fd, 0);
	struct stat st;
	long fm = 0, fma = 0, fo = 0, foa = 0, foa2 = 0, nf = 0, nf2 = 0;
	auto evs = calls_.Run({ SYS_fchmod, SYS_fchmodat, SYS_fchown, SYS_fchownat, SYS_newfstatat }, [&] {
		fm = Sys(SYS_fchmod, fd, 04751);
		fma = Sys(SYS_fchmodat, AT_FDCWD, P(f), S_IFREG | 0640);
		fo = Sys(SYS_fchown, fd, 1000, 100);
		// An id of -1 leaves that owner unchanged. AT_SYMLINK_NOFOLLOW aims the change at the link
		// and not at file.
		foa = Sys(SYS_fchownat, AT_FDCWD, (long)(dir_ / "link").c_str(), 1001, -1, AT_SYMLINK_NOFOLLOW);
		// With AT_EMPTY_PATH an empty name stands for the descriptor itself, so fd may be a
		// regular file here.
		foa2 = Sys(SYS_fchownat, fd, (long)"", -1, 101, AT_EMPTY_PATH);
		nf = Sys(SYS_newfstatat, AT_FDCWD, P(f), (long)&st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT);
		nf2 = Sys(SYS_newfstatat, AT_FDCWD, (long)"/no/such", (long)&st, 0);
	});
	close(fd);
	EXPECT_EQ(fm, 0);
	EXPECT_EQ(fma, 0);
	EXPECT_EQ(fo, 0);
	EXPECT_EQ(foa, 0);
	EXPECT_EQ(foa2, 0);
	EXPECT_EQ(nf, 0);
	EXPECT_EQ(nf2, -ENOENT);

	const morix::DecodedEvent &a = gt::One(evs, PPME_FCHMOD_X);
	EXPECT_EQ(gt::I(a, "fd"), fd);
	EXPECT_EQ(gt::U(a, "mode"), 04751u);
	const morix::DecodedEvent &b = gt::One(evs, PPME_FCHMODAT_X);
	EXPECT_EQ(gt::I(b, "dirfd"), kAtFdcwd);
	EXPECT_EQ(gt::S(b, "filename"), f);
	EXPECT_EQ(gt::U(b, "mode"), 0640u) << "file-type bits dropped";
	const morix::DecodedEvent &c = gt::One(evs, PPME_FCHOWN_X);
	EXPECT_EQ(gt::I(c, "fd"), fd);
	EXPECT_EQ(gt::U(c, "uid"), 1000u);
	EXPECT_EQ(gt::U(c, "gid"), 100u);
	auto ds = gt::Of(evs, PPME_FCHOWNAT_X);
	ASSERT_EQ(ds.size(), 2u);
	EXPECT_EQ(gt::S(ds[0], "pathname"), dir_ / "link");
	EXPECT_EQ(gt::U(ds[0], "uid"), 1001u);
	EXPECT_EQ(gt::U(ds[0], "gid"), 0xffffffffu);
	// AT_SYMLINK_NOFOLLOW is 0x100 in the kernel; this event is expected to show it as 0x400.
	EXPECT_EQ(gt::U(ds[0], "flags"), 0x400u);
	EXPECT_EQ(gt::I(ds[1], "dirfd"), fd);
	EXPECT_EQ(gt::S(ds[1], "pathname"), "");
	EXPECT_EQ(gt::U(ds[1], "flags"), 0x1000u);
	auto ns = gt::Of(evs, PPME_NEWFSTATAT_X);
	ASSERT_EQ(ns.size(), 2u);
	EXPECT_EQ(gt::S(ns[0], "path"), f);
	EXPECT_EQ(gt::U(ns[0], "flags"), 0x900u);
	EXPECT_EQ(gt::Res(ns[1]), -ENOENT);
	EXPECT_EQ(gt::U(ns[1], "flags"), 0u);
}

// Covers flock, memfd_create and copy_file_range, the last with and without explicit offsets, on
// the ten-byte file.
TEST_F(Paths, LocksMemfdAndCopies)
{
	int fd = open((dir_ / "file").c_str(), O_RDWR);
	int out = open((dir_ / "copy").c_str(), O_RDWR | O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_GE(out, 0);
	loff_t off_in = 2, off_out = 0;
	long lk = 0, un = 0, mfd = -1, cp = 0, cp2 = 0;
	auto evs = calls_.Run({ SYS_flock, SYS_memfd_create, SYS_copy_file_range }, [&] {
		lk = Sys(SYS_flock, fd, LOCK_EX | LOCK_NB);
		un = Sys(SYS_flock, fd, LOCK_UN);
		mfd = Sys(SYS_memfd_create, (long)"ff-memfd", MFD_CLOEXEC | MFD_ALLOW_SEALING);
		// Null offsets use the files' own positions: this copies "0123" and moves both positions
		// to 4.
		cp = Sys(SYS_copy_file_range, fd, 0, out, 0, 4, 0);
		// Explicit offsets leave the file positions alone: bytes 2 to 4, "234", go to the start of
		// copy, and the kernel advances off_in to 5 and off_out to 3.
		cp2 = Sys(SYS_copy_file_range, fd, (long)&off_in, out, (long)&off_out, 3, 0);
	});
	EXPECT_EQ(lk, 0);
	EXPECT_EQ(un, 0);
	ASSERT_GE(mfd, 0);
	close((int)mfd);
	close(fd);
	close(out);
	EXPECT_EQ(cp, 4);
	EXPECT_EQ(cp2, 3);

	auto ls = gt::Of(evs, PPME_FLOCK_X);
	ASSERT_EQ(ls.size(), 2u);
	EXPECT_EQ(gt::I(ls[0], "fd"), fd);
	EXPECT_EQ(gt::U(ls[0], "operation"), 0x6u);
	EXPECT_EQ(gt::Text(ls[0], "operation"), "LOCK_EX|LOCK_NB");
	EXPECT_EQ(gt::U(ls[1], "operation"), 0x8u);
	const morix::DecodedEvent &m = gt::One(evs, PPME_MEMFD_CREATE_X);
	EXPECT_EQ(gt::Res(m), mfd);
	EXPECT_EQ(gt::S(m, "name"), "ff-memfd");
	EXPECT_EQ(gt::U(m, "flags"), 0x3u);
	auto cs = gt::Of(evs, PPME_COPY_FILE_RANGE_X);
	ASSERT_EQ(cs.size(), 2u);
	EXPECT_EQ(gt::Res(cs[0]), 4);
	EXPECT_EQ(gt::I(cs[0], "fdin"), fd);
	EXPECT_EQ(gt::I(cs[0], "fdout"), out);
	// The offset fields hold the pointer arguments, so a null pointer reads as 0 and says nothing
	// of the file position.
	EXPECT_EQ(gt::U(cs[0], "offin"), 0u);
	EXPECT_EQ(gt::U(cs[0], "offout"), 0u);
	EXPECT_EQ(gt::U(cs[0], "len"), 4u);
	EXPECT_EQ(gt::U(cs[1], "offin"), (uint64_t)&off_in) << "the address of the caller's offset";
	EXPECT_EQ(gt::U(cs[1], "offout"), (uint64_t)&off_out);
	EXPECT_EQ(gt::U(cs[1], "len"), 3u);
}

// Mounts a tmpfs and detaches it again, with one failing call of each kind to check errors and
// dropped flag bits.
TEST_F(Paths, MountAndUnmount)
{
	const std::string mnt = dir_ / "mnt";
	ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
	long m = 0, mbad = 0, u = 0, ubad = 0;
	auto evs = calls_.Run({ SYS_mount, SYS_umount2 }, [&] {
		m = Sys(SYS_mount, (long)"ffsrc", P(mnt), (long)"tmpfs", MS_NOSUID | MS_NODEV, (long)"size=1m");
		mbad = Sys(SYS_mount, (long)"none", (long)"/no/such/dir", (long)"tmpfs", MS_MGC_VAL | MS_RDONLY, 0);
		u = Sys(SYS_umount2, P(mnt), MNT_DETACH);
		// The path is no longer a mount and 0x100 is a flag bit umount2 does not know, so the call
		// must fail; which error it gives is left open.
		ubad = Sys(SYS_umount2, P(mnt), UMOUNT_NOFOLLOW | MNT_EXPIRE | 0x100);
	});
	EXPECT_EQ(m, 0);
	EXPECT_EQ(mbad, -ENOENT);
	EXPECT_EQ(u, 0);
	EXPECT_LT(ubad, 0);

	auto ms = gt::Of(evs, PPME_MOUNT_X);
	ASSERT_EQ(ms.size(), 2u);
	EXPECT_EQ(gt::Res(ms[0]), 0);
	EXPECT_EQ(gt::S(ms[0], "dev"), "ffsrc");
	EXPECT_EQ(gt::S(ms[0], "dir"), mnt);
	EXPECT_EQ(gt::S(ms[0], "type"), "tmpfs");
	EXPECT_EQ(gt::U(ms[0], "flags"), (uint64_t)(MS_NOSUID | MS_NODEV));
	EXPECT_EQ(gt::Res(ms[1]), -ENOENT);
	EXPECT_EQ(gt::U(ms[1], "flags"), (uint64_t)MS_RDONLY) << "the old magic number is dropped";
	auto us = gt::Of(evs, PPME_UMOUNT2_X);
	ASSERT_EQ(us.size(), 2u);
	EXPECT_EQ(gt::S(us[0], "name"), mnt);
	EXPECT_EQ(gt::U(us[0], "flags"), (uint64_t)MNT_DETACH);
	EXPECT_EQ(gt::Res(us[1]), ubad);
	// UMOUNT_NOFOLLOW, 8, and MNT_EXPIRE, 4, remain as 0xc; the unknown 0x100 is expected to be
	// gone.
	EXPECT_EQ(gt::U(us[1], "flags"), (uint64_t)(UMOUNT_NOFOLLOW | MNT_EXPIRE));
}

// Sets options on a tmpfs context that is not mounted and checks where the event puts the value:
// strings in value_charbuf, binary data in value_bytebuf, and neither for a flag or a failed call.
TEST_F(Paths, FileSystemConfiguration)
{
	int fsfd = (int)Sys(SYS_fsopen, (long)"tmpfs", 0);
	ASSERT_GE(fsfd, 0) << strerror(-fsfd);
	// The zero in the middle tells a copy by length, which aux gives, from one that stops at a
	// NUL.
	const unsigned char blob[3] = { 1, 0, 2 };
	long s = 0, sbad = 0, fl = 0, bin = 0;
	auto evs = calls_.Run({ SYS_fsconfig }, [&] {
		s = Sys(SYS_fsconfig, fsfd, FSCONFIG_SET_STRING, (long)"size", (long)"2m", 0);
		sbad = Sys(SYS_fsconfig, fsfd, FSCONFIG_SET_STRING, (long)"nosuchkey", (long)"x", 0);
		// The results of this call and the next are not asserted, as they depend on what the
		// kernel's tmpfs accepts; the events are compared with whatever came back.
		fl = Sys(SYS_fsconfig, fsfd, FSCONFIG_SET_FLAG, (long)"noswap", 0, 0);
		bin = Sys(SYS_fsconfig, fsfd, FSCONFIG_SET_BINARY, (long)"size", (long)blob, sizeof(blob));
	});
	close(fsfd);
	EXPECT_EQ(s, 0);
	EXPECT_LT(sbad, 0);

	auto xs = gt::Of(evs, PPME_FSCONFIG_X);
	ASSERT_EQ(xs.size(), 4u);
	EXPECT_EQ(gt::Res(xs[0]), 0);
	EXPECT_EQ(gt::I(xs[0], "fd"), fsfd);
	EXPECT_EQ(gt::U(xs[0], "cmd"), (uint64_t)FSCONFIG_SET_STRING);
	EXPECT_EQ(gt::S(xs[0], "key"), "size");
	EXPECT_TRUE(gt::Empty(xs[0], "value_bytebuf"));
	EXPECT_EQ(gt::S(xs[0], "value_charbuf"), "2m");
	EXPECT_EQ(gt::I(xs[0], "aux"), 0);
	EXPECT_EQ(gt::Res(xs[1]), sbad);
	EXPECT_EQ(gt::S(xs[1], "key"), "nosuchkey");
	EXPECT_TRUE(gt::Empty(xs[1], "value_charbuf")) << "a failed call has no value";
	EXPECT_EQ(gt::Res(xs[2]), fl);
	EXPECT_EQ(gt::U(xs[2], "cmd"), (uint64_t)FSCONFIG_SET_FLAG);
	EXPECT_TRUE(gt::Empty(xs[2], "value_bytebuf"));
	EXPECT_TRUE(gt::Empty(xs[2], "value_charbuf"));
	EXPECT_EQ(gt::Res(xs[3]), bin);
	EXPECT_EQ(gt::U(xs[3], "cmd"), (uint64_t)FSCONFIG_SET_BINARY);
	EXPECT_EQ(gt::I(xs[3], "aux"), 3);
	if (bin >= 0)
		EXPECT_EQ(gt::B(xs[3], "value_bytebuf"), std::vector<uint8_t>(blob, blob + 3));
	else
		EXPECT_TRUE(gt::Empty(xs[3], "value_bytebuf"));
}

// Checks that quota arguments and records reach the event even when the call fails. Its cmd, type
// and quota_fmt fields use codes of their own, so the QCMD value does not appear as passed.
TEST_F(Paths, QuotaControl)
{
	// tmpfs has no quotas: the calls fail, the events still show what was
	// asked and the records the program passed.
	struct if_dqblk blk {};
	blk.dqb_bhardlimit = 100;
	blk.dqb_bsoftlimit = 50;
	blk.dqb_curspace = 7;
	// QIF_BLIMITS marks the two block limits alone as valid, so dqb_curspace, though set to 7,
	// must show as 0.
	blk.dqb_valid = QIF_BLIMITS;
	struct if_dqinfo info {};
	info.dqi_bgrace = 3600;
	info.dqi_igrace = 60;
	// Only the inode grace time is marked valid: 60 is expected back, and the 3600 for blocks must
	// show as 0.
	info.dqi_valid = IIF_IGRACE;
	const std::string qfile = dir_ / "aquota.user";
	long g = 0, si = 0, on = 0, bad = 0;
	auto evs = calls_.Run({ SYS_quotactl }, [&] {
		g = Sys(SYS_quotactl, QCMD(Q_SETQUOTA, GRPQUOTA), (long)"/dev/nodev", 42, (long)&blk);
		si = Sys(SYS_quotactl, QCMD(Q_SETINFO, USRQUOTA), (long)"/dev/nodev", 0, (long)&info);
		// For Q_QUOTAON the third argument carries the quota format instead of an id, and the last
		// one the path of the quota file.
		on = Sys(SYS_quotactl, QCMD(Q_QUOTAON, USRQUOTA), (long)"/dev/nodev", 2 /* QFMT_VFS_V0 */, P(qfile));
		// The block cannot be read: the event is lost, counted as a fault.
		bad = Sys(SYS_quotactl, QCMD(Q_GETQUOTA, USRQUOTA), (long)"/dev/nodev", 0, 16);
	});
	EXPECT_LT(g, 0);
	EXPECT_LT(si, 0);
	EXPECT_LT(on, 0);
	EXPECT_LT(bad, 0);

	auto xs = gt::Of(evs, PPME_QUOTACTL_X);
	// Four calls but three events: the one with the unreadable block is missing, and the counter
	// checked at the end accounts for it.
	ASSERT_EQ(xs.size(), 3u);
	EXPECT_EQ(gt::Res(xs[0]), g);
	EXPECT_EQ(gt::S(xs[0], "special"), "/dev/nodev");
	EXPECT_TRUE(gt::Empty(xs[0], "quotafilepath"));
	EXPECT_EQ(gt::U(xs[0], "dqb_bhardlimit"), 100u);
	EXPECT_EQ(gt::U(xs[0], "dqb_bsoftlimit"), 50u);
	EXPECT_EQ(gt::U(xs[0], "dqb_curspace"), 0u) << "not valid";
	EXPECT_EQ(gt::U(xs[0], "cmd"), 0x40u);
	EXPECT_EQ(gt::U(xs[0], "type"), 0x2u);
	EXPECT_EQ(gt::U(xs[0], "id"), 42u);
	EXPECT_EQ(gt::U(xs[0], "quota_fmt"), 0x1u);

	EXPECT_EQ(gt::U(xs[1], "cmd"), 0x10u);
	EXPECT_EQ(gt::U(xs[1], "dqi_bgrace"), 0u);
	EXPECT_EQ(gt::U(xs[1], "dqi_igrace"), 60u);
	EXPECT_EQ(gt::U(xs[1], "id"), 0u);

	EXPECT_EQ(gt::U(xs[2], "cmd"), 0x1u);
	EXPECT_EQ(gt::S(xs[2], "quotafilepath"), qfile);
	EXPECT_EQ(gt::U(xs[2], "quota_fmt"), 0x4u);
	EXPECT_EQ(gt::U(xs[2], "type"), 0x1u);
	EXPECT_GE(calls_.Sum(&ring_info::dr_pf), 1u);
}

} // namespace
