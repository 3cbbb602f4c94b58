// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Decoder throughput on one core: small records decoded into a reused event
// (how a capture loop runs) and into a fresh one, a stream of mixed records
// walked as a ring is, and the text and JSON renderings of decoded events.
// Read items_per_second as events per second. Build Release (-O3).
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/sample_records.h"
#include "lib/decoder.h"

extern "C" {
#include "uapi/morix_abi.h"
}

namespace {

using namespace morix_bench;

void decode_reused(benchmark::State& state, const Bytes& r) {
  morix::Decoder d;
  morix::DecodedEvent ev;
  for (auto _ : state) {
    auto s = d.decode_into(r, 0, ev);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(ev.params.data());
  }
  if (d.stats().malformed_total()) state.SkipWithError("record did not decode");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(r.size()));
}

void decode_fresh(benchmark::State& state, const Bytes& r) {
  morix::Decoder d;
  for (auto _ : state) {
    auto ev = d.decode(r, 0);
    benchmark::DoNotOptimize(ev);
  }
  if (d.stats().malformed_total()) state.SkipWithError("record did not decode");
  state.SetItemsProcessed(state.iterations());
}

void BM_DecodeSyscallExit(benchmark::State& state) { decode_reused(state, syscall_exit()); }
void BM_DecodeSyscallExitFresh(benchmark::State& state) { decode_fresh(state, syscall_exit()); }
void BM_DecodeOpenatExit(benchmark::State& state) { decode_reused(state, openat_exit()); }
void BM_DecodeOpenatExitFresh(benchmark::State& state) { decode_fresh(state, openat_exit()); }
void BM_DecodeReadExit(benchmark::State& state) { decode_reused(state, read_exit()); }
void BM_DecodeConnectExit(benchmark::State& state) { decode_reused(state, connect_exit()); }

// Records back to back as in a ring, walked by record_len; every record is
// decoded into the one event.
void BM_DecodeMixedStream(benchmark::State& state) {
  Bytes stream;
  const Bytes kinds[] = {syscall_exit(), syscall_exit(), openat_exit(),
                         read_exit(),    syscall_exit(), connect_exit()};
  for (int i = 0; i < 256; ++i) {
    const Bytes& k = kinds[i % std::size(kinds)];
    stream.insert(stream.end(), k.begin(), k.end());
  }
  morix::Decoder d;
  morix::DecodedEvent ev;
  int64_t events = 0;
  for (auto _ : state) {
    std::span<const uint8_t> rest(stream);
    while (!rest.empty()) {
      if (d.decode_into(rest, 0, ev) != morix::DecodeStatus::kOk) break;
      uint32_t len;
      std::memcpy(&len, rest.data() + offsetof(event_header, record_len), sizeof len);
      rest = rest.subspan(len);
      ++events;
    }
    benchmark::ClobberMemory();
  }
  if (d.stats().malformed_total()) state.SkipWithError("stream did not decode");
  state.SetItemsProcessed(events);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

// Renders one decoded event over and over into a kept buffer.
template <class Render>
void format(benchmark::State& state, const Bytes& r, Render render) {
  morix::Decoder d;
  morix::DecodedEvent ev;
  if (d.decode_into(r, 0, ev) != morix::DecodeStatus::kOk) state.SkipWithError("no event");
  std::string out;
  for (auto _ : state) {
    out.clear();
    render(out, ev);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void as_text(std::string& out, const morix::DecodedEvent& ev) { morix::append_event_text(out, ev); }
void as_json(std::string& out, const morix::DecodedEvent& ev) { morix::append_json(out, ev); }

void BM_TextSyscallExit(benchmark::State& state) { format(state, syscall_exit(), as_text); }
void BM_TextOpenatExit(benchmark::State& state) { format(state, openat_exit(), as_text); }
void BM_TextConnectExit(benchmark::State& state) { format(state, connect_exit(), as_text); }
void BM_JsonSyscallExit(benchmark::State& state) { format(state, syscall_exit(), as_json); }
void BM_JsonOpenatExit(benchmark::State& state) { format(state, openat_exit(), as_json); }

// Decode and render, as a strace-like printer does per event.
void BM_DecodeAndTextOpenatExit(benchmark::State& state) {
  const Bytes r = openat_exit();
  morix::Decoder d;
  morix::DecodedEvent ev;
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (d.decode_into(r, 0, ev) == morix::DecodeStatus::kOk) morix::append_event_text(out, ev);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_DecodeSyscallExit);
BENCHMARK(BM_DecodeSyscallExitFresh);
BENCHMARK(BM_DecodeOpenatExit);
BENCHMARK(BM_DecodeOpenatExitFresh);
BENCHMARK(BM_DecodeReadExit);
BENCHMARK(BM_DecodeConnectExit);
BENCHMARK(BM_DecodeMixedStream);
BENCHMARK(BM_TextSyscallExit);
BENCHMARK(BM_TextOpenatExit);
BENCHMARK(BM_TextConnectExit);
BENCHMARK(BM_JsonSyscallExit);
BENCHMARK(BM_JsonOpenatExit);
BENCHMARK(BM_DecodeAndTextOpenatExit);

BENCHMARK_MAIN();
