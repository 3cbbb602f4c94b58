// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The consumer library's ring reader over the real mappings of a ring:
// order, the tail it hands back to the kernel, and bytes at tail that are
// not a record.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "support/kernel_nr.h"
#include "support/recorder_harness.h"
#include "support/records.h"

namespace {

using morix_test::raw_frame;

using morix::ReadStatus;
using morix::RecordView;
using rec::SyscallHit;

class ReaderTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kUser = 0x30000000;

  virtual uint32_t ring_size() const { return rec::kSmallRing; }

  void SetUp() override {
    rec::set_ring_size(ring_size());
    sim::set_wall_clock_ns(7 * 1000000000ull);
    actor_.memory().map(kUser, sim::AddressSpace::page_size);
    cap_ = std::make_unique<rec::Capture>(owner_);
    cap_->enable_tracepoints({TP_SYS_EXIT});
    cap_->enable_syscalls({kernel_nr::chdir, kernel_nr::getsockname});
    dim_ = cap_->dim();
  }
  void TearDown() override { cap_.reset(); }

  // A 26-byte record.
  int publish_small(uint64_t ts) {
    SyscallHit h = SyscallHit::exit(kernel_nr::getsockname, 0);
    return rec::offer(cap_->consumer(), PPME_GETSOCKNAME_X, UF_USED, ts, h.data(), TP_SYS_EXIT);
  }
  // A chdir record of 39 + path.size() bytes.
  int publish_chdir(uint64_t ts, std::string_view path) {
    actor_.memory().write_cstr(kUser, path);
    SyscallHit h = SyscallHit::exit(kernel_nr::chdir, 0, {kUser});
    return rec::offer(cap_->consumer(), PPME_CHDIR_X, UF_USED, ts, h.data(), TP_SYS_EXIT);
  }

  // Puts raw bytes into the ring at pos as the kernel would, and publishes
  // up to pos + published.
  void put_raw(uint32_t pos, const std::vector<uint8_t>& bytes, uint32_t published) {
    cap_->place_empty_ring_at(0, pos);
    ring_context* ring = cap_->ring(0);
    for (size_t i = 0; i < bytes.size(); i++) ring->buffer[(pos + i) % dim_] = char(bytes[i]);
    uint32_t head = (pos + published) % dim_;
    ring->head = head;
    std::atomic_ref<uint32_t>(ring->info->head).store(head, std::memory_order_release);
  }

  uint32_t user_tail() const { return cap_->info(0)->tail; }

  sim::Task owner_{2000, "capture"};
  sim::Task actor_{3000, "actor"};
  sim::ScopedTask as_actor_{actor_};
  std::unique_ptr<rec::Capture> cap_;
  uint32_t dim_ = 0;
};

TEST_F(ReaderTest, EmptyRing) {
  morix::RingReader reader = cap_->reader(0);
  RecordView v;
  EXPECT_EQ(reader.peek(&v), ReadStatus::kEmpty);
  EXPECT_EQ(reader.pending(), 0u);
  reader.consume();  // nothing was peeked
  reader.skip_all();
  EXPECT_EQ(user_tail(), 0u);
  EXPECT_EQ(reader.peek(&v), ReadStatus::kEmpty);
}

TEST_F(ReaderTest, RecordsInOrderAndConsumeHandsTheTailBack) {
  ASSERT_EQ(publish_small(11), 1);
  ASSERT_EQ(publish_chdir(12, "/home"), 1);
  ASSERT_EQ(publish_small(13), 1);
  morix::RingReader reader = cap_->reader(0);
  EXPECT_EQ(reader.pending(), 26u + 44 + 26);

  RecordView v;
  ASSERT_EQ(reader.peek(&v), ReadStatus::kRecord);
  EXPECT_EQ(v.header.timestamp_ns, 11u);
  // Looking again without consuming shows the same record.
  ASSERT_EQ(reader.peek(&v), ReadStatus::kRecord);
  EXPECT_EQ(v.header.timestamp_ns, 11u);
  EXPECT_EQ(user_tail(), 0u);
  reader.consume();
  EXPECT_EQ(user_tail(), 26u);
  EXPECT_EQ(cap_->ring(0)->info->tail, 26u);  // the kernel sees the same page
  reader.consume();  // once per peek
  EXPECT_EQ(user_tail(), 26u);

  ASSERT_EQ(reader.peek(&v), ReadStatus::kRecord);
  EXPECT_EQ(v.header.timestamp_ns, 12u);
  EXPECT_EQ(v.header.event_type, PPME_CHDIR_X);
  EXPECT_EQ(v.param_len(0), 8);
  std::span<const uint8_t> path = v.param(1);
  EXPECT_EQ(std::string(path.begin(), path.end()), std::string("/home\0", 6));
  reader.consume();
  EXPECT_EQ(user_tail(), 70u);

  // A second reader, as after a restart, resumes at the stored tail.
  morix::RingReader again = cap_->reader(0);
  ASSERT_EQ(again.peek(&v), ReadStatus::kRecord);
  EXPECT_EQ(v.header.timestamp_ns, 13u);
  again.consume();
  EXPECT_EQ(again.peek(&v), ReadStatus::kEmpty);
  EXPECT_EQ(user_tail(), cap_->info(0)->head);
}

TEST_F(ReaderTest, SeesRecordsPublishedAfterItStarted) {
  morix::RingReader reader = cap_->reader(0);
  RecordView v;
  EXPECT_EQ(reader.peek(&v), ReadStatus::kEmpty);
  ASSERT_EQ(publish_small(21), 1);
  ASSERT_EQ(reader.peek(&v), ReadStatus::kRecord);
  EXPECT_EQ(v.header.timestamp_ns, 21u);
}

TEST_F(ReaderTest, SkipAllDropsWhatIsPublished) {
  for (uint64_t ts = 1; ts <= 5; ts++) ASSERT_EQ(publish_small(ts), 1);
  morix::RingReader reader = cap_->reader(0);
  reader.skip_all();
  EXPECT_EQ(user_tail(), 130u);
  EXPECT_EQ(reader.pending(), 0u);
  ASSERT_EQ(publish_small(6), 1);
  RecordView v;
  ASSERT_EQ(reader.peek(&v), ReadStatus::kRecord);
  EXPECT_EQ(v.header.timestamp_ns, 6u);
}

TEST_F(ReaderTest, TailWrapsAroundTheEnd) {
  cap_->place_empty_ring_at(0, dim_ - 50);
  ASSERT_EQ(publish_chdir(1, std::string(60, 'w')), 1);  // 99 bytes, wraps
  ASSERT_EQ(publish_small(2), 1);
  morix::RingReader reader = cap_->reader(0);
  EXPECT_EQ(reader.pending(), 99u + 26);
  RecordView v;
  ASSERT_EQ(reader.peek(&v), ReadStatus::kRecord);
  EXPECT_EQ(v.header.record_len, 99u);
  EXPECT_EQ(v.param(1).size(), 61u);
  reader.consume();
  EXPECT_EQ(user_tail(), 49u);
  ASSERT_EQ(reader.peek(&v), ReadStatus::kRecord);
  EXPECT_EQ(v.header.timestamp_ns, 2u);
  EXPECT_EQ(v.bytes.data(), cap_->data(0) + 49);
  reader.consume();
  EXPECT_EQ(user_tail(), 75u);
}

TEST_F(ReaderTest, ConsumedRoomIsUsedAgainByTheKernel) {
  uint64_t ts = 1;
  while (publish_small(ts)) ts++;
  EXPECT_EQ(cap_->info(0)->dr_buf, 1u);
  morix::RingReader reader = cap_->reader(0);
  RecordView v;
  uint64_t n = 0;
  while (reader.peek(&v) == ReadStatus::kRecord) {
    ASSERT_EQ(v.header.timestamp_ns, ++n);
    reader.consume();
  }
  EXPECT_EQ(n, ts - 1);
  EXPECT_EQ(n, (dim_ - 1) / 26);
  EXPECT_EQ(publish_small(ts), 1);
  ASSERT_EQ(reader.peek(&v), ReadStatus::kRecord);
  EXPECT_EQ(v.header.timestamp_ns, ts);
}

TEST_F(ReaderTest, BytesAtTailThatAreNoRecord) {
  struct Case {
    const char* name;
    uint32_t pos;
    std::vector<uint8_t> bytes;
    uint32_t published;
    std::string error;
  };
  const uint32_t near_end = dim_ - 20;
  const Case cases[] = {
      {"event type out of range", 100, raw_frame(PPM_EVENT_MAX, 0, 26, {}), 26,
       "event type out of range"},
      {"largest event type", 100, raw_frame(0xffff, 0, 26, {}), 26, "event type out of range"},
      {"parameter count of another event", 100, raw_frame(PPME_SYSCALL_X, 3, 36, {2, 2, 0}, 4),
       36, "parameter count differs from the event table"},
      {"huge parameter count", 100, raw_frame(PPME_SYSCALL_X, 0xffffffffu, 34, {2, 2}, 4), 34,
       "parameter count differs from the event table"},
      {"length zero", 100, raw_frame(PPME_SYSCALL_X, 2, 0, {2, 2}, 4), 34,
       "record length out of range"},
      {"shorter than its length table", 100, raw_frame(PPME_SYSCALL_X, 2, 29, {2, 2}, 4), 34,
       "record length out of range"},
      {"longer than what is published", 100, raw_frame(PPME_SYSCALL_X, 2, 34, {2, 2}, 4), 33,
       "record length out of range"},
      {"longer than the ring", 100, raw_frame(PPME_SYSCALL_X, 2, 0xffffffffu, {2, 2}, 4), 34,
       "record length out of range"},
      {"lengths add up to more", 100, raw_frame(PPME_SYSCALL_X, 2, 34, {2, 3}, 4), 34,
       "parameter lengths do not add up to the record length"},
      {"lengths add up to less", 100, raw_frame(PPME_SYSCALL_X, 2, 34, {2, 1}, 4), 34,
       "parameter lengths do not add up to the record length"},
      {"partial header", 100, raw_frame(PPME_SYSCALL_X, 2, 34, {2, 2}, 4), 10,
       "partial record header"},
      // Near the end of the first copy: believing the length would read past
      // the second copy, out of the mapping.
      {"across the end, claiming more than the mapping", near_end,
       raw_frame(PPME_SYSCALL_X, 2, 2 * dim_, {2, 2}, 4), 40, "record length out of range"},
      {"across the end, lengths do not add up", near_end,
       raw_frame(PPME_READ_X, 4, 26 + 8 + 28, {8, 60000, 8, 4}, 20), 62,
       "parameter lengths do not add up to the record length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_raw(c.pos, c.bytes, c.published);
    morix::RingReader reader = cap_->reader(0);
    RecordView v;
    EXPECT_EQ(reader.peek(&v), ReadStatus::kCorrupt);
    EXPECT_EQ(reader.last_error(), c.error);
    // Nothing to consume; the reader stays where the bad bytes are.
    reader.consume();
    EXPECT_EQ(user_tail(), c.pos);
    EXPECT_EQ(reader.peek(&v), ReadStatus::kCorrupt);
  }
}

TEST_F(ReaderTest, HeadOutsideTheRingIsNotBelieved) {
  // ring_info is writable by the consumer; a head scribbled there must not
  // make the reader hand out bytes beyond the data mapping. Here a record
  // whose lengths add up claims 60054 bytes from near the end of the ring.
  const uint32_t pos = dim_ - 30;
  std::vector<uint8_t> bytes = raw_frame(PPME_READ_X, 4, 26 + 8 + 60020, {8, 60000, 8, 4});
  put_raw(pos, bytes, 40);
  cap_->info(0)->head = 0x7fffffff;
  morix::RingReader reader = cap_->reader(0);
  RecordView v;
  ReadStatus s = reader.peek(&v);
  EXPECT_EQ(s, ReadStatus::kCorrupt);
  if (s == ReadStatus::kRecord) {
    // Do not touch the bytes: they run past the mapping.
    const uint8_t* end = cap_->data(0) + 2 * size_t{dim_};
    EXPECT_LE(v.bytes.data() + v.bytes.size(), end)
        << "the record handed out runs " << (v.bytes.data() + v.bytes.size() - end)
        << " bytes past the data mapping";
  }
}

// A ring larger than the longest parameter, for the per-parameter limit.
class LargeRingReaderTest : public ReaderTest {
 protected:
  uint32_t ring_size() const override { return 131072; }
};

TEST_F(LargeRingReaderTest, ParameterLongerThanTheMaximum) {
  const uint32_t len = 26 + 4 + 65001;
  put_raw(0, raw_frame(PPME_SYSCALL_X, 2, len, {65001, 0}), len);
  morix::RingReader reader = cap_->reader(0);
  RecordView v;
  EXPECT_EQ(reader.peek(&v), ReadStatus::kCorrupt);
  EXPECT_EQ(reader.last_error(), "parameter longer than the maximum");
}

}  // namespace
