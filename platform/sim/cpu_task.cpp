// SPDX-License-Identifier: GPL-2.0-only
// CPUs, per-thread context, tasks, and the module's metadata.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <exception>
#include <latch>
#include <stdexcept>
#include <thread>

#include <linux/cpumask.h>
#include <linux/delay.h>
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/module.h>
#include <linux/preempt.h>
#include <linux/ptrace.h>
#include <linux/sched.h>
#include <linux/smp.h>

#include "sim_internal.h"

extern "C" {
// Simulates CPUs, the current task and cross-CPU calls on top of host threads. Each host thread
// has its own ThreadState holding its CPU number, task and nesting depths; moving work to another
// CPU means starting a thread, filling in that state, running the function and joining. Which CPUs
// exist and are online is shared by all threads through nr_cpu_ids and two bit masks, which
// set_cpus() and set_possible_cpus() rebuild. The C functions at the end give module code the same
// state under kernel names.
unsigned int nr_cpu_ids = 4;
struct module sim_this_module = {"morix"};

// Bounds of the MODULE_INFO entries, provided by the linker when any exist.
extern const char *const __start_morix_modinfo[] __attribute__((weak));
extern const char *const __stop_morix_modinfo[] __attribute__((weak));
}

namespace sim {
namespace {

constexpr unsigned default_cpus = 4;
constexpr pid_t default_pid = 1000;
constexpr const char *default_comm = "sim-test";

// One bit per CPU, 64 to a word: CPU 70 is bit 6 of word 1.
std::atomic<uint64_t> online_mask[max_cpus / 64];
std::atomic<uint64_t> cross_call_count;
// CPUs below nr_cpu_ids that the machine cannot have (set_possible_cpus).
std::atomic<uint64_t> impossible_mask[max_cpus / 64];

// The mask stores the exceptions, so when it is all zero every CPU below nr_cpu_ids is possible.
bool possible(unsigned cpu)
{
	return cpu < nr_cpu_ids &&
	       !((impossible_mask[cpu / 64].load(std::memory_order_relaxed) >> (cpu % 64)) & 1);
}

bool online(unsigned cpu)
{
	return possible(cpu) &&
	       (online_mask[cpu / 64].load(std::memory_order_relaxed) >> (cpu % 64)) & 1;
}

void check_online(unsigned cpu)
{
	if (!online(cpu))
		throw std::invalid_argument("CPU " + std::to_string(cpu) +
					    " is not online");
}

// Runs fn as the body of a thread on cpu with task as current.
void thread_body(unsigned cpu, Task *task, const std::function<void()> &fn,
		 std::exception_ptr &error, std::latch *start)
{
	detail::ThreadState &s = detail::self();
	s.cpu = cpu;
	s.task = task;
	// Waits until all jobs have set up their state, so that their functions start together and
	// overlap as much as the host allows.
	if (start)
		start->arrive_and_wait();
	try {
		fn();
	} catch (...) {
		// An exception leaving a thread's function would terminate the process, so it is handed to
		// the joining thread, which rethrows it.
		error = std::current_exception();
	}
	detail::check_thread_end(s, "thread on CPU " + std::to_string(cpu));
}

} // namespace

namespace detail {

ThreadState &self()
{
	// Depths raised on a thread that run_on_cpu() started do not show on its caller, because each
	// host thread has its own copy.
	thread_local ThreadState state;
	return state;
}

void might_sleep_check(const char *what)
{
	ThreadState &s = self();

	// An SRCU section is not counted here, since SRCU readers may sleep.
	if (s.preempt > 0 || s.rcu_depth > 0)
		splat(LOGLEVEL_ERR,
		      format("BUG: sleeping function called from invalid context: %s "
			     "(preempt_count %d, rcu depth %d)",
			     what, s.preempt, s.rcu_depth));
}

void check_thread_end(ThreadState &s, const std::string &where)
{
	if (s.pagefault_disabled)
		splat(LOGLEVEL_ERR, where + " ended with page faults disabled");
	if (s.preempt)
		splat(LOGLEVEL_ERR, where + " ended with preemption disabled");
	if (s.rcu_depth)
		splat(LOGLEVEL_ERR, where + " ended inside rcu_read_lock()");
	if (s.srcu_depth)
		splat(LOGLEVEL_ERR, where + " ended inside srcu_read_lock()");
	if (s.locks_held)
		splat(LOGLEVEL_ERR, where + " ended holding a mutex");
	if (!s.lock_maps.empty())
		splat(LOGLEVEL_ERR, where + " ended holding a lock map");
	s.lock_maps.clear();
	unwind_rcu();
	unwind_srcu();
	s.pagefault_disabled = 0;
	s.preempt = 0;
}

// Brings all CPUs back online either way. While per-CPU memory is outstanding the CPU count has to
// stay, because set_cpus() throws if it changes then.
void reset_cpus()
{
	cross_call_count.store(0);
	if (percpu_outstanding())
		set_cpus(nr_cpu_ids, nr_cpu_ids); // keep the slot count of leaks
	else
		set_cpus(default_cpus, default_cpus);
}

void reset_default_task()
{
	Task &t = default_task();
	t.pid = t.tgid = default_pid;
	t.flags = 0;
	t.thread_info.flags = 0;
	t.regs = {};
	t.utime = t.stime = 0;
	t.set_comm(default_comm);
	// Emptied in place rather than replaced, because threads built from this task as their leader
	// share the same AddressSpace.
	t.space->clear();
	t.mm = t.space.get();
	t.group_leader = &t;
	t.real_parent = &t;
	fini_proc_state(t);
	init_proc_state(t, nullptr);
	t.maj_flt = t.min_flt = 0;
	t.exit_code = 0;
	t.start_time = 0;
	TaskLinks::reset(t);

	Task &idle = idle_task();
	idle.pid = idle.tgid = 0;
	idle.flags = PF_KTHREAD;
	idle.thread_info.flags = 0;
	idle.regs = {};
	idle.utime = idle.stime = 0;
	idle.set_comm("swapper/0");
	idle.mm = nullptr;
	idle.group_leader = &idle;
	idle.real_parent = &idle;
	fini_proc_state(idle);
	init_proc_state(idle, nullptr);
	reset_proc_state();
}

} // namespace detail

void set_cpus(unsigned possible, unsigned online_count)
{
	if (possible == 0 || possible > max_cpus || online_count == 0 ||
	    online_count > possible)
		throw std::invalid_argument("bad CPU counts");
	// Only a changed CPU count is refused; the online set may still change while per-CPU memory
	// exists.
	if (possible != nr_cpu_ids && detail::percpu_outstanding())
		throw std::logic_error("set_cpus with per-CPU memory allocated");
	for (auto &word : online_mask)
		word.store(0, std::memory_order_relaxed);
	for (auto &word : impossible_mask)
		word.store(0, std::memory_order_relaxed);
	// Must come before the loop, since set_cpu_online() rejects CPUs at or above nr_cpu_ids.
	nr_cpu_ids = possible;
	for (unsigned cpu = 0; cpu < online_count; cpu++)
		set_cpu_online(cpu, true);
	// Moves only the calling thread; other threads keep the CPU number they have.
	if (detail::self().cpu >= possible)
		detail::self().cpu = 0;
}

void set_possible_cpus(const std::vector<unsigned> &possible_cpus,
		       const std::vector<unsigned> &online_cpus)
{
	// One past the highest possible CPU. For the set {0, 2, 5} this becomes 6, and CPUs 1, 3 and 4
	// are then marked impossible.
	unsigned top = 0;

	for (unsigned cpu : possible_cpus)
		top = std::max(top, cpu + 1);
	if (possible_cpus.empty() || online_cpus.empty() || top > max_cpus)
		throw std::invalid_argument("bad CPU sets");
	// set_cpus() insists on at least one online CPU, so CPU 0 is brought up and taken down again;
	// online_cpus alone decides the final set.
	set_cpus(top, 1);
	set_cpu_online(0, false);
	for (unsigned cpu = 0; cpu < top; cpu++)
		if (std::find(possible_cpus.begin(), possible_cpus.end(), cpu) ==
		    possible_cpus.end())
			impossible_mask[cpu / 64].fetch_or(uint64_t(1) << (cpu % 64));
	// Runs after the impossible mask is filled, so an online CPU that is not in possible_cpus
	// makes set_cpu_online() throw.
	for (unsigned cpu : online_cpus)
		set_cpu_online(cpu, true);
	if (!sim::possible(detail::self().cpu))
		detail::self().cpu = online_cpus.front();
}

void set_cpu_online(unsigned cpu, bool on)
{
	// Taking an impossible CPU offline is accepted; only bringing one online is an error.
	if (cpu >= nr_cpu_ids || (on && !possible(cpu)))
		throw std::out_of_range("no CPU " + std::to_string(cpu));
	uint64_t bit = uint64_t(1) << (cpu % 64);
	if (on)
		online_mask[cpu / 64].fetch_or(bit);
	else
		online_mask[cpu / 64].fetch_and(~bit);
}

void set_current_cpu(unsigned cpu)
{
	if (cpu >= nr_cpu_ids)
		throw std::out_of_range("no CPU " + std::to_string(cpu));
	detail::self().cpu = cpu;
}

unsigned current_cpu()
{
	return detail::self().cpu;
}

// Runs fn on a new host thread with the caller's current task and waits for it. The thread can
// therefore hold references to fn and error, which live in this frame until the join.
void run_on_cpu(unsigned cpu, std::function<void()> fn)
{
	check_online(cpu);
	std::exception_ptr error;
	std::thread t(thread_body, cpu, &current_task(), std::cref(fn),
		      std::ref(error), nullptr);
	t.join();
	if (error)
		std::rethrow_exception(error);
}

void run_concurrently(std::vector<CpuJob> jobs)
{
	// Checks every CPU before the first thread starts, so a bad one throws with nothing running.
	for (auto &job : jobs)
		check_online(job.cpu);
	std::latch start(std::ptrdiff_t(jobs.size()));
	// Sized up front and never grown, because each thread keeps a reference to its own element.
	std::vector<std::exception_ptr> errors(jobs.size());
	std::vector<std::thread> threads;
	Task *task = &current_task();
	for (size_t i = 0; i < jobs.size(); i++)
		threads.emplace_back(thread_body, jobs[i].cpu, task,
				     std::cref(jobs[i].fn), std::ref(errors[i]),
				     &start);
	for (auto &t : threads)
		t.join();
	// Only the first exception in job order reaches the caller; later ones are dropped.
	for (auto &e : errors)
		if (e)
			std::rethrow_exception(e);
}

void run_on_each_online_cpu(const std::function<void(unsigned)> &fn)
{
	std::vector<CpuJob> jobs;
	// The lambda copies cpu, which changes on each pass, but may refer to fn because
	// run_concurrently() joins before it returns.
	for (unsigned cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (online(cpu))
			jobs.push_back({cpu, [&fn, cpu] { fn(cpu); }});
	run_concurrently(std::move(jobs));
}

int preempt_count()
{
	return detail::self().preempt;
}

uint64_t cross_calls()
{
	return cross_call_count.load();
}

// ---- tasks ---------------------------------------------------------------

Task::Task(pid_t pid_, std::string_view comm_) : task_struct{},
	space(std::make_shared<AddressSpace>())
{
	pid = tgid = pid_;
	set_comm(comm_);
	mm = space.get();
	group_leader = this;
	real_parent = this;
	detail::init_proc_state(*this, nullptr);
	detail::TaskLinks::link(*this);
}

Task::Task(pid_t pid_, std::string_view comm_, PidNamespace &ns, pid_t ns_pid)
	: Task(pid_, comm_)
{
	enter_namespace(ns, ns_pid);
}

// Creates another thread of the leader's process: it has its own pid, takes over the leader's
// tgid, flags, name and parent, and shares its address space.
Task::Task(pid_t tid, const Task &leader) : task_struct{}, space(leader.space)
{
	pid = tid;
	tgid = leader.tgid;
	flags = leader.flags;
	set_compat(leader.compat());
	set_comm(leader.comm);
	mm = leader.mm;
	// A plain pointer, so the leader has to outlive any use of it; the shared space is the part
	// that is kept alive by ownership.
	group_leader = const_cast<Task *>(&leader);
	real_parent = leader.real_parent;
	detail::init_proc_state(*this, &leader);
	detail::TaskLinks::link(*this);
}

// Not on the task list, as the kernel's idle task is not; its own only thread.
Task::Task(Unlisted) : task_struct{}
{
	group_leader = this;
	real_parent = this;
	detail::init_proc_state(*this, nullptr);
	thread_link_.task = this;
	INIT_LIST_HEAD(&threads_);
	list_add_tail(&thread_link_.node, &threads_);
}

Task::~Task()
{
	// Clears the pointer only on the destroying thread, where current_task() then returns the
	// default task.
	if (detail::self().task == this)
		detail::self().task = nullptr;
	detail::fini_proc_state(*this);
	detail::TaskLinks::unlink(*this);
}

// Cuts the text to leave room for the terminator and zeroes the rest, so no tail of a longer
// earlier name remains.
void Task::set_comm(std::string_view text)
{
	size_t n = std::min(text.size(), sizeof(comm) - 1);
	std::memcpy(comm, text.data(), n);
	std::memset(comm + n, 0, sizeof(comm) - n);
}

void Task::set_compat(bool compat)
{
	if (compat)
		set_tsk_thread_flag(this, TIF_32BIT);
	else
		clear_tsk_thread_flag(this, TIF_32BIT);
}

bool Task::compat() const
{
	return test_bit(TIF_32BIT, &thread_info.flags);
}

AddressSpace &Task::memory()
{
	// A null mm marks a kernel thread, as with the idle task. Otherwise mm must point to an
	// AddressSpace, which the cast relies on.
	if (!mm)
		throw std::logic_error("a kernel thread has no user memory");
	return *static_cast<AddressSpace *>(mm);
}

Task &default_task()
{
	// Allocated and never deleted, so it stays valid for code that runs while static objects are
	// destroyed at exit.
	static Task *task = new Task(default_pid, default_comm);
	return *task;
}

Task &idle_task()
{
	static Task *task = [] {
		Task *t = new Task(Task::Unlisted{});
		t->flags = PF_KTHREAD;
		t->set_comm("swapper/0");
		return t;
	}();
	return *task;
}

Task &current_task()
{
	Task *t = detail::self().task;
	return t ? *t : default_task();
}

void set_current_task(Task *task)
{
	detail::self().task = task;
}

// Saves the raw pointer, which may be null, so that nested scopes unwind to exactly the earlier
// state, including having no task set.
ScopedTask::ScopedTask(Task &task) : prev_(detail::self().task)
{
	set_current_task(&task);
}

ScopedTask::~ScopedTask()
{
	set_current_task(prev_);
}

// ---- module --------------------------------------------------------------

std::vector<std::string> modinfo(std::string_view key)
{
	std::vector<std::string> out;
	const char *const *begin = __start_morix_modinfo;
	const char *const *end = __stop_morix_modinfo;

	// The weak bounds are null when there are no entries, and the test of e ends the loop at once.
	for (const char *const *e = begin; e && e < end; e++) {
		std::string_view entry(*e);
		// The '=' must directly follow the key, so "parm" finds "parm=x:text" and returns "x:text"
		// but skips "parmtype=x:int".
		if (entry.size() > key.size() && entry.substr(0, key.size()) == key &&
		    entry[key.size()] == '=')
			out.emplace_back(entry.substr(key.size() + 1));
	}
	return out;
}

} // namespace sim

extern "C" {

struct task_struct *get_current(void)
{
	return &sim::current_task();
}

struct pt_regs *task_pt_regs(struct task_struct *task)
{
	return &static_cast<sim::Task *>(task)->regs;
}

int sim_smp_processor_id(void)
{
	return int(sim::detail::self().cpu);
}

bool sim_cpu_possible(unsigned int cpu)
{
	return sim::possible(cpu);
}

bool sim_cpu_online(unsigned int cpu)
{
	return sim::online(cpu);
}

// Searches strictly after cpu, so passing -1 starts at CPU 0. Returning nr_cpu_ids means there is
// no further CPU.
unsigned int sim_next_cpu(int cpu, bool online_only)
{
	for (unsigned c = unsigned(cpu + 1); c < nr_cpu_ids; c++)
		if (online_only ? sim::online(c) : sim::possible(c))
			return c;
	return nr_cpu_ids;
}

unsigned int num_possible_cpus(void)
{
	unsigned n = 0;

	for (unsigned c = 0; c < nr_cpu_ids; c++)
		n += sim::possible(c);
	return n;
}

unsigned int num_online_cpus(void)
{
	unsigned n = 0;
	// Needs no bound at nr_cpu_ids: set_cpus() clears the whole mask and set_cpu_online() refuses
	// higher CPUs.
	for (auto &word : sim::online_mask)
		n += unsigned(std::popcount(word.load(std::memory_order_relaxed)));
	return n;
}

void preempt_disable(void)
{
	sim::detail::self().preempt++;
}

void preempt_enable(void)
{
	auto &s = sim::detail::self();
	// Leaves the count at zero after the report, so one surplus call does not make it negative.
	if (s.preempt == 0) {
		sim::detail::splat(LOGLEVEL_ERR, "BUG: preempt_enable() without preempt_disable()");
		return;
	}
	s.preempt--;
}

int preempt_count(void)
{
	return sim::detail::self().preempt;
}

int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	(void)wait; // always waits
	// The sign is tested first, because a negative number would turn into a huge CPU index in the
	// conversion.
	if (cpu < 0 || !sim::online(unsigned(cpu)))
		return -ENXIO;
	// The callback runs with preemption disabled, so a sleeping function called from it is
	// reported by might_sleep_check().
	auto call = [func, info] {
		preempt_disable();
		func(info);
		preempt_enable();
	};
	auto &s = sim::detail::self();
	// On the caller's own CPU the function runs directly on this thread. For another CPU a new
	// thread takes on that CPU number and the caller's task, and is joined before the return.
	if (unsigned(cpu) == s.cpu) {
		call();
	} else {
		if (s.preempt > 0)
			sim::detail::splat(LOGLEVEL_ERR,
					   "BUG: smp_call_function_single() with preemption disabled");
		sim::Task *task = &sim::current_task();
		std::exception_ptr error;
		std::thread t([&] {
			sim::detail::ThreadState &ts = sim::detail::self();
			ts.cpu = unsigned(cpu);
			ts.task = task;
			try {
				call();
			} catch (...) {
				error = std::current_exception();
			}
			sim::detail::check_thread_end(ts, "cross call on CPU " + std::to_string(cpu));
		});
		t.join();
		if (error)
			std::rethrow_exception(error);
	}
	// Reached only when the callback has returned, so neither -ENXIO nor an exception is counted,
	// while calls to the caller's own CPU are.
	sim::cross_call_count.fetch_add(1);
	return 0;
}

void usleep_range(unsigned long min, unsigned long max)
{
	(void)max;
	sim::detail::might_sleep_check("usleep_range()");
	// Uses the lower bound as the delay; the host may still sleep for longer.
	std::this_thread::sleep_for(std::chrono::microseconds(min));
}

void sim_might_sleep(const char *file, int line)
{
	std::string where = sim::format("might_sleep() at %s:%d", file, line);
	sim::detail::might_sleep_check(where.c_str());
}

} // extern "C"
