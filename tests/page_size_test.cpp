// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The module built for a kernel whose pages are not 4096 bytes (this test's
// module library is compiled with 16 KiB pages): the ring layout counts in
// 4096-byte pages, so the load is refused with its reason and leaves nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "support/module_env.h"

extern "C" {
#include <linux/kern_levels.h>
}

namespace {

using namespace modtest;

TEST(PageSize, LoadRefusedOnLargerPages) {
  sim::set_cpus(kPossibleCpus, kOnlineCpus);
  sim::clear_log();
  const sim::Checkpoint cp = sim::checkpoint();

  EXPECT_EQ(sim::load_module(), -EINVAL);
  EXPECT_FALSE(sim::module_loaded());
  const std::string why =
      kline("this kernel's pages are 16384 bytes: morix works with 4096-byte pages only");
  EXPECT_EQ(log_texts(), (std::vector<std::string>{kline("driver loading, morix 10.1.0+driver"), why}));
  EXPECT_EQ(level_of(why), LOGLEVEL_ERR);
  EXPECT_TRUE(sim::chrdev_regions().empty());
  EXPECT_TRUE(sim::device_nodes().empty());
  EXPECT_EQ(all_probes(), 0u);
  for (const std::string& p : sim::problems_since(cp)) ADD_FAILURE() << p;
}

}  // namespace
