// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Cost of recording one event, against the floor of writing the same record
// bytes with memcpy and publishing head with a release store.
#include <atomic>
#include <string>
#include <string_view>
#include <tuple>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "sim.h"

extern "C" {
#include <asm/ptrace.h>

#include "bench/bench_consumer.h"
#include "capture/consumer.h"
#include "capture/offers.h"
#include "capture/recorder.h"
#include "schema/schema.h"
}

namespace {

constexpr unsigned long kDim = 1ul << 20;
constexpr uint32_t kGetppid = 173;  // generic syscall exit
constexpr uint32_t kGetuid = 174;   // getuid exit: autofill of the return value
constexpr uint32_t kGetuidExit = 203;

struct Fixture {
  Fixture() {
    sim::set_cpus(1, 1);
    consumer = bench_consumer_create(kDim);
    ring = bench_consumer_ring(consumer, 0);
  }
  ~Fixture() { bench_consumer_destroy(consumer); }

  // The reader keeps up: everything published so far is consumed.
  void drain() { ring->info->tail = ring->info->head; }

  capture_consumer* consumer;
  ring_context* ring;
};

// The probe's share (building the offer of a system-call exit) and the
// recording, as one event costs them.
__attribute__((noinline)) int record_one(capture_consumer* c, uint32_t type, uint32_t flags,
                                         uint64_t ts, pt_regs* regs, long nr) {
  event_offer o;
  probe_data pd;
  offer_start(&o, &pd, type, flags, TP_SYS_EXIT, ts);
  offer_syscall(&o, &pd, regs, nr);
  return record_event_consumer(c, &o);
}

void run_recorder(benchmark::State& state, uint32_t nr, uint32_t type, uint32_t flags,
                  bool raw_calls = false) {
  Fixture f;
  f.consumer->raw_calls = raw_calls;
  pt_regs regs{};
  regs.syscallno = nr;
  regs.regs[0] = 1000;
  uint64_t ts = 1'700'000'000'000'000'000ull;
  for (auto _ : state) {
    benchmark::DoNotOptimize(record_one(f.consumer, type, flags, ts++, &regs, nr));
    f.drain();
  }
  state.counters["dropped"] = static_cast<double>(f.ring->info->dr_buf);
}

void BM_RecordGenericExit(benchmark::State& state) {
  run_recorder(state, kGetppid, PPME_SYSCALL_X, UF_DROP);
}

// The same call for a consumer with raw calls on: syscall_raw, 104 bytes.
void BM_RecordRawExit(benchmark::State& state) {
  run_recorder(state, kGetppid, PPME_SYSCALL_X, UF_DROP, true);
}

void BM_RecordAutofillExit(benchmark::State& state) {
  run_recorder(state, kGetuid, kGetuidExit, UF_USED);
}

// The floor: the same bytes as a generic exit record, copied and published.
__attribute__((noinline)) void floor_write(char* buf, uint32_t& head, const char* rec,
                                           uint32_t len) {
  std::memcpy(buf + head, rec, len);
  uint32_t next = (head + len) & (kDim - 1);
  std::atomic_ref<uint32_t>(head).store(next, std::memory_order_release);
}

void BM_FloorMemcpyPublish(benchmark::State& state) {
  std::vector<char> buf(kDim + RING_OVERFLOW_BYTES);
  char rec[34] = {};
  event_header h{0, 1, 34, PPME_SYSCALL_X, 2};
  std::memcpy(rec, &h, sizeof h);
  uint32_t head = 0;
  for (auto _ : state) {
    floor_write(buf.data(), head, rec, sizeof rec);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_RecordGenericExit);
BENCHMARK(BM_RecordRawExit);
BENCHMARK(BM_RecordAutofillExit);
BENCHMARK(BM_FloorMemcpyPublish);

// A fixed number of events through each path, for counting instructions
// with callgrind (--toggle-collect on record_one and floor_write).
void count_mode(uint64_t n) {
  Fixture f;
  pt_regs regs{};
  for (auto [nr, type, flags] : {std::tuple{kGetppid, uint32_t{PPME_SYSCALL_X}, UF_DROP},
                                 std::tuple{kGetuid, kGetuidExit, UF_USED}}) {
    regs.syscallno = nr;
    for (uint64_t i = 0; i < n; ++i) {
      record_one(f.consumer, type, flags, 1'700'000'000'000'000'000ull + i, &regs, nr);
      f.drain();
    }
  }
  std::vector<char> buf(kDim + RING_OVERFLOW_BYTES);
  char rec[34] = {};
  uint32_t head = 0;
  for (uint64_t i = 0; i < n; ++i) floor_write(buf.data(), head, rec, sizeof rec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--count") {
    count_mode(std::stoull(argv[2]));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
