// SPDX-License-Identifier: GPL-2.0-only
// What the parts of the simulated kernel share among themselves.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim.h"

struct lockdep_map;

namespace sim::detail {

// The calling thread's view of the kernel: its CPU, task and context.
struct ThreadState {
	unsigned cpu = 0;
	Task *task = nullptr; // nullptr: the default task
	int pagefault_disabled = 0;
	int preempt = 0;
	int rcu_depth = 0;
	int srcu_depth = 0;
	int locks_held = 0;
	std::vector<const lockdep_map *> lock_maps; // held, innermost last
};

ThreadState &self();

// log.cpp
std::string vformat(const char *fmt, va_list args);
void log_write(int level, bool cont, std::string_view text);
// Logs text and records it as a splat.
void splat(int level, const std::string &text);
uint64_t splat_count();
std::vector<std::string> splats_after(uint64_t id);
[[noreturn]] void fatal(const std::string &text);
void reset_log();

// Splats when the calling thread may not sleep; what names the caller.
void might_sleep_check(const char *what);

// alloc.cpp
uint64_t alloc_seq();
std::vector<std::string> live_allocs_after(uint64_t seq);
bool percpu_outstanding();
// Counts npages arena pages from frame pfn as shown by a user mapping: the
// arena offset of the first, or -1 when one is not a page of a live
// allocation.
int64_t user_map_get(unsigned long pfn, size_t npages);
// Undoes user_map_get for npages pages from arena offset off.
void user_map_put(uint64_t off, size_t npages);

// cpu_task.cpp
void reset_cpus();
void reset_default_task();
// Splats about what a thread left unbalanced; where names the thread.
void check_thread_end(ThreadState &s, const std::string &where);

// uaccess.cpp
void reset_uaccess();

// proc.cpp: a new task's signal record (its leader's for a thread),
// credentials, control groups, namespaces and family links; their end.
void init_proc_state(Task &t, const Task *leader);
void fini_proc_state(Task &t);
void reset_proc_state();

// rcu_time.cpp
void unwind_rcu();
// Waits until RCU readers of other threads have left their read-side
// sections; returns at once inside one of the caller's own.
void wait_for_rcu_readers();

// srcu.cpp
void unwind_srcu();

// checks.cpp
// Sequence numbers of registrations (probes, device numbers, cdevs,
// classes, devices, module loads), for the leak checks.
uint64_t next_kernel_seq();
uint64_t kernel_seq();

// tracepoints.cpp
void reset_tracepoints();
// Probes registered after seq that still are.
std::vector<std::string> tracepoints_after(uint64_t seq);

// devices.cpp
void reset_devices();
std::vector<std::string> devices_after(uint64_t seq);

// module.cpp
void reset_module();
std::vector<std::string> module_after(uint64_t seq);

// alloc.cpp
// Every CPU's copy of the static per-CPU variables back to the initial values.
void reset_static_percpu();

// pids.cpp
void reset_task_refs();
std::vector<std::string> task_refs_after(uint64_t seq);
// Puts a task on the task list (a process with threads_ as its thread
// list), and takes it off (a process with the threads it still has) once
// no reader can still be on it.
struct TaskLinks {
	static void link(Task &t);
	static void unlink(Task &t);
	static void reset(Task &t); // back to the initial namespace
	// Moves t into ns, with id nr there (0: the next free); under the lock.
	static void assign(Task &t, pid_namespace &ns, pid_t nr);
	static pid_t id_in(const Task &t, const pid_namespace &ns);
	// Takes t off its thread list and out of its namespaces; under the lock.
	static void drop_thread(Task &t);
	static list_head &threads(Task &t) { return t.threads_; }
	static list_head &process_node(Task &t) { return t.process_link_.node; }
	static list_head &thread_node(Task &t) { return t.thread_link_.node; }
	static struct pid &pid_of(Task &t) { return t.pid_; }
};

// files.cpp
void reset_files();
uint64_t file_seq();
// Files opened and mappings made after seq that are still open or mapped.
std::vector<std::string> files_after(uint64_t seq);

// net.cpp: the random pool's wait (sim::fail_random_wait).
int random_wait_result();
void reset_random();

// params.cpp
// Puts every module parameter back to its value at the first call.
void restore_module_params();

} // namespace sim::detail
