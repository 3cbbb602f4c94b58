// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Records built in tests and benchmarks as the module lays them out: header,
// length table, parameter data, with the lengths computed.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include "uapi/morix_abi.h"
#include "schema/schema.h"
}

namespace morix_test {

using Bytes = std::vector<uint8_t>;

// The value's bytes, little-endian as the machines we run on.
template <class T>
Bytes le(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// A text parameter: the characters and the NUL.
// A record's frame exactly as given, right or wrong: the header's fields,
// the lengths, then data_bytes bytes of data (0xab).
inline Bytes raw_frame(uint16_t type, uint32_t param_count, uint32_t record_len,
                       const std::vector<uint16_t>& lens, size_t data_bytes = 0) {
  event_header h{};
  h.timestamp_ns = 1;
  h.thread_id = 2;
  h.record_len = record_len;
  h.event_type = type;
  h.param_count = param_count;
  Bytes out(sizeof h);
  std::memcpy(out.data(), &h, sizeof h);
  for (uint16_t l : lens) {
    out.push_back(uint8_t(l));
    out.push_back(uint8_t(l >> 8));
  }
  out.resize(out.size() + data_bytes, 0xab);
  return out;
}

inline Bytes text(std::string_view s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// A record of type with these parameter data, in order.
inline Bytes make_record(uint16_t type, const std::vector<Bytes>& params, uint64_t ts = 1,
                         int64_t tid = 2) {
  size_t len = EVENT_HEADER_LEN + 2 * params.size();
  for (const Bytes& p : params) len += p.size();
  event_header h{};
  h.timestamp_ns = ts;
  h.thread_id = tid;
  h.record_len = static_cast<uint32_t>(len);
  h.event_type = type;
  h.param_count = static_cast<uint32_t>(params.size());
  Bytes b(sizeof h);
  std::memcpy(b.data(), &h, sizeof h);
  for (const Bytes& p : params) {
    b.push_back(static_cast<uint8_t>(p.size()));
    b.push_back(static_cast<uint8_t>(p.size() >> 8));
  }
  for (const Bytes& p : params) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A record of type with the parameters named in values, by the event
// table's names; every other parameter is empty.
inline Bytes named_record(uint16_t type, const std::map<std::string, Bytes>& values,
                          uint64_t ts = 1, int64_t tid = 2) {
  const event_desc& d = g_event_info[type];
  std::vector<Bytes> params(d.nparams);
  for (uint32_t i = 0; i < d.nparams; i++) {
    auto it = values.find(d.params[i].name);
    if (it != values.end()) params[i] = it->second;
  }
  return make_record(type, params, ts, tid);
}

}  // namespace morix_test
