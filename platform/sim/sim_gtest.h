// SPDX-License-Identifier: GPL-2.0-only
// GoogleTest hook-up of the simulated kernel.
#pragma once

namespace sim {

// Resets the simulated kernel before every test and fails a test that
// leaked allocations, splatted, or left page faults, preemption, RCU or a
// mutex unbalanced. morix_sim_gtest's main() installs it; a test program
// with its own main() calls it after InitGoogleTest.
void install_gtest_checks();

} // namespace sim
