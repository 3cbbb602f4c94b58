// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "lib/merge.h"

#include <algorithm>

namespace morix {

// Merges the rings of all CPUs into one stream by timestamp. next() caches the tail record of each
// ring as the head of its slot, picks the oldest head and remembers its slot; consume() then
// releases that record and empties the slot, so the next scan peeks that ring again.
RingMerger::RingMerger(const std::vector<RingMapping>& rings) {
  slots_.reserve(rings.size());
  for (const RingMapping& r : rings) slots_.push_back(Slot{r.cpu, RingReader(r.info, r.data, r.dim)});
  // Ties go to the lower CPU: the first in the scan.
  std::stable_sort(slots_.begin(), slots_.end(),
                   [](const Slot& a, const Slot& b) { return a.cpu < b.cpu; });
}

MergeStatus RingMerger::next(MergedRecord* out) {
  int best = -1;
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.parked) continue;
    if (!s.has_head) {
      ReadStatus st = s.reader.peek(&s.head);
      if (st == ReadStatus::kCorrupt) {
        s.parked = true;
        if (handed_out_ == int(i)) handed_out_ = -1;
        corrupt_cpu_ = s.cpu;
        corrupt_reason_ = std::string(s.reader.last_error());
        // Leaves the scan early. Heads cached so far stay in their slots, so the next call goes on
        // without this ring and loses nothing.
        return MergeStatus::kCorrupt;
      }
      if (st == ReadStatus::kEmpty) continue;
      s.has_head = true;
    }
    if (best < 0 || s.head.header.timestamp_ns < slots_[best].head.header.timestamp_ns) best = int(i);
  }
  if (best < 0) return MergeStatus::kEmpty;
  handed_out_ = best;
  out->cpu = slots_[best].cpu;
  out->record = slots_[best].head;
  return MergeStatus::kRecord;
}

void RingMerger::consume() {
  // The slot is forgotten once consumed, so a second consume() does not release a record nobody
  // was given.
  if (handed_out_ < 0) return;
  Slot& s = slots_[handed_out_];
  s.reader.consume();
  s.has_head = false;
  handed_out_ = -1;
}

void RingMerger::resync(unsigned cpu) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.cpu != cpu) continue;
    s.reader.skip_all();
    // A cached head would point at bytes skip_all() has just given up.
    s.has_head = false;
    s.parked = false;
    if (handed_out_ == int(i)) handed_out_ = -1;
  }
}

std::vector<unsigned> RingMerger::parked_cpus() const {
  std::vector<unsigned> out;
  for (const Slot& s : slots_)
    if (s.parked) out.push_back(s.cpu);
  return out;
}

uint64_t RingMerger::pending_bytes() const {
  uint64_t total = 0;
  for (const Slot& s : slots_) total += s.reader.pending();
  return total;
}

}  // namespace morix
