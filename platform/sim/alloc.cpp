// SPDX-License-Identifier: GPL-2.0-only
/*
 * Kernel memory allocation, counted and open to fault injection.
 *
 * kmalloc memory is host heap memory, so the sanitizers watch it. vmalloc
 * memory and pages come from the page arena: one memfd that only grows.
 * Each allocation takes fresh pages of the file (holes are punched on
 * free, and offsets are never reused) and maps them at a new kernel address
 * followed by an unmapped guard page. The page frame number of a page is its
 * index in the file plus arena_first_pfn, so a remap_pfn_range stand-in maps
 * the file at (pfn - first) * PAGE_SIZE: mapping the same range twice, back
 * to back, gives the double view of a ring.
 *
 * Arena pages that user mappings show (sim/files.cpp) are counted here. A
 * block freed while some of its pages are still mapped to user space keeps
 * those pages in the file until their last mapping is gone; the free splats,
 * since in the kernel user space would keep access to freed pages.
 *
 * Every page frame number has a struct page in a reserved, inaccessible
 * range (the memory map), so page_to_pfn and pfn_to_page are arithmetic.
 *
 * Per-CPU allocations hand out handles in a reserved PROT_NONE range; each
 * CPU's slot is a separate heap block. Static per-CPU variables get one
 * area holding a copy of the whole morix_percpu section for every CPU up to
 * sim::max_cpus.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <set>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <linux/cpumask.h>
#include <linux/gfp.h>
#include <linux/mm.h>
#include <linux/percpu.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/vmalloc.h>

#include "sim_internal.h"

extern "C" {
// Bounds of the static per-CPU variables, provided by the linker when any exist.
extern char __start_morix_percpu[] __attribute__((weak));
extern char __stop_morix_percpu[] __attribute__((weak));
}

namespace sim {
namespace {

constexpr size_t page = PAGE_SIZE;
constexpr unsigned long first_pfn = 0x100000;
constexpr uint64_t max_arena_pages = uint64_t(1) << 24; // 64 GiB over a run
constexpr size_t handle_space = size_t(1) << 30;
constexpr unsigned char poison = 0xa5; // fills memory not asked to be zeroed

struct Block {
	Block(AllocKind k, size_t n) : kind(k), size(n) {}

	AllocKind kind;
	size_t size;
	uint64_t seq = 0;
	// vmalloc and pages
	void *reserve = nullptr;
	size_t reserve_len = 0;
	uint64_t arena_off = 0;
	unsigned order = 0;
	// percpu
	std::vector<void *> slots;
};

struct Heap {
	std::mutex lock;
	std::map<uintptr_t, Block> blocks; // by start address (or handle)
	uint64_t seq = 0;
	uint64_t calls = 0;
	uint64_t injected = 0;
	unsigned countdown = 0;
	AllocKind countdown_kind = AllocKind::any;
	bool fail_all = false;
	AllocKind fail_all_kind = AllocKind::any;
	int fd = -1;
	uint64_t arena_end = 0;
	std::map<uint64_t, uintptr_t> by_offset; // arena blocks: offset -> start
	std::map<uint64_t, unsigned> user_refs;  // arena page -> user mappings
	std::set<uint64_t> orphans; // pages of freed blocks, kept for those
	char *handles = nullptr;
	size_t handles_used = 0;
};

Heap &heap()
{
	static Heap *h = new Heap; // never destroyed: frees may come late
	return *h;
}

const char *kind_name(AllocKind kind)
{
	switch (kind) {
	case AllocKind::kmalloc: return "kmalloc";
	case AllocKind::vmalloc: return "vmalloc";
	case AllocKind::pages: return "page";
	case AllocKind::percpu: return "percpu";
	case AllocKind::any: break;
	}
	return "any";
}

bool matches(AllocKind want, AllocKind kind)
{
	return want == AllocKind::any || want == kind;
}

// Counts the call; true when it is to fail. Heap lock held.
bool should_fail(Heap &h, AllocKind kind)
{
	bool fail = false;

	h.calls++;
	if (h.fail_all && matches(h.fail_all_kind, kind))
		fail = true;
	else if (h.countdown && matches(h.countdown_kind, kind) && --h.countdown == 0)
		fail = true;
	if (fail)
		h.injected++;
	return fail;
}

void sleep_check(gfp_t gfp, const char *what)
{
	if (gfpflags_allow_blocking(gfp))
		detail::might_sleep_check(what);
}

int arena(Heap &h)
{
	if (h.fd >= 0)
		return h.fd;
	if (sysconf(_SC_PAGESIZE) != long(page))
		detail::fatal("host page size differs from PAGE_SIZE");
	h.fd = memfd_create("morix-sim-pages", MFD_CLOEXEC);
	if (h.fd < 0)
		detail::fatal(std::string("memfd_create: ") + std::strerror(errno));
	return h.fd;
}

// Fresh arena pages mapped at a new address, guard page after. Heap lock held.
void *map_pages(Heap &h, size_t npages, Block &b)
{
	int fd = arena(h);

	b.arena_off = h.arena_end;
	h.arena_end += npages * page;
	if (h.arena_end / page > max_arena_pages)
		detail::fatal("page arena exhausted");
	if (ftruncate(fd, off_t(h.arena_end)) != 0)
		detail::fatal(std::string("ftruncate: ") + std::strerror(errno));
	b.reserve_len = (npages + 1) * page;
	b.reserve = mmap(nullptr, b.reserve_len, PROT_NONE,
			 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (b.reserve == MAP_FAILED ||
	    mmap(b.reserve, npages * page, PROT_READ | PROT_WRITE,
		 MAP_SHARED | MAP_FIXED, fd, off_t(b.arena_off)) == MAP_FAILED)
		detail::fatal(std::string("mmap: ") + std::strerror(errno));
	return b.reserve;
}

void punch(Heap &h, uint64_t off, uint64_t len)
{
	fallocate(h.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(off),
		  off_t(len));
}

size_t pages_of(const Block &b)
{
	return b.reserve_len / page - 1;
}

// Unmaps the kernel view and gives the pages back, except those that user
// mappings still show: how many those are. Heap lock held.
size_t unmap_pages(Heap &h, const Block &b)
{
	const size_t n = pages_of(b);
	const uint64_t first = b.arena_off / page;
	size_t run = 0, kept = 0;

	munmap(b.reserve, b.reserve_len);
	for (size_t i = 0; i <= n; i++) {
		bool mapped = i < n && h.user_refs.count(first + i);
		if (i < n && !mapped) {
			run++;
			continue;
		}
		if (run)
			punch(h, (first + i - run) * page, run * page);
		run = 0;
		if (mapped) {
			h.orphans.insert(first + i);
			kept++;
		}
	}
	return kept;
}

// The live arena block holding arena byte off, or nullptr; start gets its
// address. Heap lock held.
const Block *block_at_offset(Heap &h, uint64_t off, uintptr_t *start = nullptr)
{
	auto it = h.by_offset.upper_bound(off);
	if (it == h.by_offset.begin())
		return nullptr;
	--it;
	auto b = h.blocks.find(it->second);
	if (b == h.blocks.end() ||
	    off >= b->second.arena_off + pages_of(b->second) * page)
		return nullptr;
	if (start)
		*start = b->first;
	return &b->second;
}

// The block whose range [start, start + len) holds addr. Heap lock held.
std::map<uintptr_t, Block>::iterator containing(Heap &h, const void *addr)
{
	auto a = reinterpret_cast<uintptr_t>(addr);
	auto it = h.blocks.upper_bound(a);
	if (it == h.blocks.begin())
		return h.blocks.end();
	--it;
	size_t len = it->second.reserve ? pages_of(it->second) * page :
		     std::max<size_t>(it->second.size, 1);
	return a - it->first < len ? it : h.blocks.end();
}

void add_block(Heap &h, const void *start, Block b)
{
	b.seq = ++h.seq;
	if (b.reserve)
		h.by_offset[b.arena_off] = reinterpret_cast<uintptr_t>(start);
	h.blocks.emplace(reinterpret_cast<uintptr_t>(start), std::move(b));
}

std::string hex(const void *p)
{
	return format("%p", p);
}

// The frame number of addr when it lies in a live block of kind. Splats
// (naming what) and gives 0 otherwise.
unsigned long frame_of(const void *addr, AllocKind kind, const char *what)
{
	Heap &h = heap();
	std::unique_lock guard(h.lock);
	auto it = containing(h, addr);

	if (it == h.blocks.end() || it->second.kind != kind) {
		guard.unlock();
		detail::splat(LOGLEVEL_ERR, std::string("BUG: ") + what + "(" + hex(addr) +
				    "): not " + kind_name(kind) + " memory");
		return 0;
	}
	uintptr_t off = reinterpret_cast<uintptr_t>(addr) - it->first;
	return first_pfn + (it->second.arena_off + off) / page;
}

void *heap_alloc(size_t size, gfp_t gfp)
{
	// Power-of-two sizes are naturally aligned, up to a page.
	size_t align = 16;
	if ((size & (size - 1)) == 0 && size > align)
		align = std::min(size, page);
	void *p = nullptr;
	if (posix_memalign(&p, align, size) != 0)
		return nullptr;
	std::memset(p, gfp & __GFP_ZERO ? 0 : poison, size);
	return p;
}

void *arena_alloc(AllocKind kind, size_t size, gfp_t gfp, unsigned order)
{
	Heap &h = heap();
	std::lock_guard guard(h.lock);

	if (should_fail(h, kind))
		return nullptr;
	Block b(kind, size);
	b.order = order;
	void *p = map_pages(h, (size + page - 1) / page, b);
	if (!(gfp & __GFP_ZERO))
		std::memset(p, poison, pages_of(b) * page);
	add_block(h, p, std::move(b));
	return p;
}

// Takes the block at p out of the table when it is of kind; splats if not.
std::optional<Block> take_block(const void *p, AllocKind kind, const char *what)
{
	Heap &h = heap();
	std::lock_guard guard(h.lock);
	auto it = h.blocks.find(reinterpret_cast<uintptr_t>(p));

	if (it == h.blocks.end()) {
		detail::splat(LOGLEVEL_ERR, std::string("BUG: ") + what + "(" + hex(p) +
				    "): not an allocated block (double free?)");
		return std::nullopt;
	}
	if (it->second.kind != kind) {
		detail::splat(LOGLEVEL_ERR, std::string("BUG: ") + what + "(" + hex(p) +
				    ") of " + kind_name(it->second.kind) + " memory");
		return std::nullopt;
	}
	Block b = std::move(it->second);
	h.blocks.erase(it);
	if (b.reserve) {
		h.by_offset.erase(b.arena_off);
		if (size_t kept = unmap_pages(h, b))
			detail::splat(LOGLEVEL_ERR,
				      format("BUG: %s(%p): %zu page(s) still mapped to user space",
					     what, p, kept));
	}
	return b;
}

// ---- static per-CPU variables --------------------------------------------

struct StaticPercpu {
	std::mutex lock;
	std::atomic<char *> area{nullptr};
	size_t size = 0;   // of the section
	size_t stride = 0; // between the copies of two CPUs
};

StaticPercpu &static_percpu()
{
	static StaticPercpu s;
	return s;
}

void copy_templates(StaticPercpu &s)
{
	char *area = s.area.load();
	for (unsigned cpu = 0; cpu < max_cpus; cpu++)
		std::memcpy(area + cpu * s.stride, __start_morix_percpu, s.size);
}

// The copies, made on first use.
char *static_area()
{
	StaticPercpu &s = static_percpu();
	if (char *area = s.area.load())
		return area;
	std::lock_guard guard(s.lock);
	if (!s.area.load()) {
		s.size = size_t(__stop_morix_percpu - __start_morix_percpu);
		s.stride = (s.size + page - 1) & ~(page - 1);
		void *area = std::aligned_alloc(page, s.stride * max_cpus);
		if (!area)
			detail::fatal("out of host memory");
		s.area.store(static_cast<char *>(area));
		copy_templates(s);
	}
	return s.area.load();
}

bool is_static_percpu(const void *ptr)
{
	auto *p = static_cast<const char *>(ptr);
	return __start_morix_percpu && p >= __start_morix_percpu &&
	       p < __stop_morix_percpu;
}

} // namespace

AllocCount outstanding(AllocKind kind)
{
	Heap &h = heap();
	std::lock_guard guard(h.lock);
	AllocCount c;

	for (auto &[addr, b] : h.blocks) {
		if (!matches(kind, b.kind))
			continue;
		c.count++;
		c.bytes += b.kind == AllocKind::percpu ? b.size * b.slots.size() : b.size;
	}
	return c;
}

uint64_t alloc_calls()
{
	Heap &h = heap();
	std::lock_guard guard(h.lock);
	return h.calls;
}

uint64_t injected_failures()
{
	Heap &h = heap();
	std::lock_guard guard(h.lock);
	return h.injected;
}

void fail_alloc_at(unsigned k, AllocKind kind)
{
	Heap &h = heap();
	std::lock_guard guard(h.lock);
	h.countdown = k;
	h.countdown_kind = kind;
}

void fail_all_allocs(AllocKind kind)
{
	Heap &h = heap();
	std::lock_guard guard(h.lock);
	h.fail_all = true;
	h.fail_all_kind = kind;
}

void clear_alloc_faults()
{
	Heap &h = heap();
	std::lock_guard guard(h.lock);
	h.countdown = 0;
	h.fail_all = false;
}

int arena_fd()
{
	Heap &h = heap();
	std::lock_guard guard(h.lock);
	return arena(h);
}

unsigned long arena_first_pfn()
{
	return first_pfn;
}

int64_t pfn_to_arena_offset(unsigned long pfn)
{
	Heap &h = heap();
	std::lock_guard guard(h.lock);

	if (pfn < first_pfn)
		return -1;
	uint64_t off = uint64_t(pfn - first_pfn) * page;
	return block_at_offset(h, off) ? int64_t(off) : -1;
}

size_t user_mapped_pages()
{
	Heap &h = heap();
	std::lock_guard guard(h.lock);
	size_t n = 0;

	for (auto &[pg, refs] : h.user_refs)
		n += refs;
	return n;
}

namespace detail {

uint64_t alloc_seq()
{
	Heap &h = heap();
	std::lock_guard guard(h.lock);
	return h.seq;
}

std::vector<std::string> live_allocs_after(uint64_t seq)
{
	Heap &h = heap();
	std::lock_guard guard(h.lock);
	std::vector<std::string> out;

	for (auto &[addr, b] : h.blocks)
		if (b.seq > seq)
			out.push_back(format("%s of %zu bytes at %p (allocation #%llu)",
					     kind_name(b.kind), b.size,
					     reinterpret_cast<void *>(addr),
					     static_cast<unsigned long long>(b.seq)));
	return out;
}

bool percpu_outstanding()
{
	return outstanding(AllocKind::percpu).count != 0;
}

int64_t user_map_get(unsigned long pfn, size_t npages)
{
	Heap &h = heap();
	std::lock_guard guard(h.lock);

	if (pfn < first_pfn || npages == 0 || pfn - first_pfn >= max_arena_pages ||
	    npages > max_arena_pages)
		return -1;
	const uint64_t first = pfn - first_pfn;
	for (uint64_t i = 0; i < npages; i++)
		if (!block_at_offset(h, (first + i) * page))
			return -1;
	for (uint64_t i = 0; i < npages; i++)
		h.user_refs[first + i]++;
	return int64_t(first * page);
}

void user_map_put(uint64_t off, size_t npages)
{
	Heap &h = heap();
	std::lock_guard guard(h.lock);

	for (uint64_t pg = off / page; pg < off / page + npages; pg++) {
		auto it = h.user_refs.find(pg);
		if (it == h.user_refs.end())
			fatal("user mapping of an arena page that was not counted");
		if (--it->second)
			continue;
		h.user_refs.erase(it);
		if (h.orphans.erase(pg))
			punch(h, pg * page, page);
	}
}

void reset_static_percpu()
{
	StaticPercpu &s = static_percpu();
	std::lock_guard guard(s.lock);
	if (s.area.load())
		copy_templates(s);
}

} // namespace detail
} // namespace sim

using sim::AllocKind;
using sim::heap;

namespace {

// The last per-CPU block a thread looked up, valid while the generation
// (bumped by every per-CPU allocation and free) stays.
struct PercpuLookup {
	uint64_t generation = ~0ull;
	uintptr_t start = 0, end = 0;
	size_t nslots = 0;
	std::array<void *, sim::max_cpus> slots{};
};

std::atomic<uint64_t> g_percpu_generation{0};
thread_local PercpuLookup t_percpu_lookup;

} // namespace

extern "C" {

void *kmalloc(size_t size, gfp_t gfp)
{
	sim::sleep_check(gfp, "kmalloc");
	if (size == 0)
		return ZERO_SIZE_PTR;

	sim::Heap &h = heap();
	std::lock_guard guard(h.lock);
	if (sim::should_fail(h, AllocKind::kmalloc))
		return nullptr;
	void *p = sim::heap_alloc(size, gfp);
	if (p)
		sim::add_block(h, p, sim::Block(AllocKind::kmalloc, size));
	return p;
}

void kfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	if (sim::take_block(p, AllocKind::kmalloc, "kfree"))
		std::free(const_cast<void *>(p));
}

void *vmalloc(unsigned long size)
{
	sim::detail::might_sleep_check("vmalloc");
	return size ? sim::arena_alloc(AllocKind::vmalloc, size, GFP_KERNEL, 0) : nullptr;
}

void *vmalloc_user(unsigned long size)
{
	sim::detail::might_sleep_check("vmalloc_user");
	return size ? sim::arena_alloc(AllocKind::vmalloc, size,
				       GFP_KERNEL | __GFP_ZERO, 0) : nullptr;
}

void vfree(const void *addr)
{
	if (addr)
		sim::take_block(addr, AllocKind::vmalloc, "vfree");
}

bool is_vmalloc_addr(const void *addr)
{
	sim::Heap &h = heap();
	std::lock_guard guard(h.lock);
	auto it = sim::containing(h, addr);
	return it != h.blocks.end() && it->second.kind == AllocKind::vmalloc;
}


struct page *sim_mem_map(void)
{
	static struct page *map = [] {
		size_t len = (sim::first_pfn + sim::max_arena_pages) * sizeof(struct page);
		void *area = mmap(nullptr, len, PROT_NONE,
				  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		if (area == MAP_FAILED)
			sim::detail::fatal("cannot reserve the memory map");
		return static_cast<struct page *>(area);
	}();
	return map;
}

unsigned long sim_virt_to_pfn(const void *addr)
{
	return sim::frame_of(addr, AllocKind::pages, "virt_to_pfn");
}

struct page *sim_virt_to_page(const void *addr)
{
	unsigned long pfn = sim::frame_of(addr, AllocKind::pages, "virt_to_page");
	return pfn ? pfn_to_page(pfn) : nullptr;
}

unsigned long vmalloc_to_pfn(const void *addr)
{
	return sim::frame_of(addr, AllocKind::vmalloc, "vmalloc_to_pfn");
}

struct page *vmalloc_to_page(const void *addr)
{
	unsigned long pfn = sim::frame_of(addr, AllocKind::vmalloc, "vmalloc_to_page");
	return pfn ? pfn_to_page(pfn) : nullptr;
}

void *page_address(const struct page *pg)
{
	const struct page *map = sim_mem_map();
	sim::Heap &h = heap();
	std::unique_lock guard(h.lock);
	uintptr_t start = 0;
	const sim::Block *b = nullptr;

	if (pg >= map + sim::first_pfn && pg < map + sim::first_pfn + sim::max_arena_pages) {
		uint64_t off = uint64_t(pg - map - sim::first_pfn) * sim::page;
		b = sim::block_at_offset(h, off, &start);
		if (b)
			return reinterpret_cast<char *>(start) + (off - b->arena_off);
	}
	guard.unlock();
	sim::detail::splat(LOGLEVEL_ERR, "BUG: page_address(" + sim::hex(pg) +
				   "): not a page of a live allocation");
	return nullptr;
}

unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	sim::sleep_check(gfp, "__get_free_pages");
	return reinterpret_cast<unsigned long>(
		sim::arena_alloc(AllocKind::pages, sim::page << order, gfp, order));
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (!addr)
		return;
	auto b = sim::take_block(reinterpret_cast<void *>(addr), AllocKind::pages,
				 "free_pages");
	if (b && b->order != order)
		sim::detail::splat(LOGLEVEL_ERR,
				   sim::format("BUG: free_pages(%#lx, %u) of an order %u block",
					       addr, order, b->order));
}

void *__alloc_percpu(size_t size, size_t align)
{
	sim::sleep_check(GFP_KERNEL, "alloc_percpu");
	if (size == 0)
		return nullptr;

	sim::Heap &h = heap();
	std::lock_guard guard(h.lock);
	if (sim::should_fail(h, AllocKind::percpu))
		return nullptr;
	if (!h.handles) {
		void *area = mmap(nullptr, sim::handle_space, PROT_NONE,
				  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		if (area == MAP_FAILED)
			sim::detail::fatal("cannot reserve per-CPU handle space");
		h.handles = static_cast<char *>(area);
	}
	align = std::max(align, sizeof(void *));
	size_t at = (h.handles_used + align - 1) & ~(align - 1);
	if (at + size > sim::handle_space)
		sim::detail::fatal("per-CPU handle space exhausted");
	h.handles_used = at + size;

	sim::Block b(AllocKind::percpu, size);
	for (unsigned cpu = 0; cpu < nr_cpu_ids; cpu++) {
		void *slot = nullptr;
		// A CPU the machine cannot have gets no memory, as in the kernel.
		if (!cpu_possible(cpu)) {
			b.slots.push_back(nullptr);
			continue;
		}
		if (posix_memalign(&slot, align, size) != 0)
			sim::detail::fatal("out of host memory");
		std::memset(slot, 0, size);
		b.slots.push_back(slot);
	}
	sim::add_block(h, h.handles + at, std::move(b));
	g_percpu_generation.fetch_add(1, std::memory_order_release);
	return h.handles + at;
}

void free_percpu(void *ptr)
{
	if (!ptr)
		return;
	g_percpu_generation.fetch_add(1, std::memory_order_release);
	auto b = sim::take_block(ptr, AllocKind::percpu, "free_percpu");
	if (b)
		for (void *slot : b->slots)
			std::free(slot);
}

void *sim_per_cpu_ptr(const void *ptr, int cpu)
{
	if (sim::is_static_percpu(ptr)) {
		if (cpu < 0 || unsigned(cpu) >= nr_cpu_ids)
			sim::detail::fatal(sim::format("per_cpu_ptr(): no CPU %d", cpu));
		return sim::static_area() + size_t(cpu) * sim::static_percpu().stride +
		       (static_cast<const char *>(ptr) - __start_morix_percpu);
	}

	// Recorders look their ring up on every event: remember the last
	// block per thread, valid until any per-CPU block is freed.
	PercpuLookup &c = t_percpu_lookup;
	uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
	if (c.generation == g_percpu_generation.load(std::memory_order_acquire) &&
	    p >= c.start && p < c.end && cpu >= 0 && unsigned(cpu) < c.nslots &&
	    c.slots[cpu])
		return static_cast<char *>(c.slots[cpu]) + (p - c.start);

	sim::Heap &h = heap();
	std::lock_guard guard(h.lock);
	auto it = sim::containing(h, ptr);

	if (it == h.blocks.end() || it->second.kind != AllocKind::percpu)
		sim::detail::fatal("per_cpu_ptr(" + sim::hex(ptr) +
				   "): not a per-CPU pointer");
	if (cpu < 0 || size_t(cpu) >= it->second.slots.size())
		sim::detail::fatal(sim::format("per_cpu_ptr(): no CPU %d", cpu));
	if (!it->second.slots[cpu])
		sim::detail::fatal(sim::format("per_cpu_ptr(): CPU %d is not possible: "
					       "no per-CPU memory behind it", cpu));
	uintptr_t off = reinterpret_cast<uintptr_t>(ptr) - it->first;
	c.generation = g_percpu_generation.load(std::memory_order_acquire);
	c.start = it->first;
	c.end = it->first + it->second.size;
	c.nslots = std::min<size_t>(it->second.slots.size(), sim::max_cpus);
	std::copy_n(it->second.slots.begin(), c.nslots, c.slots.begin());
	return static_cast<char *>(it->second.slots[cpu]) + off;
}

} // extern "C"
