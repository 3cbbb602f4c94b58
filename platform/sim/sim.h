// SPDX-License-Identifier: GPL-2.0-only
// The simulated kernel behind platform/include, as tests drive and inspect it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fcntl.h>    // O_* flags of open_device
#include <sys/mman.h> // PROT_* of OpenFile::mmap

#include <asm/ptrace.h>
#include <linux/binfmts.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/kern_levels.h>
#include <linux/mm_types.h>
#include <linux/pid.h>
#include <linux/pid_namespace.h>
#include <linux/sched.h>
#include <linux/signal_types.h>

namespace sim {
struct Task;
namespace detail {
struct TaskLinks;
// A task's place in one of the simulated kernel's task lists.
struct TaskLink {
	list_head node{};
	Task *task = nullptr;
};
} // namespace detail
} // namespace sim

// What find_pid_ns() and task_pid() give: one per task, part of it.
struct pid {
	sim::Task *task;
};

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
// A possible-CPU map with gaps, as firmware may give: nr_cpu_ids is one past
// the highest possible CPU, the CPUs below it not listed do not exist (no
// per-CPU memory, never online). Refused like set_cpus.
void set_possible_cpus(const std::vector<unsigned> &possible,
		       const std::vector<unsigned> &online);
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
// Cross-CPU calls (smp_call_function_single) run so far, since reset().
uint64_t cross_calls();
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
	// Pages stay resident but their entries are old (the access flag of a
	// processor that sets it in software clear, as after fork or
	// MADV_COLD): reads and writes with page faults disabled fail on them,
	// others make them young again; get_user_pages_fast_only takes them.
	void age(uint64_t addr, uint64_t len);
	// Pages mapped as a special (PFN) mapping: readable by copies,
	// never taken by get_user_pages_fast_only.
	void mark_special(uint64_t addr, uint64_t len);
	void clear();
	~AddressSpace();

	// References on the page frame at addr besides the mapping's own
	// (those get_user_pages_fast_only took and nobody dropped yet).
	int extra_page_refs(uint64_t addr);
	// get_user_pages_fast_only for one page; nullptr when it takes none.
	struct page *take_page(uint64_t addr, bool write);
	struct Frame; // a page frame as take_page hands it out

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
		bool young = true;
		bool special = false;
		std::shared_ptr<uint8_t[]> data; // allocated on first write
		Frame *frame = nullptr; // once a page reference was taken
		Page() = default;
		Page(Page &&) = default;
		Page &operator=(Page &&) = default;
	};
	// Drops the mapping's reference on p's frame, if it has one.
	static void drop_frame(Page &p);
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
	uint64_t pages_taken = 0; // by get_user_pages_fast_only
};
UserAccessStats user_access_stats();
// Page frames taken by get_user_pages_fast_only and not freed yet (their
// mapping's reference or another one still held).
size_t user_frames_live();
// fn runs (once) when the next user page is mapped by kmap_local_page: a
// test's way to unmap the page while a reader copies it.
void on_next_user_page_kmap(std::function<void()> fn);
// Runs the queued irq_work items, then the queued work items (in process
// context, as the kernel's interrupt and workers would).
void run_irq_work();
void run_work();
// When set, reads of user memory with page faults enabled fail outright:
// for code that must only read user memory in probe context.
void require_pagefault_disabled_reads(bool on);
// fn runs before each copy from user memory, on the copying thread (a point
// inside a filler, for tests that act while a record is being written).
// Until reset(); nullptr disarms.
void on_user_read(std::function<void()> fn);

// ---- tasks ---------------------------------------------------------------

/*
 * A pid namespace below parent. Tasks entering it get ids of its own: the
 * one a test chooses, or the next free one after the last id handed out or
 * chosen (from 1 on). It must outlive the tasks and namespaces in it
 * (destroying it earlier aborts).
 */
class PidNamespace : public pid_namespace {
public:
	explicit PidNamespace(pid_namespace &parent = init_pid_ns);
	explicit PidNamespace(PidNamespace &parent)
		: PidNamespace(static_cast<pid_namespace &>(parent))
	{
	}
	~PidNamespace();
	PidNamespace(const PidNamespace &) = delete;
	PidNamespace &operator=(const PidNamespace &) = delete;

private:
	friend struct detail::TaskLinks;
	pid_t last_id_ = 0;
	int users_ = 0; // tasks and namespaces in it
};

/*
 * A simulated task; C code sees its task_struct part through `current`.
 * Every Task is on the kernel's task list while it exists (what
 * for_each_process_thread and find_pid_ns see), processes in the order
 * they were made, each with its threads, leader first. A process destroyed
 * before its threads takes them off the list with it (their group_leader
 * then points to nothing). The destructor waits for RCU readers of other
 * threads, which may still look at the task.
 *
 * pid and tgid are the ids in the initial pid namespace; a task in a nested
 * namespace has further ids there and in the namespaces between.
 */
struct Task : task_struct {
	// A process (thread group leader) with a fresh address space.
	explicit Task(pid_t pid, std::string_view comm = "sim-task");
	// A process in ns, with id ns_pid there (0: the next free one) and the
	// next free ids in the namespaces between ns and the initial one.
	Task(pid_t pid, std::string_view comm, PidNamespace &ns, pid_t ns_pid = 0);
	// Another thread of leader's process, in its pid namespace (with the
	// next free ids there).
	Task(pid_t tid, const Task &leader);
	~Task();
	Task(const Task &) = delete;
	Task &operator=(const Task &) = delete;

	/*
	 * Moves the task into ns (init_pid_ns: back to the initial namespace
	 * alone), with id nr there (0: the next free one) and the next free ids
	 * in the namespaces between. A process moves before it has threads; a
	 * thread only within its process's namespace, to change its ids. Throws
	 * std::invalid_argument when nr is taken in ns.
	 */
	void enter_namespace(pid_namespace &ns, pid_t nr = 0);
	// The innermost namespace the task is in.
	pid_namespace &pid_ns() const;
	// The task's id in ns; 0 when it is not visible there.
	pid_t id_in(const pid_namespace &ns) const;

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

private:
	friend struct detail::TaskLinks;
	friend Task &idle_task();
	struct Unlisted {};
	explicit Task(Unlisted);

	detail::TaskLink process_link_, thread_link_;
	list_head threads_{}; // of a process: its threads, itself first
	bool listed_ = false; // on the task list
	pid_namespace *ns_ = &init_pid_ns;
	pid_t ns_ids_[MAX_PID_NS_LEVEL + 1] = {}; // by namespace level, from 1
	struct pid pid_{this};
};

Task &default_task();
// pid 0, "swapper/0": a kernel thread that the task walks never visit.
Task &idle_task();
// References held on the task (get_task_struct minus put_task_struct).
unsigned task_references(const task_struct *task);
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
// Runs fn in the reading thread at each read of the wall clock (a hit that
// some consumer wants reads it once, so a test can act from inside one); an
// empty fn ends it, and so does reset().
void on_wall_clock_read(std::function<void()> fn);
// Reads of the wall clock so far (one per hit some consumer wants).
uint64_t wall_clock_reads();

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
	// The protection bits (pgprot_val) the driver remapped the page at
	// offset with, what the kernel's page table entries would allow; 0 for
	// a page it did not remap.
	uint64_t page_prot(size_t offset) const;
	void unmap();

private:
	friend class OpenFile;
	std::shared_ptr<detail::MappingState> state_;
	int error_ = 0;
};

struct OpenOptions {
	int flags = O_RDWR; // access mode and other O_* bits, as for open(2)
	unsigned major = device_major;
	unsigned mode = 0600; // permissions of the node, for the inode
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

	// mmap(2) of length bytes at page pgoff with MAP_SHARED (MAP_PRIVATE
	// when shared is false): prot is PROT_READ, optionally | PROT_WRITE
	// and | PROT_EXEC (VM_EXEC; nothing is executable on the host).
	// Reserves an inaccessible host range, hands the driver a vma for it,
	// and leaves only what the driver remapped accessible. On failure the
	// range is gone again.
	Mapping mmap(size_t length, int prot, unsigned long pgoff = 0, bool shared = true) const;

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
// inode and file, then fops.open (if any) as the current task. The file
// holds a reference on fops.owner until the driver's release has run.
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

// ---- character devices ---------------------------------------------------

// Registered device number ranges, in registration order.
struct ChrdevRegion {
	unsigned major;
	unsigned first_minor;
	unsigned count;
	std::string name;
};
std::vector<ChrdevRegion> chrdev_regions();

// Nodes devtmpfs would have made for the devices, in creation order.
struct DeviceNode {
	std::string name; // under /dev
	dev_t devt;
	unsigned mode;    // permissions, from the class's devnode callback
	std::string class_name;
};
std::vector<DeviceNode> device_nodes();
// Names of the registered classes, in creation order.
std::vector<std::string> device_classes();

// Opens /dev/NAME through the cdev added for its device number, as
// open_device(cdev->ops, minor, {flags, major, node mode}). -ENOENT when
// there is no such node, -ENXIO when no cdev serves its number.
OpenFile open_node(std::string_view name, int flags = O_RDWR);

// The next alloc_chrdev_region or register_chrdev_region fails with err,
// once; err = 0 disarms.
void fail_chrdev_region(int err = -EBUSY);
// The next class_create fails with err, once; err = 0 disarms.
void fail_class_create(int err = -ENOMEM);
// The k-th cdev_add / device_create from now (k = 1: the next) fails with
// err, once; k = 0 disarms.
void fail_cdev_add_at(unsigned k, int err = -ENOMEM);
void fail_device_create_at(unsigned k, int err = -ENOMEM);
// fn runs each time a device with a node is created, at once and on the
// creating thread, as udev reacts to each device as it appears (the driver
// may still be creating others). Until reset(); nullptr disarms.
void on_device_created(std::function<void(const DeviceNode &)> fn);

// ---- tracepoints ---------------------------------------------------------

// The kernel's tracepoints, as for_each_kernel_tracepoint lists them.
std::vector<std::string> tracepoint_names();
// A kernel without the tracepoint, until reset(). Throws
// std::invalid_argument for an unknown name, std::logic_error while probes
// are registered on it.
void remove_tracepoint(std::string_view name);
// Registrations on the tracepoint fail with err until reset(); err = 0
// disarms.
void fail_tracepoint_register(std::string_view name, int err = -ENOMEM);
// The k-th registration from now (k = 1: the next) fails with err, once;
// k = 0 disarms.
void fail_tracepoint_register_at(unsigned k, int err = -ENOMEM);
// Unregistrations from the tracepoint fail with err, leaving the probe
// registered (as when the kernel cannot allocate the shorter probe list),
// until reset(); err = 0 disarms.
void fail_tracepoint_unregister(std::string_view name, int err = -ENOMEM);
// Probes registered on the tracepoint; throws std::invalid_argument for an
// unknown name.
size_t tracepoint_probes(std::string_view name);

// Hitting a tracepoint: every probe registered on it runs with its data and
// these arguments, as linux/tracepoint.h describes. A tracepoint the kernel
// lacks never fires.
void fire_sys_enter(pt_regs *regs, long id);
void fire_sys_exit(pt_regs *regs, long ret);
void fire_sched_switch(task_struct *prev, task_struct *next, bool preempt = false,
		       unsigned int prev_state = 0);
void fire_sched_process_exit(task_struct *task);
void fire_signal_deliver(int sig, kernel_siginfo *info, k_sigaction *ka);
void fire_sched_process_fork(task_struct *parent, task_struct *child);
void fire_sched_process_exec(task_struct *task, pid_t old_pid, linux_binprm *bprm);

// An argument of a system call: an integer or a pointer, as its register
// holds it (negative numbers sign-extended).
struct SyscallArg {
	template <class T>
		requires(std::is_integral_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>)
	SyscallArg(T v) // NOLINT: implicit, for brace lists
	{
		if constexpr (std::is_pointer_v<T>)
			value = reinterpret_cast<uintptr_t>(v);
		else
			value = static_cast<uint64_t>(static_cast<int64_t>(v));
	}
	uint64_t value;
};

/*
 * A system call nr of the current task, through its frame (Task::regs):
 * x0..x5 and orig_x0 get the arguments (at most six; missing ones 0) and
 * syscallno gets nr, then sys_enter fires; syscall_exit also puts ret in x0
 * and fires sys_exit.
 */
void syscall_enter(long nr, std::initializer_list<SyscallArg> args = {});
void syscall_exit(long nr, std::initializer_list<SyscallArg> args, long ret);

// ---- random pool ---------------------------------------------------------

// The next wait for the random pool (get_random_bytes_wait) returns err, as
// when a signal interrupts it, once; 0 disarms.
void fail_random_wait(int err = -ERESTARTSYS);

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

// NAME=VALUE arguments of a module load, applied in order.
using ModuleArgs = std::vector<std::pair<std::string, std::string>>;
/*
 * insmod: every module parameter back to its default, then each argument
 * through its setter (unknown names are logged and ignored, as the kernel
 * does; a setter's error fails the load), the static per-CPU variables
 * set up afresh, and module_init. 0 once loaded, -EEXIST when loaded
 * already, else the error. Other module data keeps what the last load left
 * in it. Throws std::logic_error when no module_init is linked in.
 */
int load_module(const ModuleArgs &args = {});
// rmmod: module_exit, then 0. -ENOENT when not loaded, -EBUSY while
// references hold it (open files of its devices) or it has no module_exit.
int unload_module();
bool module_loaded();

// ---- locking -------------------------------------------------------------

// Names of the lock maps (<linux/lockdep.h>) the calling thread holds,
// outermost first.
std::vector<std::string> held_lock_maps();

// ---- test isolation ------------------------------------------------------

// State to compare a test's end against.
struct Checkpoint {
	uint64_t alloc_seq = 0;
	size_t splats = 0;
	uint64_t file_seq = 0;
	uint64_t kernel_seq = 0; // registrations of probes, devices, the module
};

// Back to a freshly booted kernel: log, splats, alloc and remap faults,
// clocks, CPUs, user-access policy, module parameters (each back to its
// value at the first reset, through its setter, when its getter tells a
// different one), tracepoints (all present, no probes), device numbers,
// cdevs, classes and devices (all gone), task references (none), the
// module (not loaded; its exit does not run), fault injection of all of
// these, static per-CPU variables, and the calling thread's CPU, task and
// counters.
void reset();
Checkpoint checkpoint();
// What went wrong since cp: allocations still live, files left open or
// mapped, probes, device numbers, cdevs, classes or devices left
// registered, task references left held, the module left loaded, splats,
// and page-fault, preemption, RCU or SRCU nesting the calling thread left
// unbalanced.
std::vector<std::string> problems_since(const Checkpoint &cp);

} // namespace sim
