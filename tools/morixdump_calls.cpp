// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "tools/morixdump_calls.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "lib/errno_names.h"

extern "C" {
#include "schema/value_tables.h"
#include "uapi/morix_syscall_names.h"
}

#include "tools/morixdump_calls.def"

namespace morixdump {
namespace {

// The kernel's values of MORIX_RAW_TABLES, as the schema's tables are laid
// out: rows, then a row without a name.
#define RAW_ROW(n, v) {#n, v},
// Defined ahead of kRows, whose flag and enum arguments keep a pointer to their table.
#define RAW_TABLE(t) const name_value t[] = {MORIX_RAW_TABLE_##t(RAW_ROW){nullptr, 0}};
MORIX_RAW_TABLES(RAW_TABLE)
#undef RAW_TABLE
#undef RAW_ROW

#define ARG_A(kind, n) CallArg{#n, ArgKind::k##kind, nullptr}
#define ARG_F(t, n) CallArg{#n, ArgKind::kFlags, t}
#define ARG_E(t, n) CallArg{#n, ArgKind::kEnum, t}
#define CALL_ROW(n, r, c, ...) CallRow{#n, ResultKind::k##r, c, {__VA_ARGS__}},

const CallRow kRows[] = {MORIX_RAW_CALLS(CALL_ROW, ARG_A, ARG_F, ARG_E)};

#undef CALL_ROW
#undef ARG_A
#undef ARG_F
#undef ARG_E

// In register order: call_register turns an index into one of these names to find the raw event's
// parameter.
constexpr std::string_view kArgNames[kMaxCallArgs] = {"arg0", "arg1", "arg2", "arg3", "arg4", "arg5"};

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kPlain = "\x1b[0m";

// The largest error number a call returns negated; results from -4095 to -1
// are errors whatever the call returns.
constexpr int64_t kMaxCallErrno = 4095;

}  // namespace

unsigned CallRow::given() const {
  // Counting stops at the first argument without a name, so a gap in a row would hide the
  // arguments after it.
  unsigned n = 0;
  while (n < kMaxCallArgs && args[n].name) n++;
  return n;
}

std::span<const CallRow> call_rows() { return kRows; }

const CallRow* call_row(std::string_view name) {
  // The binary search needs kRows sorted by name in byte order; a row out of place may not be
  // found. It yields the first row not below the name, hence the equality test: with rows "close"
  // and "open" alone, "dup" lands on "open" and gives null.
  auto it = std::lower_bound(std::begin(kRows), std::end(kRows), name,
                             [](const CallRow& r, std::string_view n) { return std::string_view(r.name) < n; });
  return it != std::end(kRows) && it->name == name ? &*it : nullptr;
}

const CallRow* call_row_of(const morix::DecodedEvent& ev, morix::Arch arch) {
  if (!morix::is_raw_call(ev)) return nullptr;
  const char* name = morix::generic_call_name(ev, arch);
  return name ? call_row(name) : nullptr;
}

uint64_t call_register(const morix::DecodedEvent& ev, unsigned i) {
  return i < kMaxCallArgs ? uint64_t(morix::int_value(ev.param(kArgNames[i]))) : 0;
}

// The elements of out are reused from one event to the next, so each field set here has to be set
// on each pass, or the previous call's value would show through.
void call_args(const CallRow& row, const morix::DecodedEvent& ev, std::vector<morix::DecodedParam>& out) {
  out.resize(row.given());
  for (unsigned i = 0; i < out.size(); i++) {
    const CallArg& a = row.args[i];
    morix::DecodedParam& p = out[i];
    p.name = a.name;
    p.selector = -1;
    p.empty = false;
    const uint64_t reg = call_register(ev, i);
    // int arguments are the register's low half, as the kernel reads them.
    const int64_t as_int = int32_t(uint32_t(reg));
    p.fmt = FMT_DEC;
    switch (a.kind) {
      // The variant alternative matters as much as the number: write() takes a PARAM_FD value out
      // as int64_t and a kPTR value as uint64_t, and std::get throws on a mismatch. A register of
      // 0xffffff9c becomes -100 here, not 4294967196.
      case ArgKind::kFD: p.type = PARAM_FD; p.value = as_int; break;
      case ArgKind::kPID: p.type = PARAM_PID; p.value = as_int; break;
      case ArgKind::kINT: p.type = PARAM_INT32; p.value = as_int; break;
      case ArgKind::kLONG: p.type = PARAM_INT64; p.value = int64_t(reg); break;
      case ArgKind::kSIG: p.type = PARAM_SIGNAL; p.value = uint64_t(uint32_t(reg)); break;
      case ArgKind::kUNS: p.type = PARAM_UINT64; p.value = reg; break;
      case ArgKind::kHEX:
      case ArgKind::kPTR: p.type = PARAM_UINT64; p.fmt = FMT_HEX; p.value = reg; break;
      case ArgKind::kOCT: p.type = PARAM_UINT32; p.fmt = FMT_OCT; p.value = uint64_t(uint32_t(reg)); break;
      case ArgKind::kFlags: {
        p.type = PARAM_FLAGS32;
        p.fmt = FMT_HEX;
        morix::FlagsValue f;
        morix::name_flags_of(a.table, uint32_t(reg), f);
        p.value = std::move(f);
        break;
      }
      case ArgKind::kEnum: {
        p.type = PARAM_ENUM32;
        morix::EnumValue e;
        e.value = uint32_t(reg);
        e.name = morix::name_enum_of(a.table, e.value);
        p.value = e;
        break;
      }
    }
  }
}

// Appends nothing for negative descriptors, except -100 (AT_FDCWD), which stands for the working
// directory and so can have a name.
void RawCallWriter::fd_name(std::string& out, int64_t tid, int64_t fd, bool result) {
  if (!fd_detail_ || !namer_ || (fd < 0 && fd != -100)) return;
  std::optional<morix::FdName> n = namer_(tid, fd, result);
  if (!n || n->name.empty()) return;
  out += '<';
  out += n->name;
  // The inode is left out where the name already ends with it: "socket:[1234]" with inode 1234
  // stays as it is, while "/tmp/a" with inode 77 gives "</tmp/a<ino 77>>".
  if (fd_detail_ > 1 && n->ino && !n->name.ends_with(fmt::format("[{}]", n->ino))) fmt::format_to(std::back_inserter(out), "<ino {}>", n->ino);
  out += '>';
}

// Returns false with out untouched when the event has no row, so the caller can still print it
// another way. The JSON form starts with a comma and so continues an object that already has a
// member; it adds the arguments only, not the result.
bool RawCallWriter::write(std::string& out, const morix::DecodedEvent& ev, bool json) {
  const CallRow* row = call_row_of(ev, arch_);
  if (!row) return false;
  call_args(*row, ev, args_);
  if (json) {
    out += ",\"args\":{";
    for (size_t i = 0; i < args_.size(); i++) {
      if (i) out += ',';
      morix::append_json_string(out, args_[i].name);
      out += ':';
      morix::append_json(out, args_[i]);
    }
    out += '}';
    return true;
  }
  if (color_) out += kBold;
  out += row->name;
  if (color_) out += kPlain;
  out += '(';
  for (size_t i = 0; i < args_.size(); i++) {
    const morix::DecodedParam& p = args_[i];
    if (i) out += ", ";
    // The row's kind is tested, not p.type, because kHEX shares its type with kPTR and a zero
    // there is a number, not a null pointer.
    if (row->args[i].kind == ArgKind::kPTR && std::get<uint64_t>(p.value) == 0) {
      out += "NULL";
      continue;
    }
    morix::append_value_text(out, p);
    if (p.type == PARAM_FD) fd_name(out, ev.tid, std::get<int64_t>(p.value), false);
  }
  out += ") = ";
  const morix::DecodedParam* res = morix::call_result(ev);
  const int64_t r = morix::int_value(res);
  // Tested before the result kind, so -2 prints as "-1 ENOENT (...)" even for a hexadecimal
  // result, while -4096 is outside the range and prints as 0xfffffffffffff000.
  if (r < 0 && r >= -kMaxCallErrno) {
    std::string_view name = morix::errno_name(-r);
    if (color_) out += kRed;
    fmt::format_to(std::back_inserter(out), "-1 {} ({})", name.empty() ? std::string_view("E?") : name,
                   std::strerror(int(-r)));
    if (color_) out += kPlain;
    return true;
  }
  switch (row->result) {
    case ResultKind::kDEC: fmt::format_to(std::back_inserter(out), "{}", r); break;
    case ResultKind::kHEX: fmt::format_to(std::back_inserter(out), "{:#x}", uint64_t(r)); break;
    case ResultKind::kOCT:
      out += '0';
      // Zero has its digit already; 18 prints as "022".
      if (r) fmt::format_to(std::back_inserter(out), "{:o}", uint64_t(r));
      break;
    case ResultKind::kFD:
      fmt::format_to(std::back_inserter(out), "{}", r);
      fd_name(out, ev.tid, r, true);
      break;
  }
  return true;
}

}  // namespace morixdump
