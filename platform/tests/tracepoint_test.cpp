// SPDX-License-Identifier: GPL-2.0-only
// Tracepoints: the kernel's list, registering probes, firing them; and SRCU.
#include <array>
#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <linux/kernel.h>
#include <linux/preempt.h>
#include <linux/rcupdate.h>
#include <linux/srcu.h>
#include <linux/tracepoint.h>
#include <trace/events/sched.h>
#include <trace/events/syscalls.h>

#include "kernel_probes.h"
#include "sim.h"
#include "sim_gtest.h"

namespace {

using Args = std::array<u64, 5>;

// Gives a pointer the u64 form in which the probe's recorded arguments are held, so that expected
// and recorded Args compare as whole arrays.
u64 word(const void *p)
{
	return reinterpret_cast<uintptr_t>(p);
}

void some_function()
{
}

// True if at least one splat returned by take_splats() contains needle. Further splats beside it
// do not make the result false, and an empty list gives false.
bool splatted(const std::string &needle)
{
	bool found = false;
	for (auto &s : sim::take_splats())
		found |= s.find(needle) != std::string::npos;
	return found;
}

// The order counts: the vector is compared element by element with tracepoint_names(), and the
// string expected from the C side is joined in the same order. A new tracepoint needs a row at its
// own place.
const std::vector<std::string> all_tracepoints = {
	"sys_enter", "sys_exit", "sched_switch", "sched_process_exit",
	"sched_process_fork", "sched_process_exec", "sched_process_free",
	"sched_wakeup", "sched_waking", "signal_deliver", "signal_generate",
};

TEST(Tracepoints, KernelListsThemUntilOneIsRemoved)
{
	char names[512];
	std::string joined;
	// Each name is followed by a space, the last one too, which is the form kp_tracepoint_names()
	// has to write. The eleven names and their spaces come to 165 characters, so names[512] has
	// ample room.
	for (auto &n : all_tracepoints)
		joined += n + " ";
	EXPECT_EQ(sim::tracepoint_names(), all_tracepoints);
	kp_tracepoint_names(names, sizeof(names));
	EXPECT_EQ(names, joined) << "for_each_kernel_tracepoint from C";

	sim::remove_tracepoint("sched_switch");
	kp_tracepoint_names(names, sizeof(names));
	EXPECT_EQ(std::string(names).find("sched_switch"), std::string::npos);
	EXPECT_EQ(kp_register_by_name("sched_switch", nullptr), -ENOENT);
	// A driver holding on to the tracepoint cannot use it.
	EXPECT_EQ(kp_register(KP_SCHED_SWITCH, nullptr), -ENOENT);
	// Splats are read only after both failed registrations, so this check does not tell which of
	// the two raised the message.
	EXPECT_TRUE(splatted("this kernel has no tracepoint sched_switch"));
	EXPECT_THROW(sim::remove_tracepoint("no_such_tracepoint"), std::invalid_argument);
	EXPECT_THROW(sim::tracepoint_probes("no_such_tracepoint"), std::invalid_argument);

	ASSERT_EQ(kp_register_by_name("sched_process_exit", nullptr), 0);
	// A tracepoint that still has a probe refuses removal. The count on the next line shows that
	// the refused call left the probe registered.
	EXPECT_THROW(sim::remove_tracepoint("sched_process_exit"), std::logic_error);
	EXPECT_EQ(sim::tracepoint_probes("sched_process_exit"), 1u);

	// Stands in for kp_unregister() here: it drops the probe registered above and also brings the
	// removed sched_switch back into its old place in the list.
	sim::reset();
	EXPECT_EQ(sim::tracepoint_names(), all_tracepoints);
	EXPECT_EQ(sim::tracepoint_probes("sched_process_exit"), 0u) << "reset drops probes";
}

// Each tracepoint calls its probe with the registration's data and its
// arguments, on the firing thread's CPU and task, in atomic context.
TEST(Tracepoints, FiringCallsTheProbesInProbeContext)
{
	// The runner has a pid of its own, so a probe that took current_pid from one of its task
	// arguments would report 300 or 301 and fail the check for 302.
	sim::Task prev(300, "prev"), next(301, "next"), runner(302, "runner");
	pt_regs regs{};
	kernel_siginfo info{};
	k_sigaction ka{};
	linux_binprm bprm{"/bin/true", "/bin/true"};
	// The test uses only the addresses of these elements: one distinct data pointer for each
	// tracepoint, indexed by its kp_tracepoint value.
	int data[KP_NR];

	struct Case {
		kp_tracepoint tp;
		const char *name;
		std::function<void()> fire;
		Args args;
	} cases[] = {
		{KP_SYS_ENTER, "sys_enter", [&] { sim::fire_sys_enter(&regs, 56); },
		 {word(&regs), 56}},
		{KP_SYS_EXIT, "sys_exit", [&] { sim::fire_sys_exit(&regs, -2); },
		 {word(&regs), u64(-2)}},
		{KP_SCHED_SWITCH, "sched_switch",
		 [&] { sim::fire_sched_switch(&prev, &next, true, 0x1); },
		 {1, word(&prev), word(&next), 0x1}},
		{KP_SCHED_PROCESS_EXIT, "sched_process_exit",
		 [&] { sim::fire_sched_process_exit(&prev); }, {word(&prev)}},
		{KP_SIGNAL_DELIVER, "signal_deliver",
		 [&] { sim::fire_signal_deliver(9, &info, &ka); },
		 {9, word(&info), word(&ka)}},
		{KP_SCHED_PROCESS_FORK, "sched_process_fork",
		 [&] { sim::fire_sched_process_fork(&prev, &next); },
		 {word(&prev), word(&next)}},
		{KP_SCHED_PROCESS_EXEC, "sched_process_exec",
		 [&] { sim::fire_sched_process_exec(&next, 299, &bprm); },
		 {word(&next), 299, word(&bprm)}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		c.fire(); // no probe yet
		ASSERT_EQ(kp_register(c.tp, &data[c.tp]), 0);
		EXPECT_EQ(sim::tracepoint_probes(c.name), 1u);
		// Zeroed after the registration, so the firing without a probe above cannot add to the
		// count.
		kp_calls = 0;
		sim::run_on_cpu(2, [&] {
			sim::ScopedTask as(runner);
			c.fire();
		});
		EXPECT_EQ(kp_calls, 1);
		EXPECT_EQ(kp_last.tp, c.tp);
		EXPECT_EQ(kp_last.data, &data[c.tp]);
		// The whole array is compared, so slots a tracepoint does not use must be 0. For sys_exit
		// with result -2 the expected words are the address of regs, 0xfffffffffffffffe, 0, 0, 0.
		EXPECT_EQ(std::to_array(kp_last.args), c.args);
		// Exactly one level of disabled preemption is expected inside the probe. The checks after
		// the loop show that firing gives it back.
		EXPECT_EQ(kp_last.preempt, 1);
		EXPECT_TRUE(kp_last.rcu);
		EXPECT_EQ(kp_last.cpu, 2);
		EXPECT_EQ(kp_last.current_pid, 302);

		// Every other tracepoint leaves the probe alone.
		for (const auto &other : cases)
			if (&other != &c)
				other.fire();
		// Still 1 from the firing on CPU 2, although the six other tracepoints have fired since.
		EXPECT_EQ(kp_calls, 1);

		ASSERT_EQ(kp_unregister(c.tp, &data[c.tp]), 0);
		c.fire();
		EXPECT_EQ(kp_calls, 1);
	}
	EXPECT_EQ(sim::preempt_count(), 0);
	EXPECT_EQ(sim::rcu_read_depth(), 0);
}

TEST(Tracepoints, EveryRegistrationIsCalled)
{
	int a = 0, b = 0;
	ASSERT_EQ(kp_register(KP_SCHED_PROCESS_EXIT, &a), 0);
	ASSERT_EQ(kp_register(KP_SCHED_PROCESS_EXIT, &b), 0);
	kp_calls = 0;
	sim::fire_sched_process_exit(&sim::current_task());
	// One function registered with two data pointers makes two registrations, and one firing calls
	// it once for each. kp_last keeps the later call, which is how the order becomes visible.
	EXPECT_EQ(kp_calls, 2);
	EXPECT_EQ(kp_last.data, &b) << "in the order registered";
	EXPECT_EQ(kp_unregister(KP_SCHED_PROCESS_EXIT, &a), 0);
	EXPECT_EQ(kp_unregister(KP_SCHED_PROCESS_EXIT, &b), 0);
}

// Run in order; each row leaves what the next one expects.
TEST(Tracepoints, RegistrationResults)
{
	int a = 0, b = 0;
	// It bears the name of a real tracepoint but is a separate object, so its row passes only if
	// registration goes by the object and not by the name.
	tracepoint not_one = {"sys_enter"};
	struct Case {
		const char *what;
		std::function<int()> call;
		int result;
		const char *splat; // nullptr: none
	} cases[] = {
		{"first registration", [&] { return kp_register(KP_SYS_ENTER, &a); }, 0, nullptr},
		{"same probe and data again", [&] { return kp_register(KP_SYS_ENTER, &a); },
		 -EEXIST, "is registered already"},
		{"same probe, other data", [&] { return kp_register(KP_SYS_ENTER, &b); }, 0,
		 nullptr},
		{"unregistering what is not registered",
		 [&] { return kp_unregister(KP_SYS_EXIT, &a); }, -ENOENT, "is not registered"},
		{"no probe",
		 [&] { return tracepoint_probe_register(&__tracepoint_sys_exit, nullptr, &a); },
		 -EINVAL, "without a probe"},
		{"not a tracepoint of the kernel",
		 [&] { return tracepoint_probe_register(&not_one, (void *)&some_function, &a); },
		 -EINVAL, "not a tracepoint"},
		{"failing tracepoint",
		 [&] {
			 // Armed inside the row's function, so it takes effect when the row runs and not when
			 // the table is built. It stays armed for the next row, where other data fails with
			 // -EIO as well.
			 sim::fail_tracepoint_register("sys_exit", -EIO);
			 return kp_register(KP_SYS_EXIT, &a);
		 },
		 -EIO, nullptr},
		{"... fails every time", [&] { return kp_register(KP_SYS_EXIT, &b); }, -EIO,
		 nullptr},
		{"... others do not", [&] { return kp_register(KP_SCHED_SWITCH, &a); }, 0, nullptr},
		{"... until disarmed",
		 [&] {
			 // An error of 0 disarms the failure, and the same registration that failed two rows
			 // ago with -EIO now succeeds.
			 sim::fail_tracepoint_register("sys_exit", 0);
			 return kp_register(KP_SYS_EXIT, &a);
		 },
		 0, nullptr},
		{"second registration from now fails",
		 [&] {
			 // Counting starts with the call below: the fork registration is number 1 and
			 // succeeds, the exec registration in the next row is number 2 and gets -ENOMEM, and
			 // its repetition succeeds because the failure is used up.
			 sim::fail_tracepoint_register_at(2, -ENOMEM);
			 return kp_register(KP_SCHED_PROCESS_FORK, &a);
		 },
		 0, nullptr},
		{"... this one", [&] { return kp_register(KP_SCHED_PROCESS_EXEC, &a); }, -ENOMEM,
		 nullptr},
		{"... once", [&] { return kp_register(KP_SCHED_PROCESS_EXEC, &a); }, 0, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.call(), c.result);
		EXPECT_TRUE(sim::took_one_splat(c.splat));
	}
	// The entries with &a and &b. The refused duplicate of &a added nothing.
	EXPECT_EQ(sim::tracepoint_probes("sys_enter"), 2u);
	// These six pairs are the rows above that returned 0. A new row that registers successfully
	// needs its pair here, or its probe stays behind.
	for (auto [tp, data] : std::initializer_list<std::pair<kp_tracepoint, int *>>{
		     {KP_SYS_ENTER, &a}, {KP_SYS_ENTER, &b}, {KP_SYS_EXIT, &a},
		     {KP_SCHED_SWITCH, &a}, {KP_SCHED_PROCESS_FORK, &a},
		     {KP_SCHED_PROCESS_EXEC, &a}})
		EXPECT_EQ(kp_unregister(tp, data), 0);
}

TEST(Tracepoints, SleepingInAProbeSplats)
{
	// The hook runs within the probe, so might_sleep() is reached in the atomic context of a
	// firing tracepoint.
	kp_hook = [] { might_sleep(); };
	ASSERT_EQ(kp_register(KP_SIGNAL_DELIVER, nullptr), 0);
	sim::fire_signal_deliver(15, nullptr, nullptr);
	// The hook is global, so it is cleared before the checks and cannot run in later firings.
	kp_hook = nullptr;
	EXPECT_TRUE(splatted("sleeping function called from invalid context"));
	EXPECT_EQ(kp_unregister(KP_SIGNAL_DELIVER, nullptr), 0);
	EXPECT_EQ(sim::preempt_count(), 0);
}

TEST(Tracepoints, SystemCallsThroughTheTasksFrame)
{
	sim::Task task(77, "caller");
	sim::ScopedTask as(task);
	ASSERT_EQ(kp_register(KP_SYS_ENTER, nullptr), 0);
	ASSERT_EQ(kp_register(KP_SYS_EXIT, nullptr), 0);

	sim::syscall_enter(56, {-100, 0x1000ul, 0x241});
	EXPECT_EQ(kp_last.tp, KP_SYS_ENTER);
	EXPECT_EQ(std::to_array(kp_last.args), (Args{word(&task.regs), 56}));
	EXPECT_EQ(kp_last.x[0], u64(-100));
	// On entry x0 and orig_x0 both hold the first argument, here -100 as 0xffffffffffffff9c. They
	// part only on exit, where x0 takes the result.
	EXPECT_EQ(kp_last.orig_x0, u64(-100));
	EXPECT_EQ(kp_last.x[1], 0x1000u);
	EXPECT_EQ(kp_last.x[2], 0x241u);
	EXPECT_EQ(kp_last.x[3], 0u) << "arguments not given are 0";
	EXPECT_EQ(kp_last.syscallno, 56);

	int buf = 0;
	// No syscall_enter() for call 63 came before, so syscall_exit() must fill in the argument
	// registers and the number itself.
	sim::syscall_exit(63, {3, &buf, 4, 0, 0, 6}, 4);
	EXPECT_EQ(kp_last.tp, KP_SYS_EXIT);
	EXPECT_EQ(std::to_array(kp_last.args), (Args{word(&task.regs), 4}));
	EXPECT_EQ(kp_last.x[0], 4u) << "x0 holds the result";
	EXPECT_EQ(kp_last.orig_x0, 3u);
	EXPECT_EQ(kp_last.x[1], word(&buf));
	EXPECT_EQ(kp_last.x[5], 6u);
	EXPECT_EQ(kp_last.syscallno, 63);
	EXPECT_EQ(task.regs.syscallno, 63);

	// Six arguments were accepted above; a seventh has no register to go to.
	EXPECT_THROW(sim::syscall_enter(1, {1, 2, 3, 4, 5, 6, 7}), std::invalid_argument);
	EXPECT_EQ(kp_unregister(KP_SYS_ENTER, nullptr), 0);
	EXPECT_EQ(kp_unregister(KP_SYS_EXIT, nullptr), 0);
}

// Order of the steps: 1, the probe is running; 2, it has been unregistered; 3, the probe may
// finish. Each value is set only after the one before it was seen, so no store can overwrite a
// later stage.
std::atomic<int> sync_stage{0};
std::atomic<bool> sync_done{false};
bool sync_done_seen_in_probe = false;

// A probe still running on another CPU: it stays until told to go, then
// looks for a while whether synchronization claimed to be over already.
void slow_probe()
{
	sync_stage = 1;
	while (sync_stage != 3)
		std::this_thread::yield();
	// The yields give the synchronizing thread time to return too early. A correct wait cannot end
	// before this loop does, so sync_done must read false each time; the |= keeps a single
	// sighting.
	for (int i = 0; i < 1000; i++) {
		sync_done_seen_in_probe |= sync_done.load();
		std::this_thread::yield();
	}
}

TEST(Tracepoints, SynchronizeUnregisterWaitsForRunningProbes)
{
	// The stage and flags are globals and must start afresh when the test is repeated in one
	// process.
	sync_stage = 0;
	sync_done = false;
	sync_done_seen_in_probe = false;
	ASSERT_EQ(kp_register(KP_SCHED_PROCESS_EXIT, nullptr), 0);
	kp_hook = slow_probe;
	sim::run_concurrently({
		{1, [] { sim::fire_sched_process_exit(&sim::current_task()); }},
		{2, [] {
			 // Unregistering before the probe has started could leave the firing with nothing to
			 // call, and stage 1 would never come.
			 while (sync_stage != 1)
				 std::this_thread::yield();
			 EXPECT_EQ(kp_unregister(KP_SCHED_PROCESS_EXIT, nullptr), 0);
			 // Must precede kp_synchronize(). That call waits for the probe, the probe waits for
			 // stage 3, and the third thread sets 3 only after seeing 2; the other order would
			 // hang all three.
			 sync_stage = 2;
			 kp_synchronize();
			 sync_done = true;
		 }},
		{3, [] {
			 while (sync_stage != 2)
				 std::this_thread::yield();
			 sync_stage = 3;
		 }},
	});
	kp_hook = nullptr;
	EXPECT_TRUE(sync_done);
	EXPECT_FALSE(sync_done_seen_in_probe);
	EXPECT_EQ(sim::tracepoint_probes("sched_process_exit"), 0u);
}

TEST(Tracepoints, ProbesLeftRegisteredAreReported)
{
	// Taken before the registration, so the probe is the one difference that problems_since() can
	// report. The same checkpoint serves again below to show that unregistering settles it.
	sim::Checkpoint cp = sim::checkpoint();
	int data = 0;
	ASSERT_EQ(kp_register(KP_SCHED_PROCESS_FORK, &data), 0);
	auto problems = sim::problems_since(cp);
	ASSERT_EQ(problems.size(), 1u);
	EXPECT_NE(problems[0].find(sim::format("(data %p) left registered on tracepoint "
					       "sched_process_fork",
					       static_cast<void *>(&data))),
		  std::string::npos)
		<< problems[0];
	EXPECT_EQ(kp_unregister(KP_SCHED_PROCESS_FORK, &data), 0);
	EXPECT_TRUE(sim::problems_since(cp).empty());
}

TEST(Srcu, ReadersMaySleepButNotWaitForThemselves)
{
	struct srcu_struct ss = {};
	ASSERT_EQ(init_srcu_struct(&ss), 0);
	int idx = srcu_read_lock(&ss);
	EXPECT_TRUE(srcu_read_lock_held(&ss));
	// Neither sleeping nor waiting for an RCU grace period conflicts with an SRCU reader, as it is
	// not an RCU read-side section.
	might_sleep();
	synchronize_rcu();
	EXPECT_TRUE(sim::take_splats().empty()) << "SRCU readers may sleep";

	// This would wait for the caller's own read section. The simulation reports that with a splat
	// and returns, so the test can go on.
	synchronize_srcu(&ss);
	EXPECT_TRUE(splatted("synchronize_srcu(srcu) inside srcu_read_lock()"));

	// The checkpoint is taken with the lock already held, and the lock is still reported: a held
	// read section counts as a problem whenever it began.
	sim::Checkpoint cp = sim::checkpoint();
	auto problems = sim::problems_since(cp);
	ASSERT_EQ(problems.size(), 1u);
	EXPECT_EQ(problems[0], "srcu_read_lock() left held (depth 1)");

	srcu_read_unlock(&ss, idx);
	EXPECT_FALSE(srcu_read_lock_held(&ss));
	synchronize_srcu(&ss);
	// A second unlock with the index already given back, made on purpose to provoke the splat.
	srcu_read_unlock(&ss, idx);
	EXPECT_TRUE(splatted("srcu_read_unlock(srcu) without srcu_read_lock()"));
	cleanup_srcu_struct(&ss);

	// The thread ends with the section open on purpose, and the message must name its CPU.
	sim::run_on_cpu(1, [] { srcu_read_lock(&tracepoint_srcu); });
	EXPECT_TRUE(splatted("thread on CPU 1 ended inside srcu_read_lock()"));
}

TEST(Srcu, SynchronizeWaitsForTheReader)
{
	std::atomic<int> stage{0};
	bool reader_done_before_sync_returned = false;
	std::atomic<bool> reader_done{false};

	sim::run_concurrently({
		{0, [&] {
			 int idx = srcu_read_lock(&tracepoint_srcu);
			 stage = 1;
			 while (stage != 2)
				 std::this_thread::yield();
			 for (int i = 0; i < 1000; i++)
				 std::this_thread::yield();
			 // Set before the unlock, since synchronize_srcu() may return as soon as the section
			 // ends and would otherwise find the flag still false.
			 reader_done = true;
			 srcu_read_unlock(&tracepoint_srcu, idx);
		 }},
		{1, [&] {
			 while (stage != 1)
				 std::this_thread::yield();
			 // The reader holds its section until it sees stage 2, so setting this after
			 // synchronize_srcu() would block both threads for good.
			 stage = 2;
			 synchronize_srcu(&tracepoint_srcu);
			 reader_done_before_sync_returned = reader_done;
		 }},
	});
	EXPECT_TRUE(reader_done_before_sync_returned);
}

} // namespace
