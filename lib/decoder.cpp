// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "lib/decoder.h"

#include <algorithm>
#include <cstring>

#include "lib/byte_reader.h"
#include "lib/errno_names.h"
#include "lib/record_check.h"

extern "C" {
#include "uapi/morix_abi.h"
#include "schema/wire_types.h"
}

namespace morix {
namespace {

// How a parameter type is laid out on the wire and what it decodes to.
enum class Kind : uint8_t {
  kUnknown,  // no wire encoding: only an empty parameter decodes
  kSigned,
  kUnsigned,
  kErrno,
  kFlags,
  kEnum,
  // Decodes like flags when the parameter has a value table, and to a plain unsigned number when
  // it has none.
  kMode,
  kText,
  kBytes,
  kSockaddr,
  kSocktuple,
  kFdlist,
  // One selector byte, then a value of the type that the selector picks from the parameter's
  // array.
  kDynamic,
};

// A width of 0 means the length is not fixed: decode_value then skips its width check and leaves
// the length to the branch of the kind.
struct Layout {
  Kind kind = Kind::kUnknown;
  uint8_t width = 0;  // bytes of a fixed-width type
};

// What a fixed-width value stands for; the wire table gives its width.
constexpr Kind fixed_kind(uint32_t type) {
  switch (type) {
    case PARAM_INT8:
    case PARAM_INT16:
    case PARAM_INT32:
    case PARAM_INT64:
    case PARAM_FD:
    case PARAM_PID:
      return Kind::kSigned;
    case PARAM_ERRNO:
      return Kind::kErrno;
    case PARAM_FLAGS8:
    case PARAM_FLAGS16:
    case PARAM_FLAGS32:
      return Kind::kFlags;
    case PARAM_ENUM8:
    case PARAM_ENUM16:
    case PARAM_ENUM32:
      return Kind::kEnum;
    case PARAM_MODE:
      return Kind::kMode;
    // Fixed-width types not listed above decode as plain unsigned numbers, so a new signed, flags
    // or enum type has to be added to the cases here.
    default:
      return Kind::kUnsigned;
  }
}

// Which of the blocks the module copies whole a type is.
constexpr Kind block_kind(uint32_t type) {
  switch (type) {
    case PARAM_SOCKADDR:
      return Kind::kSockaddr;
    case PARAM_SOCKTUPLE:
      return Kind::kSocktuple;
    case PARAM_FDLIST:
      return Kind::kFdlist;
    // every_block_decodes looks for this result to stop the build when a block type has no case
    // here.
    default:
      return Kind::kUnknown;
  }
}

constexpr Layout layout_from_wire(uint32_t type, uint8_t width, wire_encoding encoding) {
  switch (encoding) {
    case WIRE_FIXED:
      return {fixed_kind(type), width};
    case WIRE_TEXT:
      return {Kind::kText, 0};
    case WIRE_BYTES:
      return {Kind::kBytes, 0};
    case WIRE_BLOCK:
      return {block_kind(type), 0};
    case WIRE_DYNAMIC:
      return {Kind::kDynamic, 0};
    // Leaves the default layout, kUnknown with width 0, so a non-empty parameter of such a type
    // ends in kUnknownParamType.
    case WIRE_NOT_WRITTEN:
      break;
  }
  return {};
}

// Builds the table indexed by PARAM_* number; a type that the wire table does not mention keeps
// the default kUnknown layout.
constexpr std::array<Layout, PARAM_TYPE_MAX> make_layouts() {
  std::array<Layout, PARAM_TYPE_MAX> t{};
#define MORIX_DECODER_LAYOUT(type, name, width, encoding, text_max) \
  t[type] = layout_from_wire(type, width, encoding);
  MORIX_WIRE_TYPES(MORIX_DECODER_LAYOUT)
#undef MORIX_DECODER_LAYOUT
  return t;
}

constexpr auto kLayouts = make_layouts();

// A block type added to the wire table needs its decoder here.
constexpr bool every_block_decodes() {
#define MORIX_BLOCK_DECODES(type, name, width, encoding, text_max) \
  if ((encoding) == WIRE_BLOCK && block_kind(type) == Kind::kUnknown) return false;
  MORIX_WIRE_TYPES(MORIX_BLOCK_DECODES)
#undef MORIX_BLOCK_DECODES
  return true;
}
static_assert(every_block_decodes(), "a block type of the wire table has no decoder");

// The bounds check turns a type number past the table into the kUnknown layout, so a stray type in
// an event row gives an error status instead of a read outside kLayouts.
Layout layout_of(uint32_t type) { return type < kLayouts.size() ? kLayouts[type] : Layout{}; }

// Value tables end with a row without a name; this only bounds the walk.
constexpr size_t kMaxTableRows = 4096;

// Stops at max when no NUL comes earlier. The view points into s, which has to outlive it.
std::string_view bounded(const char* s, size_t max) { return {s, strnlen(s, max)}; }

// The alternative T of v, keeping the storage v already holds when it holds a T.
template <typename T>
T& reuse(ParamValue& v) {
  // A kept object still has the contents of the previous decode, so callers have to overwrite each
  // of its fields.
  if (T* p = std::get_if<T>(&v)) return *p;
  return v.emplace<T>();
}

// Stores a plain value; avoids the variant's reset dispatch when it holds a T already.
template <typename T>
void set(ParamValue& v, T x) {
  if (T* p = std::get_if<T>(&v))
    *p = x;
  else
    v.emplace<T>(x);
}

// Expects that decode_value has compared the data length with the width; a width other than 1, 2
// or 4 reads eight bytes.
uint64_t read_unsigned(ByteReader& r, uint8_t width) {
  switch (width) {
    case 1:
      return r.read<uint8_t>();
    case 2:
      return r.read<uint16_t>();
    case 4:
      return r.read<uint32_t>();
    default:
      return r.read<uint64_t>();
  }
}

// Reading through the signed type of the exact width makes the conversion to int64_t extend the
// sign: the byte 0xff becomes -1, not 255.
int64_t read_signed(ByteReader& r, uint8_t width) {
  switch (width) {
    case 1:
      return r.read<int8_t>();
    case 2:
      return r.read<int16_t>();
    case 4:
      return r.read<int32_t>();
    default:
      return r.read<int64_t>();
  }
}

// Collects the names of the rows contained in value and leaves the rest in unnamed. Without a
// table there are no names and the whole value is unnamed.
void name_flags(const name_value* rows, uint64_t value, FlagsValue& out) {
  out.value = value;
  out.names.clear();
  uint64_t covered = 0;
  for (size_t i = 0; rows && i < kMaxTableRows && rows[i].name; ++i) {
    uint64_t bits = rows[i].value;
    // A row of value 0 names the empty set only.
    if (bits == 0 ? value == 0 : (value & bits) == bits) {
      // A row whose bits lie within one named already is part of that name:
      // O_RDWR (3) is not O_RDWR|O_WRONLY|O_RDONLY.
      bool part = false;
      // Just the rows before this one are compared, so a combined row has to precede its parts.
      // For value 3, the row order 3, 1, 2 names row 3 alone, while 1, 2, 3 names all three.
      for (size_t k = 0; k < i && !part; ++k) {
        uint64_t named = rows[k].value;
        // Rows of equal value do not hide each other, so both names of an alias are listed.
        part = named && named != bits && (value & named) == named && (named & bits) == bits;
      }
      // Skipping the row loses no bits from covered, as they lie within an earlier row that
      // matched.
      if (part) continue;
      out.names.emplace_back(rows[i].name);
      covered |= bits;
    }
  }
  // With rows 1 and 4, the value 0x45 has covered 0x5, which leaves 0x40 here.
  out.unnamed = value & ~covered;
}

// The first matching row wins when several share a value; no table or no match gives an empty
// view.
std::string_view name_enum(const name_value* rows, uint64_t value) {
  for (size_t i = 0; rows && i < kMaxTableRows && rows[i].name; ++i)
    if (rows[i].value == value) return rows[i].name;
  return {};
}

void set_errno(ParamValue& v, int64_t value) {
  // The object may be left from an earlier event, so the name is written in either case, empty for
  // a plain descriptor or a count.
  ErrnoValue& e = reuse<ErrnoValue>(v);
  e.value = value;
  // -value for INT64_MIN would overflow; it is far outside the table anyway.
  e.name = value < 0 && value >= -kMaxErrno ? errno_name(-value) : std::string_view{};
}

// Texts end in their NUL; the value is what comes before the first NUL.
bool take_text(std::span<const uint8_t> data, std::string& out) {
  // A final NUL guarantees that the memchr below finds one, so its result needs no null check. On
  // failure out keeps its old text.
  if (data.empty() || data.back() != 0) return false;
  // The bytes "ab\0cd\0" give "ab": whatever follows the first NUL is dropped without an error.
  const void* nul = std::memchr(data.data(), 0, data.size());
  size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data.data());
  out.assign(reinterpret_cast<const char*>(data.data()), n);
  return true;
}

// Writes four decimal numbers without a closing NUL and returns the end, so the caller needs room
// for 15 characters.
char* put_dotted(char* p, const uint8_t* a) {
  for (int i = 0; i < 4; ++i) {
    if (i) *p++ = '.';
    unsigned v = a[i];
    if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
    // The test is on the whole number, not on the tens digit, so 105 keeps its middle 0 while 7
    // gets a single digit.
    if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
  }
  return p;
}

void format_ipv4(std::span<const uint8_t> a, std::string& out) {
  char buf[16];
  out.assign(buf, put_dotted(buf, a.data()));
}

// The RFC 5952 text: lowercase hex words without leading zeros, the longest
// run of two or more zero words (the first of equals) as "::", and an
// IPv4-mapped address with its IPv4 part dotted.
void format_ipv6(std::span<const uint8_t> a, std::string& out) {
  uint16_t w[8];
  // Builds each word from its bytes, high byte first, so the result does not depend on the byte
  // order of the host.
  for (int i = 0; i < 8; ++i) w[i] = static_cast<uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
  // Eight words of four digits with seven colons take 39 characters.
  char buf[48];
  char* p = buf;
  // Has to come before the search for zero runs, which would print the last four bytes as hex
  // words.
  if (!w[0] && !w[1] && !w[2] && !w[3] && !w[4] && w[5] == 0xffff) {
    std::memcpy(p, "::ffff:", 7);
    out.assign(buf, put_dotted(p + 7, a.data() + 12));
    return;
  }
  // Starting at length 1 means a single zero word is never shortened; the strict comparison below
  // keeps the first of equal runs.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && !w[j]) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    // Continues behind the run just measured, or one word on when word i was not zero.
    i = j == i ? i + 1 : j;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (best >= 0 && i >= best && i < best + best_len) {
      // Writes one colon of the "::"; the second is the separator before the next word.
      // 2001:db8:0:0:0:0:0:1 becomes "2001:db8", ":", ":1".
      if (i == best) *p++ = ':';
      continue;
    }
    if (i) *p++ = ':';
    bool lead = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = w[i] >> shift & 15;
      // The last digit is printed even when it is 0, so a zero word outside the run gives "0" and
      // 0x0db8 gives "db8".
      if (lead && d == 0 && shift) continue;
      lead = false;
      *p++ = kDigits[d];
    }
  }
  // A run that reaches the end has no following word to supply the second colon; the all-zero
  // address becomes "::" this way.
  if (best >= 0 && best + best_len == 8) *p++ = ':';
  out.assign(buf, p);
}

// Any family other than kAfInet is formatted as IPv6, so callers have to settle the family and the
// length of raw first: 4 or 16 bytes.
void format_address(uint8_t family, std::span<const uint8_t> raw, std::string& out) {
  if (family == kAfInet)
    format_ipv4(raw, out);
  else
    format_ipv6(raw, out);
}

DecodeStatus decode_sockaddr(std::span<const uint8_t> data, SockAddr& out) {
  ByteReader r(data);
  out.family = r.read<uint8_t>();
  // The object is reused between events, so fields the family does not use are reset here and
  // cannot show an earlier address.
  out.address.clear();
  out.path.clear();
  out.port = 0;
  switch (out.family) {
    case kAfInet:
    case kAfInet6: {
      const size_t addr_len = out.family == kAfInet ? 4 : 16;
      // After the family byte exactly 6 bytes must follow for IPv4 and 18 for IPv6; surplus bytes
      // are refused as well as missing ones.
      if (r.remaining() != addr_len + 2) return DecodeStatus::kBadSockaddr;
      format_address(out.family, r.bytes(addr_len), out.address);
      out.port = r.read<uint16_t>();
      return DecodeStatus::kOk;
    }
    case kAfUnix:
      return take_text(r.rest(), out.path) ? DecodeStatus::kOk : DecodeStatus::kBadSockaddr;
    default:
      return DecodeStatus::kBadSockaddr;
  }
}

// The layout is a family byte, then source address and port, then destination address and port;
// AF_UNIX has two 64-bit identities and a path instead.
DecodeStatus decode_socktuple(std::span<const uint8_t> data, SockTuple& out) {
  ByteReader r(data);
  out.family = r.read<uint8_t>();
  out.src_addr.clear();
  out.dst_addr.clear();
  out.path.clear();
  out.src_port = out.dst_port = 0;
  out.src_id = out.dst_id = 0;
  switch (out.family) {
    case kAfInet:
    case kAfInet6: {
      const size_t addr_len = out.family == kAfInet ? 4 : 16;
      // Two addresses with their ports: 12 bytes for IPv4, 36 for IPv6.
      if (r.remaining() != 2 * (addr_len + 2)) return DecodeStatus::kBadSocktuple;
      format_address(out.family, r.bytes(addr_len), out.src_addr);
      out.src_port = r.read<uint16_t>();
      format_address(out.family, r.bytes(addr_len), out.dst_addr);
      out.dst_port = r.read<uint16_t>();
      return DecodeStatus::kOk;
    }
    case kAfUnix:
      out.src_id = r.read<uint64_t>();
      out.dst_id = r.read<uint64_t>();
      if (!r.ok()) return DecodeStatus::kBadSocktuple;
      // take_text wants at least the NUL, so a socket without a path has to arrive with a lone
      // NUL; it decodes to an empty path.
      return take_text(r.rest(), out.path) ? DecodeStatus::kOk : DecodeStatus::kBadSocktuple;
    default:
      return DecodeStatus::kBadSocktuple;
  }
}

constexpr size_t kFdEntryBytes = 10;  // s64 descriptor, u16 poll bits

DecodeStatus decode_fdlist(std::span<const uint8_t> data, FdList& out) {
  ByteReader r(data);
  const uint16_t count = r.read<uint16_t>();
  // Ties the count to the bytes present before anything is allocated: a count of 3 needs exactly
  // 30 bytes after it, so a false count cannot make the resize below large.
  if (!r.ok() || r.remaining() != size_t{count} * kFdEntryBytes) return DecodeStatus::kBadFdlist;
  // Entries that stay keep the storage of their name lists; the loop then overwrites both fields
  // of each one.
  out.entries.resize(count);
  for (FdEntry& e : out.entries) {
    e.fd = r.read<int64_t>();
    name_flags(poll_flags, r.read<uint16_t>(), e.events);
  }
  return DecodeStatus::kOk;
}

// Decodes non-empty `data` as a value of `type`. `is_result`: the first
// parameter of an exit event, where descriptors and pids may be errors.
DecodeStatus decode_value(uint32_t type, const void* info, uint8_t ninfo,
                          std::span<const uint8_t> data, bool is_result, DecodedParam& out) {
  const Layout l = layout_of(type);
  // Done before any read, so the fixed-width branches below find exactly the bytes they consume.
  if (l.width != 0 && data.size() != l.width) return DecodeStatus::kWidthMismatch;
  ByteReader r(data);
  // The type decides what info points to: value rows for flags, enumerations and modes, but an
  // array of param_desc for DYNAMIC, whose branch does not use rows.
  const auto* rows = static_cast<const name_value*>(info);
  switch (l.kind) {
    case Kind::kSigned: {
      int64_t v = read_signed(r, l.width);
      // The choice depends on type and position, not on the sign of v, so a successful result is
      // an ErrnoValue too, with an empty name.
      if (is_result && (type == PARAM_FD || type == PARAM_PID || type == PARAM_INT64))
        set_errno(out.value, v);
      else
        set<int64_t>(out.value, v);
      return DecodeStatus::kOk;
    }
    case Kind::kUnsigned:
      set<uint64_t>(out.value, read_unsigned(r, l.width));
      return DecodeStatus::kOk;
    case Kind::kErrno:
      set_errno(out.value, r.read<int64_t>());
      return DecodeStatus::kOk;
    case Kind::kMode:
      if (!rows) {
        set<uint64_t>(out.value, r.read<uint32_t>());
        return DecodeStatus::kOk;
      }
      // A mode with a table is named bit by bit like flags.
      [[fallthrough]];
    case Kind::kFlags:
      name_flags(rows, read_unsigned(r, l.width), reuse<FlagsValue>(out.value));
      return DecodeStatus::kOk;
    case Kind::kEnum: {
      EnumValue& e = reuse<EnumValue>(out.value);
      e.value = read_unsigned(r, l.width);
      e.name = name_enum(rows, e.value);
      return DecodeStatus::kOk;
    }
    case Kind::kText:
      return take_text(data, reuse<std::string>(out.value)) ? DecodeStatus::kOk
                                                            : DecodeStatus::kBadText;
    case Kind::kBytes:
      reuse<std::vector<uint8_t>>(out.value).assign(data.begin(), data.end());
      return DecodeStatus::kOk;
    case Kind::kSockaddr:
      return decode_sockaddr(data, reuse<SockAddr>(out.value));
    case Kind::kSocktuple:
      return decode_socktuple(data, reuse<SockTuple>(out.value));
    case Kind::kFdlist:
      return decode_fdlist(data, reuse<FdList>(out.value));
    case Kind::kDynamic: {
      const uint8_t sel = r.read<uint8_t>();
      // Has to precede the indexing below: with ninfo 3 the selectors 0 to 2 pass.
      if (!info || sel >= ninfo) return DecodeStatus::kBadSelector;
      const param_desc& entry = static_cast<const param_desc*>(info)[sel];
      out.selector = sel;
      // Replaces the DYNAMIC type and format set by decode_record, so the parameter describes the
      // value it really holds.
      out.type = entry.type;
      out.fmt = entry.fmt;
      std::span<const uint8_t> rest = r.rest();
      // An unreadable value leaves only the selector.
      out.empty = rest.empty();
      if (out.empty) {
        set(out.value, std::monostate{});
        return DecodeStatus::kOk;
      }
      // A selector entry is a plain type; one that is DYNAMIC again has no layout.
      if (entry.type == PARAM_DYNAMIC) return DecodeStatus::kUnknownParamType;
      // Recurses one level at most, as a nested DYNAMIC was refused above. is_result is handed on,
      // so a descriptor selected in the first exit parameter can still be an error.
      return decode_value(entry.type, entry.info, entry.ninfo, rest, is_result, out);
    }
    case Kind::kUnknown:
      break;
  }
  // Reached by non-empty data of a kUnknown type; decode_record handles empty parameters before
  // calling here.
  return DecodeStatus::kUnknownParamType;
}

}  // namespace

std::string_view decode_status_name(DecodeStatus s) {
  switch (s) {
    case DecodeStatus::kOk:
      return "ok";
    case DecodeStatus::kShortHeader:
      return "short_header";
    case DecodeStatus::kUnknownEvent:
      return "unknown_event";
    case DecodeStatus::kParamCount:
      return "param_count";
    case DecodeStatus::kRecordLength:
      return "record_length";
    case DecodeStatus::kLengthTable:
      return "length_table";
    case DecodeStatus::kWidthMismatch:
      return "width_mismatch";
    case DecodeStatus::kBadSelector:
      return "bad_selector";
    case DecodeStatus::kUnknownParamType:
      return "unknown_param_type";
    case DecodeStatus::kBadText:
      return "bad_text";
    case DecodeStatus::kBadSockaddr:
      return "bad_sockaddr";
    case DecodeStatus::kBadSocktuple:
      return "bad_socktuple";
    case DecodeStatus::kBadFdlist:
      return "bad_fdlist";
  }
  return "unknown";
}

uint64_t DecoderStats::malformed_total() const {
  uint64_t n = 0;
  // Successes are counted in decoded, not in this array, so the sum holds failures alone.
  for (uint64_t c : by_status) n += c;
  return n;
}

const DecodedParam* DecodedEvent::param(std::string_view param_name) const {
  // A linear search that returns the first match; the pointer lasts until params is changed or the
  // event is decoded into again.
  for (const DecodedParam& p : params)
    if (p.name == param_name) return &p;
  return nullptr;
}

Decoder::Decoder() : Decoder(std::span<const event_desc>(g_event_info, PPM_EVENT_MAX)) {}

// Keeps a view of the table and of the names in it, so the table has to outlive the decoder and
// the events it fills.
Decoder::Decoder(std::span<const event_desc> table) : table_(table) {
  event_names_.reserve(table.size());
  for (const event_desc& e : table) {
    // One entry per row, so the event type is the index here as well. Parameter names lie in one
    // flat list: rows with 2 and 3 parameters start at 0 and 2, the next row at 5.
    event_names_.push_back(
        {bounded(e.name, PPM_MAX_NAME_LEN), static_cast<uint32_t>(param_names_.size())});
    // Caps the walk over params should a row claim more parameters than the maximum.
    const uint32_t n = std::min<uint32_t>(e.nparams, PPM_MAX_EVENT_PARAMS);
    for (uint32_t i = 0; i < n; ++i)
      param_names_.push_back(bounded(e.params[i].name, PPM_MAX_NAME_LEN));
  }
}

Expected<DecodedEvent, DecodeStatus> Decoder::decode(std::span<const uint8_t> record, uint32_t cpu) {
  // A new event per call means new storage each time; decode_into avoids that. A partial event
  // from a failed decode is dropped here.
  DecodedEvent ev;
  DecodeStatus s = decode_into(record, cpu, ev);
  if (s != DecodeStatus::kOk) return s;
  return ev;
}

DecodeStatus Decoder::decode_into(std::span<const uint8_t> record, uint32_t cpu,
                                  DecodedEvent& out) {
  // Each record adds to exactly one counter, and decode passes through here too. The counters are
  // plain integers, so threads sharing a decoder need their own locking.
  DecodeStatus s = decode_record(record, cpu, out);
  if (s == DecodeStatus::kOk)
    ++stats_.decoded;
  else
    ++stats_.by_status[static_cast<size_t>(s)];
  return s;
}

namespace {

// The decoder's name of a fault of the record's frame.
DecodeStatus status_of(RecordFault f) {
  switch (f) {
    case RecordFault::kNone:
      return DecodeStatus::kOk;
    case RecordFault::kShortHeader:
      return DecodeStatus::kShortHeader;
    case RecordFault::kUnknownEvent:
      return DecodeStatus::kUnknownEvent;
    case RecordFault::kParamCount:
      return DecodeStatus::kParamCount;
    case RecordFault::kRecordLength:
      return DecodeStatus::kRecordLength;
    // Three faults of the length table share one status, kLengthTable, returned after the switch.
    case RecordFault::kShortTable:
    case RecordFault::kParamTooLong:
    case RecordFault::kLengthSum:
      break;
  }
  return DecodeStatus::kLengthTable;
}

}  // namespace

// Checks the frame first, then walks the length table and the data in step, handing each non-empty
// parameter to decode_value.
DecodeStatus Decoder::decode_record(std::span<const uint8_t> record, uint32_t cpu,
                                    DecodedEvent& out) {
  // Used after check_record reports no fault; the indexing by event type and the parameter loop
  // below rely on that check.
  event_header h;
  if (RecordFault f = check_record(record, table_, &h); f != RecordFault::kNone)
    return status_of(f);
  const uint16_t type = h.event_type;
  const uint32_t count = h.param_count;
  const event_desc& ev = table_[type];
  // The check found the lengths inside record_len and adding up to it: the
  // data of each parameter lies within the record, back to back.
  const uint8_t* len_at = record.data() + EVENT_HEADER_LEN;
  // The data starts behind the 16-bit lengths: with three parameters, 6 bytes after len_at.
  const uint8_t* data_at = len_at + 2 * size_t{count};

  out.timestamp_ns = h.timestamp_ns;
  out.cpu = cpu;
  out.tid = h.thread_id;
  out.type = type;
  const EventNames& names = event_names_[type];
  out.name = names.name;
  out.dir = is_enter_event(type) ? 'E' : 'X';
  // Parameters kept from the previous event retain their storage and their old contents, so the
  // loop sets each field anew.
  out.params.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const param_desc& desc = ev.params[i];
    DecodedParam& p = out.params[i];
    p.name = param_names_[names.first_param + i];
    p.type = desc.type;
    p.fmt = desc.fmt;
    // decode_value sets a selector for DYNAMIC alone, so an old one has to be cleared here.
    p.selector = -1;
    uint16_t len;
    // Copied rather than read through a pointer, as the length may not be aligned for a uint16_t.
    std::memcpy(&len, len_at + 2 * size_t{i}, sizeof len);
    std::span<const uint8_t> data(data_at, len);
    // Advances before any branch can leave the iteration, so the next parameter starts at the
    // right byte.
    data_at += len;
    p.empty = data.empty();
    if (p.empty) {
      set(p.value, std::monostate{});
      // A length of 0 is accepted for any type; the type and format stay set to tell what is
      // absent.
      continue;
    }
    const bool is_result = i == 0 && out.dir == 'X';
    DecodeStatus s = decode_value(desc.type, desc.info, desc.ninfo, data, is_result, p);
    // The first bad parameter ends the record; later entries of out may still hold values of an
    // earlier event.
    if (s != DecodeStatus::kOk) return s;
  }
  return DecodeStatus::kOk;
}

// Gives callers outside the decoder the naming used for decoded parameters; previous contents of
// out are replaced.
void name_flags_of(const name_value* rows, uint64_t value, FlagsValue& out) { name_flags(rows, value, out); }

// The view points at the name in the matching row, so the table has to outlive it.
std::string_view name_enum_of(const name_value* rows, uint64_t value) { return name_enum(rows, value); }

}  // namespace morix
