// SPDX-License-Identifier: GPL-2.0-only
/*
 * Device files and their user mappings.
 *
 * A file holds references as in the kernel: one for the descriptor and one
 * per mapping; the driver's release runs when the last one goes.
 *
 * A mapping is a host address range reserved inaccessible. remap_pfn_range
 * maps page-arena pages over parts of it (MAP_SHARED | MAP_FIXED on the
 * arena memfd), so the mapping and kernel code see the same bytes. The
 * protection is the one remap_pfn_range is given, limited to what the vma's
 * VM_READ / VM_WRITE allow (the kernel's page tables would take the given
 * one as it is: Mapping::page_prot tells what the driver gave). Pages nobody
 * remapped stay inaccessible. Nothing is mapped executable on the host.
 */
#include <atomic>
#include <cstring>
#include <set>
#include <stdexcept>
#include <sys/stat.h>

#include <linux/fs.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/uaccess.h>

#include "sim_internal.h"

namespace sim::detail {

// Opens a driver's device file in user space, forwards read, write, ioctl and mmap to its
// file_operations, and lists what was left open or mapped. open_device() builds the state behind
// an OpenFile. OpenFile::mmap() adds a mapping, which remap_pfn_range() finds again by vma address
// and fills with pages. Descriptor and mappings may be closed in either order, since each drops
// one reference. The registry lock and a mapping's lock are taken one after the other, never
// nested, and neither is held across a driver callback, because callbacks re-enter this code.
struct FileState {
	struct inode node {};
	struct file filp {};
	std::atomic<int> refs{1}; // the descriptor's, and one per mapping
	std::atomic<bool> fd_open{true};
	std::atomic<bool> released{false};
	uint64_t seq = 0;
	struct module *owner = nullptr; // of the fops, held while open

	// Drops a reference; the last runs the driver's release and returns
	// what it returned.
	int put();
};

// The registry and the Mapping handle share this state, and remap_pfn_range() holds a further
// reference while it works, so the vma stays valid for a call that races with unmapping.
struct MappingState {
	vm_area_struct vma{};
	void *base = nullptr; // the host range, as reserved
	size_t len = 0;
	std::shared_ptr<FileState> file;
	uint64_t seq = 0;

	// Guards live, pages and prots. No page is added once live is false, which lets drop_area()
	// walk pages after giving up the lock.
	std::mutex lock;
	bool live = true;
	std::vector<int64_t> pages; // arena offset shown at each page; -1: none
	std::vector<uint64_t> prots; // protection bits each page was remapped with
};

} // namespace sim::detail

namespace sim {
namespace {

using detail::FileState;
using detail::MappingState;

constexpr size_t page = PAGE_SIZE;

static_assert(__SIM_PTE_READ == PROT_READ && __SIM_PTE_WRITE == PROT_WRITE &&
	      __SIM_PTE_EXEC == PROT_EXEC);

struct Files {
	std::mutex lock;
	std::set<FileState *> open; // release not run yet
	std::map<const vm_area_struct *, std::shared_ptr<MappingState>> vmas;
	// Numbers opens and mappings from one counter, so a single value noted with file_seq()
	// separates old from new for both.
	uint64_t seq = 0;
	// Calls of remap_pfn_range() left until one returns remap_error; 0 means that no failure is
	// armed.
	unsigned remap_countdown = 0;
	int remap_error = 0;
};

Files &files()
{
	static Files *f = new Files; // never destroyed: handles may outlive main
	return *f;
}

// Unregisters and unmaps the area, gives its pages back and drops its file
// reference. close: the driver's vm_ops->close is called first (a failed
// mmap does not call it).
void drop_area(MappingState &ms, bool close)
{
	{
		// Leaves the registry first, so later remap_pfn_range() calls cannot find the vma. A call
		// that found it earlier either finishes before live is cleared or is refused because of
		// it.
		Files &f = files();
		std::lock_guard guard(f.lock);
		f.vmas.erase(&ms.vma);
	}
	{
		std::lock_guard guard(ms.lock);
		if (!ms.live)
			return;
		ms.live = false;
	}
	// The file reference is still held here, so the driver's close can use vm_file.
	if (close && ms.vma.vm_ops && ms.vma.vm_ops->close)
		ms.vma.vm_ops->close(&ms.vma);
	// The host range goes before the page references; otherwise user code could still reach a page
	// already given back.
	munmap(ms.base, ms.len);
	for (int64_t off : ms.pages)
		if (off >= 0)
			detail::user_map_put(uint64_t(off), 1);
	ms.file->put();
}

int remap_misuse(const std::string &why)
{
	detail::splat(LOGLEVEL_ERR, "BUG: remap_pfn_range(): " + why);
	return -EINVAL;
}

} // namespace

namespace detail {

int FileState::put()
{
	// fetch_sub returns the count before the drop, so 1 marks the last holder. With a descriptor
	// and one mapping, closing the descriptor sees 2 and returns 0; unmapping then sees 1 and goes
	// on.
	if (refs.fetch_sub(1) != 1)
		return 0;
	// Read from filp and not remembered from open_device(), so a driver that replaced f_op gets
	// the release of its new table.
	const file_operations *fops = filp.f_op;
	int ret = fops->release ? fops->release(&node, &filp) : 0;
	released = true;
	// Dropped only after release has returned: until then the reference makes unload_module()
	// answer -EBUSY instead of running the exit code.
	module_put(owner);
	Files &f = files();
	std::lock_guard guard(f.lock);
	f.open.erase(this);
	return ret;
}

// Only disarms a pending remap failure. Open files and mappings stay registered and seq keeps
// counting, so numbers noted earlier remain comparable.
void reset_files()
{
	Files &f = files();
	std::lock_guard guard(f.lock);
	f.remap_countdown = 0;
}

uint64_t file_seq()
{
	Files &f = files();
	std::lock_guard guard(f.lock);
	return f.seq;
}

// Describes files whose release has not run and mappings still registered, if numbered above seq.
// With seq 4, open #5 is listed and open #4 is not.
std::vector<std::string> files_after(uint64_t seq)
{
	Files &f = files();
	std::lock_guard guard(f.lock);
	std::vector<std::string> out;

	for (FileState *st : f.open)
		if (st->seq > seq)
			out.push_back(format("device file %u:%u left open (open #%llu)",
					     MAJOR(st->node.i_rdev), MINOR(st->node.i_rdev),
					     static_cast<unsigned long long>(st->seq)));
	for (auto &[vma, ms] : f.vmas)
		if (ms->seq > seq)
			out.push_back(format("user mapping of %zu bytes at %p left mapped",
					     ms->len, ms->base));
	return out;
}

} // namespace detail

// ---- Mapping -------------------------------------------------------------

Mapping::Mapping(Mapping &&other) noexcept
	: state_(std::move(other.state_)), error_(other.error_)
{
}

// The old area is unmapped first, including the driver's close. The source is left empty, so its
// destructor does nothing.
Mapping &Mapping::operator=(Mapping &&other) noexcept
{
	if (this != &other) {
		unmap();
		state_ = std::move(other.state_);
		error_ = other.error_;
	}
	return *this;
}

Mapping::~Mapping()
{
	unmap();
}

uint8_t *Mapping::data() const
{
	return state_ ? static_cast<uint8_t *>(state_->base) : nullptr;
}

size_t Mapping::size() const
{
	return state_ ? state_->len : 0;
}

vm_area_struct *Mapping::vma() const
{
	return state_ ? &state_->vma : nullptr;
}

// offset counts bytes from the start: 5000 is page 1 when pages have 4096 bytes. Gives 0 for a
// page never remapped, an offset past the end or an empty handle.
uint64_t Mapping::page_prot(size_t offset) const
{
	if (!state_)
		return 0;
	std::lock_guard guard(state_->lock);
	size_t i = offset / page;
	return i < state_->prots.size() && state_->pages[i] >= 0 ? state_->prots[i] : 0;
}

void Mapping::unmap()
{
	if (!state_)
		return;
	drop_area(*state_, true);
	state_.reset();
}

// ---- OpenFile ------------------------------------------------------------

OpenFile::OpenFile(std::shared_ptr<detail::FileState> state)
	: state_(std::move(state))
{
}

OpenFile::OpenFile(OpenFile &&other) noexcept
	: state_(std::move(other.state_)), error_(other.error_)
{
}

OpenFile &OpenFile::operator=(OpenFile &&other) noexcept
{
	if (this != &other) {
		release();
		state_ = std::move(other.state_);
		error_ = other.error_;
	}
	return *this;
}

// Closes only the descriptor. If mappings remain, the driver's release runs later, from the last
// Mapping::unmap().
OpenFile::~OpenFile()
{
	release();
}

// False after release(), although state_ is kept so that file(), inode() and released() still
// answer.
OpenFile::operator bool() const
{
	return state_ && state_->fd_open;
}

struct file *OpenFile::file() const
{
	return state_ ? &state_->filp : nullptr;
}

struct inode *OpenFile::inode() const
{
	return state_ ? &state_->node : nullptr;
}

namespace {

// Throws, so that use of a closed handle cannot be mistaken for an error returned by the driver.
FileState &live(const std::shared_ptr<FileState> &state, const char *what)
{
	if (!state || !state->fd_open)
		throw std::logic_error(std::string(what) + " on a file that is not open");
	return *state;
}

// -ENOIOCTLCMD is internal to the kernel; user space sees -ENOTTY in its place.
long ioctl_result(long ret)
{
	return ret == -ENOIOCTLCMD ? -ENOTTY : ret;
}

} // namespace

long OpenFile::ioctl(unsigned int cmd, unsigned long arg) const
{
	FileState &st = live(state_, "ioctl");
	auto fn = st.filp.f_op->unlocked_ioctl;

	detail::might_sleep_check("ioctl");
	return fn ? ioctl_result(fn(&st.filp, cmd, arg)) : -ENOTTY;
}

// Does not fall back to unlocked_ioctl: a driver without a compat handler gives -ENOTTY.
long OpenFile::compat_ioctl(unsigned int cmd, unsigned long arg) const
{
	FileState &st = live(state_, "compat_ioctl");
	auto fn = st.filp.f_op->compat_ioctl;

	detail::might_sleep_check("compat_ioctl");
	return fn ? ioctl_result(fn(&st.filp, cmd, arg)) : -ENOTTY;
}

ssize_t OpenFile::read(uint64_t buf, size_t len) const
{
	FileState &st = live(state_, "read");

	if (!(st.filp.f_mode & FMODE_READ))
		return -EBADF;
	if (!st.filp.f_op->read)
		return -EINVAL;
	if (!sim_access_ok(buf, len))
		return -EFAULT;
	detail::might_sleep_check("read");
	// The driver advances a copy. f_pos takes it over only when the call succeeds, so a failed
	// read leaves the position alone even if the driver moved pos.
	loff_t pos = st.filp.f_pos;
	ssize_t ret = st.filp.f_op->read(&st.filp, user_ptr<char>(buf), len, &pos);
	if (ret >= 0)
		st.filp.f_pos = pos;
	return ret;
}

// Follows the same steps as read() and advances the same f_pos, so reads and writes on one file
// share a position.
ssize_t OpenFile::write(uint64_t buf, size_t len) const
{
	FileState &st = live(state_, "write");

	if (!(st.filp.f_mode & FMODE_WRITE))
		return -EBADF;
	if (!st.filp.f_op->write)
		return -EINVAL;
	if (!sim_access_ok(buf, len))
		return -EFAULT;
	detail::might_sleep_check("write");
	loff_t pos = st.filp.f_pos;
	ssize_t ret = st.filp.f_op->write(&st.filp, user_ptr<const char>(buf), len,
					  &pos);
	if (ret >= 0)
		st.filp.f_pos = pos;
	return ret;
}

// Checks the request, reserves a host range, registers it and hands the vma to the driver.
// Failures come back as a Mapping that carries the error; a closed file or unknown prot bits throw
// instead.
Mapping OpenFile::mmap(size_t length, int prot, unsigned long pgoff, bool shared) const
{
	FileState &st = live(state_, "mmap");
	struct file *filp = &st.filp;

	if (prot & ~(PROT_READ | PROT_WRITE | PROT_EXEC))
		throw std::invalid_argument("mmap: prot is PROT_READ, PROT_WRITE and/or PROT_EXEC");
	if (length == 0)
		return Mapping(-EINVAL);
	// Keeps PAGE_ALIGN from wrapping round to a small length. In the normal case 5000 bytes become
	// 8192, two pages of 4096.
	if (length > SIZE_MAX - page)
		return Mapping(-ENOMEM);
	const size_t len = PAGE_ALIGN(length);
	// The page offset of the end has to fit as well; when the unsigned sum wraps it comes out
	// below pgoff.
	if (pgoff + len / page < pgoff)
		return Mapping(-EOVERFLOW);
	// Read access is required whatever prot asks for, so a file opened write-only cannot be mapped
	// even with PROT_WRITE alone.
	if (!(filp->f_mode & FMODE_READ))
		return Mapping(-EACCES);
	if ((prot & PROT_WRITE) && !(filp->f_mode & FMODE_WRITE))
		return Mapping(-EACCES);
	if (!filp->f_op->mmap)
		return Mapping(-ENODEV);
	detail::might_sleep_check("mmap");

	unsigned long flags = VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;
	if (prot & PROT_READ)
		flags |= VM_READ;
	if (prot & PROT_WRITE)
		flags |= VM_WRITE;
	if (prot & PROT_EXEC)
		flags |= VM_EXEC;
	if (shared) {
		flags |= VM_SHARED | VM_MAYSHARE;
		// A shared mapping of a file not open for writing never becomes writable.
		if (!(filp->f_mode & FMODE_WRITE))
			flags &= ~(VM_MAYWRITE | VM_SHARED);
	}

	void *base = ::mmap(nullptr, len, PROT_NONE,
			    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (base == MAP_FAILED)
		return Mapping(-ENOMEM);

	auto ms = std::make_shared<MappingState>();
	ms->base = base;
	ms->len = len;
	ms->pages.assign(len / page, -1);
	ms->prots.assign(len / page, 0);
	ms->vma.vm_start = reinterpret_cast<unsigned long>(base);
	ms->vma.vm_end = ms->vma.vm_start + len;
	ms->vma.vm_mm = current_task().mm;
	ms->vma.vm_flags = flags;
	ms->vma.vm_page_prot = vm_get_page_prot(flags);
	ms->vma.vm_pgoff = pgoff;
	ms->vma.vm_file = filp;
	ms->file = state_;
	// The mapping's own reference, which drop_area() gives back after a failed driver mmap as well
	// as on unmap.
	st.refs++;
	{
		// Registered before the driver's mmap runs, because remap_pfn_range() called from there
		// looks the vma up. The block ends the lock first, as that lookup takes it again.
		Files &f = files();
		std::lock_guard guard(f.lock);
		ms->seq = ++f.seq;
		f.vmas.emplace(&ms->vma, ms);
	}

	int err = filp->f_op->mmap(filp, &ms->vma);
	if (err) {
		// Also gives back any pages the driver had remapped before it failed.
		drop_area(*ms, false);
		return Mapping(err);
	}
	Mapping m;
	m.state_ = std::move(ms);
	return m;
}

// The exchange lets one call through, so a second release() or the destructor drops nothing. 0 is
// also the answer when a mapping still holds the file, since the driver's release has not run yet.
int OpenFile::release()
{
	if (!state_ || !state_->fd_open.exchange(false))
		return 0;
	return state_->put();
}

bool OpenFile::released() const
{
	return state_ && state_->released;
}

// fops is kept by address, so the table has to outlive the file and its mappings.
OpenFile open_device(const file_operations &fops, unsigned minor,
		     const OpenOptions &opts)
{
	// Major and minor share 32 bits: with 20 minor bits, the major has to be below 4096.
	if (minor > MINORMASK || opts.major >= (1u << (32 - MINORBITS)))
		throw std::invalid_argument("bad device number");
	detail::might_sleep_check("open");

	auto st = std::make_shared<FileState>();
	st->node.i_mode = S_IFCHR | (opts.mode & 07777);
	st->node.i_rdev = MKDEV(opts.major, minor);
	st->filp.f_inode = &st->node;
	st->filp.f_op = &fops;
	st->filp.f_flags = unsigned(opts.flags);
	// O_RDONLY, O_WRONLY, O_RDWR: 0, 1, 2; 3 grants neither (ioctl only).
	st->filp.f_mode = fmode_t((opts.flags + 1) & O_ACCMODE) | FMODE_LSEEK |
			  FMODE_PREAD | FMODE_PWRITE;
	// Taken before fops.open so that the module is held while its code runs. A failed open gives
	// the reference back and does not call release.
	if (!try_module_get(fops.owner))
		return OpenFile(-ENXIO);
	st->owner = fops.owner;
	if (fops.open) {
		int err = fops.open(&st->node, &st->filp);
		if (err) {
			module_put(fops.owner);
			return OpenFile(err);
		}
	}
	// Reached only after a successful open, so failed ones are not counted by open_files() and use
	// up no number.
	Files &f = files();
	std::lock_guard guard(f.lock);
	st->seq = ++f.seq;
	f.open.insert(st.get());
	return OpenFile(std::move(st));
}

OpenFile open_device(const file_operations *fops, unsigned minor,
		     const OpenOptions &opts)
{
	if (!fops)
		throw std::invalid_argument("open_device without file_operations");
	return open_device(*fops, minor, opts);
}

size_t open_files()
{
	Files &f = files();
	std::lock_guard guard(f.lock);
	return f.open.size();
}

size_t user_mappings()
{
	Files &f = files();
	std::lock_guard guard(f.lock);
	return f.vmas.size();
}

// k counts calls from now: 1 fails the next one, 3 the third. The failure fires once, and a k of 0
// disarms it.
void fail_remap_at(unsigned k, int error)
{
	Files &f = files();
	std::lock_guard guard(f.lock);
	f.remap_countdown = k;
	f.remap_error = error;
}

} // namespace sim

extern "C" {

// Every check on the arguments comes before user_map_get(), so a refused call changes neither the
// mapping nor the page references. Misuse is recorded as a splat besides returning -EINVAL.
int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr,
		    unsigned long pfn, unsigned long size, pgprot_t prot)
{
	using sim::format;
	std::shared_ptr<sim::MappingState> ms;

	sim::detail::might_sleep_check("remap_pfn_range");
	{
		sim::Files &f = sim::files();
		std::lock_guard guard(f.lock);
		// Counts every call, before its arguments are looked at.
		if (f.remap_countdown && --f.remap_countdown == 0)
			return f.remap_error;
		auto it = f.vmas.find(vma);
		if (it != f.vmas.end())
			ms = it->second;
	}
	if (!ms)
		return sim::remap_misuse(format("vma %p is not a live user mapping",
						static_cast<void *>(vma)));

	std::lock_guard guard(ms->lock);
	if (!ms->live)
		return sim::remap_misuse("the mapping is gone");
	if (!PAGE_ALIGNED(addr))
		return sim::remap_misuse(format("address %#lx is not page aligned", addr));
	if (size == 0)
		return sim::remap_misuse("empty range");
	// len < size catches PAGE_ALIGN wrapping. The room left is found by subtraction, so addr + len
	// cannot overflow: in a vma from 0x10000 to 0x14000, addr 0x13000 with size 0x1800 needs
	// 0x2000 bytes, has 0x1000 and is refused.
	const unsigned long len = PAGE_ALIGN(size);
	if (len < size || addr < vma->vm_start || addr > vma->vm_end ||
	    len > vma->vm_end - addr)
		return sim::remap_misuse(format("[%#lx, +%#lx) is not inside the vma [%#lx, %#lx)",
						addr, size, vma->vm_start, vma->vm_end));
	const size_t first = (addr - ms->vma.vm_start) / sim::page;
	const size_t n = len / sim::page;
	// The whole range is checked before anything is mapped, so an overlap does not leave it half
	// done.
	for (size_t i = first; i < first + n; i++)
		if (ms->pages[i] >= 0)
			return sim::remap_misuse(format("page at %#lx is mapped already",
							addr + (i - first) * sim::page));
	int64_t off = sim::detail::user_map_get(pfn, n);
	if (off < 0)
		return sim::remap_misuse(format("frames %#lx..%#lx are not all pages of live allocations",
						pfn, pfn + n - 1));

	int host = PROT_NONE;
	if ((pgprot_val(prot) & __SIM_PTE_READ) && (vma->vm_flags & VM_READ))
		host |= PROT_READ;
	// Writing needs VM_SHARED too: the arena is mapped MAP_SHARED, so a store through a private
	// vma would change the kernel's page. The write grant brings host read access with it, even
	// without VM_READ.
	if ((pgprot_val(prot) & __SIM_PTE_WRITE) &&
	    (vma->vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED))
		host |= PROT_READ | PROT_WRITE;
	// MAP_FIXED replaces the reserved pages in place. The range check above is what keeps it from
	// overwriting other host memory.
	if (mmap(reinterpret_cast<void *>(addr), len, host, MAP_SHARED | MAP_FIXED,
		 sim::arena_fd(), off_t(off)) == MAP_FAILED) {
		sim::detail::user_map_put(uint64_t(off), n);
		sim::detail::fatal(std::string("remap_pfn_range: mmap: ") +
				   std::strerror(errno));
	}
	// Recorded once the host mapping stands. drop_area() later returns the n references one page
	// at a time, so it need not know which call mapped which range.
	for (size_t i = 0; i < n; i++) {
		ms->pages[first + i] = off + int64_t(i * sim::page);
		ms->prots[first + i] = pgprot_val(prot);
	}
	vma->vm_flags |= VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP;
	return 0;
}

loff_t no_llseek(struct file *, loff_t, int)
{
	return -ESPIPE;
}

} // extern "C"
