// SPDX-License-Identifier: GPL-2.0-only
// User memory of the current task and the kernel's copies from and to it.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include <linux/highmem.h>
#include <linux/mm.h>
#include <linux/preempt.h>
#include <linux/uaccess.h>

#include "kernel_side.h"
#include "sim.h"
#include "sim_gtest.h"

namespace {

using sim::Prot;
using sim::user_ptr;

// Must be a multiple of the page size, because map() refuses other addresses. 0x40000 is one for
// pages of 4K, 16K and 64K.
constexpr uint64_t base = 0x40000;
constexpr uint64_t page = PAGE_SIZE;

// Looks up the current task on each call, so the helpers below act on whichever task is current at
// that moment.
sim::AddressSpace &mem()
{
	return sim::current_task().memory();
}

// Two pages at base holding bytes 0, 1, 2, ...
void map_pattern()
{
	mem().map(base, 2 * page);
	std::vector<uint8_t> bytes(2 * page);
	// The values wrap every 256 bytes. A page size is a multiple of 256, so each page starts with
	// 0 and ends with 0xfd, 0xfe, 0xff, which later tests rely on.
	for (size_t i = 0; i < bytes.size(); i++)
		bytes[i] = uint8_t(i);
	mem().write(base, bytes.data(), bytes.size());
}

TEST(Uaccess, AccessOkChecksTheLimitWithoutOverflow)
{
	const unsigned long L = sim::AddressSpace::default_limit;
	// A range may end exactly at the limit: L - 16 with 16 bytes passes, with 17 it fails.
	// Comparing a plain addr + size with L would be wrong: ~0ul - 10 plus 20 wraps to 9 and would
	// look valid.
	struct {
		unsigned long addr, size;
		bool ok;
	} cases[] = {
		{0, 0, true},
		{0, L, true},
		{0, L + 1, false},
		{L - 16, 16, true},
		{L - 16, 17, false},
		{L, 0, true},
		{L + 1, 0, false},
		{~0ul - 10, 20, false}, // wraps around
		{~0ul, 1, false},
		{1, ~0ul, false},
	};
	EXPECT_EQ(TASK_SIZE, L);
	for (const auto &c : cases)
		EXPECT_EQ(access_ok(c.addr, c.size), c.ok) << std::hex << c.addr << " + " << c.size;

	// The limit belongs to the address space, and access_ok() has to follow it: eight bytes ending
	// at 1 << 20 pass, a ninth does not.
	mem().set_limit(1ul << 20);
	EXPECT_TRUE(access_ok(user_ptr((1ul << 20) - 8), 8));
	EXPECT_FALSE(access_ok(user_ptr((1ul << 20) - 8), 9));
}

TEST(Uaccess, CopiesStopAtTheFirstBadByte)
{
	// Each row copies 10 bytes. Starting 5 bytes before the page border, 5 come from each page, so
	// a bad second page leaves 5 copied. A start at base - 3 copies nothing, although the bytes
	// from base on are mapped.
	struct Case {
		const char *name;
		std::function<void()> setup;
		uint64_t from;
		bool faults_disabled;
		size_t want_copied;
	} cases[] = {
		{"all mapped", [] {}, base + page - 5, true, 10},
		{"second page unmapped", [] { mem().unmap(base + page, page); },
		 base + page - 5, true, 5},
		{"second page unreadable",
		 [] { mem().protect(base + page, page, Prot::none); }, base + page - 5,
		 true, 5},
		{"second page read-only", [] { mem().protect(base + page, page, Prot::read); },
		 base + page - 5, true, 10},
		{"second page evicted, faults off", [] { mem().evict(base + page, page); },
		 base + page - 5, true, 5},
		{"second page evicted, faults on", [] { mem().evict(base + page, page); },
		 base + page - 5, false, 10},
		{"start unmapped", [] {}, base - 3, true, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Mapped anew for each row and cleared at its end, so what one setup does to the pages
		// does not reach the next row.
		map_pattern();
		c.setup();
		uint8_t dst[16];
		// The filler shows which bytes were written. The buffer is longer than the 10 bytes asked
		// for, so writing past the request shows as well.
		std::memset(dst, 0xcc, sizeof(dst));
		if (c.faults_disabled)
			pagefault_disable();
		unsigned long left = __copy_from_user_inatomic(dst, user_ptr(c.from), 10);
		if (c.faults_disabled)
			pagefault_enable();
		EXPECT_EQ(left, 10 - c.want_copied);
		// The byte at base + n is n modulo 256, so a copy from base + page - 5 begins with 0xfb.
		for (size_t i = 0; i < c.want_copied; i++)
			EXPECT_EQ(dst[i], uint8_t(c.from - base + i)) << i;
		// Unlike copy_from_user(), the inatomic copy leaves the bytes it could not fill as they
		// were.
		for (size_t i = c.want_copied; i < sizeof(dst); i++)
			EXPECT_EQ(dst[i], 0xcc) << "byte " << i << " was written";
		mem().clear();
	}
}

TEST(Uaccess, CopyFromUserZeroesWhatItCouldNotCopy)
{
	map_pattern();
	mem().unmap(base + page, page);
	uint8_t dst[8];
	std::memset(dst, 0xcc, sizeof(dst));
	// Three bytes lie before the unmapped page, so 5 of 8 are left over, and those 5 must read as
	// zero in dst.
	EXPECT_EQ(copy_from_user(dst, user_ptr(base + page - 3), 8), 5u);
	const uint8_t want[8] = {0xfd, 0xfe, 0xff, 0, 0, 0, 0, 0};
	EXPECT_EQ(std::memcmp(dst, want, 8), 0);

	std::memset(dst, 0xcc, sizeof(dst));
	// ~0ul - 3 plus 8 wraps to 4. Nothing is copied and all 8 bytes count as left, but dst is
	// zeroed all the same, which the fresh 0xcc filler makes visible.
	EXPECT_EQ(copy_from_user(dst, user_ptr(~0ul - 3), 8), 8u); // fails access_ok
	EXPECT_EQ(dst[0], 0);
	EXPECT_TRUE(sim::take_splats().empty());
}

TEST(Uaccess, UncheckedCopyBeyondTheLimitSplats)
{
	uint8_t dst[4];
	pagefault_disable();
	// This variant leaves the range check to its caller. A range past the limit copies nothing and
	// also raises a splat, where copy_from_user() fails quietly.
	EXPECT_EQ(__copy_from_user_inatomic(dst, user_ptr(~0ul - 1), 4), 4u);
	pagefault_enable();
	EXPECT_TRUE(sim::took_one_splat("missing access_ok"));
}

TEST(Uaccess, CopyToUser)
{
	map_pattern();
	mem().protect(base + page, page, Prot::read);
	const char text[] = "0123456789";
	// Four bytes fit before the read-only page, so 6 of 10 are left. Byte 4 of the read-back is
	// the pattern's 0 at the start of that page; a stray write would have made it '4'.
	EXPECT_EQ(copy_to_user(user_ptr(base + page - 4), text, 10), 6u);
	auto back = mem().read(base + page - 4, 6);
	EXPECT_EQ(std::string(back.begin(), back.begin() + 4), "0123");
	EXPECT_EQ(back[4], uint8_t(page)) << "the read-only page keeps its bytes";

	u32 v = 0;
	EXPECT_EQ(ks_put_user(user_ptr<u32>(base + 8), 0xdeadbeef), 0);
	EXPECT_EQ(ks_get_user(user_ptr<const u32>(base + 8), &v), 0);
	EXPECT_EQ(v, 0xdeadbeefu);
	// A failed get also sets the destination to 0, so v does not keep 0xdeadbeef from the read
	// before.
	EXPECT_EQ(ks_get_user(user_ptr<const u32>(base + 2 * page), &v), -EFAULT);
	EXPECT_EQ(v, 0u);
	EXPECT_EQ(ks_put_user(user_ptr<u32>(base + page), 1), -EFAULT);
}

TEST(Uaccess, Strings)
{
	// Leaves the page between the two mapped ones unmapped, and nothing is mapped after the
	// second, so a string can run into a hole from either.
	const uint64_t other = base + 2 * page;
	mem().map(base, page);
	mem().map(other, page);
	mem().write_cstr(base, "hello");
	mem().write_cstr(base + page - 4, "abc"); // NUL is the page's last byte
	mem().write(other + page - 3, "end", 3); // runs into an unmapped page
	char buf[16];
	// The result is the length without the NUL, or count if no NUL came within count bytes:
	// "hello" gives 5 for 16 and 3 for 3. "end" has no NUL before the unmapped page, so 16 faults,
	// while 3 never reaches that page.
	struct {
		uint64_t addr;
		long count;
		long want;
	} copies[] = {
		{base, 16, 5},
		{base, 3, 3},
		{base + page - 4, 16, 3},
		{other + page - 3, 16, -EFAULT},
		{other + page - 3, 3, 3},
		{base + page, 16, -EFAULT},
		{base, 0, 0},
	};
	for (const auto &c : copies) {
		std::memset(buf, 'x', sizeof(buf));
		EXPECT_EQ(strncpy_from_user(buf, user_ptr<const char>(c.addr), c.count), c.want)
			<< std::hex << c.addr << " " << c.count;
		// A NUL is stored only when the string ended within count. With want equal to count the
		// buffer has no terminator.
		if (c.want > 0 && c.want < c.count) {
			EXPECT_EQ(buf[c.want], '\0');
		}
	}

	// Here the NUL is counted, so "hello" gives 6. Without a NUL in the first n bytes the result
	// is n + 1, as in 4 for n = 3, and a fault gives 0.
	struct {
		uint64_t addr;
		long n;
		long want;
	} lengths[] = {
		{base, 16, 6},
		{base, 3, 4},
		{base + page - 4, 16, 4},
		{other + page - 3, 16, 0},
		{other + page - 3, 3, 4},
	};
	for (const auto &l : lengths)
		EXPECT_EQ(strnlen_user(user_ptr<const char>(l.addr), l.n), l.want)
			<< std::hex << l.addr << " " << l.n;
}

TEST(Uaccess, ProbeContextReadsAreCounted)
{
	map_pattern();
	uint8_t dst[4];
	EXPECT_EQ(copy_from_user(dst, user_ptr(base), 4), 0u);
	pagefault_disable();
	EXPECT_EQ(sim::pagefault_disabled_count(), 1);
	EXPECT_EQ(__copy_from_user_inatomic(dst, user_ptr(base), 4), 0u);
	EXPECT_EQ(copy_from_user_nofault(dst, user_ptr(base), 4), 0);
	pagefault_enable();
	EXPECT_EQ(sim::pagefault_disabled_count(), 0);
	auto st = sim::user_access_stats();
	// The plain copy, the inatomic copy and the nofault copy. Only the first ran with page faults
	// enabled; the nofault copy disables them itself.
	EXPECT_EQ(st.reads, 3u);
	EXPECT_EQ(st.reads_faults_enabled, 1u);
	EXPECT_EQ(st.faults, 0u);

	sim::require_pagefault_disabled_reads(true);
	// With the requirement on, a copy made with faults enabled copies nothing and returns its full
	// size. It is still counted, which takes reads_faults_enabled from 1 to 2 below.
	EXPECT_EQ(copy_from_user(dst, user_ptr(base), 4), 4u);
	EXPECT_EQ(copy_from_user_nofault(dst, user_ptr(base), 4), 0);
	pagefault_disable();
	EXPECT_EQ(__copy_from_user_inatomic(dst, user_ptr(base), 4), 0u);
	pagefault_enable();
	EXPECT_EQ(sim::user_access_stats().reads_faults_enabled, 2u);
	EXPECT_EQ(copy_from_user_nofault(dst, user_ptr(base + 2 * page), 4), -EFAULT);
}

TEST(Uaccess, SleepingCopyInAtomicContextSplats)
{
	map_pattern();
	uint8_t dst[4];
	preempt_disable();
	pagefault_disable();
	EXPECT_EQ(copy_from_user(dst, user_ptr(base), 4), 0u);
	pagefault_enable();
	EXPECT_TRUE(sim::take_splats().empty()) << "cannot fault, so cannot sleep";
	// Preemption is still off but faults are on again, so the copy could sleep. It succeeds
	// because the page is resident, yet it must splat.
	EXPECT_EQ(copy_from_user(dst, user_ptr(base), 4), 0u);
	preempt_enable();
	EXPECT_TRUE(sim::took_one_splat("copy_from_user"));
}

// An old entry (access flag clear): copies with page faults disabled fail on
// it, a faulting copy makes it young again.
TEST(Uaccess, OldPagesFaultUntilTouched)
{
	map_pattern();
	mem().age(base, page);
	uint8_t dst[8];
	pagefault_disable();
	// The copy starts in the old page and stops at its first byte, so all 8 are left even though
	// the last 4 lie in a young page.
	EXPECT_EQ(__copy_from_user_inatomic(dst, user_ptr(base + page - 4), 8), 8u);
	EXPECT_EQ(__copy_from_user_inatomic(dst, user_ptr(base + page), 8), 0u) << "the young page";
	pagefault_enable();
	// The fault makes the whole page young, not just the bytes read, which is why base + 8 can be
	// read below with faults disabled.
	EXPECT_EQ(copy_from_user(dst, user_ptr(base + 4), 4), 0u);
	pagefault_disable();
	EXPECT_EQ(__copy_from_user_inatomic(dst, user_ptr(base + 8), 4), 0u) << "young now";
	pagefault_enable();
}

// What the lockless walk takes: resident, readable, ordinary pages, old or
// young; references counted, the page's bytes kept while one is held.
TEST(Uaccess, FastGupTakesResidentReadablePages)
{
	map_pattern();
	// Six pages in all: 0 old, 1 ordinary, 2 evicted, 3 special, 4 without access, 5 read-only.
	mem().map(base + 2 * page, 4 * page);
	mem().age(base, page);
	mem().evict(base + 2 * page, page);
	mem().mark_special(base + 3 * page, page);
	mem().protect(base + 4 * page, page, Prot::none);
	mem().protect(base + 5 * page, page, Prot::read);
	struct page *pages[6] = {};
	EXPECT_EQ(get_user_pages_fast_only(base + 10, 6, 0, pages), 2) << "up to the absent page";
	EXPECT_EQ(get_user_pages_fast_only(base + 3 * page, 1, 0, pages + 2), 0) << "special";
	EXPECT_EQ(get_user_pages_fast_only(base + 4 * page, 1, 0, pages + 2), 0) << "no access";
	EXPECT_EQ(get_user_pages_fast_only(base + 5 * page, 1, FOLL_WRITE, pages + 2), 0);
	ASSERT_EQ(get_user_pages_fast_only(base + 5 * page, 1, 0, pages + 2), 1);
	// Pages 0 and 1 from the first call and page 5 from the last; the refused calls add nothing.
	EXPECT_EQ(sim::user_access_stats().pages_taken, 3u);
	EXPECT_EQ(mem().extra_page_refs(base), 1);

	const uint8_t *k = static_cast<const uint8_t *>(kmap_local_page(pages[0]));
	EXPECT_EQ(k[10], 10);
	kunmap_local(k);
	pagefault_disable();
	uint8_t b;
	// Taking the page did not set its access flag, so a copy with faults disabled still fails on
	// it.
	EXPECT_EQ(__copy_from_user_inatomic(&b, user_ptr(base), 1), 1u) << "still old";
	pagefault_enable();

	// Unmapped while held: the page lives on until the last reference.
	mem().unmap(base, page);
	// Adds -1 unless the count is 1. The mapping's reference went with the unmap, so the one held
	// here is the last and the call must refuse.
	EXPECT_FALSE(page_ref_add_unless(pages[0], -1, 1)) << "the last reference";
	EXPECT_EQ(static_cast<const uint8_t *>(kmap_local_page(pages[0]))[11], 11);
	EXPECT_EQ(sim::user_frames_live(), 3u);
	put_page(pages[0]);
	// This page is still mapped, so its count is above 1 and the call drops the reference taken by
	// the walk, as put_page() would.
	EXPECT_TRUE(page_ref_add_unless(pages[1], -1, 1));
	put_page(pages[2]);
	EXPECT_EQ(mem().extra_page_refs(base + page), 0);
	EXPECT_EQ(sim::user_frames_live(), 2u) << "the mapped ones";
	mem().clear();
	EXPECT_EQ(sim::user_frames_live(), 0u);
}

// The last reference dropped in atomic context frees the page there: on RT
// the free path's locks sleep.
TEST(Uaccess, LastPutPageInAtomicContextSplats)
{
	map_pattern();
	struct page *pg;
	ASSERT_EQ(get_user_pages_fast_only(base, 1, 0, &pg), 1);
	// Drops the mapping's reference, so the put_page() below is the one that frees the page.
	mem().unmap(base, page);
	preempt_disable();
	put_page(pg);
	preempt_enable();
	EXPECT_TRUE(sim::took_one_splat("put_page freeing the last reference"));
}

TEST(Uaccess, TestSideAccessNeedsMappedPages)
{
	EXPECT_THROW(mem().map(base + 1, page), std::invalid_argument);
	EXPECT_THROW(mem().map(sim::AddressSpace::default_limit, page),
		     std::invalid_argument);
	EXPECT_THROW(mem().write(base, "x"), std::out_of_range);
	mem().map(base, page, Prot::none);
	mem().write(base, "ok"); // protection binds the kernel, not the test
	auto back = mem().read(base, 3);
	EXPECT_EQ(back, (std::vector<uint8_t>{'o', 'k', 0}));
	// The first byte is the last one mapped and the second is not: a read that is only partly
	// covered throws instead of returning a short result.
	EXPECT_THROW(mem().read(base + page - 1, 2), std::out_of_range);
}

} // namespace
