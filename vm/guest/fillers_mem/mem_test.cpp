// SPDX-License-Identifier: GPL-2.0-only
/*
 * Resource limits, protections, locking and System V semaphores in the
 * real kernel: each call made with known arguments, succeeding and
 * failing, and every parameter of its exit event checked as the library
 * decodes it.
 */
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "vm/guest/support/events.h"

namespace {

using gt::Sys;

// The kernel's limit pair: two 64-bit words.
struct Pair {
	uint64_t cur, max;
};

Pair Limit(int resource)
{
	struct rlimit l {};
	getrlimit(resource, &l);
	return { l.rlim_cur, l.rlim_max };
}

// ---- resource limits ----------------------------------------------------------

TEST(Limits, GetrlimitReadsWhatTheKernelStored)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	Pair got{ 1, 1 }, bad{ 1, 1 };
	long r = 0, r_bad = 0;
	auto evs = calls.Run({ SYS_getrlimit }, [&] {
		r = Sys(SYS_getrlimit, RLIMIT_NOFILE, (long)&got);
		r_bad = Sys(SYS_getrlimit, 99, (long)&bad);
	});
	std::vector<morix::DecodedEvent> x = gt::Of(evs, PPME_GETRLIMIT_X, gettid());
	ASSERT_EQ(x.size(), 2u);
	EXPECT_EQ(r, 0);
	EXPECT_EQ(gt::Res(x[0]), 0);
	EXPECT_EQ((uint64_t)gt::I(x[0], "cur"), got.cur);
	EXPECT_EQ((uint64_t)gt::I(x[0], "max"), got.max);
	EXPECT_EQ(gt::Text(x[0], "resource"), "RLIMIT_NOFILE");
	// A failed call stored nothing: both -1.
	EXPECT_EQ(r_bad, -EINVAL);
	EXPECT_EQ(gt::Res(x[1]), -EINVAL);
	EXPECT_EQ(gt::I(x[1], "cur"), -1);
	EXPECT_EQ(gt::I(x[1], "max"), -1);
	EXPECT_EQ(gt::Text(x[1], "resource"), "RLIMIT_UNKNOWN");
}

TEST(Limits, SetrlimitSetAndReadBack)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	const Pair before = Limit(RLIMIT_CORE);
	const Pair lower{ 4096, before.max };
	const Pair inverted{ 8192, 4096 };
	long r = 0, r_inv = 0, r_fault = 0;
	Pair after{};
	auto evs = calls.Run({ SYS_setrlimit }, [&] {
		r = Sys(SYS_setrlimit, RLIMIT_CORE, (long)&lower);
		after = Limit(RLIMIT_CORE);
		r_inv = Sys(SYS_setrlimit, RLIMIT_CORE, (long)&inverted);
		r_fault = Sys(SYS_setrlimit, RLIMIT_CORE, 8);
		Sys(SYS_setrlimit, RLIMIT_CORE, (long)&before);
	});
	EXPECT_EQ(after.cur, 4096u);
	std::vector<morix::DecodedEvent> x = gt::Of(evs, PPME_SETRLIMIT_X, gettid());
	ASSERT_EQ(x.size(), 4u);
	EXPECT_EQ(gt::Res(x[0]), r);
	EXPECT_EQ(r, 0);
	EXPECT_EQ((uint64_t)gt::I(x[0], "cur"), after.cur);
	EXPECT_EQ((uint64_t)gt::I(x[0], "max"), after.max);
	EXPECT_EQ(gt::Text(x[0], "resource"), "RLIMIT_CORE");
	// Refused: the pair the caller passed all the same.
	EXPECT_EQ(gt::Res(x[1]), r_inv);
	EXPECT_EQ(r_inv, -EINVAL);
	EXPECT_EQ(gt::I(x[1], "cur"), 8192);
	EXPECT_EQ(gt::I(x[1], "max"), 4096);
	// An address that is not there: zeros, still an event.
	EXPECT_EQ(gt::Res(x[2]), r_fault);
	EXPECT_EQ(r_fault, -EFAULT);
	EXPECT_EQ(gt::I(x[2], "cur"), 0);
	EXPECT_EQ(gt::I(x[2], "max"), 0);
	EXPECT_EQ((uint64_t)gt::I(x[3], "cur"), before.cur);
}

TEST(Limits, PrlimitQuerySetAndRefusal)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	const Pair orig = Limit(RLIMIT_NOFILE);
	const Pair lower{ orig.cur - 1, orig.max };
	Pair old_q{}, old_s{}, old_f{ 5, 5 };
	long r_q = 0, r_s = 0, r_f = 0;
	auto evs = calls.Run({ SYS_prlimit64 }, [&] {
		r_q = Sys(SYS_prlimit64, 0, RLIMIT_NOFILE, 0, (long)&old_q);
		r_s = Sys(SYS_prlimit64, getpid(), RLIMIT_NOFILE, (long)&lower, (long)&old_s);
		r_f = Sys(SYS_prlimit64, 0x3ffffff0, RLIMIT_NOFILE, (long)&lower, (long)&old_f);
		Sys(SYS_prlimit64, 0, RLIMIT_NOFILE, (long)&orig, 0);
	});
	std::vector<morix::DecodedEvent> x = gt::Of(evs, PPME_PRLIMIT_X, gettid());
	ASSERT_EQ(x.size(), 4u);
	// Query only: no new limits, the old ones read back.
	EXPECT_EQ(gt::Res(x[0]), r_q);
	EXPECT_EQ(r_q, 0);
	EXPECT_EQ(gt::I(x[0], "newcur"), 0);
	EXPECT_EQ(gt::I(x[0], "newmax"), 0);
	EXPECT_EQ((uint64_t)gt::I(x[0], "oldcur"), orig.cur);
	EXPECT_EQ((uint64_t)gt::I(x[0], "oldmax"), orig.max);
	EXPECT_EQ(gt::I(x[0], "pid"), 0);
	EXPECT_EQ(gt::Text(x[0], "resource"), "RLIMIT_NOFILE");
	// Set: both pairs.
	EXPECT_EQ(gt::Res(x[1]), r_s);
	EXPECT_EQ(r_s, 0);
	EXPECT_EQ((uint64_t)gt::I(x[1], "newcur"), lower.cur);
	EXPECT_EQ((uint64_t)gt::I(x[1], "newmax"), lower.max);
	EXPECT_EQ((uint64_t)gt::I(x[1], "oldcur"), old_s.cur);
	EXPECT_EQ(old_s.cur, orig.cur);
	EXPECT_EQ(gt::I(x[1], "pid"), getpid());
	// No such process: the old pair was not stored.
	EXPECT_EQ(gt::Res(x[2]), r_f);
	EXPECT_EQ(r_f, -ESRCH);
	EXPECT_EQ((uint64_t)gt::I(x[2], "newcur"), lower.cur);
	EXPECT_EQ(gt::I(x[2], "oldcur"), -1);
	EXPECT_EQ(gt::I(x[2], "oldmax"), -1);
	EXPECT_EQ(gt::I(x[2], "pid"), 0x3ffffff0);
	// Restored, nothing asked back: the old pair reads as zeros.
	EXPECT_EQ(gt::I(x[3], "oldcur"), 0);
	EXPECT_EQ(gt::I(x[3], "oldmax"), 0);
}

// ---- the memory map -----------------------------------------------------------

// The address space's counters as /proc/self/status has them, in KiB, and
// the resident-page counters as they stand (/proc/self/stat's rss, in KiB).
// Read with system calls and the stack alone: nothing here maps or
// allocates.
//
// The two resident figures differ on kernels whose counters are per-CPU
// (6.2 on): a change is kept on its CPU until it reaches the counter's batch,
// the counters as they stand lag the true sum by up to that much on every
// CPU, and newer kernels (6.12's stable updates among them) sum the CPUs'
// parts for VmRSS. The events carry the counters as they stand, which
// /proc/self/stat gives on every kernel; on 6.1 VmRSS is that too.
struct Status {
	long size = -1, rss = -1, swap = -1, counted_rss = -1;
};

long StatusField(const char *text, const char *key)
{
	const char *at = strstr(text, key);
	return at ? strtol(at + strlen(key), nullptr, 10) : -1;
}

// Field 24 of /proc/self/stat, resident pages, counted from after the
// command name (which may hold spaces) ends; -1 when it cannot be read.
long StatRssKib()
{
	char buf[1024];
	int fd = open("/proc/self/stat", O_RDONLY);
	if (fd < 0)
		return -1;
	ssize_t n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n <= 0)
		return -1;
	buf[n] = '\0';
	const char *p = strrchr(buf, ')');
	if (!p)
		return -1;
	// After ")" comes field 3, the state; step to the space before field 24.
	for (int field = 2; field < 24 && p; field++)
		p = strchr(p + 1, ' ');
	return p ? strtol(p + 1, nullptr, 10) * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

Status ReadStatus()
{
	char buf[2048];
	Status st;
	int fd = open("/proc/self/status", O_RDONLY);
	if (fd < 0)
		return st;
	ssize_t n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n <= 0)
		return st;
	buf[n] = '\0';
	st.size = StatusField(buf, "VmSize:");
	st.rss = StatusField(buf, "VmRSS:");
	st.swap = StatusField(buf, "VmSwap:");
	st.counted_rss = StatRssKib();
	return st;
}

// Resident memory moves with every page the program touches: the event's
// value and the one read right after may differ by a few pages.
constexpr long kRssSlackKib = 64;

// How far the counters as they stand may trail the pages one CPU added:
// 6.1 keeps up to 64 changes per thread before it adds them to the address
// space's counters, later kernels up to the per-CPU counter's batch
// (32 pages, or twice the online CPUs if more).
long CountedRssLagKib()
{
	long pages = std::max(64L, 2 * sysconf(_SC_NPROCESSORS_ONLN));
	return pages * (sysconf(_SC_PAGESIZE) / 1024);
}

void ExpectCounters(const morix::DecodedEvent &e, const Status &after)
{
	EXPECT_EQ((long)gt::U(e, "vm_size"), after.size) << "VmSize right after the call";
	ASSERT_GT(after.counted_rss, 0) << "/proc/self/stat has no rss";
	EXPECT_NEAR((long)gt::U(e, "vm_rss"), after.counted_rss, kRssSlackKib)
		<< "the resident-page counters (/proc/self/stat; VmRSS " << after.rss << ")";
	EXPECT_EQ((long)gt::U(e, "vm_swap"), after.swap) << "VmSwap";
}

TEST(MemoryMap, AnonymousMappingPopulatedAndUnmapped)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	// Large beside what the counters may trail by, so that the populated
	// pages show however the kernel keeps its counters.
	const long len = 1024 * 4096;
	Status before, mapped, unmapped;
	ReadStatus(); // the same stack depth once, before it counts
	long addr = 0, r_unmap = 0;
	auto evs = calls.Run({ SYS_mmap, SYS_munmap }, [&] {
		before = ReadStatus();
		addr = Sys(SYS_mmap, 0, len, PROT_READ | PROT_WRITE,
			   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
		mapped = ReadStatus();
		r_unmap = Sys(SYS_munmap, addr, len);
		unmapped = ReadStatus();
	});
	ASSERT_GT(addr, 0);
	ASSERT_GT(before.size, 0);
	const morix::DecodedEvent &m = gt::One(evs, PPME_MMAP_X);
	EXPECT_EQ(gt::Res(m), addr);
	ExpectCounters(m, mapped);
	EXPECT_EQ((long)gt::U(m, "vm_size") - before.size, len / 1024);
	EXPECT_GE((long)gt::U(m, "vm_rss"),
		  before.counted_rss + len / 1024 - kRssSlackKib - 2 * CountedRssLagKib())
		<< "populated: the pages are resident";
	EXPECT_EQ(gt::U(m, "addr"), 0u);
	EXPECT_EQ(gt::U(m, "length"), (uint64_t)len);
	EXPECT_EQ(gt::Text(m, "prot"), "PROT_READ|PROT_WRITE");
	EXPECT_EQ(gt::Text(m, "flags"), "MAP_PRIVATE|MAP_ANONYMOUS|MAP_POPULATE");
	EXPECT_EQ(gt::I(m, "fd"), -1);
	EXPECT_EQ(gt::U(m, "offset"), 0u);

	const morix::DecodedEvent &u = gt::One(evs, PPME_MUNMAP_X);
	EXPECT_EQ(gt::Res(u), r_unmap);
	EXPECT_EQ(r_unmap, 0);
	ExpectCounters(u, unmapped);
	EXPECT_EQ((long)gt::U(m, "vm_size") - (long)gt::U(u, "vm_size"), len / 1024);
	EXPECT_EQ(gt::U(u, "addr"), (uint64_t)addr);
	EXPECT_EQ(gt::U(u, "length"), (uint64_t)len);
}

TEST(MemoryMap, FileMappingAndRefusals)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	const char *path = "/tmp/morix-mmap-file";
	int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
	ASSERT_GE(fd, 0);
	char page[4096];
	memset(page, 'm', sizeof(page));
	ASSERT_EQ(write(fd, page, sizeof(page)), (ssize_t)sizeof(page));
	ASSERT_EQ(write(fd, page, sizeof(page)), (ssize_t)sizeof(page));
	long addr = 0, r_badfd = 0, r_validate = 0, r_fixed = 0;
	Status mapped;
	ReadStatus();
	auto evs = calls.Run({ SYS_mmap }, [&] {
		addr = Sys(SYS_mmap, 0, 4096, PROT_READ, MAP_SHARED, fd, 4096);
		mapped = ReadStatus();
		r_badfd = Sys(SYS_mmap, 0, 4096, PROT_READ, MAP_SHARED, 1000, 0);
		// MAP_SHARED_VALIDATE refuses a flag the file cannot honour.
		r_validate = Sys(SYS_mmap, 0, 4096, PROT_READ, MAP_SHARED_VALIDATE | MAP_SYNC, fd, 0);
		// A fixed address that is not page aligned.
		r_fixed = Sys(SYS_mmap, 0x10001, 4096, PROT_READ | PROT_EXEC,
			      MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS | MAP_NORESERVE | MAP_LOCKED, -1,
			      0);
	});
	ASSERT_GT(addr, 0);
	EXPECT_EQ(*(const char *)addr, 'm');
	munmap((void *)addr, 4096);
	close(fd);
	unlink(path);
	std::vector<morix::DecodedEvent> x = gt::Of(evs, PPME_MMAP_X, gettid());
	ASSERT_EQ(x.size(), 4u);
	EXPECT_EQ(gt::Res(x[0]), addr);
	ExpectCounters(x[0], mapped);
	EXPECT_EQ(gt::Text(x[0], "prot"), "PROT_READ");
	EXPECT_EQ(gt::Text(x[0], "flags"), "MAP_SHARED");
	EXPECT_EQ(gt::I(x[0], "fd"), fd);
	EXPECT_EQ(gt::U(x[0], "offset"), 4096u);
	EXPECT_EQ(gt::Res(x[1]), r_badfd);
	EXPECT_EQ(r_badfd, -EBADF);
	EXPECT_EQ(gt::I(x[1], "fd"), 1000);
	EXPECT_EQ(gt::Res(x[2]), r_validate);
	EXPECT_EQ(r_validate, -EOPNOTSUPP);
	EXPECT_EQ(gt::U(x[2], "flags"), 0x3u) << "MAP_SHARED_VALIDATE: both low bits, no MAP_SYNC";
	EXPECT_EQ(gt::Res(x[3]), r_fixed);
	EXPECT_EQ(r_fixed, -EINVAL);
	EXPECT_EQ(gt::U(x[3], "addr"), 0x10001u);
	EXPECT_EQ(gt::Text(x[3], "prot"), "PROT_READ|PROT_EXEC");
	EXPECT_EQ(gt::Text(x[3], "flags"),
		  "MAP_PRIVATE|MAP_FIXED|MAP_ANONYMOUS|MAP_NORESERVE|MAP_LOCKED");
}

TEST(MemoryMap, BrkMovedAndRestored)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	Status grown, restored;
	ReadStatus();
	long start = 0, up = 0, back = 0;
	const long grow = 16 * 4096;
	auto evs = calls.Run({ SYS_brk }, [&] {
		start = syscall(SYS_brk, 0);
		up = syscall(SYS_brk, start + grow);
		grown = ReadStatus();
		back = syscall(SYS_brk, start);
		restored = ReadStatus();
	});
	ASSERT_GT(start, 0);
	EXPECT_EQ(up, start + grow);
	EXPECT_EQ(back, start);
	std::vector<morix::DecodedEvent> x = gt::Of(evs, PPME_BRK_X, gettid());
	ASSERT_EQ(x.size(), 3u);
	EXPECT_EQ(gt::U(x[0], "res"), (uint64_t)start) << "brk(0): the break";
	EXPECT_EQ(gt::U(x[0], "addr"), 0u);
	EXPECT_EQ(gt::U(x[1], "res"), (uint64_t)up);
	EXPECT_EQ(gt::U(x[1], "addr"), (uint64_t)(start + grow));
	ExpectCounters(x[1], grown);
	EXPECT_EQ((long)gt::U(x[1], "vm_size") - (long)gt::U(x[0], "vm_size"), grow / 1024);
	EXPECT_EQ(gt::U(x[2], "res"), (uint64_t)start);
	ExpectCounters(x[2], restored);
	EXPECT_EQ(gt::U(x[2], "vm_size"), gt::U(x[0], "vm_size"));
}

// ---- protections and locking ----------------------------------------------------

struct Area {
	void *p;
	size_t len;
	explicit Area(size_t n) : len(n)
	{
		p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	}
	~Area() { munmap(p, len); }
	long addr() const { return (long)(uintptr_t)p; }
};

TEST(Protections, MprotectNamesTheBits)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	Area a(3 * 4096);
	ASSERT_NE(a.p, MAP_FAILED);
	long r_ro = 0, r_none = 0, r_rw = 0, r_unaligned = 0, r_grows = 0;
	auto evs = calls.Run({ SYS_mprotect }, [&] {
		r_ro = Sys(SYS_mprotect, a.addr(), 4096, PROT_READ);
		r_none = Sys(SYS_mprotect, a.addr() + 4096, 8192, PROT_NONE);
		r_rw = Sys(SYS_mprotect, a.addr(), 3 * 4096, PROT_READ | PROT_WRITE | PROT_EXEC);
		r_unaligned = Sys(SYS_mprotect, a.addr() + 1, 4096, PROT_READ);
		// Not a mapping that grows: refused, the bit still shown.
		r_grows = Sys(SYS_mprotect, a.addr(), 4096, PROT_READ | PROT_GROWSDOWN);
	});
	std::vector<morix::DecodedEvent> x = gt::Of(evs, PPME_MPROTECT_X, gettid());
	ASSERT_EQ(x.size(), 5u);
	EXPECT_EQ(gt::Res(x[0]), r_ro);
	EXPECT_EQ(r_ro, 0);
	EXPECT_EQ(gt::U(x[0], "addr"), (uint64_t)a.addr());
	EXPECT_EQ(gt::U(x[0], "length"), 4096u);
	EXPECT_EQ(gt::Text(x[0], "prot"), "PROT_READ");
	EXPECT_EQ(gt::Res(x[1]), r_none);
	EXPECT_EQ(gt::U(x[1], "addr"), (uint64_t)a.addr() + 4096);
	EXPECT_EQ(gt::U(x[1], "length"), 8192u);
	EXPECT_EQ(gt::U(x[1], "prot"), 0u);
	EXPECT_EQ(gt::Text(x[1], "prot"), "PROT_NONE");
	EXPECT_EQ(gt::Res(x[2]), r_rw);
	EXPECT_EQ(gt::Text(x[2], "prot"), "PROT_READ|PROT_WRITE|PROT_EXEC");
	EXPECT_EQ(gt::Res(x[3]), r_unaligned);
	EXPECT_EQ(r_unaligned, -EINVAL);
	EXPECT_EQ(gt::U(x[3], "addr"), (uint64_t)a.addr() + 1);
	EXPECT_EQ(gt::Res(x[4]), r_grows);
	EXPECT_EQ(r_grows, -EINVAL);
	EXPECT_EQ(gt::Text(x[4], "prot"), "PROT_READ|PROT_GROWSDOWN");
}

TEST(Locking, MlockFamily)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	Area a(2 * 4096);
	ASSERT_NE(a.p, MAP_FAILED);
	long r_lock = 0, r_unlock = 0, r_lock2 = 0, r_lock2_bad = 0, r_all = 0, r_all_bad = 0,
	     r_unall = 0;
	auto evs = calls.Run({ SYS_mlock, SYS_munlock, SYS_mlock2, SYS_mlockall, SYS_munlockall }, [&] {
		r_lock = Sys(SYS_mlock, a.addr(), 4096);
		r_unlock = Sys(SYS_munlock, a.addr(), 4096);
		r_lock2 = Sys(SYS_mlock2, a.addr() + 4096, 4096, MLOCK_ONFAULT);
		r_lock2_bad = Sys(SYS_mlock2, a.addr(), 4096, 0x2);
		// Locks pages as they are touched, populating nothing now.
		r_all = Sys(SYS_mlockall, MCL_CURRENT | MCL_ONFAULT);
		r_all_bad = Sys(SYS_mlockall, 0x8);
		r_unall = Sys(SYS_munlockall);
	});
	const morix::DecodedEvent &l = gt::One(evs, PPME_MLOCK_X);
	EXPECT_EQ(gt::Res(l), r_lock);
	EXPECT_EQ(r_lock, 0);
	EXPECT_EQ(gt::U(l, "addr"), (uint64_t)a.addr());
	EXPECT_EQ(gt::U(l, "len"), 4096u);
	const morix::DecodedEvent &u = gt::One(evs, PPME_MUNLOCK_X);
	EXPECT_EQ(gt::Res(u), r_unlock);
	EXPECT_EQ(gt::U(u, "addr"), (uint64_t)a.addr());
	EXPECT_EQ(gt::U(u, "len"), 4096u);
	std::vector<morix::DecodedEvent> l2 = gt::Of(evs, PPME_MLOCK2_X, gettid());
	ASSERT_EQ(l2.size(), 2u);
	EXPECT_EQ(gt::Res(l2[0]), r_lock2);
	EXPECT_EQ(r_lock2, 0);
	EXPECT_EQ(gt::U(l2[0], "addr"), (uint64_t)a.addr() + 4096);
	EXPECT_EQ(gt::Text(l2[0], "flags"), "MLOCK_ONFAULT");
	EXPECT_EQ(gt::Res(l2[1]), r_lock2_bad);
	EXPECT_EQ(r_lock2_bad, -EINVAL);
	EXPECT_EQ(gt::U(l2[1], "flags"), 0u) << "an unknown bit is dropped";
	std::vector<morix::DecodedEvent> all = gt::Of(evs, PPME_MLOCKALL_X, gettid());
	ASSERT_EQ(all.size(), 2u);
	EXPECT_EQ(gt::Res(all[0]), r_all);
	EXPECT_EQ(r_all, 0);
	EXPECT_EQ(gt::Text(all[0], "flags"), "MCL_CURRENT|MCL_ONFAULT");
	EXPECT_EQ(gt::Res(all[1]), r_all_bad);
	EXPECT_EQ(r_all_bad, -EINVAL);
	EXPECT_EQ(gt::U(all[1], "flags"), 0u);
	const morix::DecodedEvent &ua = gt::One(evs, PPME_MUNLOCKALL_X);
	EXPECT_EQ(gt::Res(ua), r_unall);
	EXPECT_EQ(r_unall, 0);
}

// ---- System V semaphores -----------------------------------------------------------

TEST(Semaphores, SetCreatedOperatedAndRemoved)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	const key_t key = 0x6d6f7278; // "morx"
	long id = -1, r_excl = 0, r_setval = 0, r_getval = 0, r_op2 = 0, r_op1 = 0, r_again = 0,
	     r_op_many = 0, r_stat64 = 0, r_rmid = 0;
	struct sembuf two[2] = { { 0, -1, IPC_NOWAIT }, { 1, 2, SEM_UNDO } };
	struct sembuf one[1] = { { 1, -2, SEM_UNDO } };
	struct sembuf empty_first[1] = { { 1, -1, IPC_NOWAIT } };
	struct sembuf three[3] = { { 0, 1, 0 }, { 1, 1, IPC_NOWAIT }, { 0, -1, 0 } };
	struct semid_ds ds {};
	// A set a run that died before removing it left behind.
	long stale = syscall(SYS_semget, key, 0, 0);
	if (stale >= 0)
		syscall(SYS_semctl, stale, 0, IPC_RMID, 0);
	auto evs = calls.Run({ SYS_semget, SYS_semctl, SYS_semop }, [&] {
		id = Sys(SYS_semget, key, 2, IPC_CREAT | IPC_EXCL | 0600);
		r_excl = Sys(SYS_semget, key, 2, IPC_CREAT | IPC_EXCL | 0600);
		r_setval = Sys(SYS_semctl, id, 0, SETVAL, 5);
		r_getval = Sys(SYS_semctl, id, 0, GETVAL, 0);
		r_op2 = Sys(SYS_semop, id, (long)two, 2);
		r_op1 = Sys(SYS_semop, id, (long)one, 1);
		r_again = Sys(SYS_semop, id, (long)empty_first, 1);
		r_op_many = Sys(SYS_semop, id, (long)three, 3);
		r_stat64 = Sys(SYS_semctl, id, 0, IPC_STAT | 0x100, (long)&ds);
		r_rmid = Sys(SYS_semctl, id, 0, IPC_RMID, 0);
	});
	ASSERT_GE(id, 0);

	std::vector<morix::DecodedEvent> g = gt::Of(evs, PPME_SEMGET_X, gettid());
	ASSERT_EQ(g.size(), 2u);
	EXPECT_EQ(gt::Res(g[0]), id);
	EXPECT_EQ(gt::I(g[0], "key"), key);
	EXPECT_EQ(gt::I(g[0], "nsems"), 2);
	EXPECT_EQ(gt::Text(g[0], "semflg"), "IPC_EXCL|IPC_CREAT") << "the mode bits are dropped";
	EXPECT_EQ(gt::Res(g[1]), r_excl);
	EXPECT_EQ(r_excl, -EEXIST);

	std::vector<morix::DecodedEvent> c = gt::Of(evs, PPME_SEMCTL_X, gettid());
	ASSERT_EQ(c.size(), 4u);
	EXPECT_EQ(gt::Res(c[0]), r_setval);
	EXPECT_EQ(r_setval, 0);
	EXPECT_EQ(gt::I(c[0], "semid"), id);
	EXPECT_EQ(gt::I(c[0], "semnum"), 0);
	EXPECT_EQ(gt::Text(c[0], "cmd"), "SETVAL");
	EXPECT_EQ(gt::I(c[0], "val"), 5);
	EXPECT_EQ(gt::Res(c[1]), 5) << "GETVAL's result is the value";
	EXPECT_EQ(r_getval, 5);
	EXPECT_EQ(gt::Text(c[1], "cmd"), "GETVAL");
	EXPECT_EQ(gt::I(c[1], "val"), 0);
	// IPC_64 is not a command of its own on arm64: refused, and written as 0.
	EXPECT_EQ(gt::Res(c[2]), r_stat64);
	EXPECT_EQ(gt::U(c[2], "cmd"), 0u);
	EXPECT_EQ(gt::Res(c[3]), r_rmid);
	EXPECT_EQ(r_rmid, 0);
	EXPECT_EQ(gt::Text(c[3], "cmd"), "IPC_RMID");

	std::vector<morix::DecodedEvent> o = gt::Of(evs, PPME_SEMOP_X, gettid());
	ASSERT_EQ(o.size(), 4u);
	EXPECT_EQ(gt::Res(o[0]), r_op2);
	EXPECT_EQ(r_op2, 0);
	EXPECT_EQ(gt::U(o[0], "nsops"), 2u);
	EXPECT_EQ(gt::U(o[0], "sem_num_0"), 0u);
	EXPECT_EQ(gt::I(o[0], "sem_op_0"), -1);
	EXPECT_EQ(gt::Text(o[0], "sem_flg_0"), "IPC_NOWAIT");
	EXPECT_EQ(gt::U(o[0], "sem_num_1"), 1u);
	EXPECT_EQ(gt::I(o[0], "sem_op_1"), 2);
	EXPECT_EQ(gt::Text(o[0], "sem_flg_1"), "SEM_UNDO");
	EXPECT_EQ(gt::I(o[0], "semid"), id);
	// One operation: the second record is zero.
	EXPECT_EQ(gt::Res(o[1]), r_op1);
	EXPECT_EQ(r_op1, 0);
	EXPECT_EQ(gt::U(o[1], "nsops"), 1u);
	EXPECT_EQ(gt::U(o[1], "sem_num_0"), 1u);
	EXPECT_EQ(gt::I(o[1], "sem_op_0"), -2);
	EXPECT_EQ(gt::U(o[1], "sem_num_1"), 0u);
	EXPECT_EQ(gt::I(o[1], "sem_op_1"), 0);
	EXPECT_EQ(gt::U(o[1], "sem_flg_1"), 0u);
	// Would block: failed, so no records.
	EXPECT_EQ(gt::Res(o[2]), r_again);
	EXPECT_EQ(r_again, -EAGAIN);
	EXPECT_EQ(gt::U(o[2], "sem_num_0"), 0u);
	EXPECT_EQ(gt::I(o[2], "sem_op_0"), 0);
	// Three operations: the first two.
	EXPECT_EQ(gt::Res(o[3]), r_op_many);
	EXPECT_EQ(r_op_many, 0);
	EXPECT_EQ(gt::U(o[3], "nsops"), 3u);
	EXPECT_EQ(gt::I(o[3], "sem_op_0"), 1);
	EXPECT_EQ(gt::U(o[3], "sem_num_1"), 1u);
	EXPECT_EQ(gt::Text(o[3], "sem_flg_1"), "IPC_NOWAIT");
}

} // namespace
