// SPDX-License-Identifier: GPL-2.0-only
// Module parameters, their sysfs view, and the kernel's strict number parsing.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <asm/page.h>
#include <linux/kernel.h>
#include <linux/kstrtox.h>
#include <linux/moduleparam.h>

#include "sim_internal.h"

extern "C" {
// Bounds of the module_param* entries, provided by the linker when any exist.
extern const struct kernel_param *const __start_morix_param[] __attribute__((weak));
// Weak, so with no parameter entries at all both bounds resolve to null instead of failing the
// link; all_params() relies on that.
extern const struct kernel_param *const __stop_morix_param[] __attribute__((weak));
}

namespace sim {
namespace {

// kstrtoul() and kstrtol() store a 64-bit result without a range check, which holds only while the
// two types have the same width.
static_assert(sizeof(long) == sizeof(long long), "a 64-bit kernel");

// ---- parsing -------------------------------------------------------------

int digit_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	// The terminating NUL ends up here too, so a digit loop stops at the end of the string without
	// a length.
	return -1;
}

bool is_x(char c)
{
	return c == 'x' || c == 'X';
}

// Digits of an unsigned number, then at most a newline; no sign.
int parse_unsigned(const char *s, unsigned int base, unsigned long long *res)
{
	// Base 0 picks the base from the prefix: "31" is decimal, "0x1f" hexadecimal, "037" octal. The
	// x counts only when a hex digit follows, so "0x" is taken as octal, stops after its 0 and
	// fails on the x.
	if (base == 0) {
		if (s[0] != '0')
			base = 10;
		else if (is_x(s[1]) && digit_value(s[2]) >= 0)
			base = 16;
		else
			base = 8;
	}
	// Applies to a detected and to an explicit base 16 alike. With an explicit 16, a bare "0x" has
	// no digits left after the skip and gives -EINVAL.
	if (base == 16 && s[0] == '0' && is_x(s[1]))
		s += 2;

	unsigned long long value = 0;
	bool overflow = false;
	const char *p = s;
	// A digit too large for the base ends the number like any other character, so "09" in octal
	// stops at the 9 and is then rejected as trailing text.
	for (int d; (d = digit_value(*p)) >= 0 && unsigned(d) < base; p++) {
		// Tested before the multiplication, which would wrap. In base 10, after
		// 1844674407370955161 a 5 still fits and gives ULLONG_MAX; for a 6 the quotient drops to
		// ...160, so it overflows.
		if (value > (ULLONG_MAX - unsigned(d)) / base)
			overflow = true;
		value = value * base + unsigned(d);
	}
	// Checked first, so a number that is too long reports -ERANGE even when garbage follows it.
	// Every error path leaves *res untouched.
	if (overflow)
		return -ERANGE;
	if (p == s)
		return -EINVAL;
	if (*p == '\n')
		p++;
	// Just one newline is forgiven: "12\n" parses, "12\n\n" and "12 " do not.
	if (*p)
		return -EINVAL;
	*res = value;
	return 0;
}

// ---- parameters ----------------------------------------------------------

struct ParamLock {
	std::mutex lock;
	// Atomic because lock_params() reads it before it holds the mutex. The default id stands for
	// no holder.
	std::atomic<std::thread::id> owner{};
};

ParamLock &param_lock()
{
	static ParamLock l;
	return l;
}

void lock_params()
{
	ParamLock &l = param_lock();
	// Reading without the mutex is enough: only this thread ever stores its own id, so a match
	// means it already holds the lock. Locking a std::mutex again from the same thread is
	// undefined, hence the stop here.
	if (l.owner.load() == std::this_thread::get_id())
		detail::fatal("kernel_param_lock() taken twice (in a parameter's set or get?)");
	l.lock.lock();
	l.owner = std::this_thread::get_id();
}

void unlock_params()
{
	ParamLock &l = param_lock();
	// Cleared while the mutex is still held; done after the unlock, it could wipe out the id of
	// the next holder.
	l.owner = std::thread::id();
	l.lock.unlock();
}

std::vector<const kernel_param *> all_params()
{
	std::vector<const kernel_param *> out;
	const kernel_param *const *begin = __start_morix_param;
	const kernel_param *const *end = __stop_morix_param;

	// The section holds pointers to the entries, not the entries themselves. A null begin gives an
	// empty list.
	for (const kernel_param *const *p = begin; p && p < end; p++)
		out.push_back(*p);
	return out;
}

const kernel_param *find_param(std::string_view name)
{
	for (const kernel_param *kp : all_params())
		if (name == kp->name)
			return kp;
	return nullptr;
}

int call_set(const kernel_param *kp, std::string_view text)
{
	if (!kp->ops->set)
		return -EPERM;
	// A string_view need not end in NUL, but the setter takes a C string.
	std::string value(text);
	lock_params();
	int err = kp->ops->set(value.c_str(), kp);
	unlock_params();
	return err;
}

// The getter's text, or its error.
int call_get(const kernel_param *kp, std::string &text)
{
	if (!kp->ops->get)
		return -EPERM;
	// Zero-filled and one byte longer than the page a getter may fill.
	std::vector<char> buf(PAGE_SIZE + 1, '\0');
	lock_params();
	int n = kp->ops->get(buf.data(), kp);
	unlock_params();
	if (n < 0)
		return n;
	// The getter's return value is its length. The cap keeps a count above PAGE_SIZE, such as
	// snprintf() returns for truncated output, from reading past the buffer.
	text.assign(buf.data(), std::min<size_t>(size_t(n), PAGE_SIZE));
	return 0;
}

// Masks over user, group and others: one matching bit is enough, so 0644 & 0222 leaves 0200 and
// counts as writable.
constexpr unsigned perm_read = 0444;
constexpr unsigned perm_write = 0222;

} // namespace

std::vector<ModuleParam> module_params()
{
	std::vector<ModuleParam> out;
	for (const kernel_param *kp : all_params())
		out.push_back({kp->name, kp->perm});
	// The order of the entries in the section is up to the linker; sorting by name makes the
	// result stable.
	std::sort(out.begin(), out.end(),
		  [](const ModuleParam &a, const ModuleParam &b) { return a.name < b.name; });
	return out;
}

int set_module_param(std::string_view name, std::string_view text)
{
	const kernel_param *kp = find_param(name);

	// Permission 0 means no sysfs file, so such a parameter looks the same as an unknown name.
	if (!kp || kp->perm == 0)
		return -ENOENT;
	if (!(kp->perm & perm_write))
		return -EACCES;
	return call_set(kp, text);
}

int set_module_param_at_load(std::string_view name, std::string_view text)
{
	// Permissions govern sysfs alone, so read-only parameters and those with permission 0 can be
	// set here.
	const kernel_param *kp = find_param(name);

	return kp ? call_set(kp, text) : -ENOENT;
}

std::string get_module_param(std::string_view name)
{
	const kernel_param *kp = find_param(name);
	std::string text;

	if (!kp || kp->perm == 0)
		throw std::invalid_argument("no sysfs file for module parameter " +
					    std::string(name));
	if (!(kp->perm & perm_read))
		throw std::invalid_argument("module parameter " + std::string(name) +
					    " is not readable");
	if (int err = call_get(kp, text))
		throw std::runtime_error(format("reading module parameter %s: error %d",
						kp->name, err));
	return text;
}

namespace detail {

// The first call records the values and changes nothing; later calls put them back. It therefore
// has to run once before anything changes a parameter.
void restore_module_params()
{
	struct Saved {
		const kernel_param *kp;
		std::string text;
	};
	static std::vector<Saved> *boot;

	if (!boot) {
		boot = new std::vector<Saved>;
		for (const kernel_param *kp : all_params()) {
			std::string text;
			// A parameter without a setter, or whose getter fails, is not recorded and so never
			// restored.
			if (kp->ops->set && call_get(kp, text) == 0)
				boot->push_back({kp, text});
		}
		return;
	}
	for (auto &[kp, text] : *boot) {
		std::string now;
		// Unchanged parameters are skipped, which spares their setters a call. A getter that now
		// fails counts as changed.
		if (call_get(kp, now) == 0 && now == text)
			continue;
		if (int err = call_set(kp, text))
			splat(LOGLEVEL_ERR,
			      format("module parameter %s: restoring \"%s\" failed: %d",
				     kp->name, text.c_str(), err));
	}
}

} // namespace detail
} // namespace sim

extern "C" {

int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	// One plus sign at most: "+5" is 5, while "++5" and "+-5" fail for lack of a digit.
	if (s[0] == '+')
		s++;
	return sim::parse_unsigned(s, base, res);
}

int kstrtoll(const char *s, unsigned int base, long long *res)
{
	unsigned long long v;
	int err;

	if (s[0] == '-') {
		// Goes straight to parse_unsigned() rather than kstrtoull(), so that "-+5" is refused.
		err = sim::parse_unsigned(s + 1, base, &v);
		if (err)
			return err;
		// The negative side reaches one further, to 2^63. That value cannot be negated as a long
		// long, so the result is built as -(v - 1) - 1, which gives exactly LLONG_MIN; 0 is kept
		// apart because v - 1 would wrap.
		if (v > static_cast<unsigned long long>(LLONG_MAX) + 1)
			return -ERANGE;
		*res = v ? -static_cast<long long>(v - 1) - 1 : 0;
		return 0;
	}
	err = kstrtoull(s, base, &v);
	if (err)
		return err;
	if (v > static_cast<unsigned long long>(LLONG_MAX))
		return -ERANGE;
	*res = static_cast<long long>(v);
	return 0;
}

int kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	unsigned long long v;
	int err = kstrtoull(s, base, &v);

	if (!err)
		*res = v;
	return err;
}

int kstrtol(const char *s, unsigned int base, long *res)
{
	long long v;
	int err = kstrtoll(s, base, &v);

	if (!err)
		*res = v;
	return err;
}

int kstrtouint(const char *s, unsigned int base, unsigned int *res)
{
	unsigned long long v;
	int err = kstrtoull(s, base, &v);

	if (err)
		return err;
	// 4294967295 passes and 4294967296 gives -ERANGE; "-1" has already failed with -EINVAL, as no
	// minus sign is parsed.
	if (v > UINT_MAX)
		return -ERANGE;
	*res = static_cast<unsigned int>(v);
	return 0;
}

int kstrtoint(const char *s, unsigned int base, int *res)
{
	long long v;
	int err = kstrtoll(s, base, &v);

	if (err)
		return err;
	// Compared as long long, before the narrowing could hide an excess.
	if (v < INT_MIN || v > INT_MAX)
		return -ERANGE;
	*res = static_cast<int>(v);
	return 0;
}

int kstrtobool(const char *s, bool *res)
{
	if (!s)
		return -EINVAL;
	// What follows the deciding character is not looked at, so "yes", "1\n" and "10" are all true.
	switch (s[0]) {
	case 'y': case 'Y': case 't': case 'T': case '1':
		*res = true;
		return 0;
	case 'n': case 'N': case 'f': case 'F': case '0':
		*res = false;
		return 0;
	// The second letter decides between on and off; a lone "o" meets the NUL there and falls
	// through to -EINVAL.
	case 'o': case 'O':
		if (s[1] == 'n' || s[1] == 'N') {
			*res = true;
			return 0;
		}
		if (s[1] == 'f' || s[1] == 'F') {
			*res = false;
			return 0;
		}
		break;
	default:
		break;
	}
	return -EINVAL;
}

static int set_bool(const char *val, const struct kernel_param *kp)
{
	// A bare "name" on the command line means true.
	return kstrtobool(val ? val : "1", static_cast<bool *>(kp->arg));
}

static int get_bool(char *buffer, const struct kernel_param *kp)
{
	// The text is one that kstrtobool() accepts, so restore_module_params() can feed it back.
	return snprintf(buffer, PAGE_SIZE, "%c\n", *static_cast<bool *>(kp->arg) ? 'Y' : 'N');
}

// The standard types' operations; a module's own operations may reuse the
// unsigned long ones (param_set_ulong, param_get_ulong).
#define SIM_STANDARD_PARAM(name, type, fmt, parse)                                \
	static int set_##name(const char *val, const struct kernel_param *kp)    \
	{                                                                        \
		return parse(val, 0, static_cast<type *>(kp->arg));              \
	}                                                                        \
	static int get_##name(char *buffer, const struct kernel_param *kp)       \
	{                                                                        \
		return snprintf(buffer, PAGE_SIZE, fmt "\n",                     \
				*static_cast<type *>(kp->arg));                  \
	}                                                                        \
	const struct kernel_param_ops param_ops_##name = {                       \
		.flags = 0, .set = set_##name, .get = get_##name,                \
		.free = nullptr,                                                 \
	}

// Each use defines a setter, a getter and the param_ops_ table of that type. Setters parse with
// base 0, so hex and octal work too; getters print decimal and a newline, which the same parser
// reads back.
SIM_STANDARD_PARAM(int, int, "%d", kstrtoint);
SIM_STANDARD_PARAM(uint, unsigned int, "%u", kstrtouint);
SIM_STANDARD_PARAM(ulong, unsigned long, "%lu", kstrtoul);
SIM_STANDARD_PARAM(ullong, unsigned long long, "%llu", kstrtoull);

const struct kernel_param_ops param_ops_bool = {
	.flags = 0, .set = set_bool, .get = get_bool, .free = nullptr,
};

// set_ulong() and get_ulong() are static to this unit; these wrappers give them external linkage.
int param_set_ulong(const char *val, const struct kernel_param *kp)
{
	return set_ulong(val, kp);
}

int param_get_ulong(char *buffer, const struct kernel_param *kp)
{
	return get_ulong(buffer, kp);
}

} // extern "C"
