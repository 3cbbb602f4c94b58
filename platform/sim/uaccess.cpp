// SPDX-License-Identifier: GPL-2.0-only
// User address spaces and the kernel's copies to and from them.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include <linux/uaccess.h>

#include "sim_internal.h"

namespace sim {
namespace {

constexpr uint64_t page = AddressSpace::page_size;

struct Stats {
	std::atomic<uint64_t> reads{0}, reads_faults_enabled{0}, writes{0}, faults{0};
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
	uint64_t end = addr + ((len + page - 1) & ~(page - 1));
	if (len == 0 || end < addr)
		throw std::invalid_argument("bad user range");
	return {addr / page, end / page};
}

AddressSpace *current_space()
{
	return static_cast<AddressSpace *>(get_current()->mm);
}

bool below_limit(unsigned long addr, unsigned long size)
{
	unsigned long limit = sim_task_size();
	return size <= limit && addr <= limit - size;
}

std::mutex user_read_hook_lock;
std::function<void()> user_read_hook;

void run_user_read_hook()
{
	std::function<void()> fn;
	{
		std::lock_guard<std::mutex> g(user_read_hook_lock);
		fn = user_read_hook;
	}
	if (fn)
		fn();
}

// A copy from user memory; returns the bytes not copied.
unsigned long user_read(void *to, unsigned long from, unsigned long n)
{
	Stats &st = stats();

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
	if (!detail::self().pagefault_disabled)
		detail::might_sleep_check(what);
}

} // namespace

AddressSpace::AddressSpace() : mm_struct{}
{
	task_size = default_limit;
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
	for (uint64_t pn = first; pn < last; pn++) {
		Page &p = pages_[pn];
		p.prot = prot;
		p.resident = true;
		p.data.reset();
	}
}

void AddressSpace::unmap(uint64_t addr, uint64_t len)
{
	auto [first, last] = page_range(addr, len);
	std::lock_guard guard(lock_);
	pages_.erase(pages_.lower_bound(first), pages_.lower_bound(last));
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
		it->second.resident = false;
	}
}

void AddressSpace::clear()
{
	std::lock_guard guard(lock_);
	pages_.clear();
	task_size = default_limit;
}

void AddressSpace::write(uint64_t addr, const void *src, size_t len)
{
	std::lock_guard guard(lock_);
	const auto *in = static_cast<const uint8_t *>(src);
	for (size_t done = 0; done < len;) {
		Page *p = page_of(addr + done);
		if (!p)
			throw std::out_of_range("write to unmapped user memory");
		if (!p->data)
			p->data = std::make_unique<uint8_t[]>(page);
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

template <class Fn>
size_t AddressSpace::walk(uint64_t addr, size_t len, bool write,
			  bool faults_disabled, Fn &&fn)
{
	std::lock_guard guard(lock_);
	size_t done = 0;

	while (done < len) {
		uint64_t a = addr + done;
		if (a < addr || a >= task_size)
			break;
		Page *p = page_of(a);
		if (!p || p->prot == Prot::none || (write && p->prot != Prot::read_write))
			break;
		if (!p->resident) {
			if (faults_disabled)
				break;
			p->resident = true; // the fault brings it in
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
				    p.data = std::make_unique<uint8_t[]>(page);
			    std::memcpy(p.data.get() + off, in + done, n);
		    });
}

UserAccessStats user_access_stats()
{
	Stats &st = stats();
	return {st.reads, st.reads_faults_enabled, st.writes, st.faults};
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
	st.reads = st.reads_faults_enabled = st.writes = st.faults = 0;
	st.strict = false;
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
	return t->mm ? t->mm->task_size : TASK_SIZE_MAX;
}

bool sim_access_ok(unsigned long addr, unsigned long size)
{
	return sim::below_limit(addr, size);
}

void pagefault_disable(void)
{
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

bool pagefault_disabled(void)
{
	return sim::detail::self().pagefault_disabled > 0;
}

unsigned long __copy_from_user_inatomic(void *to, const void *from, unsigned long n)
{
	auto addr = reinterpret_cast<unsigned long>(from);
	if (!sim::check_user_range("__copy_from_user_inatomic", addr, n))
		return n;
	return user_read(to, addr, n);
}

unsigned long __copy_to_user_inatomic(void *to, const void *from, unsigned long n)
{
	auto addr = reinterpret_cast<unsigned long>(to);
	if (!sim::check_user_range("__copy_to_user_inatomic", addr, n))
		return n;
	return user_write(addr, from, n);
}

unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
	auto addr = reinterpret_cast<unsigned long>(from);
	unsigned long left = n;

	sim::might_fault("copy_from_user");
	if (sim::below_limit(addr, n))
		left = user_read(to, addr, n);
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
		unsigned long chunk = std::min(max - done, PAGE_SIZE - (addr + done) % PAGE_SIZE);
		unsigned long left = user_read(dst + done, addr + done, chunk);
		auto *nul = static_cast<char *>(std::memchr(dst + done, 0, chunk - left));
		if (nul)
			return nul - dst;
		if (left)
			return -EFAULT;
		done += chunk;
	}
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
		if (nul)
			return long(done + (nul - buf) + 1);
		if (left)
			return 0;
		done += chunk;
	}
	return max == (unsigned long)n ? n + 1 : 0;
}

} // extern "C"
