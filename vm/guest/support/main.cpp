// SPDX-License-Identifier: GPL-2.0-only
/*
 * The guest test programs: real consumers of the loaded module, checking what they
 * read against the system calls they made. Output goes to the console, so by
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
