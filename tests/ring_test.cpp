// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Writing records into a ring and publishing them by the head/tail protocol.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"

extern "C" {
#include "capture/recorder.h"
#include "encode/encoder.h"
#include "capture/consumer.h"
#include "schema/schema.h"
}

namespace {

TEST(RingSpace, FreeRoom) {
  struct Case {
    uint32_t head, tail, dim, free;
  };
  const Case cases[] = {
      {0, 0, 8388608, 8388607},  // empty
      {100, 101, 16384, 0},      // full: one byte stays empty
      {101, 100, 16384, 16382},  //
      {16383, 0, 16384, 0},      // full across the end
      {0, 16383, 16384, 16382},
      {5000, 5000, 16384, 16383},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ring_free_space(c.head, c.tail, c.dim), c.free) << c.head << " " << c.tail;
}

TEST(RingSpace, RecordRoomNearTheEnd) {
  const uint32_t d = 65536;
  // Otherwise empty ring: a record may spill 8191 bytes past the end.
  EXPECT_EQ(ring_record_room(d - 10, d - 10, d), 10u + 8191u);
  // The free room is the tighter bound.
  EXPECT_EQ(ring_record_room(d - 10, 5, d), 14u);
  EXPECT_EQ(ring_record_room(0, 0, d), d - 1);
  EXPECT_EQ(ring_record_room(100, 101, d), 0u);
}

// A ring data buffer with its overflow area, and a reader working on it.
class RingTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kDim = 16384;

  void SetUp() override {
    buf_.assign(kDim + RING_OVERFLOW_BYTES, 0);
    info_ = {};
  }

  // The bytes a reader sees at offset off: the ring proper shown twice.
  std::string view(uint32_t off, uint32_t len) const {
    std::string s;
    for (uint32_t i = 0; i < len; ++i) s.push_back(buf_[(off + i) % kDim]);
    return s;
  }

  // Writes a record of event type `type` at head with the given parameters
  // pushed by `fill`, publishes it and returns its bytes as the reader sees them.
  template <class Fill>
  std::string write_record(uint32_t type, uint64_t ts, int64_t tid, Fill fill) {
    uint32_t head = info_.head;
    uint32_t nparams = g_event_info[type].nparams;
    ring_write_header(buf_.data(), head, ts, tid, type, nparams);
    filler_args a{};
    filler_args_start(&a, &consumer_.settings, buf_.data() + head + EVENT_HEADER_LEN,
                      ring_record_room(head, info_.tail, kDim) - EVENT_HEADER_LEN, type, nparams);
    fill(&a);
    EXPECT_EQ(a.curarg, nparams);
    uint32_t len = a.data_offset + EVENT_HEADER_LEN;
    ring_publish(&info_, buf_.data(), kDim, head, len);
    return view(head, len);
  }

  std::vector<char> buf_;
  ring_info info_{};
  capture_consumer consumer_{};
};

TEST_F(RingTest, RecordLayout) {
  std::string rec = write_record(PPME_SYSCALL_X, 0x1122334455667788ull, -7, [](filler_args* a) {
    ASSERT_EQ(val_to_ring(a, 159, 0, false, 0), FILL_OK);
    ASSERT_EQ(val_to_ring(a, 0, 0, false, 0), FILL_OK);
  });
  ASSERT_EQ(rec.size(), 34u);  // 26 + 2 * 2 + 2 + 2
  event_header h;
  std::memcpy(&h, rec.data(), sizeof h);
  EXPECT_EQ(h.timestamp_ns, 0x1122334455667788ull);
  EXPECT_EQ(h.thread_id, -7);
  EXPECT_EQ(h.record_len, 34u);
  EXPECT_EQ(h.event_type, PPME_SYSCALL_X);
  EXPECT_EQ(h.param_count, 2u);
  EXPECT_EQ(rec.substr(26), std::string("\x02\x00\x02\x00\x9f\x00\x00\x00", 8));
  EXPECT_EQ(info_.head, 34u);
}

TEST_F(RingTest, RecordWithoutParametersIsTheHeaderAlone) {
  std::string rec = write_record(PPME_EXECVE_1_E, 1, 1, [](filler_args*) {});
  EXPECT_EQ(rec.size(), 26u);
}

TEST_F(RingTest, AllEmptyParameters) {
  std::string rec = write_record(PPME_KEYCTL_X, 1, 1, [](filler_args* a) {
    for (int i = 0; i < 6; ++i) ASSERT_EQ(push_empty_param(a), FILL_OK);
  });
  EXPECT_EQ(rec.size(), 38u);
}

// A record that reaches the end of the ring, or crosses it: the reader sees
// at its start the very bytes the record has where it does not wrap, what
// was written past the end is copied back to the start and nothing more, and
// the head moves past the record round the ring.
TEST_F(RingTest, RecordsAtTheEndOfTheRing) {
  std::vector<char> data(300 - 26 - 8 - 8 - 8 - 4);
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i);
  // A read exit with 242 data bytes: 300 bytes in all.
  auto read_exit = [&](filler_args* a) {
    ASSERT_EQ(val_to_ring(a, 242, 0, false, 0), FILL_OK);
    ASSERT_EQ(val_to_ring(a, reinterpret_cast<uintptr_t>(data.data()), data.size(), false, 0),
              FILL_OK);
    ASSERT_EQ(val_to_ring(a, 3, 0, false, 0), FILL_OK);
    ASSERT_EQ(val_to_ring(a, 242, 0, false, 0), FILL_OK);
  };
  // The generic exit: 34 bytes.
  auto syscall_exit = [](uint64_t id, uint64_t native) {
    return [=](filler_args* a) {
      ASSERT_EQ(val_to_ring(a, id, 0, false, 0), FILL_OK);
      ASSERT_EQ(val_to_ring(a, native, 0, false, 0), FILL_OK);
    };
  };
  struct Case {
    const char* name;
    uint32_t start;
    uint32_t type;
    std::function<void(filler_args*)> fill;
    uint32_t len;
  };
  const Case cases[] = {
      {"spills 200 bytes", kDim - 100, PPME_READ_X, read_exit, 300},
      {"header crosses the end", kDim - 10, PPME_SYSCALL_X, syscall_exit(1, 2), 34},
      {"ends exactly at the end", kDim - 34, PPME_SYSCALL_X, syscall_exit(1, 2), 34},
      // The last byte of nativeID alone lands at the start.
      {"spills one byte", kDim - 33, PPME_SYSCALL_X, syscall_exit(1, 0x7f00), 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    info_ = {};
    const std::string whole = write_record(c.type, 42, 43, c.fill);
    ASSERT_EQ(whole.size(), c.len);

    std::fill(buf_.begin(), buf_.end(), char(0x5a));
    info_ = {};
    info_.head = info_.tail = c.start;
    const std::string rec = write_record(c.type, 42, 43, c.fill);
    EXPECT_EQ(rec, whole);
    EXPECT_EQ(info_.head, (c.start + c.len) % kDim);
    const uint32_t spill = c.start + c.len > kDim ? c.start + c.len - kDim : 0;
    EXPECT_EQ(std::memcmp(buf_.data(), buf_.data() + kDim, spill), 0);
    EXPECT_EQ(buf_[spill], 0x5a) << "copied back past the record";
    event_header h;
    std::memcpy(&h, rec.data(), sizeof h);
    EXPECT_EQ(h.timestamp_ns, 42u);
    EXPECT_EQ(h.thread_id, 43);
    EXPECT_EQ(h.record_len, c.len);
  }
}

TEST_F(RingTest, RecordsReadBackInOrder) {
  std::vector<uint32_t> starts;
  for (uint64_t i = 0; i < 2000; ++i) {
    starts.push_back(info_.head);
    write_record(PPME_SYSCALL_X, i, 1, [&](filler_args* a) {
      ASSERT_EQ(val_to_ring(a, i, 0, false, 0), FILL_OK);
      ASSERT_EQ(val_to_ring(a, i, 0, false, 0), FILL_OK);
    });
    info_.tail = info_.head;  // consumed at once
  }
  // Walk the last records as a reader would, from an earlier tail.
  uint32_t tail = starts[1990];
  for (uint64_t i = 1990; i < 2000; ++i) {
    event_header h;
    std::string hb = view(tail, sizeof h);
    std::memcpy(&h, hb.data(), sizeof h);
    EXPECT_EQ(h.timestamp_ns, i);
    tail = (tail + h.record_len) % kDim;
  }
  EXPECT_EQ(tail, info_.head);
}

}  // namespace
