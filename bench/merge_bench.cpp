// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Merging the rings of several CPUs in timestamp order, then decoding: the
// consumer side of a capture loop, events per second per core.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/decoder.h"
#include "lib/device.h"
#include "lib/merge.h"

namespace {

constexpr uint32_t kDim = 1u << 20;
constexpr uint32_t kRecordsPerRing = 20000;

// A generic syscall exit record (34 bytes), as the module writes it.
void put_record(std::vector<uint8_t>& data, uint32_t at, uint64_t ts) {
  event_header h{ts, 42, 34, 1, 2};
  std::memcpy(&data[at], &h, sizeof h);
  const uint8_t rest[8] = {2, 0, 2, 0, 41, 0, 173, 0};
  std::memcpy(&data[at + 26], rest, sizeof rest);
}

struct Rings {
  explicit Rings(unsigned cpus) : infos(cpus), data(cpus) {
    for (unsigned c = 0; c < cpus; ++c) {
      data[c].assign(2 * kDim, 0);
      uint32_t at = 0;
      // CPUs interleave in time: record i of CPU c at ts = i * cpus + c.
      for (uint32_t i = 0; i < kRecordsPerRing; ++i, at += 34) put_record(data[c], at, i * cpus + c);
      infos[c] = {};
      infos[c].head = at;
      maps.push_back({c, &infos[c], data[c].data(), kDim});
    }
  }
  void rewind() {
    for (auto& i : infos) i.tail = 0;
  }
  std::vector<ring_info> infos;
  std::vector<std::vector<uint8_t>> data;
  std::vector<morix::RingMapping> maps;
};

// Merges the four rings to the end, handing each record to on_record.
template <class OnRecord>
void merge_all(benchmark::State& state, OnRecord on_record) {
  Rings rings(4);
  uint64_t n = 0;
  for (auto _ : state) {
    rings.rewind();
    morix::RingMerger merger(rings.maps);
    morix::MergedRecord rec;
    while (merger.next(&rec) == morix::MergeStatus::kRecord) {
      on_record(rec);
      merger.consume();
      ++n;
    }
  }
  state.counters["events/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

void BM_MergeFourCpus(benchmark::State& state) {
  merge_all(state, [](const morix::MergedRecord& rec) {
    uint64_t ts = rec.record.header.timestamp_ns;
    benchmark::DoNotOptimize(ts);
  });
}

void BM_MergeAndDecodeFourCpus(benchmark::State& state) {
  morix::Decoder decoder;
  morix::DecodedEvent ev;
  merge_all(state, [&](const morix::MergedRecord& rec) {
    benchmark::DoNotOptimize(decoder.decode_into(rec.record.bytes, rec.cpu, ev));
  });
}

BENCHMARK(BM_MergeFourCpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeAndDecodeFourCpus)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
