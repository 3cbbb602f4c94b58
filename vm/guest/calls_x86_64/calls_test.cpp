// SPDX-License-Identifier: GPL-2.0-only
/*
 * The calls only x86_64 has, made by number with known arguments: each
 * comes as the event of its nearest arm64 sibling's family, with the
 * parameters where the x86_64 call has them (no directory descriptor in
 * front), and a call without events of its own as the generic event with
 * its native number.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "uapi/morix_routing.h"
#include "uapi/morix_syscall_names.h"
#include "vm/guest/support/events.h"

namespace {

using gt::Sys;

// Makes x86_64 system calls by raw number inside the capture's Run, which takes the numbers to
// record and a lambda that makes the calls, then compares the decoded events with what the calls
// returned. A failed call comes back as a negative errno, so result and event can be compared
// directly. The fixture tests use a capture and scratch directory built anew for each test; the
// process and generic tests build their own capture. Descriptors opened in a lambda stay open
// until the checks are done, because expected inodes and devices come from fstat on them. Paths
// travel as pointers into a string's own buffer, so the string must live until the call returns.
long P(const std::string &s)
{
	return (long)s.c_str();
}

// A directory of its own under /tmp, removed with what it holds.
class Dir {
public:
	Dir()
	{
		// mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
		// string literal. On failure the path stays empty, which SetUp turns into a test failure.
		char tmpl[] = "/tmp/x86_calls.XXXXXX";
		path_ = mkdtemp(tmpl) ? tmpl : "";
	}
	~Dir()
	{
		// An empty path means that no directory was made, so there is nothing to remove.
		if (!path_.empty())
			system(("rm -rf " + path_).c_str());
	}
	std::string operator/(const char *name) const { return path_ + "/" + name; }
	const std::string &Path() const { return path_; }

private:
	std::string path_;
};

// Gives 0 if fstat fails. A check against an event that also holds 0 would then pass, which is why
// the pipe test asks for a nonzero inode as well.
uint64_t InodeOf(int fd)
{
	struct stat st;
	return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// The device as the events write it: the kernel's major << 20 | minor.
uint32_t DevOf(int fd)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return 0;
	// Major 8 and minor 1 give 8 * 1048576 + 1 = 8388609. The st_dev of user space lays out its
	// bits differently, so it has to be split and put together again.
	return (major(st.st_dev) << 20) | minor(st.st_dev);
}

class X86Calls : public ::testing::Test {
protected:
	void SetUp() override
	{
		// A fatal failure in SetUp keeps the test body from running, so the tests can use the
		// capture and the directory without checking them again.
		ASSERT_TRUE(calls_.Ok()) << calls_.Error();
		ASSERT_FALSE(dir_.Path().empty());
	}

	gt::Calls calls_;
	Dir dir_;
};

TEST_F(X86Calls, OpenAndCreat)
{
	const std::string made = dir_ / "made", fresh = dir_ / "fresh";
	long fd = -1, again = 0, cfd = -1, missing = 0;
	auto evs = calls_.Run({ SYS_open, SYS_creat }, [&] {
		// This call makes the file. The same call again must fail on O_EXCL, which gives one
		// success and one failure with equal arguments.
		fd = Sys(SYS_open, P(made), O_WRONLY | O_CREAT | O_EXCL, 0640);
		again = Sys(SYS_open, P(made), O_WRONLY | O_CREAT | O_EXCL, 0640);
		cfd = Sys(SYS_creat, P(fresh), 0600);
		missing = Sys(SYS_open, P(dir_ / "none"), O_RDONLY | O_CLOEXEC | O_DIRECTORY, 0);
	});
	ASSERT_GE(fd, 0);
	ASSERT_GE(cfd, 0);
	EXPECT_EQ(again, -EEXIST);
	EXPECT_EQ(missing, -ENOENT);

	auto xs = gt::Of(evs, PPME_OPEN_X);
	// Three events for open alone: creat has an event type of its own and is checked separately
	// below.
	ASSERT_EQ(xs.size(), 3u);
	EXPECT_EQ(gt::Res(xs[0]), fd);
	EXPECT_EQ(gt::S(xs[0], "name"), made);
	// O_F_CREATED is not among the flags passed. It marks the open that really made the file, and
	// the second open, with the same flags, must lack it.
	EXPECT_EQ(gt::Text(xs[0], "flags"), "O_EXCL|O_CREAT|O_WRONLY|O_F_CREATED");
	EXPECT_EQ(gt::U(xs[0], "mode"), 0640u);
	EXPECT_EQ(gt::U(xs[0], "dev"), DevOf((int)fd));
	EXPECT_EQ(gt::U(xs[0], "ino"), InodeOf((int)fd));
	// For a failed open the fd parameter carries the error in place of a descriptor.
	EXPECT_EQ(gt::Text(xs[1], "fd"), "-17(EEXIST)");
	EXPECT_EQ(gt::Text(xs[1], "flags"), "O_EXCL|O_CREAT|O_WRONLY");
	EXPECT_EQ(gt::Res(xs[2]), -ENOENT);
	// x86's own O_DIRECTORY value (0x10000) reads as the flag it is.
	EXPECT_EQ(gt::Text(xs[2], "flags"), "O_DIRECTORY|O_RDONLY|O_CLOEXEC");
	EXPECT_EQ(gt::U(xs[2], "mode"), 0u) << "no O_CREAT: the mode is not the call's";

	const morix::DecodedEvent &c = gt::One(evs, PPME_CREAT_X);
	EXPECT_EQ(gt::Res(c), cfd);
	EXPECT_EQ(gt::S(c, "name"), fresh);
	EXPECT_EQ(gt::U(c, "mode"), 0600u);
	EXPECT_EQ(gt::U(c, "dev"), DevOf((int)cfd));
	EXPECT_EQ(gt::U(c, "ino"), InodeOf((int)cfd));
	EXPECT_EQ(gt::U(c, "creat_flags"), 0u) << "tmpfs: no overlay layer";
	close((int)fd);
	close((int)cfd);
}

TEST_F(X86Calls, PathCalls)
{
	const std::string d = dir_ / "d", f = dir_ / "f", g = dir_ / "g", h = dir_ / "h",
			  s = dir_ / "s", fifo = dir_ / "fifo";
	// Made before the run, since access, stat and rename below need a file that exists.
	int fd = open(f.c_str(), O_WRONLY | O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	close(fd);
	struct stat st;
	long r[16] = {};
	auto evs = calls_.Run({ SYS_access, SYS_stat, SYS_lstat, SYS_mkdir, SYS_rmdir, SYS_rename,
				SYS_link, SYS_unlink, SYS_symlink, SYS_chmod, SYS_chown, SYS_lchown,
				SYS_mknod },
			      [&] {
				      // The calls build on each other, so their order counts: f becomes g, h is a
				      // hard link to g, s is a symlink to g, and d is made before it is removed.
				      r[0] = Sys(SYS_access, P(f), R_OK | W_OK);
				      r[1] = Sys(SYS_access, P(dir_ / "none"), F_OK);
				      r[2] = Sys(SYS_stat, P(f), (long)&st);
				      r[3] = Sys(SYS_mkdir, P(d), 0750);
				      // After this f no longer exists, so the calls that name it must stand above.
				      r[4] = Sys(SYS_rename, P(f), P(g));
				      r[5] = Sys(SYS_link, P(g), P(h));
				      r[6] = Sys(SYS_symlink, P(g), P(s));
				      r[7] = Sys(SYS_lstat, P(s), (long)&st);
				      // The set-user-ID bit is included so that the event is seen to keep more
				      // than the nine permission bits.
				      r[8] = Sys(SYS_chmod, P(g), 04751);
				      // Giving a file to another user needs privilege, so the test has to run as
				      // root or with CAP_CHOWN.
				      r[9] = Sys(SYS_chown, P(g), 1000, 100);
				      // A group of -1 leaves the group as it is. The event shows it as the
				      // unsigned 32-bit value 0xffffffff.
				      r[10] = Sys(SYS_lchown, P(s), 1001, -1);
				      r[11] = Sys(SYS_mknod, P(fifo), S_IFIFO | 0640, 0);
				      r[12] = Sys(SYS_unlink, P(h));
				      r[13] = Sys(SYS_rmdir, P(d));
				      // The directory is already gone, so this second rmdir supplies the failing
				      // event.
				      r[14] = Sys(SYS_rmdir, P(d));
			      });
	// Index 1, the access to a name that was never made, is the one expected failure in this
	// range. The second rmdir, index 14, is checked on its own.
	for (int i = 0; i <= 13; i++)
		EXPECT_EQ(r[i], i == 1 ? -ENOENT : 0) << "call " << i;
	EXPECT_EQ(r[14], -ENOENT);

	auto as = gt::Of(evs, PPME_ACCESS_X);
	ASSERT_EQ(as.size(), 2u);
	EXPECT_EQ(gt::Res(as[0]), 0);
	// The event holds the path as it was passed, although the file has been renamed by the time of
	// this check.
	EXPECT_EQ(gt::S(as[0], "name"), f);
	EXPECT_EQ(gt::U(as[0], "mode"), (uint64_t)(R_OK | W_OK));
	EXPECT_EQ(gt::Res(as[1]), -ENOENT);
	EXPECT_EQ(gt::U(as[1], "mode"), 0u);

	const morix::DecodedEvent &stx = gt::One(evs, PPME_STAT_X);
	EXPECT_EQ(gt::Res(stx), 0);
	EXPECT_EQ(gt::S(stx, "path"), f);
	const morix::DecodedEvent &lst = gt::One(evs, PPME_LSTAT_X);
	EXPECT_EQ(gt::Res(lst), 0);
	EXPECT_EQ(gt::S(lst, "path"), s);

	const morix::DecodedEvent &mk = gt::One(evs, PPME_MKDIR_X);
	EXPECT_EQ(gt::Res(mk), 0);
	EXPECT_EQ(gt::S(mk, "path"), d);
	EXPECT_EQ(gt::U(mk, "mode"), 0750u);
	const morix::DecodedEvent &rn = gt::One(evs, PPME_RENAME_X);
	EXPECT_EQ(gt::Res(rn), 0);
	EXPECT_EQ(gt::S(rn, "oldpath"), f);
	EXPECT_EQ(gt::S(rn, "newpath"), g);
	const morix::DecodedEvent &ln = gt::One(evs, PPME_LINK_X);
	EXPECT_EQ(gt::Res(ln), 0);
	EXPECT_EQ(gt::S(ln, "oldpath"), g);
	EXPECT_EQ(gt::S(ln, "newpath"), h);
	const morix::DecodedEvent &sy = gt::One(evs, PPME_SYMLINK_X);
	EXPECT_EQ(gt::Res(sy), 0);
	// The target is the text stored in the link, and linkpath is the new name, in the order of the
	// call's arguments.
	EXPECT_EQ(gt::S(sy, "target"), g);
	EXPECT_EQ(gt::S(sy, "linkpath"), s);
	const morix::DecodedEvent &cm = gt::One(evs, PPME_CHMOD_X);
	EXPECT_EQ(gt::Res(cm), 0);
	EXPECT_EQ(gt::S(cm, "filename"), g);
	EXPECT_EQ(gt::U(cm, "mode"), 04751u);
	const morix::DecodedEvent &co = gt::One(evs, PPME_CHOWN_X);
	EXPECT_EQ(gt::Res(co), 0);
	EXPECT_EQ(gt::S(co, "path"), g);
	EXPECT_EQ(gt::U(co, "uid"), 1000u);
	EXPECT_EQ(gt::U(co, "gid"), 100u);
	const morix::DecodedEvent &lc = gt::One(evs, PPME_LCHOWN_X);
	EXPECT_EQ(gt::Res(lc), 0);
	EXPECT_EQ(gt::S(lc, "path"), s);
	EXPECT_EQ(gt::U(lc, "uid"), 1001u);
	EXPECT_EQ(gt::U(lc, "gid"), 0xffffffffu);
	const morix::DecodedEvent &mn = gt::One(evs, PPME_MKNOD_X);
	EXPECT_EQ(gt::Res(mn), 0);
	EXPECT_EQ(gt::S(mn, "path"), fifo);
	// S_IFIFO is 0x1000 and octal 0640 is 0x1a0, together 0x11a0.
	EXPECT_EQ(gt::U(mn, "mode"), 0x11a0u); // the fifo type and 0640, as mknodat's
	EXPECT_EQ(gt::U(mn, "dev"), 0u);
	const morix::DecodedEvent &ul = gt::One(evs, PPME_UNLINK_X);
	EXPECT_EQ(gt::Res(ul), 0);
	EXPECT_EQ(gt::S(ul, "path"), h);
	auto rms = gt::Of(evs, PPME_RMDIR_X);
	ASSERT_EQ(rms.size(), 2u);
	EXPECT_EQ(gt::Res(rms[0]), 0);
	EXPECT_EQ(gt::S(rms[0], "path"), d);
	EXPECT_EQ(gt::Text(rms[1], "res"), "-2(ENOENT)");
}

TEST_F(X86Calls, DescriptorCalls)
{
	int fds[2] = { -1, -1 };
	sigset_t mask;
	sigemptyset(&mask);
	sigaddset(&mask, SIGUSR2);
	// dup2 silently closes whatever is open at its target, so the number lies well above the
	// descriptors a small test has in use. The failing dup2 names 72 but opens nothing there.
	const int target = 71;
	long r_pipe = 0, r_dup2 = 0, r_bad_dup2 = 0, efd = -1, sfd = -1, ifd = -1, epfd = -1,
	     r_bad_epoll = 0;
	auto evs = calls_.Run({ SYS_pipe, SYS_dup2, SYS_eventfd, SYS_signalfd, SYS_inotify_init,
				SYS_epoll_create },
			      [&] {
				      // Must come first, as it fills fds and the dup2 after it reads fds[0].
				      r_pipe = Sys(SYS_pipe, (long)fds);
				      r_dup2 = Sys(SYS_dup2, fds[0], target);
				      r_bad_dup2 = Sys(SYS_dup2, -1, target + 1);
				      efd = Sys(SYS_eventfd, 42);
				      // The last argument is the size in bytes of the kernel's signal set, 8 for
				      // 64 signals. The C library's sigset_t is larger, and its sizeof would be
				      // refused with EINVAL.
				      sfd = Sys(SYS_signalfd, -1, (long)&mask, 8);
				      ifd = Sys(SYS_inotify_init);
				      epfd = Sys(SYS_epoll_create, 5);
				      // The kernel asks for a size above zero, so this fails with EINVAL and still
				      // has to give an event.
				      r_bad_epoll = Sys(SYS_epoll_create, 0);
			      });
	ASSERT_EQ(r_pipe, 0);
	EXPECT_EQ(r_dup2, target);
	EXPECT_EQ(r_bad_dup2, -EBADF);
	ASSERT_GE(efd, 0);
	ASSERT_GE(sfd, 0);
	ASSERT_GE(ifd, 0);
	ASSERT_GE(epfd, 0);
	EXPECT_EQ(r_bad_epoll, -EINVAL);

	const morix::DecodedEvent &p = gt::One(evs, PPME_PIPE_X);
	EXPECT_EQ(gt::Res(p), 0);
	EXPECT_EQ(gt::I(p, "fd1"), fds[0]);
	EXPECT_EQ(gt::I(p, "fd2"), fds[1]);
	// Both ends of a pipe share one inode, so the read end stands for the two.
	EXPECT_EQ(gt::U(p, "ino"), InodeOf(fds[0]));
	EXPECT_NE(gt::U(p, "ino"), 0u);
	auto ds = gt::Of(evs, PPME_DUP2_X);
	ASSERT_EQ(ds.size(), 2u);
	EXPECT_EQ(gt::Res(ds[0]), target);
	EXPECT_EQ(gt::I(ds[0], "oldfd"), fds[0]);
	EXPECT_EQ(gt::I(ds[0], "newfd"), target);
	EXPECT_EQ(gt::Text(ds[1], "res"), "-9(EBADF)");
	// A failed call still reports its arguments, here the bad descriptor and the target that was
	// never opened.
	EXPECT_EQ(gt::I(ds[1], "oldfd"), -1);
	EXPECT_EQ(gt::I(ds[1], "newfd"), target + 1);
	const morix::DecodedEvent &e = gt::One(evs, PPME_EVENTFD_X);
	EXPECT_EQ(gt::Res(e), efd);
	EXPECT_EQ(gt::U(e, "initval"), 42u);
	EXPECT_EQ(gt::U(e, "flags"), 0u) << "eventfd has no flags";
	const morix::DecodedEvent &s = gt::One(evs, PPME_SIGNALFD_X);
	EXPECT_EQ(gt::Res(s), sfd);
	EXPECT_EQ(gt::I(s, "fd"), -1);
	EXPECT_EQ(gt::U(s, "mask"), 0u) << "the mask is not read";
	EXPECT_EQ(gt::U(s, "flags"), 0u) << "signalfd has no flags";
	const morix::DecodedEvent &in = gt::One(evs, PPME_INOTIFY_INIT_X);
	EXPECT_EQ(gt::Res(in), ifd);
	EXPECT_EQ(gt::U(in, "flags"), 0u);
	auto eps = gt::Of(evs, PPME_EPOLL_CREATE_X);
	ASSERT_EQ(eps.size(), 2u);
	EXPECT_EQ(gt::Res(eps[0]), epfd);
	EXPECT_EQ(gt::I(eps[0], "size"), 5);
	EXPECT_EQ(gt::Res(eps[1]), -EINVAL);
	EXPECT_EQ(gt::I(eps[1], "size"), 0);
	// The list needs one element type, hence the casts to long. The copy at target is a descriptor
	// of its own and needs its own close.
	for (long fd : { (long)fds[0], (long)fds[1], (long)target, efd, sfd, ifd, epfd })
		close((int)fd);
}

TEST_F(X86Calls, Waits)
{
	int fds[2] = { -1, -1 };
	ASSERT_EQ(pipe(fds), 0);
	// This byte is never read, so the read end stays ready for all three waits and none of them
	// has to run into its timeout.
	ASSERT_EQ(write(fds[1], "x", 1), 1);
	int epfd = epoll_create1(0);
	ASSERT_GE(epfd, 0);
	struct epoll_event ev = {};
	ev.events = EPOLLIN;
	ASSERT_EQ(epoll_ctl(epfd, EPOLL_CTL_ADD, fds[0], &ev), 0);
	// With one byte in the pipe the read end has input and the write end still has room, so poll
	// counts both and returns 2.
	struct pollfd pfd[2] = { { fds[0], POLLIN, 0 }, { fds[1], POLLOUT, 0 } };
	struct epoll_event out[3];
	fd_set rset;
	FD_ZERO(&rset);
	FD_SET(fds[0], &rset);
	// A zero timeout makes select look once and return without blocking.
	struct timeval tv = { 0, 0 };
	long r_poll = 0, r_epoll = 0, r_select = 0;
	auto evs = calls_.Run({ SYS_poll, SYS_epoll_wait, SYS_select }, [&] {
		r_poll = Sys(SYS_poll, (long)pfd, 2, 250);
		// One descriptor is registered and the buffer has room for three, so the result 1 and
		// maxevents 3 cannot be mistaken for each other.
		r_epoll = Sys(SYS_epoll_wait, epfd, (long)out, 3, 100);
		// The first argument is the highest descriptor in the set plus one. The kernel writes its
		// answer into rset, so a second select would need the set filled again.
		r_select = Sys(SYS_select, fds[0] + 1, (long)&rset, 0, 0, (long)&tv);
	});
	EXPECT_EQ(r_poll, 2);
	EXPECT_EQ(pfd[0].revents, POLLIN);
	EXPECT_EQ(pfd[1].revents, POLLOUT);
	EXPECT_EQ(r_epoll, 1);
	EXPECT_EQ(r_select, 1);

	const morix::DecodedEvent &p = gt::One(evs, PPME_POLL_X);
	EXPECT_EQ(gt::Res(p), 2);
	// Built from the real descriptors: with 5 and 6 it reads [{fd=5, events=POLLIN}, {fd=6,
	// events=POLLOUT}].
	EXPECT_EQ(gt::Text(p, "fds"),
		  "[{fd=" + std::to_string(fds[0]) + ", events=POLLIN}, {fd=" +
			  std::to_string(fds[1]) + ", events=POLLOUT}]");
	EXPECT_EQ(gt::I(p, "timeout"), 250) << "poll's timeout in milliseconds, as given";
	const morix::DecodedEvent &e = gt::One(evs, PPME_EPOLL_WAIT_X);
	EXPECT_EQ(gt::Res(e), 1);
	EXPECT_EQ(gt::I(e, "maxevents"), 3);
	const morix::DecodedEvent &s = gt::One(evs, PPME_SELECT_1_X);
	EXPECT_EQ(gt::Res(s), 1);
	close(epfd);
	close(fds[0]);
	close(fds[1]);
}

TEST_F(X86Calls, Getdents)
{
	ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
	int fd = open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_GE(fd, 0);
	char buf[4096];
	long r = 0, bad = 0;
	auto evs = calls_.Run({ SYS_getdents }, [&] {
		// The result is the number of bytes written to buf, not a number of entries, and 0 would
		// mean the end of the directory.
		r = Sys(SYS_getdents, fd, (long)buf, sizeof(buf));
		bad = Sys(SYS_getdents, -1, (long)buf, sizeof(buf));
	});
	EXPECT_GT(r, 0);
	EXPECT_EQ(bad, -EBADF);
	auto xs = gt::Of(evs, PPME_GETDENTS_X);
	ASSERT_EQ(xs.size(), 2u);
	EXPECT_EQ(gt::Res(xs[0]), r);
	EXPECT_EQ(gt::I(xs[0], "fd"), fd);
	EXPECT_EQ(gt::Res(xs[1]), -EBADF);
	EXPECT_EQ(gt::I(xs[1], "fd"), -1);
	close(fd);
}

// fork or vfork by number; the child leaves at once through the exit call
// without returning to C code: a vfork child runs on the parent's stack,
// and any call it made would overwrite the parent's return address there.
pid_t ForkAndExit(long nr)
{
	long ret;

	// Both processes go on after the first syscall. The child finds 0 in rax, falls through and
	// exits with status 0; the parent finds the child's id or a negative errno and jumps to the
	// label. SYS_exit is an immediate operand, so the child reads no memory. The syscall
	// instruction itself overwrites rcx and r11, so they must stay in the clobber list.
	asm volatile("syscall\n\t"
		     "test %%rax, %%rax\n\t"
		     "jnz 1f\n\t"
		     "mov %[exit], %%eax\n\t"
		     "xor %%edi, %%edi\n\t"
		     "syscall\n\t"
		     "1:"
		     : "=a"(ret)
		     : "a"(nr), [exit] "i"(SYS_exit)
		     : "rcx", "r11", "rdi", "memory", "cc");
	return (pid_t)ret;
}

// fork and vfork: the parent's exit event of the call itself, the child's
// side from the fork tracepoint as for every new process.
TEST(X86Processes, ForkAndVfork)
{
	struct Case {
		const char *name;
		long nr;
		// The type differs by call for the parent only; the child's record is PPME_CLONE_X in both
		// cases.
		uint16_t parent_event;
	};
	const Case cases[] = {
		{ "fork", SYS_fork, PPME_FORK_X },
		{ "vfork", SYS_vfork, PPME_VFORK_X },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// A new capture for each case, set up for that case's call number.
		gt::Calls calls;
		ASSERT_TRUE(calls.Ok()) << calls.Error();
		pid_t child = 0;
		auto evs = calls.Run({ (unsigned)c.nr }, [&] {
			child = ForkAndExit(c.nr);
			// The child's id is known only once the call has returned, so it is handed over here,
			// inside the run.
			calls.Follow(child);
			int status = 0;
			// Reaps the child before the lambda ends, so no zombie is left for the next case.
			waitpid(child, &status, 0);
		}, { TP_SYS_EXIT, TP_SCHED_PROC_FORK });
		ASSERT_GT(child, 0);
		const morix::DecodedEvent &p = gt::One(evs, c.parent_event);
		EXPECT_EQ(gt::Res(p), child);
		EXPECT_EQ(gt::I(p, "pid"), getpid());
		EXPECT_EQ(gt::I(p, "tid"), ct::Tid());
		EXPECT_EQ(gt::U(p, "flags"), 0u) << "fork and vfork carry no call flags";
		EXPECT_TRUE(gt::Of(evs, c.parent_event, child).empty())
			<< "the child's side is not the call's exit";
		// The result is 0, as fork returns in the child, and ptid leads back to this process.
		const morix::DecodedEvent &k = gt::One(evs, PPME_CLONE_X, child);
		EXPECT_EQ(gt::Res(k), 0);
		EXPECT_EQ(gt::I(k, "pid"), child);
		EXPECT_EQ(gt::I(k, "ptid"), getpid());
	}
}

// A call only x86_64 has, without events of its own: the generic event
// with its native number, and the code its row gives.
TEST(X86Generic, AlarmIsTheGenericEvent)
{
	const unsigned nr = SYS_alarm;
	// Makes sure the number and the name table agree before anything is concluded from the events.
	ASSERT_STREQ(syscall_name_of(MORIX_SYSCALLS_X86_64, nr), "alarm");
	const struct syscall_route *row = syscall_route_of(MORIX_SYSCALLS_X86_64, nr);
	ASSERT_NE(row, nullptr);
	// The precondition of this test: a row without UF_USED has no events of its own.
	EXPECT_EQ(row->flags & UF_USED, 0u);
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	long first = 0, second = 0;
	auto evs = calls.Run({ nr }, [&] {
		first = Sys(SYS_alarm, 100);
		// Cancels the alarm, so no SIGALRM ends the test program later, and returns the seconds
		// left, still 100 this soon after.
		second = Sys(SYS_alarm, 0);
	});
	EXPECT_EQ(first, 0);
	EXPECT_EQ(second, 100);
	auto xs = gt::Of(evs, PPME_SYSCALL_X, ct::Tid());
	ASSERT_EQ(xs.size(), 2u);
	for (const morix::DecodedEvent &x : xs) {
		EXPECT_EQ(gt::U(x, "nativeID"), (uint64_t)nr);
		// The ID is compared with the route row and not with a constant, so a changed code in the
		// table needs no change here.
		EXPECT_EQ(gt::U(x, "ID"), (uint64_t)row->code);
	}
}

} // namespace
