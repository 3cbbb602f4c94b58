// SPDX-License-Identifier: GPL-2.0-only
/*
 * 32-bit calls from a 64-bit process are not captured: an int $0x80 call
 * and an x32 call (the number with bit 30 set) have numbers of other
 * tables, and the 64-bit table must never name them. 32-bit 20 is getpid
 * where 64-bit 20 is writev; 32-bit 64 is getppid where 64-bit 64 is
 * semget. The 64-bit calls around them are recorded as ever. The lane
 * boots with syscall.x32=y, so the x32 calls run; a kernel without x32
 * fails them with ENOSYS, and they are not recorded either.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <iostream>

#include <gtest/gtest.h>

#include "vm/guest/support/events.h"

namespace {

constexpr long kX32Bit = 0x40000000;
// 32-bit numbers (arch/x86/entry/syscalls/syscall_32.tbl).
constexpr long kNr32Getpid = 20, kNr32Getppid = 64;

// A call through the 32-bit gate, from this 64-bit process.
long Int80(long nr)
{
	long ret;

	asm volatile("int $0x80" : "=a"(ret) : "a"(nr) : "memory", "cc", "r8", "r9", "r10", "r11");
	return ret;
}

TEST(Compat, CallsOfOtherTablesAreNotRecorded)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	const pid_t pid = getpid(), ppid = getppid();
	long before = 0, gp32 = 0, gpp32 = 0, x32_gp = 0, x32_gpp = 0, after = 0;
	// The 64-bit calls the other tables' numbers would be taken for are
	// asked for too: writev, semget, getpid, getppid.
	auto evs = calls.Run({ SYS_writev, SYS_semget, SYS_getpid, SYS_getppid }, [&] {
		before = syscall(SYS_getpid);
		gp32 = Int80(kNr32Getpid);
		gpp32 = Int80(kNr32Getppid);
		x32_gp = gt::Sys(kX32Bit | SYS_getpid);
		x32_gpp = gt::Sys(kX32Bit | SYS_getppid);
		after = syscall(SYS_getppid);
	});
	EXPECT_EQ(before, pid);
	EXPECT_EQ(after, ppid);
	EXPECT_EQ(gp32, pid) << "the kernel runs 32-bit calls (IA32 emulation)";
	EXPECT_EQ(gpp32, ppid);
	if (x32_gp == -ENOSYS) {
		EXPECT_EQ(x32_gpp, -ENOSYS);
		std::cout << "x32 calls are refused by this kernel (ENOSYS)\n";
	} else {
		EXPECT_EQ(x32_gp, pid);
		EXPECT_EQ(x32_gpp, ppid);
	}

	// This thread's events are those of the two 64-bit calls alone.
	std::vector<morix::DecodedEvent> mine;
	for (const morix::DecodedEvent &e : evs)
		if (e.tid == ct::Tid())
			mine.push_back(e);
	ASSERT_EQ(mine.size(), 2u);
	EXPECT_EQ(mine[0].type, PPME_SYSCALL_X);
	EXPECT_EQ(gt::U(mine[0], "nativeID"), (uint64_t)SYS_getpid);
	EXPECT_EQ(mine[1].type, PPME_SYSCALL_X);
	EXPECT_EQ(gt::U(mine[1], "nativeID"), (uint64_t)SYS_getppid);
	EXPECT_TRUE(gt::Of(evs, PPME_WRITEV_X).empty()) << "a 32-bit getpid taken for writev";
}

} // namespace
