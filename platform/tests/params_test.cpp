// SPDX-License-Identifier: GPL-2.0-only
// Module parameters through their sysfs view, and the kernel's kstrto*.
#include <algorithm>
#include <climits>
#include <stdexcept>

#include <gtest/gtest.h>

#include <asm/page.h>
#include <linux/kernel.h>
#include <linux/moduleparam.h>

#include "kernel_dev.h"
#include "kernel_params.h"
#include "sim.h"

namespace {

// Checks module parameters through three routes: a sysfs-like write that obeys the mode, a
// load-time write that ignores it, and a read that returns text ending in a newline. The
// parameters are plain global variables, so a refused write is judged by the value an earlier
// write left behind. The kstrto* tables then pin down the parsing rules, filling each output
// beforehand to show that a failure leaves it alone. The small search helper serves the modinfo
// checks.
bool contains(const std::vector<std::string> &v, const std::string &s)
{
	return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(ModuleParams, ListedWithTheirModesAndDescriptions)
{
	std::vector<std::pair<std::string, unsigned>> got;
	for (auto &p : sim::module_params())
		got.emplace_back(p.name, p.perm);
	// The whole vector is compared, so order counts (sorted by name) and a new parameter needs a
	// row here. Mode 0 still appears in this list although such a parameter has no sysfs file.
	const std::vector<std::pair<std::string, unsigned>> want = {
		{"count", 0444}, {"kd_ring_pages", 0644}, {"kp_big", 0600},
		{"kp_flag", 0644}, {"kp_hidden", 0}, {"level", 0644}, {"size", 0644},
	};
	EXPECT_EQ(got, want);

	auto desc = sim::modinfo("parm");
	EXPECT_TRUE(contains(desc, "kp_flag:A switch"));
	EXPECT_TRUE(contains(desc, "size:Bytes of a buffer"));
	EXPECT_TRUE(contains(desc, "kd_ring_pages:Pages of the ring of each file opened"));
	auto types = sim::modinfo("parmtype");
	for (const char *t : {"kp_flag:bool", "level:int", "count:uint", "kp_hidden:ulong",
			      "kp_big:ullong", "kd_ring_pages:uint"})
		EXPECT_TRUE(contains(types, t)) << t;
}

// Each row writes to the sysfs file, then reads it back.
TEST(ModuleParams, WrittenAndReadAsThroughSysfs)
{
	// Rows depend on their order: "maybe" is refused and still reads Y because "true" was stored
	// two rows of text earlier in the same variable. A null after means that the parameter cannot
	// be read at all. Numbers follow their prefix, so "010" is octal and reads back as 8. For
	// size, 4096 is a power of two and is refused all the same, so that is not the only condition.
	struct Case {
		const char *name;
		const char *text;
		int err;
		const char *after;
	} cases[] = {
		{"kp_flag", "Y", 0, "Y\n"},
		{"kp_flag", "0\n", 0, "N\n"},
		{"kp_flag", "on", 0, "Y\n"},
		{"kp_flag", "off\n", 0, "N\n"},
		{"kp_flag", "true", 0, "Y\n"},
		{"kp_flag", "maybe", -EINVAL, "Y\n"},
		{"kp_flag", "", -EINVAL, "Y\n"},
		{"level", "-12\n", 0, "-12\n"},
		{"level", "0x10", 0, "16\n"},
		{"level", "-2147483648", 0, "-2147483648\n"},
		{"level", "2147483648", -ERANGE, "-2147483648\n"},
		{"level", "12abc", -EINVAL, "-2147483648\n"},
		{"count", "7", -EACCES, "5\n"},
		{"kp_hidden", "1", -ENOENT, nullptr},
		{"no_such_param", "1", -ENOENT, nullptr},
		{"kp_big", "18446744073709551615", 0, "18446744073709551615\n"},
		{"kp_big", "18446744073709551616", -ERANGE, "18446744073709551615\n"},
		{"kp_big", "010", 0, "8\n"},
		{"size", "16384\n", 0, "16384\n"},
		{"size", "12288", -EINVAL, "16384\n"},
		{"size", "4096", -EINVAL, "16384\n"},
		{"size", "0x10000", 0, "65536\n"},
		{"size", "1k", -EINVAL, "65536\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.name) + " <- \"" + c.text + "\"");
		EXPECT_EQ(sim::set_module_param(c.name, c.text), c.err);
		if (c.after)
			EXPECT_EQ(sim::get_module_param(c.name), c.after);
		else
			EXPECT_THROW(sim::get_module_param(c.name), std::invalid_argument);
	}
	// The variables hold the last accepted values, 0x10000 = 65536 for size, whatever was refused
	// after them.
	EXPECT_EQ(kp_size, 65536u);
	EXPECT_EQ(kp_level, INT_MIN);
	EXPECT_TRUE(sim::log_contains("size 12288: not a power of two", LOGLEVEL_ERR));
}

TEST(ModuleParams, LoadTimeArgumentsIgnoreTheMode)
{
	// Mode 0444 makes a sysfs write of count fail with -EACCES; the load path takes it.
	EXPECT_EQ(sim::set_module_param_at_load("count", "9"), 0);
	EXPECT_EQ(kp_count, 9u);
	EXPECT_EQ(sim::get_module_param("count"), "9\n");
	EXPECT_EQ(sim::set_module_param_at_load("kp_hidden", "0x20"), 0);
	// Read from the variable, since mode 0 leaves no file to read: 0x20 is 32.
	EXPECT_EQ(kp_hidden, 32u);
	// A minus sign is malformed for an unsigned type, so the error is -EINVAL and not -ERANGE.
	EXPECT_EQ(sim::set_module_param_at_load("kp_hidden", "-1"), -EINVAL);
	EXPECT_EQ(sim::set_module_param_at_load("nothing", "1"), -ENOENT);

	// A driver reads its parameters when it uses them.
	EXPECT_EQ(sim::set_module_param("kd_ring_pages", "2\n"), 0);
	// Opened after the write, so that the new file gets a ring of 2 pages instead of the default
	// 4.
	sim::OpenFile f = sim::open_device(kd_fops, 0);
	EXPECT_EQ(f.ioctl(KD_IOC_RING_PAGES, 0), 2);
}

TEST(ModuleParams, ResetPutsBootValuesBack)
{
	ASSERT_EQ(sim::set_module_param("kp_flag", "1"), 0);
	ASSERT_EQ(sim::set_module_param("size", "32768"), 0);
	ASSERT_EQ(sim::set_module_param_at_load("count", "11"), 0);
	// Assigned directly, past the parameter code, so reset cannot rely on having seen each change.
	kp_level = 99;
	sim::reset();
	EXPECT_FALSE(kp_flag);
	EXPECT_EQ(kp_size, 2 * PAGE_SIZE);
	EXPECT_EQ(kp_count, 5u);
	EXPECT_EQ(kp_level, -3);
	EXPECT_EQ(kd_ring_pages, 4u);
	EXPECT_TRUE(sim::take_splats().empty());
}

TEST(Kstrtox, Unsigned64)
{
	// Base 0 picks the base from the prefix: "0x1f" is 31, "017" is 15, and "08" fails because 8
	// is no octal digit. One leading plus and one trailing newline are allowed, but no spaces. In
	// the last row the digits pass 2^64 before the x is reached, so -ERANGE wins over -EINVAL.
	struct Case {
		const char *s;
		unsigned base;
		int err;
		unsigned long long value;
	} cases[] = {
		{"0", 0, 0, 0},
		{"42", 10, 0, 42},
		{"42\n", 10, 0, 42},
		{"+42", 10, 0, 42},
		{"42\n\n", 10, -EINVAL, 0},
		{"-1", 10, -EINVAL, 0},
		{" 42", 10, -EINVAL, 0},
		{"42 ", 10, -EINVAL, 0},
		{"", 10, -EINVAL, 0},
		{"\n", 10, -EINVAL, 0},
		{"+", 10, -EINVAL, 0},
		{"++1", 10, -EINVAL, 0},
		{"12abc", 10, -EINVAL, 0},
		{"0x1f", 0, 0, 31},
		{"0X1F", 0, 0, 31},
		{"0x1f", 16, 0, 31},
		{"1f", 16, 0, 31},
		{"abc", 16, 0, 0xabc},
		{"0x1f", 10, -EINVAL, 0},
		{"0x", 0, -EINVAL, 0},
		{"0x", 16, -EINVAL, 0},
		{"0xg", 0, -EINVAL, 0},
		{"017", 0, 0, 15},
		{"017", 10, 0, 17},
		{"08", 0, -EINVAL, 0},
		{"1010", 2, 0, 10},
		{"18446744073709551615", 10, 0, ULLONG_MAX},
		{"18446744073709551616", 10, -ERANGE, 0},
		{"0xffffffffffffffff", 0, 0, ULLONG_MAX},
		{"0x10000000000000000", 0, -ERANGE, 0},
		{"01777777777777777777777", 0, 0, ULLONG_MAX},
		{"02000000000000000000000", 0, -ERANGE, 0},
		{"99999999999999999999x", 10, -ERANGE, 0}, // overflow is told first
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string("\"") + c.s + "\" base " + std::to_string(c.base));
		// 0x5a5a is no expected value in the table, so an output written on failure would show.
		unsigned long long ull = 0x5a5a;
		unsigned long ul = 0x5a5a;
		EXPECT_EQ(kstrtoull(c.s, c.base, &ull), c.err);
		// The same expectations serve both calls only where unsigned long has 64 bits.
		EXPECT_EQ(kstrtoul(c.s, c.base, &ul), c.err);
		EXPECT_EQ(ull, c.err ? 0x5a5a : c.value) << "written only on success";
		EXPECT_EQ(ul, c.err ? 0x5a5a : c.value);
	}
}

TEST(Kstrtox, NarrowAndSigned)
{
	// Each string goes through three types, and a value column counts only if its error is 0. "-0"
	// is refused as unsigned because of its sign alone. 4294967295 fits unsigned int and long long
	// but not int. The negative range reaches one further: -9223372036854775808 is LLONG_MIN,
	// while the same digits without the sign overflow.
	struct Case {
		const char *s;
		int uint_err;
		unsigned int uint_value;
		int int_err;
		int int_value;
		int ll_err;
		long long ll_value;
	} cases[] = {
		{"0", 0, 0, 0, 0, 0, 0},
		{"-0", -EINVAL, 0, 0, 0, 0, 0},
		{"4294967295", 0, UINT_MAX, -ERANGE, 0, 0, 4294967295ll},
		{"4294967296", -ERANGE, 0, -ERANGE, 0, 0, 4294967296ll},
		{"2147483647", 0, INT_MAX, 0, INT_MAX, 0, INT_MAX},
		{"-2147483648", -EINVAL, 0, 0, INT_MIN, 0, INT_MIN},
		{"-2147483649", -EINVAL, 0, -ERANGE, 0, 0, -2147483649ll},
		{"-0x10", -EINVAL, 0, 0, -16, 0, -16},
		{"+7\n", 0, 7, 0, 7, 0, 7},
		{"--1", -EINVAL, 0, -EINVAL, 0, -EINVAL, 0},
		{"-+1", -EINVAL, 0, -EINVAL, 0, -EINVAL, 0},
		{"+-1", -EINVAL, 0, -EINVAL, 0, -EINVAL, 0},
		{"9223372036854775807", -ERANGE, 0, -ERANGE, 0, 0, LLONG_MAX},
		{"9223372036854775808", -ERANGE, 0, -ERANGE, 0, -ERANGE, 0},
		{"-9223372036854775808", -EINVAL, 0, -ERANGE, 0, 0, LLONG_MIN},
		{"-9223372036854775809", -EINVAL, 0, -ERANGE, 0, -ERANGE, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.s);
		unsigned int u = 77;
		int i = 77;
		long long ll = 77;
		long l = 77;
		// Base 0 throughout, which is why "-0x10" parses as -16.
		EXPECT_EQ(kstrtouint(c.s, 0, &u), c.uint_err);
		EXPECT_EQ(u, c.uint_err ? 77u : c.uint_value);
		EXPECT_EQ(kstrtoint(c.s, 0, &i), c.int_err);
		EXPECT_EQ(i, c.int_err ? 77 : c.int_value);
		EXPECT_EQ(kstrtoll(c.s, 0, &ll), c.ll_err);
		EXPECT_EQ(ll, c.ll_err ? 77 : c.ll_value);
		// kstrtol shares the long long columns, which assumes a 64-bit long.
		EXPECT_EQ(kstrtol(c.s, 0, &l), c.ll_err);
		EXPECT_EQ(l, c.ll_err ? 77 : c.ll_value);
	}
}

TEST(Kstrtox, Booleans)
{
	// The first character decides, and what follows is ignored, as in "yes" or "1\n". The
	// exception is o, which needs its second letter: "oF" is false, "o" and "ox" are errors.
	struct Case {
		const char *s;
		int err;
		bool value;
	} cases[] = {
		{"y", 0, true}, {"Y", 0, true}, {"t", 0, true}, {"T", 0, true},
		{"1", 0, true}, {"on", 0, true}, {"ON", 0, true}, {"yes", 0, true},
		{"1\n", 0, true}, {"n", 0, false}, {"N", 0, false}, {"f", 0, false},
		{"F", 0, false}, {"0", 0, false}, {"off", 0, false}, {"oF", 0, false},
		{"no", 0, false}, {"o", -EINVAL, false}, {"ox", -EINVAL, false},
		{"x", -EINVAL, false}, {"", -EINVAL, false}, {" y", -EINVAL, false},
		{"2", -EINVAL, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string("\"") + c.s + "\"");
		// A bool has no spare value to use as a marker. Starting from both values shows that a
		// failure writes neither.
		for (bool start : {false, true}) {
			bool v = start;
			EXPECT_EQ(kstrtobool(c.s, &v), c.err);
			EXPECT_EQ(v, c.err ? start : c.value);
		}
	}
	bool v = false;
	// Kept out of the table because the trace there builds a std::string from the text, which a
	// null pointer does not allow.
	EXPECT_EQ(kstrtobool(nullptr, &v), -EINVAL);
}

} // namespace
