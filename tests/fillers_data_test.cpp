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
constexpr long kNrRead = 63, kNrWrite = 64, kNrPread = 67, kNrPwrite = 68, kNrSendfile = 71;

class DataFillers : public ::testing::Test {
 protected:
  static constexpr uint64_t kBuf = 0x20000000;     // four mapped pages, then a hole
  static constexpr uint64_t kHole = kBuf + 4 * kPage;

  void SetUp() override {
    rec::set_ring_size(1u << 16);
    actor_.memory().map(kBuf, 4 * kPage);
    cap_ = std::make_unique<rec::Capture>(owner_);
    cap_->enable_tracepoints({TP_SYS_EXIT});
    cap_->enable_syscalls({kNrRead, kNrWrite, kNrPread, kNrPwrite, kNrSendfile});
  }
  void TearDown() override { cap_.reset(); }

  void set_snaplen(uint32_t n) { ASSERT_EQ(cap_->ioctl(PPM_IOCTL_SET_SNAPLEN, n), 0); }

  // The one record an exit of type with this frame produces.
  Record exit_record(uint32_t type, long nr, int64_t ret, std::array<uint64_t, 6> args) {
    SyscallHit hit = SyscallHit::exit(nr, ret, args);
    int published = rec::offer(cap_->consumer(), type, UF_USED, 1000, hit.data(), TP_SYS_EXIT);
    std::vector<Record> recs = cap_->drain(0);
    EXPECT_EQ(published, 1) << sim::log_text();
    if (recs.size() != 1) {
      ADD_FAILURE() << recs.size() << " records of type " << type;
      return {};
    }
    EXPECT_EQ(recs[0].type(), type);
    EXPECT_EQ(recs[0].header.param_count, g_event_info[type].nparams);
    return recs[0];
  }

  static std::string bytes(const Record& r, uint32_t i) {
    std::vector<uint8_t> p = r.param(i);
    return std::string(p.begin(), p.end());
  }

  // n bytes of a pattern that shows where a cut fell.
  static std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = char('a' + i % 26);
    return s;
  }

  sim::Task owner_{2000, "capture"};
  sim::Task actor_{3000, "actor"};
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
  size_t read_len;   // data bytes of a read with this result
  size_t write_len;  // of a write
};

TEST_F(DataFillers, DataCutBySnapshotLength) {
  const std::string buf = pattern(4 * kPage);
  actor_.memory().write(kBuf, buf);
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
    const std::string want = c.at >= kBuf && c.at < kHole
                                 ? buf.substr(c.at - kBuf, std::max(c.read_len, c.write_len))
                                 : std::string();
    struct Call {
      uint32_t type;
      long nr;
      size_t len;
    };
    for (Call call : {Call{PPME_READ_X, kNrRead, c.read_len}, Call{PPME_PREAD_X, kNrPread, c.read_len},
                      Call{PPME_WRITE_X, kNrWrite, c.write_len},
                      Call{PPME_PWRITE_X, kNrPwrite, c.write_len}}) {
      SCOPED_TRACE(g_event_info[call.type].name);
      Record r = exit_record(call.type, call.nr, c.ret, {5, c.at, c.size, 4096});
      EXPECT_EQ(r.param_len(1), call.len);
      EXPECT_EQ(bytes(r, 1), want.substr(0, call.len));
      EXPECT_EQ(int64_t(r.num(0)), c.ret) << "res";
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
      Record r = exit_record(type, kNrRead, 10, {c.fd_arg, kBuf, c.size_arg, c.pos_arg});
      EXPECT_EQ(bytes(r, 1), "0123456789");
      EXPECT_EQ(r.param_len(2), 8);
      EXPECT_EQ(int64_t(r.num(2)), c.fd);
      EXPECT_EQ(r.param_len(3), 4);
      EXPECT_EQ(r.num(3), c.size);
      if (r.header.param_count == 5) {
        EXPECT_EQ(r.param_len(4), 8);
        EXPECT_EQ(r.num(4), c.pos_arg) << "pos";
      }
    }
  }
}

TEST_F(DataFillers, SendfileOffsetAfterTheCall) {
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
    Record r = exit_record(PPME_SENDFILE_X, kNrSendfile, 4096,
                           {0xffffffffull, 0x100000004ull, c.off_arg, 1ull << 33});
    EXPECT_EQ(int64_t(r.num(0)), 4096);
    EXPECT_EQ(r.num(1), c.offset);
    EXPECT_EQ(int64_t(r.num(2)), -1) << "out_fd";
    EXPECT_EQ(int64_t(r.num(3)), 4) << "in_fd";
    EXPECT_EQ(r.num(4), 1ull << 33) << "size, all 64 bits";
  }
}

}  // namespace
