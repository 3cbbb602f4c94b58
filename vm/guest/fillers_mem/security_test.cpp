// SPDX-License-Identifier: GPL-2.0-only
/*
 * Signals, ptrace, ids, prctl, seccomp, bpf, pidfds, modules and keys in
 * the real kernel: each call made with known arguments, succeeding and
 * failing, and every parameter of its exit event checked as the library
 * decodes it. Calls that change the caller for good run in a child.
 * Module calls only ever take their refusal paths: no code is loaded.
 */
#include <fcntl.h>
#include <linux/bpf.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/keyctl.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "vm/guest/fillers_mem/child.h"
#include "vm/guest/support/events.h"

namespace {

// Runs real system calls under a gt::Calls object and compares the decoded exit events with what
// the caller itself saw. A test opens Calls, requires Ok(), then hands Run the call numbers and a
// lambda that stores each result in captured variables. Failed calls come back from Sys as
// negative errno values, so they compare directly with the event's result. Where a child makes the
// calls, Follow is given its pid inside the lambda, and Of or One later pick events by type and
// thread. Children report the step that failed through their exit status. Of's vectors are indexed
// in call order, so adding or moving a call shifts the indexes below it.
constexpr pid_t kNoSuchPid = 0x3ffffff0;

using gt::Sys;

// ---- signals ----------------------------------------------------------------------

TEST(Signals, KillTkillTgkillBetweenProcesses)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	// A child that waits to be ended, and that signals us first.
	struct sigaction ign = {}, old = {};
	// SIGUSR2 would end this process by default, and it arrives twice: from the child and from our
	// own tgkill. It is ignored before the child starts, and the old action is put back after Run.
	ign.sa_handler = SIG_IGN;
	ASSERT_EQ(sigaction(SIGUSR2, &ign, &old), 0);
	int ready[2];
	ASSERT_EQ(pipe(ready), 0);
	const pid_t parent = getpid();
	pid_t child = -1;
	long r_kill = 0, r_none = 0, r_probe = 0, r_tkill = 0, r_tgkill = 0;
	auto evs = calls.Run({ SYS_kill, SYS_tkill, SYS_tgkill }, [&] {
		// The child signals the parent before it writes its byte, so once the parent's read
		// returns, the child's kill has already been made. It then sleeps until SIGTERM ends it.
		child = gt::StartChild([&] {
			syscall(SYS_kill, parent, SIGUSR2);
			char c = 1;
			if (write(ready[1], &c, 1) != 1)
				return 1;
			for (;;)
				pause();
		});
		calls.Follow(child);
		char c;
		if (read(ready[0], &c, 1) != 1)
			ADD_FAILURE() << "the child did not start";
		// Signal 0 delivers nothing and only tests that the target exists and may be signalled.
		// The child is still alive here, so the result must be 0.
		r_probe = Sys(SYS_kill, child, 0);
		r_tkill = Sys(SYS_tkill, gettid(), 0);
		r_tgkill = Sys(SYS_tgkill, getpid(), gettid(), SIGUSR2);
		r_none = Sys(SYS_kill, kNoSuchPid, SIGTERM);
		r_kill = Sys(SYS_kill, child, SIGTERM);
		int status = 0;
		// Reaping the child also proves that the kill worked: the wait status must name SIGTERM as
		// the cause of death, not an ordinary exit.
		waitpid(child, &status, 0);
		if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM)
			ADD_FAILURE() << "the child was not ended by SIGTERM: " << status;
	});
	sigaction(SIGUSR2, &old, nullptr);
	close(ready[0]);
	close(ready[1]);

	// The child's kill of its parent.
	const morix::DecodedEvent &from_child = gt::One(evs, PPME_KILL_X, child);
	EXPECT_EQ(gt::Res(from_child), 0);
	EXPECT_EQ(gt::I(from_child, "pid"), parent);
	EXPECT_EQ(gt::U(from_child, "sig"), (uint64_t)SIGUSR2);
	EXPECT_EQ(gt::Text(from_child, "sig"), "SIGUSR2");

	// Filtering by our thread leaves out the child's kill. Three remain in call order: the probe,
	// the missing pid, then SIGTERM. tkill and tgkill have event types of their own and do not
	// count here.
	std::vector<morix::DecodedEvent> kills = gt::Of(evs, PPME_KILL_X, gettid());
	ASSERT_EQ(kills.size(), 3u);
	EXPECT_EQ(gt::Res(kills[0]), r_probe);
	EXPECT_EQ(r_probe, 0);
	EXPECT_EQ(gt::I(kills[0], "pid"), child);
	// Signal 0 has no name, so its text is the bare number.
	EXPECT_EQ(gt::Text(kills[0], "sig"), "0");
	EXPECT_EQ(gt::Res(kills[1]), -ESRCH);
	EXPECT_EQ(r_none, -ESRCH);
	EXPECT_EQ(gt::I(kills[1], "pid"), kNoSuchPid);
	EXPECT_EQ(gt::Text(kills[1], "sig"), "SIGTERM");
	EXPECT_EQ(gt::Res(kills[2]), r_kill);
	EXPECT_EQ(r_kill, 0);
	EXPECT_EQ(gt::I(kills[2], "pid"), child);
	EXPECT_EQ(gt::U(kills[2], "sig"), (uint64_t)SIGTERM);

	const morix::DecodedEvent &tk = gt::One(evs, PPME_TKILL_X);
	EXPECT_EQ(gt::Res(tk), r_tkill);
	EXPECT_EQ(gt::I(tk, "tid"), gettid());
	EXPECT_EQ(gt::U(tk, "sig"), 0u);
	const morix::DecodedEvent &tg = gt::One(evs, PPME_TGKILL_X);
	EXPECT_EQ(gt::Res(tg), r_tgkill);
	EXPECT_EQ(r_tgkill, 0);
	EXPECT_EQ(gt::I(tg, "pid"), getpid());
	EXPECT_EQ(gt::I(tg, "tid"), gettid());
	EXPECT_EQ(gt::Text(tg, "sig"), "SIGUSR2");
}

// A negative pid addresses a process group. The event must keep the sign: the target here is
// -1073741808, which would read as a large positive number if the 32-bit value were widened
// without its sign.
TEST(Signals, NegativeTargetsStayNegative)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	long r = 0;
	// A process group that does not exist: -ESRCH, and nobody is signalled.
	auto evs = calls.Run({ SYS_kill }, [&] { r = Sys(SYS_kill, -kNoSuchPid, SIGHUP); });
	const morix::DecodedEvent &x = gt::One(evs, PPME_KILL_X);
	EXPECT_EQ(r, -ESRCH);
	EXPECT_EQ(gt::Res(x), -ESRCH);
	EXPECT_EQ(gt::I(x, "pid"), -kNoSuchPid);
	EXPECT_EQ(gt::Text(x, "sig"), "SIGHUP");
}

TEST(ProcessGroups, SetpgidInAChild)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t child = -1;
	int status = -1;
	long r_bad = 0;
	auto evs = calls.Run({ SYS_setpgid }, [&] {
		// Zero for both arguments makes the caller the leader of its own group. That would change
		// the test process for good, so a child does it. The event must show the zeros as passed,
		// not the pid they stand for.
		status = gt::RunChild([] { return syscall(SYS_setpgid, 0, 0) == 0 ? 0 : 1; }, &child);
		calls.Follow(child);
		// A pgid of 0 is replaced by the pid argument, here -1, and a negative group is refused
		// with -EINVAL.
		r_bad = Sys(SYS_setpgid, -1, 0);
	});
	EXPECT_EQ(status, 0);
	const morix::DecodedEvent &x = gt::One(evs, PPME_SETPGID_X, child);
	EXPECT_EQ(gt::Res(x), 0);
	EXPECT_EQ(gt::I(x, "pid"), 0);
	EXPECT_EQ(gt::I(x, "pgid"), 0);
	const morix::DecodedEvent &bad = gt::One(evs, PPME_SETPGID_X);
	EXPECT_EQ(gt::Res(bad), r_bad);
	EXPECT_EQ(r_bad, -EINVAL);
	EXPECT_EQ(gt::I(bad, "pid"), -1);
}

// ---- ptrace -----------------------------------------------------------------------

volatile uint64_t g_traced_word = 0x1122334455667788ull;

TEST(Ptrace, TracedChildPeekedPokedAndResumed)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	const uint64_t poked = 0x0badc0ffee0ddf00ull;
	// A forked child has the same address layout, so the address of our word is also valid in the
	// child. The pages are private after the fork: poking the child's word leaves ours as it was.
	const long addr = (long)&g_traced_word;
	pid_t child = -1;
	int status = -1;
	uint64_t peeked = 0, repeeked = 0;
	long r_peek = 0, r_poke = 0, r_repeek = 0, r_cont = 0, r_fail = 0, r_unknown = 0;
	auto evs = calls.Run({ SYS_ptrace }, [&] {
		child = gt::StartChild([&] {
			// PTRACE_CONT later injects SIGUSR1. Unless it is ignored before the stop, it would
			// end the child and the exit status would be lost.
			signal(SIGUSR1, SIG_IGN);
			if (syscall(SYS_ptrace, PTRACE_TRACEME, 0, 0, 0) != 0)
				return 1;
			// Being traced, the child stops here and the parent's waitpid reports it even without
			// WUNTRACED. Every later request needs the tracee in this stop.
			raise(SIGSTOP);
			// The word is volatile, so it is read from memory after the stop rather than assumed
			// to hold its initial value. Exit status 2 means that the poke did not arrive, 1 that
			// tracing could not start.
			return g_traced_word == poked ? 0 : 2;
		});
		calls.Follow(child);
		int st = 0;
		if (waitpid(child, &st, 0) != child || !WIFSTOPPED(st)) {
			ADD_FAILURE() << "the child did not stop: " << st;
			return;
		}
		// The raw call stores the peeked word through its last argument and returns 0. The C
		// library's ptrace returns the word itself, so the wrapper would not exercise the same
		// argument.
		r_peek = Sys(SYS_ptrace, PTRACE_PEEKDATA, child, addr, (long)&peeked);
		// POKEDATA takes the word by value in the last argument, where the peeks take a pointer.
		// The event has to tell the two apart to report the word in both cases.
		r_poke = Sys(SYS_ptrace, PTRACE_POKEDATA, child, addr, (long)poked);
		r_repeek = Sys(SYS_ptrace, PTRACE_PEEKTEXT, child, addr, (long)&repeeked);
		// The request is made on a stopped tracee, so it is refused for its number and not for its
		// target. The exact error is left open and merely compared with the event.
		r_unknown = Sys(SYS_ptrace, 0x4242, child, 0, 0);
		r_fail = Sys(SYS_ptrace, PTRACE_PEEKDATA, kNoSuchPid, addr, (long)&peeked);
		// Resumed with a signal it ignores.
		r_cont = Sys(SYS_ptrace, PTRACE_CONT, child, 0, SIGUSR1);
		status = gt::WaitChild(child);
	});
	EXPECT_EQ(status, 0) << "the child did not see the poked word";
	EXPECT_EQ(peeked, 0x1122334455667788ull);
	EXPECT_EQ(repeeked, poked);

	// The child's own TRACEME is looked up by its pid, apart from the six requests of the tracer.
	const morix::DecodedEvent &me = gt::One(evs, PPME_PTRACE_X, child);
	EXPECT_EQ(gt::Res(me), 0);
	EXPECT_EQ(gt::Text(me, "request"), "PTRACE_TRACEME");
	EXPECT_EQ(gt::I(me, "pid"), 0);

	std::vector<morix::DecodedEvent> x = gt::Of(evs, PPME_PTRACE_X, gettid());
	ASSERT_EQ(x.size(), 6u);
	// PEEKDATA: data is the word peeked, not where it was stored.
	EXPECT_EQ(gt::Res(x[0]), r_peek);
	EXPECT_EQ(r_peek, 0);
	EXPECT_EQ(gt::Text(x[0], "request"), "PTRACE_PEEKDATA");
	EXPECT_EQ(gt::I(x[0], "pid"), child);
	// The selector tells which form a parameter was decoded in. Here 0 marks a plain word, while
	// PTRACE_CONT's data further down has selector 1, a signal number that gets a name.
	EXPECT_EQ(gt::P(x[0], "addr").selector, 0);
	EXPECT_EQ(gt::U(x[0], "addr"), (uint64_t)addr);
	EXPECT_EQ(gt::P(x[0], "data").selector, 0);
	EXPECT_EQ(gt::U(x[0], "data"), 0x1122334455667788ull);
	// POKEDATA: data is the word written.
	EXPECT_EQ(gt::Res(x[1]), r_poke);
	EXPECT_EQ(gt::Text(x[1], "request"), "PTRACE_POKEDATA");
	EXPECT_EQ(gt::U(x[1], "addr"), (uint64_t)addr);
	EXPECT_EQ(gt::U(x[1], "data"), poked);
	EXPECT_EQ(gt::Res(x[2]), r_repeek);
	EXPECT_EQ(gt::Text(x[2], "request"), "PTRACE_PEEKTEXT");
	EXPECT_EQ(gt::U(x[2], "data"), poked);
	// A request the table does not know.
	EXPECT_EQ(gt::Res(x[3]), r_unknown);
	EXPECT_EQ(gt::Text(x[3], "request"), "PTRACE_UNKNOWN");
	// The number 0x4242 itself is not kept: an unknown request is written as 0.
	EXPECT_EQ(gt::U(x[3], "request"), 0u);
	// A failed call: addr and data are zero.
	EXPECT_EQ(gt::Res(x[4]), r_fail);
	EXPECT_EQ(r_fail, -ESRCH);
	EXPECT_EQ(gt::Text(x[4], "request"), "PTRACE_PEEKDATA");
	EXPECT_EQ(gt::I(x[4], "pid"), kNoSuchPid);
	EXPECT_EQ(gt::U(x[4], "addr"), 0u);
	EXPECT_EQ(gt::U(x[4], "data"), 0u);
	// CONT: data is the signal the tracee resumes with.
	EXPECT_EQ(gt::Res(x[5]), r_cont);
	EXPECT_EQ(r_cont, 0);
	EXPECT_EQ(gt::Text(x[5], "request"), "PTRACE_CONT");
	EXPECT_EQ(gt::P(x[5], "data").selector, 1);
	EXPECT_EQ(gt::U(x[5], "data"), (uint64_t)SIGUSR1);
	EXPECT_EQ(gt::Text(x[5], "data"), "SIGUSR1");
}

// ---- user and group ids -------------------------------------------------------------

TEST(Ids, ChildGivesUpRoot)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	// Setting arbitrary ids needs privilege. Without root the child would already fail at its
	// first step.
	ASSERT_EQ(geteuid(), 0u) << "the guest runs as root";
	pid_t child = -1;
	int status = -1;
	auto evs = calls.Run(
		{ SYS_setuid, SYS_setgid, SYS_setresuid, SYS_setresgid, SYS_getresuid, SYS_getresgid },
		[&] {
			// The group ids must change before the user ids: once setresuid leaves no id at 0, the
			// child loses the capability to set groups. The numbers trace as follows: setgid as
			// root sets all three gids to 2000, then setresgid(2001, 2002, -1) leaves the saved
			// one at 2000, which getresgid has to return. All ids differ, so swapped parameters
			// would show.
			status = gt::RunChild(
				[] {
					uid_t r, e, s;
					gid_t gr, ge, gs;
					if (syscall(SYS_setgid, 2000) != 0)
						return 1;
					if (syscall(SYS_setresgid, 2001, 2002, -1) != 0)
						return 2;
					if (syscall(SYS_setresuid, 1000, 1001, 1002) != 0)
						return 3;
					if (syscall(SYS_getresuid, &r, &e, &s) != 0 || r != 1000 ||
					    e != 1001 || s != 1002)
						return 4;
					if (syscall(SYS_getresgid, &gr, &ge, &gs) != 0 || gr != 2001 ||
					    ge != 2002 || gs != 2000)
						return 5;
					// No way back.
					if (syscall(SYS_setuid, 0) != -1 || errno != EPERM)
						return 6;
					if (syscall(SYS_setresgid, 0, 0, 0) != -1 || errno != EPERM)
						return 7;
					return 0;
				},
				&child);
			calls.Follow(child);
		});
	ASSERT_EQ(status, 0) << "step of the child that failed";

	const morix::DecodedEvent &sg = gt::One(evs, PPME_SETGID_X, child);
	EXPECT_EQ(gt::Res(sg), 0);
	EXPECT_EQ(gt::U(sg, "gid"), 2000u);
	// Two setresgid events: the one that worked and the one refused after root was given up. The
	// refused call still shows the ids it asked for.
	std::vector<morix::DecodedEvent> srg = gt::Of(evs, PPME_SETRESGID_X, child);
	ASSERT_EQ(srg.size(), 2u);
	EXPECT_EQ(gt::Res(srg[0]), 0);
	EXPECT_EQ(gt::U(srg[0], "rgid"), 2001u);
	EXPECT_EQ(gt::U(srg[0], "egid"), 2002u);
	// The id is a 32-bit unsigned value, so -1 reads as 0xffffffff; a sign-extended one would read
	// as 0xffffffffffffffff.
	EXPECT_EQ(gt::U(srg[0], "sgid"), 0xffffffffu) << "-1: unchanged";
	EXPECT_EQ(gt::Res(srg[1]), -EPERM);
	EXPECT_EQ(gt::U(srg[1], "rgid"), 0u);
	const morix::DecodedEvent &sru = gt::One(evs, PPME_SETRESUID_X, child);
	EXPECT_EQ(gt::Res(sru), 0);
	EXPECT_EQ(gt::U(sru, "ruid"), 1000u);
	EXPECT_EQ(gt::U(sru, "euid"), 1001u);
	EXPECT_EQ(gt::U(sru, "suid"), 1002u);
	// For the get calls the ids are outputs. The event has to carry what the kernel stored through
	// the three pointers, not the pointers.
	const morix::DecodedEvent &gru = gt::One(evs, PPME_GETRESUID_X, child);
	EXPECT_EQ(gt::Res(gru), 0);
	EXPECT_EQ(gt::U(gru, "ruid"), 1000u);
	EXPECT_EQ(gt::U(gru, "euid"), 1001u);
	EXPECT_EQ(gt::U(gru, "suid"), 1002u);
	const morix::DecodedEvent &grg = gt::One(evs, PPME_GETRESGID_X, child);
	EXPECT_EQ(gt::Res(grg), 0);
	EXPECT_EQ(gt::U(grg, "rgid"), 2001u);
	EXPECT_EQ(gt::U(grg, "egid"), 2002u);
	EXPECT_EQ(gt::U(grg, "sgid"), 2000u);
	const morix::DecodedEvent &su = gt::One(evs, PPME_SETUID_X, child);
	EXPECT_EQ(gt::Res(su), -EPERM);
	EXPECT_EQ(gt::U(su, "uid"), 0u);
	EXPECT_EQ(gt::Text(su, "uid"), "0");
}

TEST(Ids, UnreadableStoredIdsLoseTheEvent)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	uid_t r = 1, s = 1;
	long res = 0;
	// The drop counter is read before the call, as only its growth has a meaning. The single
	// unreadable pointer, address 8 for the effective id, must cost exactly one event.
	uint64_t pf_before = calls.Sum(&ring_info::dr_pf);
	// The kernel fails the call too: nothing is stored at a bad address.
	auto evs = calls.Run({ SYS_getresuid }, [&] { res = Sys(SYS_getresuid, (long)&r, 8, (long)&s); });
	EXPECT_EQ(res, -EFAULT);
	// No event with blank ids appears in its place: the record is dropped as a whole.
	EXPECT_TRUE(gt::Of(evs, PPME_GETRESUID_X).empty());
	EXPECT_EQ(calls.Sum(&ring_info::dr_pf), pf_before + 1);
}

// ---- capabilities and namespaces ------------------------------------------------------

// A capability set of /proc/self/status ("CapPrm:"), or ~0 when not found.
uint64_t StatusCaps(const char *key)
{
	// The key must include its colon, so that parsing starts at the blank after it, which strtoull
	// skips. A line "CapPrm:" followed by a tab and 000001ffffffffff gives 0x1ffffffffff; parsing
	// ends at the newline. The file describes the process that reads it, so a call in the child
	// returns the child's sets.
	std::string status = ct::ReadFile("/proc/self/status");
	size_t at = status.find(key);
	if (at == std::string::npos)
		return ~0ull;
	return strtoull(status.c_str() + at + strlen(key), nullptr, 16);
}

// The event carries capabilities 0 to 37, a mask of 0x3fffffffff. Newer kernels show higher bits
// in the status file, so expected values are cut to this mask before they are compared.
constexpr uint64_t kCapsCarried = (1ull << 38) - 1;

TEST(Capabilities, CapsetDropsOneAndCannotTakeItBack)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	const uint64_t prm = StatusCaps("CapPrm:");
	const uint64_t inh = StatusCaps("CapInh:");
	ASSERT_NE(prm, ~0ull);
	ASSERT_TRUE(prm & (1ull << CAP_SYS_MODULE)) << "the guest runs as root";
	// CAP_SYS_MODULE is number 16, so this clears bit 0x10000 and leaves every other permitted
	// capability alone.
	const uint64_t dropped = prm & ~(1ull << CAP_SYS_MODULE);
	pid_t child = -1;
	int status = -1;
	auto evs = calls.Run({ SYS_capset }, [&] {
		status = gt::RunChild(
			[&] {
				// Version 3 of the interface takes two data structs of 32 bits per set: data[0]
				// for capabilities 0 to 31, data[1] for the rest. Pid 0 in the header means the
				// calling thread.
				struct __user_cap_header_struct hdr = { _LINUX_CAPABILITY_VERSION_3, 0 };
				struct __user_cap_data_struct data[2] = {};
				data[0].effective = data[0].permitted = (uint32_t)dropped;
				data[1].effective = data[1].permitted = (uint32_t)(dropped >> 32);
				// The inheritable set is passed back as it was. Leaving it zero would clear it,
				// and the event's third set could no longer be compared with the value read above.
				data[0].inheritable = (uint32_t)inh;
				data[1].inheritable = (uint32_t)(inh >> 32);
				if (syscall(SYS_capset, &hdr, data) != 0)
					return 1;
				// Not in the permitted set any more: refused.
				data[0].effective |= 1u << CAP_SYS_MODULE;
				if (syscall(SYS_capset, &hdr, data) != -1 || errno != EPERM)
					return 2;
				return StatusCaps("CapEff:") == dropped ? 0 : 3;
			},
			&child);
		calls.Follow(child);
	});
	ASSERT_EQ(status, 0) << "step of the child that failed";
	std::vector<morix::DecodedEvent> x = gt::Of(evs, PPME_CAPSET_X, child);
	ASSERT_EQ(x.size(), 2u);
	// The sets in force after each call: the refused one changed nothing.
	for (const morix::DecodedEvent &e : x) {
		EXPECT_EQ(gt::U(e, "cap_permitted"), dropped & kCapsCarried);
		EXPECT_EQ(gt::U(e, "cap_effective"), dropped & kCapsCarried);
		EXPECT_EQ(gt::U(e, "cap_inheritable"), inh & kCapsCarried);
	}
	EXPECT_EQ(gt::Res(x[0]), 0);
	EXPECT_EQ(gt::Res(x[1]), -EPERM);
}

TEST(Namespaces, UnshareAndSetnsBack)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	// Opened before the child is started, so the child inherits it under the same number. That
	// lets the parent compare its own value with the fd in the child's event.
	int uts = open("/proc/self/ns/uts", O_RDONLY);
	ASSERT_GE(uts, 0);
	pid_t child = -1;
	int status = -1;
	long r_badfd = 0;
	auto evs = calls.Run({ SYS_unshare, SYS_setns }, [&] {
		status = gt::RunChild(
			[&] {
				if (syscall(SYS_unshare, CLONE_NEWUTS) != 0)
					return 1;
				// The host name is changed inside the new namespace, so the guest keeps its own.
				// The second argument is the length of the name without its terminator.
				if (sethostname("morix-ns", 8) != 0)
					return 2;
				// The parent's namespace again, through its descriptor.
				if (syscall(SYS_setns, uts, CLONE_NEWUTS) != 0)
					return 3;
				// A uts namespace is not a network one.
				if (syscall(SYS_setns, uts, CLONE_NEWNET) != -1 || errno != EINVAL)
					return 4;
				// This must follow the setns calls. In a new user namespace the child has no
				// privilege over the parent's uts namespace and could not join it again.
				if (syscall(SYS_unshare, CLONE_NEWUSER | CLONE_NEWNS) != 0)
					return 5;
				// The exit-signal bits are no unshare flags.
				if (syscall(SYS_unshare, 0x11) != -1 || errno != EINVAL)
					return 6;
				return 0;
			},
			&child);
		calls.Follow(child);
		r_badfd = Sys(SYS_setns, -1, 0);
	});
	close(uts);
	ASSERT_EQ(status, 0) << "step of the child that failed";
	std::vector<morix::DecodedEvent> u = gt::Of(evs, PPME_UNSHARE_X, child);
	ASSERT_EQ(u.size(), 3u);
	EXPECT_EQ(gt::Res(u[0]), 0);
	EXPECT_EQ(gt::Text(u[0], "flags"), "CLONE_NEWUTS");
	EXPECT_EQ(gt::Res(u[1]), 0);
	// The text follows the order of the event's table, not that of the arguments.
	EXPECT_EQ(gt::Text(u[1], "flags"), "CLONE_NEWNS|CLONE_NEWUSER");
	// The event has its own bit values: the kernel's CLONE_NEWUSER|CLONE_NEWNS is 0x10020000 and
	// is written as 0x100020.
	EXPECT_EQ(gt::U(u[1], "flags"), 0x100020u);
	EXPECT_EQ(gt::Res(u[2]), -EINVAL);
	// The bits of 0x11 have no place in the event, so the refused call shows no flags at all.
	EXPECT_EQ(gt::U(u[2], "flags"), 0u);
	std::vector<morix::DecodedEvent> n = gt::Of(evs, PPME_SETNS_X, child);
	ASSERT_EQ(n.size(), 2u);
	EXPECT_EQ(gt::Res(n[0]), 0);
	EXPECT_EQ(gt::I(n[0], "fd"), uts);
	EXPECT_EQ(gt::Text(n[0], "nstype"), "CLONE_NEWUTS");
	EXPECT_EQ(gt::Res(n[1]), -EINVAL);
	EXPECT_EQ(gt::Text(n[1], "nstype"), "CLONE_NEWNET");
	const morix::DecodedEvent &bad = gt::One(evs, PPME_SETNS_X);
	EXPECT_EQ(gt::Res(bad), r_badfd);
	EXPECT_EQ(r_badfd, -EBADF);
	EXPECT_EQ(gt::I(bad, "fd"), -1);
	EXPECT_EQ(gt::U(bad, "nstype"), 0u);
}

// ---- seccomp, prctl ---------------------------------------------------------------

TEST(Seccomp, FilterInAChild)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t child = -1;
	int status = -1;
	auto evs = calls.Run({ SYS_seccomp }, [&] {
		status = gt::RunChild(
			[] {
				// A filter of one instruction that allows every call. Filters cannot be removed,
				// so it is installed in a child, which must still be able to run its remaining
				// steps and exit.
				struct sock_filter allow[] = {
					BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
				};
				struct sock_fprog prog = { 1, allow };
				uint32_t action = SECCOMP_RET_KILL_PROCESS;
				// Without no_new_privs, installing a filter needs CAP_SYS_ADMIN.
				if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
					return 1;
				if (syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0)
					return 2;
				if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
					    SECCOMP_FILTER_FLAG_LOG, &prog) != 0)
					return 3;
				if (syscall(SYS_seccomp, 99, 0, nullptr) != -1 || errno != EINVAL)
					return 4;
				return 0;
			},
			&child);
		calls.Follow(child);
	});
	ASSERT_EQ(status, 0) << "step of the child that failed";
	std::vector<morix::DecodedEvent> x = gt::Of(evs, PPME_SECCOMP_X, child);
	ASSERT_EQ(x.size(), 3u);
	EXPECT_EQ(gt::Res(x[0]), 0);
	EXPECT_EQ(gt::U(x[0], "op"), (uint64_t)SECCOMP_GET_ACTION_AVAIL);
	EXPECT_EQ(gt::U(x[0], "flags"), 0u);
	EXPECT_EQ(gt::Res(x[1]), 0);
	EXPECT_EQ(gt::U(x[1], "op"), (uint64_t)SECCOMP_SET_MODE_FILTER);
	EXPECT_EQ(gt::U(x[1], "flags"), (uint64_t)SECCOMP_FILTER_FLAG_LOG);
	EXPECT_EQ(gt::Res(x[2]), -EINVAL);
	// An unknown operation keeps its number here, unlike an unknown ptrace request, which is
	// written as 0.
	EXPECT_EQ(gt::U(x[2], "op"), 99u);
}

TEST(Prctl, NamesSubreaperAndOtherOptions)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	// A thread name takes at most 16 bytes with its terminator. The old one is saved because this
	// test renames its own thread instead of using a child.
	char old_name[16] = {}, got[16] = {};
	ASSERT_EQ(prctl(PR_GET_NAME, old_name), 0);
	int sub = -1;
	long r_set = 0, r_get = 0, r_sub_on = 0, r_sub = 0, r_sub_bad = 0, r_bad = 0;
	auto evs = calls.Run({ SYS_prctl }, [&] {
		r_set = Sys(SYS_prctl, PR_SET_NAME, (long)"morix-prctl");
		r_get = Sys(SYS_prctl, PR_GET_NAME, (long)got);
		r_sub_on = Sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1);
		r_sub = Sys(SYS_prctl, PR_GET_CHILD_SUBREAPER, (long)&sub);
		// Address 8 is not writable, so the kernel cannot store the flag. The event then has no
		// value to read back and shows 0.
		r_sub_bad = Sys(SYS_prctl, PR_GET_CHILD_SUBREAPER, 8);
		r_bad = Sys(SYS_prctl, 0x7fff, 0x1234);
		Sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 0);
		Sys(SYS_prctl, PR_SET_NAME, (long)old_name);
	});
	EXPECT_STREQ(got, "morix-prctl");
	EXPECT_EQ(sub, 1);
	std::vector<morix::DecodedEvent> x = gt::Of(evs, PPME_PRCTL_X, gettid());
	// Six calls are examined; the last two put the subreaper flag and the thread name back and are
	// counted because they are prctl calls too.
	ASSERT_EQ(x.size(), 8u);
	EXPECT_EQ(gt::Res(x[0]), r_set);
	EXPECT_EQ(gt::Text(x[0], "option"), "PR_SET_NAME");
	EXPECT_EQ(gt::S(x[0], "arg2_str"), "morix-prctl");
	// Options that take a name fill arg2_str and leave arg2_int at 0. The other options do the
	// reverse, as the subreaper events below show.
	EXPECT_EQ(gt::I(x[0], "arg2_int"), 0);
	EXPECT_EQ(gt::Res(x[1]), r_get);
	EXPECT_EQ(gt::Text(x[1], "option"), "PR_GET_NAME");
	EXPECT_EQ(gt::S(x[1], "arg2_str"), "morix-prctl") << "the name the kernel stored";
	EXPECT_EQ(gt::Res(x[2]), r_sub_on);
	EXPECT_EQ(r_sub_on, 0);
	EXPECT_TRUE(gt::Empty(x[2], "arg2_str"));
	EXPECT_EQ(gt::I(x[2], "arg2_int"), 1);
	EXPECT_EQ(gt::Res(x[3]), r_sub);
	EXPECT_EQ(gt::Text(x[3], "option"), "PR_GET_CHILD_SUBREAPER");
	EXPECT_EQ(gt::I(x[3], "arg2_int"), 1) << "the flag the kernel stored";
	EXPECT_EQ(gt::Res(x[4]), r_sub_bad);
	EXPECT_EQ(r_sub_bad, -EFAULT);
	EXPECT_EQ(gt::I(x[4], "arg2_int"), 0);
	EXPECT_EQ(gt::Res(x[5]), r_bad);
	EXPECT_EQ(r_bad, -EINVAL);
	EXPECT_EQ(gt::U(x[5], "option"), 0x7fffu);
	// For an option without special handling, the second argument is passed on as a plain number.
	EXPECT_EQ(gt::I(x[5], "arg2_int"), 0x1234);
}

// ---- bpf, pidfds ----------------------------------------------------------------------

TEST(Bpf, MapCreatedAndAFailedLookup)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	union bpf_attr attr;
	// The kernel refuses an attribute whose bytes beyond the command's own fields are not zero, so
	// the whole union is cleared before the fields are set.
	memset(&attr, 0, sizeof(attr));
	attr.map_type = BPF_MAP_TYPE_ARRAY;
	attr.key_size = 4;
	attr.value_size = 8;
	attr.max_entries = 4;
	union bpf_attr lookup;
	memset(&lookup, 0, sizeof(lookup));
	// An invalid map descriptor makes the lookup fail with -EBADF before its null key and value
	// pointers matter.
	lookup.map_fd = (uint32_t)-1;
	long fd = 0, r_bad = 0;
	auto evs = calls.Run({ SYS_bpf }, [&] {
		fd = Sys(SYS_bpf, BPF_MAP_CREATE, (long)&attr, sizeof(attr));
		r_bad = Sys(SYS_bpf, BPF_MAP_LOOKUP_ELEM, (long)&lookup, sizeof(lookup));
	});
	ASSERT_GE(fd, 0);
	close((int)fd);
	std::vector<morix::DecodedEvent> x = gt::Of(evs, PPME_BPF_X, gettid());
	ASSERT_EQ(x.size(), 2u);
	EXPECT_EQ(gt::I(x[0], "fd"), fd);
	EXPECT_EQ(gt::Text(x[0], "cmd"), "BPF_MAP_CREATE");
	// The bpf event has no separate result: its fd parameter holds the return value, a descriptor
	// on success and a negative errno on failure.
	EXPECT_EQ(gt::I(x[1], "fd"), r_bad);
	EXPECT_EQ(r_bad, -EBADF);
	EXPECT_EQ(gt::U(x[1], "cmd"), (uint64_t)BPF_MAP_LOOKUP_ELEM);
}

TEST(Pidfd, OpenAndGetfd)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	long fd = 0, fd_nb = 0, r_bad = 0, r_getfd = 0, r_getfd_flags = 0, r_getfd_badfd = 0;
	auto evs = calls.Run({ SYS_pidfd_open, SYS_pidfd_getfd }, [&] {
		fd = Sys(SYS_pidfd_open, getpid(), 0);
		fd_nb = Sys(SYS_pidfd_open, getpid(), O_NONBLOCK);
		r_bad = Sys(SYS_pidfd_open, -1, 0);
		// The pidfd refers to this very process, so the call duplicates one of our own descriptors
		// under a new number, which has to be closed at the end.
		r_getfd = Sys(SYS_pidfd_getfd, fd, fd_nb, 0);
		r_getfd_flags = Sys(SYS_pidfd_getfd, fd, fd_nb, 1);
		r_getfd_badfd = Sys(SYS_pidfd_getfd, -1, fd_nb, 0);
	});
	ASSERT_GE(fd, 0);
	ASSERT_GE(fd_nb, 0);
	std::vector<morix::DecodedEvent> x = gt::Of(evs, PPME_PIDFD_OPEN_X, gettid());
	ASSERT_EQ(x.size(), 3u);
	EXPECT_EQ(gt::I(x[0], "fd"), fd);
	EXPECT_EQ(gt::I(x[0], "pid"), getpid());
	EXPECT_EQ(gt::U(x[0], "flags"), 0u);
	EXPECT_EQ(gt::I(x[1], "fd"), fd_nb);
	// PIDFD_NONBLOCK has the same value as O_NONBLOCK, which is what the call was given.
	EXPECT_EQ(gt::Text(x[1], "flags"), "PIDFD_NONBLOCK");
	EXPECT_EQ(gt::I(x[2], "fd"), r_bad);
	EXPECT_EQ(r_bad, -EINVAL);
	EXPECT_EQ(gt::I(x[2], "pid"), -1);

	// pidfd_getfd comes as its own exit event: a copy of one of this
	// process's descriptors, a flag the kernel refuses, no pidfd.
	EXPECT_GE(r_getfd, 0);
	EXPECT_EQ(r_getfd_flags, -EINVAL);
	EXPECT_EQ(r_getfd_badfd, -EBADF);
	EXPECT_TRUE(gt::Of(evs, PPME_SYSCALL_X).empty());
	std::vector<morix::DecodedEvent> g = gt::Of(evs, PPME_PIDFD_GETFD_X, gettid());
	ASSERT_EQ(g.size(), 3u);
	struct Want {
		long res, pid_fd, target_fd;
		uint64_t flags;
	};
	// The table is filled after Run because the descriptor numbers are not known earlier. Its rows
	// are in the order of the three calls, matching g.
	const Want want[] = {
		{ r_getfd, fd, fd_nb, 0 },
		{ r_getfd_flags, fd, fd_nb, 1 },
		{ r_getfd_badfd, -1, fd_nb, 0 },
	};
	for (size_t i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(gt::I(g[i], "fd"), want[i].res);
		EXPECT_EQ(gt::I(g[i], "pid_fd"), want[i].pid_fd);
		EXPECT_EQ(gt::I(g[i], "target_fd"), want[i].target_fd);
		EXPECT_EQ(gt::U(g[i], "flags"), want[i].flags);
	}
	// The result was tested with EXPECT, which does not end the test, so a negative value can
	// still reach this point.
	if (r_getfd >= 0)
		close((int)r_getfd);
	close((int)fd);
	close((int)fd_nb);
}

// ---- modules: refusals only ------------------------------------------------------------

TEST(Modules, RefusedLoadsAndRemoval)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	// Not an ELF file: the kernel refuses it before anything runs.
	std::string image(64, '\0');
	// Copies the 18 characters without a terminator; the other 46 bytes stay zero. With zero bytes
	// inside, the event's image must be compared over its full length and not as a C string.
	memcpy(image.data(), "not a module image", 18);
	const char *junk = "/tmp/morix-not-a-module.ko";
	int fd = open(junk, O_WRONLY | O_CREAT | O_TRUNC, 0600);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, image.data(), image.size()), (ssize_t)image.size());
	close(fd);
	// Read-only: a descriptor open for writing would be refused for that alone.
	fd = open(junk, O_RDONLY);
	ASSERT_GE(fd, 0);
	long r_init = 0, r_finit = 0, r_finit_flags = 0, r_del = 0;
	auto evs = calls.Run({ SYS_init_module, SYS_finit_module, SYS_delete_module }, [&] {
		// init_module takes the image from memory and finit_module takes it from a descriptor, so
		// the same bytes are offered both ways.
		r_init = Sys(SYS_init_module, (long)image.data(), (long)image.size(), (long)"x=1 y=2");
		r_finit = Sys(SYS_finit_module, fd, (long)"z=3", 3);
		// MODULE_INIT_COMPRESSED_FILE is dropped from the event.
		r_finit_flags = Sys(SYS_finit_module, fd, (long)"", 4);
		r_del = Sys(SYS_delete_module, (long)"morix_no_such_module", O_NONBLOCK | O_TRUNC);
	});
	close(fd);
	unlink(junk);
	const morix::DecodedEvent &in = gt::One(evs, PPME_INIT_MODULE_X);
	// The kernel's choice of error is left open. The test asks for a refusal and for the same
	// number in the event.
	EXPECT_LT(r_init, 0);
	EXPECT_EQ(gt::Res(in), r_init);
	std::vector<uint8_t> img = gt::B(in, "img");
	EXPECT_EQ(std::string(img.begin(), img.end()), image);
	EXPECT_EQ(gt::U(in, "length"), image.size());
	EXPECT_EQ(gt::S(in, "uargs"), "x=1 y=2");

	std::vector<morix::DecodedEvent> fin = gt::Of(evs, PPME_FINIT_MODULE_X, gettid());
	ASSERT_EQ(fin.size(), 2u);
	EXPECT_LT(r_finit, 0);
	EXPECT_EQ(gt::Res(fin[0]), r_finit);
	// The descriptor is closed by now, but fd still holds the number that was passed, and that is
	// what the event recorded.
	EXPECT_EQ(gt::I(fin[0], "fd"), fd);
	EXPECT_EQ(gt::S(fin[0], "uargs"), "z=3");
	EXPECT_EQ(gt::Text(fin[0], "flags"),
		  "MODULE_INIT_IGNORE_MODVERSIONS|MODULE_INIT_IGNORE_VERMAGIC");
	EXPECT_LT(r_finit_flags, 0);
	EXPECT_EQ(gt::Res(fin[1]), r_finit_flags);
	EXPECT_EQ(gt::S(fin[1], "uargs"), "");
	EXPECT_EQ(gt::U(fin[1], "flags"), 0u);

	const morix::DecodedEvent &del = gt::One(evs, PPME_DELETE_MODULE_X);
	EXPECT_EQ(r_del, -ENOENT);
	EXPECT_EQ(gt::Res(del), -ENOENT);
	EXPECT_EQ(gt::S(del, "name"), "morix_no_such_module");
	EXPECT_EQ(gt::Text(del, "flags"), "O_NONBLOCK|O_TRUNC");
}

TEST(Modules, RefusedWithoutTheCapability)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t child = -1;
	int status = -1;
	auto evs = calls.Run({ SYS_init_module, SYS_delete_module }, [&] {
		status = gt::RunChild(
			[] {
				// The kernel refuses before it reads the name: a name on a
				// page the child has not touched yet would not be resident
				// for the event, so it is on the child's own stack.
				char name[] = "morix_no_such_module";
				// Moving all three user ids from 0 to 1000 clears the child's permitted and
				// effective capabilities, CAP_SYS_MODULE among them.
				if (syscall(SYS_setresuid, 1000, 1000, 1000) != 0)
					return 1;
				// The literal is split because E is a hex digit: joined, the escape would read on
				// past 7f. The length of 4 covers the ELF magic alone.
				if (syscall(SYS_init_module, "\x7f" "ELF", 4, "") != -1 || errno != EPERM)
					return 2;
				if (syscall(SYS_delete_module, name, 0) != -1 ||
				    errno != EPERM)
					return 3;
				return 0;
			},
			&child);
		calls.Follow(child);
	});
	ASSERT_EQ(status, 0) << "step of the child that failed";
	const morix::DecodedEvent &in = gt::One(evs, PPME_INIT_MODULE_X, child);
	EXPECT_EQ(gt::Res(in), -EPERM);
	EXPECT_EQ(gt::U(in, "length"), 4u);
	const morix::DecodedEvent &del = gt::One(evs, PPME_DELETE_MODULE_X, child);
	EXPECT_EQ(gt::Res(del), -EPERM);
	EXPECT_EQ(gt::S(del, "name"), "morix_no_such_module");
	EXPECT_EQ(gt::U(del, "flags"), 0u);
}

// ---- keys -------------------------------------------------------------------------

TEST(Keyctl, KeyFoundDescribedReadAndRevoked)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	const long ring = KEY_SPEC_PROCESS_KEYRING;
	// The key goes into the process keyring, which the kernel creates when it is first needed.
	// This makes KEYCTL_GET_KEYRING_ID below succeed although it is told not to create one. The
	// length 7 leaves out the terminator.
	long key = syscall(SYS_add_key, "user", "morix:key", "payload", 7, ring);
	ASSERT_GT(key, 0) << strerror(errno);
	char desc[128] = {}, data[16] = {};
	long r_id = 0, r_search = 0, r_describe = 0, r_read = 0, r_revoke = 0, r_missing = 0;
	pid_t child = -1;
	auto evs = calls.Run({ SYS_keyctl }, [&] {
		r_id = Sys(SYS_keyctl, KEYCTL_GET_KEYRING_ID, ring, 0);
		r_search = Sys(SYS_keyctl, KEYCTL_SEARCH, ring, (long)"user", (long)"morix:key", 0);
		r_describe = Sys(SYS_keyctl, KEYCTL_DESCRIBE, key, (long)desc, sizeof(desc));
		r_read = Sys(SYS_keyctl, KEYCTL_READ, key, (long)data, sizeof(data));
		r_missing = Sys(SYS_keyctl, KEYCTL_SEARCH, ring, (long)"user", (long)"morix:none", 0);
		// Revoking must come after the describe and the read, since a revoked key refuses both.
		r_revoke = Sys(SYS_keyctl, KEYCTL_REVOKE, key);
		// Our own session keyring would go to our parent: a child asks for it.
		gt::RunChild([] { return syscall(SYS_keyctl, KEYCTL_SESSION_TO_PARENT) == 0 ? 0 : 1; },
			     &child);
		calls.Follow(child);
	});
	EXPECT_GT(r_id, 0);
	EXPECT_EQ(r_search, key);
	EXPECT_EQ(r_read, 7);
	EXPECT_EQ(std::string(data, 7), "payload");
	std::vector<morix::DecodedEvent> x = gt::Of(evs, PPME_KEYCTL_X, gettid());
	ASSERT_EQ(x.size(), 6u);
	// Operations use different numbers of arguments, and those not used must be plain zeros. The
	// index counts from arg2: zeros_from(e, 2) tests arg4 and arg5, and zeros_from(e, 0) tests all
	// four.
	auto zeros_from = [](const morix::DecodedEvent &e, int first) {
		const char *names[] = { "arg2", "arg3", "arg4", "arg5" };
		for (int i = first; i < 4; i++) {
			EXPECT_EQ(gt::P(e, names[i]).selector, 0) << names[i];
			EXPECT_EQ(gt::I(e, names[i]), 0) << names[i];
		}
	};
	EXPECT_EQ(gt::Res(x[0]), r_id);
	EXPECT_EQ(gt::Text(x[0], "operation"), "KEYCTL_GET_KEYRING_ID");
	EXPECT_EQ(gt::I(x[0], "arg2"), ring);
	EXPECT_EQ(gt::I(x[0], "arg3"), 0);
	zeros_from(x[0], 2);
	EXPECT_EQ(gt::Res(x[1]), key);
	EXPECT_EQ(gt::Text(x[1], "operation"), "KEYCTL_SEARCH");
	EXPECT_EQ(gt::I(x[1], "arg2"), ring);
	// Selector 1 marks an argument decoded as text, selector 0 one kept as a number. The same
	// parameter can be either, depending on the operation.
	EXPECT_EQ(gt::P(x[1], "arg3").selector, 1);
	EXPECT_EQ(gt::S(x[1], "arg3"), "user");
	EXPECT_EQ(gt::S(x[1], "arg4"), "morix:key");
	EXPECT_EQ(gt::I(x[1], "arg5"), 0);
	EXPECT_EQ(gt::Res(x[2]), r_describe);
	EXPECT_GT(r_describe, 0);
	EXPECT_EQ(gt::Text(x[2], "operation"), "KEYCTL_DESCRIBE");
	EXPECT_EQ(gt::I(x[2], "arg2"), key);
	EXPECT_EQ(gt::U(x[2], "arg3"), (uint64_t)(uintptr_t)desc) << "the buffer's address";
	EXPECT_EQ(gt::I(x[2], "arg4"), (int64_t)sizeof(desc));
	zeros_from(x[2], 3);
	EXPECT_EQ(gt::Res(x[3]), 7);
	EXPECT_EQ(gt::Text(x[3], "operation"), "KEYCTL_READ");
	EXPECT_EQ(gt::I(x[3], "arg4"), (int64_t)sizeof(data));
	EXPECT_EQ(gt::Res(x[4]), r_missing);
	EXPECT_EQ(r_missing, -ENOKEY);
	EXPECT_EQ(gt::S(x[4], "arg4"), "morix:none");
	EXPECT_EQ(gt::Res(x[5]), r_revoke);
	EXPECT_EQ(r_revoke, 0);
	EXPECT_EQ(gt::Text(x[5], "operation"), "KEYCTL_REVOKE");
	EXPECT_EQ(gt::I(x[5], "arg2"), key);
	zeros_from(x[5], 1);
	// The child's exit status is not examined, because the kernel may refuse to hand over the
	// keyring. What matters is that an operation without arguments leaves all four at zero.
	const morix::DecodedEvent &to_parent = gt::One(evs, PPME_KEYCTL_X, child);
	EXPECT_EQ(gt::Text(to_parent, "operation"), "KEYCTL_SESSION_TO_PARENT");
	zeros_from(to_parent, 0);
}

TEST(Keyctl, JoinedSessionKeyringByName)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	pid_t child = -1;
	int status = -1;
	long r_null = 0;
	auto evs = calls.Run({ SYS_keyctl }, [&] {
		// Joining replaces the caller's session keyring, so a child does it. The call returns the
		// keyring's serial number, which is positive on success.
		status = gt::RunChild(
			[] {
				return syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, "morix-ring") > 0 ?
					       0 :
					       1;
			},
			&child);
		calls.Follow(child);
		// A null type: the text parameter is the selector alone.
		r_null = Sys(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_PROCESS_KEYRING, 0, (long)"x", 0);
	});
	ASSERT_EQ(status, 0);
	const morix::DecodedEvent &j = gt::One(evs, PPME_KEYCTL_X, child);
	EXPECT_GT(gt::Res(j), 0);
	EXPECT_EQ(gt::Text(j, "operation"), "KEYCTL_JOIN_SESSION_KEYRING");
	EXPECT_EQ(gt::S(j, "arg2"), "morix-ring");
	const morix::DecodedEvent &n = gt::One(evs, PPME_KEYCTL_X);
	EXPECT_EQ(gt::Res(n), r_null);
	EXPECT_LT(r_null, 0);
	EXPECT_EQ(gt::P(n, "arg3").selector, 1);
	// Selector 1 with no text differs from both a number and an empty name. The null type does not
	// stop the next parameter from being decoded: arg4 still holds its text.
	EXPECT_TRUE(gt::Empty(n, "arg3"));
	EXPECT_EQ(gt::S(n, "arg4"), "x");
}

} // namespace
