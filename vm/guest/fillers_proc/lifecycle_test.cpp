// SPDX-License-Identifier: GPL-2.0-only
/*
 * The process lifecycle in the real kernel: fork, vfork, a thread, clone3,
 * a child in a pid namespace of its own, execve and execveat that succeed
 * and fail, control groups, an overlay mount, a controlling terminal,
 * set-user-id programs and capabilities, orphans and their new parent,
 * context switches and a delivered signal with its sender. Each event is
 * decoded by the library and checked against what this program knows.
 */
#include <fcntl.h>
#include <linux/sched.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "uapi/morix_syscall_names.h"
#include "vm/guest/support/events.h"
#include "vm/guest/support/native.h"

namespace {

using Events = std::vector<morix::DecodedEvent>;

// The tracepoints Run is given by the process tests. Syscall exit yields the caller's side of
// clone and the failed execs, fork the new task's first record, exec the record of an exec that
// succeeded, and process exit PPME_PROCEXIT_E. It expands to a braced list, so it can stand only
// where an initializer is accepted, such as a function argument.
#define PROC_TPS { TP_SYS_EXIT, TP_SCHED_PROC_FORK, TP_SCHED_PROC_EXEC, TP_SCHED_PROCESS_EXIT }

// The written clone_flags bits.
constexpr uint64_t kClFiles = 0x1, kClFs = 0x2, kClNewPid = 0x40, kClParentSettid = 0x200,
		   kClSighand = 0x800, kClSysvsem = 0x1000, kClThread = 0x2000, kClVm = 0x8000,
		   kClChildCleartid = 0x800000, kClChildSettid = 0x1000000, kClSettls = 0x2000000,
		   kClVfork = 0x8000000, kClChildInPidns = 0x20000000;
// Bits of the exec record's flags, which add up. The overlay test expects 0x8 | 0x1 = 0x9 while
// the program lies in the lower layer and 0x2 | 0x1 = 0x3 once it has been copied up.
constexpr uint64_t kExeWritable = 0x1, kExeUpper = 0x2, kExeLower = 0x8;
// Bits 0 to 37, that is 0x3fffffffff. The exec tests compare for equality, so one bit more or less
// in a record fails them.
constexpr uint64_t kAllCaps = (1ull << 38) - 1;

using gt::ReadAll;

std::string Bytes(const std::vector<uint8_t> &b)
{
	// Built from the range and not from a C string, so NULs inside the parameter are kept and
	// count in comparisons.
	return std::string(b.begin(), b.end());
}

// Strings each with its NUL, one after the other.
std::string Strs(const std::vector<std::string> &v)
{
	// { "a", "b" } becomes the four bytes a, NUL, b, NUL, the layout of the args and env
	// parameters; an empty list gives an empty string.
	std::string out;
	for (const std::string &s : v)
		out += s + '\0';
	return out;
}

// NULL-terminated pointers to the strings of v.
std::vector<char *> Ptrs(std::vector<std::string> &v)
{
	// The pointers lead into the strings of v itself, so v must outlive the result and must not be
	// changed while it is in use.
	std::vector<char *> out;
	for (std::string &s : v)
		out.push_back(s.data());
	out.push_back(nullptr);
	return out;
}

// The seconds are widened before the multiplication, so it is done in 64 bits: 1 s and 500000000
// ns give 1500000000.
uint64_t Ns(const struct timespec &t)
{
	return (uint64_t)t.tv_sec * 1000000000ull + t.tv_nsec;
}

// Blocks until pid has ended and returns the raw wait status, to be taken apart with WIFEXITED and
// WEXITSTATUS. Only an interrupted wait is repeated; any other error ends the loop with st still
// 0.
int WaitExit(pid_t pid)
{
	int st = 0;
	while (waitpid(pid, &st, 0) < 0 && errno == EINTR)
		;
	return st;
}

// The facts every snapshot of this process carries.
void ExpectSelf(const morix::DecodedEvent &e)
{
	// The values are compared with the process as it is now, so this must run in the thread that
	// made the call, with its parent, name and descriptor limit unchanged since then.
	SCOPED_TRACE(e.name);
	struct rlimit rl;
	// A failing ASSERT returns from this helper only; the calling test goes on.
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
	EXPECT_EQ(gt::I(e, "tid"), ct::Tid());
	EXPECT_EQ(gt::I(e, "pid"), getpid());
	EXPECT_EQ(gt::I(e, "ptid"), getppid());
	EXPECT_TRUE(gt::Empty(e, "cwd"));
	EXPECT_EQ(gt::U(e, "fdlimit"), (uint64_t)rl.rlim_cur);
	EXPECT_GT(gt::U(e, "pgft_min"), 0u);
	EXPECT_GT(gt::U(e, "vm_size"), 0u);
	EXPECT_GT(gt::U(e, "vm_rss"), 0u);
	std::string comm = ReadAll("/proc/self/comm");
	// The kernel ends /proc/self/comm with a newline, which the event does not carry.
	EXPECT_EQ(gt::S(e, "comm") + "\n", comm);
	std::string cg = Bytes(gt::B(e, "cgroups"));
	// rfind with position 0 tests the beginning: the list must start with the cpuset controller,
	// whatever group path follows.
	EXPECT_EQ(cg.rfind("cpuset=", 0), 0u) << cg;
}

// exe and args of this program: its command line.
void ExpectOwnArgs(const morix::DecodedEvent &e)
{
	std::string cmdline = ReadAll("/proc/self/cmdline");
	// The command line is a row of NUL-terminated strings. For "prog", NUL, "-x", NUL the first
	// NUL is at 4, so exe is "prog" and args is "-x" with its NUL.
	size_t nul = cmdline.find('\0');
	EXPECT_EQ(gt::S(e, "exe"), cmdline.substr(0, nul));
	// Without arguments the first NUL is also the last byte, and the parameter is expected to be
	// empty.
	if (nul + 1 == cmdline.size())
		EXPECT_TRUE(gt::Empty(e, "args"));
	else
		EXPECT_EQ(Bytes(gt::B(e, "args")), cmdline.substr(nul + 1));
}

TEST(Lifecycle, ForkParentChildAndExit)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t child = 0;
	int st = 0;
	auto evs = calls.Run({ SYS_clone }, [&] {
		child = fork();
		// _exit ends the child without the exit handlers and buffered output it inherited from the
		// test program.
		if (child == 0)
			_exit(3);
		calls.Follow(child);
		st = WaitExit(child);
	}, PROC_TPS);
	ASSERT_GT(child, 0);
	ASSERT_TRUE(WIFEXITED(st));

	// Parent and child both have a PPME_CLONE_X record. Without a task id One gives the one of
	// this thread; the child's has to be asked for by its id.
	const morix::DecodedEvent &p = gt::One(evs, PPME_CLONE_X);
	EXPECT_EQ(gt::Res(p), child);
	ExpectOwnArgs(p);
	ExpectSelf(p);
	// glibc's fork: clone(CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | SIGCHLD).
	EXPECT_EQ(gt::U(p, "flags"), kClChildSettid | kClChildCleartid);
	EXPECT_EQ(gt::U(p, "uid"), geteuid());
	EXPECT_EQ(gt::U(p, "gid"), getegid());
	// In the initial pid namespace the inner and outer ids are the same, and the start time of the
	// namespace's init is written as 0.
	EXPECT_EQ(gt::I(p, "vtid"), getpid());
	EXPECT_EQ(gt::I(p, "vpid"), getpid());
	EXPECT_EQ(gt::U(p, "pidns_init_start_ts"), 0u);

	// The new task, from the fork tracepoint: its own ids, nothing shared.
	const morix::DecodedEvent &c = gt::One(evs, PPME_CLONE_X, child);
	EXPECT_EQ(gt::Res(c), 0);
	ExpectOwnArgs(c);
	EXPECT_EQ(gt::I(c, "tid"), child);
	EXPECT_EQ(gt::I(c, "pid"), child);
	EXPECT_EQ(gt::I(c, "ptid"), getpid());
	// The call's own bits, such as the two settid ones in the parent's record, are not repeated in
	// the new task's record.
	EXPECT_EQ(gt::U(c, "flags"), 0u);
	EXPECT_EQ(gt::U(c, "uid"), geteuid());
	EXPECT_EQ(gt::U(c, "gid"), getegid());
	EXPECT_EQ(gt::I(c, "vtid"), child);
	EXPECT_EQ(gt::I(c, "vpid"), child);
	EXPECT_GT(gt::U(c, "vm_size"), 0u);
	// Its own return from clone is no event.
	EXPECT_EQ(gt::Of(evs, PPME_CLONE_X, child).size(), 1u);

	const morix::DecodedEvent &x = gt::One(evs, PPME_PROCEXIT_E, child);
	// The status has the layout of wait: exit code 3 is in the second byte, 3 << 8 = 768, and the
	// low bits, which would hold a signal, are 0. ret and sig are the two parts taken out of it.
	EXPECT_EQ(gt::I(x, "status"), 3 << 8);
	EXPECT_EQ(gt::I(x, "ret"), 3);
	EXPECT_EQ(gt::I(x, "sig"), 0);
	EXPECT_EQ(gt::U(x, "core"), 0u);
	EXPECT_EQ(gt::I(x, "reaper_tid"), 0) << "no children";
}

TEST(Lifecycle, VforkSharesTheAddressSpace)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t child = 0;
	const gt::NativeCalls &native = gt::Native();
	// Checks that the parts of the native description agree before they are used: the number to
	// capture must be named vfork where a vfork event is expected, and clone otherwise.
	EXPECT_STREQ(syscall_name_of(native.arch, native.vfork_nr),
		     native.vfork_exit == PPME_VFORK_X ? "vfork" : "clone");
	auto evs = calls.Run({ native.vfork_nr }, [&] {
		// The child runs on the parent's memory while the parent is suspended, so it may do
		// nothing but _exit. Its 0 in child is overwritten when the parent resumes and stores the
		// real id.
		child = vfork();
		if (child == 0)
			_exit(0);
		calls.Follow(child);
		WaitExit(child);
	}, PROC_TPS);
	// The parent's side is the call the C library makes: clone(CLONE_VM |
	// CLONE_VFORK | SIGCHLD) on arm64, which has no vfork, or vfork.
	const morix::DecodedEvent &p = gt::One(evs, native.vfork_exit);
	EXPECT_EQ(gt::Res(p), child);
	EXPECT_EQ(gt::U(p, "flags"), native.vfork_flags_shown ? kClVm | kClVfork : 0u);
	const morix::DecodedEvent &c = gt::One(evs, PPME_CLONE_X, child);
	// The child borrows the parent's memory until it exits, yet its own record must show no
	// sharing; compare the thread's record in the next test.
	EXPECT_EQ(gt::U(c, "flags"), 0u) << "a process of its own";
	EXPECT_EQ(gt::I(c, "pid"), child);
}

TEST(Lifecycle, ThreadByClone3)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	// Static because the thread function captures nothing: only a lambda without captures converts
	// to the function pointer pthread_create takes.
	static pid_t tid;
	pthread_t th;
	auto evs = calls.Run({ SYS_clone, SYS_clone3 }, [&] {
		ASSERT_EQ(pthread_create(&th, nullptr, [](void *) -> void * {
			tid = (pid_t)syscall(SYS_gettid);
			return nullptr;
		}, nullptr), 0);
		pthread_join(th, nullptr);
		// The join returns when the thread's tid is cleared, before the
		// kernel's exit tracepoint of the thread: wait until it is gone.
		std::string task = "/proc/self/task/" + std::to_string(tid);
		// Up to 5000 waits of a millisecond, so at least 5 s before giving up; the checks below
		// then run in either case.
		for (int i = 0; i < 5000 && access(task.c_str(), F_OK) == 0; i++)
			usleep(1000);
		// The id is handed over only after the thread has gone, and its fork and exit records are
		// still expected below.
		calls.Follow(tid);
	}, PROC_TPS);
	ASSERT_GT(tid, 0);
	// glibc makes threads with clone3, or clone where that is missing.
	auto parents = gt::Of(evs, PPME_CLONE3_X, ct::Tid());
	if (parents.empty())
		parents = gt::Of(evs, PPME_CLONE_X, ct::Tid());
	ASSERT_EQ(parents.size(), 1u);
	const morix::DecodedEvent &p = parents[0];
	EXPECT_EQ(gt::Res(p), tid);
	uint64_t want = kClVm | kClFs | kClFiles | kClSighand | kClThread | kClSysvsem | kClSettls |
			kClParentSettid | kClChildCleartid;
	EXPECT_EQ(gt::U(p, "flags"), want);
	ExpectSelf(p);
	const morix::DecodedEvent &c = gt::One(evs, PPME_CLONE_X, tid);
	// Of the nine bits in the caller's record only these four are expected in the thread's own.
	EXPECT_EQ(gt::U(c, "flags"), kClVm | kClThread | kClSighand | kClFiles);
	EXPECT_EQ(gt::I(c, "tid"), tid);
	EXPECT_EQ(gt::I(c, "pid"), getpid());
	EXPECT_EQ(gt::I(c, "vtid"), tid);
	EXPECT_EQ(gt::I(c, "vpid"), getpid());
	ExpectOwnArgs(c);
	// A thread's exit: the process has other threads, no children of its own.
	const morix::DecodedEvent &x = gt::One(evs, PPME_PROCEXIT_E, tid);
	EXPECT_EQ(gt::I(x, "reaper_tid"), 0);
}

TEST(Lifecycle, Clone3ItsFlagsAndAnUnreadableBlock)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t child = 0, ptid = 0;
	long bad = 0;
	auto evs = calls.Run({ SYS_clone3 }, [&] {
		struct clone_args ca;
		// clone3 rejects a block with stray values, so the unused fields must be zero. A zero
		// stack lets the child go on upon a copy of the caller's, as after fork.
		memset(&ca, 0, sizeof(ca));
		ca.flags = CLONE_PARENT_SETTID;
		ca.parent_tid = (uint64_t)(uintptr_t)&ptid;
		ca.exit_signal = SIGCHLD;
		child = (pid_t)syscall(SYS_clone3, &ca, sizeof(ca));
		// The raw call bypasses the C library's fork handling, so the child makes a single raw
		// call and ends.
		if (child == 0)
			syscall(SYS_exit_group, 0);
		calls.Follow(child);
		WaitExit(child);
		// 64 bytes is the size of the first form of the block, so the size is accepted and the
		// failure comes from reading the null pointer, as EFAULT. A smaller size would fail with
		// EINVAL before that.
		bad = gt::Result(syscall(SYS_clone3, nullptr, 64));
	}, PROC_TPS);
	ASSERT_GT(child, 0);
	EXPECT_EQ(ptid, child);
	auto parent = gt::Of(evs, PPME_CLONE3_X, ct::Tid());
	// The records come in the order of the calls: 0 is the one that succeeded, 1 the one with the
	// null block.
	ASSERT_EQ(parent.size(), 2u);
	EXPECT_EQ(gt::Res(parent[0]), child);
	EXPECT_EQ(gt::U(parent[0], "flags"), kClParentSettid);
	EXPECT_EQ(gt::Res(parent[1]), bad);
	EXPECT_EQ(bad, -EFAULT);
	EXPECT_EQ(gt::U(parent[1], "flags"), 0u) << "no block to read";
	// The failed call's record has neither exe nor args, while the facts about the calling task,
	// checked by ExpectSelf, are still filled in.
	EXPECT_EQ(gt::S(parent[1], "exe"), "");
	EXPECT_TRUE(gt::Empty(parent[1], "args"));
	ExpectSelf(parent[1]);
	const morix::DecodedEvent &c = gt::One(evs, PPME_CLONE_X, child);
	EXPECT_EQ(gt::I(c, "pid"), child);
}

TEST(Lifecycle, ChildInANewPidNamespace)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t child = 0;
	auto evs = calls.Run({ SYS_clone }, [&] {
		// The order of the arguments after the flags differs between architectures; as all are
		// zero it does not matter here. The null stack again means a copy of the caller's.
		child = (pid_t)syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, 0, 0, 0, 0);
		if (child == 0)
			syscall(SYS_exit_group, 0);
		calls.Follow(child);
		WaitExit(child);
	}, PROC_TPS);
	ASSERT_GT(child, 0) << strerror(errno);
	const morix::DecodedEvent &p = gt::One(evs, PPME_CLONE_X);
	EXPECT_EQ(gt::U(p, "flags"), kClNewPid) << "the caller is in the initial namespace";
	EXPECT_EQ(gt::U(p, "pidns_init_start_ts"), 0u);
	const morix::DecodedEvent &c = gt::One(evs, PPME_CLONE_X, child);
	EXPECT_EQ(gt::U(c, "flags"), kClChildInPidns);
	// The first task of a new namespace has id 1 inside it, while tid below keeps the id seen from
	// the initial namespace.
	EXPECT_EQ(gt::I(c, "vtid"), 1);
	EXPECT_EQ(gt::I(c, "vpid"), 1);
	EXPECT_EQ(gt::I(c, "tid"), child);
	// The namespace's init task is the new task itself, started just now.
	struct timespec now;
	// Read after the run and on the monotonic clock, so the start time cannot lie beyond it. The
	// 60 s bound below catches a value in another unit or one that belongs to an older init.
	clock_gettime(CLOCK_MONOTONIC, &now);
	uint64_t start = gt::U(c, "pidns_init_start_ts");
	EXPECT_GT(start, 0u);
	EXPECT_LE(start, Ns(now));
	EXPECT_GT(start + 60ull * 1000000000ull, Ns(now));
}

// Runs prog with argv and envp in a child, which first does what prepare
// says; returns the child's id after it ended.
pid_t ExecChild(gt::Calls &calls, const std::string &prog, std::vector<std::string> argv,
		std::vector<std::string> envp, const std::function<void()> &prepare = nullptr)
{
	// Both arrays are made before the fork and point into this function's own copies of the
	// strings, so the child has only to prepare and execute.
	std::vector<char *> a = Ptrs(argv), e = Ptrs(envp);
	pid_t child = fork();
	if (child == 0) {
		if (prepare)
			prepare();
		execve(prog.c_str(), a.data(), e.data());
		// Reached only when execve failed. The code 127, like the codes with which a prepare
		// function gives up, makes the check of the status below fail.
		_exit(127);
	}
	calls.Follow(child);
	int st = WaitExit(child);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << prog << " status " << st;
	return child;
}

// Compares the record with a stat taken now, so the file must still be there and be unchanged
// since the exec: a chmod in between, for example, would move its ctime.
void ExpectProgramFile(const morix::DecodedEvent &e, const std::string &path)
{
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
	EXPECT_EQ(gt::U(e, "exe_ino"), (uint64_t)st.st_ino);
	EXPECT_EQ(gt::U(e, "exe_ino_ctime"), Ns(st.st_ctim));
	EXPECT_EQ(gt::U(e, "exe_ino_mtime"), Ns(st.st_mtim));
	char resolved[PATH_MAX];
	// stat followed symbolic links, and realpath does the same for the name. This lets a caller
	// pass /proc/self/exe and have the program's real path compared.
	ASSERT_TRUE(realpath(path.c_str(), resolved));
	EXPECT_EQ(gt::S(e, "trusted_exepath"), resolved);
}

TEST(Lifecycle, ExecveOfAProgramWithItsArgumentsAndEnvironment)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t child = 0;
	auto evs = calls.Run({ SYS_execve }, [&] {
		child = ExecChild(calls, "/bin/busybox", { "busybox", "true", "one", "two words" },
				  { "A=1", "MORIX=proc" });
	}, PROC_TPS);
	// Exactly one event for a successful exec: from the exec tracepoint.
	auto execs = gt::Of(evs, PPME_EXECVE_X, child);
	ASSERT_EQ(execs.size(), 1u);
	const morix::DecodedEvent &e = execs[0];
	EXPECT_EQ(gt::Res(e), 0);
	// argv[0] is reported as exe, and args starts with argv[1]. The path given to execve is in
	// filename, so the two can differ as they do here.
	EXPECT_EQ(gt::S(e, "exe"), "busybox");
	EXPECT_EQ(Bytes(gt::B(e, "args")), Strs({ "true", "one", "two words" }));
	EXPECT_EQ(Bytes(gt::B(e, "env")), Strs({ "A=1", "MORIX=proc" }));
	EXPECT_EQ(gt::I(e, "tid"), child);
	EXPECT_EQ(gt::I(e, "pid"), child);
	EXPECT_EQ(gt::I(e, "ptid"), getpid());
	EXPECT_EQ(gt::S(e, "comm"), "busybox");
	EXPECT_EQ(gt::S(e, "filename"), "/bin/busybox");
	EXPECT_EQ(gt::I(e, "pgid"), getpgid(0)) << "the child stayed in our group";
	EXPECT_EQ(gt::I(e, "vpgid"), getpgid(0));
	// From here on the values are those of root with its full capabilities, which the child
	// inherits from this program.
	EXPECT_EQ(gt::U(e, "uid"), 0u);
	EXPECT_EQ(gt::U(e, "gid"), 0u);
	EXPECT_EQ(gt::U(e, "cap_permitted"), kAllCaps);
	EXPECT_EQ(gt::U(e, "cap_effective"), kAllCaps);
	EXPECT_EQ(gt::U(e, "flags"), kExeWritable) << "root may write its program";
	ExpectProgramFile(e, "/bin/busybox");
	const morix::DecodedEvent &x = gt::One(evs, PPME_PROCEXIT_E, child);
	EXPECT_EQ(gt::I(x, "status"), 0);
}

TEST(Lifecycle, ExecveArgumentsAndEnvironmentPastAPage)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	std::vector<std::string> argv = { "busybox", "true" }, envp;
	// Makes both lists longer than 4096 bytes: the arguments after argv[0] take 5 + 30 * 201 =
	// 6035 bytes, the environment 10 * 204 + 20 * 205 = 6140. The changing letters and numbers let
	// the comparison notice a part that is missing or out of place.
	for (int i = 0; i < 30; i++) {
		argv.push_back(std::string(200, 'a' + i % 26));
		envp.push_back("V" + std::to_string(i) + "=" + std::string(200, 'x'));
	}
	pid_t child = 0;
	long failed = 0;
	auto evs = calls.Run({ SYS_execve }, [&] {
		child = ExecChild(calls, "/bin/busybox", argv, envp);
		// The same arrays to a program that does not exist: gathered from
		// the caller's pointer arrays.
		std::vector<std::string> a2 = argv, e2 = envp;
		a2[0] = "/no/such/program";
		std::vector<char *> a = Ptrs(a2), e = Ptrs(e2);
		failed = gt::Result(execve("/no/such/program", a.data(), e.data()));
	}, PROC_TPS);
	EXPECT_EQ(failed, -ENOENT);
	std::string all_args, all_env;
	// Starts at 1 because argv[0] goes into exe.
	for (size_t i = 1; i < argv.size(); i++)
		all_args += argv[i] + '\0';
	for (const std::string &s : envp)
		all_env += s + '\0';

	const morix::DecodedEvent &e = gt::One(evs, PPME_EXECVE_X, child);
	std::string args = Bytes(gt::B(e, "args"));
	// The area holds "busybox", its NUL and the rest: 4096 bytes in all.
	EXPECT_EQ(args.size(), 4096u - 8u);
	// The limit falls inside the 21st long argument, and the last byte is a NUL in place of a
	// letter. So the text is compared one byte short of the size, 4087 of 4088 bytes.
	EXPECT_EQ(args.back(), '\0');
	EXPECT_EQ(args.substr(0, args.size() - 1), all_args.substr(0, args.size() - 1));
	std::string env = Bytes(gt::B(e, "env"));
	// The environment has 4096 bytes to itself. Ten entries of 204 and ten of 205 bytes fill 4090,
	// so the cut comes six bytes into V20, with a NUL as the last of them.
	EXPECT_EQ(env.size(), 4096u);
	EXPECT_EQ(env.back(), '\0');
	EXPECT_EQ(env.substr(0, 4095), all_env.substr(0, 4095));

	const morix::DecodedEvent &f = gt::One(evs, PPME_EXECVE_X);
	EXPECT_EQ(gt::Res(f), -ENOENT);
	EXPECT_EQ(gt::S(f, "exe"), "/no/such/program");
	std::string fargs = Bytes(gt::B(f, "args"));
	// "/no/such/program" and its NUL take 17 bytes of the area, which leaves 4079 for the
	// arguments.
	EXPECT_EQ(fargs.size(), 4096u - 17u);
	EXPECT_EQ(fargs.substr(0, fargs.size() - 1), all_args.substr(0, fargs.size() - 1));
	std::string fenv = Bytes(gt::B(f, "env"));
	EXPECT_EQ(fenv.size(), 4096u);
	EXPECT_EQ(fenv.substr(0, 4095), all_env.substr(0, 4095));
}

TEST(Lifecycle, FailedExecveAndExecveat)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	long r1 = 0, r2 = 0, r3 = 0;
	auto evs = calls.Run({ SYS_execve, SYS_execveat }, [&] {
		std::vector<std::string> argv = { "/no/such/prog", "a", "b" }, envp = { "X=1", "Y=" };
		std::vector<char *> a = Ptrs(argv), e = Ptrs(envp);
		r1 = gt::Result(execve("/no/such/prog", a.data(), e.data()));
		r2 = gt::Result(syscall(SYS_execveat, AT_FDCWD, "/no/such/prog", a.data(), e.data(), 0));
		// Arrays that cannot be read: the call fails, the event is written.
		// The program exists, so that every kernel gets as far as the
		// arrays: from 6.8 on execve opens the program before it counts
		// them, and a missing one would fail with ENOENT first.
		r3 = gt::Result(syscall(SYS_execve, "/proc/self/exe", (char **)8, (char **)8));
	}, PROC_TPS);
	EXPECT_EQ(r1, -ENOENT);
	EXPECT_EQ(r2, -ENOENT);
	EXPECT_EQ(r3, -EFAULT);
	auto ev = gt::Of(evs, PPME_EXECVE_X, ct::Tid());
	// The two failed execve calls, in call order; the failed execveat has an event type of its own
	// and is looked up further down.
	ASSERT_EQ(ev.size(), 2u);
	const morix::DecodedEvent &e = ev[0];
	EXPECT_EQ(gt::Res(e), -ENOENT);
	EXPECT_EQ(gt::S(e, "exe"), "/no/such/prog");
	EXPECT_EQ(Bytes(gt::B(e, "args")), Strs({ "a", "b" }));
	EXPECT_EQ(Bytes(gt::B(e, "env")), Strs({ "X=1", "Y=" }));
	EXPECT_EQ(gt::S(e, "filename"), "/no/such/prog");
	ExpectSelf(e);
	// The program the caller still runs.
	ExpectProgramFile(e, "/proc/self/exe");
	// The decoder's text form: the number with the name of the error in brackets.
	EXPECT_EQ(gt::Text(e, "res"), "-2(ENOENT)");

	// With unreadable arrays exe, args and env are empty, but the program's path is a separate
	// pointer and is still recorded.
	EXPECT_EQ(gt::Res(ev[1]), -EFAULT);
	EXPECT_EQ(gt::S(ev[1], "exe"), "");
	EXPECT_TRUE(gt::Empty(ev[1], "args"));
	EXPECT_TRUE(gt::Empty(ev[1], "env"));
	EXPECT_EQ(gt::S(ev[1], "filename"), "/proc/self/exe");

	const morix::DecodedEvent &at = gt::One(evs, PPME_EXECVEAT_X);
	EXPECT_EQ(gt::Res(at), -ENOENT);
	EXPECT_EQ(gt::S(at, "exe"), "/no/such/prog");
	EXPECT_EQ(Bytes(gt::B(at, "args")), Strs({ "a", "b" }));
	EXPECT_EQ(Bytes(gt::B(at, "env")), Strs({ "X=1", "Y=" }));
	// A change in the number of parameters of this event has to be repeated here.
	EXPECT_EQ(at.params.size(), 30u);
	ExpectProgramFile(at, "/proc/self/exe");
}

TEST(Lifecycle, ExecveatOfADescriptor)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	// O_CLOEXEC does no harm with a binary program. A script could not be run this way, as its
	// interpreter would find the descriptor closed.
	int fd = open("/bin/busybox", O_RDONLY | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	pid_t child = 0;
	auto evs = calls.Run({ SYS_execveat }, [&] {
		child = fork();
		if (child == 0) {
			const char *argv[] = { "busybox", "true", nullptr };
			const char *envp[] = { "Z=9", nullptr };
			syscall(SYS_execveat, fd, "", argv, envp, AT_EMPTY_PATH);
			_exit(127);
		}
		calls.Follow(child);
		int st = WaitExit(child);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
	}, PROC_TPS);
	close(fd);
	// A successful execveat is reported as execve, by the exec tracepoint.
	EXPECT_TRUE(gt::Of(evs, PPME_EXECVEAT_X, child).empty());
	const morix::DecodedEvent &e = gt::One(evs, PPME_EXECVE_X, child);
	EXPECT_EQ(gt::Res(e), 0);
	EXPECT_EQ(gt::S(e, "exe"), "busybox");
	EXPECT_EQ(Bytes(gt::B(e, "args")), Strs({ "true" }));
	EXPECT_EQ(Bytes(gt::B(e, "env")), Strs({ "Z=9" }));
	// With an empty path the kernel makes up the name from the descriptor's number: descriptor 5
	// gives "/dev/fd/5".
	EXPECT_EQ(gt::S(e, "filename"), "/dev/fd/" + std::to_string(fd));
	ExpectProgramFile(e, "/bin/busybox");
}

bool Sh(const std::string &cmd)
{
	return system(cmd.c_str()) == 0;
}

TEST(Lifecycle, ControlGroupOfItsOwn)
{
	mkdir("/sys/fs/cgroup", 0755);
	// EBUSY means that the hierarchy is mounted there already, which is just as good.
	if (mount("cgroup2", "/sys/fs/cgroup", "cgroup2", 0, nullptr) != 0 && errno != EBUSY)
		FAIL() << "mount cgroup2: " << strerror(errno);
	// A group has a controller only if its parent enables it for its children, so this comes
	// before the group is made. Without it the pids entry would not show the new group.
	ASSERT_TRUE(Sh("echo +pids > /sys/fs/cgroup/cgroup.subtree_control"));
	mkdir("/sys/fs/cgroup/morix-proc", 0755);
	// This process moves itself before the fork, so that its child starts in the group too and
	// both records can be checked.
	ASSERT_TRUE(Sh("echo " + std::to_string(getpid()) + " > /sys/fs/cgroup/morix-proc/cgroup.procs"));

	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t child = 0;
	auto evs = calls.Run({ SYS_clone }, [&] {
		child = fork();
		if (child == 0)
			_exit(0);
		calls.Follow(child);
		WaitExit(child);
	}, PROC_TPS);
	// A group that still has a process in it cannot be removed, so this process goes back to the
	// root group first.
	Sh("echo " + std::to_string(getpid()) + " > /sys/fs/cgroup/cgroup.procs");
	rmdir("/sys/fs/cgroup/morix-proc");

	for (pid_t tid : { (pid_t)ct::Tid(), child }) {
		SCOPED_TRACE(tid);
		const morix::DecodedEvent &e = gt::One(evs, PPME_CLONE_X, tid);
		std::string cg = Bytes(gt::B(e, "cgroups"));
		// Strs adds the closing NUL, so the whole path has to match; "/morix-proc2" would not.
		EXPECT_NE(cg.find(Strs({ "pids=/morix-proc" })), std::string::npos) << cg;
		// Controllers not enabled below the root: the root group.
		EXPECT_EQ(cg.rfind(Strs({ "cpuset=/" }), 0), 0u) << cg;
		EXPECT_EQ(cg.back(), '\0');
	}
}

using gt::CopyFile;

TEST(Lifecycle, ProgramOnAnOverlayMount)
{
	// The file system may be built in or loaded already; only otherwise is the module inserted.
	if (!Sh("grep -qw overlay /proc/filesystems") &&
	    !Sh("insmod /lib/modules/overlay.ko"))
		GTEST_SKIP() << "no overlay file system in this kernel";
	const std::string d = "/tmp/ovl";
	Sh("umount " + d + "/merged 2>/dev/null; rm -rf " + d);
	// The empty string comes first because it makes the directory that holds the others.
	for (const char *s : { "", "/lower", "/upper", "/work", "/merged" })
		ASSERT_EQ(mkdir((d + s).c_str(), 0755), 0) << s;
	ASSERT_TRUE(CopyFile("/bin/busybox", d + "/lower/bb", 0755));
	std::string opts = "lowerdir=" + d + "/lower,upperdir=" + d + "/upper,workdir=" + d + "/work";
	ASSERT_EQ(mount("overlay", (d + "/merged").c_str(), "overlay", 0, opts.c_str()), 0)
		<< strerror(errno);

	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t lower = 0, upper = 0;
	auto evs = calls.Run({ SYS_execve }, [&] {
		// Must run before the change of mode below: both programs have the same path, and only the
		// layer the file is in tells them apart.
		lower = ExecChild(calls, d + "/merged/bb", { "busybox", "true" }, {});
		// A change of mode copies the file up.
		ASSERT_EQ(chmod((d + "/merged/bb").c_str(), 0775), 0);
		upper = ExecChild(calls, d + "/merged/bb", { "busybox", "true" }, {});
	}, PROC_TPS);
	umount((d + "/merged").c_str());

	const morix::DecodedEvent &l = gt::One(evs, PPME_EXECVE_X, lower);
	// The same path gives 0x9 here and 0x3 after the copy up; writable holds for both, as root
	// runs them.
	EXPECT_EQ(gt::U(l, "flags"), kExeLower | kExeWritable);
	EXPECT_EQ(gt::S(l, "trusted_exepath"), d + "/merged/bb");
	const morix::DecodedEvent &u = gt::One(evs, PPME_EXECVE_X, upper);
	EXPECT_EQ(gt::U(u, "flags"), kExeUpper | kExeWritable);
	EXPECT_EQ(gt::S(u, "trusted_exepath"), d + "/merged/bb");
}

TEST(Lifecycle, PseudoTerminalAsControllingTerminal)
{
	mkdir("/dev/pts", 0755);
	if (mount("devpts", "/dev/pts", "devpts", 0, "ptmxmode=0666") != 0 && errno != EBUSY)
		FAIL() << "mount devpts: " << strerror(errno);
	// O_NOCTTY keeps the terminal from becoming this program's own controlling terminal.
	int master = posix_openpt(O_RDWR | O_NOCTTY);
	ASSERT_GE(master, 0) << strerror(errno);
	ASSERT_EQ(grantpt(master), 0);
	ASSERT_EQ(unlockpt(master), 0);
	std::string slave = ptsname(master);
	struct stat st;
	ASSERT_EQ(stat(slave.c_str(), &st), 0);

	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t child = 0;
	auto evs = calls.Run({ SYS_execve }, [&] {
		child = ExecChild(calls, "/bin/busybox", { "busybox", "true" }, {}, [&] {
			// Only a session leader without a terminal can take one. The call succeeds because a
			// freshly forked child does not lead a process group; it also makes the child's id its
			// group id, which is checked below.
			setsid();
			int fd = open(slave.c_str(), O_RDWR); // the session's terminal now
			if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0)
				_exit(126);
		});
	}, PROC_TPS);
	close(master);
	const morix::DecodedEvent &e = gt::One(evs, PPME_EXECVE_X, child);
	unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
	EXPECT_EQ(maj, 136u);
	// The device number in the kernel's encoding: the low eight bits of the minor, the major above
	// them, and the rest of the minor from bit 20 on. Major 136 with minor 0 gives 0x8800, with
	// minor 300 (0x12c) it gives 0x10882c.
	EXPECT_EQ(gt::U(e, "tty"), (uint64_t)((min & 0xff) | (maj << 8) | ((min & ~0xffu) << 12)));
	EXPECT_EQ(gt::I(e, "pgid"), child) << "a session and group of its own";
	EXPECT_EQ(gt::I(e, "vpgid"), child);
	// This program has no controlling terminal.
	EXPECT_TRUE(gt::Of(evs, PPME_EXECVE_X, ct::Tid()).empty());
}

TEST(Lifecycle, CredentialsSetUserIdAndCapabilities)
{
	const std::string suid = "/tmp/morix-suid-bb";
	ASSERT_TRUE(CopyFile("/bin/busybox", suid, 04755));
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t plain = 0, setuid_child = 0;
	auto as_user = [] {
		// Written while the child is still root, since the change of ids below takes the privilege
		// away. The temporary stream is flushed and closed at the end of the statement.
		std::ofstream("/proc/self/loginuid") << 1234;
		// The group ids go first: once the user ids are changed, the process may no longer set
		// them.
		if (setresgid(100, 100, 100) || setresuid(1000, 1000, 1000))
			_exit(125);
	};
	auto evs = calls.Run({ SYS_execve }, [&] {
		plain = ExecChild(calls, "/bin/busybox", { "busybox", "true" }, {}, as_user);
		setuid_child = ExecChild(calls, suid, { "busybox", "true" }, {}, as_user);
	}, PROC_TPS);
	// Only after the run, as the second child executes this file.
	unlink(suid.c_str());

	const morix::DecodedEvent &p = gt::One(evs, PPME_EXECVE_X, plain);
	EXPECT_EQ(gt::U(p, "uid"), 1000u);
	EXPECT_EQ(gt::U(p, "gid"), 100u);
	EXPECT_EQ(gt::U(p, "loginuid"), 1234u);
	EXPECT_EQ(gt::U(p, "cap_permitted"), 0u);
	EXPECT_EQ(gt::U(p, "cap_effective"), 0u);
	EXPECT_EQ(gt::U(p, "flags"), 0u) << "root's program, not writable by uid 1000";
	// Set-user-id root: effective root again, with every capability.
	const morix::DecodedEvent &s = gt::One(evs, PPME_EXECVE_X, setuid_child);
	// uid in the record is the effective one, 0 through the set-user-id bit. The group stays 100
	// because the file has no set-group-id bit, and loginuid is untouched by the exec.
	EXPECT_EQ(gt::U(s, "uid"), 0u);
	EXPECT_EQ(gt::U(s, "gid"), 100u);
	EXPECT_EQ(gt::U(s, "cap_permitted"), kAllCaps);
	EXPECT_EQ(gt::U(s, "cap_effective"), kAllCaps);
	EXPECT_EQ(gt::U(s, "loginuid"), 1234u);
	EXPECT_EQ(gt::U(s, "flags"), kExeWritable) << "effective root may write it";
}

// A child whose own child outlives it: the orphan's new parent.
pid_t OrphanMaker(gt::Calls &calls, pid_t *grandchild)
{
	// The grandchild's id comes back on one pipe; the grandchild waits on
	// another until this process closes its end. One pipe for both would
	// let the grandchild's read take a byte of the id.
	int id[2], release[2];
	EXPECT_EQ(pipe(id), 0);
	EXPECT_EQ(pipe(release), 0);
	pid_t child = fork();
	if (child == 0) {
		close(id[0]);
		// Has to happen before the second fork. If the grandchild inherited this end, its read
		// would wait for itself and never see the end of the pipe.
		close(release[1]);
		pid_t g = fork();
		if (g == 0) {
			char c;
			close(id[1]);
			while (read(release[0], &c, 1) < 0 && errno == EINTR)
				;
			_exit(0);
		}
		if (write(id[1], &g, sizeof(g)) != sizeof(g))
			_exit(1);
		_exit(7);
	}
	// With this end closed here, the read below returns 0 instead of blocking forever if the child
	// dies before it has written the id.
	close(id[1]);
	close(release[0]);
	ssize_t got;
	while ((got = read(id[0], grandchild, sizeof(*grandchild))) < 0 && errno == EINTR)
		;
	if (got != sizeof(*grandchild) || *grandchild <= 0)
		ADD_FAILURE() << "no grandchild: read " << got << ", " << strerror(errno);
	close(id[0]);
	calls.Follow(child);
	calls.Follow(*grandchild);
	// The child must have ended before the grandchild is released: only a child that leaves a
	// living orphan behind has a new parent to report.
	WaitExit(child);
	close(release[1]); // the grandchild's read ends now
	return child;
}

TEST(Lifecycle, OrphansAndTheirNewParent)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t child = 0, grand = 0, child2 = 0, grand2 = 0;
	auto evs = calls.Run({ SYS_clone }, [&] {
		child = OrphanMaker(calls, &grand);
		// As a sub-reaper, this process adopts them.
		ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
		child2 = OrphanMaker(calls, &grand2);
		// Cleared again so that later tests run without it; the grandchild adopted in the meantime
		// stays with this process.
		ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
		// Possible only because grand2 became this process's child when child2 ended. The first
		// grandchild went to init and cannot be waited for here, hence the sleep.
		WaitExit(grand2);
		usleep(100 * 1000); // the first grandchild ends, adopted by init
	}, PROC_TPS);
	const morix::DecodedEvent &x1 = gt::One(evs, PPME_PROCEXIT_E, child);
	EXPECT_EQ(gt::I(x1, "ret"), 7);
	EXPECT_EQ(gt::I(x1, "reaper_tid"), 1) << "no sub-reaper: the init task";
	const morix::DecodedEvent &x2 = gt::One(evs, PPME_PROCEXIT_E, child2);
	EXPECT_EQ(gt::I(x2, "reaper_tid"), getpid()) << "the sub-reaper's first live thread";
	const morix::DecodedEvent &g2 = gt::One(evs, PPME_PROCEXIT_E, grand2);
	// The grandchild leaves no children, so there is no new parent to name.
	EXPECT_EQ(gt::I(g2, "reaper_tid"), 0);
	// The grandchildren's fork events name their parents.
	EXPECT_EQ(gt::I(gt::One(evs, PPME_CLONE_X, grand), "ptid"), child);
	EXPECT_EQ(gt::I(gt::One(evs, PPME_CLONE_X, grand2), "ptid"), child2);
}

TEST(Lifecycle, KilledBySignal)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t child = 0;
	auto evs = calls.Run({ SYS_clone }, [&] {
		child = fork();
		if (child == 0) {
			pause();
			_exit(0);
		}
		calls.Follow(child);
		// The child need not have reached pause yet, as SIGKILL ends it at any point.
		kill(child, SIGKILL);
		WaitExit(child);
	}, PROC_TPS);
	const morix::DecodedEvent &x = gt::One(evs, PPME_PROCEXIT_E, child);
	// Death by a signal puts the signal number in the low bits, so the status is plain 9 and the
	// exit code above it is 0; compare 3 << 8 for an exit with code 3.
	EXPECT_EQ(gt::I(x, "status"), 9);
	EXPECT_EQ(gt::I(x, "ret"), 0);
	EXPECT_EQ(gt::I(x, "sig"), 9);
	EXPECT_EQ(gt::U(x, "core"), 0u);
	EXPECT_EQ(gt::Text(x, "sig"), "SIGKILL");
}

// The only thing the handler writes, in a type that may be set from a signal handler; volatile
// makes the waiting loop read it anew each time.
volatile sig_atomic_t g_got;

TEST(Lifecycle, SignalDeliveredWithItsSender)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = [](int) { g_got = 1; };
	ASSERT_EQ(sigaction(SIGTERM, &sa, nullptr), 0);
	pid_t child = 0;
	// No system calls are captured here, only the signal delivery tracepoint.
	auto evs = calls.Run({}, [&] {
		child = fork();
		if (child == 0) {
			kill(getppid(), SIGTERM);
			_exit(0);
		}
		calls.Follow(child);
		WaitExit(child);
		// Keeps the capture running until the handler has run, so the delivery falls inside it.
		while (!g_got)
			usleep(1000);
	}, { TP_SIGNAL_DELIVER });
	signal(SIGTERM, SIG_DFL);
	auto sigs = gt::Of(evs, PPME_SIGNALDELIVER_E, ct::Tid());
	bool found = false;
	// Other signals may reach this thread during the run, so the one sent by the child is picked
	// out by its number.
	for (const auto &e : sigs)
		if (gt::I(e, "sig") == SIGTERM) {
			found = true;
			EXPECT_EQ(gt::I(e, "spid"), child);
			EXPECT_EQ(gt::I(e, "dpid"), ct::Tid());
			EXPECT_EQ(gt::Text(e, "sig"), "SIGTERM");
		}
	EXPECT_TRUE(found);
}

// The value of a /proc/self/status line in kB, or 0 if no line starts with key. The key includes
// the colon: for "VmSize:" strtoull skips the blanks after it and stops before " kB".
uint64_t StatusKb(const char *key)
{
	std::istringstream in(ReadAll("/proc/self/status"));
	std::string line;
	while (std::getline(in, line))
		if (line.rfind(key, 0) == 0)
			return strtoull(line.c_str() + strlen(key), nullptr, 10);
	return 0;
}

TEST(Lifecycle, ContextSwitchesOfThisThread)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	// The size can change while the capture runs, so it is read on both sides of it and each
	// record has to lie between the two values, whichever is larger.
	uint64_t size_before = StatusKb("VmSize:");
	auto evs = calls.Run({}, [&] {
		for (int i = 0; i < 5; i++)
			usleep(2000);
	}, { TP_SCHED_SWITCH });
	uint64_t size_after = StatusKb("VmSize:");
	auto sw = gt::Of(evs, PPME_SWITCH_E, ct::Tid());
	// A lower bound only, since the thread can also be switched out at other moments than the five
	// sleeps.
	ASSERT_GE(sw.size(), 5u) << "each sleep switches away";
	for (const auto &e : sw) {
		// The record belongs to the thread that leaves the processor, and next is the one that
		// takes over, so it cannot be the same thread.
		EXPECT_NE(gt::I(e, "next"), ct::Tid());
		EXPECT_GE(gt::U(e, "vm_size"), std::min(size_before, size_after));
		EXPECT_LE(gt::U(e, "vm_size"), std::max(size_before, size_after));
		EXPECT_GT(gt::U(e, "vm_rss"), 0u);
		EXPECT_GT(gt::U(e, "pgft_min"), 0u);
	}
}

} // namespace
