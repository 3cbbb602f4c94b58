// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The activity and loss counters of the rings, and notices of losses as the
// capture goes on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/device.h"

namespace morix {

// The counters of ring_info, in its order and under its field names:
// Counter::ev counts the hits the recorder took up, dr_buf the records lost
// to a full ring (all kinds, then dr_buf_* by kind of record), dr_pf those
// lost to page faults, pr the hits lost because the recorder was running on
// the CPU already, cs the context switches seen.
enum class Counter : uint8_t {
#define MORIX_COUNTER_ENUM(name, offset, kind, ...) name,
  MORIX_RING_COUNTERS(MORIX_COUNTER_ENUM, )
#undef MORIX_COUNTER_ENUM
};
constexpr size_t kCounterCount = RING_INFO_NUM_COUNTERS;

#define MORIX_COUNTER_SAME_INDEX(name, offset, kind, ...) \
  static_assert(size_t(Counter::name) == RING_COUNTER_##name, #name);
MORIX_RING_COUNTERS(MORIX_COUNTER_SAME_INDEX, )
#undef MORIX_COUNTER_SAME_INDEX

// "dr_buf_open_x", as ring_info names the field.
std::string_view counter_name(Counter c);
std::optional<Counter> counter_by_name(std::string_view name);

// What a counter counts: MORIX_COUNTS_ACTIVITY, _LOSS or _LOSS_PART.
constexpr int counter_kind(Counter c) {
  switch (c) {
#define MORIX_COUNTER_KIND(name, offset, kind, ...) \
  case Counter::name:                              \
    return kind;
    MORIX_RING_COUNTERS(MORIX_COUNTER_KIND, )
#undef MORIX_COUNTER_KIND
  }
  return MORIX_COUNTS_ACTIVITY;
}

// The counters of hits that left no record, totals and their parts (all but
// ev and cs).
constexpr bool is_loss_counter(Counter c) { return counter_kind(c) != MORIX_COUNTS_ACTIVITY; }

struct RingCounters {
  std::array<uint64_t, kCounterCount> values{};

  uint64_t operator[](Counter c) const { return values[size_t(c)]; }
  uint64_t& operator[](Counter c) { return values[size_t(c)]; }
  // Hits that left no record: a full ring, page faults, re-entry.
  uint64_t dropped() const {
    uint64_t n = 0;
    for (size_t i = 0; i < kCounterCount; ++i)
      if (counter_kind(Counter(i)) == MORIX_COUNTS_LOSS) n += values[i];
    return n;
  }
  RingCounters& operator+=(const RingCounters& other);

  // The kernel updates the page while we read it: each counter on its own.
  static RingCounters read(const ring_info& info);
};

struct CounterDelta {
  Counter counter;
  uint64_t delta;
  std::string_view name() const { return counter_name(counter); }
  bool operator==(const CounterDelta&) const = default;
};

// Loss counters of one ring that moved, in ring_info order.
struct LossNotice {
  unsigned cpu = 0;
  std::vector<CounterDelta> deltas;

  uint64_t delta(Counter c) const;  // 0 unless it moved
  // "cpu 2: dr_buf +5 dr_buf_open_x +5"
  std::string describe() const;
  bool operator==(const LossNotice&) const = default;
};

/*
 * Watches the counters of every ring. The module zeroes them when the
 * session opens, so they count from there; a counter that goes backwards
 * was zeroed again and counts anew.
 */
class LossTracker {
 public:
  LossTracker() = default;
  explicit LossTracker(const std::vector<RingMapping>& rings);

  void add_ring(unsigned cpu, const ring_info* info);
  // One notice per ring whose loss counters moved since the last poll.
  std::vector<LossNotice> poll();
  // Counts a notice read back from a capture as if a poll had seen it.
  void account(const LossNotice& notice);

  struct CpuTotals {
    unsigned cpu;
    RingCounters counters;
  };
  // What every ring counted, as of the last poll, by CPU.
  std::vector<CpuTotals> totals() const;
  RingCounters total() const;

 private:
  struct Ring {
    unsigned cpu;
    const ring_info* info;  // nullptr for a ring known from notices only
    RingCounters last;
    RingCounters total;
  };
  Ring& ring_of(unsigned cpu);
  std::vector<Ring> rings_;
};

}  // namespace morix
