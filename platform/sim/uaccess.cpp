// SPDX-License-Identifier: GPL-2.0-only
// User address spaces and the kernel's copies to and from them.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include <linux/highmem.h>
#include <linux/irq_work.h>
#include <linux/mm.h>
#include <linux/uaccess.h>
#include <linux/workqueue.h>

#include "sim_internal.h"

namespace sim {
namespace {

// Models user memory as a map from page numbers to pages, with copy functions that report how many
// bytes they could not reach. The C entry points check addresses against the current task's limit,
// then go through user_read or user_write, which count the call and leave the bytes to the address
// space's page walk. Pages can also be taken as reference-counted frames that share the page's
// bytes and outlive its mapping. The frame count, the mapping hook and queued work sit in one
// registry, whose lock is taken after the address space's lock where both are held.
constexpr uint64_t page = AddressSpace::page_size;

struct Stats {
	std::atomic<uint64_t> reads{0}, reads_faults_enabled{0}, writes{0}, faults{0},
		pages_taken{0};
	// While set, user_read fails each nonempty read made with page faults enabled, as if the first
	// byte had faulted.
	std::atomic<bool> strict{false};
};

Stats &stats()
{
	static Stats s;
	return s;
}

// [addr, addr + len) in whole pages; throws on a bad range.
std::pair<uint64_t, uint64_t> page_range(uint64_t addr, uint64_t len)
{
	if (addr % page)
		throw std::invalid_argument("user address not page aligned");
	// Rounds the length up to whole pages: with 4096-byte pages, addr 0x2000 and len 1 give end
	// 0x3000, so the result is {2, 3} with the last page excluded.
	uint64_t end = addr + ((len + page - 1) & ~(page - 1));
	if (len == 0 || end < addr)
		throw std::invalid_argument("bad user range");
	return {addr / page, end / page};
}

AddressSpace *current_space()
{
	// The downcast relies on a task's mm being an AddressSpace; a task without one gives null,
	// which the callers test for.
	return static_cast<AddressSpace *>(get_current()->mm);
}

bool below_limit(unsigned long addr, unsigned long size)
{
	unsigned long limit = sim_task_size();
	// Subtracting from the limit avoids the wraparound that addr + size could have. With limit
	// 0x10000, addr 0xfff0 passes with size 16 and fails with 17.
	return size <= limit && addr <= limit - size;
}

std::mutex user_read_hook_lock;
std::function<void()> user_read_hook;

void run_user_read_hook()
{
	std::function<void()> fn;
	{
		std::lock_guard<std::mutex> g(user_read_hook_lock);
		// The hook runs from a copy with the lock released, so it may itself call on_user_read()
		// without deadlocking.
		fn = user_read_hook;
	}
	if (fn)
		fn();
}

// A copy from user memory; returns the bytes not copied.
unsigned long user_read(void *to, unsigned long from, unsigned long n)
{
	Stats &st = stats();

	// Comes first, so whatever the hook does to the mappings or the page fault count already
	// applies to this copy.
	run_user_read_hook();
	bool disabled = detail::self().pagefault_disabled > 0;
	AddressSpace *as = current_space();

	st.reads++;
	if (!disabled)
		st.reads_faults_enabled++;
	if (n == 0)
		return 0;
	size_t done = 0;
	if (as && (disabled || !st.strict))
		done = as->copy_in(to, from, n, disabled);
	if (done < n)
		st.faults++;
	return n - done;
}

unsigned long user_write(unsigned long to, const void *from, unsigned long n)
{
	Stats &st = stats();
	AddressSpace *as = current_space();

	st.writes++;
	if (n == 0)
		return 0;
	size_t done = as ? as->copy_out(to, from, n,
					detail::self().pagefault_disabled > 0) : 0;
	if (done < n)
		st.faults++;
	return n - done;
}

// The unchecked copies must only ever see user addresses.
bool check_user_range(const char *what, unsigned long addr, unsigned long n)
{
	if (below_limit(addr, n))
		return true;
	detail::splat(LOGLEVEL_ERR,
		      format("BUG: %s(%#lx, %lu) beyond the user address limit "
			     "(missing access_ok?)", what, addr, n));
	return false;
}

void might_fault(const char *what)
{
	// With page faults disabled a missing page ends the copy early instead of being brought in, so
	// there is nothing to sleep for.
	if (!detail::self().pagefault_disabled)
		detail::might_sleep_check(what);
}

// Page frames with references beyond the page table's, and the kernel
// mapping hook.
struct FrameRegistry {
	std::mutex lock;
	size_t live = 0;
	std::function<void()> on_kmap;
	// Both queues hold plain pointers, so an item has to stay allocated until its function has
	// been called.
	std::vector<irq_work *> irq_works;
	std::vector<work_struct *> works;
};

FrameRegistry &frames()
{
	static FrameRegistry r;
	return r;
}

} // namespace

// A page frame as get_user_pages_fast_only hands it out: page is what module
// code sees; refs counts the page table's reference and the taken ones.
struct AddressSpace::Frame {
	// Has to stay the first member: frame_of turns a page pointer back into its Frame by a plain
	// cast.
	struct page pg{};
	std::atomic<int> refs{1};
	// Shared with the mapping's Page, so a taken frame sees later user writes and keeps its bytes
	// after an unmap.
	std::shared_ptr<uint8_t[]> data;
};

namespace {

AddressSpace::Frame *frame_of(const struct page *pg)
{
	return reinterpret_cast<AddressSpace::Frame *>(const_cast<struct page *>(pg));
}

// Drops one reference; frees the frame with the last.
void frame_put(AddressSpace::Frame *f, bool from_page_table)
{
	// The count before the drop decides: 2 means another holder remains, 1 means this was the last
	// reference.
	int old = f->refs.fetch_sub(1);
	if (old <= 0) {
		detail::splat(LOGLEVEL_ERR, "BUG: put_page of a free page");
		return;
	}
	if (old > 1)
		return;
	// Freeing takes the zone and LRU locks: sleeping locks on PREEMPT_RT.
	if (!from_page_table)
		detail::might_sleep_check("put_page freeing the last reference");
	{
		std::lock_guard g(frames().lock);
		frames().live--;
	}
	delete f;
}

} // namespace

AddressSpace::AddressSpace() : mm_struct{}
{
	task_size = default_limit;
}

AddressSpace::~AddressSpace()
{
	for (auto &[pn, p] : pages_)
		drop_frame(p);
}

void AddressSpace::drop_frame(Page &p)
{
	if (p.frame)
		frame_put(p.frame, true);
	p.frame = nullptr;
}

// Never faults a page in: an unmapped, evicted, special or insufficiently permitted page gives
// null. Each page handed out carries a reference that the caller gives back with put_page().
struct page *AddressSpace::take_page(uint64_t addr, bool write)
{
	std::lock_guard guard(lock_);
	if (addr >= task_size)
		return nullptr;
	Page *p = page_of(addr);
	if (!p || !p->resident || p->special || p->prot == Prot::none ||
	    (write && p->prot != Prot::read_write))
		return nullptr;
	if (!p->data)
		p->data = std::make_shared<uint8_t[]>(page);
	if (!p->frame) {
		p->frame = new Frame;
		p->frame->data = p->data;
		std::lock_guard g(frames().lock);
		frames().live++;
	}
	// A new frame starts at 1 for the page table, so the first taker brings it to 2.
	p->frame->refs++;
	stats().pages_taken++;
	return &p->frame->pg;
}

int AddressSpace::extra_page_refs(uint64_t addr)
{
	std::lock_guard guard(lock_);
	Page *p = page_of(addr);
	return p && p->frame ? p->frame->refs.load() - 1 : 0;
}

AddressSpace::Page *AddressSpace::page_of(uint64_t addr)
{
	auto it = pages_.find(addr / page);
	return it == pages_.end() ? nullptr : &it->second;
}

void AddressSpace::map(uint64_t addr, uint64_t len, Prot prot)
{
	auto [first, last] = page_range(addr, len);
	if (last * page > task_size)
		throw std::invalid_argument("mapping beyond the user address limit");
	std::lock_guard guard(lock_);
	// Mapping over an existing page starts it afresh: without a buffer it reads as zeros, while
	// frames taken earlier keep the old bytes.
	for (uint64_t pn = first; pn < last; pn++) {
		Page &p = pages_[pn];
		drop_frame(p);
		p = Page{};
		p.prot = prot;
	}
}

void AddressSpace::unmap(uint64_t addr, uint64_t len)
{
	auto [first, last] = page_range(addr, len);
	std::lock_guard guard(lock_);
	// Erases whatever keys lie in the range, so holes are skipped, where protect() throws on them.
	auto from = pages_.lower_bound(first), to = pages_.lower_bound(last);
	for (auto it = from; it != to; ++it)
		drop_frame(it->second);
	pages_.erase(from, to);
}

void AddressSpace::protect(uint64_t addr, uint64_t len, Prot prot)
{
	auto [first, last] = page_range(addr, len);
	std::lock_guard guard(lock_);
	for (uint64_t pn = first; pn < last; pn++) {
		auto it = pages_.find(pn);
		if (it == pages_.end())
			throw std::invalid_argument("protect of unmapped user memory");
		it->second.prot = prot;
	}
}

void AddressSpace::evict(uint64_t addr, uint64_t len)
{
	auto [first, last] = page_range(addr, len);
	std::lock_guard guard(lock_);
	for (uint64_t pn = first; pn < last; pn++) {
		auto it = pages_.find(pn);
		if (it == pages_.end())
			throw std::invalid_argument("evict of unmapped user memory");
		// Only the flag changes. The bytes stay, and the next permitted copy with faults enabled
		// makes the page resident again.
		it->second.resident = false;
	}
}

void AddressSpace::age(uint64_t addr, uint64_t len)
{
	auto [first, last] = page_range(addr, len);
	std::lock_guard guard(lock_);
	for (uint64_t pn = first; pn < last; pn++) {
		auto it = pages_.find(pn);
		if (it == pages_.end())
			throw std::invalid_argument("age of unmapped user memory");
		// Enough to stop a copy made with page faults disabled, though take_page does not look at
		// this flag.
		it->second.young = false;
	}
}

void AddressSpace::mark_special(uint64_t addr, uint64_t len)
{
	auto [first, last] = page_range(addr, len);
	std::lock_guard guard(lock_);
	for (uint64_t pn = first; pn < last; pn++) {
		auto it = pages_.find(pn);
		if (it == pages_.end())
			throw std::invalid_argument("mark_special of unmapped user memory");
		it->second.special = true;
	}
}

void AddressSpace::clear()
{
	std::lock_guard guard(lock_);
	for (auto &[pn, p] : pages_)
		drop_frame(p);
	pages_.clear();
	task_size = default_limit;
}

// Stores directly, ignoring protection, residency and the address limit, so read-only or evicted
// pages can be filled. Pieces before an unmapped page are already written when it throws.
void AddressSpace::write(uint64_t addr, const void *src, size_t len)
{
	std::lock_guard guard(lock_);
	const auto *in = static_cast<const uint8_t *>(src);
	for (size_t done = 0; done < len;) {
		Page *p = page_of(addr + done);
		if (!p)
			throw std::out_of_range("write to unmapped user memory");
		if (!p->data)
			p->data = std::make_shared<uint8_t[]>(page);
		size_t off = (addr + done) % page;
		size_t n = std::min<size_t>(len - done, page - off);
		std::memcpy(p->data.get() + off, in + done, n);
		done += n;
	}
}

void AddressSpace::write(uint64_t addr, std::string_view bytes)
{
	write(addr, bytes.data(), bytes.size());
}

void AddressSpace::write_cstr(uint64_t addr, std::string_view text)
{
	std::string s(text);
	write(addr, s.c_str(), s.size() + 1);
}

std::vector<uint8_t> AddressSpace::read(uint64_t addr, size_t len) const
{
	std::lock_guard guard(lock_);
	std::vector<uint8_t> out(len);
	for (size_t done = 0; done < len;) {
		auto it = pages_.find((addr + done) / page);
		if (it == pages_.end())
			throw std::out_of_range("read of unmapped user memory");
		size_t off = (addr + done) % page;
		size_t n = std::min<size_t>(len - done, page - off);
		// A page never written has no buffer; out starts zero filled, so skipping the copy reads
		// it as zeros.
		if (it->second.data)
			std::memcpy(out.data() + done, it->second.data.get() + off, n);
		done += n;
	}
	return out;
}

void AddressSpace::set_limit(uint64_t limit)
{
	std::lock_guard guard(lock_);
	task_size = limit;
}

// Calls fn on one piece per page and returns the length of the prefix handled, stopping at the
// first unusable page. With 4096-byte pages, 32 bytes at 0x1ff0 make two pieces of 16; if the
// second page is unmapped the result is 16. fn runs under lock_, so it must not call methods that
// take it.
template <class Fn>
size_t AddressSpace::walk(uint64_t addr, size_t len, bool write,
			  bool faults_disabled, Fn &&fn)
{
	std::lock_guard guard(lock_);
	size_t done = 0;

	while (done < len) {
		uint64_t a = addr + done;
		// The first test catches a range that wraps past the top of the address space.
		if (a < addr || a >= task_size)
			break;
		Page *p = page_of(a);
		if (!p || p->prot == Prot::none || (write && p->prot != Prot::read_write))
			break;
		// An evicted or aged page needs a fault, which ends the walk when faults are disabled and
		// otherwise just sets both flags.
		if (!p->resident || !p->young) {
			if (faults_disabled)
				break;
			p->resident = true; // the fault brings it in
			p->young = true;
		}
		size_t off = a % page;
		size_t n = std::min<size_t>(len - done, page - off);
		fn(*p, off, done, n);
		done += n;
	}
	return done;
}

size_t AddressSpace::copy_in(void *dst, uint64_t src, size_t len,
			     bool faults_disabled)
{
	auto *out = static_cast<uint8_t *>(dst);
	return walk(src, len, false, faults_disabled,
		    [out](Page &p, size_t off, size_t done, size_t n) {
			    if (p.data)
				    std::memcpy(out + done, p.data.get() + off, n);
			    else
				    std::memset(out + done, 0, n);
		    });
}

size_t AddressSpace::copy_out(uint64_t dst, const void *src, size_t len,
			      bool faults_disabled)
{
	const auto *in = static_cast<const uint8_t *>(src);
	return walk(dst, len, true, faults_disabled,
		    [in](Page &p, size_t off, size_t done, size_t n) {
			    if (!p.data)
				    p.data = std::make_shared<uint8_t[]>(page);
			    if (p.frame && !p.frame->data)
				    p.frame->data = p.data;
			    std::memcpy(p.data.get() + off, in + done, n);
		    });
}

UserAccessStats user_access_stats()
{
	Stats &st = stats();
	return {st.reads, st.reads_faults_enabled, st.writes, st.faults, st.pages_taken};
}

size_t user_frames_live()
{
	std::lock_guard g(frames().lock);
	return frames().live;
}

void on_next_user_page_kmap(std::function<void()> fn)
{
	std::lock_guard g(frames().lock);
	frames().on_kmap = std::move(fn);
}

// Takes the whole list under the lock and calls the items without it, so callbacks can queue more
// for a later run. run_work() comes last so that work scheduled by these callbacks still runs in
// this call.
void run_irq_work()
{
	std::vector<irq_work *> items;
	{
		std::lock_guard g(frames().lock);
		items.swap(frames().irq_works);
	}
	for (irq_work *w : items) {
		// Cleared before the call so that the callback can queue its own item again;
		// irq_work_queue refuses one still marked pending.
		__atomic_store_n(&w->sim_pending, 0, __ATOMIC_SEQ_CST);
		w->func(w);
	}
	run_work();
}

void run_work()
{
	std::vector<work_struct *> items;
	{
		std::lock_guard g(frames().lock);
		items.swap(frames().works);
	}
	for (work_struct *w : items) {
		__atomic_store_n(&w->sim_pending, 0, __ATOMIC_SEQ_CST);
		w->func(w);
	}
}

void require_pagefault_disabled_reads(bool on)
{
	stats().strict = on;
}

void on_user_read(std::function<void()> fn)
{
	std::lock_guard<std::mutex> g(user_read_hook_lock);
	user_read_hook = std::move(fn);
}

int pagefault_disabled_count()
{
	return detail::self().pagefault_disabled;
}

namespace detail {

void reset_uaccess()
{
	Stats &st = stats();
	st.reads = st.reads_faults_enabled = st.writes = st.faults = st.pages_taken = 0;
	st.strict = false;
	std::lock_guard g(frames().lock);
	frames().on_kmap = nullptr;
	on_user_read(nullptr);
}

} // namespace detail
} // namespace sim

using sim::user_read;
using sim::user_write;

extern "C" {

unsigned long sim_task_size(void)
{
	struct task_struct *t = get_current();
	// Without an mm the range checks use the largest limit, but user_read and user_write then copy
	// nothing.
	return t->mm ? t->mm->task_size : TASK_SIZE_MAX;
}

bool sim_access_ok(unsigned long addr, unsigned long size)
{
	return sim::below_limit(addr, size);
}

void pagefault_disable(void)
{
	// A count rather than a flag, so disabled sections nest and faults return when the outermost
	// one ends.
	sim::detail::self().pagefault_disabled++;
}

void pagefault_enable(void)
{
	auto &s = sim::detail::self();
	if (s.pagefault_disabled == 0) {
		sim::detail::splat(LOGLEVEL_ERR,
				   "BUG: pagefault_enable() without pagefault_disable()");
		return;
	}
	s.pagefault_disabled--;
}

unsigned long __copy_from_user_inatomic(void *to, const void *from, unsigned long n)
{
	auto addr = reinterpret_cast<unsigned long>(from);
	if (!sim::check_user_range("__copy_from_user_inatomic", addr, n))
		return n;
	return user_read(to, addr, n);
}

unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
	auto addr = reinterpret_cast<unsigned long>(from);
	unsigned long left = n;

	sim::might_fault("copy_from_user");
	if (sim::below_limit(addr, n))
		left = user_read(to, addr, n);
	// Zeroes the part not read so that no stale bytes remain: n 100 with 30 left clears bytes 70
	// to 99.
	if (left)
		std::memset(static_cast<char *>(to) + (n - left), 0, left);
	return left;
}

unsigned long copy_to_user(void *to, const void *from, unsigned long n)
{
	auto addr = reinterpret_cast<unsigned long>(to);

	sim::might_fault("copy_to_user");
	if (!sim::below_limit(addr, n))
		return n;
	return user_write(addr, from, n);
}

long copy_from_user_nofault(void *dst, const void *src, size_t size)
{
	auto addr = reinterpret_cast<unsigned long>(src);
	unsigned long left = size;

	if (!sim::below_limit(addr, size))
		return -EFAULT;
	// Makes an evicted or aged page fail the read instead of being brought in, and also satisfies
	// strict mode.
	pagefault_disable();
	left = user_read(dst, addr, size);
	pagefault_enable();
	return left ? -EFAULT : 0;
}

long strncpy_from_user(char *dst, const char *src, long count)
{
	auto addr = reinterpret_cast<unsigned long>(src);
	unsigned long limit = sim_task_size();

	sim::might_fault("strncpy_from_user");
	if (count <= 0)
		return 0;
	if (addr >= limit)
		return -EFAULT;
	unsigned long max = std::min<unsigned long>(count, limit - addr);
	for (unsigned long done = 0; done < max;) {
		// Ends each piece at a page boundary, so a string that finishes before an unmapped page is
		// read without touching that page. From 0xffa with 4096-byte pages, the first piece is at
		// most 6 bytes.
		unsigned long chunk = std::min(max - done, PAGE_SIZE - (addr + done) % PAGE_SIZE);
		unsigned long left = user_read(dst + done, addr + done, chunk);
		// Searches just the bytes that arrived, so a terminator among them wins over a fault
		// further on.
		auto *nul = static_cast<char *>(std::memchr(dst + done, 0, chunk - left));
		if (nul)
			return nul - dst;
		if (left)
			return -EFAULT;
		done += chunk;
	}
	// Without a terminator, a full count is returned and dst is left unterminated, but reaching
	// the address limit first is a fault: count 16 with 10 bytes to the limit gives -EFAULT.
	return max == (unsigned long)count ? count : -EFAULT;
}

long strnlen_user(const char *str, long n)
{
	auto addr = reinterpret_cast<unsigned long>(str);
	unsigned long limit = sim_task_size();
	char buf[PAGE_SIZE];

	sim::might_fault("strnlen_user");
	if (n <= 0 || addr >= limit)
		return 0;
	unsigned long max = std::min<unsigned long>(n, limit - addr);
	for (unsigned long done = 0; done < max;) {
		unsigned long chunk = std::min(max - done, PAGE_SIZE - (addr + done) % PAGE_SIZE);
		unsigned long left = user_read(buf, addr + done, chunk);
		auto *nul = static_cast<char *>(std::memchr(buf, 0, chunk - left));
		// The length includes the terminator, so "abc" gives 4 and 0 is free to mean a fault.
		if (nul)
			return long(done + (nul - buf) + 1);
		if (left)
			return 0;
		done += chunk;
	}
	return max == (unsigned long)n ? n + 1 : 0;
}

} // extern "C"

extern "C" {

int get_user_pages_fast_only(unsigned long start, int nr_pages,
			     unsigned int gup_flags, struct page **pages)
{
	auto *as = sim::current_space();
	int n = 0;

	if (!as || nr_pages <= 0)
		return 0;
	start &= ~(PAGE_SIZE - 1);
	// Stops at the first page that cannot be taken, so the result may be short; the caller owns a
	// reference on each page counted.
	for (; n < nr_pages; n++) {
		unsigned long a = start + (unsigned long)n * PAGE_SIZE;
		if (!sim::below_limit(a, PAGE_SIZE))
			break;
		struct page *pg = as->take_page(a, gup_flags & FOLL_WRITE);
		if (!pg)
			break;
		pages[n] = pg;
	}
	return n;
}

void put_page(struct page *page)
{
	sim::frame_put(sim::frame_of(page), false);
}

bool page_ref_add_unless(struct page *page, int nr, int u)
{
	auto *f = sim::frame_of(page);
	int c = f->refs.load();
	// A failed exchange reloads c, so the test against u is repeated on the current count.
	do {
		if (c == u)
			return false;
	} while (!f->refs.compare_exchange_weak(c, c + nr));
	return true;
}

bool is_zone_device_page(const struct page *)
{
	return false;
}

void *kmap_local_page(struct page *page)
{
	std::function<void()> fn;
	{
		std::lock_guard g(sim::frames().lock);
		// Swapping empties the slot, so the hook fires once, without the lock and before the data
		// pointer is read.
		fn.swap(sim::frames().on_kmap);
	}
	if (fn)
		fn();
	return sim::frame_of(page)->data.get();
}

void kunmap_local(const void *)
{
}

bool irq_work_queue(struct irq_work *work)
{
	if (__atomic_exchange_n(&work->sim_pending, 1, __ATOMIC_SEQ_CST))
		return false;
	std::lock_guard g(sim::frames().lock);
	sim::frames().irq_works.push_back(work);
	return true;
}

void irq_work_sync(struct irq_work *work)
{
	// Runs everything queued, not just this item, followed by the scheduled work.
	if (__atomic_load_n(&work->sim_pending, __ATOMIC_SEQ_CST))
		sim::run_irq_work();
}

bool schedule_work(struct work_struct *work)
{
	if (__atomic_exchange_n(&work->sim_pending, 1, __ATOMIC_SEQ_CST))
		return false;
	std::lock_guard g(sim::frames().lock);
	sim::frames().works.push_back(work);
	return true;
}

bool flush_work(struct work_struct *work)
{
	sim::detail::might_sleep_check("flush_work");
	if (!__atomic_load_n(&work->sim_pending, __ATOMIC_SEQ_CST))
		return false;
	sim::run_work();
	return true;
}

} // extern "C"
