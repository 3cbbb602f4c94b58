// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Decoder throughput on one core: small records decoded into a reused event
// (how a capture loop runs) and into a fresh one, a stream of mixed records
// walked as a ring is, and the text and JSON renderings of decoded events.
// Read items_per_second as events per second. Build Release (-O3).
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/decoder.h"
#include "tests/support/records.h"

extern "C" {
#include "capture/morix_abi.h"
}

namespace {

using morix_test::Bytes;
using morix_test::le;
using morix_test::text;

Bytes record(uint16_t type, const std::vector<Bytes>& params) {
  return morix_test::make_record(type, params, 1700000000123456789ull, 4242);
}

// 34 bytes: the generic system-call exit.
Bytes syscall_exit() { return record(PPME_SYSCALL_X, {le<uint16_t>(221), le<uint16_t>(221)}); }

// An openat exit with a path too long for the short-string buffer.
Bytes openat_exit() {
  return record(PPME_OPENAT_X, {le<int64_t>(3), le<int64_t>(-100),
                                text("/usr/lib/x86_64-linux-gnu/libc.so.6"), le<uint32_t>(0x1001),
                                le<uint32_t>(0), le<uint32_t>(0x803), le<uint64_t>(1234567)});
}

Bytes read_exit() {
  Bytes data(64, 'x');
  return record(PPME_READ_X, {le<int64_t>(64), data, le<int64_t>(5), le<uint32_t>(4096)});
}

Bytes connect_exit() {
  const uint8_t tuple[] = {2, 10, 0, 0, 5, 0xca, 0xa8, 93, 184, 216, 34, 0xbb, 0x01};
  const uint8_t addr[] = {2, 93, 184, 216, 34, 0xbb, 0x01};
  return record(PPME_CONNECT_X, {le<int64_t>(-115), Bytes(std::begin(tuple), std::end(tuple)),
                                 le<int64_t>(5), Bytes(std::begin(addr), std::end(addr))});
}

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
      std::memcpy(&len, rest.data() + 16, sizeof len);
      rest = rest.subspan(len);
      ++events;
    }
    benchmark::ClobberMemory();
  }
  if (d.stats().malformed_total()) state.SkipWithError("stream did not decode");
  state.SetItemsProcessed(events);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

void format_text(benchmark::State& state, const Bytes& r) {
  morix::Decoder d;
  morix::DecodedEvent ev;
  if (d.decode_into(r, 0, ev) != morix::DecodeStatus::kOk) state.SkipWithError("no event");
  std::string out;
  for (auto _ : state) {
    out.clear();
    morix::append_event_text(out, ev);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void format_json(benchmark::State& state, const Bytes& r) {
  morix::Decoder d;
  morix::DecodedEvent ev;
  if (d.decode_into(r, 0, ev) != morix::DecodeStatus::kOk) state.SkipWithError("no event");
  std::string out;
  for (auto _ : state) {
    out.clear();
    morix::append_json(out, ev);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TextSyscallExit(benchmark::State& state) { format_text(state, syscall_exit()); }
void BM_TextOpenatExit(benchmark::State& state) { format_text(state, openat_exit()); }
void BM_TextConnectExit(benchmark::State& state) { format_text(state, connect_exit()); }
void BM_JsonSyscallExit(benchmark::State& state) { format_json(state, syscall_exit()); }
void BM_JsonOpenatExit(benchmark::State& state) { format_json(state, openat_exit()); }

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
