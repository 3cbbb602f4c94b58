// SPDX-License-Identifier: GPL-2.0-only
/*
 * The consumer tests: a real consumer of the loaded module, checking what it
 * reads against the system calls it made. Output goes to the console, so by
 * default only failures and the summary are printed (--gtest_brief=0 prints
 * every test).
 */
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
	GTEST_FLAG_SET(brief, true);
	GTEST_FLAG_SET(color, "no");
	testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
