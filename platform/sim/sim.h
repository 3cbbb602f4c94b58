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

#include <fcntl.h>    // O_* flags of open_device
#include <sys/mman.h> // PROT_* of OpenFile::mmap

#include <asm/ptrace.h>
#include <linux/errno.h>
#include <linux/fs.h>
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
// Freeing memory whose pages a user mapping still shows (remap_pfn_range
// does not pin them, so in the kernel user space would keep access to freed
// pages) splats. The allocation counts as freed at once; its arena pages
// stay, with their last contents, until the last such mapping is unmapped,
// and are never handed out again.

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
	// A task of a 32-bit process (TIF_32BIT), or not. Threads made later
	// take it from their leader.
	void set_compat(bool compat);
	bool compat() const;

	std::shared_ptr<AddressSpace> space;
	// The frame the task entered the kernel with: task_pt_regs(task).
	pt_regs regs{};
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

// ---- device files --------------------------------------------------------

// Major number of the device nodes that open_device opens.
constexpr unsigned device_major = 240;

namespace detail {
struct FileState;
struct MappingState;
} // namespace detail

// A user mapping of a device file (see OpenFile::mmap). Its area is a host
// address range: data() is what the mapping process would see. The
// destructor unmaps it, calling the driver's vm_ops->close.
class Mapping {
public:
	Mapping() = default;
	explicit Mapping(int error) : error_(error) {}
	Mapping(Mapping &&other) noexcept;
	Mapping &operator=(Mapping &&other) noexcept;
	~Mapping();

	// 0 when mapped, else the error of the mmap call.
	int error() const { return error_; }
	explicit operator bool() const { return state_ != nullptr; }
	uint8_t *data() const;
	size_t size() const;
	// The area the driver was given; nullptr unless mapped.
	vm_area_struct *vma() const;
	void unmap();

private:
	friend class OpenFile;
	std::shared_ptr<detail::MappingState> state_;
	int error_ = 0;
};

struct OpenOptions {
	int flags = O_RDWR; // access mode and other O_* bits, as for open(2)
	unsigned major = device_major;
};

/*
 * An open device file, as a file descriptor of the current task would hold
 * it. The calls may come from any thread (each runs as that thread's current
 * task) and at the same time, as calls on one descriptor may; release() and
 * the destructor not concurrently with the others.
 *
 * Like the kernel, the file stays open while a mapping of it exists:
 * release() closes the descriptor, and the driver's release runs once the
 * last mapping is unmapped as well.
 */
class OpenFile {
public:
	OpenFile() = default;
	explicit OpenFile(int error) : error_(error) {}
	explicit OpenFile(std::shared_ptr<detail::FileState> state);
	OpenFile(OpenFile &&other) noexcept;
	OpenFile &operator=(OpenFile &&other) noexcept;
	~OpenFile(); // release()

	// 0 when the driver's open succeeded, else its error.
	int error() const { return error_; }
	// Open and not released.
	explicit operator bool() const;
	struct file *file() const;
	struct inode *inode() const;

	// -ENOTTY without the operation, or when it returns -ENOIOCTLCMD.
	long ioctl(unsigned int cmd, unsigned long arg) const;
	long compat_ioctl(unsigned int cmd, unsigned long arg) const;
	// buf is a user address of the current task; -EBADF when the file is
	// not open for it, -EINVAL without the operation.
	ssize_t read(uint64_t buf, size_t len) const;
	ssize_t write(uint64_t buf, size_t len) const;

	// mmap(2) of length bytes at page pgoff with MAP_SHARED: prot is
	// PROT_READ, optionally | PROT_WRITE. Reserves an inaccessible host
	// range, hands the driver a vma for it, and leaves only what the driver
	// remapped accessible. On failure the range is gone again.
	Mapping mmap(size_t length, int prot, unsigned long pgoff = 0) const;

	// Closes the descriptor. Returns what the driver's release returned if
	// it ran now, else 0. Once only; the handle is then closed.
	int release();
	// Whether the driver's release has run.
	bool released() const;

private:
	std::shared_ptr<detail::FileState> state_;
	int error_ = 0;
};

// Opens the device node (major, minor) with the driver's operations: a new
// inode and file, then fops.open (if any) as the current task.
OpenFile open_device(const file_operations &fops, unsigned minor,
		     const OpenOptions &opts = {});
OpenFile open_device(const file_operations *fops, unsigned minor,
		     const OpenOptions &opts = {});

// Files whose driver release has not run yet; live user mappings, and the
// page-arena pages mapped by them (a page mapped twice counts twice).
size_t open_files();
size_t user_mappings();
size_t user_mapped_pages();

// The k-th remap_pfn_range call from now (k = 1: the next) fails with error
// and maps nothing; k = 0 disarms.
void fail_remap_at(unsigned k, int error = -ENOMEM);

// ---- module --------------------------------------------------------------

// Values of the MODULE_INFO(key, ...) entries linked into the program, in
// no particular order.
std::vector<std::string> modinfo(std::string_view key);

struct ModuleParam {
	std::string name;
	unsigned perm; // mode of /sys/module/morix/parameters/NAME; 0: no file
};
// Every module_param* linked into the program, sorted by name.
std::vector<ModuleParam> module_params();
// Writes text to the parameter's sysfs file (a trailing newline, as echo
// sends it, is up to the caller): 0, -ENOENT when there is no such file
// (unknown name, or perm 0), -EACCES when it is not writable, else what the
// setter returned.
int set_module_param(std::string_view name, std::string_view text);
// As NAME=text on the command line that loads the module: perm does not
// matter.
int set_module_param_at_load(std::string_view name, std::string_view text);
// What reading the sysfs file gives; the standard getters end it with a
// newline. Throws std::invalid_argument when there is no readable file,
// std::runtime_error when the getter fails.
std::string get_module_param(std::string_view name);

// ---- test isolation ------------------------------------------------------

// State to compare a test's end against.
struct Checkpoint {
	uint64_t alloc_seq = 0;
	size_t splats = 0;
	uint64_t file_seq = 0;
};

// Back to a freshly booted kernel: log, splats, alloc and remap faults,
// clocks, CPUs, user-access policy, module parameters (each back to its
// value at the first reset, through its setter, when its getter tells a
// different one), and the calling thread's CPU, task and counters.
void reset();
Checkpoint checkpoint();
// What went wrong since cp: allocations still live, files left open or
// mapped, splats, and page-fault, preemption or RCU nesting the calling
// thread left unbalanced.
std::vector<std::string> problems_since(const Checkpoint &cp);

} // namespace sim
