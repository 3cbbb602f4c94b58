// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Text and JSON renderings of decoded events: values, events, and the lines
// of lib/render.h.

// {fmt} is used header-only, so that the library needs no link dependency.
#ifndef FMT_HEADER_ONLY
#define FMT_HEADER_ONLY
#endif
#include <fmt/format.h>

#include <ctime>
#include <iterator>

#include "lib/decoder.h"
#include "lib/render.h"
#include "lib/signal_names.h"

extern "C" {
#include "uapi/morix_syscall_names.h"
}

namespace morix {

// A missing parameter or a value of a non-integer kind gives 0, so a caller that must tell
// "absent" from zero tests the pointer itself, as generic_call_name() does. Unsigned values above
// INT64_MAX come out negative through the cast.
int64_t int_value(const DecodedParam* p) {
  if (!p) return 0;
  if (auto* v = std::get_if<int64_t>(&p->value)) return *v;
  if (auto* v = std::get_if<uint64_t>(&p->value)) return static_cast<int64_t>(*v);
  if (auto* v = std::get_if<ErrnoValue>(&p->value)) return v->value;
  return 0;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The format string is checked at compile time. Literal braces must be doubled in it, which the
// JSON and descriptor-list writers below depend on.
template <typename... Args>
void put(std::string& out, fmt::format_string<Args...> f, Args&&... args) {
  fmt::format_to(std::back_inserter(out), f, std::forward<Args>(args)...);
}

// Numbers are the bulk of every line: written without parsing a format string.
void put_dec(std::string& out, uint64_t v) {
  const fmt::format_int f(v);
  out.append(f.data(), f.size());
}

// With both 64-bit overloads present, a narrower unsigned argument would be ambiguous; that is why
// callers write uint64_t{ev.cpu} or uint64_t{port}.
void put_dec(std::string& out, int64_t v) {
  const fmt::format_int f(v);
  out.append(f.data(), f.size());
}

// "0x1f"; "0755" (a lone "0" for zero).
void put_radix(std::string& out, uint64_t v, unsigned bits) {
  // Large enough for the longest case: 64 bits in octal are 22 digits plus the leading 0, and in
  // hex 16 digits plus "0x".
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  // Digits are written backwards from the end of buf, lowest first. The body runs once even for v
  // == 0, so zero still gets a digit: 493 in octal yields 5, 5, 7 from the right, then the 0 in
  // front.
  do {
    *--p = kHex[v & mask];
    v >>= bits;
  } while (v);
  // Hex takes its prefix even for zero ("0x0"). In octal the top digit is '0' only when the whole
  // value is zero, so the test keeps zero from becoming "00".
  if (bits == 4) {
    *--p = 'x';
    *--p = '0';
  } else if (*p != '0') {
    *--p = '0';
  }
  out.append(p, static_cast<size_t>(end - p));
}

void put_number(std::string& out, uint64_t v, uint32_t fmt) {
  switch (fmt) {
    case FMT_HEX:
      put_radix(out, v, 4);
      break;
    case FMT_OCT:
      put_radix(out, v, 3);
      break;
    default:
      put_dec(out, v);
      break;
  }
}

// Negative hex and octal values are written as a sign and a magnitude, not as two's complement:
// -16 in hex is "-0x10".
void put_number(std::string& out, int64_t v, uint32_t fmt) {
  if (v >= 0) return put_number(out, static_cast<uint64_t>(v), fmt);
  if (fmt != FMT_HEX && fmt != FMT_OCT) return put_dec(out, v);
  out += '-';
  // Negated in unsigned arithmetic, since -v would overflow for INT64_MIN; here it gives 2^63 as
  // wanted.
  put_number(out, uint64_t{0} - static_cast<uint64_t>(v), fmt);
}

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8_sequence(std::string_view s, size_t i) {
  // Needs i < s.size(): the lead byte is read before any length check.
  const auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = at(i);
  size_t n;
  uint8_t lo = 0x80, hi = 0xbf;  // bounds of the second byte
  // Lead bytes 0xc0 and 0xc1 are left out, as they could only begin overlong forms. Stray
  // continuation bytes (0x80 to 0xbf) and bytes from 0xf5 up end in the last branch.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;  // overlong
    if (c == 0xed) hi = 0x9f;  // surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;  // overlong
    if (c == 0xf4) hi = 0x8f;  // past U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads of the later bytes: a sequence cut off by the end of the text
  // counts as malformed, and its bytes are then escaped one at a time.
  if (s.size() - i < n) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  // Only the second byte has bounds that depend on the lead byte; the third and fourth take the
  // full continuation range.
  for (size_t k = 2; k < n; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xbf) return 0;
  return n;
}

// Printable ASCII other than the quote and the backslash.
bool plain_char(uint8_t c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// C-style escapes. Texts (`bytes` false) keep well-formed UTF-8 as it is;
// every other byte outside printable ASCII becomes \xNN.
void put_escaped(std::string& out, std::string_view s, bool bytes) {
  size_t i = 0;
  while (i < s.size()) {
    // Plain characters are copied a run at a time. After that s[run] is the one byte that needs a
    // decision, and i moves past it, or past its whole sequence.
    size_t run = i;
    while (run < s.size() && plain_char(static_cast<uint8_t>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    if (run == s.size()) break;
    const auto c = static_cast<uint8_t>(s[run]);
    i = run + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
    }
    // Control characters are below 0x80 and never start a sequence, so they are always escaped.
    // The bytes c3 a9 stay as they are in a text, but become \xc3\xa9 when `bytes` is set.
    if (size_t seq = (bytes || c < 0x80) ? 0 : utf8_sequence(s, run)) {
      out.append(s.data() + run, seq);
      i = run + seq;
      continue;
    }
    // Exactly four characters without a terminating NUL, hence the explicit length in the append.
    const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    out.append(esc, 4);
  }
}

void put_quoted(std::string& out, std::string_view s, bool bytes) {
  out += '"';
  put_escaped(out, s, bytes);
  out += '"';
}

// The view borrows the vector's storage, so it must not outlive the vector or a change to it.
std::string_view as_chars(const std::vector<uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Without names the value stands alone, as "0" or in hex. With names, the bits that no name covers
// follow in hex, so names A and B with 0x40 left over read "A|B|0x40".
void put_flags_text(std::string& out, const FlagsValue& f) {
  if (f.names.empty()) {
    put_number(out, f.value, f.value == 0 ? FMT_DEC : FMT_HEX);
    return;
  }
  for (size_t i = 0; i < f.names.size(); ++i) {
    if (i) out += '|';
    out += f.names[i];
  }
  if (f.unnamed) {
    out += '|';
    put_radix(out, f.unnamed, 4);
  }
}

void put_endpoint_text(std::string& out, uint8_t family, const std::string& addr, uint16_t port) {
  if (family == kAfInet6) {
    out += '[';
    out += addr;
    out += "]:";
  } else {
    out += addr;
    out += ':';
  }
  put_dec(out, uint64_t{port});
}

// Writes one parameter value as text, with one overload for each kind the value can hold. It keeps
// a reference to the output, so it is built for a single std::visit and not stored.
struct TextVisitor {
  std::string& out;
  uint32_t fmt;
  uint32_t type;

  void operator()(std::monostate) const { out += "<empty>"; }
  void operator()(int64_t v) const { put_number(out, v, fmt); }
  void operator()(uint64_t v) const {
    // Signals by name ("SIGTERM"); 0 and numbers without one as numbers.
    if (type == PARAM_SIGNAL) {
      // An empty name means the number has none; it then falls through to the plain number below.
      if (std::string_view name = signal_name(v); !name.empty()) {
        out += name;
        return;
      }
    }
    put_number(out, v, fmt);
  }
  void operator()(const std::string& s) const { put_quoted(out, s, false); }
  void operator()(const std::vector<uint8_t>& b) const { put_quoted(out, as_chars(b), true); }
  void operator()(const FlagsValue& f) const { put_flags_text(out, f); }
  void operator()(const EnumValue& e) const {
    if (e.name.empty())
      put_number(out, e.value, fmt);
    else
      out += e.name;
  }
  // The name goes in parentheses after the number, as in "-2(ENOENT)". LineRenderer::append_text()
  // writes negative results itself, in a different form, and comes here only for the others.
  void operator()(const ErrnoValue& e) const {
    // A value in its format (mmap's address in hex), an error in decimal.
    if (e.value >= 0)
      put_number(out, static_cast<uint64_t>(e.value), fmt);
    else
      put_dec(out, e.value);
    if (!e.name.empty()) {
      out += '(';
      out += e.name;
      out += ')';
    }
  }
  // A unix path is escaped but not quoted, unlike string parameters.
  void operator()(const SockAddr& a) const {
    if (a.family == kAfUnix)
      put_escaped(out, a.path, false);
    else
      put_endpoint_text(out, a.family, a.address, a.port);
  }
  // Unix sockets have no address and port, so the pair is shown by its two ids in hex, with the
  // path after them if there is one.
  void operator()(const SockTuple& t) const {
    if (t.family == kAfUnix) {
      put_radix(out, t.src_id, 4);
      out += " -> ";
      put_radix(out, t.dst_id, 4);
      if (!t.path.empty()) {
        out += ' ';
        put_escaped(out, t.path, false);
      }
      return;
    }
    put_endpoint_text(out, t.family, t.src_addr, t.src_port);
    out += " -> ";
    put_endpoint_text(out, t.family, t.dst_addr, t.dst_port);
  }
  void operator()(const FdList& l) const {
    out += '[';
    for (size_t i = 0; i < l.entries.size(); ++i) {
      if (i) out += ", ";
      put(out, "{{fd={}, events=", l.entries[i].fd);
      put_flags_text(out, l.entries[i].events);
      out += '}';
    }
    out += ']';
  }
};

// --- JSON ---------------------------------------------------------------

void put_json_escape(std::string& out, uint8_t c) {
  // A byte is at most 0xff, so the first two of the four hex digits are always 0.
  const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
  out.append(esc, 6);
}

// A JSON string. Texts keep well-formed UTF-8; any other byte outside
// printable ASCII (all of them when `bytes`) becomes \u00XX, the code point
// of the same number, so that the output is always valid JSON.
void put_json_string(std::string& out, std::string_view s, bool bytes = false) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size()) {
      const auto c = static_cast<uint8_t>(s[run]);
      if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    if (run == s.size()) break;
    const auto c = static_cast<uint8_t>(s[run]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      i = run + 1;
      continue;
    }
    size_t seq = (bytes || c < 0x80) ? 0 : utf8_sequence(s, run);
    if (seq) {
      out.append(s.data() + run, seq);
      i = run + seq;
    } else {
      put_json_escape(out, c);
      i = run + 1;
    }
  }
  out += '"';
}

// A family not listed gives an empty string, so the JSON "family" key is still present and still a
// string.
std::string_view family_name(uint8_t family) {
  switch (family) {
    case kAfUnix:
      return "AF_UNIX";
    case kAfInet:
      return "AF_INET";
    case kAfInet6:
      return "AF_INET6";
  }
  return "";
}

void put_json_names(std::string& out, const std::vector<std::string_view>& names) {
  out += '[';
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ',';
    put_json_string(out, names[i]);
  }
  out += ']';
}

// Unlike the text form, bits without a name get no entry of their own; a reader finds them by
// comparing "value" with the names.
void put_json_flags(std::string& out, const FlagsValue& f) {
  out += "{\"value\":";
  put_dec(out, f.value);
  out += ",\"names\":";
  put_json_names(out, f.names);
  out += '}';
}

// The JSON counterpart of TextVisitor. It takes neither format nor type: numbers are always
// decimal, and signals and descriptors stay plain numbers, so consumers need not parse the display
// forms.
struct JsonVisitor {
  std::string& out;

  void operator()(std::monostate) const { out += "null"; }
  void operator()(int64_t v) const { put_dec(out, v); }
  void operator()(uint64_t v) const { put_dec(out, v); }
  void operator()(const std::string& s) const { put_json_string(out, s); }
  void operator()(const std::vector<uint8_t>& b) const { put_json_string(out, as_chars(b), true); }
  void operator()(const FlagsValue& f) const { put_json_flags(out, f); }
  // Has the same shape as a flags value, with a "names" array of one entry or none, so both can be
  // read alike.
  void operator()(const EnumValue& e) const {
    out += "{\"value\":";
    put_dec(out, e.value);
    out += ",\"names\":[";
    if (!e.name.empty()) put_json_string(out, e.name);
    out += "]}";
  }
  // "name" is always present, and is null when the value has no errno name, as for a successful
  // result.
  void operator()(const ErrnoValue& e) const {
    out += "{\"value\":";
    put_dec(out, e.value);
    out += ",\"name\":";
    if (e.name.empty())
      out += "null";
    else
      put_json_string(out, e.name);
    out += '}';
  }
  void operator()(const SockAddr& a) const {
    out += "{\"family\":";
    put_json_string(out, family_name(a.family));
    if (a.family == kAfUnix) {
      out += ",\"path\":";
      put_json_string(out, a.path);
    } else {
      out += ",\"address\":";
      put_json_string(out, a.address);
      put(out, ",\"port\":{}", a.port);
    }
    out += '}';
  }
  void operator()(const SockTuple& t) const {
    out += "{\"family\":";
    put_json_string(out, family_name(t.family));
    if (t.family == kAfUnix) {
      put(out, ",\"src_id\":{},\"dst_id\":{},\"path\":", t.src_id, t.dst_id);
      put_json_string(out, t.path);
    } else {
      out += ",\"src_addr\":";
      put_json_string(out, t.src_addr);
      put(out, ",\"src_port\":{},\"dst_addr\":", t.src_port);
      put_json_string(out, t.dst_addr);
      put(out, ",\"dst_port\":{}", t.dst_port);
    }
    out += '}';
  }
  void operator()(const FdList& l) const {
    out += '[';
    for (size_t i = 0; i < l.entries.size(); ++i) {
      if (i) out += ',';
      put(out, "{{\"fd\":{},\"events\":", l.entries[i].fd);
      put_json_flags(out, l.entries[i].events);
      out += '}';
    }
    out += ']';
  }
};

// An event as a JSON object: its header fields, the thread's command name
// when comm is given, the parameters, and the call a generic event
// reports when call is given.
void put_json_event(std::string& out, const DecodedEvent& event, const std::string_view* comm,
                    const char* call) {
  out += "{\"ts\":";
  put_dec(out, event.timestamp_ns);
  out += ",\"cpu\":";
  put_dec(out, uint64_t{event.cpu});
  out += ",\"tid\":";
  put_dec(out, event.tid);
  if (comm) {
    out += ",\"comm\":";
    put_json_string(out, *comm);
  }
  out += ",\"type\":";
  put_dec(out, uint64_t{event.type});
  out += ",\"name\":";
  put_json_string(out, event.name);
  out += event.dir == 'E' ? ",\"dir\":\"E\",\"params\":{" : ",\"dir\":\"X\",\"params\":{";
  // Every parameter is written, including the result of an exit event and the snapshot fields that
  // the text lines leave out.
  for (size_t i = 0; i < event.params.size(); ++i) {
    if (i) out += ',';
    put_json_string(out, event.params[i].name);
    out += ':';
    std::visit(JsonVisitor{out}, event.params[i].value);
  }
  out += '}';
  if (call) {
    out += ",\"syscall\":";
    put_json_string(out, call);
  }
  // The object must end in this brace with nothing after it: LineRenderer::append() takes it off
  // to add more keys, then puts it back.
  out += '}';
}

// v, below 10^n, as exactly n digits: zeros in front.
void put_digits(std::string& out, uint64_t v, size_t n) {
  // n may be at most 20, the size of buf. Digits of v beyond n would be dropped without notice, so
  // callers reduce v with a modulo first.
  char buf[20];
  for (size_t i = n; i > 0; --i, v /= 10) buf[i - 1] = static_cast<char>('0' + v % 10);
  out.append(buf, n);
}

// Nanoseconds as seconds to the nanosecond: "1700000000.123456789".
void put_seconds(std::string& out, uint64_t ns) {
  put_dec(out, ns / 1000000000u);
  out += '.';
  // The padding matters: 1000000005 ns must read "1.000000005", not "1.5".
  put_digits(out, ns % 1000000000u, 9);
}

// The events of calls without events of their own: the generic exit, and
// the raw call that carries their arguments and result.
bool is_generic_event(const DecodedEvent& ev) {
  return ev.name == std::string_view("syscall") || is_raw_call(ev);
}

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kPlain = "\x1b[0m";

}  // namespace

// The descriptor that stands for the working directory in the *at calls.
constexpr int64_t kAtFdcwd = -100;

// Handles the cases that depend on the parameter's type before the visitor sees the value. Only a
// descriptor held as a plain signed integer can become AT_FDCWD; a result held as an ErrnoValue of
// -100 is an error and stays one.
void append_value_text(std::string& out, const DecodedParam& param) {
  if (param.type == PARAM_FD) {
    auto* fd = std::get_if<int64_t>(&param.value);
    if (fd && *fd == kAtFdcwd) {
      out += "AT_FDCWD";
      return;
    }
  }
  // A time span reads as seconds: "1.500000000".
  if (param.type == PARAM_RELTIME)
    if (const auto* ns = std::get_if<uint64_t>(&param.value)) return put_seconds(out, *ns);
  std::visit(TextVisitor{out, param.fmt, param.type}, param.value);
}

std::string format_value_text(const DecodedParam& param) {
  std::string s;
  append_value_text(s, param);
  return s;
}

// The plain form of an event, with time in epoch seconds, CPU, thread id, direction, name and
// parameters. It has no command name, colour or line end, and needs no renderer state.
void append_event_text(std::string& out, const DecodedEvent& event) {
  put_seconds(out, event.timestamp_ns);
  out += ' ';
  put_dec(out, uint64_t{event.cpu});
  out += ' ';
  put_dec(out, event.tid);
  out += event.dir == 'E' ? " > " : " < ";
  out += event.name;
  for (const DecodedParam& p : event.params) {
    out += ' ';
    out += p.name;
    out += '=';
    append_value_text(out, p);
  }
}

std::string format_event_text(const DecodedEvent& event) {
  std::string s;
  append_event_text(s, event);
  return s;
}

void append_json_string(std::string& out, std::string_view s) { put_json_string(out, s); }

void append_json(std::string& out, const DecodedParam& param) {
  std::visit(JsonVisitor{out}, param.value);
}

std::string to_json(const DecodedParam& param) {
  std::string s;
  append_json(s, param);
  return s;
}

void append_json(std::string& out, const DecodedEvent& event) {
  // Without a renderer there is neither a command name nor an architecture to look a call number
  // up with, so both optional keys are left out.
  put_json_event(out, event, nullptr, nullptr);
}

std::string to_json(const DecodedEvent& event) {
  std::string s;
  append_json(s, event);
  return s;
}

// --- Lines ------------------------------------------------------------------

const char* generic_call_name(const DecodedEvent& ev, Arch arch) {
  // Null for events that carry their own name, and for generic events without a "nativeID". The
  // architecture matters because the same number can mean different calls on different processors.
  if (!is_generic_event(ev)) return nullptr;
  const DecodedParam* nr = ev.param("nativeID");
  return nr ? syscall_name_of(arch, static_cast<unsigned>(int_value(nr))) : nullptr;
}

bool has_result(const DecodedEvent& ev) {
  // The result of a call is found by position: it is the first parameter of its exit event.
  // Generic events are excluded because their first parameter is not treated as a result; raw
  // calls are looked up by name in call_result().
  return ev.dir == 'X' && is_syscall_event(ev.type) && !ev.params.empty() && !is_generic_event(ev);
}

bool is_raw_call(const DecodedEvent& ev) { return ev.name == std::string_view("syscall_raw"); }

const DecodedParam* call_result(const DecodedEvent& ev) {
  if (has_result(ev)) return &ev.params[0];
  return is_raw_call(ev) ? ev.param("res") : nullptr;
}

// Compares the captured bytes with the number the call moved: a read that returned 4096 with 80
// bytes of "data" is cut, one that returned 80 is not.
bool data_cut(const DecodedEvent& ev, const DecodedParam& param) {
  const auto* bytes = std::get_if<std::vector<uint8_t>>(&param.value);
  if (!bytes || param.name != "data" || !has_result(ev)) return false;
  int64_t moved = int_value(&ev.params[0]);
  // A write that failed or moved nothing still had data to show, so the size asked for stands in
  // for the result. For a failed read there is nothing to compare, and the answer is false.
  if (moved <= 0 && (event_info(ev.type).flags & EVF_WRITES_TO_FD)) moved = int_value(ev.param("size"));
  return moved > 0 && bytes->size() < static_cast<uint64_t>(moved);
}

namespace {

// The process snapshots (clone family, execve family): their text lines show
// who the process is and what it runs; the rest (limits, counters, groups,
// environment, credentials, the program file's facts) is in the JSON lines.
bool is_process_snapshot(const DecodedEvent& ev) {
  // Recognised by the parameters an event carries and not by its name or number, so any event with
  // a byte-valued "args" plus "exe" and "cgroups" is shortened in text lines.
  const DecodedParam* args = ev.param("args");
  return args && args->type == PARAM_BYTES && ev.param("exe") && ev.param("cgroups");
}

constexpr std::string_view kSnapshotTextParams[] = {"exe",   "args", "tid",      "pid",
                                                     "ptid",  "flags", "filename", "trusted_exepath"};

bool in_snapshot_text(std::string_view name) {
  for (std::string_view n : kSnapshotTextParams)
    if (n == name) return true;
  return false;
}

// NUL-terminated strings one after the other, as a list: ["-l", "/tmp"].
void put_string_list(std::string& out, const DecodedParam& p) {
  // A value that is not bytes gives an empty list. An empty string between two NULs is kept as "",
  // so argument positions stay true.
  const auto* b = std::get_if<std::vector<uint8_t>>(&p.value);
  std::string_view rest = b ? as_chars(*b) : std::string_view();
  out += '[';
  for (bool first = true; !rest.empty(); first = false) {
    size_t nul = rest.find('\0');
    if (!first) out += ", ";
    put_quoted(out, rest.substr(0, nul), false);
    // A last string without its NUL, as when the data was cut, is still listed; clearing rest then
    // ends the loop.
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  out += ']';
}

}  // namespace

LineRenderer::LineRenderer(LineOptions options) : options_(options) {}

// Appends exactly one line with its newline, in the form the options choose. The buffer is only
// added to, so a caller can gather many lines in one string.
void LineRenderer::append(std::string& out, const DecodedEvent& ev, std::string_view comm) {
  if (options_.json) {
    put_json_event(out, ev, &comm, generic_call_name(ev, options_.arch));
    // The writer adds to an object that already has keys, so what it appends must start with a
    // comma for the line to stay valid JSON. Its return value is not used here, unlike in
    // append_text().
    if (call_writer_ && out.back() == '}') {
      // The call's own keys after the event's.
      out.pop_back();
      call_writer_(out, ev, true);
      out += '}';
    }
    out += '\n';
  } else {
    append_text(out, ev, comm);
  }
}

void LineRenderer::append_text(std::string& out, const DecodedEvent& ev, std::string_view comm) {
  const bool color = options_.color;
  append_time(out, ev.timestamp_ns);
  out += ' ';
  put_dec(out, uint64_t{ev.cpu});
  out += ' ';
  out += comm;
  out += ' ';
  put_dec(out, ev.tid);
  out += ev.dir == 'E' ? " > " : " < ";
  // A true return means the writer has completed the rest of the line. On false the usual
  // rendering continues right after whatever is in out, so a writer that declines must have
  // appended nothing.
  if (call_writer_ && call_writer_(out, ev, false)) {
    out += '\n';
    return;
  }
  const bool result = has_result(ev);
  if (color) out += kBold;
  out += ev.name;
  if (color) out += kPlain;
  out += '(';
  // The result is shown after the closing parenthesis, so the argument list starts behind it.
  const size_t first = result ? 1 : 0;
  const bool snapshot = is_process_snapshot(ev);
  // Tracks whether something was printed, since the index cannot tell: in a snapshot the first
  // parameters may be skipped, and a test on i would leave a comma in front.
  bool any = false;
  for (size_t i = first; i < ev.params.size(); i++) {
    const DecodedParam& p = ev.params[i];
    if (snapshot && !in_snapshot_text(p.name)) continue;
    if (any) out += ", ";
    any = true;
    out += p.name;
    out += '=';
    if (snapshot && p.name == "args")
      put_string_list(out, p);
    else if (p.type == PARAM_FDLIST && options_.fd_detail && fd_namer_)
      append_fdlist_names(out, p, ev.tid);
    else
      append_value_text(out, p);
    append_fd_name(out, p, ev.tid, false);
    // The dots come after the closing quote, so they cannot be mistaken for captured bytes.
    if (data_cut(ev, p)) out += "...";
  }
  if (const char* call = generic_call_name(ev, options_.arch)) {
    out += " /* ";
    out += call;
    out += " */";
  }
  out += ')';
  if (result) {
    out += " = ";
    const DecodedParam& r = ev.params[0];
    const auto* e = std::get_if<ErrnoValue>(&r.value);
    // Errors read "= -2 ENOENT", in red when colour is on, with "E?" for a number without a name.
    // Every other result goes through the normal value rendering and may get a descriptor name.
    if (e && e->value < 0) {
      if (color) out += kRed;
      put_dec(out, e->value);
      out += ' ';
      out += e->name.empty() ? std::string_view("E?") : e->name;
      if (color) out += kPlain;
    } else {
      append_value_text(out, r);
      append_fd_name(out, r, ev.tid, true);
    }
  }
  out += '\n';
}

// A poll list as append_value_text() writes it, each descriptor named.
void LineRenderer::append_fdlist_names(std::string& out, const DecodedParam& p, int64_t tid) {
  const auto* l = std::get_if<FdList>(&p.value);
  // A value that is not a list after all is written the ordinary way instead of being dropped.
  if (!l) return append_value_text(out, p);
  out += '[';
  for (size_t i = 0; i < l->entries.size(); ++i) {
    if (i) out += ", ";
    out += "{fd=";
    put_dec(out, l->entries[i].fd);
    append_fd_number_name(out, l->entries[i].fd, tid, false);
    out += ", events=";
    put_flags_text(out, l->entries[i].events);
    out += '}';
  }
  out += ']';
}

void LineRenderer::append_fd_name(std::string& out, const DecodedParam& p, int64_t tid, bool result) {
  if (!options_.fd_detail || !fd_namer_ || p.type != PARAM_FD) return;
  // Stays -1 for a value of any other kind, which append_fd_number_name() then ignores. A
  // descriptor returned by a call can arrive as an ErrnoValue, so both kinds are read.
  int64_t fd = -1;
  if (auto* v = std::get_if<int64_t>(&p.value)) fd = *v;
  else if (auto* e = std::get_if<ErrnoValue>(&p.value)) fd = e->value;
  append_fd_number_name(out, fd, tid, result);
}

void LineRenderer::append_fd_number_name(std::string& out, int64_t fd, int64_t tid, bool result) {
  // Negative numbers are not descriptors and are not looked up, except the one for the working
  // directory, which the namer may resolve to a path. Callers must have checked that fd_namer_ is
  // set.
  if (fd < 0 && fd != kAtFdcwd) return;
  std::optional<FdName> n = fd_namer_(tid, fd, result);
  if (!n || n->name.empty()) return;
  out += '<';
  out += n->name;
  // The inode is added only at the higher detail level, and not when the name already ends with
  // it: "socket:[1234]" with inode 1234 stays as it is, while "/tmp/a" with inode 42 becomes
  // "</tmp/a<ino 42>>".
  if (options_.fd_detail > 1 && n->ino && !n->name.ends_with("[" + std::to_string(n->ino) + "]")) {
    out += "<ino ";
    put_dec(out, n->ino);
    out += '>';
  }
  out += '>';
}

void LineRenderer::append_time(std::string& out, uint64_t ts) {
  switch (options_.time) {
    case TimeFormat::kEpoch:
      put_seconds(out, ts);
      return;
    case TimeFormat::kRelative:
      // The first event rendered sets the zero point for the renderer's lifetime. Events can
      // arrive with earlier stamps, and these show as 0 because the unsigned difference would wrap
      // to a huge number.
      if (!first_ts_) first_ts_ = ts;
      put_seconds(out, ts >= *first_ts_ ? ts - *first_ts_ : 0);
      return;
    case TimeFormat::kClock:
      break;
  }
  const uint64_t sec = ts / 1000000000u;
  // The local-time conversion is done once per second of event time and its text reused. The test
  // for empty text forces the first conversion, whatever value clock_sec_ starts with.
  if (sec != clock_sec_ || clock_text_.empty()) {
    const time_t t = static_cast<time_t>(sec);
    struct tm tm {};
    localtime_r(&t, &tm);
    clock_sec_ = sec;
    clock_text_ = fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  out += clock_text_;
  out += '.';
  // Clock times show microseconds, cut and not rounded: 123456789 ns gives "123456". Rounding up
  // could need a carry into the cached seconds.
  put_digits(out, ts % 1000000000u / 1000u, 6);
}

// A loss notice is a JSON line of its own, told from event lines by its "lost" key, which maps
// each counter name to its increase. With no deltas the object is empty but the line is still
// written.
void LineRenderer::append_json_loss(std::string& out, const LossNotice& notice) {
  out += "{\"lost\":{";
  for (size_t i = 0; i < notice.deltas.size(); ++i) {
    if (i) out += ',';
    put_json_string(out, notice.deltas[i].name());
    out += ':';
    put_dec(out, notice.deltas[i].delta);
  }
  out += "},\"cpu\":";
  put_dec(out, uint64_t{notice.cpu});
  out += "}\n";
}

}  // namespace morix
