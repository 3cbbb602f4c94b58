// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "lib/ring_reader.h"

#include <atomic>
#include <cstring>

#include "lib/schema_info.h"

namespace morix {
namespace {

uint32_t load_acquire(uint32_t& v) { return std::atomic_ref<uint32_t>(v).load(std::memory_order_acquire); }
void store_release(uint32_t& v, uint32_t x) {
  std::atomic_ref<uint32_t>(v).store(x, std::memory_order_release);
}

uint16_t read_u16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

uint16_t RecordView::param_len(uint32_t i) const {
  return read_u16(bytes.data() + EVENT_HEADER_LEN + 2 * i);
}

std::span<const uint8_t> RecordView::param(uint32_t i) const {
  size_t off = EVENT_HEADER_LEN + 2 * size_t{header.param_count};
  for (uint32_t k = 0; k < i; ++k) off += param_len(k);
  return bytes.subspan(off, param_len(i));
}

std::string_view validate_record(std::span<const uint8_t> bytes, const event_header& h) {
  if (h.event_type >= PPM_EVENT_MAX) return "event type out of range";
  if (h.param_count != event_info(h.event_type).nparams)
    return "parameter count differs from the event table";
  size_t table_end = EVENT_HEADER_LEN + 2 * size_t{h.param_count};
  if (h.record_len < table_end || h.record_len > bytes.size()) return "record length out of range";
  size_t total = table_end;
  for (uint32_t i = 0; i < h.param_count; ++i) {
    uint16_t len = read_u16(bytes.data() + EVENT_HEADER_LEN + 2 * i);
    if (len > PPM_MAX_ARG_SIZE) return "parameter longer than the maximum";
    total += len;
  }
  if (total != h.record_len) return "parameter lengths do not add up to the record length";
  return {};
}

RingReader::RingReader(ring_info* info, const uint8_t* data, uint32_t dim)
    : info_(info), data_(data), dim_(dim), tail_(load_acquire(info->tail) % dim) {}

uint32_t RingReader::pending() const {
  uint32_t head = load_acquire(info_->head);
  if (head >= dim_) return 0;  // not a position the kernel writes
  return head >= tail_ ? head - tail_ : dim_ - tail_ + head;
}

ReadStatus RingReader::peek(RecordView* out) {
  peeked_len_ = 0;
  // The ring_info page is writable by anyone who maps it: a head outside
  // the ring must not make us read past the data mapping.
  if (load_acquire(info_->head) >= dim_) {
    error_ = "head outside the ring";
    return ReadStatus::kCorrupt;
  }
  uint32_t avail = pending();
  if (avail == 0) return ReadStatus::kEmpty;
  const uint8_t* p = data_ + tail_;
  if (avail < EVENT_HEADER_LEN) {
    error_ = "partial record header";
    return ReadStatus::kCorrupt;
  }
  std::memcpy(&out->header, p, sizeof out->header);
  std::span<const uint8_t> bytes(p, avail);
  error_ = validate_record(bytes, out->header);
  if (!error_.empty()) return ReadStatus::kCorrupt;
  out->bytes = bytes.first(out->header.record_len);
  peeked_len_ = out->header.record_len;
  return ReadStatus::kRecord;
}

void RingReader::consume() {
  if (!peeked_len_) return;
  tail_ = (tail_ + peeked_len_) % dim_;
  peeked_len_ = 0;
  // Pairs with the kernel's read of tail when it computes the free room.
  store_release(info_->tail, tail_);
}

void RingReader::skip_all() {
  uint32_t head = load_acquire(info_->head);
  if (head >= dim_) return;
  tail_ = head;
  peeked_len_ = 0;
  store_release(info_->tail, tail_);
}

}  // namespace morix
