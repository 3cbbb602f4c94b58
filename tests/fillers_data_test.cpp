// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The read and write fillers through the recorder: the data cut by the
// snapshot length, the descriptor, size and position, and what hostile user
// memory gives.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "support/kernel_nr.h"
#include "support/recorder_harness.h"

extern "C" {
#include "capture/consumer.h"
#include "fillers/fillers.h"
#include "uapi/morix_routing.h"
}

namespace {

using rec::Record;
using rec::SyscallHit;

constexpr uint64_t kPage = sim::AddressSpace::page_size;

// Each test writes user memory through actor_, then hands one exit to exit_record, which wants a
// single record, or to lost_exit, which wants none. Both helpers drain ring 0 before they return,
// so the next exit starts from an empty ring and its record can't be confused with an earlier one.
// Tests check parameters by index, where 0 is the result of the call.
class DataFillers : public ::testing::Test {
 protected:
  static constexpr uint64_t kBuf = 0x20000000;     // four mapped pages, then a hole
  // First address past the mapping: a read that ends here succeeds, one byte more faults. Tests
  // use kHole + kPage for an address that is wholly unmapped.
  static constexpr uint64_t kHole = kBuf + 4 * kPage;

  void SetUp() override {
    rec::set_ring_size(1u << 16);
    actor_.memory().map(kBuf, 4 * kPage);
    // Probe context reads user memory with page faults disabled, only.
    sim::require_pagefault_disabled_reads(true);
    // The capture belongs to owner_, while the buffers are mapped in actor_, the task that
    // as_actor_ was given. The two address spaces stay separate, so data found in a record has
    // come from the actor's memory.
    cap_ = std::make_unique<rec::Capture>(owner_);
    cap_->enable_tracepoints({TP_SYS_EXIT});
    cap_->enable_syscalls({kernel_nr::read, kernel_nr::write, kernel_nr::readv, kernel_nr::writev,
                           kernel_nr::pread64, kernel_nr::pwrite64, kernel_nr::preadv,
                           kernel_nr::pwritev, kernel_nr::sendfile, kernel_nr::process_vm_readv,
                           kernel_nr::process_vm_writev});
  }
  // Releases the capture while both tasks and as_actor_ still exist.
  void TearDown() override { cap_.reset(); }

  // The assertion returns from this helper only, so after a failed ioctl the calling test goes on
  // with the old length. The setting lasts until the next call; tests that never call it count on
  // a new capture starting at 80.
  void set_snaplen(uint32_t n) { ASSERT_EQ(cap_->ioctl(PPM_IOCTL_SET_SNAPLEN, n), 0); }

  // What the recorder did with one exit, and the counters it moved.
  std::string lost_exit(uint32_t type, long nr, int64_t ret, std::array<uint64_t, 6> args) {
    // A copy taken before the offer, so that the result names just what this one exit changed, for
    // example "ev+1 dr_pf+1".
    rec::Counters before = rec::counters(*cap_->info(0));
    SyscallHit hit = SyscallHit::exit(nr, ret, args);
    int published = rec::offer(cap_->consumer(), type, UF_USED, 1000, hit.data(), TP_SYS_EXIT);
    EXPECT_EQ(published, 0);
    EXPECT_TRUE(cap_->drain(0).empty());
    return rec::moved(before, rec::counters(*cap_->info(0)));
  }

  // An array of vectors at user address at: {base, len} of each.
  void vectors(uint64_t at, std::vector<std::pair<uint64_t, uint64_t>> v) {
    // Each vector takes 16 bytes, two 64-bit words in host order, so three vectors fill 48 bytes.
    // Arrays placed closer together than their length would overwrite each other.
    std::string a;
    for (auto [base, len] : v) {
      a.append(reinterpret_cast<const char*>(&base), 8);
      a.append(reinterpret_cast<const char*>(&len), 8);
    }
    actor_.memory().write(at, a);
  }

  // The one record an exit of type with this frame produces.
  Record exit_record(uint32_t type, long nr, int64_t ret, std::array<uint64_t, 6> args) {
    // The filler follows from type, not from nr: several tests pass one call number for all the
    // types they loop over.
    SyscallHit hit = SyscallHit::exit(nr, ret, args);
    int published = rec::offer(cap_->consumer(), type, UF_USED, 1000, hit.data(), TP_SYS_EXIT);
    std::vector<Record> recs = cap_->drain(0);
    EXPECT_EQ(published, 1) << sim::log_text();
    // A fatal assertion can't be used in a function that returns a value, so the failure is added
    // by hand. The caller then gets an empty Record and its own checks still run.
    if (recs.size() != 1) {
      ADD_FAILURE() << recs.size() << " records of type " << type;
      return {};
    }
    EXPECT_EQ(recs[0].type(), type);
    EXPECT_EQ(recs[0].header.param_count, g_event_info[type].nparams);
    return recs[0];
  }

  // Keeps zero bytes, as the length comes from the parameter and not from a terminator. An empty
  // parameter gives an empty string.
  static std::string bytes(const Record& r, uint32_t i) {
    std::vector<uint8_t> p = r.param(i);
    return std::string(p.begin(), p.end());
  }

  // n bytes of a pattern that shows where a cut fell.
  static std::string pattern(size_t n) {
    // The letters repeat every 26 bytes, so a shift by a multiple of 26 would go unseen. The
    // offsets used for separate buffers avoid that: 100 starts at 'w' and 200 at 's'.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = char('a' + i % 26);
    return s;
  }

  sim::Task owner_{2000, "capture"};
  sim::Task actor_{3000, "actor"};
  // Must come after actor_, so that it is built from a live task and destroyed before that task.
  sim::ScopedTask as_actor_{actor_};
  std::unique_ptr<rec::Capture> cap_;
};

// The cut rules of data read from the caller's buffer, the same for all four
// calls: read and pread carry what was read, write and pwrite what was
// written (or, when the call failed, all that was asked to be).
struct CutCase {
  const char* name;
  uint32_t snaplen;
  uint64_t at;       // the buffer (argument 1)
  uint32_t size;     // argument 2
  int64_t ret;
  // The two lengths part only when ret is 0 or negative. A read then has no data, while a write
  // falls back to the requested size: 500 asked with ret -11 and a snapshot length of 80 gives 0
  // and 80.
  size_t read_len;   // data bytes of a read with this result
  size_t write_len;  // of a write
};

TEST_F(DataFillers, DataCutBySnapshotLength) {
  const std::string buf = pattern(4 * kPage);
  actor_.memory().write(kBuf, buf);
  // Both buffers end at the hole. With 80 bytes to copy, last16 faults and the record has no data
  // at all, not the 16 readable bytes. With a snapshot length of 30, last40 succeeds because the
  // cut comes before the copy reaches the hole.
  const uint64_t last16 = kHole - 16, last40 = kHole - 40;
  const CutCase cases[] = {
      {"shorter than the snapshot length", 80, kBuf, 100, 50, 50, 50},
      {"exactly the snapshot length", 80, kBuf, 100, 80, 80, 80},
      {"one byte past it", 80, kBuf, 100, 81, 80, 80},
      {"far past it", 80, kBuf, 4000, 4000, 80, 80},
      {"snapshot length 0", 0, kBuf, 100, 100, 0, 0},
      {"16 bytes go whole, whatever the length", 8, kBuf, 100, 16, 16, 16},
      {"17 bytes are cut", 8, kBuf, 100, 17, 8, 8},
      {"end of file, or a write of nothing", 80, kBuf, 100, 0, 0, 80},
      {"failed call", 80, kBuf, 50, -9, 0, 50},
      {"failed call, long request", 80, kBuf, 500, -11, 0, 80},
      {"the largest snapshot length", 65000, kBuf, 4 * kPage, 4 * kPage, 4 * kPage, 4 * kPage},
      {"unmapped buffer", 80, kHole + kPage, 100, 100, 0, 0},
      {"null buffer", 80, 0, 100, 100, 0, 0},
      {"a buffer beyond the user address space", 80, 0xffff800000000000ull, 100, 100, 0, 0},
      {"16 bytes before a hole", 80, last16, 16, 16, 16, 16},
      {"running into a hole after the first 16", 80, last16, 100, 100, 0, 0},
      {"cut before the hole it runs into", 30, last40, 100, 100, 30, 30},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_snaplen(c.snaplen);
    // Long enough for the longer of the two results; each call below compares its own prefix.
    // Addresses outside the mapping give an empty string, which fits because their lengths are 0.
    const std::string want = c.at >= kBuf && c.at < kHole
                                 ? buf.substr(c.at - kBuf, std::max(c.read_len, c.write_len))
                                 : std::string();
    struct Call {
      uint32_t type;
      long nr;
      size_t len;
    };
    for (Call call : {Call{PPME_READ_X, kernel_nr::read, c.read_len},
                      Call{PPME_PREAD_X, kernel_nr::pread64, c.read_len},
                      Call{PPME_WRITE_X, kernel_nr::write, c.write_len},
                      Call{PPME_PWRITE_X, kernel_nr::pwrite64, c.write_len}}) {
      SCOPED_TRACE(g_event_info[call.type].name);
      // The fourth argument is a position that only pread and pwrite have. An unreadable buffer
      // still yields a record: data length 0, with result and size intact.
      Record r = exit_record(call.type, call.nr, c.ret, {5, c.at, c.size, 4096});
      EXPECT_EQ(r.param_len(1), call.len);
      EXPECT_EQ(bytes(r, 1), want.substr(0, call.len));
      EXPECT_EQ(int64_t(r.num(0)), c.ret) << "res";
      // The size is what the caller asked for, neither the result nor the cut length: 4000 stays
      // 4000 when 80 bytes are kept.
      EXPECT_EQ(r.num(3), c.size) << "size";
    }
  }
}

TEST_F(DataFillers, DescriptorSizeAndPosition) {
  actor_.memory().write(kBuf, "0123456789");
  struct Case {
    const char* name;
    uint64_t fd_arg, size_arg, pos_arg;
    int64_t fd;
    uint32_t size;
  };
  // Arguments are full 64-bit registers, but descriptor and size use the low half. 0xffffff9c
  // becomes -100 once sign-extended to 8 bytes, and 0x100000010 becomes 16. The position keeps all
  // 64 bits, hence the cases 1 << 40 and ~0.
  const Case cases[] = {
      {"plain", 3, 10, 0, 3, 10},
      {"the descriptor is the low 32 bits", 0x700000003ull, 10, 1, 3, 10},
      {"sign-extended", 0xffffffffull, 10, 4096, -1, 10},
      {"AT_FDCWD", 0xffffff9cull, 10, 1ull << 40, -100, 10},
      {"the size is the low 32 bits", 3, 0x100000010ull, ~0ull, 3, 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t type : {PPME_READ_X, PPME_WRITE_X, PPME_PREAD_X, PPME_PWRITE_X}) {
      SCOPED_TRACE(g_event_info[type].name);
      // The result is 10 in all cases, so the data stays the same ten digits while the size
      // varies.
      Record r = exit_record(type, kernel_nr::read, 10, {c.fd_arg, kBuf, c.size_arg, c.pos_arg});
      EXPECT_EQ(bytes(r, 1), "0123456789");
      EXPECT_EQ(r.param_len(2), 8);
      EXPECT_EQ(int64_t(r.num(2)), c.fd);
      EXPECT_EQ(r.param_len(3), 4);
      EXPECT_EQ(r.num(3), c.size);
      // Types with five parameters carry the position last; the others end with the size.
      if (r.header.param_count == 5) {
        EXPECT_EQ(r.param_len(4), 8);
        EXPECT_EQ(r.num(4), c.pos_arg) << "pos";
      }
    }
  }
}

TEST_F(DataFillers, SendfileOffsetAfterTheCall) {
  // edge leaves only 4 of the 8 offset bytes readable. The expected value is then 0, not a
  // half-read number, and the event is kept, just as with a null pointer.
  const uint64_t off = kBuf + 64, edge = kHole - 4;
  uint64_t v = 4096;
  actor_.memory().write(off, &v, sizeof v);
  struct Case {
    const char* name;
    uint64_t off_arg;
    uint64_t offset;
  };
  const Case cases[] = {
      {"no offset pointer", 0, 0},
      {"the offset the kernel advanced", off, 4096},
      {"an unreadable pointer", kHole + kPage, 0},
      {"an offset cut by a hole", edge, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(PPME_SENDFILE_X, kernel_nr::sendfile, 4096,
                           {0xffffffffull, 0x100000004ull, c.off_arg, 1ull << 33});
    EXPECT_EQ(int64_t(r.num(0)), 4096);
    EXPECT_EQ(r.num(1), c.offset);
    EXPECT_EQ(int64_t(r.num(2)), -1) << "out_fd";
    EXPECT_EQ(int64_t(r.num(3)), 4) << "in_fd";
    EXPECT_EQ(r.num(4), 1ull << 33) << "size, all 64 bits";
  }
}

// Vectors: the array after the buffers, in the last page that is mapped.
constexpr uint64_t kIov = 0x20003000;

TEST_F(DataFillers, ReadvSizeAndDataAreWhatWasRead) {
  // Three pages only: the pattern then ends at 0x20003000, where the vector array begins, and
  // doesn't overlap it.
  const std::string buf = pattern(3 * kPage);
  actor_.memory().write(kBuf, buf);
  // Three buffers of 4, 4 and 100 bytes, apart from each other.
  vectors(kIov, {{kBuf, 4}, {kBuf + 100, 4}, {kBuf + 200, 100}});
  const std::string all = buf.substr(0, 4) + buf.substr(100, 4) + buf.substr(200, 100);
  struct Case {
    const char* name;
    int64_t ret;
    uint32_t size;
    std::string data;  // empty: an empty parameter
  };
  // The size is the smaller of the result and the sum of the vector lengths, and 0 for a failed
  // call: a result of 500 over 4 + 4 + 100 bytes gives 108. The data is that size cut to the
  // snapshot length.
  const Case cases[] = {
      {"10 bytes read: 4 + 4 + 2", 10, 10, all.substr(0, 10)},
      {"exactly the first two", 8, 8, all.substr(0, 8)},
      {"all, cut to the snapshot length", 108, 108, all.substr(0, 80)},
      {"more than the vectors hold", 500, 108, all.substr(0, 80)},
      {"end of file", 0, 0, ""},
      {"failed", -11, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t type : {PPME_READV_X, PPME_PREADV_X}) {
      SCOPED_TRACE(g_event_info[type].name);
      Record r = exit_record(type, kernel_nr::readv, c.ret, {0x100000006ull, kIov, 3, 1ull << 35});
      EXPECT_EQ(int64_t(r.num(0)), c.ret);
      EXPECT_EQ(r.param_len(1), 4);
      EXPECT_EQ(r.num(1), c.size) << "size";
      EXPECT_EQ(bytes(r, 2), c.data);
      EXPECT_EQ(int64_t(r.num(3)), 6) << "fd";
      if (type == PPME_PREADV_X) {
        EXPECT_EQ(r.num(4), 1ull << 35) << "pos";
      }
    }
  }
}

TEST_F(DataFillers, ReadvThatCannotBeWalkedLosesTheEvent) {
  // The first buffer holds 4 bytes, so a result of 50 forces the walk into the second, unmapped
  // one. Here a fault drops the whole event, where read would keep it with empty data.
  vectors(kIov, {{kBuf, 4}, {kHole + kPage, 100}});
  struct Case {
    const char* name;
    uint64_t iov, count;
    const char* moved;
  };
  const Case cases[] = {
      {"an unreadable array", kHole + kPage, 2, "ev+1 dr_pf+1"},
      {"an unreadable buffer", kIov, 2, "ev+1 dr_pf+1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lost_exit(PPME_READV_X, kernel_nr::readv, 50, {3, c.iov, c.count}), c.moved);
    EXPECT_EQ(lost_exit(PPME_PREADV_X, kernel_nr::preadv, 50, {3, c.iov, c.count}), c.moved);
    EXPECT_EQ(
        lost_exit(PPME_PROCESS_VM_READV_X, kernel_nr::process_vm_readv, 50, {77, c.iov, c.count}),
        c.moved);
  }
  // 255 vectors are walked; their 4080 bytes leave 15 of the scratch page
  // for the data.
  std::vector<std::pair<uint64_t, uint64_t>> many(255, {kBuf, 1});
  // The array overwrites the very byte its vectors point at, which is harmless because only
  // lengths are checked below.
  vectors(kBuf, many);
  Record r = exit_record(PPME_READV_X, kernel_nr::readv, 255, {3, kBuf, 255});
  EXPECT_EQ(r.num(1), 255u);
  // 4095 - 4080 = 15, which is below the snapshot length of 80, so the scratch page sets the limit
  // here.
  EXPECT_EQ(r.param_len(2), 15);
}

TEST_F(DataFillers, WritevDataUpToTheSnapshotLengthAndTheTotalSize) {
  const std::string buf = pattern(3 * kPage);
  actor_.memory().write(kBuf, buf);
  // The arrays start 64 bytes apart and the longest takes 48, so none overwrites the next.
  vectors(kIov, {{kBuf, 30}, {kBuf + 100, 0}, {kBuf + 200, 40}});
  vectors(kIov + 64, {{kBuf, 3000}, {kBuf + 4096, 3000}});
  vectors(kIov + 128, {{kBuf, 30}, {kHole + kPage, 40}});
  const std::string three = buf.substr(0, 30) + buf.substr(200, 40);
  struct Case {
    const char* name;
    uint32_t snaplen;
    uint64_t iov, count;
    int64_t ret;
    std::string data;
    uint32_t size;
  };
  // Unlike readv, the size is the sum of the vector lengths whatever the call returned. An
  // unreadable buffer therefore still gives 30 + 40 = 70, though even the first 30 readable bytes
  // are dropped from the data. An unreadable array leaves no lengths to add, so the size is 0.
  // Neither loses the event.
  const Case cases[] = {
      {"the zero-length vector is skipped", 80, kIov, 3, 70, three, 70},
      {"cut to the snapshot length", 50, kIov, 3, 70, three.substr(0, 50), 70},
      {"gathered whatever the call returned", 80, kIov, 3, -9, three, 70},
      {"a short write", 80, kIov, 3, 10, three, 70},
      {"snapshot length 0: no data, the whole size", 0, kIov, 3, 70, "", 70},
      {"no vectors", 80, kIov, 0, 0, "", 0},
      // The array (32 bytes) and the data share a page: 4095 - 32 - 3000
      // bytes of the second vector fit.
      {"what the scratch page holds", 65000, kIov + 64, 2, 6000,
       buf.substr(0, 3000) + buf.substr(4096, 1063), 6000},
      {"an unreadable array: no data, size 0", 80, kHole + kPage, 3, 70, "", 0},
      {"an unreadable buffer: no data, the size", 80, kIov + 128, 2, 70, "", 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_snaplen(c.snaplen);
    for (uint32_t type : {PPME_WRITEV_X, PPME_PWRITEV_X}) {
      SCOPED_TRACE(g_event_info[type].name);
      Record r = exit_record(type, kernel_nr::writev, c.ret, {0xfffffffeull, c.iov, c.count, 4096});
      EXPECT_EQ(int64_t(r.num(0)), c.ret);
      EXPECT_EQ(bytes(r, 1), c.data);
      EXPECT_EQ(int64_t(r.num(2)), -2) << "fd";
      EXPECT_EQ(r.param_len(3), 4);
      EXPECT_EQ(r.num(3), c.size) << "size";
      if (type == PPME_PWRITEV_X) {
        EXPECT_EQ(r.num(4), 4096u) << "pos";
      }
    }
  }
}

// writev and readv of 1024 vectors, the most a call takes: the record is
// kept, with the total size of all vectors and their first bytes as data;
// only a ring without the room for it counts a loss.
TEST_F(DataFillers, ThousandVectorsAreRecorded) {
  const std::string buf = pattern(2 * kPage);
  actor_.memory().write(kBuf, buf);
  std::vector<std::pair<uint64_t, uint64_t>> many;
  // Adjacent 2-byte buffers, so the gathered bytes equal one contiguous run of the pattern and the
  // total is 2048. The array itself takes 16384 bytes, more than the scratch page holds.
  for (uint64_t i = 0; i < 1024; i++) many.push_back({kBuf + 2 * i, 2});
  constexpr uint64_t kArray = 0x21000000;  // 16 KiB of vectors
  actor_.memory().map(kArray, 16384 / kPage * kPage + kPage);
  vectors(kArray, many);
  set_snaplen(80);
  Record w = exit_record(PPME_WRITEV_X, kernel_nr::writev, 2048, {3, kArray, 1024});
  EXPECT_EQ(w.num(3), 2048u) << "size";
  EXPECT_EQ(bytes(w, 1), buf.substr(0, 80));
  Record r = exit_record(PPME_READV_X, kernel_nr::readv, 100, {3, kArray, 1024});
  EXPECT_EQ(r.num(1), 100u) << "size";
  EXPECT_EQ(bytes(r, 2), buf.substr(0, 80));

  // Room for the record's lengths, res and 30 bytes only: a full ring.
  const uint32_t head = cap_->info(0)->head;
  // Moves the consumer position just ahead of head to fake a nearly full ring. The sum covers the
  // header, a 2-byte length for each parameter, 8 bytes of result and 30 of data; the final 1 is
  // not part of the room. The record needs 80 data bytes, so it can't fit.
  cap_->set_tail(0, head + EVENT_HEADER_LEN + 2 * g_event_info[PPME_WRITEV_X].nparams + 8 + 30 + 1);
  SyscallHit hit = SyscallHit::exit(kernel_nr::writev, 2048, {3, kArray, 1024});
  rec::Counters before = rec::counters(*cap_->info(0));
  EXPECT_EQ(rec::offer(cap_->consumer(), PPME_WRITEV_X, UF_USED, 1000, hit.data(), TP_SYS_EXIT),
            0);
  // The loss counts as dr_buf, which sets a full ring apart from the dr_pf of a memory fault.
  EXPECT_EQ(rec::moved(before, rec::counters(*cap_->info(0))), "ev+1 dr_buf+1");
  // With tail equal to head the ring is empty again, so the drain proves that the dropped event
  // left nothing published behind.
  cap_->set_tail(0, head);
  EXPECT_TRUE(cap_->drain(0).empty());
}

TEST_F(DataFillers, ProcessVmDataIsWhatMoved) {
  const std::string buf = pattern(kPage);
  actor_.memory().write(kBuf, buf);
  vectors(kIov, {{kBuf, 16}, {kBuf + 500, 16}});
  const std::string both = buf.substr(0, 16) + buf.substr(500, 16);
  struct Case {
    const char* name;
    int64_t ret;
    std::string data;
  };
  // The result limits the data across vectors: 20 bytes are 16 from the first and 4 from the
  // second. Zero and negative results still produce a record, with an empty data parameter.
  const Case cases[] = {
      {"20 of 32 bytes", 20, both.substr(0, 20)},
      {"all", 32, both},
      {"nothing moved", 0, ""},
      {"failed", -3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t type : {PPME_PROCESS_VM_READV_X, PPME_PROCESS_VM_WRITEV_X}) {
      SCOPED_TRACE(g_event_info[type].name);
      Record r =
          exit_record(type, kernel_nr::process_vm_readv, c.ret, {0xffffffffull, kIov, 2, kIov, 2});
      EXPECT_EQ(int64_t(r.num(0)), c.ret);
      EXPECT_EQ(r.param_len(1), 8);
      // The pid is treated like a descriptor: low 32 bits, sign-extended to 8 bytes.
      EXPECT_EQ(int64_t(r.num(1)), -1) << "pid";
      EXPECT_EQ(bytes(r, 2), c.data);
    }
  }
}

}  // namespace
