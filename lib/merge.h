// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Reading the rings of all CPUs as one stream in timestamp order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/device.h"
#include "lib/ring_reader.h"

namespace morix {

struct MergedRecord {
  unsigned cpu = 0;
  RecordView record;  // in the ring: valid until it is consumed
};

enum class MergeStatus {
  kRecord,   // *out holds the next record
  kEmpty,    // no ring has a record now: poll again later
  kCorrupt,  // a ring holds bytes that are no record (see corrupt_cpu())
};

/*
 * A k-way merge over the rings: each ring's records are in the order the
 * kernel wrote them, and next() hands out the oldest of the records at the
 * rings' tails (ties go to the lower CPU). A ring with nothing published
 * takes no part until it has something, so a record published late on one
 * CPU may come after younger ones of others that were there first; records
 * of one CPU never change order.
 *
 * next() never waits. The record stays in its ring until consume(), which
 * hands its bytes back to the kernel; next() again without consume() may
 * give the same record or an older one that has arrived meanwhile.
 *
 * A ring found corrupt is reported once and then left out, the other rings
 * are read on; resync() drops what it has published and takes it back.
 */
class RingMerger {
 public:
  explicit RingMerger(const std::vector<RingMapping>& rings);
  explicit RingMerger(const Device& device) : RingMerger(device.rings()) {}

  MergeStatus next(MergedRecord* out);
  // Consumes the record last handed out by next(); nothing if none.
  void consume();
  void resync(unsigned cpu);

  // The ring of the last kCorrupt, and what was wrong with it.
  unsigned corrupt_cpu() const { return corrupt_cpu_; }
  const std::string& corrupt_reason() const { return corrupt_reason_; }
  // Rings left out since they were found corrupt.
  std::vector<unsigned> parked_cpus() const;

  // Bytes published and not consumed yet, over all rings.
  uint64_t pending_bytes() const;
  size_t ring_count() const { return slots_.size(); }

 private:
  struct Slot {
    unsigned cpu;
    RingReader reader;
    RecordView head{};
    bool has_head = false;  // head holds the record at the ring's tail
    bool parked = false;
  };
  std::vector<Slot> slots_;
  int handed_out_ = -1;  // slot of the record next() gave last
  unsigned corrupt_cpu_ = 0;
  std::string corrupt_reason_;
};

}  // namespace morix
