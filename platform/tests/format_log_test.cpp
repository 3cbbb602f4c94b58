// SPDX-License-Identifier: GPL-2.0-only
// The kernel printf of the simulated kernel, and its log.
#include <algorithm>
#include <climits>
#include <cstdint>

#include <gtest/gtest.h>

#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/printk.h>
#include <linux/slab.h>

#include "kernel_side.h"
#include "sim.h"
#include "sim_gtest.h"

namespace {

// Contains a zero byte in the middle so that the hex dumps show that the length, not a terminator,
// decides where they end.
const unsigned char bytes[] = {0x01, 0xab, 0x00, 0x7f};

TEST(Format, Conversions)
{
	int x = 0;
	const char *volatile none = nullptr; // hidden from the compiler's checks
	// Each row formats while the table is built and is compared afterwards. Some results follow
	// from printf rules: the sign counts toward the width in "-0042", and a negative "*" width,
	// -3, means left-justified in 3. The "%pS" row skips the 18 characters of the pointer, "0x"
	// and 16 digits, and so checks that the next argument is still read correctly.
	struct Case {
		std::string got;
		std::string want;
	} cases[] = {
		{sim::format("%d|%i", -5, 12), "-5|12"},
		{sim::format("%5d|", 42), "   42|"},
		{sim::format("%-5d|", 42), "42   |"},
		{sim::format("%05d", -42), "-0042"},
		{sim::format("%+d % d", 3, 3), "+3  3"},
		{sim::format("%*d|", 4, 7), "   7|"},
		{sim::format("%*d|", -3, 7), "7  |"},
		{sim::format("%.*d", 3, 7), "007"},
		{sim::format("%lld", LLONG_MIN), "-9223372036854775808"},
		{sim::format("%llu", ULLONG_MAX), "18446744073709551615"},
		{sim::format("%lu %ld", ULONG_MAX, LONG_MIN),
		 "18446744073709551615 -9223372036854775808"},
		// The length modifier reaches libc: a promoted -1 prints narrow.
		{sim::format("%hhx %hx %x", (signed char)-1, (short)-1, -1),
		 "ff ffff ffffffff"},
		{sim::format("%hhd %hu", (signed char)-3, (unsigned short)65535), "-3 65535"},
		{sim::format("%zu %zd", size_t(SIZE_MAX), ssize_t(-1)),
		 "18446744073709551615 -1"},
		{sim::format("%td", ptrdiff_t(-7)), "-7"},
		{sim::format("%x %X %#x %o", 255u, 255u, 255u, 8u), "ff FF 0xff 10"},
		{sim::format("%c%c", 'o', 'k'), "ok"},
		{sim::format("%s|%-3s|%3s|", "ab", "a", "a"), "ab|a  |  a|"},
		{sim::format("%.2s|%.*s", "abcdef", 3, "abcdef"), "ab|abc"},
		{sim::format("%s", none), "(null)"},
		{sim::format("100%% %d%%", 5), "100% 5%"},
		{sim::format("%*ph", 3, bytes), "01 ab 00"},
		{sim::format("%*phN", 4, bytes), "01ab007f"},
		{sim::format("%*phC", 2, bytes), "01:ab"},
		{sim::format("%*phD", 2, bytes), "01-ab"},
		{sim::format("%ph|", bytes), "01|"},
		{sim::format("[%*ph]", 0, bytes), "[]"},
		{sim::format("%*ph", 2, static_cast<const void *>(nullptr)), "(null)"},
		// The letters after %p belong to it; the arguments stay in step.
		{sim::format("%pS|%d", &x, 5).substr(18), "|5"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.got, c.want);
}

TEST(Format, HexDumpIsCappedAt64Bytes)
{
	unsigned char big[100] = {};
	// Of the 100 bytes asked for, 64 are printed: two digits each and a space between neighbours,
	// 64 * 3 - 1 = 191 characters.
	std::string out = sim::format("%*ph", 100, big);
	EXPECT_EQ(out.size(), 64u * 3 - 1);
}

TEST(Format, PointerIsStableHex)
{
	// Only the address is used, so x needs no value. Equal pointers must print equally and
	// different ones differently; the width is always "0x" plus 16 digits, 18 characters.
	int x;
	std::string p = sim::format("%p", static_cast<void *>(&x));
	EXPECT_EQ(p, sim::format("%p", static_cast<void *>(&x)));
	EXPECT_EQ(p.substr(0, 2), "0x");
	EXPECT_EQ(p.size(), 18u);
	EXPECT_NE(p, sim::format("%p", static_cast<void *>(&p)));
}

TEST(Format, BufferTruncates)
{
	char buf[4] = "zzz";
	// The result is the length the full text would have had, 6, not the 3 characters that fit
	// beside the terminating null.
	EXPECT_EQ(sim_snprintf(buf, sizeof(buf), "%s", "abcdef"), 6);
	EXPECT_STREQ(buf, "abc");
	// The limit can fall inside a hex dump: the full text is "i-01ab", of which "i-0" is stored.
	EXPECT_EQ(sim_snprintf(buf, sizeof(buf), "%s-%*phN", "i", 2, bytes), 6);
	EXPECT_STREQ(buf, "i-0");
	// With a size of 0 the length is still counted but the buffer is not touched, not even to
	// terminate it, so it keeps the previous text.
	EXPECT_EQ(sim_snprintf(buf, 0, "%d", 12345), 5);
	EXPECT_STREQ(buf, "i-0");
}

// The kernel's printf has no floating point and refuses %n: a conversion it
// does not know warns and ends the text there, reading no argument, as the
// arguments after it cannot be found.
TEST(Format, UnsupportedConversionWarnsAndStops)
{
	const double volatile pi = 3.14159; // hidden from the compiler's checks
	// The conversion letter is at index 2 of each string, which the expected warning below picks
	// out. The text before it is the single "a", hence the result 1.
	const char *const fmt[] = {"a%fb%d", "a%eb%d", "a%gb%d", "a%ab%d", "a%nb%d"};

	for (const char *f : fmt) {
		char buf[16];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
		// All five formats get the same two arguments. That is fine even where their types do not
		// fit the conversion, since formatting stops before reading either.
		EXPECT_EQ(sim_snprintf(buf, sizeof(buf), f, pi, 5), 1) << f;
#pragma GCC diagnostic pop
		EXPECT_STREQ(buf, "a") << f;
		const std::string want = std::string("Please remove unsupported %") + f[2] +
					 " in format string";
		EXPECT_TRUE(sim::took_one_splat(want.c_str())) << f;
	}
}

TEST(Log, LevelsComeFromTheMarker)
{
	// The marker is part of the message, not of the format: printk("%s", ...) passes it as an
	// argument, so the level must be found in the formatted text. A message without one gets the
	// default level.
	struct {
		const char *msg;
		int level;
	} cases[] = {
		{KERN_EMERG "emerg\n", LOGLEVEL_EMERG},
		{KERN_ERR "err\n", LOGLEVEL_ERR},
		{KERN_WARNING "warning\n", LOGLEVEL_WARNING},
		{KERN_INFO "info\n", LOGLEVEL_INFO},
		{KERN_DEBUG "debug\n", LOGLEVEL_DEBUG},
		{"plain\n", MESSAGE_LOGLEVEL_DEFAULT},
	};
	for (const auto &c : cases)
		printk("%s", c.msg);
	auto lines = sim::log_lines();
	ASSERT_EQ(lines.size(), std::size(cases));
	for (size_t i = 0; i < lines.size(); i++) {
		std::string text = cases[i].msg;
		// Strips what the log does not keep: the two-character level marker, if there is one, and
		// the newline at the end.
		if (text[0] == KERN_SOH_ASCII)
			text = text.substr(2);
		text.pop_back();
		EXPECT_EQ(lines[i].text, text);
		EXPECT_EQ(lines[i].level, cases[i].level) << text;
	}
}

TEST(Log, LinesSplitAndContinue)
{
	pr_info("a\nb\n");
	// Without a newline the line stays open, and the two pr_cont() calls extend it at its original
	// level, LOGLEVEL_ERR.
	printk(KERN_ERR "open");
	pr_cont(" and");
	pr_cont(" shut\n");
	pr_cont("stray\n"); // nothing to continue: a line of its own
	printk(KERN_INFO "left open");
	printk(KERN_INFO "next\n"); // a new message closes it
	// A message of nothing but a newline still makes a line, with empty text.
	printk(KERN_INFO "\n");

	std::vector<sim::LogLine> want = {
		{LOGLEVEL_INFO, "a"}, {LOGLEVEL_INFO, "b"},
		{LOGLEVEL_ERR, "open and shut"},
		{MESSAGE_LOGLEVEL_DEFAULT, "stray"},
		{LOGLEVEL_INFO, "left open"}, {LOGLEVEL_INFO, "next"},
		{LOGLEVEL_INFO, ""},
	};
	auto lines = sim::log_lines();
	// Must hold before the loop, which indexes both lists by the same position.
	ASSERT_EQ(lines.size(), want.size()) << sim::log_text();
	for (size_t i = 0; i < want.size(); i++) {
		EXPECT_EQ(lines[i].text, want[i].text);
		EXPECT_EQ(lines[i].level, want[i].level) << want[i].text;
	}
	sim::clear_log();
	EXPECT_TRUE(sim::log_lines().empty());
}

TEST(Log, ModuleCodeMessages)
{
	// The message includes the CPU it was logged on, so the test picks one other than the default
	// 0.
	sim::set_current_cpu(2);
	ks_log(bytes);
	EXPECT_TRUE(sim::log_contains("kside: dump 01 ab 00 on cpu 2", LOGLEVEL_ERR))
		<< sim::log_text();
	// The level is matched as well as the text: the dump was logged as an error and is not found
	// as information.
	EXPECT_FALSE(sim::log_contains("kside: dump", LOGLEVEL_INFO));
	EXPECT_TRUE(sim::log_contains("kside: parts: one two", LOGLEVEL_INFO));
	auto once = sim::find_log_line("only once");
	ASSERT_TRUE(once);
	EXPECT_EQ(once->level, LOGLEVEL_WARNING);
	EXPECT_EQ(once->text, "kside: only once");

	// The first call logged three messages, the dump, the parts and the one-time warning. A repeat
	// adds only the first two.
	size_t count = sim::log_lines().size();
	ks_log(bytes);
	EXPECT_EQ(sim::log_lines().size(), count + 2); // no second "once"

	sim::reset(); // a reboot opens the gates again
	ks_log(bytes);
	EXPECT_TRUE(sim::log_contains("only once"));
}

TEST(Splats, WarnOnceSplatsOnce)
{
	// A false condition neither warns nor uses up the single warning, so the next true one still
	// splats.
	EXPECT_FALSE(ks_warn_once(0));
	EXPECT_TRUE(sim::take_splats().empty());

	EXPECT_TRUE(ks_warn_once(1));
	auto splats = sim::take_splats();
	ASSERT_EQ(splats.size(), 1u);
	// The splat names the CPU and task it was raised on, here the defaults: CPU 0 and pid 1000.
	EXPECT_NE(splats[0].find("WARNING: CPU: 0 PID: 1000 at "), std::string::npos)
		<< splats[0];
	EXPECT_NE(splats[0].find("kernel_side.c"), std::string::npos);
	EXPECT_TRUE(sim::log_contains("WARNING: CPU: 0", LOGLEVEL_WARNING));

	// The macro still returns the condition when the warning is suppressed, so callers can go on
	// branching on it.
	EXPECT_TRUE(ks_warn_once(1));
	EXPECT_TRUE(sim::take_splats().empty());
}

TEST(Module, EntryPointsAndInfo)
{
	EXPECT_EQ(sim_init_module(), 7);
	EXPECT_TRUE(sim::log_contains("kside: loaded", LOGLEVEL_INFO));
	sim_cleanup_module();
	EXPECT_TRUE(sim::log_contains("kside: unloaded", LOGLEVEL_INFO));

	using V = std::vector<std::string>;
	EXPECT_EQ(sim::modinfo("license"), V{"GPL"});
	EXPECT_EQ(sim::modinfo("version"), V{"1.2.3"});
	// A tag may occur several times. The values are sorted because the test does not depend on the
	// order in which they are stored.
	V flavours = sim::modinfo("flavour");
	std::sort(flavours.begin(), flavours.end());
	EXPECT_EQ(flavours, (V{"sim", "test"}));
	// Tags must match in full: "flav" does not find the "flavour" entries.
	EXPECT_EQ(sim::modinfo("flav"), V{});
	EXPECT_STREQ(THIS_MODULE->name, "morix");
}

TEST(KernelC, MacrosAndHelpers)
{
	// Returns 0 when all checks hold, otherwise the line of the first that failed, so the failure
	// output leads straight to it.
	EXPECT_EQ(ks_macros(), 0) << "first failed check at kernel_side.c line";
}

} // namespace
