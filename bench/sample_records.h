// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Records the benchmarks decode and print: small events of the kinds a
// capture is made of.
#pragma once

#include <iterator>
#include <vector>

#include "tests/support/records.h"

namespace morix_bench {

using morix_test::Bytes;
using morix_test::le;
using morix_test::text;

// The thread every sample record names.
constexpr int64_t kSampleTid = 4242;

inline Bytes record(uint16_t type, const std::vector<Bytes>& params) {
  return morix_test::make_record(type, params, 1700000000123456789ull, kSampleTid);
}

// 34 bytes: the generic system-call exit.
inline Bytes syscall_exit() { return record(PPME_SYSCALL_X, {le<uint16_t>(221), le<uint16_t>(221)}); }

// An openat exit with a path too long for the short-string buffer.
inline Bytes openat_exit() {
  return record(PPME_OPENAT_X, {le<int64_t>(3), le<int64_t>(-100),
                                text("/usr/lib/x86_64-linux-gnu/libc.so.6"), le<uint32_t>(0x1001),
                                le<uint32_t>(0), le<uint32_t>(0x803), le<uint64_t>(1234567)});
}

inline Bytes read_exit() {
  Bytes data(64, 'x');
  return record(PPME_READ_X, {le<int64_t>(64), data, le<int64_t>(5), le<uint32_t>(4096)});
}

inline Bytes connect_exit() {
  const uint8_t tuple[] = {2, 10, 0, 0, 5, 0xca, 0xa8, 93, 184, 216, 34, 0xbb, 0x01};
  const uint8_t addr[] = {2, 93, 184, 216, 34, 0xbb, 0x01};
  return record(PPME_CONNECT_X, {le<int64_t>(-115), Bytes(std::begin(tuple), std::end(tuple)),
                                 le<int64_t>(5), Bytes(std::begin(addr), std::end(addr))});
}

}  // namespace morix_bench
