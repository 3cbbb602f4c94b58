// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "lib/loss.h"

#include <algorithm>
#include <atomic>

namespace morix {
namespace {

// Turns the running counters in the ring_info pages into notices of loss and totals by CPU. The
// names and the reads are generated from the same MORIX_RING_COUNTERS list as the enum, so one
// index means the same counter in all the arrays. LossTracker::poll() reads each page, adds the
// growth since the last read to the totals and reports the loss counters that moved; account()
// feeds the same totals from notices instead.
constexpr std::array<std::string_view, kCounterCount> kCounterNames = {
#define MORIX_COUNTER_NAME(name, offset, kind, ...) #name,
    MORIX_RING_COUNTERS(MORIX_COUNTER_NAME, )
#undef MORIX_COUNTER_NAME
};

// std::atomic_ref is given a non-const object, hence the cast; nothing is written. Relaxed order
// makes each load whole but says nothing about how two counters relate.
uint64_t load_relaxed(const uint64_t& v) {
  return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(v)).load(std::memory_order_relaxed);
}

}  // namespace

std::string_view counter_name(Counter c) {
  size_t i = size_t(c);
  return i < kCounterCount ? kCounterNames[i] : std::string_view("?");
}

std::optional<Counter> counter_by_name(std::string_view name) {
  for (size_t i = 0; i < kCounterCount; ++i)
    if (kCounterNames[i] == name) return Counter(i);
  return std::nullopt;
}

RingCounters& RingCounters::operator+=(const RingCounters& other) {
  for (size_t i = 0; i < kCounterCount; ++i) values[i] += other.values[i];
  return *this;
}

RingCounters RingCounters::read(const ring_info& info) {
  RingCounters out;
#define MORIX_COUNTER_READ(name, offset, kind, ...) \
  out[Counter::name] = load_relaxed(info.name);
  MORIX_RING_COUNTERS(MORIX_COUNTER_READ, )
#undef MORIX_COUNTER_READ
  return out;
}

uint64_t LossNotice::delta(Counter c) const {
  for (const CounterDelta& d : deltas)
    if (d.counter == c) return d.delta;
  return 0;
}

std::string LossNotice::describe() const {
  std::string out = "cpu " + std::to_string(cpu) + ":";
  for (const CounterDelta& d : deltas) {
    out += ' ';
    out += d.name();
    out += " +" + std::to_string(d.delta);
  }
  return out;
}

LossTracker::LossTracker(const std::vector<RingMapping>& rings) {
  for (const RingMapping& r : rings) add_ring(r.cpu, r.info);
}

// Inserts at the lower bound, which keeps rings_ sorted by CPU with one entry each. The insertion
// may move the others, so a reference got earlier must not be used after it.
LossTracker::Ring& LossTracker::ring_of(unsigned cpu) {
  auto it = std::lower_bound(rings_.begin(), rings_.end(), cpu,
                             [](const Ring& r, unsigned c) { return r.cpu < c; });
  if (it == rings_.end() || it->cpu != cpu) it = rings_.insert(it, Ring{cpu, nullptr, {}, {}});
  return *it;
}

// For a CPU already known only the page changes: its last values and totals stay.
void LossTracker::add_ring(unsigned cpu, const ring_info* info) { ring_of(cpu).info = info; }

std::vector<LossNotice> LossTracker::poll() {
  std::vector<LossNotice> out;
  for (Ring& r : rings_) {
    if (!r.info) continue;
    RingCounters now = RingCounters::read(*r.info);
    LossNotice notice{r.cpu, {}};
    for (size_t i = 0; i < kCounterCount; ++i) {
      uint64_t before = r.last.values[i];
      // With 10 before, a reading of 14 adds 4, while a reading of 3 means the counter was zeroed
      // and adds 3.
      uint64_t delta = now.values[i] >= before ? now.values[i] - before : now.values[i];
      r.total.values[i] += delta;
      // Activity counters go into the totals too but never cause a notice.
      if (delta && is_loss_counter(Counter(i))) notice.deltas.push_back({Counter(i), delta});
    }
    r.last = now;
    if (!notice.deltas.empty()) out.push_back(std::move(notice));
  }
  return out;
}

void LossTracker::account(const LossNotice& notice) {
  Ring& r = ring_of(notice.cpu);
  // Counter numbers outside the array are skipped.
  for (const CounterDelta& d : notice.deltas)
    if (size_t(d.counter) < kCounterCount) r.total[d.counter] += d.delta;
}

std::vector<LossTracker::CpuTotals> LossTracker::totals() const {
  std::vector<CpuTotals> out;
  for (const Ring& r : rings_) out.push_back({r.cpu, r.total});
  return out;
}

RingCounters LossTracker::total() const {
  RingCounters sum;
  for (const Ring& r : rings_) sum += r.total;
  return sum;
}

}  // namespace morix
