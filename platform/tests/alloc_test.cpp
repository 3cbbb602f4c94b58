// SPDX-License-Identifier: GPL-2.0-only
// Allocation counting, fault injection, the page arena, and leak detection.
#include <cstring>
#include <functional>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <linux/gfp.h>
#include <linux/percpu.h>
#include <linux/preempt.h>
#include <linux/rcupdate.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

#include "kernel_side.h"
#include "sim.h"
#include "sim_gtest.h"

namespace {

using sim::AllocKind;

// Drives the simulated kernel allocators through ordinary kernel calls and compares the outcome
// with the simulator's counters, splats and leak reports. The first tests share a table that
// pairs, for each allocation kind, an allocate and a free call with the byte count to expect.
// Outstanding counts are compared with exact values, so a case has to free its blocks before the
// next one starts. Tests also undo injected failures and changed CPU counts before they end.
struct Allocator {
	const char *name;
	AllocKind kind;
	uint64_t bytes; // as counted
	std::function<void *()> alloc;
	std::function<void(void *)> free;
};

// The byte counts follow from the calls: order 1 is two pages, and the percpu entry takes one u64
// for each of four CPUs, 32 bytes in all.
std::vector<Allocator> allocators()
{
	return {
		{"kmalloc", AllocKind::kmalloc, 100,
		 [] { return kmalloc(100, GFP_KERNEL); }, [](void *p) { kfree(p); }},
		{"vmalloc", AllocKind::vmalloc, 5000,
		 [] { return vmalloc(5000); }, [](void *p) { vfree(p); }},
		{"pages", AllocKind::pages, 2 * PAGE_SIZE,
		 [] { return reinterpret_cast<void *>(__get_free_pages(GFP_KERNEL, 1)); },
		 [](void *p) { free_pages(reinterpret_cast<unsigned long>(p), 1); }},
		{"percpu", AllocKind::percpu, 4 * sizeof(u64),
		 [] { return static_cast<void *>(alloc_percpu(u64)); },
		 [](void *p) { free_percpu(p); }},
	};
}

TEST(Alloc, EveryKindIsCounted)
{
	for (auto &a : allocators()) {
		SCOPED_TRACE(a.name);
		void *p = a.alloc();
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(sim::outstanding(a.kind).count, 1u);
		EXPECT_EQ(sim::outstanding(a.kind).bytes, a.bytes);
		// The total over all kinds is 1 as well, which shows the block was not counted under a
		// second kind.
		EXPECT_EQ(sim::outstanding().count, 1u);
		a.free(p);
		EXPECT_EQ(sim::outstanding().count, 0u);
		EXPECT_EQ(sim::outstanding().bytes, 0u);
	}
}

// A position counts only allocations of the armed kind and fails once: in "first vmalloc" the
// third call fails and the fourth succeeds. The fail_all variants keep failing until cleared.
TEST(Alloc, InjectedFailures)
{
	struct Case {
		const char *name;
		std::function<void()> arm;
		// Kinds of the allocations tried in turn, and which should fail.
		std::vector<std::pair<AllocKind, bool>> tries;
	} cases[] = {
		{"second of any", [] { sim::fail_alloc_at(2); },
		 {{AllocKind::kmalloc, false}, {AllocKind::vmalloc, true},
		  {AllocKind::kmalloc, false}}},
		{"first vmalloc", [] { sim::fail_alloc_at(1, AllocKind::vmalloc); },
		 {{AllocKind::kmalloc, false}, {AllocKind::pages, false},
		  {AllocKind::vmalloc, true}, {AllocKind::vmalloc, false}}},
		{"all percpu", [] { sim::fail_all_allocs(AllocKind::percpu); },
		 {{AllocKind::percpu, true}, {AllocKind::kmalloc, false},
		  {AllocKind::percpu, true}}},
		{"everything", [] { sim::fail_all_allocs(); },
		 {{AllocKind::pages, true}, {AllocKind::kmalloc, true}}},
	};
	auto table = allocators();
	auto of = [&](AllocKind k) -> Allocator & {
		for (auto &a : table)
			if (a.kind == k)
				return a;
		throw std::logic_error("no allocator");
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Both counters run on from case to case, so each case compares differences.
		uint64_t injected = sim::injected_failures();
		uint64_t calls = sim::alloc_calls();
		unsigned want_failed = 0;
		c.arm();
		for (auto [kind, fails] : c.tries) {
			void *p = of(kind).alloc();
			EXPECT_EQ(p == nullptr, fails);
			if (p)
				of(kind).free(p);
			want_failed += fails;
		}
		sim::clear_alloc_faults();
		EXPECT_EQ(sim::injected_failures() - injected, want_failed);
		// Failed attempts count as calls too: "all percpu" makes 3 calls, of which 2 fail.
		EXPECT_EQ(sim::alloc_calls() - calls, c.tries.size());
	}
}

// The way module tests walk every allocation of an init path.
TEST(Alloc, ErrorPathSweep)
{
	unsigned failures_seen = 0;
	// Each round fails allocation k of ks_setup, until k passes the last one and nothing is
	// injected. With four allocations, rounds 1 to 4 fail and round 5 succeeds and ends the loop.
	for (unsigned k = 1;; k++) {
		uint64_t before = sim::injected_failures();
		sim::fail_alloc_at(k);
		struct ks_state *st = nullptr;
		int err = ks_setup(&st);
		bool injected = sim::injected_failures() != before;
		// In the last round the fault is still armed, since setup never reached it; clearing it
		// keeps it from hitting a later allocation.
		sim::clear_alloc_faults();
		if (!injected) {
			ASSERT_EQ(err, 0);
			ks_teardown(st);
			break;
		}
		EXPECT_EQ(err, -ENOMEM) << "failing allocation " << k;
		// A failed setup must have freed whatever it allocated before the failure.
		EXPECT_EQ(sim::outstanding().count, 0u) << "failing allocation " << k;
		failures_seen++;
	}
	// Fixes the number of allocations in ks_setup; adding or removing one there means changing
	// this number.
	EXPECT_EQ(failures_seen, 4u);
}

TEST(Alloc, KernelSemantics)
{
	EXPECT_EQ(kmalloc(0, GFP_KERNEL), ZERO_SIZE_PTR);
	EXPECT_EQ(sim::outstanding().count, 0u);
	kfree(ZERO_SIZE_PTR);
	kfree(nullptr);
	vfree(nullptr);
	free_pages(0, 3);
	free_percpu(nullptr);
	EXPECT_EQ(vmalloc(0), nullptr);

	uint64_t calls = sim::alloc_calls();
	// The product does not fit in size_t, so the call fails before it reaches the allocator and
	// the call count stays put.
	EXPECT_EQ(kmalloc_array(SIZE_MAX / 2, 3, GFP_KERNEL), nullptr);
	EXPECT_EQ(sim::alloc_calls(), calls) << "an overflowing size allocates nothing";

	// Power-of-two sizes come back aligned to their own size.
	for (size_t size : {64ul, 512ul, PAGE_SIZE}) {
		void *p = kmalloc(size, GFP_KERNEL);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % size, 0u) << size;
		kfree(p);
	}
	void *v = vmalloc(10);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % PAGE_SIZE, 0u);
	// Byte 100 lies past the 10 requested but in the same page, so the check goes by address range
	// and not by requested size.
	EXPECT_TRUE(is_vmalloc_addr(static_cast<char *>(v) + 100));
	vfree(v);
}

// Memory that was not asked to be zeroed must hold a nonzero byte within the first 256, so code
// that wrongly relies on zeros shows up in tests.
TEST(Alloc, ZeroedOrPoisoned)
{
	constexpr size_t n = 256;
	auto all_zero = [](const void *p, size_t len) {
		auto *b = static_cast<const unsigned char *>(p);
		return std::all_of(b, b + len, [](unsigned char c) { return c == 0; });
	};
	struct Case {
		const char *name;
		std::function<void *()> alloc;
		std::function<void(void *)> free;
		bool zeroed;
	} cases[] = {
		{"kmalloc", [] { return kmalloc(n, GFP_KERNEL); }, kfree, false},
		{"vmalloc", [] { return vmalloc(n); }, vfree, false},
		{"vmalloc_user", [] { return vmalloc_user(n); }, vfree, true},
		{"page", [] { return reinterpret_cast<void *>(__get_free_page(GFP_KERNEL)); },
		 [](void *p) { free_page(reinterpret_cast<unsigned long>(p)); }, false},
		{"zeroed page", [] { return reinterpret_cast<void *>(__get_free_page(GFP_USER | __GFP_ZERO)); },
		 [](void *p) { free_page(reinterpret_cast<unsigned long>(p)); }, true},
	};
	for (auto &c : cases) {
		void *p = c.alloc();
		ASSERT_NE(p, nullptr) << c.name;
		EXPECT_EQ(all_zero(p, n), c.zeroed) << c.name;
		c.free(p);
	}
}

TEST(Alloc, BadFreesSplat)
{
	struct Case {
		const char *name;
		std::function<void()> run;
		const char *splat;
	} cases[] = {
		{"kfree of vmalloc", [] {
			 void *v = vmalloc(64);
			 // The wrong call must leave the block alone, so that the proper free after it works
			 // and just one splat is raised.
			 kfree(v);
			 vfree(v);
		 }, "kfree(0x"},
		{"vfree of kmalloc", [] {
			 void *k = kmalloc(64, GFP_KERNEL);
			 vfree(k);
			 kfree(k);
		 }, "of kmalloc memory"},
		{"double kfree", [] {
			 void *k = kmalloc(64, GFP_KERNEL);
			 kfree(k);
			 kfree(k);
		 }, "double free?"},
		{"free_pages of the wrong order", [] {
			 // No second free follows, so the zero outstanding count below shows that the block is
			 // released despite the wrong order.
			 free_pages(__get_free_pages(GFP_KERNEL, 2), 1);
		 }, "of an order 2 block"},
		{"vmalloc_to_pfn of kmalloc", [] {
			 void *k = kmalloc(64, GFP_KERNEL);
			 EXPECT_EQ(vmalloc_to_pfn(k), 0u);
			 kfree(k);
		 }, "not vmalloc memory"},
	};
	for (auto &c : cases) {
		c.run();
		EXPECT_TRUE(sim::took_one_splat(c.splat)) << c.name;
		EXPECT_EQ(sim::outstanding().count, 0u) << c.name;
	}
}

TEST(Alloc, SleepingAllocationInAtomicContextSplats)
{
	struct Case {
		const char *name;
		void (*enter)();
		void (*leave)();
		std::function<void()> alloc;
		bool splats;
	} cases[] = {
		{"GFP_KERNEL, preemption off", preempt_disable, preempt_enable,
		 [] { kfree(kmalloc(8, GFP_KERNEL)); }, true},
		{"GFP_ATOMIC, preemption off", preempt_disable, preempt_enable,
		 [] { kfree(kmalloc(8, GFP_ATOMIC)); }, false},
		{"vmalloc under rcu_read_lock", rcu_read_lock, rcu_read_unlock,
		 [] { vfree(vmalloc(8)); }, true},
		{"GFP_KERNEL, page faults off", pagefault_disable, pagefault_enable,
		 [] { kfree(kmalloc(8, GFP_KERNEL)); }, false},
	};
	for (auto &c : cases) {
		c.enter();
		c.alloc();
		c.leave();
		EXPECT_TRUE(sim::took_one_splat(
			c.splats ? "sleeping function called from invalid context" : nullptr))
			<< c.name;
	}
}

// vmalloc pages mapped twice in a row through the arena, as a ring is.
TEST(Alloc, VmallocPagesMapTwiceBackToBack)
{
	const size_t len = 2 * PAGE_SIZE;
	auto *v = static_cast<unsigned char *>(vmalloc_user(len));
	ASSERT_NE(v, nullptr);
	unsigned long pfn = vmalloc_to_pfn(v);
	// An address inside the second page gives that page's frame number; the 5 extra bytes do not
	// matter.
	EXPECT_EQ(vmalloc_to_pfn(v + PAGE_SIZE + 5), pfn + 1);
	int64_t off = sim::pfn_to_arena_offset(pfn);
	ASSERT_GE(off, 0);
	EXPECT_EQ(sim::pfn_to_arena_offset(pfn + 1), off + int64_t(PAGE_SIZE));
	// The frame after the two-page block belongs to no allocation, hence -1.
	EXPECT_EQ(sim::pfn_to_arena_offset(pfn + 2), -1);

	// Reserves address space for both halves first, so the fixed mappings below replace parts of
	// it and are sure to be adjacent.
	void *area = mmap(nullptr, 2 * len, PROT_NONE,
			  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(area, MAP_FAILED);
	auto *view = static_cast<unsigned char *>(area);
	for (int half = 0; half < 2; half++)
		ASSERT_NE(mmap(view + half * len, len, PROT_READ,
			       MAP_SHARED | MAP_FIXED, sim::arena_fd(), off),
			  MAP_FAILED);
	// Writes the values 1 to 9 at steps of 1000 bytes, all nonzero and so distinct from the zeroed
	// memory.
	for (size_t i = 0; i < len; i += 1000)
		v[i] = static_cast<unsigned char>(i / 1000 + 1);
	v[len - 1] = 0xee;
	for (size_t i = 0; i < len; i += 1000) {
		EXPECT_EQ(view[i], v[i]);
		EXPECT_EQ(view[len + i], v[i]);
	}
	EXPECT_EQ(view[len - 1], 0xee);
	EXPECT_EQ(view[2 * len - 1], 0xee);
	munmap(area, 2 * len);
	vfree(v);
	EXPECT_EQ(sim::pfn_to_arena_offset(pfn), -1);
}

TEST(Alloc, PerCpuPointers)
{
	struct Pair {
		u64 a;
		u32 b;
	};
	// Has to precede the allocation, whose counted size covers one Pair for each of the three
	// CPUs.
	sim::set_cpus(3, 3);
	Pair __percpu *p = alloc_percpu(Pair);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(sim::outstanding(AllocKind::percpu).bytes, 3 * sizeof(Pair));
	for (int cpu = 0; cpu < 3; cpu++) {
		per_cpu_ptr(p, cpu)->a = 10u + cpu;
		// A pointer to a member moves to another CPU's copy by the same distance as a pointer to
		// the whole.
		EXPECT_EQ(per_cpu_ptr(&p->b, cpu), &per_cpu_ptr(p, cpu)->b);
	}
	EXPECT_NE(per_cpu_ptr(p, 0), per_cpu_ptr(p, 1));
	EXPECT_EQ(per_cpu_ptr(p, 2)->a, 12u);
	sim::set_current_cpu(1);
	EXPECT_EQ(this_cpu_ptr(p)->a, 11u);
	// The CPU count cannot change while a percpu block is outstanding; the same call succeeds
	// after the free.
	EXPECT_THROW(sim::set_cpus(4, 4), std::logic_error);
	free_percpu(p);
	sim::set_cpus(4, 4);
}

// Each case leaves one thing behind, expects exactly one matching problem, then tidies up and
// expects none against the same checkpoint.
TEST(LeakCheck, ReportsWhatATestLeftBehind)
{
	struct Case {
		const char *name;
		std::function<void()> mess;
		std::function<void()> tidy;
		const char *problem;
	};
	void *kept = nullptr;
	Case cases[] = {
		{"kmalloc", [&] { kept = kmalloc(24, GFP_KERNEL); },
		 [&] { kfree(kept); }, "leaked kmalloc of 24 bytes"},
		{"vmalloc", [&] { kept = vmalloc(PAGE_SIZE); },
		 [&] { vfree(kept); }, "leaked vmalloc of 4096 bytes"},
		{"percpu", [&] { kept = alloc_percpu(int); },
		 [&] { free_percpu(kept); }, "leaked percpu of 4 bytes"},
		{"splat", [] { ks_warn_once(1); }, [] { sim::take_splats(); },
		 "kernel splat: WARNING"},
		{"page faults", pagefault_disable, pagefault_enable,
		 "page faults left disabled"},
		{"preemption", preempt_disable, preempt_enable,
		 "preemption left disabled"},
		{"rcu", rcu_read_lock, rcu_read_unlock, "rcu_read_lock() left held"},
	};
	for (auto &c : cases) {
		sim::Checkpoint cp = sim::checkpoint();
		c.mess();
		auto problems = sim::problems_since(cp);
		ASSERT_EQ(problems.size(), 1u) << c.name;
		EXPECT_NE(problems[0].find(c.problem), std::string::npos)
			<< c.name << ": " << problems[0];
		c.tidy();
		EXPECT_TRUE(sim::problems_since(cp).empty()) << c.name;
	}
}

TEST(LeakCheck, OlderAllocationsAreNotBlamed)
{
	void *old = kmalloc(16, GFP_KERNEL);
	sim::Checkpoint cp = sim::checkpoint();
	// One block is outstanding both at the checkpoint and at the end, so comparing counts would
	// miss the leak; the report has to name the newer block.
	kfree(old);
	void *fresh = kmalloc(16, GFP_KERNEL);
	auto problems = sim::problems_since(cp);
	ASSERT_EQ(problems.size(), 1u);
	EXPECT_NE(problems[0].find(sim::format("at %p", fresh)), std::string::npos)
		<< problems[0];
	kfree(fresh);
}

} // namespace
