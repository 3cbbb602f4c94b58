// SPDX-License-Identifier: GPL-2.0-only
/*
 * User memory that is resident but whose page-table entry is old: fork marks
 * every entry of the child old, and MADV_COLD marks them old in the caller.
 * On cores that set the access flag in software (Cortex-A53/A57/A72; the
 * lane's qemu cortex-a72) the first access to such a page takes a fault, so
 * a read with page faults disabled fails although the page is there. The
 * module must still read what is there: the argument area of a process that
 * forks, and the path of an enter event.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "vm/guest/support/events.h"

#ifndef MADV_COLD
#define MADV_COLD 20
#endif

namespace {

#define PROC_TPS { TP_SYS_EXIT, TP_SCHED_PROC_FORK, TP_SCHED_PROC_EXEC, TP_SCHED_PROCESS_EXIT }

using gt::ReadAll;

int WaitExit(pid_t pid)
{
	int st = 0;
	while (waitpid(pid, &st, 0) < 0 && errno == EINTR)
		;
	return st;
}

// exe and args as the record should carry them: this program's command line
// (read before any fork, and from this process, whose pages stay young).
struct CmdLine {
	std::string exe, args;
	CmdLine()
	{
		std::string all = ReadAll("/proc/self/cmdline");
		size_t nul = all.find('\0');
		exe = all.substr(0, nul);
		args = nul + 1 < all.size() ? all.substr(nul + 1) : "";
	}
};

void ExpectArgs(const morix::DecodedEvent &e, const CmdLine &want)
{
	SCOPED_TRACE(std::string(e.name) + " of " + std::to_string(e.tid));
	EXPECT_EQ(gt::S(e, "exe"), want.exe);
	if (want.args.empty()) {
		EXPECT_TRUE(gt::Empty(e, "args"));
	} else {
		std::vector<uint8_t> b = gt::B(e, "args");
		EXPECT_EQ(std::string(b.begin(), b.end()), want.args);
	}
}

// A forked, not exec'd child forks again: the pages of the child, its
// argument area among them, are all old when it calls fork.
TEST(ColdPages, ForkedChildForksAgain)
{
	CmdLine want;
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t child = 0, grandchild = 0;
	int pfd[2];
	ASSERT_EQ(pipe(pfd), 0);
	auto evs = calls.Run({ SYS_clone }, [&] {
		child = fork();
		if (child == 0) {
			// Touches nothing but its stack: no argv, no environment.
			pid_t g = (pid_t)syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
			if (g == 0)
				syscall(SYS_exit_group, 0);
			syscall(SYS_write, pfd[1], &g, sizeof(g));
			int st;
			syscall(SYS_wait4, g, &st, 0, 0);
			syscall(SYS_exit_group, 0);
		}
		calls.Follow(child);
		if (read(pfd[0], &grandchild, sizeof(grandchild)) != sizeof(grandchild))
			grandchild = 0;
		calls.Follow(grandchild);
		WaitExit(child);
	}, PROC_TPS);
	close(pfd[0]);
	close(pfd[1]);
	ASSERT_GT(child, 0);
	ASSERT_GT(grandchild, 0);

	// The child's own clone exit (it is the parent of the grandchild) and
	// the grandchild's record from the fork tracepoint.
	auto parent = gt::Of(evs, PPME_CLONE_X, child);
	ASSERT_EQ(parent.size(), 2u) << "the child's record and its clone's exit";
	for (const morix::DecodedEvent &e : parent)
		ExpectArgs(e, want);
	const morix::DecodedEvent &g = gt::One(evs, PPME_CLONE_X, grandchild);
	EXPECT_EQ(gt::Res(g), 0);
	ExpectArgs(g, want);
}

// The argument area and its start and end, from /proc/self/stat (fields 48
// and 49: arg_start, arg_end).
bool ArgArea(uintptr_t *start, uintptr_t *end)
{
	std::string st = ReadAll("/proc/self/stat");
	size_t p = st.rfind(')');
	if (p == std::string::npos)
		return false;
	std::istringstream in(st.substr(p + 2));
	std::string f;
	// Field 3 is the first after the command name.
	for (int i = 3; i < 48 && (in >> f); i++)
		;
	unsigned long a = 0, b = 0;
	if (!(in >> a >> b))
		return false;
	*start = a;
	*end = b;
	return a && b > a;
}

// This process marks its own argument pages cold and then clones without
// touching them: its clone exit and the child's record read them.
TEST(ColdPages, ArgumentPagesMarkedColdThenClone)
{
	CmdLine want;
	uintptr_t start, end;
	ASSERT_TRUE(ArgArea(&start, &end));
	long pg = sysconf(_SC_PAGESIZE);
	uintptr_t first = start & ~(uintptr_t)(pg - 1);
	size_t len = ((end + pg - 1) & ~(uintptr_t)(pg - 1)) - first;
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t child = 0;
	long cold = 0;
	auto evs = calls.Run({ SYS_clone }, [&] {
		cold = syscall(SYS_madvise, first, len, MADV_COLD);
		child = (pid_t)syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
		if (child == 0)
			syscall(SYS_exit_group, 0);
		calls.Follow(child);
		WaitExit(child);
	}, PROC_TPS);
	ASSERT_EQ(cold, 0) << strerror(errno);
	ASSERT_GT(child, 0);
	const morix::DecodedEvent &p = gt::One(evs, PPME_CLONE_X);
	EXPECT_EQ(gt::Res(p), child);
	ExpectArgs(p, want);
	const morix::DecodedEvent &c = gt::One(evs, PPME_CLONE_X, child);
	ExpectArgs(c, want);
}

// The path of an openat enter event lies in a page the parent wrote before
// the fork and the child never touched: the kernel reads it only after the
// enter event is written.
TEST(ColdPages, OpenatPathInAPageTheChildNeverTouched)
{
	long pg = sysconf(_SC_PAGESIZE);
	// The path starts near the end of one page and ends in the next: both
	// old in the child.
	char *area = (char *)mmap(nullptr, 2 * pg, PROT_READ | PROT_WRITE,
				  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(area, MAP_FAILED);
	std::string path = "/dev/" + std::string(40, 'x') + "/null";
	char *at = area + pg - 20;
	memset(area, 'z', 2 * pg);
	memcpy(at, path.c_str(), path.size() + 1);
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t child = 0;
	auto evs = calls.Run({ SYS_openat }, [&] {
		child = (pid_t)syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
		if (child == 0) {
			syscall(SYS_openat, AT_FDCWD, at, O_RDONLY, 0);
			syscall(SYS_exit_group, 0);
		}
		calls.Follow(child);
		WaitExit(child);
	});
	ASSERT_GT(child, 0);
	const morix::DecodedEvent &e = gt::One(evs, PPME_OPENAT_E, child);
	EXPECT_EQ(gt::S(e, "name"), path);
	// The exit event reads it after the kernel has touched it.
	const morix::DecodedEvent &x = gt::One(evs, PPME_OPENAT_X, child);
	EXPECT_EQ(gt::Res(x), -ENOENT);
	EXPECT_EQ(gt::S(x, "name"), path);
	munmap(area, 2 * pg);
}

} // namespace
