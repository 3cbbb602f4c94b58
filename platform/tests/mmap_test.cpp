// SPDX-License-Identifier: GPL-2.0-only
// User mappings of device files: remap_pfn_range over page-arena pages.
#include <cstdio>
#include <fstream>
#include <functional>
#include <unistd.h>

#include <gtest/gtest.h>

#include <linux/gfp.h>
#include <linux/mm.h>
#include <linux/slab.h>
#include <linux/vmalloc.h>

#include "kernel_dev.h"
#include "sim.h"
#include "sim_gtest.h"

namespace {

// Checks what a process sees when it maps a device file's pages: contents, permissions, and what
// is left after failures and after freeing. Tests open a device from kd_fops, or from probe_fops
// when a case needs its own mmap body, map it, and compare the mapping with ioctl results,
// /proc/self/maps and the counters in sim and kd_stats. Those counters are global, so tests read a
// starting value or expect that no earlier mapping is left. PageFrames maps nothing and checks the
// conversions between addresses, pages and frame numbers.
constexpr size_t page = PAGE_SIZE;

// The host mapping holding addr, from /proc/self/maps.
struct HostMapping {
	std::string perms; // "r--s", ...; empty when nothing is mapped there
	uint64_t offset = 0;
	std::string path;
	bool arena() const { return path.find("morix-sim-pages") != std::string::npos; }
};

// Walks the map list until a line's range holds the address; the upper bound is exclusive. When
// none does, the empty result has no perms and isn't arena.
HostMapping host_mapping(const void *addr)
{
	std::ifstream maps("/proc/self/maps");
	std::string line;
	auto a = reinterpret_cast<uintptr_t>(addr);

	while (std::getline(maps, line)) {
		unsigned long lo, hi, off;
		char perms[8];
		int end = 0;
		// The skipped fields and %n don't count as conversions, so a good line gives 4. end is
		// then the position after the inode, where the path begins, blanks included.
		if (sscanf(line.c_str(), "%lx-%lx %7s %lx %*s %*s%n", &lo, &hi, perms, &off,
			   &end) < 4 || a < lo || a >= hi)
			continue;
		HostMapping m{perms, off, line.substr(size_t(end))};
		return m;
	}
	return {};
}

// Reads the parameter now, so it matches an open file's ring only while the parameter stays
// unchanged.
size_t ring_bytes()
{
	return kd_ring_pages * page;
}

// The same formula as KD_IOC_FILL, cut to a byte: pattern(200, 8) is 256, so 0.
uint8_t pattern(unsigned seed, size_t i)
{
	return uint8_t(seed + 7 * i);
}

TEST(Mmap, RingMappedTwiceInARowShowsTheKernelsBytesInBothHalves)
{
	sim::OpenFile f = sim::open_device(kd_fops, 0);
	ASSERT_EQ(f.error(), 0);
	// The counter runs on across tests, so the check at the end is against this start.
	const int closes = kd_stats.vma_closes;
	const size_t ring = ring_bytes();
	sim::Mapping m = f.mmap(2 * ring, PROT_READ, KD_PGOFF_RING);
	ASSERT_EQ(m.error(), 0);
	ASSERT_TRUE(m);
	EXPECT_EQ(m.size(), 2 * ring);
	EXPECT_EQ(sim::user_mappings(), 1u);
	// With the default ring of 4 pages this is 8: a page mapped twice counts twice.
	EXPECT_EQ(sim::user_mapped_pages(), 2 * ring / page);

	// Written by the kernel after the mapping was made, twice, so stale
	// bytes would show.
	for (unsigned seed : {3u, 200u}) {
		ASSERT_EQ(f.ioctl(KD_IOC_FILL, seed), 0);
		for (size_t n = 0; n < ring; n++) {
			ASSERT_EQ(m.data()[n], pattern(seed, n)) << "byte " << n;
			ASSERT_EQ(m.data()[ring + n], pattern(seed, n)) << "byte " << ring + n;
		}
	}
	// Both halves are views of the same arena pages.
	for (size_t pg = 0; pg < ring / page; pg++) {
		HostMapping lo = host_mapping(m.data() + pg * page);
		HostMapping hi = host_mapping(m.data() + ring + pg * page);
		EXPECT_TRUE(lo.arena() && hi.arena()) << lo.path;
		// Equal offsets in the arena file mean the same page, not a copy with equal bytes.
		EXPECT_EQ(lo.offset, hi.offset) << "page " << pg;
	}

	const vm_area_struct *vma = m.vma();
	EXPECT_EQ(vma->vm_start, reinterpret_cast<unsigned long>(m.data()));
	EXPECT_EQ(vma->vm_end - vma->vm_start, 2 * ring);
	EXPECT_EQ(vma->vm_file, f.file());
	EXPECT_EQ(vma->vm_mm, sim::current_task().mm);
	EXPECT_EQ(vma->vm_flags & (VM_IO | VM_PFNMAP), VM_IO | VM_PFNMAP);

	m.unmap();
	EXPECT_FALSE(m);
	EXPECT_EQ(sim::user_mappings(), 0u);
	EXPECT_EQ(sim::user_mapped_pages(), 0u);
	// One close for the whole mapping, though it was built page by page.
	EXPECT_EQ(kd_stats.vma_closes, closes + 1);
}

TEST(Mmap, WhatTheDriverSeesAndWhatTheMappingAllows)
{
	struct Case {
		const char *name;
		int open_flags;
		size_t len;
		int prot;
		unsigned long pgoff;
		int err;
		bool driver_called;
		unsigned long flags_set, flags_clear; // in the vma the driver got
		const char *perms;                     // of the mapping made
	};
	const size_t ring = ring_bytes();
	// Lengths reach the driver in whole pages: 100 bytes arrive as one page and pass the exact
	// length check in kd_map_ctl. For a file opened read-only the vma lacks VM_SHARED, yet the
	// host mapping is still shared.
	const Case cases[] = {
		{"ring, read-only", O_RDWR, 2 * ring, PROT_READ, KD_PGOFF_RING, 0, true,
		 VM_READ | VM_SHARED | VM_MAYSHARE | VM_MAYREAD | VM_MAYWRITE, VM_WRITE,
		 "r--s"},
		{"ring, writable: the driver refuses", O_RDWR, 2 * ring,
		 PROT_READ | PROT_WRITE, KD_PGOFF_RING, -EACCES, true,
		 VM_READ | VM_WRITE | VM_SHARED, 0, nullptr},
		{"ring, the wrong length", O_RDWR, ring, PROT_READ, KD_PGOFF_RING, -EINVAL,
		 true, 0, 0, nullptr},
		{"control page, writable", O_RDWR, page, PROT_READ | PROT_WRITE,
		 KD_PGOFF_CTL, 0, true, VM_READ | VM_WRITE | VM_SHARED, 0, "rw-s"},
		{"control page, read-only", O_RDWR, page, PROT_READ, KD_PGOFF_CTL, 0, true,
		 VM_READ | VM_SHARED, VM_WRITE, "r--s"},
		{"length rounded up to a page", O_RDWR, 100, PROT_READ, KD_PGOFF_CTL, 0,
		 true, VM_READ, 0, "r--s"},
		{"file open read-only: never writable", O_RDONLY, page, PROT_READ,
		 KD_PGOFF_CTL, 0, true, VM_READ | VM_MAYSHARE, VM_SHARED | VM_MAYWRITE,
		 "r--s"},
		{"writable, of a file open read-only", O_RDONLY, page,
		 PROT_READ | PROT_WRITE, KD_PGOFF_CTL, -EACCES, false, 0, 0, nullptr},
		{"of a file open write-only", O_WRONLY, page, PROT_READ, KD_PGOFF_CTL,
		 -EACCES, false, 0, 0, nullptr},
		{"unknown page offset", O_RDWR, page, PROT_READ, 5, -EINVAL, true, 0, 0,
		 nullptr},
		{"zero length", O_RDWR, 0, PROT_READ, KD_PGOFF_CTL, -EINVAL, false, 0, 0,
		 nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		sim::OpenFile f = sim::open_device(kd_fops, 0, {.flags = c.open_flags});
		ASSERT_EQ(f.error(), 0);
		// Zero marks "not called"; kd_mmap overwrites it first thing, and a mapping that can be
		// read has nonzero flags.
		kd_stats.last_vm_flags = 0;
		sim::Mapping m = f.mmap(c.len, c.prot, c.pgoff);
		EXPECT_EQ(m.error(), c.err);
		EXPECT_EQ(bool(m), c.err == 0);
		EXPECT_EQ(kd_stats.last_vm_flags != 0, c.driver_called);
		if (c.driver_called) {
			EXPECT_EQ(kd_stats.last_vm_flags & c.flags_set, c.flags_set);
			EXPECT_EQ(kd_stats.last_vm_flags & c.flags_clear, 0u);
		}
		if (m) {
			EXPECT_EQ(host_mapping(m.data()).perms, c.perms);
			EXPECT_EQ(host_mapping(m.data() + m.size() - 1).perms, c.perms);
		} else {
			EXPECT_EQ(sim::user_mappings(), 0u);
			EXPECT_EQ(sim::user_mapped_pages(), 0u);
		}
	}
	// Holds because m and then f are destroyed at the end of each turn, in that order.
	EXPECT_EQ(kd_stats.releases, kd_stats.opens);
}

TEST(Mmap, WritesThroughAWritableMappingReachTheKernel)
{
	sim::OpenFile f = sim::open_device(kd_fops, 2);
	sim::Mapping m = f.mmap(page, PROT_READ | PROT_WRITE, KD_PGOFF_CTL);
	ASSERT_EQ(m.error(), 0);
	// volatile keeps the compiler from dropping stores that nothing here reads back.
	auto *words = reinterpret_cast<volatile uint32_t *>(m.data());
	words[0] = 0xfeedbeef;
	words[page / 4 - 1] = 17;
	EXPECT_EQ(f.ioctl(KD_IOC_CTL_WORD, 0), 0xfeedbeefl);
	EXPECT_EQ(f.ioctl(KD_IOC_CTL_WORD, page / 4 - 1), 17);
	EXPECT_EQ(f.ioctl(KD_IOC_CTL_WORD, 1), 0) << "the page came zeroed";
}

TEST(MmapDeathTest, WritingThroughAReadOnlyMappingFaults)
{
	// This style runs the test again from the start in a new process for each death check, so the
	// child makes its own mapping.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	sim::OpenFile f = sim::open_device(kd_fops, 0);
	const size_t ring = ring_bytes();
	sim::Mapping m = f.mmap(2 * ring, PROT_READ, KD_PGOFF_RING);
	ASSERT_EQ(m.error(), 0);
	volatile uint8_t *first = m.data(), *second = m.data() + ring;
	EXPECT_DEATH(first[10] = 1, "");
	EXPECT_DEATH(second[ring - 1] = 1, "");
	// The writes were tried in child processes, so this one lives on to read the byte.
	EXPECT_EQ(first[10], 0) << "readable, and the ring came zeroed";
}

// Every remap_pfn_range of the ring's mmap failing in turn: the mmap fails
// with that error and leaves nothing mapped; past the last, it works.
TEST(Mmap, RemapFailuresLeaveNothingBehind)
{
	sim::OpenFile f = sim::open_device(kd_fops, 0);
	const size_t ring = ring_bytes();
	// 8 with the default ring of four pages. The loop goes one further, to 9, where all eight
	// remaps succeed.
	const unsigned remaps = unsigned(2 * ring / page);
	const int closes = kd_stats.vma_closes;

	for (unsigned k = 1; k <= remaps + 1; k++) {
		SCOPED_TRACE("failing remap " + std::to_string(k));
		// The error alternates, so a fixed code in place of the one from the remap would be
		// noticed.
		sim::fail_remap_at(k, k % 2 ? -ENOMEM : -EAGAIN);
		kd_stats.last_vm_flags = 0;
		sim::Mapping m = f.mmap(2 * ring, PROT_READ, KD_PGOFF_RING);
		if (k > remaps) {
			EXPECT_EQ(m.error(), 0);
			break;
		}
		EXPECT_EQ(m.error(), k % 2 ? -ENOMEM : -EAGAIN);
		EXPECT_EQ(sim::user_mappings(), 0u);
		EXPECT_EQ(sim::user_mapped_pages(), 0u);
		EXPECT_NE(kd_stats.last_vm_flags, 0u);
		EXPECT_EQ(kd_stats.vma_closes, closes) << "close is not called on a failed mmap";
	}
	// The failure armed in the last turn never came due; this keeps it from hitting a later test.
	sim::fail_remap_at(0);
}

TEST(Mmap, FailedMmapUnmapsTheArea)
{
	sim::OpenFile f = sim::open_device(kd_fops, 0);
	sim::Mapping ok = f.mmap(2 * ring_bytes(), PROT_READ, KD_PGOFF_RING);
	ASSERT_EQ(ok.error(), 0);
	file_operations fops = kd_fops;
	// Static, as the lambda below must turn into a plain function pointer and so can't capture.
	static unsigned long start;
	start = 0;
	// Maps the page as kd_fops does, then fails.
	fops.mmap = [](struct file *file, vm_area_struct *area) {
		start = area->vm_start;
		int err = kd_fops.mmap(file, area);
		EXPECT_TRUE(host_mapping(reinterpret_cast<void *>(start)).arena());
		return err ? err : -ENOSPC;
	};
	// The copied fops keep kd_open, so the inner kd_fops.mmap finds its kd_file in private_data.
	sim::OpenFile g = sim::open_device(fops, 0);
	sim::Mapping bad = g.mmap(page, PROT_READ | PROT_WRITE, KD_PGOFF_CTL);
	EXPECT_EQ(bad.error(), -ENOSPC);
	ASSERT_NE(start, 0u);
	EXPECT_FALSE(host_mapping(reinterpret_cast<void *>(start)).arena());
	EXPECT_EQ(sim::user_mappings(), 1u);
	EXPECT_EQ(sim::user_mapped_pages(), 2 * ring_bytes() / page);
}

// A driver whose mmap runs the body a test case sets.
std::function<int(vm_area_struct *)> mmap_body;

// The mmap handler is a plain function pointer and reaches the case's code through mmap_body,
// which must be set before a file is mapped. The static table outlives the files opened with it.
const file_operations &probe_fops()
{
	static const file_operations fops = [] {
		file_operations f{};
		f.mmap = [](struct file *, vm_area_struct *vma) { return mmap_body(vma); };
		return f;
	}();
	return fops;
}

TEST(Mmap, RemapMisuseFailsAndSplats)
{
	void *buf = vmalloc(2 * page);
	void *gone = vmalloc(page);
	const unsigned long pfn = vmalloc_to_pfn(buf);
	const unsigned long gone_pfn = vmalloc_to_pfn(gone);
	vfree(gone);

	struct Case {
		const char *name;
		std::function<int(vm_area_struct *)> body;
		const char *splat;
	};
	const Case cases[] = {
		{"frame of freed memory",
		 [&](vm_area_struct *v) {
			 return remap_pfn_range(v, v->vm_start, gone_pfn, page, PAGE_READONLY);
		 }, "not all pages of live allocations"},
		{"frame that is no arena page",
		 [&](vm_area_struct *v) {
			 return remap_pfn_range(v, v->vm_start, 7, page, PAGE_READONLY);
		 }, "not all pages of live allocations"},
		{"range past the end of the vma",
		 [&](vm_area_struct *v) {
			 // Starts one page into a two-page vma and asks for two, so it ends one page too far.
			 return remap_pfn_range(v, v->vm_start + page, pfn, 2 * page,
						PAGE_READONLY);
		 }, "not inside the vma"},
		{"range before the vma",
		 [&](vm_area_struct *v) {
			 return remap_pfn_range(v, v->vm_start - page, pfn, page, PAGE_READONLY);
		 }, "not inside the vma"},
		{"unaligned address",
		 [&](vm_area_struct *v) {
			 return remap_pfn_range(v, v->vm_start + 8, pfn, page, PAGE_READONLY);
		 }, "not page aligned"},
		{"empty range",
		 [&](vm_area_struct *v) {
			 return remap_pfn_range(v, v->vm_start, pfn, 0, PAGE_READONLY);
		 }, "empty range"},
		{"page mapped already",
		 [&](vm_area_struct *v) {
			 // Covers both pages, so the second call meets page 1 again.
			 int err = remap_pfn_range(v, v->vm_start, pfn, 2 * page, PAGE_READONLY);
			 return err ? err : remap_pfn_range(v, v->vm_start + page, pfn, page,
							     PAGE_READONLY);
		 }, "mapped already"},
		{"vma of the driver's own making",
		 [&](vm_area_struct *v) {
			 // Equal field by field, but at another address than the vma the mapping belongs to.
			 vm_area_struct fake = *v;
			 return remap_pfn_range(&fake, v->vm_start, pfn, page, PAGE_READONLY);
		 }, "not a live user mapping"},
	};
	sim::OpenFile f = sim::open_device(probe_fops(), 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		mmap_body = c.body;
		sim::Mapping m = f.mmap(2 * page, PROT_READ);
		EXPECT_EQ(m.error(), -EINVAL);
		EXPECT_TRUE(sim::took_one_splat(c.splat));
		EXPECT_EQ(sim::user_mapped_pages(), 0u);
	}
	// The bodies capture locals by reference, so none may stay behind after the test.
	mmap_body = nullptr;
	vfree(buf);
}

TEST(Mmap, ProtectionIsWhatTheDriverAsksWithinWhatTheVmaAllows)
{
	// The outcome is what both sides allow: PAGE_SHARED asks for writing, but over a PROT_READ vma
	// it gives "r--s".
	struct Case {
		const char *name;
		int prot;
		pgprot_t (*driver_prot)();
		const char *perms;
	} cases[] = {
		{"shared, writable vma", PROT_READ | PROT_WRITE, [] { return PAGE_SHARED; }, "rw-s"},
		{"read-only, writable vma", PROT_READ | PROT_WRITE, [] { return PAGE_READONLY; }, "r--s"},
		{"shared, read-only vma", PROT_READ, [] { return PAGE_SHARED; }, "r--s"},
		{"none", PROT_READ, [] { return PAGE_NONE; }, "---s"},
	};
	void *buf = vmalloc_user(page);
	const unsigned long pfn = vmalloc_to_pfn(buf);
	sim::OpenFile f = sim::open_device(probe_fops(), 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		mmap_body = [&](vm_area_struct *v) {
			return remap_pfn_range(v, v->vm_start, pfn, page, c.driver_prot());
		};
		sim::Mapping m = f.mmap(2 * page, c.prot);
		ASSERT_EQ(m.error(), 0);
		EXPECT_EQ(host_mapping(m.data()).perms, c.perms);
		// The body remaps the first of two pages; the second stays a private area without access.
		EXPECT_EQ(host_mapping(m.data() + page).perms, "---p") << "not remapped";
	}
	mmap_body = nullptr;
	// m is gone by now; freeing pages that are still mapped would splat.
	vfree(buf);
}

TEST(Mmap, FreeingMappedPagesSplatsAndKeepsThemUntilUnmapped)
{
	sim::OpenFile f = sim::open_device(kd_fops, 0);
	const size_t ring = ring_bytes();
	sim::Mapping m = f.mmap(2 * ring, PROT_READ, KD_PGOFF_RING);
	ASSERT_EQ(m.error(), 0);
	ASSERT_EQ(f.ioctl(KD_IOC_FILL, 9), 0);
	const uint64_t off = host_mapping(m.data()).offset;
	ASSERT_EQ(sim::outstanding(sim::AllocKind::vmalloc).count, 1u);

	ASSERT_EQ(f.ioctl(KD_IOC_FREE_RING, 0), 0);
	auto splats = sim::take_splats();
	ASSERT_EQ(splats.size(), 1u);
	EXPECT_NE(splats[0].find("vfree("), std::string::npos) << splats[0];
	// The ring's pages are counted once each, though each is mapped in both halves.
	EXPECT_NE(splats[0].find(std::to_string(ring / page) + " page(s) still mapped"),
		  std::string::npos) << splats[0];
	EXPECT_EQ(sim::outstanding(sim::AllocKind::vmalloc).count, 0u)
		<< "freed, as far as leaks go";
	// off is in bytes from the start of the arena, so off / page is the page's index; -1 means the
	// frame no longer counts as live.
	EXPECT_EQ(sim::pfn_to_arena_offset(sim::arena_first_pfn() + off / page), -1);

	// The mapping still shows the last contents; the arena keeps them.
	for (size_t n = 0; n < ring; n += 97) {
		EXPECT_EQ(m.data()[n], pattern(9, n));
		EXPECT_EQ(m.data()[ring + n], pattern(9, n));
	}
	// Byte 1 was filled with 9 + 7 = 16, so it can be told from the 0 read after the unmap.
	uint8_t byte = 0;
	ASSERT_EQ(pread(sim::arena_fd(), &byte, 1, off_t(off + 1)), 1);
	EXPECT_EQ(byte, pattern(9, 1));

	m.unmap();
	EXPECT_EQ(sim::user_mapped_pages(), 0u);
	ASSERT_EQ(pread(sim::arena_fd(), &byte, 1, off_t(off + 1)), 1);
	EXPECT_EQ(byte, 0) << "given back once the last mapping went";
}

TEST(Mmap, PageFrames)
{
	// Order 1 asks for two pages, so p + page + 5 below lies in the second.
	auto pages = __get_free_pages(GFP_KERNEL, 1);
	auto *p = reinterpret_cast<char *>(pages);
	void *v = vmalloc(3 * page);
	auto *vc = static_cast<char *>(v);

	struct page *pg = virt_to_page(p + page + 5);
	ASSERT_NE(pg, nullptr);
	EXPECT_EQ(page_to_pfn(pg), virt_to_pfn(p) + 1);
	EXPECT_EQ(pfn_to_page(page_to_pfn(pg)), pg);
	EXPECT_EQ(page_address(pg), p + page);
	EXPECT_EQ(virt_to_phys(p + page + 5), PFN_PHYS(virt_to_pfn(p) + 1) + 5);
	EXPECT_EQ(page_to_phys(pg), PFN_PHYS(page_to_pfn(pg)));
	EXPECT_EQ(sim::pfn_to_arena_offset(virt_to_pfn(p)) >= 0, true);

	struct page *vpg = vmalloc_to_page(vc + 2 * page);
	ASSERT_NE(vpg, nullptr);
	// Consecutive frames are what this arena gives; Linux itself doesn't promise them for vmalloc,
	// and kd_map_ring does not count on them.
	EXPECT_EQ(page_to_pfn(vpg), vmalloc_to_pfn(vc) + 2);
	EXPECT_EQ(page_address(vpg), vc + 2 * page);

	struct Case {
		const char *name;
		std::function<bool()> call; // true when it gave 0 or NULL
		const char *splat;
	} misuse[] = {
		{"virt_to_page of vmalloc memory", [&] { return !virt_to_page(vc); },
		 "virt_to_page("},
		{"vmalloc_to_page of pages", [&] { return !vmalloc_to_page(p); },
		 "vmalloc_to_page("},
		{"virt_to_pfn of the heap", [&] {
			 void *k = kmalloc(8, GFP_KERNEL);
			 bool zero = virt_to_pfn(k) == 0;
			 kfree(k);
			 return zero;
		 }, "not page memory"},
		{"page_address of a freed page", [&] {
			 void *w = vmalloc(page);
			 struct page *wp = vmalloc_to_page(w);
			 vfree(w);
			 return !page_address(wp);
		 }, "page_address("},
	};
	for (auto &c : misuse) {
		SCOPED_TRACE(c.name);
		EXPECT_TRUE(c.call());
		EXPECT_TRUE(sim::took_one_splat(c.splat));
	}
	vfree(v);
	free_pages(pages, 1);
}

} // namespace
