// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Reading the records of one mapped ring by the head/tail protocol.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

extern "C" {
#include "uapi/morix_abi.h"
}

namespace morix {

// One record as it lies in the ring; valid until the reader moves past it.
struct RecordView {
  event_header header;                // copied out: the ring bytes are unaligned
  std::span<const uint8_t> bytes;     // the whole record, header included

  uint16_t param_len(uint32_t i) const;
  // Data of parameter i (bounds were checked when the record was read).
  std::span<const uint8_t> param(uint32_t i) const;
};

enum class ReadStatus {
  kRecord,   // a record is available
  kEmpty,    // nothing published past tail
  kCorrupt,  // the bytes at tail are not a valid record (lib/record_check.h); the ring cannot be read on
};

// Reader of one ring. `info` is the mapped ring_info page, `data` the data
// mapping of 2 * dim bytes (the ring proper twice in a row), so that a record
// that wraps around dim is contiguous at data + tail.
class RingReader {
 public:
  RingReader(ring_info* info, const uint8_t* data, uint32_t dim);

  // Looks at the record at tail without consuming it.
  ReadStatus peek(RecordView* out);
  // Consumes the record last returned by peek.
  void consume();
  // Consumes everything published so far.
  void skip_all();

  // Bytes published and not consumed yet.
  uint32_t pending() const;
  const ring_info& info() const { return *info_; }
  std::string_view last_error() const { return error_; }

 private:
  ring_info* info_;
  const uint8_t* data_;
  uint32_t dim_;
  uint32_t tail_;
  uint32_t peeked_len_ = 0;
  std::string_view error_;
};

}  // namespace morix
