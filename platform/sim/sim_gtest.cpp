// SPDX-License-Identifier: GPL-2.0-only
// The per-test checks of the simulated kernel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim.h"
#include "sim_gtest.h"

namespace sim {
namespace {

// Brackets each test with a reset and a problem check: the start handler resets the simulated
// kernel and then takes a checkpoint, and the end handler turns the problems found since that
// checkpoint into failures.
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
		// Read after the failures above are added, so a test that failed only through them prints
		// its log too.
		if (info.result()->Failed() && !log_lines().empty())
			std::cout << "kernel log of " << info.name() << ":\n" << log_text();
	}

	Checkpoint start_;
};

} // namespace

void install_gtest_checks()
{
	// The listener list takes ownership. End events run in reverse order, so these failures come
	// before the default printer's verdict.
	testing::UnitTest::GetInstance()->listeners().Append(new KernelChecks);
}

::testing::AssertionResult took_one_splat(const char *text)
{
	std::vector<std::string> splats = take_splats();
	if (!text) {
		if (splats.empty())
			return ::testing::AssertionSuccess();
		return ::testing::AssertionFailure() << "unexpected splat: " << splats[0];
	}
	if (splats.size() != 1)
		return ::testing::AssertionFailure()
		       << splats.size() << " splats, wanted one containing \"" << text << "\"";
	if (splats[0].find(text) == std::string::npos)
		return ::testing::AssertionFailure()
		       << "splat \"" << splats[0] << "\" lacks \"" << text << "\"";
	return ::testing::AssertionSuccess();
}

} // namespace sim
