// SPDX-License-Identifier: GPL-2.0-only
// Loading and unloading the module, static per-CPU variables, and the small
// headers that come with them.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <asm/page.h>
#include <linux/binfmts.h>
#include <linux/math64.h>
#include <linux/module.h>
#include <linux/version.h>
#include <linux/wait.h>

#include "kernel_dev.h"
#include "kernel_params.h"
#include "kernel_probes.h"
#include "sim.h"

namespace {

// Loads and unloads the simulated module and checks return codes, parameter variables and the log
// after each step. A load applies its arguments first and runs init only if none is refused.
// Loaded state, parameters and per-CPU values are shared by the tests, so each test that loads the
// module also unloads it. The last test checks header arithmetic and small structs on their own.
TEST(Module, LoadAppliesItsArgumentsThenInit)
{
	ASSERT_EQ(sim::load_module({{"size", "16384"}, {"count", "9"}, {"nonsense", "1"}}), 0);
	EXPECT_TRUE(sim::module_loaded());
	EXPECT_EQ(kp_size, 16384u);
	EXPECT_EQ(kp_count, 9u) << "the mode does not matter at load";
	EXPECT_TRUE(sim::log_contains("morix: unknown parameter 'nonsense' ignored",
				      LOGLEVEL_WARNING));
	EXPECT_TRUE(sim::log_contains("kside: loaded", LOGLEVEL_INFO));
	// ks_init returns 7: loaded, with a warning, as the kernel does.
	EXPECT_TRUE(sim::log_contains("'init' suspiciously returned 7", LOGLEVEL_WARNING));
	// A second load is refused but leaves the first in place, as the successful unload below
	// shows.
	EXPECT_EQ(sim::load_module(), -EEXIST);

	EXPECT_EQ(sim::unload_module(), 0);
	EXPECT_FALSE(sim::module_loaded());
	EXPECT_TRUE(sim::log_contains("kside: unloaded", LOGLEVEL_INFO));
	EXPECT_EQ(sim::unload_module(), -ENOENT);

	// A new load starts from the defaults.
	ASSERT_EQ(sim::load_module(), 0);
	EXPECT_EQ(kp_size, 2 * PAGE_SIZE);
	EXPECT_EQ(kp_count, 5u);
	EXPECT_EQ(sim::unload_module(), 0);
}

TEST(Module, ARefusedArgumentFailsTheLoad)
{
	// 12288 is 3 * 4096, no power of two. In the second row the valid count does not save the load
	// from the bad level. 18446744073709551616 is 2^64, one past the largest u64, hence -ERANGE.
	struct Case {
		sim::ModuleArgs args;
		int err;
		const char *logged;
	} cases[] = {
		{{{"size", "12288"}}, -EINVAL, "morix: `12288' invalid for parameter `size'"},
		{{{"count", "3"}, {"level", "x"}}, -EINVAL, "`x' invalid for parameter `level'"},
		{{{"kp_big", "18446744073709551616"}}, -ERANGE, "invalid for parameter `kp_big'"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.logged);
		// Each row must find its own message, and the check that init never ran needs a log
		// without older load lines.
		sim::clear_log();
		EXPECT_EQ(sim::load_module(c.args), c.err);
		EXPECT_FALSE(sim::module_loaded());
		EXPECT_TRUE(sim::log_contains(c.logged, LOGLEVEL_ERR)) << sim::log_text();
		EXPECT_FALSE(sim::log_contains("kside: loaded")) << "init never ran";
		EXPECT_EQ(sim::unload_module(), -ENOENT);
	}
	EXPECT_EQ(kp_size, 2 * PAGE_SIZE);
}

TEST(Module, OpenFilesKeepItLoaded)
{
	ASSERT_EQ(sim::load_module(), 0);
	sim::OpenFile f = sim::open_device(kd_fops, 0);
	ASSERT_EQ(f.error(), 0);
	sim::Mapping m = f.mmap(PAGE_SIZE, PROT_READ, KD_PGOFF_CTL);
	ASSERT_EQ(m.error(), 0);
	EXPECT_EQ(sim::unload_module(), -EBUSY);
	// The mapping holds the file and the file holds the module, so both must go before an unload
	// succeeds.
	f.release();
	EXPECT_EQ(sim::unload_module(), -EBUSY) << "the mapping keeps the file";
	m.unmap();
	EXPECT_EQ(module_refcount(THIS_MODULE), 0);

	ASSERT_TRUE(try_module_get(THIS_MODULE));
	EXPECT_EQ(sim::unload_module(), -EBUSY);
	module_put(THIS_MODULE);
	EXPECT_TRUE(sim::module_loaded());
	EXPECT_EQ(sim::unload_module(), 0);

	// One put more than there were gets: it is reported as a splat.
	module_put(THIS_MODULE);
	auto splats = sim::take_splats();
	ASSERT_EQ(splats.size(), 1u);
	EXPECT_EQ(splats[0], "BUG: module_put(morix) without a reference");
}

TEST(Module, LeftLoadedIsReported)
{
	sim::Checkpoint cp = sim::checkpoint();
	ASSERT_EQ(sim::load_module(), 0);
	EXPECT_EQ(sim::problems_since(cp), std::vector<std::string>{"module morix left loaded"});
	EXPECT_EQ(sim::unload_module(), 0);
	EXPECT_TRUE(sim::problems_since(cp).empty());
}

TEST(PerCpuStatics, EachCpuHasItsOwnCopy)
{
	sim::set_cpus(8, 8);
	for (unsigned cpu = 0; cpu < 8; cpu++) {
		EXPECT_EQ(kp_pcpu_of(cpu), 5) << "the initial value, CPU " << cpu;
		for (unsigned other = 0; other < cpu; other++)
			EXPECT_NE(kp_pcpu_ptr(cpu), kp_pcpu_ptr(other));
	}
	// CPU n adds n + 1 times, so CPU 0 ends at 6 and CPU 7 at 13. Different totals expose an add
	// that lands on the wrong CPU.
	sim::run_on_each_online_cpu([](unsigned cpu) {
		for (unsigned i = 0; i <= cpu; i++)
			kp_pcpu_add();
	});
	for (unsigned cpu = 0; cpu < 8; cpu++)
		EXPECT_EQ(kp_pcpu_of(cpu), long(5 + cpu + 1)) << "CPU " << cpu;

	// A load and a reset each start them over.
	ASSERT_EQ(sim::load_module(), 0);
	EXPECT_EQ(kp_pcpu_of(7), 5);
	EXPECT_EQ(sim::unload_module(), 0);
	kp_pcpu_add();
	EXPECT_EQ(kp_pcpu_of(0), 6);
	sim::reset();
	EXPECT_EQ(kp_pcpu_of(0), 5);
}

TEST(Headers, VersionDivisionAndWaitQueues)
{
	EXPECT_EQ(LINUX_VERSION_CODE, KERNEL_VERSION(6, 1, 0));
	EXPECT_EQ(KERNEL_VERSION(6, 1, 0), 0x060100);
	// The last part is capped at 255. Added as it is, 300 would carry into the middle part: 18 *
	// 256 + 300 = 4908, above 19 * 256 = 4864.
	EXPECT_LT(KERNEL_VERSION(5, 18, 300), KERNEL_VERSION(5, 19, 0));

	u64 rem64 = 0;
	u32 rem32 = 0;
	EXPECT_EQ(div64_u64(25000000000ull, 10000000ull), 2500u);
	EXPECT_EQ(div64_u64_rem(7, 3, &rem64), 2u);
	EXPECT_EQ(rem64, 1u);
	// 2^40 is 1099511627776, so the quotient needs a dividend wider than 32 bits.
	EXPECT_EQ(div_u64_rem(1ull << 40, 1000, &rem32), 1099511627u);
	EXPECT_EQ(rem32, 776u);
	// Signed division truncates toward zero: -4.5 gives -4, not -5.
	EXPECT_EQ(div64_s64(-9, 2), -4);

	wait_queue_head_t wq;
	init_waitqueue_head(&wq);
	EXPECT_FALSE(waitqueue_active(&wq));

	linux_binprm bprm{"/usr/bin/env", "/usr/bin/python3"};
	EXPECT_STREQ(bprm.interp, "/usr/bin/python3");
}

} // namespace
