// SPDX-License-Identifier: GPL-2.0-only
// RCU over liburcu-memb, mutexes, and the clocks.
#include <urcu/urcu-memb.h>
// liburcu's pointer macros give way to the kernel's.
#undef rcu_dereference
#undef rcu_assign_pointer
#undef rcu_set_pointer
#undef rcu_xchg_pointer
#undef rcu_cmpxchg_pointer

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>

#include <linux/kernel.h>
#include <linux/ktime.h>
#include <linux/lockdep.h>
#include <linux/mutex.h>
#include <linux/rcupdate.h>

#include "sim_internal.h"

namespace sim {
namespace {

// Registers the thread with liburcu on its first read-side section and
// unregisters it when the thread ends.
struct RcuReader {
	RcuReader() { urcu_memb_register_thread(); }
	~RcuReader() { urcu_memb_unregister_thread(); }
};

void ensure_reader()
{
	// Being thread_local, the object is built on the first pass in each thread and destroyed at
	// thread exit; later calls find it already registered.
	thread_local RcuReader reader;
	(void)reader;
}

// The address of the calling thread's state serves as its identity in mutex owner fields, which
// are only compared with it here.
const void *me()
{
	return &detail::self();
}

struct Clock {
	std::atomic<bool> wall_frozen{false}, mono_frozen{false};
	std::atomic<int64_t> wall_ns{0}, mono_ns{0};
	std::mutex hook_lock;
	std::shared_ptr<const std::function<void()>> on_wall_read;
	std::atomic<uint64_t> wall_reads{0};
};

// Built on first use, so callers in other files' static initializers get a constructed clock.
Clock &clock_state()
{
	static Clock c;
	return c;
}

// Folds seconds and nanoseconds into one count: 2 s and 5 ns give 2000000005.
int64_t host_ns(clockid_t id)
{
	timespec ts;
	clock_gettime(id, &ts);
	return int64_t(ts.tv_sec) * NSEC_PER_SEC + ts.tv_nsec;
}

int64_t wall_now()
{
	Clock &c = clock_state();
	// Counted whether the clock is frozen or real.
	c.wall_reads++;
	return c.wall_frozen ? c.wall_ns.load() : host_ns(CLOCK_REALTIME);
}

} // namespace

int rcu_read_depth()
{
	return detail::self().rcu_depth;
}

void set_wall_clock_ns(uint64_t ns)
{
	// The value goes in before the flag, so a thread that sees the clock frozen also sees this
	// value.
	clock_state().wall_ns = int64_t(ns);
	clock_state().wall_frozen = true;
}

void set_monotonic_ns(uint64_t ns)
{
	clock_state().mono_ns = int64_t(ns);
	clock_state().mono_frozen = true;
}

// A clock that still follows the host is left alone, so with only the wall clock frozen the
// monotonic one does not jump.
void advance_clock_ns(uint64_t ns)
{
	Clock &c = clock_state();
	if (c.wall_frozen)
		c.wall_ns += int64_t(ns);
	if (c.mono_frozen)
		c.mono_ns += int64_t(ns);
}

uint64_t wall_clock_reads()
{
	return clock_state().wall_reads;
}

void use_real_clock()
{
	clock_state().wall_frozen = false;
	clock_state().mono_frozen = false;
	on_wall_clock_read({});
}

void on_wall_clock_read(std::function<void()> fn)
{
	Clock &c = clock_state();
	std::lock_guard<std::mutex> hold(c.hook_lock);
	// An empty fn is stored as a null pointer, which the reading side tests before calling.
	c.on_wall_read = fn ? std::make_shared<const std::function<void()>>(std::move(fn)) : nullptr;
}

std::vector<std::string> held_lock_maps()
{
	std::vector<std::string> names;
	for (const lockdep_map *map : detail::self().lock_maps)
		names.push_back(map->name);
	return names;
}

namespace detail {

void unwind_rcu()
{
	// Drops every nesting level the thread still holds, keeping liburcu's count and rcu_depth in
	// step; at depth 0 it does nothing.
	ThreadState &s = self();
	for (; s.rcu_depth > 0; s.rcu_depth--)
		urcu_memb_read_unlock();
}

void wait_for_rcu_readers()
{
	// Inside its own read-side section the thread would wait for itself forever, so the wait is
	// skipped there.
	if (self().rcu_depth == 0)
		urcu_memb_synchronize_rcu();
}

} // namespace detail
} // namespace sim

using sim::detail::self;
using sim::detail::splat;

namespace {

// The strictest map held that forbids waiting as wait_type, or nullptr.
const lockdep_map *forbidding_map(int wait_type)
{
	// Scans in acquisition order and returns the first map whose inner wait type is below
	// wait_type. Maps marked LD_WAIT_INV set no limit.
	for (const lockdep_map *map : self().lock_maps)
		if (map->wait_type_inner != LD_WAIT_INV && map->wait_type_inner < wait_type)
			return map;
	return nullptr;
}

bool wait_context_ok(const char *what, int wait_type)
{
	if (const lockdep_map *map = forbidding_map(wait_type)) {
		splat(LOGLEVEL_WARNING,
		      sim::format("BUG: Invalid wait context: %s() inside %s", what,
				  map->name));
		return false;
	}
	return true;
}

} // namespace

extern "C" {

void rcu_read_lock(void)
{
	// liburcu needs the thread registered before its first read-side section.
	sim::ensure_reader();
	urcu_memb_read_lock();
	self().rcu_depth++;
}

void rcu_read_unlock(void)
{
	// An unbalanced unlock is reported and dropped before it reaches liburcu, so rcu_depth never
	// goes below zero.
	if (self().rcu_depth == 0) {
		splat(LOGLEVEL_ERR, "BUG: rcu_read_unlock() without rcu_read_lock()");
		return;
	}
	self().rcu_depth--;
	urcu_memb_read_unlock();
}

void synchronize_rcu(void)
{
	// Waiting for our own reader would never end.
	if (self().rcu_depth > 0) {
		splat(LOGLEVEL_ERR, "BUG: synchronize_rcu() inside rcu_read_lock()");
		return;
	}
	sim::detail::might_sleep_check("synchronize_rcu");
	urcu_memb_synchronize_rcu();
}

bool rcu_read_lock_held(void)
{
	return self().rcu_depth > 0;
}

void sim_rcu_check(bool ok, const char *file, int line)
{
	// ok carries the caller's own condition for the access; a splat needs both that to be false
	// and no read-side section open.
	if (!ok && self().rcu_depth == 0)
		splat(LOGLEVEL_WARNING,
		      sim::format("WARNING: suspicious RCU usage at %s:%d: "
				  "RCU-protected pointer read outside rcu_read_lock()",
				  file, line));
}

bool sim_lock_owned_by_me(const void *owner)
{
	return owner == sim::me();
}

void sim_lockdep_assert_held(const void *owner, const char *what,
			     const char *file, int line)
{
	if (owner != sim::me())
		splat(LOGLEVEL_WARNING,
		      sim::format("WARNING: %s not held at %s:%d", what, file, line));
}

void sim_lock_map_acquire_try(struct lockdep_map *map)
{
	self().lock_maps.push_back(map);
}

void sim_lock_map_release(struct lockdep_map *map)
{
	auto &maps = self().lock_maps;

	// Searches from the innermost map, since releases need not come in reverse order and a map may
	// be held twice.
	for (auto it = maps.rbegin(); it != maps.rend(); ++it) {
		if (*it == map) {
			// A reverse iterator's base() lies one element further on, hence the next(). With maps
			// {A, B, A}, releasing A matches index 2, and next(it).base() points at index 2 too,
			// so the later A goes.
			maps.erase(std::next(it).base());
			return;
		}
	}
	splat(LOGLEVEL_WARNING,
	      sim::format("WARNING: bad unlock balance: lock map %s is not held",
			  map->name));
}

void sim_wait_context_check(const char *what, int wait_type)
{
	wait_context_ok(what, wait_type);
}

void sim_mutex_init(struct mutex *lock, const char *name)
{
	pthread_mutex_init(&lock->lock, nullptr);
	lock->owner = nullptr;
	// Only the pointer is kept, so the name must outlive the mutex; the reports print it.
	lock->name = name;
}

void mutex_destroy(struct mutex *lock)
{
	// A locked mutex is reported and left intact, as destroying a held pthread mutex is undefined.
	if (__atomic_load_n(&lock->owner, __ATOMIC_RELAXED))
		splat(LOGLEVEL_ERR,
		      sim::format("BUG: mutex_destroy() of locked mutex %s", lock->name));
	else
		pthread_mutex_destroy(&lock->lock);
}

void mutex_lock(struct mutex *lock)
{
	// One report per fault: the wait context's is the more precise one.
	if (wait_context_ok("mutex_lock", LD_WAIT_SLEEP))
		sim::detail::might_sleep_check("mutex_lock");
	// A relaxed load is enough: only this thread ever stores its own identity, so a match cannot
	// be stale, and any other value just means not held by us.
	if (__atomic_load_n(&lock->owner, __ATOMIC_RELAXED) == sim::me()) {
		std::string text = sim::format("BUG: recursive mutex_lock() of %s",
					       lock->name);
		splat(LOGLEVEL_ERR, text);
		sim::detail::fatal(text); // would deadlock
	}
	pthread_mutex_lock(&lock->lock);
	// The owner is written only while the pthread mutex is held, here and in mutex_unlock().
	__atomic_store_n(&lock->owner, sim::me(), __ATOMIC_RELAXED);
	self().locks_held++;
}

int mutex_lock_interruptible(struct mutex *lock)
{
	// No signal can break the wait, so the lock is always held when this returns 0.
	mutex_lock(lock);
	return 0;
}

int mutex_trylock(struct mutex *lock)
{
	// Kernel convention, the reverse of pthread's: 1 when taken, 0 when busy. It never waits, so
	// the wait context and sleep checks of mutex_lock() do not apply.
	if (pthread_mutex_trylock(&lock->lock) != 0)
		return 0;
	__atomic_store_n(&lock->owner, sim::me(), __ATOMIC_RELAXED);
	self().locks_held++;
	return 1;
}

void mutex_unlock(struct mutex *lock)
{
	if (__atomic_load_n(&lock->owner, __ATOMIC_RELAXED) != sim::me()) {
		splat(LOGLEVEL_ERR,
		      sim::format("BUG: mutex_unlock() of %s, not held by this thread",
				  lock->name));
		return;
	}
	// Cleared before the mutex is released; afterwards the next holder may already have stored
	// itself, and this would wipe its ownership.
	__atomic_store_n(&lock->owner, nullptr, __ATOMIC_RELAXED);
	self().locks_held--;
	pthread_mutex_unlock(&lock->lock);
}

bool mutex_is_locked(struct mutex *lock)
{
	return __atomic_load_n(&lock->owner, __ATOMIC_RELAXED) != nullptr;
}

ktime_t ktime_get(void)
{
	sim::Clock &c = sim::clock_state();
	return c.mono_frozen ? c.mono_ns.load() : sim::host_ns(CLOCK_MONOTONIC);
}

ktime_t ktime_get_with_offset(enum tk_offsets offs)
{
	sim::Clock &c = sim::clock_state();

	switch (offs) {
	case TK_OFFS_REAL: {
		std::shared_ptr<const std::function<void()>> hook;
		{
			// The hook is copied under the lock but called without it, so it may replace or remove
			// itself through on_wall_clock_read(); the copy keeps the function alive meanwhile.
			std::lock_guard<std::mutex> hold(c.hook_lock);
			hook = c.on_wall_read;
		}
		if (hook)
			(*hook)();
		// Read after the hook has run, so a hook that sets or advances the clock changes the value
		// returned.
		return sim::wall_now();
	}
	case TK_OFFS_BOOT:
		// Boot time shares the frozen monotonic value, as TAI shares the frozen wall value with no
		// offset between them.
		return c.mono_frozen ? c.mono_ns.load() : sim::host_ns(CLOCK_BOOTTIME);
	case TK_OFFS_TAI:
		return c.wall_frozen ? c.wall_ns.load() : sim::host_ns(CLOCK_TAI);
	case TK_OFFS_MAX:
		break;
	}
	return 0;
}

void ktime_get_real_ts64(struct timespec64 *ts)
{
	int64_t ns = sim::wall_now();
	// For example, 1500000001 ns splits into tv_sec 1 and tv_nsec 500000001.
	ts->tv_sec = ns / NSEC_PER_SEC;
	ts->tv_nsec = long(ns % NSEC_PER_SEC);
}

} // extern "C"
