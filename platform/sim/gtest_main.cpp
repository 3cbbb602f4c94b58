// SPDX-License-Identifier: GPL-2.0-only
// main() of simulated-kernel test programs.
#include <gtest/gtest.h>

#include "sim_gtest.h"

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	sim::install_gtest_checks();
	return RUN_ALL_TESTS();
}
