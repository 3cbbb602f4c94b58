// SPDX-License-Identifier: GPL-2.0-only OR MIT
// morixdump's whole line per event, as it writes them: filters, the thread's
// command name from the process table, the time of day, the text or JSON
// line, written to /dev/null through stdio. Read items_per_second as lines
// per second. Build Release (-O3).
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/sample_records.h"
#include "lib/decoder.h"
#include "tools/morixdump_printer.h"

namespace {

using namespace morix_bench;

constexpr int64_t kTid = kSampleTid;

void print_lines(benchmark::State& state, const Bytes& record, bool json) {
  morix::Decoder decoder;
  morix::DecodedEvent ev;
  if (decoder.decode_into(record, 0, ev) != morix::DecodeStatus::kOk) {
    state.SkipWithError("record did not decode");
    return;
  }
  std::FILE* out = std::fopen("/dev/null", "w");
  morixdump::Options o;
  o.json = json;
  morixdump::Io io;
  io.out = out;
  morixdump::Printer printer(o, io, false, MORIX_SYSCALLS_ARM64);
  printer.procs().put({kTid, kTid, 1, "cat", "/usr/bin/cat"});
  uint64_t ts = 1766275445123456789ull;
  for (auto _ : state) {
    ev.timestamp_ns = ts += 1000;  // a new second now and then, as in a capture
    printer.event(ev);
  }
  std::fclose(out);
  state.SetItemsProcessed(state.iterations());
}

void BM_TextLineSyscallExit(benchmark::State& state) { print_lines(state, syscall_exit(), false); }
void BM_TextLineOpenatExit(benchmark::State& state) { print_lines(state, openat_exit(), false); }
void BM_JsonLineSyscallExit(benchmark::State& state) { print_lines(state, syscall_exit(), true); }
void BM_JsonLineOpenatExit(benchmark::State& state) { print_lines(state, openat_exit(), true); }

BENCHMARK(BM_TextLineSyscallExit);
BENCHMARK(BM_TextLineOpenatExit);
BENCHMARK(BM_JsonLineSyscallExit);
BENCHMARK(BM_JsonLineOpenatExit);

}  // namespace

BENCHMARK_MAIN();
