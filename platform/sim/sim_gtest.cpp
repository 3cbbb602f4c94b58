// SPDX-License-Identifier: GPL-2.0-only
// The per-test checks of the simulated kernel.
#include <gtest/gtest.h>

#include "sim.h"
#include "sim_gtest.h"

namespace sim {
namespace {

class KernelChecks : public testing::EmptyTestEventListener {
	void OnTestStart(const testing::TestInfo &) override
	{
		reset();
		start_ = checkpoint();
	}

	void OnTestEnd(const testing::TestInfo &info) override
	{
		for (auto &problem : problems_since(start_))
			ADD_FAILURE() << problem;
		if (info.result()->Failed() && !log_lines().empty())
			std::cout << "kernel log of " << info.name() << ":\n" << log_text();
	}

	Checkpoint start_;
};

} // namespace

void install_gtest_checks()
{
	testing::UnitTest::GetInstance()->listeners().Append(new KernelChecks);
}

} // namespace sim
