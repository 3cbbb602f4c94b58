// SPDX-License-Identifier: GPL-2.0-only
// The simulated kernel behind platform/include, as tests drive and inspect it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <linux/kern_levels.h>
#include <linux/mm_types.h>
#include <linux/sched.h>

namespace sim {

// ---- kernel log ----------------------------------------------------------

struct LogLine {
	int level; // LOGLEVEL_*
	std::string text; // without level marker and newline
};

std::vector<LogLine> log_lines();
void clear_log();
// The first line containing needle (at the given level, unless -1).
std::optional<LogLine> find_log_line(std::string_view needle, int level = -1);
bool log_contains(std::string_view needle, int level = -1);
// The whole log, one line per line, for failure messages.
std::string log_text();

// Formats with the kernel's conversions, as snprintf in module code does.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Kernel warnings and bugs detected so far (WARN, sleeping in atomic
// context, bad frees, ...). Each fails the running test unless taken.
std::vector<std::string> take_splats();

// ---- memory --------------------------------------------------------------

enum class AllocKind { kmalloc, vmalloc, pages, percpu, any };

struct AllocCount {
	uint64_t count = 0;
	uint64_t bytes = 0;
};

AllocCount outstanding(AllocKind kind = AllocKind::any);
// Allocation calls made so far, failed ones included.
uint64_t alloc_calls();
// Allocations made to fail by the two calls below, so far.
uint64_t injected_failures();
// The k-th allocation of kind from now (k = 1: the next one) fails, once.
void fail_alloc_at(unsigned k, AllocKind kind = AllocKind::any);
// Every allocation of kind fails until clear_alloc_faults().
void fail_all_allocs(AllocKind kind = AllocKind::any);
void clear_alloc_faults();

// Page arena behind vmalloc and the page allocator: a memfd. Page frame
// number pfn is page (pfn - arena_first_pfn) of the file; mapping the file at
// pfn_to_arena_offset(pfn) shows the same bytes the kernel side sees.
int arena_fd();
unsigned long arena_first_pfn();
// -1 when pfn is not a page of a live allocation.
int64_t pfn_to_arena_offset(unsigned long pfn);

// ---- CPUs ----------------------------------------------------------------

constexpr unsigned max_cpus = 256;

// CPUs 0..possible-1 exist, 0..online-1 are online. Refused (throws) while
// per-CPU allocations are outstanding.
void set_cpus(unsigned possible, unsigned online);
void set_cpu_online(unsigned cpu, bool online);
void set_current_cpu(unsigned cpu); // of the calling thread
unsigned current_cpu();

// Runs fn on a new thread on cpu (which must be online), with the caller's
// current task; joins and rethrows what fn threw.
void run_on_cpu(unsigned cpu, std::function<void()> fn);
struct CpuJob {
	unsigned cpu;
	std::function<void()> fn;
};
// Runs each job on its own thread, all released together; joins them all.
void run_concurrently(std::vector<CpuJob> jobs);
// fn(cpu) on every online CPU at once.
void run_on_each_online_cpu(const std::function<void(unsigned)> &fn);

int preempt_count(); // of the calling thread
int pagefault_disabled_count(); // of the calling thread
int rcu_read_depth(); // of the calling thread

// ---- user memory ---------------------------------------------------------

enum class Prot { none, read, read_write };

// A task's user address space: pages mapped at chosen addresses below a
// limit. User pointers are addresses in this space, never host memory.
class AddressSpace : public mm_struct {
public:
	static constexpr uint64_t page_size = 4096;
	static constexpr uint64_t default_limit = (1ull << 47) - page_size;

	AddressSpace();
	AddressSpace(const AddressSpace &) = delete;
	AddressSpace &operator=(const AddressSpace &) = delete;

	// addr page aligned, len rounded up to pages; replaces what was there.
	void map(uint64_t addr, uint64_t len, Prot prot = Prot::read_write);
	void unmap(uint64_t addr, uint64_t len);
	void protect(uint64_t addr, uint64_t len, Prot prot);
	// Pages stay mapped but are not resident: reads and writes with page
	// faults disabled fail on them, others bring them back.
	void evict(uint64_t addr, uint64_t len);
	void clear();

	// Test-side access: needs mapped pages, ignores protection.
	void write(uint64_t addr, const void *src, size_t len);
	void write(uint64_t addr, std::string_view bytes);
	void write_cstr(uint64_t addr, std::string_view text); // adds the NUL
	std::vector<uint8_t> read(uint64_t addr, size_t len) const;

	uint64_t limit() const { return task_size; }
	void set_limit(uint64_t limit);

	// Kernel-side copies: bytes done before the first inaccessible byte.
	size_t copy_in(void *dst, uint64_t src, size_t len, bool faults_disabled);
	size_t copy_out(uint64_t dst, const void *src, size_t len,
			bool faults_disabled);

private:
	struct Page {
		Prot prot = Prot::read_write;
		bool resident = true;
		std::unique_ptr<uint8_t[]> data; // allocated on first write
	};
	template <class Fn>
	size_t walk(uint64_t addr, size_t len, bool write, bool faults_disabled,
		    Fn &&fn);
	Page *page_of(uint64_t addr);

	mutable std::mutex lock_;
	std::map<uint64_t, Page> pages_; // by page number
};

template <class T = void>
T *user_ptr(uint64_t addr)
{
	return reinterpret_cast<T *>(static_cast<uintptr_t>(addr));
}

struct UserAccessStats {
	uint64_t reads = 0; // copies from user memory
	uint64_t reads_faults_enabled = 0; // ... made with page faults enabled
	uint64_t writes = 0;
	uint64_t faults = 0; // copies that stopped short
};
UserAccessStats user_access_stats();
// When set, reads of user memory with page faults enabled fail outright:
// for code that must only read user memory in probe context.
void require_pagefault_disabled_reads(bool on);

// ---- tasks ---------------------------------------------------------------

// A simulated task; C code sees its task_struct part through `current`.
struct Task : task_struct {
	// A process (thread group leader) with a fresh address space.
	explicit Task(pid_t pid, std::string_view comm = "sim-task");
	// Another thread of leader's process.
	Task(pid_t tid, const Task &leader);
	~Task();
	Task(const Task &) = delete;
	Task &operator=(const Task &) = delete;

	void set_comm(std::string_view comm);
	// The address space; a kernel thread has none (mm == nullptr).
	AddressSpace &memory();

	std::shared_ptr<AddressSpace> space;
};

Task &default_task();
Task &current_task(); // of the calling thread
void set_current_task(Task *task); // nullptr: the default task

class ScopedTask {
public:
	explicit ScopedTask(Task &task);
	~ScopedTask();
	ScopedTask(const ScopedTask &) = delete;
	ScopedTask &operator=(const ScopedTask &) = delete;

private:
	Task *prev_;
};

// ---- time ----------------------------------------------------------------

// Freeze a clock at a value; advance_clock_ns moves the frozen ones.
void set_wall_clock_ns(uint64_t ns);
void set_monotonic_ns(uint64_t ns);
void advance_clock_ns(uint64_t ns);
void use_real_clock();

// ---- module --------------------------------------------------------------

// Values of the MODULE_INFO(key, ...) entries linked into the program, in
// no particular order.
std::vector<std::string> modinfo(std::string_view key);

// ---- test isolation ------------------------------------------------------

// State to compare a test's end against.
struct Checkpoint {
	uint64_t alloc_seq = 0;
	size_t splats = 0;
};

// Back to a freshly booted kernel: log, splats, alloc faults, clocks, CPUs,
// user-access policy, and the calling thread's CPU, task and counters.
void reset();
Checkpoint checkpoint();
// What went wrong since cp: allocations still live, splats, and page-fault,
// preemption or RCU nesting the calling thread left unbalanced.
std::vector<std::string> problems_since(const Checkpoint &cp);

} // namespace sim
