// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The one check of a record's frame: its header, record_len, param_count
// against the event table and the length table. The ring reader, the capture
// file and the decoder all go through it, so that what one of them takes as
// a record the others take too, and a fault has one name wherever it shows.
// Parameter data is not looked at: that is the decoder's part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

extern "C" {
#include "uapi/morix_abi.h"
#include "schema/schema.h"
}

namespace morix {

// In the order the check looks for them: a record is refused for the first.
enum class RecordFault : uint8_t {
  kNone = 0,
  kShortHeader,   // fewer bytes than a record header
  kUnknownEvent,  // event type outside the event table
  kParamCount,    // param_count differs from the table's row (or is past PPM_MAX_EVENT_PARAMS)
  kRecordLength,  // record_len below a header, or past the bytes given
  kShortTable,    // record_len within the bytes but too short for its own length table
  kParamTooLong,  // a length past PPM_MAX_ARG_SIZE
  kLengthSum,     // the lengths do not add up to record_len
};

// What a reader of the record is told: "event type out of range", ...
constexpr std::string_view record_fault_text(RecordFault f) {
  switch (f) {
    case RecordFault::kNone:
      return {};
    case RecordFault::kShortHeader:
      return "partial record header";
    case RecordFault::kUnknownEvent:
      return "event type out of range";
    case RecordFault::kParamCount:
      return "parameter count differs from the event table";
    case RecordFault::kRecordLength:
    case RecordFault::kShortTable:
      return "record length out of range";
    case RecordFault::kParamTooLong:
      return "parameter longer than the maximum";
    case RecordFault::kLengthSum:
      return "parameter lengths do not add up to the record length";
  }
  return "unknown record fault";
}

// The record at the start of `bytes`, which may run on past it (the rest of
// a ring, say), against the rows of `table` (indexed by event type). The
// header is copied into *header whenever there are bytes enough for it,
// whatever else is wrong. No byte outside `bytes` is read.
inline RecordFault check_record(std::span<const uint8_t> bytes, std::span<const event_desc> table,
                                event_header* header) {
  if (bytes.size() < EVENT_HEADER_LEN) return RecordFault::kShortHeader;
  event_header& h = *header;
  std::memcpy(&h, bytes.data(), sizeof h);
  if (h.event_type >= table.size()) return RecordFault::kUnknownEvent;
  if (h.param_count != table[h.event_type].nparams || h.param_count > PPM_MAX_EVENT_PARAMS)
    return RecordFault::kParamCount;
  if (h.record_len < EVENT_HEADER_LEN || h.record_len > bytes.size())
    return RecordFault::kRecordLength;
  const size_t table_end = EVENT_HEADER_LEN + 2 * size_t{h.param_count};
  if (h.record_len < table_end) return RecordFault::kShortTable;
  size_t total = table_end;
  for (uint32_t i = 0; i < h.param_count; ++i) {
    uint16_t len;
    std::memcpy(&len, bytes.data() + EVENT_HEADER_LEN + 2 * i, sizeof len);
    if (len > PPM_MAX_ARG_SIZE) return RecordFault::kParamTooLong;
    total += len;
  }
  if (total != h.record_len) return RecordFault::kLengthSum;
  return RecordFault::kNone;
}

// The same against the module's event table.
inline RecordFault check_record(std::span<const uint8_t> bytes, event_header* header) {
  return check_record(bytes, std::span<const event_desc>(g_event_info, PPM_EVENT_MAX), header);
}

}  // namespace morix
