// SPDX-License-Identifier: GPL-2.0-only
/*
 * Events of the generic fillers, decoded by the library: the generic exit
 * of a call without events of its own, and autofilled rows.
 */
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "uapi/morix_syscall_names.h"
#include "vm/guest/support/events.h"

namespace {

TEST(Generic, ExitNamesTheCall)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	auto evs = calls.Run({ SYS_getppid }, [] { syscall(SYS_getppid); });
	const morix::DecodedEvent &x = gt::One(evs, PPME_SYSCALL_X);
	EXPECT_EQ(gt::U(x, "nativeID"), (uint64_t)SYS_getppid);
	EXPECT_NE(gt::U(x, "ID"), 0u);
}

TEST(Generic, AutofilledResultAndPath)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	long r = 0;
	auto evs = calls.Run({ SYS_chroot }, [&] { r = gt::Result(syscall(SYS_chroot, "/no/such/root")); });
	const morix::DecodedEvent &x = gt::One(evs, PPME_CHROOT_X);
	EXPECT_EQ(r, -ENOENT);
	EXPECT_EQ(gt::Res(x), r);
	EXPECT_EQ(gt::S(x, "path"), "/no/such/root");
	EXPECT_EQ(gt::Text(x, "res"), "-2(ENOENT)");
}

} // namespace
