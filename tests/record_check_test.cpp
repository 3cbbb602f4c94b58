// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The check of a record's frame (lib/record_check.h): each edge of the
// header, record_len, param_count and the length table, and the three
// readers built on it (ring, capture file, decoder) refusing and taking the
// very same records, each naming the fault as the check does.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/capture_file.h"
#include "lib/decoder.h"
#include "lib/record_check.h"
#include "lib/ring_reader.h"
#include "support/records.h"

extern "C" {
#include "uapi/morix_abi.h"
#include "schema/schema.h"
}

namespace {

using morix::RecordFault;
using morix_test::Bytes;
using morix_test::le;
using morix_test::make_record;
using morix_test::raw_frame;

// The generic exit (two 2-byte parameters) with its record_len and lengths as given.
Bytes syscall_exit(uint32_t record_len, std::vector<uint16_t> lens = {2, 2}) {
  // The frame has 34 bytes whatever is passed: a 26-byte header, two 2-byte lengths and 4 data
  // bytes. Only record_len 34 with lengths that add up to 4 agrees with it, so each caller can
  // bend one number and leave the rest sound.
  return raw_frame(PPME_SYSCALL_X, 2, record_len, lens, 4);
}

// Only the second parameter grows with n. The others take 8, 8 and 4 bytes, so n alone decides
// whether a parameter is over the limit.
Bytes read_exit_with_data(size_t n) {
  return make_record(PPME_READ_X, {le<int64_t>(int64_t(n)), Bytes(n, 'x'), le<int64_t>(3),
                                   le<uint32_t>(uint32_t(n))});
}

struct Case {
  const char* what;
  Bytes bytes;
  RecordFault fault;
};

// Most bad frames are consistent except for the one fault they name. One parameter too few, for
// example, has record_len 26 + 2 + 2 = 30, which fits its own bytes. The lengths 60000 and 5540
// add up to 65540, which is 4 once cut to 16 bits, just what the data holds, so a sum kept in a
// uint16_t would wrongly pass.
std::vector<Case> cases() {
  Bytes good = syscall_exit(34);
  Bytes good_then_more = good;
  // These four bytes lie past record_len, which stays 34: the check must take the record from the
  // front and leave the rest alone.
  good_then_more.insert(good_then_more.end(), {0xde, 0xad, 0xbe, 0xef});
  return {
      {"no bytes", {}, RecordFault::kShortHeader},
      {"header one byte short", Bytes(good.begin(), good.begin() + EVENT_HEADER_LEN - 1),
       RecordFault::kShortHeader},
      {"a generic exit", good, RecordFault::kNone},
      {"a record with the next one's bytes after it", good_then_more, RecordFault::kNone},
      {"event type one past the table", raw_frame(PPM_EVENT_MAX, 2, 34, {2, 2}, 4),
       RecordFault::kUnknownEvent},
      {"event type 0xffff", raw_frame(0xffff, 0, 26, {}, 0), RecordFault::kUnknownEvent},
      {"one parameter too few", raw_frame(PPME_SYSCALL_X, 1, 30, {2}, 2), RecordFault::kParamCount},
      {"one parameter too many", raw_frame(PPME_SYSCALL_X, 3, 36, {2, 2, 0}, 4),
       RecordFault::kParamCount},
      {"param_count 0xffffffff", raw_frame(PPME_SYSCALL_X, 0xffffffffu, 34, {2, 2}, 4),
       RecordFault::kParamCount},
      {"record_len 0", syscall_exit(0), RecordFault::kRecordLength},
      {"record_len one below a header", syscall_exit(EVENT_HEADER_LEN - 1),
       RecordFault::kRecordLength},
      {"record_len one past the bytes", syscall_exit(35), RecordFault::kRecordLength},
      {"record_len 0xffffffff", syscall_exit(0xffffffffu), RecordFault::kRecordLength},
      {"record_len a header alone", syscall_exit(EVENT_HEADER_LEN), RecordFault::kShortTable},
      {"record_len ends inside the length table", syscall_exit(29), RecordFault::kShortTable},
      {"record_len ends with the length table", syscall_exit(30), RecordFault::kLengthSum},
      {"lengths add up to one more", syscall_exit(34, {2, 3}), RecordFault::kLengthSum},
      {"lengths add up to one less", syscall_exit(34, {2, 1}), RecordFault::kLengthSum},
      {"lengths adding up only in 16 bits", syscall_exit(34, {60000, 5540}), RecordFault::kLengthSum},
      {"a parameter of the largest length", read_exit_with_data(PPM_MAX_ARG_SIZE),
       RecordFault::kNone},
      {"a parameter one byte longer", read_exit_with_data(PPM_MAX_ARG_SIZE + 1),
       RecordFault::kParamTooLong},
  };
}

TEST(RecordCheck, EachEdgeOfTheFrame) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    Bytes exact = c.bytes;  // an exact-size block: ASan sees a read past it
    event_header h{};
    EXPECT_EQ(morix::check_record(exact, &h), c.fault);
    // With fewer bytes than a header there is nothing to compare h with, and the memcpy below
    // would read past the block.
    if (exact.size() >= EVENT_HEADER_LEN) {
      event_header want;
      std::memcpy(&want, exact.data(), sizeof want);
      // The header comes out whatever the fault, for the readers' messages.
      EXPECT_EQ(h.record_len, want.record_len);
      EXPECT_EQ(h.event_type, want.event_type);
      EXPECT_EQ(h.param_count, want.param_count);
    }
  }
}

TEST(RecordCheck, AgainstAnotherTable) {
  // The decoder may read by a table of its own: row 0 without parameters,
  // row 1 claiming more than a record can carry.
  std::vector<event_desc> table(2);
  // The record for this row carries the same excessive param_count, so comparing it with the row
  // finds no difference. Only a limit on the count itself can give kParamCount.
  table[1].nparams = PPM_MAX_EVENT_PARAMS + 1;
  const struct {
    const char* what;
    Bytes bytes;
    RecordFault fault;
  } table_cases[] = {
      {"a header-only record", raw_frame(0, 0, EVENT_HEADER_LEN, {}, 0), RecordFault::kNone},
      {"a header-only record, one byte more", raw_frame(0, 0, EVENT_HEADER_LEN + 1, {}, 1),
       RecordFault::kLengthSum},
      {"past the table's rows", raw_frame(2, 0, EVENT_HEADER_LEN, {}, 0), RecordFault::kUnknownEvent},
      {"more parameters than a record carries",
       raw_frame(1, PPM_MAX_EVENT_PARAMS + 1, EVENT_HEADER_LEN + 2 * (PPM_MAX_EVENT_PARAMS + 1),
             std::vector<uint16_t>(PPM_MAX_EVENT_PARAMS + 1, 0), 0),
       RecordFault::kParamCount},
  };
  for (const auto& c : table_cases) {
    SCOPED_TRACE(c.what);
    event_header h{};
    EXPECT_EQ(morix::check_record(c.bytes, table, &h), c.fault);
  }
}

// --- The readers on the check --------------------------------------------

// The bytes published at the start of a ring in plain memory.
std::string_view ring_error(const Bytes& bytes) {
  constexpr uint32_t kDim = 131072;
  static std::vector<uint8_t> data;
  static ring_info info;
  // Clears what the previous call left in the static buffer, so no case can pass or fail on
  // another one's bytes.
  data.assign(2 * size_t{kDim}, 0);
  std::memcpy(data.data(), bytes.data(), bytes.size());
  // The same bytes again one ring size on: an offset running past kDim finds what a wrapped one
  // would.
  std::memcpy(data.data() + kDim, bytes.data(), bytes.size());
  info = {};
  // The tail is 0, so exactly the given bytes are published. An empty input would make head equal
  // tail, an empty ring that is neither a record nor corrupt, which is why the caller leaves that
  // case out.
  info.head = uint32_t(bytes.size());
  morix::RingReader reader(&info, data.data(), kDim);
  morix::RecordView v;
  morix::ReadStatus s = reader.peek(&v);
  if (s == morix::ReadStatus::kRecord) {
    // The view must end at record_len, not at head: with the four extra bytes, 38 are published
    // and 34 belong to the record.
    EXPECT_EQ(v.bytes.size(), v.header.record_len);
    return {};
  }
  EXPECT_EQ(s, morix::ReadStatus::kCorrupt);
  return reader.last_error();
}

// A capture of one entry holding the bytes, read back.
morix::Expected<bool> capture_entry(const Bytes& bytes) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("morix-" + std::to_string(getpid()) + "-record-check.cap"))
                               .string();
  auto w = morix::CaptureWriter::create(
      path, morix::CaptureHeader::of({MORIX_DRIVER_VERSION, MORIX_API_VERSION, MORIX_SCHEMA_VERSION}, 1, MORIX_SYSCALLS_ARM64));
  EXPECT_TRUE(w.ok());
  // Closed before the file is read back, so that the header is all there. The file holds no entry
  // yet.
  EXPECT_TRUE(w->close().ok());
  std::FILE* f = std::fopen(path.c_str(), "rb");
  Bytes file(1024);
  // Cut to what was read, since the entry must follow the header directly. The header has to fit
  // in the 1024 bytes.
  file.resize(std::fread(file.data(), 1, file.size(), f));
  std::fclose(f);
  std::filesystem::remove(path);
  // The entry is put together by hand because write_record refuses the faulty records this helper
  // has to deliver. It is a 4-byte length, two 2-byte fields and the record, so 34 bytes make an
  // entry of 42.
  Bytes entry = le<uint32_t>(uint32_t(bytes.size()));
  Bytes kind = le<uint16_t>(1), cpu = le<uint16_t>(0);
  entry.insert(entry.end(), kind.begin(), kind.end());
  entry.insert(entry.end(), cpu.begin(), cpu.end());
  entry.insert(entry.end(), bytes.begin(), bytes.end());
  file.insert(file.end(), entry.begin(), entry.end());
  auto r = morix::CaptureReader::from_bytes(file);
  // Opening must succeed even with a bad record behind the header; the fault may only show in
  // next().
  EXPECT_TRUE(r.ok());
  morix::CaptureEntry e;
  return r->next(&e);
}

TEST(RecordCheck, TheReadersTakeAndRefuseTheSameRecords) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const bool valid = c.fault == RecordFault::kNone;
    const std::string_view text = morix::record_fault_text(c.fault);
    // Only kNone has an empty text. The comparison with ring_error below relies on it, as that
    // returns an empty string for a record taken.
    EXPECT_EQ(text.empty(), valid);
    event_header h{};
    // Called for the header alone, which is filled in even when the record is faulty; the result
    // is already known from the case.
    morix::check_record(c.bytes, &h);
    // A capture entry is the record and nothing after it.
    const bool whole = c.bytes.size() >= EVENT_HEADER_LEN && h.record_len == c.bytes.size();

    if (!c.bytes.empty()) {
      EXPECT_EQ(ring_error(c.bytes), text);
    }

    morix::Decoder d;
    auto ev = d.decode(c.bytes, 0);
    // Unlike the capture file, the decoder also takes a record with more bytes after it, so whole
    // plays no part here.
    EXPECT_EQ(ev.ok(), valid);

    auto entry = capture_entry(c.bytes);
    EXPECT_EQ(entry.ok(), valid && whole);
    if (!entry.ok()) {
      EXPECT_EQ(entry.error().kind, morix::ErrorKind::kCorrupt);
      // When record_len differs from the entry's size, as with 35 for 34 bytes, only the kind of
      // error is checked, not its wording.
      if (!valid && whole) {
        EXPECT_NE(entry.error().message.find(text), std::string::npos) << entry.error().message;
      }
    }

    // Only the verdict of write_record matters, so the output is thrown away. A fresh writer for
    // each case keeps a refusal from affecting the next.
    auto w = morix::CaptureWriter::create("/dev/null", morix::CaptureHeader::of({}, 1, MORIX_SYSCALLS_ARM64));
    ASSERT_TRUE(w.ok());
    // The writer must refuse just what the reader refuses, or it could produce a capture that
    // cannot be read back.
    EXPECT_EQ(w->write_record(0, c.bytes).ok(), valid && whole);
  }
}

}  // namespace
