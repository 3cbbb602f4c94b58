// SPDX-License-Identifier: GPL-2.0-only
// GoogleTest hook-up of the simulated kernel.
#pragma once

#include <gtest/gtest.h>

namespace sim {

// Takes the splats so far: success when there is exactly one and it
// contains text, or, with text nullptr, when there is none.
::testing::AssertionResult took_one_splat(const char *text);

// Resets the simulated kernel before every test and fails a test that
// leaked allocations, splatted, or left page faults, preemption, RCU or a
// mutex unbalanced. morix_sim_gtest's main() installs it; a test program
// with its own main() calls it after InitGoogleTest.
void install_gtest_checks();

} // namespace sim
