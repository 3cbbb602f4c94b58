// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "lib/ring_reader.h"

#include <atomic>
#include <cstring>

#include "lib/record_check.h"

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
  std::span<const uint8_t> bytes(data_ + tail_, avail);
  if (RecordFault f = check_record(bytes, &out->header); f != RecordFault::kNone) {
    error_ = record_fault_text(f);
    return ReadStatus::kCorrupt;
  }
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
