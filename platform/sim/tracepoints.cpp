// SPDX-License-Identifier: GPL-2.0-only
/*
 * The kernel's tracepoints, their probes, and firing them.
 *
 * Each tracepoint's probes are an immutable list replaced as a whole on
 * every change. Firing takes the list inside its RCU read-side section, so
 * synchronize_rcu() after an unregistration waits for every call that may
 * still use the old list, as tracepoint_synchronize_unregister() does in the
 * kernel.
 */
#include <memory>
#include <stdexcept>

#include <linux/kernel.h>
#include <linux/preempt.h>
#include <linux/rcupdate.h>
#include <linux/tracepoint.h>
#include <trace/events/sched.h>
#include <trace/events/signal.h>
#include <trace/events/syscalls.h>

#include "sim_internal.h"

extern "C" {
// Routes probe registration, injected failures and firing through one registry that has an entry
// for each tracepoint defined here. A single mutex guards it and is held only to look up or change
// entries: probes, iteration callbacks and the splats of refused calls run after it is released.
// The system call helpers fill the current task's registers first and then fire with them.
struct tracepoint __tracepoint_sys_enter = {"sys_enter"};
struct tracepoint __tracepoint_sys_exit = {"sys_exit"};
struct tracepoint __tracepoint_sched_switch = {"sched_switch"};
struct tracepoint __tracepoint_sched_process_exit = {"sched_process_exit"};
struct tracepoint __tracepoint_sched_process_fork = {"sched_process_fork"};
struct tracepoint __tracepoint_sched_process_exec = {"sched_process_exec"};
struct tracepoint __tracepoint_sched_process_free = {"sched_process_free"};
struct tracepoint __tracepoint_sched_wakeup = {"sched_wakeup"};
struct tracepoint __tracepoint_sched_waking = {"sched_waking"};
struct tracepoint __tracepoint_signal_deliver = {"signal_deliver"};
struct tracepoint __tracepoint_signal_generate = {"signal_generate"};
}

namespace sim {
namespace {

struct Probe {
	void *func;
	void *data;
	// Taken from the kernel-wide counter at registration; the leak check compares it with a
	// checkpoint's number.
	uint64_t seq;
};
using Probes = std::vector<Probe>;

struct Point {
	tracepoint *tp;
	// When false, the tracepoint is hidden from the name list and the iteration, does not fire and
	// refuses registration.
	bool present = true;
	int fail_err = 0;
	int fail_unregister_err = 0;
	// Never null. A list is replaced, not edited, so a firing that copied this pointer can walk
	// its list without the lock.
	std::shared_ptr<const Probes> probes = std::make_shared<const Probes>();
};

struct Registry {
	std::mutex lock;
	std::vector<Point> points;
	// Registrations left until one fails with fail_err, over all tracepoints together; 0 means
	// disarmed.
	unsigned fail_countdown = 0;
	int fail_err = 0;
};

Registry &registry()
{
	// Built once and never freed, so it stays usable while other static objects are destroyed at
	// exit. The points vector does not grow afterwards, which keeps pointers to its entries valid.
	static Registry *r = [] {
		auto *reg = new Registry;
		for (tracepoint *tp : {&__tracepoint_sys_enter, &__tracepoint_sys_exit,
				       &__tracepoint_sched_switch,
				       &__tracepoint_sched_process_exit,
				       &__tracepoint_sched_process_fork,
				       &__tracepoint_sched_process_exec,
				       &__tracepoint_sched_process_free,
				       &__tracepoint_sched_wakeup, &__tracepoint_sched_waking,
				       &__tracepoint_signal_deliver,
				       &__tracepoint_signal_generate})
			reg->points.push_back({tp});
		return reg;
	}();
	return *r;
}

// Under the registry lock.
Point *find(const tracepoint *tp)
{
	for (Point &p : registry().points)
		if (p.tp == tp)
			return &p;
	return nullptr;
}

// For names given by tests: an unknown one throws, and the callers' lock guards release the mutex
// on the way out. The caller must hold the registry lock.
Point &find(std::string_view name)
{
	for (Point &p : registry().points)
		if (name == p.tp->name)
			return p;
	throw std::invalid_argument("no tracepoint " + std::string(name));
}

std::string probe_text(const Probe &p)
{
	return format("probe %p (data %p)", p.func, p.data);
}

// Runs the probes of tp as the kernel does: preemption off, inside an RCU
// read-side section, on the caller's CPU and task.
template <class... Args>
void fire(tracepoint &tp, Args... args)
{
	std::shared_ptr<const Probes> probes;

	preempt_disable();
	rcu_read_lock();
	{
		// The list is taken only after rcu_read_lock(). Taken earlier, it could outlast a full
		// grace period and call a probe whose owner had finished waiting. The inner scope drops
		// the mutex before the probes run, so a probe may itself fire a tracepoint without
		// deadlock.
		Registry &r = registry();
		std::lock_guard guard(r.lock);
		Point *p = find(&tp);
		if (p->present)
			probes = p->probes;
	}
	// Null when the tracepoint is not present. The call type is built from the argument types
	// passed to fire(), so they must match the probe's prototype after its leading data pointer.
	if (probes)
		for (const Probe &probe : *probes)
			reinterpret_cast<void (*)(void *, Args...)>(probe.func)(probe.data,
										args...);
	rcu_read_unlock();
	preempt_enable();
}

// Fills the current task's own registers, so the next call for that task overwrites the frame.
// Arguments not given become 0: {3, 4} yields 3, 4, 0, 0, 0, 0.
pt_regs &syscall_frame(long nr, std::initializer_list<SyscallArg> args)
{
	if (args.size() > 6)
		throw std::invalid_argument("a system call has at most six arguments");
	pt_regs &regs = current_task().regs;
	uint64_t values[6] = {};
	size_t i = 0;
	for (const SyscallArg &a : args)
		values[i++] = a.value;
	for (i = 0; i < 6; i++)
		regs.regs[i] = values[i];
	// Keeps the first argument readable at exit, where regs[0] holds the return value instead.
	regs.orig_x0 = values[0];
	regs.syscallno = s32(nr);
	return regs;
}

} // namespace

std::vector<std::string> tracepoint_names()
{
	Registry &r = registry();
	std::lock_guard guard(r.lock);
	std::vector<std::string> out;
	for (const Point &p : r.points)
		if (p.present)
			out.emplace_back(p.tp->name);
	return out;
}

void remove_tracepoint(std::string_view name)
{
	Registry &r = registry();
	std::lock_guard guard(r.lock);
	Point &p = find(name);
	// Refused while probes are attached, since hiding the tracepoint would silently stop them from
	// firing.
	if (!p.probes->empty())
		throw std::logic_error("remove_tracepoint: " + std::string(name) +
				       " has probes");
	p.present = false;
}

void fail_tracepoint_register(std::string_view name, int err)
{
	Registry &r = registry();
	std::lock_guard guard(r.lock);
	// Stays in force for each later registration on this tracepoint until it is set to 0 or reset.
	find(name).fail_err = err;
}

void fail_tracepoint_unregister(std::string_view name, int err)
{
	Registry &r = registry();
	std::lock_guard guard(r.lock);
	find(name).fail_unregister_err = err;
}

void fail_tracepoint_register_at(unsigned k, int err)
{
	Registry &r = registry();
	std::lock_guard guard(r.lock);
	r.fail_countdown = k;
	r.fail_err = err;
}

size_t tracepoint_probes(std::string_view name)
{
	Registry &r = registry();
	std::lock_guard guard(r.lock);
	return find(name).probes->size();
}

void fire_sys_enter(pt_regs *regs, long id)
{
	fire(__tracepoint_sys_enter, regs, id);
}

void fire_sys_exit(pt_regs *regs, long ret)
{
	fire(__tracepoint_sys_exit, regs, ret);
}

void fire_sched_switch(task_struct *prev, task_struct *next, bool preempt,
		       unsigned int prev_state)
{
	// The order differs from this function's parameters: probes receive preempt before the two
	// tasks.
	fire(__tracepoint_sched_switch, preempt, prev, next, prev_state);
}

void fire_sched_process_exit(task_struct *task)
{
	fire(__tracepoint_sched_process_exit, task);
}

void fire_signal_deliver(int sig, kernel_siginfo *info, k_sigaction *ka)
{
	fire(__tracepoint_signal_deliver, sig, info, ka);
}

void fire_sched_process_fork(task_struct *parent, task_struct *child)
{
	fire(__tracepoint_sched_process_fork, parent, child);
}

void fire_sched_process_exec(task_struct *task, pid_t old_pid, linux_binprm *bprm)
{
	fire(__tracepoint_sched_process_exec, task, old_pid, bprm);
}

void syscall_enter(long nr, std::initializer_list<SyscallArg> args)
{
	fire_sys_enter(&syscall_frame(nr, args), nr);
}

void syscall_exit(long nr, std::initializer_list<SyscallArg> args, long ret)
{
	pt_regs &regs = syscall_frame(nr, args);
	// Done after the frame is filled, which would overwrite it. With arguments {3, 4} and ret 5,
	// regs[0] is 5, regs[1] is 4 and orig_x0 is still 3.
	regs.regs[0] = uint64_t(ret);
	fire_sys_exit(&regs, ret);
}

namespace detail {

void reset_tracepoints()
{
	Registry &r = registry();
	std::lock_guard guard(r.lock);
	for (Point &p : r.points) {
		p.present = true;
		p.fail_err = 0;
		p.fail_unregister_err = 0;
		// A firing in progress keeps the old list through its own reference.
		p.probes = std::make_shared<const Probes>();
	}
	// Enough to disarm the countdown; its fail_err is read only when the count reaches 0.
	r.fail_countdown = 0;
}

std::vector<std::string> tracepoints_after(uint64_t seq)
{
	Registry &r = registry();
	std::lock_guard guard(r.lock);
	std::vector<std::string> out;
	for (const Point &p : r.points)
		for (const Probe &probe : *p.probes)
			if (probe.seq > seq)
				out.push_back(probe_text(probe) +
					      " left registered on tracepoint " + p.tp->name);
	return out;
}

} // namespace detail
} // namespace sim

using sim::detail::splat;

extern "C" {

int tracepoint_probe_register(struct tracepoint *tp, void *probe, void *data)
{
	sim::Registry &r = sim::registry();

	sim::detail::might_sleep_check("tracepoint_probe_register");
	// A unique_lock, because the error paths release the lock before they splat.
	std::unique_lock guard(r.lock);
	sim::Point *p = sim::find(tp);
	if (!p) {
		guard.unlock();
		splat(LOGLEVEL_ERR, sim::format("BUG: tracepoint_probe_register(%p): "
						"not a tracepoint", static_cast<void *>(tp)));
		return -EINVAL;
	}
	if (!p->present) {
		guard.unlock();
		splat(LOGLEVEL_ERR, sim::format("BUG: tracepoint_probe_register(): this "
						"kernel has no tracepoint %s", tp->name));
		return -ENOENT;
	}
	if (!probe) {
		guard.unlock();
		splat(LOGLEVEL_WARNING, sim::format("WARNING: tracepoint_probe_register(%s) "
						    "without a probe", tp->name));
		return -EINVAL;
	}
	// With k = 3 the count goes 3, 2, 1 over two calls that pass, and the third reaches 0 and
	// fails. The first test then keeps later calls from wrapping the unsigned count. Calls
	// rejected above do not count, but a duplicate does.
	if (r.fail_countdown && --r.fail_countdown == 0)
		return r.fail_err;
	if (p->fail_err)
		return p->fail_err;
	// A probe is identified by function and data together, so the same function may be registered
	// again with other data.
	for (const sim::Probe &old : *p->probes)
		if (old.func == probe && old.data == data) {
			guard.unlock();
			splat(LOGLEVEL_WARNING,
			      sim::format("WARNING: tracepoint_probe_register(%s): %s is "
					  "registered already", tp->name,
					  sim::probe_text(old).c_str()));
			return -EEXIST;
		}
	// Copy, append, then swap: running firings keep the old list, and probes are called in the
	// order they were registered.
	auto next = std::make_shared<sim::Probes>(*p->probes);
	next->push_back({probe, data, sim::detail::next_kernel_seq()});
	p->probes = std::move(next);
	return 0;
}

int tracepoint_probe_unregister(struct tracepoint *tp, void *probe, void *data)
{
	sim::Registry &r = sim::registry();

	sim::detail::might_sleep_check("tracepoint_probe_unregister");
	std::unique_lock guard(r.lock);
	sim::Point *p = sim::find(tp);
	// An injected failure returns before the list is touched, so the probe stays registered and
	// keeps firing.
	if (p && p->fail_unregister_err)
		return p->fail_unregister_err;
	if (p) {
		auto next = std::make_shared<sim::Probes>();
		for (const sim::Probe &old : *p->probes)
			if (old.func != probe || old.data != data)
				next->push_back(old);
		// An equal size means nothing matched. Otherwise exactly one probe was dropped, as
		// registration refuses duplicate pairs.
		if (next->size() != p->probes->size()) {
			p->probes = std::move(next);
			return 0;
		}
	}
	guard.unlock();
	// The name is read only for a known tracepoint; an unknown pointer is not dereferenced and
	// prints as "?".
	splat(LOGLEVEL_WARNING,
	      sim::format("WARNING: tracepoint_probe_unregister(%s): probe %p (data %p) "
			  "is not registered", p ? tp->name : "?", probe, data));
	return -ENOENT;
}

void for_each_kernel_tracepoint(void (*fct)(struct tracepoint *tp, void *priv),
				void *priv)
{
	// Collected under the lock but called back without it, so the callback can register probes;
	// the mutex is not recursive and would deadlock.
	std::vector<tracepoint *> present;
	{
		sim::Registry &r = sim::registry();
		std::lock_guard guard(r.lock);
		for (const sim::Point &p : r.points)
			if (p.present)
				present.push_back(p.tp);
	}
	for (tracepoint *tp : present)
		fct(tp, priv);
}

} // extern "C"
