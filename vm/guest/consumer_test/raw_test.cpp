// SPDX-License-Identifier: GPL-2.0-only
/*
 * Raw calls on the real kernel: with the setting on, calls without events
 * of their own come as syscall_raw with their code, native number, result
 * and the six argument registers as they were passed; with it off, the same
 * calls come as the generic exit.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/random.h>
#include <sched.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "uapi/morix_routing.h"
#include "uapi/morix_syscall_names.h"
#include "vm/guest/support/capture.h"

namespace {

using ct::Capture;
using ct::Record;

#if defined(__aarch64__)
constexpr morix_syscall_arch kArch = MORIX_SYSCALLS_ARM64;
#elif defined(__x86_64__)
constexpr morix_syscall_arch kArch = MORIX_SYSCALLS_X86_64;
#endif

// A pid no process has (pid_max is at most 4194304).
constexpr uint64_t kNoPid = 4194000;
// A descriptor the test process does not have open.
constexpr uint64_t kNoFd = 9999;

struct Call {
	std::string name;
	long nr;
	std::array<uint64_t, 6> args;
	long result; // what the kernel returns: a value or -errno
};

// Filler for registers the call does not read: a value of its own each,
// the top bit set in some.
uint64_t Unused(unsigned i)
{
	return (i & 1 ? 0x8000000000000000ull : 0x5a00000000000000ull) | (0xa0u + i);
}

// The test's buffers, which the calls read or fill.
struct Buffers {
	char link[64] = {};
	int status = 0;
	struct sigaction old = {};
	unsigned cpu = 0, node = 0;
	struct sysinfo si = {};
	struct timespec ts = { 0, 1 };
	unsigned char random[16] = {};
	unsigned long mask[4] = {};
};

uint64_t P(const void *p)
{
	return (uint64_t)(uintptr_t)p;
}

// Calls that come as the generic exit on both processors, with results
// known beforehand; some fail.
std::vector<Call> Calls(Buffers &b, mode_t mask_in_force, long persona, int nice_now, pid_t pgid)
{
	const uint64_t u1 = Unused(1), u2 = Unused(2), u3 = Unused(3), u4 = Unused(4),
		       u5 = Unused(5);

	return {
		{ "wait4 of no child", SYS_wait4, { kNoPid, P(&b.status), WNOHANG, 0, u4, u5 }, -ECHILD },
		{ "rt_sigaction query", SYS_rt_sigaction, { SIGUSR1, 0, P(&b.old), 8, u4, u5 }, 0 },
		{ "rt_sigaction bad size", SYS_rt_sigaction, { SIGUSR1, 0, P(&b.old), 7, u4, u5 }, -EINVAL },
		{ "getrandom", SYS_getrandom, { P(b.random), 16, GRND_INSECURE, u3, u4, u5 }, 16 },
		{ "getrandom bad flags", SYS_getrandom, { P(b.random), 16, 0x80, u3, u4, u5 }, -EINVAL },
		{ "readlinkat bad fd", SYS_readlinkat, { kNoFd, P("x"), P(b.link), 64, u4, u5 }, -EBADF },
		{ "readlinkat no link", SYS_readlinkat,
		  { (uint64_t)(int64_t)AT_FDCWD, P("/"), P(b.link), 64, u4, u5 }, -EINVAL },
		// The kernel reads the low 32 bits of the mask.
		{ "umask", SYS_umask, { 0xffffffff00000022ull, u1, u2, u3, u4, u5 }, (long)mask_in_force },
		{ "getpgid", SYS_getpgid, { 0, u1, u2, u3, u4, u5 }, pgid },
		{ "getpgid of none", SYS_getpgid, { kNoPid, u1, u2, u3, u4, u5 }, -ESRCH },
		{ "getpriority", SYS_getpriority, { PRIO_PROCESS, 0, u2, u3, u4, u5 }, 20 - nice_now },
		{ "setpriority", SYS_setpriority,
		  { PRIO_PROCESS, 0, (uint64_t)(int64_t)nice_now, u3, u4, u5 }, 0 },
		{ "setpriority bad which", SYS_setpriority, { 7, 0, 0, u3, u4, u5 }, -EINVAL },
		{ "sysinfo", SYS_sysinfo, { P(&b.si), u1, u2, u3, u4, u5 }, 0 },
		{ "sysinfo bad address", SYS_sysinfo, { 8, u1, u2, u3, u4, u5 }, -EFAULT },
		// All ones asks for the persona without changing it.
		{ "personality query", SYS_personality, { ~0ull, u1, u2, u3, u4, u5 }, persona },
		{ "getcpu", SYS_getcpu, { P(&b.cpu), P(&b.node), 0, u3, u4, u5 }, 0 },
		{ "clock_nanosleep", SYS_clock_nanosleep, { CLOCK_MONOTONIC, 0, P(&b.ts), 0, u4, u5 }, 0 },
		{ "clock_nanosleep bad clock", SYS_clock_nanosleep,
		  { 0x7fff, 0, P(&b.ts), 0, u4, u5 }, -EINVAL },
		{ "sched_getaffinity short", SYS_sched_getaffinity, { 0, 3, P(b.mask), u3, u4, u5 }, -EINVAL },
	};
}

long Make(const Call &c)
{
	const std::array<uint64_t, 6> &a = c.args;
	long r = syscall(c.nr, a[0], a[1], a[2], a[3], a[4], a[5]);

	return r == -1 ? -errno : r;
}

// Our thread's records of the two forms, in time order.
std::vector<Record> OurCalls(Capture &cap)
{
	std::vector<Record> out;

	for (Record &r : cap.Drain())
		if (r.tid == ct::Tid() && (r.type == PPME_SYSCALL_X || r.type == PPME_SYSCALL_RAW_X))
			out.push_back(std::move(r));
	std::stable_sort(out.begin(), out.end(),
			 [](const Record &a, const Record &b) { return a.ts < b.ts; });
	return out;
}

TEST(RawCalls, ArgumentsAndResultsOfRealCalls)
{
	Buffers b;
	mode_t saved_mask = umask(027);
	errno = 0;
	int nice_now = getpriority(PRIO_PROCESS, 0);
	ASSERT_EQ(errno, 0);
	long persona = personality(0xffffffff);
	std::vector<Call> calls = Calls(b, 027, persona, nice_now, getpgrp());
	Capture cap;

	ASSERT_EQ(cap.Open(), 0) << cap.Error();
	for (const Call &c : calls) {
		const syscall_route *route = syscall_route_of(kArch, (unsigned)c.nr);

		ASSERT_NE(route, nullptr) << c.name;
		ASSERT_FALSE(route->flags & UF_USED) << c.name << ": has an event of its own";
		ASSERT_TRUE(cap.EnableSyscalls({ (unsigned)c.nr })) << c.name;
	}
	ASSERT_EQ(cap.Command(PPM_IOCTL_SET_RAW_CALLS, 1), 0);
	ASSERT_TRUE(cap.EnableTps({ TP_SYS_EXIT }));

	for (bool raw : { true, false }) {
		SCOPED_TRACE(raw ? "raw calls on" : "raw calls off");
		ASSERT_EQ(cap.Command(PPM_IOCTL_SET_RAW_CALLS, raw ? 1 : 0), 0);
		cap.Drain();
		std::vector<long> results;
		for (const Call &c : calls)
			results.push_back(Make(c));
		std::vector<Record> recs = OurCalls(cap);
		umask(027);
		ASSERT_FALSE(cap.Malformed());

		ASSERT_EQ(recs.size(), calls.size());
		for (size_t i = 0; i < calls.size(); i++) {
			const Call &c = calls[i];
			const Record &r = recs[i];

			SCOPED_TRACE(c.name + " (" + syscall_name_of(kArch, (unsigned)c.nr) + ")");
			EXPECT_EQ(results[i], c.result) << "the call itself";
			EXPECT_TRUE(r.SizesAddUp());
			EXPECT_EQ(r.U(0), syscall_route_of(kArch, (unsigned)c.nr)->code);
			EXPECT_EQ(r.U(1), (uint64_t)c.nr);
			if (!raw) {
				EXPECT_EQ(r.type, PPME_SYSCALL_X);
				EXPECT_EQ(r.nparams, 2u);
				continue;
			}
			ASSERT_EQ(r.type, PPME_SYSCALL_RAW_X);
			ASSERT_EQ(r.nparams, 9u);
			EXPECT_EQ(r.S(2), (int64_t)c.result);
			for (unsigned a = 0; a < 6; a++)
				EXPECT_EQ(r.U(3 + a), c.args[a]) << "arg" << a;
		}
	}
	umask(saved_mask);
}

} // namespace
