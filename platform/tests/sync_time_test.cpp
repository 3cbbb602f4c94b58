// SPDX-License-Identifier: GPL-2.0-only
// RCU, mutexes, wait contexts and the clocks of the simulated kernel.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <linux/ktime.h>
#include <linux/lockdep.h>
#include <linux/mutex.h>
#include <linux/preempt.h>
#include <linux/rcupdate.h>
#include <linux/spinlock.h>

#include "kernel_side.h"
#include "sim.h"
#include "sim_gtest.h"

namespace {

// Exercises RCU, mutexes, lock maps and clocks, both used properly and misused. Misuse does not
// stop the test: the case runs to its end and the splat it left is then compared with the expected
// text. Cases share a static mutex and the thread's own RCU depth and held maps, so each must
// leave these as it found them. Where two threads must meet in a fixed order, an atomic stage
// counter leads them through it. The clock test goes from host time to set time and back.
struct Box {
	int value;
};

TEST(Rcu, ListsFromKernelC)
{
	// Zero means that all checks passed; otherwise the result is the line of the first failure,
	// which gtest prints as the actual value.
	EXPECT_EQ(ks_lists(), 0) << "first failed check at kernel_side.c line";
}

TEST(Rcu, SynchronizeWaitsForTheReader)
{
	Box first{1}, second{2};
	Box __rcu *shared = &first;
	// 1 means that the reader holds the old pointer, 2 that the updater has replaced it.
	std::atomic<int> stage{0};
	bool reader_done_before_sync_returned = false;
	std::atomic<bool> reader_done{false};

	sim::run_concurrently({
		{0, [&] {
			 rcu_read_lock();
			 Box *b = rcu_dereference(shared);
			 stage = 1;
			 while (stage != 2) // the updater has swapped the pointer
				 ;
			 // The old box is still readable although shared already points to the second one.
			 EXPECT_EQ(b->value, 1);
			 // Set before the unlock. Set after it, synchronize_rcu() could return in between and
			 // the updater would read false.
			 reader_done = true;
			 rcu_read_unlock();
		 }},
		{1, [&] {
			 while (stage != 1)
				 ;
			 rcu_assign_pointer(shared, &second);
			 // Must come before synchronize_rcu(): the reader stays in its section until it sees
			 // 2, so the other order would leave both threads waiting for each other.
			 stage = 2;
			 synchronize_rcu();
			 reader_done_before_sync_returned = reader_done;
		 }},
	});
	EXPECT_TRUE(reader_done_before_sync_returned);
	EXPECT_EQ(rcu_dereference_protected(shared, true)->value, 2);
}

TEST(Rcu, MisuseSplats)
{
	Box box{1};
	Box __rcu *p = &box;
	struct {
		const char *name;
		std::function<void()> run;
		const char *splat; // nullptr: none
	} cases[] = {
		{"dereference inside", [&] {
			 rcu_read_lock();
			 EXPECT_EQ(rcu_dereference(p), &box);
			 rcu_read_unlock();
		 }, nullptr},
		{"dereference outside", [&] { (void)rcu_dereference(p); },
		 "suspicious RCU usage"},
		{"dereference outside, condition holds",
		 [&] { (void)rcu_dereference_check(p, true); }, nullptr},
		{"protected without the lock",
		 [&] { (void)rcu_dereference_protected(p, false); }, "suspicious RCU usage"},
		{"synchronize inside", [] {
			 rcu_read_lock();
			 synchronize_rcu();
			 rcu_read_unlock();
		 }, "synchronize_rcu() inside rcu_read_lock()"},
		{"unbalanced unlock", [] { rcu_read_unlock(); }, "without rcu_read_lock()"},
	};
	for (auto &c : cases) {
		c.run();
		EXPECT_TRUE(sim::took_one_splat(c.splat)) << c.name;
		// An extra unlock must not push the depth below zero, and a leaked lock would turn a later
		// "outside" case into an "inside" one.
		EXPECT_EQ(sim::rcu_read_depth(), 0) << c.name;
	}
}

// Usable without mutex_init(). The tests below share it, so each must leave it unlocked.
DEFINE_MUTEX(static_lock);

TEST(Mutex, OwnershipAndContention)
{
	struct mutex lock;
	mutex_init(&lock);
	EXPECT_FALSE(mutex_is_locked(&lock));
	mutex_lock(&lock);
	EXPECT_TRUE(lockdep_is_held(&lock));
	lockdep_assert_held(&lock);
	// Both start at values the checks refuse, so a lambda that never ran would be noticed.
	int took = -1;
	bool held_there = true;
	sim::run_on_cpu(1, [&] {
		took = mutex_trylock(&lock);
		held_there = lockdep_is_held(&lock);
	});
	// mutex_trylock() returns 0 for failure and 1 for success, while mutex_lock_interruptible()
	// below returns 0 for success.
	EXPECT_EQ(took, 0);
	// Being held is judged per thread: the mutex is locked, but not by the thread on CPU 1.
	EXPECT_FALSE(held_there);
	mutex_unlock(&lock);
	EXPECT_FALSE(mutex_is_locked(&lock));
	EXPECT_TRUE(sim::take_splats().empty());
	mutex_destroy(&lock);

	EXPECT_EQ(mutex_trylock(&static_lock), 1);
	mutex_unlock(&static_lock);
	EXPECT_EQ(mutex_lock_interruptible(&static_lock), 0);
	mutex_unlock(&static_lock);
}

TEST(Mutex, MisuseSplats)
{
	struct {
		const char *name;
		std::function<void()> run;
		const char *splat;
	} cases[] = {
		{"assert held, not held", [] { lockdep_assert_held(&static_lock); },
		 "not held"},
		{"unlock from another thread", [] {
			 mutex_lock(&static_lock);
			 // The foreign unlock is reported and must leave the mutex held. Had it let go, the
			 // owner's unlock below would add a second splat.
			 sim::run_on_cpu(1, [] { mutex_unlock(&static_lock); });
			 mutex_unlock(&static_lock);
		 }, "not held by this thread"},
		{"lock in atomic context", [] {
			 preempt_disable();
			 // The lock is taken in spite of the splat, so it has to be unlocked as usual.
			 mutex_lock(&static_lock);
			 mutex_unlock(&static_lock);
			 preempt_enable();
		 }, "sleeping function called from invalid context: mutex_lock"},
	};
	for (auto &c : cases) {
		c.run();
		EXPECT_TRUE(sim::took_one_splat(c.splat)) << c.name;
		EXPECT_FALSE(mutex_is_locked(&static_lock)) << c.name;
	}
}

// The names appear in the splat texts expected below. The second argument sets what may be taken
// inside: no sleeping lock at all, a spinlock_t but no mutex, or no check.
struct lockdep_map spin_only = {"spin_only", LD_WAIT_SPIN};
struct lockdep_map spin_or_sleep = {"spin_or_sleep", LD_WAIT_CONFIG};
struct lockdep_map unchecked = {"unchecked", LD_WAIT_INV};

// A spinlock_t sleeps on PREEMPT_RT and a mutex sleeps everywhere: inside a
// map that allows only spinning, taking either is an invalid wait context,
// whether or not the lock is contended. A trylock is not checked (lockdep
// does not either), and a map that allows more, or checks nothing, lets it.
TEST(WaitContext, SleepingLocksInsideASpinOnlyMapSplat)
{
	// Static, so that the lambdas can use it without capturing it.
	static spinlock_t spin;
	struct {
		const char *name;
		// Outermost first. With two maps the stricter one counts, so an inner map cannot loosen
		// what an outer one forbids.
		std::vector<lockdep_map *> maps;
		std::function<void()> take;
		const char *splat; // nullptr: none
	} cases[] = {
		{"spin_lock inside spin-only", {&spin_only},
		 [] { spin_lock(&spin); spin_unlock(&spin); },
		 "BUG: Invalid wait context: spin_lock() inside spin_only"},
		{"mutex_lock inside spin-only", {&spin_only},
		 [] { mutex_lock(&static_lock); mutex_unlock(&static_lock); },
		 "BUG: Invalid wait context: mutex_lock() inside spin_only"},
		{"inner map allows more", {&spin_only, &spin_or_sleep},
		 [] { spin_lock(&spin); spin_unlock(&spin); },
		 "BUG: Invalid wait context: spin_lock() inside spin_only"},
		{"spin_trylock inside spin-only", {&spin_only},
		 [] { if (spin_trylock(&spin)) spin_unlock(&spin); }, nullptr},
		{"spin_lock without a map", {},
		 [] { spin_lock(&spin); spin_unlock(&spin); }, nullptr},
		{"spin_lock inside a map that allows it", {&spin_or_sleep},
		 [] { spin_lock(&spin); spin_unlock(&spin); }, nullptr},
		{"mutex_lock inside a map that allows spinning only on RT", {&spin_or_sleep},
		 [] { mutex_lock(&static_lock); mutex_unlock(&static_lock); },
		 "BUG: Invalid wait context: mutex_lock() inside spin_or_sleep"},
		{"spin_lock inside an unchecked map", {&unchecked},
		 [] { spin_lock(&spin); spin_unlock(&spin); }, nullptr},
	};
	for (auto &c : cases) {
		for (lockdep_map *m : c.maps)
			lock_map_acquire_try(m);
		c.take();
		// Released in reverse, innermost first, as nested sections end.
		for (auto it = c.maps.rbegin(); it != c.maps.rend(); ++it)
			lock_map_release(*it);
		if (c.splat)
			EXPECT_TRUE(sim::took_one_splat(c.splat)) << c.name;
		else
			EXPECT_TRUE(sim::take_splats().empty()) << c.name;
		EXPECT_TRUE(sim::held_lock_maps().empty()) << c.name;
	}
}

// Maps nest (a probe inside another's interrupt) and are per thread.
TEST(WaitContext, MapsNestAndBelongToTheirThread)
{
	lock_map_acquire_try(&spin_only);
	lock_map_acquire_try(&spin_only);
	EXPECT_EQ(sim::held_lock_maps(), (std::vector<std::string>{"spin_only", "spin_only"}));
	// Filled beforehand, so that an empty result proves the lambda ran and found no maps on its
	// thread.
	std::vector<std::string> there{"not run"};
	sim::run_on_cpu(1, [&] { there = sim::held_lock_maps(); });
	EXPECT_TRUE(there.empty());
	// Takes off one of the two entries; the same map held twice must be released twice.
	lock_map_release(&spin_only);
	EXPECT_EQ(sim::held_lock_maps(), (std::vector<std::string>{"spin_only"}));
	lock_map_release(&spin_only);
	EXPECT_TRUE(sim::held_lock_maps().empty());

	lock_map_release(&spin_only);
	EXPECT_TRUE(sim::took_one_splat("lock map spin_only is not held"));
}

uint64_t host_wall_ns()
{
	return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
				std::chrono::system_clock::now().time_since_epoch())
				.count());
}

TEST(Clock, RealUnlessSet)
{
	// Host readings on both sides bracket the simulated one. Equal values are allowed because two
	// readings may fall on the same tick.
	uint64_t before = host_wall_ns();
	uint64_t now = ktime_get_real_ns();
	uint64_t after = host_wall_ns();
	EXPECT_LE(before, now);
	EXPECT_LE(now, after);

	sim::set_wall_clock_ns(5 * NSEC_PER_SEC + 123);
	EXPECT_EQ(ktime_get_real_ns(), 5 * NSEC_PER_SEC + 123);
	EXPECT_EQ(ktime_get_with_offset(TK_OFFS_REAL), 5 * NSEC_PER_SEC + 123);
	struct timespec64 ts;
	ktime_get_real_ts64(&ts);
	EXPECT_EQ(ts.tv_sec, 5);
	EXPECT_EQ(ts.tv_nsec, 123);
	EXPECT_EQ(ktime_get_real_seconds(), 5);

	sim::set_monotonic_ns(1000);
	// Moves both clocks: monotonic from 1000 to 1010, wall time from 5 s + 123 ns to 5 s + 133 ns.
	// Boot time equals monotonic time here.
	sim::advance_clock_ns(10);
	EXPECT_EQ(ktime_get_ns(), 1010u);
	EXPECT_EQ(ktime_get_boottime_ns(), 1010u);
	EXPECT_EQ(ktime_get_real_ns(), 5 * NSEC_PER_SEC + 133);

	sim::use_real_clock();
	// A clock still at the set value, about 5 s, would be far below the host time read earlier.
	EXPECT_GE(ktime_get_real_ns(), after);
}

} // namespace
