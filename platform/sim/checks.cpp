// SPDX-License-Identifier: GPL-2.0-only
// Returning the simulated kernel to its boot state, and what a test left behind.
#include <atomic>

#include "sim_internal.h"

namespace sim {
namespace {

// Resets the simulated kernel between tests and reports what a test left behind. Registrations
// draw their numbers from one rising counter, and checkpoint() records its value beside the
// allocation, splat and file positions; problems_since() then lists what came after those
// positions. Per-thread depths have no place in a checkpoint, so they are read as they stand, and
// only for the calling thread.
std::atomic<uint64_t> registrations{0};

} // namespace

namespace detail {

// Returns the value after the increment: if a checkpoint holds 7, the next registration gets 8 and
// so counts as later.
uint64_t next_kernel_seq()
{
	return ++registrations;
}

uint64_t kernel_seq()
{
	return registrations.load();
}

} // namespace detail

void reset()
{
	detail::ThreadState &s = detail::self();

	clear_alloc_faults();
	detail::reset_files();
	detail::reset_module();
	detail::reset_tracepoints();
	detail::reset_devices();
	detail::reset_task_refs();
	// Before the log is cleared: what a setter logs belongs to no test.
	detail::restore_module_params();
	detail::reset_log();
	use_real_clock();
	detail::reset_uaccess();
	detail::reset_random();
	detail::unwind_rcu();
	detail::unwind_srcu();
	s.pagefault_disabled = 0;
	s.preempt = 0;
	s.locks_held = 0; // the mutexes stay locked: reported once
	s.lock_maps.clear();
	// With no task set, current_task() falls back to the default task, which reset_default_task()
	// restores below.
	s.task = nullptr;
	detail::reset_cpus();
	s.cpu = 0;
	detail::reset_default_task();
	detail::reset_static_percpu();
}

Checkpoint checkpoint()
{
	return {detail::alloc_seq(), detail::splat_count(), detail::file_seq(),
		detail::kernel_seq()};
}

std::vector<std::string> problems_since(const Checkpoint &cp)
{
	// Caps only the allocation list: 25 leaks give 20 lines and then "... and 5 more leaked
	// allocations".
	constexpr size_t max_listed = 20;
	std::vector<std::string> out;
	const detail::ThreadState &s = detail::self();

	auto leaks = detail::live_allocs_after(cp.alloc_seq);
	for (size_t i = 0; i < leaks.size() && i < max_listed; i++)
		out.push_back("leaked " + leaks[i]);
	if (leaks.size() > max_listed)
		out.push_back("... and " + std::to_string(leaks.size() - max_listed) +
			      " more leaked allocations");
	for (auto &text : detail::files_after(cp.file_seq))
		out.push_back(text);
	// These four share one signature and compare against the same registration counter, so one
	// loop serves them all.
	for (auto *after : {detail::module_after, detail::tracepoints_after,
			    detail::devices_after, detail::task_refs_after})
		for (auto &text : after(cp.kernel_seq))
			out.push_back(text);
	for (auto &text : detail::splats_after(cp.splats))
		out.push_back("kernel splat: " + text);
	if (s.pagefault_disabled)
		out.push_back("page faults left disabled (depth " +
			      std::to_string(s.pagefault_disabled) + ")");
	if (s.preempt)
		out.push_back("preemption left disabled (count " +
			      std::to_string(s.preempt) + ")");
	if (s.rcu_depth)
		out.push_back("rcu_read_lock() left held (depth " +
			      std::to_string(s.rcu_depth) + ")");
	if (s.srcu_depth)
		out.push_back("srcu_read_lock() left held (depth " +
			      std::to_string(s.srcu_depth) + ")");
	if (s.locks_held)
		out.push_back(std::to_string(s.locks_held) + " mutex(es) left held");
	for (auto &name : held_lock_maps())
		out.push_back("lock map " + name + " left held");
	return out;
}

} // namespace sim
