// SPDX-License-Identifier: GPL-2.0-only
/*
 * Calls that wait, made for real and decoded by the library: ppoll over
 * descriptors in every state with its time-out and signal set, the
 * descriptor list at and past its limit, nanosleep, and a futex wait and
 * wake between two threads. (arm64 has no poll call: that event is checked
 * in the stand-in only.)
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "misc.h"

namespace {

// The module's encoding of the kernel's poll bits, written out for the check.
uint64_t PollWritten(unsigned kernel)
{
	static const std::pair<unsigned, uint64_t> bits[] = {
		{ POLLIN, 0x1 },     { POLLPRI, 0x2 },     { POLLOUT, 0x4 },	 { POLLRDHUP, 0x8 },
		{ POLLERR, 0x10 },   { POLLHUP, 0x20 },    { POLLNVAL, 0x40 },	 { POLLRDNORM, 0x80 },
		{ POLLRDBAND, 0x100 }, { POLLWRNORM, 0x200 }, { POLLWRBAND, 0x400 },
	};
	uint64_t out = 0;

	for (auto [k, w] : bits)
		if (kernel & k)
			out |= w;
	return out;
}

struct Timespec {
	int64_t sec;
	int64_t nsec;
};

int PipeOf(int fds[2])
{
	return pipe2(fds, O_CLOEXEC);
}

// ---- ppoll --------------------------------------------------------------------

TEST(Ppoll, DescriptorsInEveryState)
{
	int readable[2], writable[2], hung[2];
	ASSERT_EQ(PipeOf(readable), 0);
	ASSERT_EQ(PipeOf(writable), 0);
	ASSERT_EQ(PipeOf(hung), 0);
	ASSERT_EQ(write(readable[1], "x", 1), 1);
	close(hung[1]);
	// An inotify descriptor with an event waiting.
	int in = inotify_init1(IN_CLOEXEC);
	ASSERT_GE(in, 0);
	ASSERT_GE(inotify_add_watch(in, "/tmp", IN_CREATE), 0);
	misc::TempFile created;
	// A number that is no open descriptor, and is not taken meanwhile.
	const int invalid = 900;
	ASSERT_EQ(fcntl(invalid, F_GETFD), -1);

	// The kernel returns what was asked for, and errors and hang-ups.
	const short in_ev = POLLIN | POLLRDNORM, out_ev = POLLOUT | POLLWRNORM;
	struct pollfd fds[] = {
		{ readable[0], in_ev, 0 }, { writable[1], out_ev, 0 }, { hung[0], in_ev, 0 },
		{ invalid, in_ev, 0 },	   { -1, in_ev, 0 },	      { in, in_ev, 0 },
	};
	// The time-out in read-only memory: the kernel cannot write the
	// time left back over it.
	misc::Page page;
	const Timespec timeout{ 1, 500000000 };
	memcpy(page.Addr(), &timeout, sizeof timeout);
	page.Protect(PROT_READ);
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGUSR1);
	sigaddset(&set, SIGTERM);
	sigaddset(&set, 40); // beyond the first 32 signals: not written

	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	long r = 0;
	auto evs = calls.Run({ SYS_ppoll }, [&] {
		r = gt::Result(syscall(SYS_ppoll, fds, 6, page.Addr(), &set, 8));
	});
	ASSERT_EQ(r, 5);
	const unsigned want[] = { POLLIN | POLLRDNORM, POLLOUT | POLLWRNORM, POLLHUP,
				  POLLNVAL, 0, POLLIN | POLLRDNORM };
	std::vector<std::pair<int64_t, uint64_t>> list;
	for (size_t i = 0; i < 6; i++) {
		EXPECT_EQ((unsigned)fds[i].revents, want[i]) << "entry " << i;
		list.emplace_back(fds[i].fd, PollWritten((uint16_t)fds[i].revents));
	}
	const morix::DecodedEvent &x = gt::One(evs, PPME_PPOLL_X);
	EXPECT_EQ(gt::Res(x), 5);
	EXPECT_EQ(misc::Fds(x, "fds"), list);
	EXPECT_EQ(gt::Text(x, "fds"),
		  fmt::format("[{{fd={}, events=POLLIN|POLLRDNORM}}, {{fd={}, events=POLLOUT|POLLWRNORM}}, "
			      "{{fd={}, events=POLLHUP}}, {{fd={}, events=POLLNVAL}}, {{fd=-1, events=0}}, "
			      "{{fd={}, events=POLLIN|POLLRDNORM}}]",
			      readable[0], writable[1], hung[0], invalid, in));
	EXPECT_EQ(gt::U(x, "timeout"), 1500000000u);
	EXPECT_EQ(gt::Text(x, "timeout"), "1.500000000");
	EXPECT_EQ(gt::U(x, "sigmask"), (1u << (SIGUSR1 - 1)) | (1u << (SIGTERM - 1)));

	for (int fd : { readable[0], readable[1], writable[0], writable[1], hung[0], in })
		close(fd);
}

// A ppoll of 1024 entries, as many as a process may have descriptors: the
// event is kept, its list cut to the first 409 entries that fit, and no
// loss counted.
TEST(Ppoll, ThousandEntriesAreRecordedWithTheirFirstOnes)
{
	int p[2];
	ASSERT_EQ(PipeOf(p), 0);
	ASSERT_EQ(write(p[1], "x", 1), 1);
	std::vector<struct pollfd> fds(1024);
	for (size_t i = 0; i < fds.size(); i++) {
		const int pick[] = { p[0], p[1], -1 };
		fds[i] = { pick[i % 3], (short)(i % 3 == 1 ? POLLOUT : POLLIN), 0 };
	}
	const Timespec zero{ 0, 0 };

	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	long r = 0;
	auto evs = calls.Run({ SYS_ppoll }, [&] {
		r = gt::Result(syscall(SYS_ppoll, fds.data(), fds.size(), &zero, nullptr, 8));
	});
	ASSERT_GT(r, 0) << "errno " << -r;
	EXPECT_EQ(calls.Sum(&ring_info::dr_buf), 0u);
	std::vector<std::pair<int64_t, uint64_t>> list;
	for (size_t i = 0; i < 409; i++)
		list.emplace_back(fds[i].fd, PollWritten((uint16_t)fds[i].revents));
	const morix::DecodedEvent &x = gt::One(evs, PPME_PPOLL_X);
	EXPECT_EQ(gt::Res(x), r);
	EXPECT_EQ(misc::Fds(x, "fds"), list);
	close(p[0]);
	close(p[1]);
}

TEST(Ppoll, NoTimeoutBadArraysAndBadTimes)
{
	int p[2];
	ASSERT_EQ(PipeOf(p), 0);
	ASSERT_EQ(write(p[1], "x", 1), 1);
	struct pollfd one = { p[0], POLLIN | POLLRDNORM, 0 };
	struct pollfd untouched = { p[1], POLLOUT, 0 };
	const Timespec zero{ 0, 0 }, bad{ 0, 2000000000 };
	void *nowhere = misc::NoAccess();

	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	long no_timeout = 0, no_array = 0, bad_time = 0, no_time = 0;
	auto evs = calls.Run({ SYS_ppoll }, [&] {
		no_timeout = gt::Result(syscall(SYS_ppoll, &one, 1, nullptr, nullptr, 8));
		no_array = gt::Result(syscall(SYS_ppoll, nowhere, 2, &zero, nullptr, 8));
		bad_time = gt::Result(syscall(SYS_ppoll, &untouched, 1, &bad, nullptr, 8));
		no_time = gt::Result(syscall(SYS_ppoll, nullptr, 0, nowhere, nullptr, 8));
	});
	EXPECT_EQ(no_timeout, 1);
	EXPECT_EQ(no_array, -EFAULT);
	EXPECT_EQ(bad_time, -EINVAL);
	EXPECT_EQ(no_time, -EFAULT);
	std::vector<morix::DecodedEvent> xs = gt::Of(evs, PPME_PPOLL_X, ct::Tid());
	ASSERT_EQ(xs.size(), 4u);

	EXPECT_EQ(gt::Res(xs[0]), 1);
	EXPECT_EQ(misc::Fds(xs[0], "fds"),
		  (std::vector<std::pair<int64_t, uint64_t>>{ { p[0], 0x81 } }));
	EXPECT_EQ(gt::U(xs[0], "timeout"), 0u) << "no time-out";
	EXPECT_EQ(gt::U(xs[0], "sigmask"), 0u);

	// An array that cannot be read is the empty list; the event is written.
	EXPECT_EQ(gt::Res(xs[1]), -EFAULT);
	EXPECT_TRUE(misc::Fds(xs[1], "fds").empty());
	EXPECT_EQ(gt::Text(xs[1], "fds"), "[]");
	EXPECT_EQ(gt::U(xs[1], "timeout"), 0u);

	// Refused before polling: the entry as it was, the time as passed.
	EXPECT_EQ(gt::Res(xs[2]), -EINVAL);
	EXPECT_EQ(misc::Fds(xs[2], "fds"),
		  (std::vector<std::pair<int64_t, uint64_t>>{ { p[1], 0 } }));
	EXPECT_EQ(gt::U(xs[2], "timeout"), 2000000000u);
	EXPECT_EQ(gt::Text(xs[2], "timeout"), "2.000000000");

	// A time-out that cannot be read is 0.
	EXPECT_EQ(gt::Res(xs[3]), -EFAULT);
	EXPECT_EQ(gt::U(xs[3], "timeout"), 0u);
	close(p[0]);
	close(p[1]);
}

// 409 descriptors fit the scratch page the list is built on; with 410 the
// list is cut to the first 409 and the event still recorded.
TEST(Ppoll, DescriptorListAtAndPastItsLimit)
{
	int p[2];
	ASSERT_EQ(PipeOf(p), 0);
	std::vector<struct pollfd> fds(410, pollfd{ p[1], POLLOUT | POLLWRNORM, 0 });
	const Timespec zero{ 0, 0 };

	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	const uint64_t lost_before = calls.Sum(&ring_info::dr_buf);
	long at_limit = 0, past = 0;
	auto evs = calls.Run({ SYS_ppoll }, [&] {
		at_limit = gt::Result(syscall(SYS_ppoll, fds.data(), 409, &zero, nullptr, 8));
		past = gt::Result(syscall(SYS_ppoll, fds.data(), 410, &zero, nullptr, 8));
	});
	EXPECT_EQ(at_limit, 409);
	EXPECT_EQ(past, 410);
	auto xs = gt::Of(evs, PPME_PPOLL_X, ct::Tid());
	ASSERT_EQ(xs.size(), 2u);
	EXPECT_EQ(gt::Res(xs[0]), 409);
	EXPECT_EQ(gt::Res(xs[1]), 410);
	for (const morix::DecodedEvent &x : xs) {
		auto list = misc::Fds(x, "fds");
		ASSERT_EQ(list.size(), 409u);
		for (auto [fd, events] : list) {
			EXPECT_EQ(fd, p[1]);
			EXPECT_EQ(events, 0x204u); // POLLOUT | POLLWRNORM
		}
	}
	EXPECT_EQ(calls.Sum(&ring_info::dr_buf) - lost_before, 0u);
	close(p[0]);
	close(p[1]);
}

// ---- nanosleep ---------------------------------------------------------------------

TEST(Nanosleep, RequestedInterval)
{
	const Timespec ms{ 0, 1000000 }, bad{ 0, 1000000000 };
	void *nowhere = misc::NoAccess();
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	long slept = -1, refused = 0, unreadable = 0;
	auto evs = calls.Run({ SYS_nanosleep }, [&] {
		slept = gt::Result(syscall(SYS_nanosleep, &ms, nullptr));
		refused = gt::Result(syscall(SYS_nanosleep, &bad, nullptr));
		unreadable = gt::Result(syscall(SYS_nanosleep, nowhere, nullptr));
	});
	EXPECT_EQ(slept, 0);
	EXPECT_EQ(refused, -EINVAL);
	EXPECT_EQ(unreadable, -EFAULT);
	std::vector<morix::DecodedEvent> xs = gt::Of(evs, PPME_NANOSLEEP_X, ct::Tid());
	ASSERT_EQ(xs.size(), 3u);
	EXPECT_EQ(gt::Res(xs[0]), 0);
	EXPECT_EQ(gt::U(xs[0], "interval"), 1000000u);
	EXPECT_EQ(gt::Text(xs[0], "interval"), "0.001000000");
	EXPECT_EQ(gt::Res(xs[1]), -EINVAL);
	EXPECT_EQ(gt::U(xs[1], "interval"), 1000000000u);
	EXPECT_EQ(gt::Res(xs[2]), -EFAULT);
	EXPECT_EQ(gt::U(xs[2], "interval"), 0u);
}

// ---- futex ---------------------------------------------------------------------------

// Whether thread tid is blocked in system call nr.
bool BlockedIn(pid_t tid, long nr)
{
	std::string s = ct::ReadFile(fmt::format("/proc/self/task/{}/syscall", tid));
	return s.rfind(std::to_string(nr) + " ", 0) == 0;
}

// Futex events on one word: the library's own waits are on others.
std::vector<morix::DecodedEvent> On(const std::vector<morix::DecodedEvent> &evs, const void *word,
				    int64_t tid)
{
	std::vector<morix::DecodedEvent> out;
	for (const morix::DecodedEvent &e : gt::Of(evs, PPME_FUTEX_X, tid))
		if (gt::U(e, "addr") == (uintptr_t)word)
			out.push_back(e);
	return out;
}

TEST(Futex, WaitAndWakeBetweenTwoThreads)
{
	alignas(4) static uint32_t word;
	word = 0;
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	std::atomic<pid_t> waiter{ 0 };
	long waited = -1, woken = -1;
	auto evs = calls.Run({ SYS_futex }, [&] {
		std::thread t([&] {
			waiter = (pid_t)syscall(SYS_gettid);
			waited = gt::Result(syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, nullptr,
						    nullptr, 0));
		});
		for (int i = 0; i < 5000 && !(waiter && BlockedIn(waiter, SYS_futex)); i++)
			usleep(1000);
		// Gone by the time the events are read: named here.
		calls.Follow(waiter);
		__atomic_store_n(&word, 1, __ATOMIC_SEQ_CST);
		woken = gt::Result(syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0));
		t.join();
	});
	const pid_t wtid = waiter.load();
	ASSERT_NE(wtid, 0);
	EXPECT_EQ(waited, 0);
	EXPECT_EQ(woken, 1);
	std::vector<morix::DecodedEvent> w = On(evs, &word, wtid);
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(gt::Res(w[0]), 0);
	EXPECT_EQ(gt::U(w[0], "op"), 0x80u); // FUTEX_WAIT, private
	EXPECT_EQ(gt::U(w[0], "val"), 0u);
	std::vector<morix::DecodedEvent> k = On(evs, &word, ct::Tid());
	ASSERT_EQ(k.size(), 1u);
	EXPECT_EQ(gt::Res(k[0]), 1);
	EXPECT_EQ(gt::U(k[0], "op"), 0x81u);
	EXPECT_EQ(gt::Text(k[0], "op"), "FUTEX_PRIVATE_FLAG|FUTEX_WAKE");
	EXPECT_EQ(gt::U(k[0], "val"), 1u);
}

TEST(Futex, OperationsThatFail)
{
	alignas(4) static uint32_t word;
	word = 5;
	struct timespec past = { 1, 0 }; // 1970: long gone
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	long changed = 0, timed_out = 0, unknown = 0, shared_wake = -1;
	auto evs = calls.Run({ SYS_futex }, [&] {
		changed = gt::Result(syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 4, nullptr, nullptr, 0));
		timed_out = gt::Result(syscall(SYS_futex, &word,
					       FUTEX_WAIT_BITSET_PRIVATE | FUTEX_CLOCK_REALTIME, 5, &past,
					       nullptr, FUTEX_BITSET_MATCH_ANY));
		unknown = gt::Result(syscall(SYS_futex, &word, 127, 0, nullptr, nullptr, 0));
		shared_wake = gt::Result(syscall(SYS_futex, &word, FUTEX_WAKE, 3, nullptr, nullptr, 0));
	});
	EXPECT_EQ(changed, -EAGAIN);
	EXPECT_EQ(timed_out, -ETIMEDOUT);
	EXPECT_EQ(unknown, -ENOSYS);
	EXPECT_EQ(shared_wake, 0);
	std::vector<morix::DecodedEvent> xs = On(evs, &word, ct::Tid());
	ASSERT_EQ(xs.size(), 4u);
	EXPECT_EQ(gt::Res(xs[0]), -EAGAIN);
	EXPECT_EQ(gt::U(xs[0], "op"), 0x80u);
	EXPECT_EQ(gt::U(xs[0], "val"), 4u);
	EXPECT_EQ(gt::Res(xs[1]), -ETIMEDOUT);
	EXPECT_EQ(gt::U(xs[1], "op"), 0x189u);
	EXPECT_EQ(gt::U(xs[1], "val"), 5u);
	EXPECT_EQ(gt::Res(xs[2]), -ENOSYS);
	EXPECT_EQ(gt::U(xs[2], "op"), 0u) << "an unknown command is written as 0";
	EXPECT_EQ(gt::Res(xs[3]), 0);
	EXPECT_EQ(gt::U(xs[3], "op"), 0x1u);
	EXPECT_EQ(gt::U(xs[3], "val"), 3u);
}

} // namespace
