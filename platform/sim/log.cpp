// SPDX-License-Identifier: GPL-2.0-only
// printk and the kernel's printf: the format walker, the log, splats.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <linux/bug.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/sprintf.h>

#include "sim_internal.h"

namespace sim {
namespace {

// Turns kernel format strings into text and keeps it as a searchable log, with a separate numbered
// list of splats, the BUG and WARNING reports. vformat() runs walk(), which parses one conversion
// at a time, fetches its argument with the type its length calls for and mostly leaves the
// formatting to libc. printk() passes the finished text to log_write(), which cuts it into lines.
// One non-recursive mutex guards lines and splats, so text is formatted before it is taken, and
// splat() calls log_write() before locking.
enum class Len { none, hh, h, l, ll, z, t, j };

struct Conversion {
	std::string flags;
	int width = -1; // -1: none
	int prec = -1;  // -1: none
	Len len = Len::none;
	char conv = 0;
};

const char *len_text(Len len)
{
	switch (len) {
	case Len::hh: return "hh";
	case Len::h: return "h";
	case Len::l: return "l";
	case Len::ll: return "ll";
	case Len::z: return "z";
	case Len::t: return "t";
	case Len::j: return "j";
	case Len::none: break;
	}
	return "";
}

// The single conversion that libc is asked to format.
std::string one_conversion(const Conversion &s, const char *len, char conv)
{
	std::string f = "%" + s.flags;
	if (s.width >= 0)
		f += std::to_string(s.width);
	if (s.prec >= 0)
		f += "." + std::to_string(s.prec);
	return f + len + conv;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Measures with a first snprintf, then writes in place. The extra byte is for the terminator,
// which the last resize cuts off. Errors and empty results append nothing.
template <class T>
void put(std::string &out, const std::string &fmt, T value)
{
	int n = std::snprintf(nullptr, 0, fmt.c_str(), value);
	if (n <= 0)
		return;
	size_t at = out.size();
	out.resize(at + n + 1);
	std::snprintf(&out[at], n + 1, fmt.c_str(), value);
	out.resize(at + n);
}
#pragma GCC diagnostic pop

// Text padded to the width of s, as %s would.
void put_padded(std::string &out, const Conversion &s, const std::string &text)
{
	// Drops the precision, which with %s would cut the text short.
	Conversion pad = s;
	pad.prec = -1;
	put(out, one_conversion(pad, "", 's'), text.c_str());
}

// char and short arrive promoted to int, so they are fetched as int and the length text makes libc
// narrow them: %hhd of 255 prints -1. Fetching any other type than the one passed would also spoil
// the arguments after it.
void put_signed(std::string &out, const Conversion &s, va_list *ap)
{
	switch (s.len) {
	case Len::none:
	case Len::hh:
	case Len::h:
		put(out, one_conversion(s, len_text(s.len), s.conv), va_arg(*ap, int));
		break;
	case Len::l:
		put(out, one_conversion(s, "l", s.conv), va_arg(*ap, long));
		break;
	case Len::ll:
		put(out, one_conversion(s, "ll", s.conv), va_arg(*ap, long long));
		break;
	case Len::z:
		put(out, one_conversion(s, "z", s.conv), va_arg(*ap, ssize_t));
		break;
	case Len::t:
		put(out, one_conversion(s, "t", s.conv), va_arg(*ap, ptrdiff_t));
		break;
	case Len::j:
		put(out, one_conversion(s, "j", s.conv), va_arg(*ap, intmax_t));
		break;
	}
}

// As put_signed(), with unsigned types: %hhx of 0x1ff prints ff. %tx needs the unsigned
// counterpart of ptrdiff_t, which has no standard name, so it goes through size_t and z.
void put_unsigned(std::string &out, const Conversion &s, va_list *ap)
{
	switch (s.len) {
	case Len::none:
	case Len::hh:
	case Len::h:
		put(out, one_conversion(s, len_text(s.len), s.conv),
		    va_arg(*ap, unsigned int));
		break;
	case Len::l:
		put(out, one_conversion(s, "l", s.conv), va_arg(*ap, unsigned long));
		break;
	case Len::ll:
		put(out, one_conversion(s, "ll", s.conv),
		    va_arg(*ap, unsigned long long));
		break;
	case Len::z:
	case Len::t:
		put(out, one_conversion(s, "z", s.conv), va_arg(*ap, size_t));
		break;
	case Len::j:
		put(out, one_conversion(s, "j", s.conv), va_arg(*ap, uintmax_t));
		break;
	}
}

// %p and its extensions; ext is the run of letters after the p.
void put_pointer(std::string &out, const Conversion &s, std::string_view ext,
		 const void *ptr)
{
	// Here the width is a byte count and not padding: %3phC on the bytes 01 ab ff gives 01:ab:ff,
	// %3phD uses dashes and %3phN gives 01abff. A null pointer is never read.
	if (!ext.empty() && ext[0] == 'h') {
		// Hex dump of width bytes (1 without a width, at most 64).
		char sep = ' ';
		if (ext.size() > 1)
			sep = ext[1] == 'C' ? ':' : ext[1] == 'D' ? '-' :
			      ext[1] == 'N' ? 0 : ' ';
		if (!ptr) {
			out += "(null)";
			return;
		}
		int n = s.width < 0 ? 1 : s.width > 64 ? 64 : s.width;
		const auto *bytes = static_cast<const unsigned char *>(ptr);
		static const char digits[] = "0123456789abcdef";
		for (int i = 0; i < n; i++) {
			if (i && sep)
				out += sep;
			out += digits[bytes[i] >> 4];
			out += digits[bytes[i] & 15];
		}
		return;
	}
	// Extensions other than h have no effect on the text: the plain address is printed in 16
	// digits, neither hashed nor turned into a symbol name.
	char text[32];
	std::snprintf(text, sizeof(text), "0x%016lx",
		      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ptr)));
	put_padded(out, s, text);
}

// ap is a pointer so that the put functions advance the same argument list. Handing a va_list over
// by value would leave it unusable here after their va_arg.
void walk(std::string &out, const char *fmt, va_list *ap)
{
	const char *p = fmt;

	while (*p) {
		if (*p != '%') {
			const char *next = std::strchr(p, '%');
			size_t n = next ? size_t(next - p) : std::strlen(p);
			out.append(p, n);
			p += n;
			continue;
		}
		const char *start = p++;
		Conversion s;
		// The test of *p is needed because strchr also finds the terminating zero, and the loop
		// would then run past the end of the format.
		while (*p && std::strchr("-+ #0", *p))
			s.flags += *p++;
		if (*p == '*') {
			s.width = va_arg(*ap, int);
			// A negative width argument means left-aligned: %*d with -6 is formatted as %-6d.
			if (s.width < 0) {
				s.flags += '-';
				s.width = -s.width;
			}
			p++;
		} else if (std::isdigit(static_cast<unsigned char>(*p))) {
			s.width = 0;
			while (std::isdigit(static_cast<unsigned char>(*p)))
				s.width = s.width * 10 + (*p++ - '0');
		}
		if (*p == '.') {
			p++;
			// A dot without digits is precision 0, while a negative precision argument counts as
			// no precision at all.
			s.prec = 0;
			if (*p == '*') {
				s.prec = va_arg(*ap, int);
				if (s.prec < 0)
					s.prec = -1;
				p++;
			} else {
				while (std::isdigit(static_cast<unsigned char>(*p)))
					s.prec = s.prec * 10 + (*p++ - '0');
			}
		}
		switch (*p) {
		case 'h':
			s.len = p[1] == 'h' ? Len::hh : Len::h;
			p += s.len == Len::hh ? 2 : 1;
			break;
		case 'l':
			s.len = p[1] == 'l' ? Len::ll : Len::l;
			p += s.len == Len::ll ? 2 : 1;
			break;
		case 'z':
		case 'Z':
			s.len = Len::z;
			p++;
			break;
		case 't':
			s.len = Len::t;
			p++;
			break;
		case 'j':
			s.len = Len::j;
			p++;
			break;
		}
		s.conv = *p;
		if (!s.conv) { // a lone conversion at the end: keep it as text
			out += start;
			return;
		}
		p++;
		switch (s.conv) {
		case '%':
			out += '%';
			break;
		case 'd':
		case 'i':
			put_signed(out, s, ap);
			break;
		case 'u':
		case 'o':
		case 'x':
		case 'X':
			put_unsigned(out, s, ap);
			break;
		case 'c':
			put(out, one_conversion(s, "", 'c'), va_arg(*ap, int));
			break;
		case 's': {
			const char *str = va_arg(*ap, const char *);
			put(out, one_conversion(s, "", 's'), str ? str : "(null)");
			break;
		}
		case 'p': {
			const void *ptr = va_arg(*ap, const void *);
			// Takes all letters and digits after the p, known or not, so none of them show up in
			// the output: %pK: prints the address and then the colon.
			const char *ext = p;
			while (std::isalnum(static_cast<unsigned char>(*p)))
				p++;
			put_pointer(out, s, std::string_view(ext, p - ext), ptr);
			break;
		}
		default:
			// The kernel's printf has no floating point, refuses %n
			// and knows no other letters: it warns, and stops where
			// the arguments can no longer be told apart.
			sim::detail::splat(LOGLEVEL_WARNING,
					   "WARNING: Please remove unsupported %" +
						   std::string(1, s.conv) +
						   " in format string");
			return;
		}
	}
}

struct Log {
	std::mutex lock;
	std::vector<LogLine> lines;
	bool open = false; // the last line may still be continued
	bool mirror = false;
	std::vector<std::pair<uint64_t, std::string>> splats;
	// Keeps rising when splats is emptied, so a number noted before take_splats() or reset_log()
	// still works with splats_after().
	uint64_t splat_id = 0;
};

Log &the_log()
{
	// Allocated and never destroyed, so logging still works while other static objects are torn
	// down. The environment is read once, at first use; unset, empty or 0 leaves the copy to
	// stderr off.
	static Log *log = [] {
		auto *l = new Log;
		const char *env = std::getenv("MORIX_SIM_LOG");
		l->mirror = env && *env && std::strcmp(env, "0") != 0;
		return l;
	}();
	return *log;
}

// Starts at 1 so that a gate initialised to zero counts as not yet passed.
unsigned once_generation = 1;

} // namespace

namespace detail {

std::string vformat(const char *fmt, va_list args)
{
	std::string out;
	va_list ap;

	// A copy is walked, so the caller's list is not consumed. It is also needed for the address:
	// where va_list is an array type, a parameter of that type is really a pointer.
	va_copy(ap, args);
	walk(out, fmt, &ap);
	va_end(ap);
	return out;
}

// Splits text at newlines and adds a line per piece. After "a\nb" the line b stays open, and a
// continuation "c\n" makes it bc, keeping its level. Text not marked as a continuation starts a
// new line even if the last is open. Empty text changes nothing.
void log_write(int level, bool cont, std::string_view text)
{
	Log &log = the_log();
	std::lock_guard guard(log.lock);
	bool first = true;
	size_t pos = 0;

	if (level < 0)
		level = MESSAGE_LOGLEVEL_DEFAULT;
	while (pos < text.size()) {
		size_t nl = text.find('\n', pos);
		std::string_view seg = text.substr(pos, nl == text.npos ? text.npos : nl - pos);

		if (first && cont && log.open) {
			log.lines.back().text += seg;
		} else {
			log.lines.push_back({level, std::string(seg)});
		}
		if (log.mirror)
			std::fprintf(stderr, "<%d>%s%.*s\n", log.lines.back().level,
				     first && cont && log.open ? "+" : "",
				     int(seg.size()), seg.data());
		first = false;
		if (nl == text.npos) {
			log.open = true;
			return;
		}
		log.open = false;
		pos = nl + 1;
	}
}

void splat(int level, const std::string &text)
{
	log_write(level, false, text + "\n");
	Log &log = the_log();
	std::lock_guard guard(log.lock);
	log.splats.emplace_back(++log.splat_id, text);
}

// Counts all splats ever recorded, including those already taken or reset.
uint64_t splat_count()
{
	Log &log = the_log();
	std::lock_guard guard(log.lock);
	return log.splat_id;
}

std::vector<std::string> splats_after(uint64_t id)
{
	Log &log = the_log();
	std::lock_guard guard(log.lock);
	std::vector<std::string> out;
	for (auto &[n, text] : log.splats)
		if (n > id)
			out.push_back(text);
	return out;
}

void fatal(const std::string &text)
{
	std::fprintf(stderr, "morix sim: %s\n", text.c_str());
	std::fflush(stderr);
	std::abort();
}

// Moving the generation on reopens every once gate, so messages limited to one appearance can
// appear again.
void reset_log()
{
	Log &log = the_log();
	std::lock_guard guard(log.lock);
	log.lines.clear();
	log.open = false;
	log.splats.clear();
	__atomic_add_fetch(&once_generation, 1, __ATOMIC_RELAXED);
}

} // namespace detail

std::vector<LogLine> log_lines()
{
	Log &log = the_log();
	std::lock_guard guard(log.lock);
	return log.lines;
}

void clear_log()
{
	Log &log = the_log();
	std::lock_guard guard(log.lock);
	log.lines.clear();
	log.open = false;
}

// Returns a copy of the first match. A negative level matches lines of any level.
std::optional<LogLine> find_log_line(std::string_view needle, int level)
{
	for (auto &line : log_lines())
		if ((level < 0 || line.level == level) &&
		    line.text.find(needle) != std::string::npos)
			return line;
	return std::nullopt;
}

bool log_contains(std::string_view needle, int level)
{
	return find_log_line(needle, level).has_value();
}

std::string log_text()
{
	std::string out;
	for (auto &line : log_lines())
		out += "<" + std::to_string(line.level) + ">" + line.text + "\n";
	return out;
}

std::string format(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string out = detail::vformat(fmt, ap);
	va_end(ap);
	return out;
}

// Empties the list, so a splat taken here is no longer seen by splats_after(). The log lines that
// splat() wrote stay.
std::vector<std::string> take_splats()
{
	Log &log = the_log();
	std::lock_guard guard(log.lock);
	std::vector<std::string> out;
	for (auto &entry : log.splats)
		out.push_back(std::move(entry.second));
	log.splats.clear();
	return out;
}

} // namespace sim

using sim::detail::vformat;

extern "C" {

int vprintk(const char *fmt, va_list args)
{
	std::string text = vformat(fmt, args);
	std::string_view body = text;
	int level = LOGLEVEL_DEFAULT;
	bool cont = false;

	// The level prefixes are read from the formatted text. Several may follow one another, and the
	// last digit wins; d is skipped without effect. An unknown letter ends the loop and stays in
	// the text.
	while (body.size() >= 2 && body[0] == KERN_SOH_ASCII) {
		char c = body[1];
		if (c >= '0' && c <= '7')
			level = c - '0';
		else if (c == 'c')
			cont = true;
		else if (c != 'd')
			break;
		body.remove_prefix(2);
	}
	sim::detail::log_write(level, cont, body);
	// The prefixes are not counted: a level 4 prefix before "x\n" gives 2.
	return int(body.size());
}

int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

// True once per gate and generation. The atomic exchange makes sure that, of several threads
// arriving together, one sees the old value.
bool sim_once_gate(unsigned int *gate)
{
	unsigned gen = __atomic_load_n(&sim::once_generation, __ATOMIC_RELAXED);
	return __atomic_exchange_n(gate, gen, __ATOMIC_RELAXED) != gen;
}

// Returns the full length even when the text is cut: "hello" with size 4 stores "hel" and returns
// 5. With size 0 buf is not touched.
static int sim_vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	std::string text = vformat(fmt, args);

	if (size) {
		size_t n = text.size() < size - 1 ? text.size() : size - 1;
		std::memcpy(buf, text.data(), n);
		buf[n] = '\0';
	}
	return int(text.size());
}

int sim_snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = sim_vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

void sim_warn(const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string msg = vformat(fmt, ap);
	va_end(ap);

	// Trailing newlines are removed so that the message can be joined to the WARNING text as one
	// line.
	while (!msg.empty() && msg.back() == '\n')
		msg.pop_back();
	if (!msg.empty())
		sim::detail::log_write(LOGLEVEL_WARNING, false, msg + "\n");
	std::string text = sim::format("WARNING: CPU: %u PID: %d at %s:%d",
				       sim::current_cpu(), get_current()->pid,
				       file, line);
	if (!msg.empty())
		text += ": " + msg;
	sim::detail::splat(LOGLEVEL_WARNING, text);
}

} // extern "C"
