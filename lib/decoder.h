// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Turning records into typed events, and events into text and JSON.
//
// The decoder reads a record's header, its length table and every parameter
// by the event table (g_event_info). A record that does not match its table
// row, or whose bytes do not follow the wire encoding of a parameter type, is
// counted in DecoderStats under the first fault found and returned as an error
// status; nothing in here throws or reads outside the record for bad input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/error.h"
#include "lib/schema_info.h"

namespace morix {

enum class DecodeStatus : uint8_t {
  kOk = 0,
  kShortHeader,    // fewer bytes than a record header
  kUnknownEvent,   // event type outside the event table
  kParamCount,     // param_count differs from the event table row
  kRecordLength,   // record_len below the header, or more bytes than were given
  kLengthTable,    // lengths run past record_len, do not add up to it, or one is over the maximum
  kWidthMismatch,  // a fixed-width parameter whose length is not its width
  kBadSelector,    // a DYNAMIC selector outside the parameter's selector array
  kUnknownParamType,  // a non-empty parameter of a type with no wire encoding
  kBadText,           // a text that does not end in its NUL
  kBadSockaddr,       // a socket address of an unknown family or the wrong length
  kBadSocktuple,      // a connection tuple of an unknown family or the wrong length
  kBadFdlist,         // a descriptor list whose length disagrees with its count
};
inline constexpr size_t kDecodeStatusCount = 13;

// "ok", "short_header", ... (snake_case, stable: usable as metric labels).
std::string_view decode_status_name(DecodeStatus s);

// Flags (FLAGS8/16/32, MODE with a table): the rows whose bits are all set.
struct FlagsValue {
  uint64_t value = 0;
  std::vector<std::string_view> names;  // in table order; point into the value tables
  uint64_t unnamed = 0;                 // bits of value no named row covers
};

// Enumerations (ENUM8/16/32): the first row equal to the value.
struct EnumValue {
  uint64_t value = 0;
  std::string_view name;  // empty when no row matches
};

// ERRNO parameters, and the result of an exit event when it is a descriptor,
// a pid or a signed 64-bit word: negative values are negated error numbers.
struct ErrnoValue {
  int64_t value = 0;
  std::string_view name;  // "ENOENT" for -2; empty for non-negative or unknown values
};

inline constexpr uint8_t kAfUnix = 1;
inline constexpr uint8_t kAfInet = 2;
inline constexpr uint8_t kAfInet6 = 10;

struct SockAddr {
  uint8_t family = 0;   // kAfUnix, kAfInet or kAfInet6
  std::string address;  // "127.0.0.1", "::1"; empty for AF_UNIX
  uint16_t port = 0;
  std::string path;  // AF_UNIX only; an abstract name arrives without its leading NUL
};

// Both ends of a socket, ordered by the direction of the operation.
struct SockTuple {
  uint8_t family = 0;
  std::string src_addr;  // AF_INET / AF_INET6
  uint16_t src_port = 0;
  std::string dst_addr;
  uint16_t dst_port = 0;
  uint64_t src_id = 0;  // AF_UNIX: kernel socket identities, 0 for no peer
  uint64_t dst_id = 0;
  std::string path;  // AF_UNIX
};

struct FdEntry {
  int64_t fd = 0;
  FlagsValue events;  // named by the poll_flags table
};

struct FdList {
  std::vector<FdEntry> entries;
};

// Which alternative a parameter holds follows from its type alone (for
// DYNAMIC, the selected entry's type), never from its value:
//   monostate        empty parameter (length 0)
//   int64_t          INT8..INT64, FD, PID (sign-extended)
//   uint64_t         UINT8..UINT64, SYSCALL_ID, SIGNAL, UID, GID, SIGSET,
//                    RELTIME, ABSTIME, MODE without a table
//   std::string      STRING, PATH, RELPATH (without the NUL)
//   vector<uint8_t>  BYTES
//   FlagsValue       FLAGS8..FLAGS32, MODE with a table
//   EnumValue        ENUM8..ENUM32
//   ErrnoValue       ERRNO; FD, PID and INT64 as the first parameter of an exit event
//   SockAddr, SockTuple, FdList
using ParamValue =
    std::variant<std::monostate, int64_t, uint64_t, std::string, std::vector<uint8_t>, FlagsValue,
                 EnumValue, ErrnoValue, SockAddr, SockTuple, FdList>;

struct DecodedParam {
  // User-provided, so that growing a vector of these does not zero-fill
  // every byte of the value storage before constructing it.
  DecodedParam() noexcept {}

  std::string_view name;  // points into the event table
  uint32_t type = 0;      // PARAM_*: the wire type read (the selected entry's for DYNAMIC)
  uint32_t fmt = FMT_NA;  // FMT_*: print format of that type
  int selector = -1;      // DYNAMIC: the selector byte; -1 otherwise
  bool empty = true;      // no value was written
  ParamValue value;
};

struct DecodedEvent {
  uint64_t timestamp_ns = 0;
  uint32_t cpu = 0;
  int64_t tid = 0;
  uint16_t type = 0;
  std::string_view name;  // points into the event table
  char dir = 'E';         // 'E' enter, 'X' exit
  std::vector<DecodedParam> params;

  // The parameter of that name, or nullptr.
  const DecodedParam* param(std::string_view param_name) const;
};

struct DecoderStats {
  uint64_t decoded = 0;
  std::array<uint64_t, kDecodeStatusCount> by_status{};  // by_status[kOk] stays 0

  uint64_t malformed(DecodeStatus s) const { return by_status[static_cast<size_t>(s)]; }
  uint64_t malformed_total() const;
};

class Decoder {
 public:
  // Decodes by the module's event table.
  Decoder();
  // Decodes by another table of event rows (indexed by event type).
  explicit Decoder(std::span<const event_desc> table);

  // One record: its header, length table and parameters. `record` may run
  // on past record_len (the rest of a ring, say); those bytes are not read.
  Expected<DecodedEvent, DecodeStatus> decode(std::span<const uint8_t> record, uint32_t cpu);

  // The same into an event whose storage is reused from call to call: with
  // a long-lived `out`, small events decode without touching the heap. On
  // error `out` holds a partial event and must not be used.
  DecodeStatus decode_into(std::span<const uint8_t> record, uint32_t cpu, DecodedEvent& out);

  const DecoderStats& stats() const { return stats_; }
  void reset_stats() { stats_ = {}; }

 private:
  DecodeStatus decode_record(std::span<const uint8_t> record, uint32_t cpu, DecodedEvent& out);

  // Names of the table's events and parameters, measured once.
  struct EventNames {
    std::string_view name;
    uint32_t first_param;  // index into param_names_
  };

  std::span<const event_desc> table_;
  std::vector<EventNames> event_names_;
  std::vector<std::string_view> param_names_;
  DecoderStats stats_;
};

// A value named by a value table's rows as the decoder names FLAGS and ENUM
// parameters: the rows whose bits are all set, and the row equal to it.
void name_flags_of(const name_value* rows, uint64_t value, FlagsValue& out);
std::string_view name_enum_of(const name_value* rows, uint64_t value);

// strace-like text of one value: numbers in the parameter's print format
// (decimal, hex "0x1f", octal "0755"), flags "A|B|0x40" with the unnamed bits
// in hex, enumerations by name, errors "-2(ENOENT)", texts and bytes quoted
// and escaped, addresses "127.0.0.1:8080", "[::1]:80", unix paths as they are.
// An empty parameter is "<empty>".
std::string format_value_text(const DecodedParam& param);
void append_value_text(std::string& out, const DecodedParam& param);

// "<seconds>.<ns> <cpu> <tid> <'>' enter or '<' exit> <name> a=1 b=..." on one line.
std::string format_event_text(const DecodedEvent& event);
void append_event_text(std::string& out, const DecodedEvent& event);

// JSON text of one value: integers as numbers, texts as strings, bytes as a
// string with everything outside printable ASCII as \u00XX, flags and
// enumerations {"value": n, "names": [...]}, errors {"value": n, "name": s},
// addresses and tuples objects with "family" ("AF_INET"...), addresses as
// text and ports as numbers, descriptor lists an array of {"fd", "events"}.
// An empty parameter is null.
std::string to_json(const DecodedParam& param);
void append_json(std::string& out, const DecodedParam& param);

// A JSON string of a text: well-formed UTF-8 kept, any other byte outside
// printable ASCII as \u00XX, so that the output is valid JSON whatever s is.
void append_json_string(std::string& out, std::string_view s);

// {"ts": ns, "cpu": n, "tid": n, "type": n, "name": s, "dir": "E"|"X",
//  "params": {name: value, ...}}
std::string to_json(const DecodedEvent& event);
void append_json(std::string& out, const DecodedEvent& event);

}  // namespace morix
