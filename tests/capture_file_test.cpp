// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Capture files: what is written reads back the same, from a file or from
// memory; files that are not captures, of another schema, cut short or
// damaged are clear errors with their offset, whatever the bytes.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/capture_file.h"
#include "support/records.h"

extern "C" {
#include "schema/schema.h"
}

namespace {

namespace fs = std::filesystem;
using morix::CaptureEntry;
using morix::CaptureHeader;
using morix::CaptureReader;
using morix::CaptureWriter;
using morix::Counter;
using morix::ErrorKind;
using morix::LossNotice;

using Bytes = std::vector<uint8_t>;

using morix_test::le;
using morix_test::make_record;

// setreuid: res, ruid, euid.
Bytes setreuid_record(uint64_t ts, int64_t res) {
  // The C++ types set the sizes on the wire: int64_t gives an 8-byte res and uint32_t gives 4-byte
  // ids. RoundTrip depends on this when it expects 4 bytes for parameter 1. The 3000 matches the
  // first thread entry in sample_items.
  return make_record(PPME_SETREUID_X, {le(res), le(uint32_t(1000)), le(uint32_t(0))}, ts, 3000);
}
Bytes chdir_record(uint64_t ts, const std::string& path) {
  Bytes text(path.begin(), path.end());
  // A text parameter carries its NUL on the wire, so "/home/user" takes 11 bytes and not 10.
  text.push_back(0);
  return make_record(PPME_CHDIR_X, {le(int64_t(0)), text}, ts, 3001);
}

// With the default of 4, the CPUs 0 to 3 are valid. The sample uses CPU 3, the highest of them,
// and the damage cases use 4 as the first one out of range.
CaptureHeader header(uint32_t cpus = 4) {
  return CaptureHeader::of({MORIX_DRIVER_VERSION, MORIX_API_VERSION, MORIX_SCHEMA_VERSION}, cpus, MORIX_SYSCALLS_ARM64);
}

// What a capture holds, in order.
struct Item {
  // Only write_record is given this number. A loss notice carries its own CPU, which must equal
  // this one for the comparison to hold, and thread and descriptor items use 0 because that is
  // what the reader is expected to report for them.
  unsigned cpu;
  Bytes record;                   // a record, unless empty
  std::optional<LossNotice> loss;  // or a loss notice
  std::optional<morix::ProcInfo> thread;  // or a thread
  // The default lets the items of the other kinds be written with four initializers.
  std::optional<morix::ProcFd> fd = std::nullopt;  // or a descriptor
};

// The process id keeps test processes that run at the same time apart, and the name keeps the
// tests of one process apart. Nothing is created here; whoever writes the file also removes it.
std::string temp_path(const char* name) {
  return (fs::temp_directory_path() /
          ("morix-" + std::to_string(getpid()) + "-" + name + ".cap"))
      .string();
}

// A file that cannot be opened gives an empty vector and no error, so callers notice it only
// through their later checks.
Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void put_file(const std::string& path, const Bytes& bytes) {
  // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
  // and the file is closed before a caller opens it for reading.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes items into path with the writer.
void write_capture(const std::string& path, const CaptureHeader& h, const std::vector<Item>& items) {
  morix::Expected<CaptureWriter> w = CaptureWriter::create(path, h);
  // A failed ASSERT returns from this helper only. The calling test goes on and then fails again
  // when it reads the file.
  ASSERT_TRUE(w.ok()) << w.error().describe();
  for (const Item& it : items) {
    // The first optional that is set picks the call, in the order loss, thread, descriptor. An
    // item with none of them goes out as a record, even when its bytes are empty.
    morix::Status s = it.loss     ? w->write_loss(*it.loss)
                      : it.thread ? w->write_thread(*it.thread)
                      : it.fd     ? w->write_fd(*it.fd)
                                  : w->write_record(it.cpu, it.record);
    ASSERT_TRUE(s.ok()) << s.error().describe();
  }
  // The callers read the file straight after this helper, so it has to be closed here, and closing
  // reports a status of its own.
  morix::Status s = w->close();
  ASSERT_TRUE(s.ok()) << s.error().describe();
}

// DamagedFilesAreClearErrors picks entries by their position in this list and depends on the
// lengths of some texts, so an item that is moved, inserted or reworded means checking its offsets
// too. The list covers all four kinds, a negative result, a notice with several counters, a thread
// with empty texts, and descriptors with both values of the last field.
const std::vector<Item>& sample_items() {
  static const std::vector<Item> items = {
      {0, {}, std::nullopt, morix::ProcInfo{3000, 3000, 1, "sshd", "/usr/sbin/sshd"}},
      {0, setreuid_record(100, 1), std::nullopt, std::nullopt},
      {3, chdir_record(105, "/home/user"), std::nullopt, std::nullopt},
      {1, {}, LossNotice{1, {{Counter::dr_buf, 7}, {Counter::dr_buf_open_x, 7}, {Counter::pr, 1}}},
       std::nullopt},
      {0, {}, std::nullopt, morix::ProcInfo{3001, 3000, 1, "", ""}},
      {2, setreuid_record(110, -1), std::nullopt, std::nullopt},
      {0, {}, std::nullopt, std::nullopt, morix::ProcFd{3000, 3, {"/etc/hosts", 1234, true}}},
      {0, {}, std::nullopt, std::nullopt, morix::ProcFd{3000, 4, {"TCP:[10.0.0.1:22->10.0.0.2:5000]", 0, false}}},
  };
  return items;
}

// The sample capture's bytes and where its entries start.
struct Sample {
  Bytes bytes;
  std::vector<uint64_t> entry_offsets;  // and the end, last
};

const Sample& sample() {
  // Built once, on first use, and then shared. The tests that damage it must work on copies. The
  // lambda returns a value, so it can use EXPECT but not ASSERT, which needs a void function.
  static const Sample s = [] {
    Sample out;
    std::string path = temp_path("sample");
    write_capture(path, header(), sample_items());
    out.bytes = file_bytes(path);
    fs::remove(path);
    morix::Expected<CaptureReader> r = CaptureReader::from_bytes(out.bytes);
    EXPECT_TRUE(r.ok());
    CaptureEntry e;
    while (true) {
      // The offset is taken before each read, so the pass that finds the end adds the end of the
      // file as well: 8 items give 9 offsets. Element 0 is also the length of the header.
      out.entry_offsets.push_back(r->offset());
      morix::Expected<bool> more = r->next(&e);
      if (!more.ok() || !*more) break;
    }
    return out;
  }();
  return s;
}

// Reads a whole capture: the items, or the error that stopped it.
struct ReadBack {
  std::optional<morix::Error> error;
  // True when the reader could not be made at all, in which case items is empty; false when the
  // error came from reading an entry.
  bool at_open = false;
  std::vector<Item> items;
};

// Taking the Expected itself lets callers pass the result of open or from_bytes directly, so
// failures at open and failures at an entry come back in the same form.
ReadBack read_all(morix::Expected<CaptureReader> r) {
  ReadBack out;
  if (!r.ok()) {
    out.error = r.error();
    out.at_open = true;
    return out;
  }
  CaptureEntry e;
  for (;;) {
    morix::Expected<bool> more = r->next(&e);
    if (!more.ok()) {
      out.error = more.error();
      // Once failed, it stays failed.
      morix::Expected<bool> again = r->next(&e);
      EXPECT_FALSE(again.ok());
      break;
    }
    if (!*more) break;
    // The record's bytes are a view and e is reused for the next entry, so they are copied into a
    // vector that the item owns. The last branch takes any remaining kind to be a thread.
    if (e.kind == CaptureEntry::Kind::kRecord)
      out.items.push_back(
          {e.cpu, Bytes(e.record.bytes.begin(), e.record.bytes.end()), std::nullopt, std::nullopt});
    else if (e.kind == CaptureEntry::Kind::kLoss)
      out.items.push_back({e.cpu, {}, e.loss, std::nullopt});
    else if (e.kind == CaptureEntry::Kind::kFd)
      out.items.push_back({e.cpu, {}, std::nullopt, std::nullopt, e.fd});
    else
      out.items.push_back({e.cpu, {}, std::nullopt, e.thread});
  }
  return out;
}

void expect_same_items(const std::vector<Item>& got, const std::vector<Item>& want) {
  // The sizes are asserted first because the loop indexes got by the length of want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(got[i].cpu, want[i].cpu);
    EXPECT_EQ(got[i].record, want[i].record);
    EXPECT_EQ(got[i].loss, want[i].loss);
    EXPECT_EQ(got[i].thread, want[i].thread);
    EXPECT_EQ(got[i].fd, want[i].fd);
  }
}

TEST(CaptureFile, RoundTrip) {
  std::string path = temp_path("roundtrip");
  CaptureHeader h = header(8);
  write_capture(path, h, sample_items());

  // This first reader is stepped by hand to look at the header and at the parsed fields of a
  // record. A second one below reads the whole file from its start.
  morix::Expected<CaptureReader> r = CaptureReader::open(path);
  ASSERT_TRUE(r.ok()) << r.error().describe();
  EXPECT_EQ(r->header().format_version, morix::kCaptureFormatVersion);
  EXPECT_EQ(r->header().driver_version, MORIX_DRIVER_VERSION);
  EXPECT_EQ(r->header().api_version, MORIX_API_VERSION);
  EXPECT_EQ(r->header().schema_version, MORIX_SCHEMA_VERSION);
  EXPECT_EQ(r->header().cpu_count, 8u);

  CaptureEntry e;
  morix::Expected<bool> more = r->next(&e);
  ASSERT_TRUE(more.ok() && *more);
  EXPECT_EQ(e.kind, CaptureEntry::Kind::kThread);
  more = r->next(&e);
  ASSERT_TRUE(more.ok() && *more);
  EXPECT_EQ(e.record.header.timestamp_ns, 100u);
  EXPECT_EQ(e.record.header.event_type, PPME_SETREUID_X);
  EXPECT_EQ(e.record.param(1).size(), 4u);  // a view like the ring's

  ReadBack all = read_all(CaptureReader::open(path));
  // The message is evaluated only when the check fails, so the empty optional is not dereferenced
  // on success. The same form is used in the tests below.
  EXPECT_FALSE(all.error) << all.error->describe();
  expect_same_items(all.items, sample_items());
  fs::remove(path);
}

TEST(CaptureFile, EmptyCaptureHasOnlyItsHeader) {
  std::string path = temp_path("empty");
  write_capture(path, header(), {});
  ReadBack all = read_all(CaptureReader::open(path));
  EXPECT_FALSE(all.error);
  EXPECT_TRUE(all.items.empty());
  fs::remove(path);
}

TEST(CaptureFile, WriterRefusesWhatCouldNotBeReadBack) {
  std::string path = temp_path("refusals");
  // With a count of 2 only the CPUs 0 and 1 are valid, so the first case below uses 2, the lowest
  // refused number.
  morix::Expected<CaptureWriter> w = CaptureWriter::create(path, header(2));
  ASSERT_TRUE(w.ok());
  Bytes good = setreuid_record(1, 0);
  Bytes long_field = good;
  // Byte 16 is the low byte of the record's length field. The bytes themselves stay as they were,
  // so only the field is wrong.
  long_field[16] += 1;  // record_len one more than the bytes
  Bytes bad_table = good;
  // The first length after the event header belongs to res and is 8. Making it 9 leaves the
  // record's own length field correct while the parameters claim one byte more than there is.
  bad_table[EVENT_HEADER_LEN] = 9;  // the lengths no longer add up

  struct Case {
    const char* name;
    // The calls capture the one open writer by reference, so all refusals happen on the same
    // capture, one after another.
    std::function<morix::Status()> call;
  };
  const Case cases[] = {
      {"CPU past the header's count", [&] { return w->write_record(2, good); }},
      {"shorter than a header", [&] { return w->write_record(0, Bytes(10)); }},
      {"length field disagrees", [&] { return w->write_record(0, long_field); }},
      {"lengths do not add up", [&] { return w->write_record(0, bad_table); }},
      {"activity counter in a loss notice",
       [&] { return w->write_loss(LossNotice{0, {{Counter::ev, 1}}}); }},
      {"loss notice of a CPU past the count",
       [&] { return w->write_loss(LossNotice{5, {{Counter::dr_buf, 1}}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    morix::Status s = c.call();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, ErrorKind::kInvalid) << s.error().describe();
  }
  // A refusal must not spoil the writer: after all of them it still accepts a good record, here on
  // the highest valid CPU, and closes normally.
  ASSERT_TRUE(w->write_record(1, good).ok());
  ASSERT_TRUE(w->close().ok());
  // Nothing refused reached the file.
  ReadBack all = read_all(CaptureReader::open(path));
  EXPECT_FALSE(all.error);
  expect_same_items(all.items, {{1, good, std::nullopt, std::nullopt}});
  fs::remove(path);

  morix::Expected<CaptureWriter> nowhere =
      CaptureWriter::create("/nonexistent/dir/x.cap", header());
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().kind, ErrorKind::kNotFound);
  // With no CPUs no record could have a valid one, so the header is refused at creation, as the
  // reader refuses it at open.
  morix::Expected<CaptureWriter> no_cpus = CaptureWriter::create(path, header(0));
  ASSERT_FALSE(no_cpus.ok());
  EXPECT_EQ(no_cpus.error().kind, ErrorKind::kInvalid);
}

TEST(CaptureFile, MissingFileIsNotFound) {
  morix::Expected<CaptureReader> r = CaptureReader::open("/nonexistent/morix.cap");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::kNotFound);
}

void set_le(Bytes& b, size_t at, uint64_t v, size_t width) {
  // Writes the lowest byte first, so the value 39 with width 4 becomes 39, 0, 0, 0. It overwrites
  // and never grows the vector: at + width must lie within b, and width must be at most 8 to keep
  // the shift defined.
  for (size_t i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Each damage, read from memory and from a file: the error, where it shows
// (at open or at the n-th entry) and its offset.
TEST(CaptureFile, DamagedFilesAreClearErrors) {
  const Sample& s = sample();
  // The sample's entries: thread, record, record, loss notice, thread, record.
  const uint64_t thread_entry = s.entry_offsets[0];
  // An entry starts with 8 bytes: the payload length in 4, the kind in 2 and the CPU in 2. Hence
  // the "+ 4" and "+ 6" in the cases below, and the "+ 8" that reaches the payload. Inside a
  // record's payload the length field is at 16 and the event type at 20.
  const uint64_t first = s.entry_offsets[1], second = s.entry_offsets[2];
  const uint64_t loss_entry = s.entry_offsets[3];
  // The first of the two descriptor entries. Its name, "/etc/hosts", has 10 bytes, so the case
  // that sets the name length to 11 runs just one byte past the entry.
  const uint64_t fd_entry = s.entry_offsets[6];
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    ErrorKind kind;
    bool at_open;
    size_t entries_before;  // read fine before the error
    // For a bad header field this is the offset of that field, or 0 when the header as a whole is
    // unusable. For a bad entry it is where the entry starts, even when the damaged byte lies deep
    // inside it.
    std::optional<uint64_t> offset;
  };
  // Each case breaks one rule and leaves the rest of the file as it was, so the error can be tied
  // to that rule. The schema cases add to a packed version: bit 44 is one major step and bit 24
  // one minor step.
  const Case cases[] = {
      {"empty file", [](Bytes& b) { b.clear(); }, ErrorKind::kCorrupt, true, 0, 0},
      {"bad magic", [](Bytes& b) { b[3] = 'x'; }, ErrorKind::kCorrupt, true, 0, 0},
      {"garbage", [](Bytes& b) { b.assign(200, 0xa5); }, ErrorKind::kCorrupt, true, 0, 0},
      {"cut inside the magic", [](Bytes& b) { b.resize(5); }, ErrorKind::kCorrupt, true, 0, 0},
      {"truncated header", [](Bytes& b) { b.resize(20); }, ErrorKind::kCorrupt, true, 0, 0},
      {"cut inside the driver text", [&](Bytes& b) { b.resize(thread_entry - 2); },
       ErrorKind::kCorrupt, true, 0, 0},
      {"other schema major",
       [](Bytes& b) { set_le(b, 24, MORIX_SCHEMA_VERSION + (uint64_t{1} << 44), 8); },
       ErrorKind::kSchemaMismatch, true, 0, 24},
      {"newer schema minor",
       [](Bytes& b) { set_le(b, 24, MORIX_SCHEMA_VERSION + (uint64_t{1} << 24), 8); },
       ErrorKind::kSchemaMismatch, true, 0, 24},
      {"newer format", [](Bytes& b) { set_le(b, 8, morix::kCaptureFormatVersion + 1, 4); },
       ErrorKind::kUnsupported, true, 0, 8},
      {"format version 0", [](Bytes& b) { set_le(b, 8, 0, 4); }, ErrorKind::kCorrupt, true, 0, 8},
      {"header length shorter than its text", [](Bytes& b) { set_le(b, 12, 39, 4); },
       ErrorKind::kCorrupt, true, 0, 12},
      {"no CPUs", [](Bytes& b) { set_le(b, 32, 0, 4); }, ErrorKind::kCorrupt, true, 0, 32},
      {"truncated entry header", [&](Bytes& b) { b.resize(second + 5); }, ErrorKind::kCorrupt,
       false, 2, second},
      {"truncated record", [&](Bytes& b) { b.resize(second + 8 + 30); }, ErrorKind::kCorrupt,
       false, 2, second},
      {"record length past the end", [&](Bytes& b) { set_le(b, second, 0xfffffff0, 4); },
       ErrorKind::kCorrupt, false, 2, second},
      {"entry longer than any", [&](Bytes& b) {
         set_le(b, second, morix::kCaptureMaxPayload + 1, 4);
         // The file is grown so that the whole claimed payload is present. Without this the entry
         // would also be cut short, and the limit on its size would not be what is tested.
         b.resize(second + 8 + morix::kCaptureMaxPayload + 1);
       },
       ErrorKind::kCorrupt, false, 2, second},
      {"record length disagrees with its entry", [&](Bytes& b) { b[first + 8 + 16] += 2; },
       ErrorKind::kCorrupt, false, 1, first},
      {"record of no event", [&](Bytes& b) { set_le(b, first + 8 + 20, PPM_EVENT_MAX, 2); },
       ErrorKind::kCorrupt, false, 1, first},
      {"unknown entry kind", [&](Bytes& b) { set_le(b, second + 4, 9, 2); },
       ErrorKind::kCorrupt, false, 2, second},
      {"entry of a CPU past the count", [&](Bytes& b) { set_le(b, second + 6, 4, 2); },
       ErrorKind::kCorrupt, false, 2, second},
      {"loss notice of an unknown counter",
       [&](Bytes& b) { b[loss_entry + 8 + 3] |= 0x80; }, ErrorKind::kCorrupt, false, 3,
       loss_entry},
      {"loss notice of the ev counter", [&](Bytes& b) { b[loss_entry + 8] |= 1; },
       ErrorKind::kCorrupt, false, 3, loss_entry},
      // Version 1 files have no thread entries.
      {"thread entry in a version 1 file", [](Bytes& b) { set_le(b, 8, 1, 4); },
       ErrorKind::kCorrupt, false, 0, thread_entry},
      {"thread comm longer than any",
       [&](Bytes& b) { set_le(b, thread_entry + 8 + 24, morix::kCaptureMaxComm + 1, 2); },
       ErrorKind::kCorrupt, false, 0, thread_entry},
      {"thread comm past its entry",
       [&](Bytes& b) { set_le(b, thread_entry + 8 + 24, 200, 2); }, ErrorKind::kCorrupt, false,
       0, thread_entry},
      {"thread exe length disagrees with its entry",
       [&](Bytes& b) { b[thread_entry + 8 + 26 + 4] += 1; }, ErrorKind::kCorrupt, false, 0,
       thread_entry},
      // Nor have version 2 files descriptor entries.
      {"descriptor entry in a version 2 file", [](Bytes& b) { set_le(b, 8, 2, 4); },
       ErrorKind::kCorrupt, false, 6, fd_entry},
      {"descriptor name longer than any",
       [&](Bytes& b) { set_le(b, fd_entry + 8 + 28, morix::kCaptureMaxFdName + 1, 2); },
       ErrorKind::kCorrupt, false, 6, fd_entry},
      {"descriptor name past its entry", [&](Bytes& b) { set_le(b, fd_entry + 8 + 28, 11, 2); },
       ErrorKind::kCorrupt, false, 6, fd_entry},
      {"descriptor of unknown flags", [&](Bytes& b) { b[fd_entry + 8 + 24] |= 2; }, ErrorKind::kCorrupt,
       false, 6, fd_entry},
      {"descriptor entry cut below its fields", [&](Bytes& b) {
         // The entry's length is set to the 20 bytes that are kept, so the entry agrees with the
         // file and only its own fields are missing: the flags at 24 and the name length at 28.
         set_le(b, fd_entry, 20, 4);
         b.erase(b.begin() + long(fd_entry + 8 + 20), b.end());
       },
       ErrorKind::kCorrupt, false, 6, fd_entry},
      {"thread entry cut below its fields", [&](Bytes& b) {
         // As for the descriptor: the entry is complete by its own length, but 20 bytes end before
         // the comm length at 24.
         set_le(b, thread_entry, 20, 4);
         b.erase(b.begin() + long(thread_entry + 8 + 20), b.end());
       },
       ErrorKind::kCorrupt, false, 0, thread_entry},
  };
  for (const Case& c : cases) {
    for (bool from_file : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (from_file ? ", from a file" : ", from memory"));
      // A new copy for each run, so damage does not add up and the shared sample stays intact.
      Bytes b = s.bytes;
      c.damage(b);
      ReadBack got;
      std::string path = temp_path("damaged");
      if (from_file) {
        put_file(path, b);
        got = read_all(CaptureReader::open(path));
        // Removed before the checks, because a failed ASSERT leaves the test at once and the file
        // would stay behind.
        fs::remove(path);
      } else {
        got = read_all(CaptureReader::from_bytes(b));
      }
      // Asserted because the checks below dereference the error.
      ASSERT_TRUE(got.error) << "read without an error";
      // Comparing the names makes a failure print readable words for both kinds.
      EXPECT_EQ(error_kind_name(got.error->kind), error_kind_name(c.kind))
          << got.error->describe();
      EXPECT_EQ(got.at_open, c.at_open) << got.error->describe();
      // The entries before the damage must still be delivered; an error does not take back what
      // was already read.
      EXPECT_EQ(got.items.size(), c.entries_before);
      EXPECT_EQ(got.error->offset, c.offset) << got.error->describe();
    }
  }
}

// The producer's processor: written after the driver version text as its
// ELF machine number, read back; a header that stops before it (the files
// of earlier writers) is arm64's; bytes a later writer puts after it are
// skipped; a processor this build has no tables for is refused.
TEST(CaptureFile, ProcessorOfTheProducer) {
  // The driver version text starts at byte 38 and is stored without a NUL, so the processor field
  // follows right after its last character.
  const size_t text_end = 38 + std::strlen(MORIX_DRIVER_VERSION);
  struct Written {
    morix::Arch arch;
    uint16_t machine;
  };
  for (const Written& c : {Written{MORIX_SYSCALLS_ARM64, 183}, Written{MORIX_SYSCALLS_X86_64, 62}}) {
    SCOPED_TRACE(std::string(morix::arch_name(c.arch)));
    std::string path = temp_path("arch");
    CaptureHeader h = header();
    h.arch = c.arch;
    write_capture(path, h, sample_items());
    Bytes b = file_bytes(path);
    fs::remove(path);
    ASSERT_GE(b.size(), text_end + 2);
    // Only the low two of the field's four bytes are read, which is enough for a header this
    // short.
    EXPECT_EQ(b[12] | b[13] << 8, int(text_end + 2));  // the header length takes it in
    EXPECT_EQ(b[text_end] | b[text_end + 1] << 8, c.machine);
    morix::Expected<CaptureReader> r = CaptureReader::from_bytes(b);
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->header().arch, c.arch);
  }

  // Another processor's file as the sample's, its header edited.
  auto with_header_tail = [&](const Bytes& tail) {
    Bytes b = sample().bytes;
    // Removes the two processor bytes of the sample and puts the given tail in their place, from
    // no bytes up to six. The entries behind it move but keep their contents.
    b.erase(b.begin() + text_end, b.begin() + text_end + 2);
    b.insert(b.begin() + text_end, tail.begin(), tail.end());
    // The header length tells the reader where the entries begin, so it has to follow the size of
    // the tail; otherwise tail bytes would be read as an entry, or entry bytes as header.
    set_le(b, 12, text_end + tail.size(), 4);
    return b;
  };
  struct Case {
    const char* name;
    Bytes tail;
    std::optional<morix::Arch> arch;  // nullopt: refused at open
  };
  // One byte of the field counts as no field and falls back to arm64, even though its value, 62,
  // would be the low byte of x86_64's number.
  const Case cases[] = {
      {"no field", {}, MORIX_SYSCALLS_ARM64},
      {"one byte of it", {62}, MORIX_SYSCALLS_ARM64},
      {"x86_64", {62, 0}, MORIX_SYSCALLS_X86_64},
      {"x86_64, then a later writer's fields", {62, 0, 1, 2, 3, 4}, MORIX_SYSCALLS_X86_64},
      {"ARM, 32-bit", {40, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadBack got = read_all(CaptureReader::from_bytes(with_header_tail(c.tail)));
    if (!c.arch) {
      ASSERT_TRUE(got.error);
      EXPECT_TRUE(got.at_open);
      EXPECT_EQ(got.error->kind, ErrorKind::kUnsupported) << got.error->describe();
      // The error points at the processor field itself, not at the start of the file.
      EXPECT_EQ(got.error->offset, text_end);
      continue;
    }
    EXPECT_FALSE(got.error) << got.error->describe();
    expect_same_items(got.items, sample_items());
    // read_all uses up its reader and returns no header, so a second one is opened to look at the
    // processor.
    morix::Expected<CaptureReader> r = CaptureReader::from_bytes(with_header_tail(c.tail));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->header().arch, *c.arch);
  }
}

// The patch level may differ, and an older minor's table is the first rows
// of this one: both read, and the header keeps the version as written.
TEST(CaptureFile, OtherSchemaPatchLevelAndOlderMinorRead) {
  // Adding 3 changes only the patch level in the low bits, and subtracting 1 << 24 goes back one
  // minor. The second needs a current minor of at least 1, or the subtraction would borrow from
  // the major.
  for (uint64_t schema : {MORIX_SCHEMA_VERSION + 3, MORIX_SCHEMA_VERSION - (uint64_t{1} << 24)}) {
    SCOPED_TRACE(morix::version_text(schema));
    Bytes b = sample().bytes;
    set_le(b, 24, schema, 8);
    auto r = CaptureReader::from_bytes(b);
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->header().schema_version, schema);
    ReadBack got = read_all(CaptureReader::from_bytes(b));
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.items.size(), sample_items().size());
  }
}

// Cut anywhere: at an entry boundary the file is a shorter capture, else
// the error names the entry that was cut (or the header).
TEST(CaptureFile, CutAtEveryLength) {
  const Sample& s = sample();
  const uint64_t header_end = s.entry_offsets[0];
  // The full length is left out on purpose: the last offset is then always above the cut, which
  // ends the search for whole entries below before it can run off the list.
  for (size_t cut = 0; cut < s.bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    Bytes b(s.bytes.begin(), s.bytes.begin() + cut);
    ReadBack got = read_all(CaptureReader::from_bytes(b));
    // A cut at exactly header_end is not in this branch: it leaves a good capture with no entries.
    if (cut < header_end) {
      ASSERT_TRUE(got.error);
      EXPECT_TRUE(got.at_open);
      EXPECT_EQ(got.error->kind, ErrorKind::kCorrupt);
      continue;
    }
    size_t whole = 0;  // entries that end at or before the cut
    while (s.entry_offsets[whole + 1] <= cut) ++whole;
    EXPECT_EQ(got.items.size(), whole);
    // On a boundary nothing shows that more had followed, so the result is a shorter capture and
    // not an error.
    if (s.entry_offsets[whole] == cut) {
      EXPECT_FALSE(got.error) << got.error->describe();
    } else {
      ASSERT_TRUE(got.error);
      EXPECT_EQ(got.error->kind, ErrorKind::kCorrupt);
      EXPECT_EQ(got.error->offset, s.entry_offsets[whole]);
    }
  }
}

// Random bytes, alone or after a good header, and random damage to a good
// capture: read to the end or to an error, never past the bytes.
TEST(CaptureFile, RandomBytesNeverCrash) {
  const Sample& s = sample();
  const Bytes head(s.bytes.begin(), s.bytes.begin() + s.entry_offsets[0]);
  // The fixed seed gives the same bytes in each run, so a failing round can be repeated.
  std::mt19937 rng(20240611);
  auto byte = [&] { return uint8_t(rng()); };
  for (int round = 0; round < 3000; ++round) {
    Bytes b;
    // Each of the three kinds gets 1000 rounds. Purely random bytes hardly ever get past the
    // magic, so the second kind keeps a good header to reach the entries, and the third keeps most
    // of a real capture to reach the checks inside them.
    switch (round % 3) {
      case 0:
        b.resize(rng() % 256);
        for (uint8_t& x : b) x = byte();
        break;
      case 1:
        b = head;
        for (size_t n = rng() % 256; n > 0; --n) b.push_back(byte());
        break;
      case 2:
        b = s.bytes;
        // The XOR value is from 1 to 255, never 0, so each step really changes a byte. Two steps
        // may still hit the same byte and cancel out, which is why no error is demanded below.
        for (size_t n = 1 + rng() % 4; n > 0; --n) b[rng() % b.size()] ^= uint8_t(1 + rng() % 255);
        break;
    }
    ReadBack got = read_all(CaptureReader::from_bytes(b));
    if (got.error && got.error->offset) {
      // Equality is allowed: an offset may point at the very end of the bytes.
      EXPECT_LE(*got.error->offset, b.size());
    }
    // Each entry takes at least its 8-byte entry header, so 80 bytes can never give more than 10
    // items.
    EXPECT_LE(got.items.size(), b.size() / 8);
  }
}

}  // namespace
