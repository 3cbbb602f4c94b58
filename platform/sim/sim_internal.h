// SPDX-License-Identifier: GPL-2.0-only
// What the parts of the simulated kernel share among themselves.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim.h"

namespace sim::detail {

// The calling thread's view of the kernel: its CPU, task and context.
struct ThreadState {
	unsigned cpu = 0;
	Task *task = nullptr; // nullptr: the default task
	int pagefault_disabled = 0;
	int preempt = 0;
	int rcu_depth = 0;
	int locks_held = 0;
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

// rcu_time.cpp
void unwind_rcu();

// files.cpp
void reset_files();
uint64_t file_seq();
// Files opened and mappings made after seq that are still open or mapped.
std::vector<std::string> files_after(uint64_t seq);

// params.cpp
// Puts every module parameter back to its value at the first call.
void restore_module_params();

} // namespace sim::detail
