// SPDX-License-Identifier: GPL-2.0-only
/*
 * Calls that create, duplicate and steer descriptors, made for real and
 * decoded by the library: pipes and the inode behind them, event, timer,
 * signal and inotify descriptors, epoll instances, dup and dup3, fcntl
 * commands, lseek whence values, splice between a pipe and a file.
 *
 * arm64 has no pipe, eventfd, signalfd, inotify_init, dup2, epoll_create,
 * epoll_wait or poll system call: those events are never produced here and
 * their fillers are checked in the stand-in only. epoll_pwait comes as the
 * generic event, which is checked below; close_range as its own event.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <string>

#include <gtest/gtest.h>

#include "misc.h"

namespace {

// file_flags as written
constexpr uint64_t kNonblock = 0x40, kCloexec = 0x1000, kDirect = 0x200;

// Owns both ends of a pipe for one test. An end set to -1 counts as closed, so closing it early
// and again in the destructor does no harm; a second real close could hit a number reused by
// another file. A failed pipe2 leaves both at -1. The ends are created with O_CLOEXEC, which the
// F_GETFD row of the fcntl test depends on.
struct Pipe {
	Pipe()
	{
		if (pipe2(fd, O_CLOEXEC) != 0)
			ADD_FAILURE() << "pipe2: " << strerror(errno);
	}
	~Pipe()
	{
		CloseRead();
		CloseWrite();
	}
	void CloseRead()
	{
		if (fd[0] >= 0)
			close(fd[0]);
		fd[0] = -1;
	}
	void CloseWrite()
	{
		if (fd[1] >= 0)
			close(fd[1]);
		fd[1] = -1;
	}
	int fd[2] = { -1, -1 };
};

// On failure the zeroed struct makes this return 0, and the test is marked as failed. Both ends of
// a pipe share one inode, so asking about either end is enough.
uint64_t InodeOf(int fd)
{
	struct stat st {};

	if (fstat(fd, &st) != 0)
		ADD_FAILURE() << "fstat " << fd << ": " << strerror(errno);
	return st.st_ino;
}

// ---- pipes ------------------------------------------------------------------

TEST(Pipes, Pipe2WritesBothDescriptorsTheInodeAndTheFlags)
{
	// The written column is the event's own encoding and not the kernel's bits: O_NONBLOCK is
	// 0x800 in the call and 0x40 in the event. No flags at all still gets a text, O_NONE.
	struct Case {
		const char *name;
		int flags;
		uint64_t written;
		const char *text;
	};
	const Case cases[] = {
		{ "plain", 0, 0, "O_NONE" },
		{ "nonblocking, closed on exec", O_NONBLOCK | O_CLOEXEC, kNonblock | kCloexec,
		  "O_NONBLOCK|O_CLOEXEC" },
		{ "packet mode", O_DIRECT, kDirect, "O_DIRECT" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Each row gets a new Calls object, so One finds the single pipe2 event of that row.
		gt::Calls calls;
		ASSERT_TRUE(calls.Ok()) << calls.Error();
		int fds[2] = { -1, -1 };
		long r = 0;
		auto evs = calls.Run({ SYS_pipe2 },
				     [&] { r = gt::Result(syscall(SYS_pipe2, fds, c.flags)); });
		ASSERT_EQ(r, 0);
		const morix::DecodedEvent &x = gt::One(evs, PPME_PIPE2_X);
		EXPECT_EQ(gt::Res(x), 0);
		EXPECT_EQ(gt::I(x, "fd1"), fds[0]);
		EXPECT_EQ(gt::I(x, "fd2"), fds[1]);
		EXPECT_EQ(gt::U(x, "ino"), InodeOf(fds[0]));
		// Zero is what the event holds when no pipe was found, so a match with InodeOf alone would
		// not be enough if fstat failed too.
		EXPECT_NE(gt::U(x, "ino"), 0u);
		EXPECT_EQ(gt::U(x, "flags"), c.written);
		EXPECT_EQ(gt::Text(x, "flags"), c.text);
		close(fds[0]);
		close(fds[1]);
	}
}

TEST(Pipes, FailedPipe2)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	// Flags the call refuses: the array keeps what it held.
	int fds[2] = { 42, 43 };
	long bad_flags = 0, bad_array = 0;
	void *nowhere = misc::NoAccess();
	auto evs = calls.Run({ SYS_pipe2 }, [&] {
		// The flags are refused before the array is touched. The event still reads the descriptors
		// from user memory and so reports 42 and 43, numbers that belong to no new pipe.
		bad_flags = gt::Result(syscall(SYS_pipe2, fds, 0x1));
		bad_array = gt::Result(syscall(SYS_pipe2, nowhere, O_CLOEXEC));
	});
	EXPECT_EQ(bad_flags, -EINVAL);
	EXPECT_EQ(bad_array, -EFAULT);
	std::vector<morix::DecodedEvent> xs = gt::Of(evs, PPME_PIPE2_X, ct::Tid());
	ASSERT_EQ(xs.size(), 2u);
	EXPECT_EQ(gt::Res(xs[0]), -EINVAL);
	EXPECT_EQ(gt::I(xs[0], "fd1"), 42);
	EXPECT_EQ(gt::I(xs[0], "fd2"), 43);
	EXPECT_EQ(gt::U(xs[0], "ino"), 0u);
	EXPECT_EQ(gt::U(xs[0], "flags"), 0u);
	EXPECT_EQ(gt::Text(xs[0], "res"), "-22(EINVAL)");
	// The kernel made the pipe and could not store it: nothing to read.
	EXPECT_EQ(gt::Res(xs[1]), -EFAULT);
	// An unreadable array gives -1 for both descriptors and the event survives; the flags, which
	// are a plain argument, are still converted.
	EXPECT_EQ(gt::I(xs[1], "fd1"), -1);
	EXPECT_EQ(gt::I(xs[1], "fd2"), -1);
	EXPECT_EQ(gt::U(xs[1], "ino"), 0u);
	EXPECT_EQ(gt::U(xs[1], "flags"), kCloexec);
}

// ---- event, timer, signal and inotify descriptors ------------------------------

TEST(NotifyFds, Eventfd2)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	long fd = 0, bad = 0, negative = 0;
	auto evs = calls.Run({ SYS_eventfd2 }, [&] {
		// EFD_SEMAPHORE is not a descriptor flag: not written.
		fd = gt::Result(syscall(SYS_eventfd2, 7, EFD_NONBLOCK | EFD_CLOEXEC | 1));
		// No eventfd flag has the value 0x4, so the call fails. The initial value must be reported
		// all the same.
		bad = gt::Result(syscall(SYS_eventfd2, 3, 0x4));
		// Holds EFD_NONBLOCK, 0x800, together with the top bit, which makes the word negative as
		// an int. Converting it bit by bit would give 0x40, but the event must show 0.
		negative = gt::Result(syscall(SYS_eventfd2, 9, 0x80000800));
	});
	ASSERT_GE(fd, 0);
	EXPECT_EQ(bad, -EINVAL);
	EXPECT_EQ(negative, -EINVAL);
	std::vector<morix::DecodedEvent> xs = gt::Of(evs, PPME_EVENTFD2_X, ct::Tid());
	ASSERT_EQ(xs.size(), 3u);
	EXPECT_EQ(gt::Res(xs[0]), fd);
	EXPECT_EQ(gt::U(xs[0], "flags"), kNonblock | kCloexec);
	EXPECT_EQ(gt::U(xs[0], "initval"), 7u);
	EXPECT_EQ(gt::Res(xs[1]), -EINVAL);
	EXPECT_EQ(gt::U(xs[1], "flags"), 0u);
	EXPECT_EQ(gt::U(xs[1], "initval"), 3u);
	EXPECT_EQ(gt::Text(xs[1], "res"), "-22(EINVAL)");
	EXPECT_EQ(gt::U(xs[2], "flags"), 0u) << "a negative flags word is not converted";
	EXPECT_EQ(gt::U(xs[2], "initval"), 9u);
	close((int)fd);
}

TEST(NotifyFds, TimerfdCreate)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	long mono = 0, boot = 0, bad = 0;
	auto evs = calls.Run({ SYS_timerfd_create }, [&] {
		mono = gt::Result(syscall(SYS_timerfd_create, CLOCK_MONOTONIC,
					  TFD_NONBLOCK | TFD_CLOEXEC));
		boot = gt::Result(syscall(SYS_timerfd_create, CLOCK_BOOTTIME, TFD_CLOEXEC));
		// The clock number is the invalid part here and the flag is a good one, so the failing
		// event must still show both as passed.
		bad = gt::Result(syscall(SYS_timerfd_create, 99, TFD_NONBLOCK));
	});
	ASSERT_GE(mono, 0);
	ASSERT_GE(boot, 0);
	EXPECT_EQ(bad, -EINVAL);
	std::vector<morix::DecodedEvent> xs = gt::Of(evs, PPME_TIMERFD_CREATE_X, ct::Tid());
	ASSERT_EQ(xs.size(), 3u);
	EXPECT_EQ(gt::Res(xs[0]), mono);
	EXPECT_EQ(gt::U(xs[0], "clockid"), (uint64_t)CLOCK_MONOTONIC);
	// Both flags were passed but the nonblocking bit alone arrives, written as 0x40. The second
	// call passes TFD_CLOEXEC by itself and therefore shows 0.
	EXPECT_EQ(gt::U(xs[0], "flags"), 0x40u);
	EXPECT_EQ(gt::Res(xs[1]), boot);
	EXPECT_EQ(gt::U(xs[1], "clockid"), (uint64_t)CLOCK_BOOTTIME);
	EXPECT_EQ(gt::U(xs[1], "flags"), 0u) << "TFD_CLOEXEC is not written";
	EXPECT_EQ(gt::Res(xs[2]), -EINVAL);
	EXPECT_EQ(gt::U(xs[2], "clockid"), 99u);
	EXPECT_EQ(gt::U(xs[2], "flags"), 0x40u);
	close((int)mono);
	close((int)boot);
}

TEST(NotifyFds, Signalfd4)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	sigset_t mask;
	sigemptyset(&mask);
	sigaddset(&mask, SIGUSR2);
	long fd = 0, again = 0, bad = 0;
	auto evs = calls.Run({ SYS_signalfd4 }, [&] {
		// The raw call wants the size of the kernel's signal set, 8 bytes, and not that of the C
		// library's larger sigset_t. A descriptor of -1 asks for a new one.
		fd = gt::Result(syscall(SYS_signalfd4, -1, &mask, 8, SFD_NONBLOCK | SFD_CLOEXEC));
		// A new mask for the same descriptor.
		again = gt::Result(syscall(SYS_signalfd4, fd, &mask, 8, 0));
		// A signal set of the wrong size.
		bad = gt::Result(syscall(SYS_signalfd4, -1, &mask, 4, SFD_CLOEXEC));
	});
	ASSERT_GE(fd, 0);
	// Changing the mask of an existing signalfd returns that same descriptor, so there is one
	// descriptor to close at the end.
	EXPECT_EQ(again, fd);
	EXPECT_EQ(bad, -EINVAL);
	std::vector<morix::DecodedEvent> xs = gt::Of(evs, PPME_SIGNALFD4_X, ct::Tid());
	ASSERT_EQ(xs.size(), 3u);
	EXPECT_EQ(gt::Res(xs[0]), fd);
	EXPECT_EQ(gt::U(xs[0], "flags"), kNonblock | kCloexec);
	EXPECT_EQ(gt::I(xs[0], "fd"), -1);
	// The mask parameter stays 0 although SIGUSR2 was in the set.
	EXPECT_EQ(gt::U(xs[0], "mask"), 0u) << "the mask is not read";
	EXPECT_EQ(gt::Res(xs[1]), fd);
	EXPECT_EQ(gt::I(xs[1], "fd"), fd);
	EXPECT_EQ(gt::U(xs[1], "flags"), 0u);
	EXPECT_EQ(gt::Res(xs[2]), -EINVAL);
	EXPECT_EQ(gt::U(xs[2], "flags"), kCloexec);
	close((int)fd);
}

TEST(NotifyFds, InotifyInit1AndAWatch)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	long fd = 0, bad = 0, wd = 0;
	auto evs = calls.Run({ SYS_inotify_init1, SYS_inotify_add_watch }, [&] {
		fd = gt::Result(syscall(SYS_inotify_init1, IN_NONBLOCK | IN_CLOEXEC));
		bad = gt::Result(syscall(SYS_inotify_init1, 0x1));
		wd = gt::Result(syscall(SYS_inotify_add_watch, fd, "/tmp", IN_CREATE));
	});
	ASSERT_GE(fd, 0);
	EXPECT_EQ(bad, -EINVAL);
	// The kernel numbers watches from 1, so 0 would not be a valid watch.
	EXPECT_GE(wd, 1);
	std::vector<morix::DecodedEvent> xs = gt::Of(evs, PPME_INOTIFY_INIT1_X, ct::Tid());
	ASSERT_EQ(xs.size(), 2u);
	EXPECT_EQ(gt::Res(xs[0]), fd);
	EXPECT_EQ(gt::U(xs[0], "flags"), kNonblock | kCloexec);
	EXPECT_EQ(gt::Text(xs[0], "flags"), "O_NONBLOCK|O_CLOEXEC");
	EXPECT_EQ(gt::Res(xs[1]), -EINVAL);
	EXPECT_EQ(gt::U(xs[1], "flags"), 0u);
	// The watch has no event of its own.
	const morix::DecodedEvent &w = gt::One(evs, PPME_SYSCALL_X);
	// The generic event carries the system call number, which is how the call is told apart from
	// others without an event of their own.
	EXPECT_EQ(gt::U(w, "nativeID"), (uint64_t)SYS_inotify_add_watch);
	close((int)fd);
}

// ---- epoll --------------------------------------------------------------------

TEST(Epoll, Create1AndASetThatWaits)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	Pipe p;
	long ep = 0, bad = 0, ready = 0;
	struct epoll_event ev {}, out[4] {};
	// The write end of an empty pipe is writable at once, so the wait returns one ready descriptor
	// without using up its 1000 ms timeout.
	ev.events = EPOLLOUT;
	auto evs = calls.Run({ SYS_epoll_create1, SYS_epoll_pwait }, [&] {
		ep = gt::Result(syscall(SYS_epoll_create1, EPOLL_CLOEXEC));
		bad = gt::Result(syscall(SYS_epoll_create1, 0x1));
		// epoll_ctl is not in the list given to Run. One below expects a single generic event,
		// that of epoll_pwait.
		if (epoll_ctl((int)ep, EPOLL_CTL_ADD, p.fd[1], &ev) != 0)
			ADD_FAILURE() << "epoll_ctl: " << strerror(errno);
		ready = gt::Result(syscall(SYS_epoll_pwait, ep, out, 4, 1000, nullptr, 8));
	});
	ASSERT_GE(ep, 0);
	EXPECT_EQ(bad, -EINVAL);
	EXPECT_EQ(ready, 1);
	std::vector<morix::DecodedEvent> xs = gt::Of(evs, PPME_EPOLL_CREATE1_X, ct::Tid());
	ASSERT_EQ(xs.size(), 2u);
	EXPECT_EQ(gt::Res(xs[0]), ep);
	// EPOLL_CLOEXEC is 0x80000 in the call and 0x1 in the event.
	EXPECT_EQ(gt::U(xs[0], "flags"), 0x1u);
	EXPECT_EQ(gt::Text(xs[0], "flags"), "EPOLL_CLOEXEC");
	EXPECT_EQ(gt::Res(xs[1]), -EINVAL);
	// The refused call passed 0x1, which happens to be the event's own code for EPOLL_CLOEXEC. The
	// 0 here shows that the argument is converted and not copied.
	EXPECT_EQ(gt::U(xs[1], "flags"), 0u);
	// epoll_pwait has no event of its own; the epoll_wait event is
	// for a call arm64 does not have.
	const morix::DecodedEvent &w = gt::One(evs, PPME_SYSCALL_X);
	EXPECT_EQ(gt::U(w, "nativeID"), (uint64_t)SYS_epoll_pwait);
	EXPECT_TRUE(gt::Of(evs, PPME_EPOLL_WAIT_X).empty());
	close((int)ep);
}

// ---- dup and dup3 ----------------------------------------------------------------

TEST(Dup, DupAndDup3)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	Pipe p;
	// A number well above those normally in use. dup3 silently closes whatever is already open at
	// its target, so a low number could take away a descriptor that the test needs.
	const int target = 77;
	long d = 0, bad = 0, d3 = 0, same = 0, flags_bad = 0;
	auto evs = calls.Run({ SYS_dup, SYS_dup3 }, [&] {
		d = gt::Result(syscall(SYS_dup, p.fd[0]));
		bad = gt::Result(syscall(SYS_dup, -1));
		d3 = gt::Result(syscall(SYS_dup3, p.fd[0], target, O_CLOEXEC));
		// dup3 refuses equal descriptors with -EINVAL, where dup2 would return the descriptor
		// unchanged.
		same = gt::Result(syscall(SYS_dup3, p.fd[0], p.fd[0], 0));
		// O_CLOEXEC is the one flag dup3 accepts. The target differs from the one above, so that
		// descriptor stays untouched whatever happens.
		flags_bad = gt::Result(syscall(SYS_dup3, p.fd[0], target + 1, O_NONBLOCK));
	});
	ASSERT_GE(d, 0);
	EXPECT_EQ(bad, -EBADF);
	EXPECT_EQ(d3, target);
	EXPECT_EQ(same, -EINVAL);
	EXPECT_EQ(flags_bad, -EINVAL);

	std::vector<morix::DecodedEvent> dups = gt::Of(evs, PPME_DUP_X, ct::Tid());
	ASSERT_EQ(dups.size(), 2u);
	EXPECT_EQ(gt::Res(dups[0]), d);
	EXPECT_EQ(gt::I(dups[0], "oldfd"), p.fd[0]);
	EXPECT_EQ(gt::Res(dups[1]), -EBADF);
	EXPECT_EQ(gt::I(dups[1], "oldfd"), -1);
	EXPECT_EQ(gt::Text(dups[1], "res"), "-9(EBADF)");

	std::vector<morix::DecodedEvent> d3s = gt::Of(evs, PPME_DUP3_X, ct::Tid());
	ASSERT_EQ(d3s.size(), 3u);
	EXPECT_EQ(gt::Res(d3s[0]), target);
	EXPECT_EQ(gt::I(d3s[0], "oldfd"), p.fd[0]);
	EXPECT_EQ(gt::I(d3s[0], "newfd"), target);
	EXPECT_EQ(gt::U(d3s[0], "flags"), kCloexec);
	EXPECT_EQ(gt::Text(d3s[0], "flags"), "O_CLOEXEC");
	EXPECT_EQ(gt::Res(d3s[1]), -EINVAL);
	EXPECT_EQ(gt::I(d3s[1], "newfd"), p.fd[0]);
	EXPECT_EQ(gt::U(d3s[1], "flags"), 0u);
	EXPECT_EQ(gt::U(d3s[2], "flags"), 0u) << "dup3 writes O_CLOEXEC only";
	close((int)d);
	close(target);
}

// ---- fcntl ------------------------------------------------------------------------

TEST(Fcntl, CommandsAsWritten)
{
	Pipe p;
	misc::TempFile file(100);
	// Describes a write lock on bytes 0 to 9. The zeroed l_pid matters too, because the F_OFD
	// commands refuse a struct in which it is set.
	struct flock lk {};
	lk.l_type = F_WRLCK;
	lk.l_whence = SEEK_SET;
	lk.l_len = 10;
	const uintptr_t lk_addr = (uintptr_t)&lk;
	struct Case {
		const char *name;
		int fd;
		unsigned long cmd;
		uintptr_t arg;
		long want; // the result; INT64_MIN: any non-negative one
		uint64_t written;
		const char *text;
	};
	constexpr long kAny = INT64_MIN;
	// The rows run in order on shared descriptors and some depend on earlier ones: F_GETOWN,
	// F_GETSIG and F_GETPIPE_SZ read back what the row before them set, and F_GETFD must come
	// before F_SETFD clears the flag. The event numbers commands its own way, with 0 for unknown:
	// F_DUPFD, 0 in the kernel, becomes 0x1, and F_DUPFD_CLOEXEC, 1030, becomes 0x1a.
	const Case cases[] = {
		{ "F_DUPFD", p.fd[0], F_DUPFD, 40, kAny, 0x1, "F_DUPFD" },
		{ "F_DUPFD_CLOEXEC", p.fd[0], F_DUPFD_CLOEXEC, 50, kAny, 0x1a, "F_DUPFD_CLOEXEC" },
		{ "F_GETFD", p.fd[0], F_GETFD, 0, FD_CLOEXEC, 0x2, "F_GETFD" },
		{ "F_SETFD", p.fd[0], F_SETFD, 0, 0, 0x3, "F_SETFD" },
		{ "F_GETFL", p.fd[1], F_GETFL, 0, O_WRONLY, 0x4, "F_GETFL" },
		{ "F_SETFL", p.fd[1], F_SETFL, O_NONBLOCK, 0, 0x5, "F_SETFL" },
		{ "F_GETLK", file.Fd(), F_GETLK, lk_addr, 0, 0x6, "F_GETLK" },
		{ "F_SETLK", file.Fd(), F_SETLK, lk_addr, 0, 0x8, "F_SETLK" },
		{ "F_OFD_GETLK", file.Fd(), F_OFD_GETLK, lk_addr, 0, 0x1e, "F_OFD_GETLK" },
		{ "F_SETOWN", p.fd[0], F_SETOWN, (uintptr_t)getpid(), 0, 0xa, "F_SETOWN" },
		{ "F_GETOWN", p.fd[0], F_GETOWN, 0, getpid(), 0xc, "F_GETOWN" },
		{ "F_SETSIG", p.fd[0], F_SETSIG, SIGUSR1, 0, 0xd, "F_SETSIG" },
		{ "F_GETSIG", p.fd[0], F_GETSIG, 0, SIGUSR1, 0xf, "F_GETSIG" },
		{ "F_GETLEASE", file.Fd(), F_GETLEASE, 0, F_UNLCK, 0x18, "F_GETLEASE" },
		{ "F_SETPIPE_SZ", p.fd[0], F_SETPIPE_SZ, 65536, 65536, 0x1c, "F_SETPIPE_SZ" },
		{ "F_GETPIPE_SZ", p.fd[0], F_GETPIPE_SZ, 0, 65536, 0x1d, "F_GETPIPE_SZ" },
		// Sealing is for memfds, and not a command the table names.
		{ "F_ADD_SEALS", p.fd[1], F_ADD_SEALS, F_SEAL_WRITE, -EINVAL, 0, "UNKNOWN" },
		{ "unknown command", p.fd[0], 12345, 0, -EINVAL, 0, "UNKNOWN" },
		{ "closed descriptor", -1, F_GETFD, 0, -EBADF, 0x2, "F_GETFD" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		gt::Calls calls;
		ASSERT_TRUE(calls.Ok()) << calls.Error();
		long r = 0;
		// F_GETLK writes the lock back; each lock command starts afresh.
		lk.l_type = F_WRLCK;
		// With no conflicting lock, F_GETLK sets the type to F_UNLCK, which would turn the F_SETLK
		// row into an unlock. The pid is cleared for the F_OFD_GETLK row, which needs it to be 0.
		lk.l_pid = 0;
		auto evs = calls.Run({ SYS_fcntl },
				     [&] { r = gt::Result(syscall(SYS_fcntl, c.fd, c.cmd, c.arg)); });
		if (c.want == kAny) {
			EXPECT_GE(r, 0);
		} else if (c.cmd == F_GETFL) {
			// F_GETFL may return further status bits next to the access mode, so the mode alone is
			// compared.
			EXPECT_EQ(r & O_ACCMODE, c.want);
		} else {
			EXPECT_EQ(r, c.want);
		}
		const morix::DecodedEvent &x = gt::One(evs, PPME_FCNTL_X);
		EXPECT_EQ(gt::Res(x), r);
		EXPECT_EQ(gt::I(x, "fd"), c.fd);
		EXPECT_EQ(gt::U(x, "cmd"), c.written);
		EXPECT_EQ(gt::Text(x, "cmd"), c.text);
		// The third argument is written as passed: a number, a signal or the address of the lock
		// struct, whichever the command takes.
		EXPECT_EQ(gt::U(x, "arg"), (uint64_t)c.arg);
		// The two duplicating commands return new descriptors, at 40 or above and 50 or above,
		// which no object here owns.
		if (r >= 0 && (c.cmd == F_DUPFD || c.cmd == F_DUPFD_CLOEXEC))
			close((int)r);
	}
}

// ---- lseek --------------------------------------------------------------------------

TEST(Lseek, WhenceValues)
{
	misc::TempFile file(100);
	Pipe p;
	struct Case {
		const char *name;
		int fd;
		int64_t offset;
		int whence;
		long want;
		uint64_t written;
		const char *text;
	};
	// The file's offset carries over from row to row: set to 10, then 10 + 5 = 15, then 100 - 20 =
	// 80. In a 100-byte file without gaps, data begins at 0 and the first hole is the end, 100.
	// Changing the order changes the expected results.
	const Case cases[] = {
		{ "SEEK_SET", file.Fd(), 10, SEEK_SET, 10, 0, "SEEK_SET" },
		{ "SEEK_CUR", file.Fd(), 5, SEEK_CUR, 15, 1, "SEEK_CUR" },
		{ "SEEK_END, back", file.Fd(), -20, SEEK_END, 80, 2, "SEEK_END" },
		{ "SEEK_DATA is written as 0", file.Fd(), 0, SEEK_DATA, 0, 0, "SEEK_SET" },
		{ "SEEK_HOLE is written as 0", file.Fd(), 0, SEEK_HOLE, 100, 0, "SEEK_SET" },
		{ "no such whence", file.Fd(), 0, 9, -EINVAL, 0, "SEEK_SET" },
		{ "a pipe", p.fd[0], 1, SEEK_CUR, -ESPIPE, 1, "SEEK_CUR" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		gt::Calls calls;
		ASSERT_TRUE(calls.Ok()) << calls.Error();
		long r = 0;
		auto evs = calls.Run({ SYS_lseek },
				     [&] { r = gt::Result(syscall(SYS_lseek, c.fd, c.offset, c.whence)); });
		EXPECT_EQ(r, c.want);
		const morix::DecodedEvent &x = gt::One(evs, PPME_LSEEK_X);
		EXPECT_EQ(gt::Res(x), c.want);
		EXPECT_EQ(gt::I(x, "fd"), c.fd);
		// The offset is compared as an unsigned 64-bit value, so the row with -20 reads
		// 0xffffffffffffffec.
		EXPECT_EQ(gt::U(x, "offset"), (uint64_t)c.offset);
		EXPECT_EQ(gt::U(x, "whence"), c.written);
		EXPECT_EQ(gt::Text(x, "whence"), c.text);
	}
}

// ---- splice ---------------------------------------------------------------------------

TEST(Splice, BetweenAPipeAndAFile)
{
	misc::TempFile file, other(10);
	Pipe p;
	const std::string data(4096, 'm');
	// One block is put into the pipe up front. It fits in the pipe's buffer, so the write does not
	// block, and the first splice then finds all 4096 bytes.
	ASSERT_EQ(write(p.fd[1], data.data(), data.size()), (ssize_t)data.size());
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	loff_t out_off = 0, in_off = 100;
	long to_file = 0, to_pipe = 0, files = 0;
	auto evs = calls.Run({ SYS_splice }, [&] {
		// The pipe side must have a null offset. The file side uses out_off, so the file's own
		// position is not moved.
		to_file = gt::Result(syscall(SYS_splice, p.fd[0], nullptr, file.Fd(), &out_off, 4096,
					     SPLICE_F_MOVE | SPLICE_F_MORE));
		in_off = 100;
		// Reads 300 bytes from offset 100, which lies within the 4096 bytes the first splice
		// stored. That splice emptied the pipe, so there is room and the nonblocking call does not
		// come up short.
		to_pipe = gt::Result(syscall(SYS_splice, file.Fd(), &in_off, p.fd[1], nullptr, 300,
					     SPLICE_F_NONBLOCK));
		// Flags the call does not know: refused.
		files = gt::Result(syscall(SYS_splice, file.Fd(), nullptr, other.Fd(), nullptr, 10,
					   SPLICE_F_GIFT | 0x10));
	});
	EXPECT_EQ(to_file, 4096);
	EXPECT_EQ(to_pipe, 300);
	EXPECT_EQ(files, -EINVAL);
	std::vector<morix::DecodedEvent> xs = gt::Of(evs, PPME_SPLICE_X, ct::Tid());
	ASSERT_EQ(xs.size(), 3u);
	EXPECT_EQ(gt::Res(xs[0]), 4096);
	EXPECT_EQ(gt::I(xs[0], "fd_in"), p.fd[0]);
	EXPECT_EQ(gt::I(xs[0], "fd_out"), file.Fd());
	EXPECT_EQ(gt::U(xs[0], "size"), 4096u);
	EXPECT_EQ(gt::U(xs[0], "flags"), 0x5u);
	EXPECT_EQ(gt::Text(xs[0], "flags"), "SPLICE_F_MOVE|SPLICE_F_MORE");
	EXPECT_EQ(gt::Res(xs[1]), 300);
	EXPECT_EQ(gt::I(xs[1], "fd_in"), file.Fd());
	EXPECT_EQ(gt::I(xs[1], "fd_out"), p.fd[1]);
	EXPECT_EQ(gt::U(xs[1], "size"), 300u);
	EXPECT_EQ(gt::U(xs[1], "flags"), 0x2u);
	EXPECT_EQ(gt::Res(xs[2]), -EINVAL);
	EXPECT_EQ(gt::I(xs[2], "fd_out"), other.Fd());
	EXPECT_EQ(gt::U(xs[2], "size"), 10u);
	// SPLICE_F_GIFT is 0x8 and was passed together with 0x10. The call fails as a whole, yet the
	// bit that has a name is kept.
	EXPECT_EQ(gt::U(xs[2], "flags"), 0x8u) << "bits the table does not name are dropped";
}

// ---- close_range ----------------------------------------------------------------------

// close_range comes as its own exit event: the result, the range as passed
// and of the flags only the bits the table names.
TEST(CloseRange, ExitEventOnArm64)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	Pipe p;
	const int d = dup(p.fd[0]); // without FD_CLOEXEC
	ASSERT_GE(d, 0);
	long cloexec = -1, closed = -1, bad = 0;
	int fd_flags = -1;
	auto evs = calls.Run({ 436 }, [&] {
		// The range is a single descriptor, so nothing else in the process is affected. Marking it
		// must come before the next call, which really closes it; fcntl in between shows that the
		// descriptor was marked and stayed open.
		cloexec = gt::Result(syscall(436, d, d, CLOSE_RANGE_CLOEXEC));
		fd_flags = fcntl(d, F_GETFD);
		closed = gt::Result(syscall(436, d, d, 0));
		// The range runs backwards, from 9 to 3, so it covers no descriptor. The event must show
		// both ends as given, without swapping them.
		bad = gt::Result(syscall(436, 9, 3, CLOSE_RANGE_CLOEXEC | 0x100));
	});
	EXPECT_EQ(cloexec, 0);
	EXPECT_EQ(fd_flags, FD_CLOEXEC);
	EXPECT_EQ(closed, 0);
	EXPECT_EQ(fcntl(d, F_GETFD), -1) << "closed by close_range";
	EXPECT_EQ(bad, -EINVAL) << "a flag the kernel does not know";
	EXPECT_TRUE(gt::Of(evs, PPME_SYSCALL_X).empty());
	auto xs = gt::Of(evs, PPME_CLOSE_RANGE_X);
	ASSERT_EQ(xs.size(), 3u);
	struct Want {
		int64_t res;
		uint64_t first, last, flags;
	};
	// The rows follow the order of the three calls. In the last one 0x100 was passed as well, but
	// CLOSE_RANGE_CLOEXEC alone remains.
	const Want want[] = {
		{ 0, uint64_t(d), uint64_t(d), CLOSE_RANGE_CLOEXEC },
		{ 0, uint64_t(d), uint64_t(d), 0 },
		{ -EINVAL, 9, 3, CLOSE_RANGE_CLOEXEC }, // unnamed bits dropped
	};
	for (size_t i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(gt::Res(xs[i]), want[i].res);
		EXPECT_EQ(gt::U(xs[i], "first"), want[i].first);
		EXPECT_EQ(gt::U(xs[i], "last"), want[i].last);
		EXPECT_EQ(gt::U(xs[i], "flags"), want[i].flags);
	}
	EXPECT_EQ(gt::Text(xs[0], "flags"), "CLOSE_RANGE_CLOEXEC");
}

} // namespace
