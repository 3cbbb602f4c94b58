// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The parameters a filler or the encoder has appended to a record being
// filled: the length table first, then the data of each in turn.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
#include "encode/record_args.h"
}

namespace filled {

inline uint16_t len_of(const filler_args& args, uint32_t i) {
  uint16_t v;
  std::memcpy(&v, args.buffer + 2 * i, 2);
  return v;
}

// Data bytes of parameter i.
inline std::string data_of(const filler_args& args, uint32_t i) {
  uint32_t off = 2 * args.nargs;
  for (uint32_t k = 0; k < i; ++k) off += len_of(args, k);
  return std::string(args.buffer + off, len_of(args, i));
}

}  // namespace filled
