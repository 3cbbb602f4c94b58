// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The fillers of descriptor-creating, descriptor-steering and waiting calls,
// through the recorder: the conversions of their flags and commands, the
// packed descriptor list of poll and ppoll at and past its limit, time-outs,
// signal sets, pipe descriptors and io_uring parameter blocks in user memory
// that is not all readable.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "support/filler_env.h"
#include "support/kernel_nr.h"

extern "C" {
#include <linux/fdtable.h>

#include "fillers/filler.h"
#include "fillers/fillers.h"
#include "fillers/misc.h"
#include "uapi/morix_routing.h"
}

namespace {

using filltest::kPage;
using rec::Record;
using rec::SyscallHit;

// A value as it must appear in the record: its width and its bytes.
struct Want {
  uint16_t len;
  uint64_t value;
};

class MiscFillersTest : public filltest::FillerEnv {
 protected:
  static constexpr uint64_t kUser = 0x30000000;  // two mapped pages, then a hole
  static constexpr uint64_t kHole = kUser + 2 * kPage;

  MiscFillersTest() : FillerEnv({.user = kUser}) {}

  void TearDown() override {
    FillerEnv::TearDown();
    actor_.files = nullptr;
  }

  // Records one system-call exit; returns whether it was published and the
  // record when it was.
  bool record(uint32_t type, SyscallHit hit, Record* out) {
    int published = offer(type, hit, TP_SYS_EXIT);
    std::vector<Record> recs = cap_->drain(0);
    EXPECT_EQ(recs.size(), size_t(published));
    if (published != 1 || recs.size() != 1) return false;
    EXPECT_EQ(recs[0].type(), type);
    EXPECT_EQ(recs[0].header.param_count, g_event_info[type].nparams);
    *out = recs[0];
    return true;
  }

  Record exit_record(uint32_t type, int64_t ret, std::array<uint64_t, 6> args) {
    return one_record(type, SyscallHit::exit(0, ret, args));
  }

  static void expect_params(const Record& r, const std::vector<Want>& want) {
    ASSERT_EQ(r.header.param_count, want.size());
    for (size_t i = 0; i < want.size(); i++) {
      SCOPED_TRACE(::testing::Message()
                   << "parameter " << i << " (" << g_event_info[r.type()].params[i].name << ")");
      EXPECT_EQ(r.param_len(i), want[i].len);
      EXPECT_EQ(r.num(i), want[i].value);
    }
  }
};

// ---- the mechanical rows and their conversions -------------------------------

struct RowCase {
  const char* name;
  uint32_t type;
  int64_t ret;
  std::array<uint64_t, 6> args;
  std::vector<Want> want;
};

constexpr uint64_t kNeg1 = 0xffffffffull;          // a 32-bit -1 in a 64-bit word
constexpr uint64_t kHigh = 0xabcd000000000000ull;  // bits above 32 a descriptor ignores
constexpr uint64_t kRes = 8;                       // ERRNO, FD, INT64: 8 bytes

// Written values by their names in the schema.
uint32_t file_flags(std::initializer_list<std::string_view> names) {
  return filltest::wire("file_flags", names);
}
uint32_t fcntl(std::string_view command) { return filltest::wire("fcntl_commands", {command}); }

const RowCase kRows[] = {
    // Descriptor-creating calls: O_NONBLOCK and O_CLOEXEC, bit 31 disables.
    {"eventfd2 nonblock cloexec semaphore",
     PPME_EVENTFD2_X,
     3,
     {7, 0x80801},
     {{kRes, 3}, {2, file_flags({"O_CLOEXEC", "O_NONBLOCK"})}, {8, 7}}},
    {"eventfd2 bit 31",
     PPME_EVENTFD2_X,
     -22,
     {0, 0x80080800},
     {{kRes, uint64_t(-22)}, {2, 0}, {8, 0}}},
    {"eventfd",
     PPME_EVENTFD_X,
     4,
     {0x1122334455667788ull, 0x800},
     {{kRes, 4}, {8, 0x1122334455667788ull}, {4, 0}}},
    {"inotify_init1 nonblock", PPME_INOTIFY_INIT1_X, 5, {0x800}, {{kRes, 5}, {2, file_flags({"O_NONBLOCK"})}}},
    {"inotify_init1 O_DIRECT is not its flag",
     PPME_INOTIFY_INIT1_X,
     -22,
     {0x10000},
     {{kRes, uint64_t(-22)}, {2, 0}}},
    {"inotify_init", PPME_INOTIFY_INIT_X, 5, {0x80800}, {{kRes, 5}, {1, 0}}},
    {"signalfd4",
     PPME_SIGNALFD4_X,
     6,
     {kNeg1, 0x7000, 8, 0x80000},
     {{kRes, 6}, {2, file_flags({"O_CLOEXEC"})}, {8, uint64_t(-1)}, {4, 0}}},
    {"signalfd", PPME_SIGNALFD_X, 6, {kHigh | 9, 0x7000, 8}, {{kRes, 6}, {8, 9}, {4, 0}, {1, 0}}},
    {"timerfd_create nonblock cloexec",
     PPME_TIMERFD_CREATE_X,
     7,
     {0x101, 0x80800},
     {{kRes, 7}, {1, 1}, {1, file_flags({"O_NONBLOCK"})}}},
    {"timerfd_create negative flags",
     PPME_TIMERFD_CREATE_X,
     -22,
     {1, 0x80000800},
     {{kRes, uint64_t(-22)}, {1, 1}, {1, 0}}},
    {"timerfd_create cloexec only",
     PPME_TIMERFD_CREATE_X,
     7,
     {0, 0x80000},
     {{kRes, 7}, {1, 0}, {1, 0}}},
    {"epoll_create1 cloexec", PPME_EPOLL_CREATE1_X, 8, {0x80000}, {{kRes, 8}, {4, filltest::wire("epoll_create1_flags", {"EPOLL_CLOEXEC"})}}},
    {"epoll_create1 other bits",
     PPME_EPOLL_CREATE1_X,
     -22,
     {0x800},
     {{kRes, uint64_t(-22)}, {4, 0}}},
    {"epoll_create", PPME_EPOLL_CREATE_X, 8, {0x100000010ull}, {{kRes, 8}, {4, 0x10}}},
    // Duplicating and steering.
    {"dup", PPME_DUP_X, 9, {kHigh | 3}, {{kRes, 9}, {8, 3}}},
    {"dup of -1", PPME_DUP_X, -9, {kNeg1}, {{kRes, uint64_t(-9)}, {8, uint64_t(-1)}}},
    {"dup2", PPME_DUP2_X, 10, {3, kHigh | 10}, {{kRes, 10}, {8, 3}, {8, 10}}},
    {"dup3 cloexec", PPME_DUP3_X, 11, {3, 11, 0x80000}, {{kRes, 11}, {8, 3}, {8, 11}, {4, file_flags({"O_CLOEXEC"})}}},
    {"dup3 bit 31 and cloexec",
     PPME_DUP3_X,
     -22,
     {3, 11, 0x80080800},
     {{kRes, uint64_t(-22)}, {8, 3}, {8, 11}, {4, file_flags({"O_CLOEXEC"})}}},
    {"fcntl F_DUPFD_CLOEXEC",
     PPME_FCNTL_X,
     12,
     {3, 1030, 10},
     {{kRes, 12}, {8, 3}, {1, fcntl("F_DUPFD_CLOEXEC")}, {8, 10}}},
    {"fcntl F_GETLK", PPME_FCNTL_X, 0, {3, 5, 0x7f00}, {{kRes, 0}, {8, 3}, {1, fcntl("F_GETLK")}, {8, 0x7f00}}},
    {"fcntl F_DUPFD", PPME_FCNTL_X, 4, {3, 0, 0}, {{kRes, 4}, {8, 3}, {1, fcntl("F_DUPFD")}, {8, 0}}},
    {"fcntl F_GETPIPE_SZ",
     PPME_FCNTL_X,
     65536,
     {3, 1032},
     {{kRes, 65536}, {8, 3}, {1, fcntl("F_GETPIPE_SZ")}, {8, 0}}},
    {"fcntl F_OFD_SETLKW", PPME_FCNTL_X, 0, {3, 38}, {{kRes, 0}, {8, 3}, {1, fcntl("F_OFD_SETLKW")}, {8, 0}}},
    {"fcntl F_ADD_SEALS", PPME_FCNTL_X, 0, {3, 1033, 1}, {{kRes, 0}, {8, 3}, {1, 0}, {8, 1}}},
    {"fcntl 12", PPME_FCNTL_X, -22, {3, 12}, {{kRes, uint64_t(-22)}, {8, 3}, {1, 0}, {8, 0}}},
    {"fcntl command in a whole word",
     PPME_FCNTL_X,
     0,
     {3, 0x100000001ull},
     {{kRes, 0}, {8, 3}, {1, 0}, {8, 0}}},
    {"close_range",
     PPME_CLOSE_RANGE_X,
     0,
     {3, kNeg1, 0x7},
     {{kRes, 0}, {4, 3}, {4, kNeg1}, {4, 0x6}}},
    {"lseek SEEK_END",
     PPME_LSEEK_X,
     100,
     {3, uint64_t(-5), 2},
     {{kRes, 100}, {8, 3}, {8, uint64_t(-5)}, {1, 2}}},
    {"lseek SEEK_DATA", PPME_LSEEK_X, 0, {3, 0, 3}, {{kRes, 0}, {8, 3}, {8, 0}, {1, 0}}},
    {"lseek whence in a whole word",
     PPME_LSEEK_X,
     -22,
     {3, 0, 0x100000001ull},
     {{kRes, uint64_t(-22)}, {8, 3}, {8, 0}, {1, 0}}},
    {"splice",
     PPME_SPLICE_X,
     4096,
     {kNeg1, 0, 4, 0, 65536, 0x1f},
     {{kRes, 4096}, {8, uint64_t(-1)}, {8, 4}, {8, 65536}, {4, 0xf}}},
    // Waiting.
    {"epoll_wait", PPME_EPOLL_WAIT_X, 1, {5, 0x1000, kHigh | 64}, {{kRes, 1}, {8, 64}}},
    {"futex private wait",
     PPME_FUTEX_X,
     0,
     {0x7f0000, 0x80, 1},
     {{kRes, 0}, {8, 0x7f0000}, {2, 0x80}, {8, 1}}},
    {"futex private wait bitset",
     PPME_FUTEX_X,
     -110,
     {0x7f0000, 0x89, 1},
     {{kRes, uint64_t(-110)}, {8, 0x7f0000}, {2, 0x89}, {8, 1}}},
    {"futex 13",
     PPME_FUTEX_X,
     -38,
     {0x7f0000, 13, 0},
     {{kRes, uint64_t(-38)}, {8, 0x7f0000}, {2, 0}, {8, 0}}},
    {"futex realtime cmp-requeue-pi, high bits",
     PPME_FUTEX_X,
     0,
     {0x7f0000, 0x218c, 2},
     {{kRes, 0}, {8, 0x7f0000}, {2, 0x18c}, {8, 2}}},
    // io_uring.
    {"io_uring_enter",
     PPME_IO_URING_ENTER_X,
     2,
     {kHigh | 4, 2, 1, 0xf, 0x7fff12345678ull, 8},
     {{kRes, 2}, {8, 4}, {4, 2}, {4, 1}, {4, 0x3}, {4, 0x12345678}}},
    {"io_uring_register",
     PPME_IO_URING_REGISTER_X,
     0,
     {4, 0x100000002ull, 0x7fff0000, 3},
     {{kRes, 0}, {8, 4}, {2, 2}, {8, 0x7fff0000}, {4, 3}}},
};

TEST_F(MiscFillersTest, RowsAndTheirConversions) {
  for (const RowCase& c : kRows) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(c.type, c.ret, c.args);
    expect_params(r, c.want);
  }
}

// ---- descriptor lists ---------------------------------------------------------

struct PollFd {
  int32_t fd;
  int16_t events;
  int16_t revents;
};
static_assert(sizeof(PollFd) == 8);

// The descriptor list as the module writes it.
std::vector<uint8_t> fdlist(const std::vector<std::pair<int64_t, uint16_t>>& entries) {
  std::vector<uint8_t> out(2);
  uint16_t n = uint16_t(entries.size());
  std::memcpy(out.data(), &n, 2);
  for (auto [fd, ev] : entries) {
    size_t at = out.size();
    out.resize(at + 10);
    std::memcpy(out.data() + at, &fd, 8);
    std::memcpy(out.data() + at + 8, &ev, 2);
  }
  return out;
}

TEST_F(MiscFillersTest, PollListsTheReturnedEventsOfEachDescriptor) {
  const PollFd fds[] = {
      {3, 0x1, 0x41},             // POLLIN | POLLRDNORM
      {4, 0x2000, 0x2000},        // POLLRDHUP
      {-1, 0x1, 0},               // ignored: no events, whatever was asked
      {5, 0x4, 0x104},            // POLLOUT | POLLWRNORM
      {6, 0x1, 0x18},             // POLLERR | POLLHUP
      {7, 0x1, 0x20},             // POLLNVAL
      {8, 0x3, int16_t(0xc682)},  // POLLPRI, RDBAND, WRBAND; POLLMSG and the rest dropped
  };
  uint64_t at = kUser + 64;
  actor_.memory().write(at, fds, sizeof fds);
  Record r = exit_record(PPME_POLL_X, 5, {at, 7, 1000});
  EXPECT_EQ(r.param(1),
            fdlist({{3, 0x81}, {4, 0x8}, {-1, 0}, {5, 0x204}, {6, 0x30}, {7, 0x40}, {8, 0x502}}));
  EXPECT_EQ(int64_t(r.num(0)), 5);
  EXPECT_EQ(r.num(2), 1000u) << "timeout";
}

// The list holds at most the 409 entries that fit the scratch page: a longer
// one, up to poll's own 1024 descriptors or a count that is no count at
// all, is cut to its first 409 and the event kept, not lost as if the ring
// were full.
TEST_F(MiscFillersTest, PollListLimits) {
  std::vector<PollFd> many(1024);
  for (size_t i = 0; i < many.size(); i++) many[i] = {int32_t(i), 1, int16_t(i % 2 ? 4 : 1)};
  // The array fills the mapped pages and ends at the hole.
  uint64_t end_at = kHole - many.size() * sizeof(PollFd);
  actor_.memory().write(end_at, many.data(), many.size() * sizeof(PollFd));
  uint64_t last227 = kHole - 227 * sizeof(PollFd);
  uint64_t last300 = kHole - 300 * sizeof(PollFd);

  struct Case {
    const char* name;
    uint64_t addr;
    uint64_t count;
    uint16_t len;      // of the list
    int64_t first_fd;  // of its first entry, when it has one
  };
  const Case cases[] = {
      {"no descriptors", kUser, 0, 2, 0},
      {"no descriptors, no array", 0, 0, 2, 0},
      {"227", last227, 227, 2 + 10 * 227, 1024 - 227},
      {"409, the most that fit", end_at, 409, 2 + 10 * 409, 0},
      {"1024: cut to 409", end_at, 1024, 2 + 10 * 409, 0},
      {"a count of an address", end_at, kUser, 2 + 10 * 409, 0},
      {"a count of -1", end_at, ~0ull, 2 + 10 * 409, 0},
      {"300 of 1024 readable", last300, 1024, 2, 0},
      {"array in no mapping", kHole + kPage, 2, 2, 0},
      {"null array", 0, 2, 2, 0},
      {"array running into the hole", kHole - 8, 2, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t type : {PPME_POLL_X, PPME_PPOLL_X}) {
      SCOPED_TRACE(g_event_info[type].name);
      rec::Counters before = rec::counters(*cap_->info(0));
      Record r;
      ASSERT_TRUE(record(type, SyscallHit::exit(0, 0, {c.addr, c.count}), &r));
      EXPECT_EQ(rec::moved(before, rec::counters(*cap_->info(0))), "ev+1") << "no loss";
      ASSERT_EQ(r.param_len(1), c.len);
      std::vector<uint8_t> list = r.param(1);
      uint16_t n;
      std::memcpy(&n, list.data(), 2);
      ASSERT_EQ(n, (c.len - 2) / 10);
      // Every entry is the array's own, in order.
      for (uint16_t i = 0; i < n; i++) {
        int64_t fd;
        uint16_t ev;
        std::memcpy(&fd, list.data() + 2 + 10 * i, 8);
        std::memcpy(&ev, list.data() + 2 + 10 * i + 8, 2);
        ASSERT_EQ(fd, c.first_fd + i) << "entry " << i;
        ASSERT_EQ(ev, (c.first_fd + i) % 2 ? 0x4 : 0x1) << "entry " << i;
      }
    }
  }
}

// A ring without room for the list is full, whatever the list's length.
TEST_F(MiscFillersTest, PollListIntoAFullRing) {
  std::vector<PollFd> many(1024);
  uint64_t end_at = kHole - many.size() * sizeof(PollFd);
  actor_.memory().write(end_at, many.data(), many.size() * sizeof(PollFd));
  uint32_t head = cap_->info(0)->head;
  for (uint64_t count : {uint64_t(3), uint64_t(1024)}) {
    SCOPED_TRACE(count);
    // Room for the header, the lengths, the result and 20 bytes.
    cap_->set_tail(0, head + EVENT_HEADER_LEN + 2 * 3 + 8 + 20 + 1);
    rec::Counters before = rec::counters(*cap_->info(0));
    SyscallHit hit = SyscallHit::exit(0, 0, {end_at, count});
    EXPECT_EQ(offer(PPME_POLL_X, hit, TP_SYS_EXIT), 0);
    EXPECT_EQ(rec::moved(before, rec::counters(*cap_->info(0))), "ev+1 dr_buf+1");
  }
  cap_->set_tail(0, head);
  EXPECT_TRUE(cap_->drain(0).empty());
}

// ---- times and signal sets -----------------------------------------------------

struct Timespec {
  int64_t sec;
  int64_t nsec;
};

TEST_F(MiscFillersTest, TimesInNanoseconds) {
  uint64_t one_and_half = put(kUser + 256, Timespec{1, 500000000});
  uint64_t zero = put(kUser + 512, Timespec{0, 0});
  uint64_t wraps = put(kUser + 768, Timespec{int64_t(0x7fffffffffffffffll), 7});
  uint64_t at_edge = put(kHole - 16, Timespec{3, 4});
  struct Case {
    const char* name;
    uint64_t addr;
    uint64_t ns;
  };
  const Case cases[] = {
      {"1.5 s", one_and_half, 1500000000ull},
      {"zero", zero, 0},
      {"null: no timeout", 0, 0},
      {"wraps", wraps, uint64_t(0x7fffffffffffffffull) * 1000000000ull + 7},
      {"ends at the last mapped byte", at_edge, 3000000004ull},
      {"runs into the hole", kHole - 8, 0},
      {"unmapped", kHole + 64, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(PPME_NANOSLEEP_X, 0, {c.addr});
    expect_params(r, {{kRes, 0}, {8, c.ns}});
    r = exit_record(PPME_PPOLL_X, 0, {0, 0, c.addr, 0});
    EXPECT_EQ(r.param_len(2), 8);
    EXPECT_EQ(r.num(2), c.ns);
  }
}

TEST_F(MiscFillersTest, PpollSignalSetIsItsFirst32Signals) {
  uint64_t set = put(kUser + 1024, uint64_t{0xdeadbeef00004001ull});
  struct Case {
    const char* name;
    uint64_t addr;
    uint32_t mask;
  };
  const Case cases[] = {
      {"a set", set, 0x4001},
      {"null", 0, 0},
      {"unreadable", kHole + 8, 0},
      {"half readable", kHole - 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(PPME_PPOLL_X, -4, {0, 0, 0, c.addr});
    expect_params(r, {{kRes, uint64_t(-4)}, {2, 0}, {8, 0}, {4, c.mask}});
  }
}

// ---- pipes ------------------------------------------------------------------------

class PipeFillersTest : public MiscFillersTest {
 protected:
  void SetUp() override {
    MiscFillersTest::SetUp();
    read_end_.i_ino = 0x123456789ull;
    file_.f_inode = &read_end_;
    // Open: the table's reference.
    atomic_long_set(&file_.f_count, 1);
    atomic_long_set(&inodeless_.f_count, 1);
    slots_[5] = &file_;
    slots_[7] = &inodeless_;
    table_.max_fds = 8;
    table_.fd = slots_;
    files_.fdt = &table_;
    actor_.files = &files_;
  }

  inode read_end_{};
  file file_{};
  file inodeless_{};
  file* slots_[8] = {};
  fdtable table_{};
  files_struct files_{};
};

TEST_F(PipeFillersTest, DescriptorsAndTheInodeOfTheReadEnd) {
  uint64_t pair = put(kUser + 32, std::array<int32_t, 2>{5, 6});
  uint64_t beyond = put(kUser + 40, std::array<int32_t, 2>{8, 9});
  uint64_t empty_slot = put(kUser + 48, std::array<int32_t, 2>{6, 5});
  uint64_t no_inode = put(kUser + 56, std::array<int32_t, 2>{7, 5});
  uint64_t negative = put(kUser + 64, std::array<int32_t, 2>{-1, 5});
  struct Case {
    const char* name;
    int64_t ret;
    uint64_t addr;
    int64_t fd1, fd2;
    uint64_t ino;
  };
  const Case cases[] = {
      {"a pipe", 0, pair, 5, 6, 0x123456789ull},
      {"failed: no inode, descriptors as found", -24, pair, 5, 6, 0},
      {"beyond the table", 0, beyond, 8, 9, 0},
      {"an empty slot", 0, empty_slot, 6, 5, 0},
      {"a file without an inode", 0, no_inode, 7, 5, 0},
      {"a negative descriptor", 0, negative, -1, 5, 0},
      {"unreadable array", -14, kHole + 16, -1, -1, 0},
      {"half readable array", -14, kHole - 4, -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(PPME_PIPE_X, c.ret, {c.addr});
    expect_params(
        r, {{kRes, uint64_t(c.ret)}, {8, uint64_t(c.fd1)}, {8, uint64_t(c.fd2)}, {8, c.ino}});
    r = exit_record(PPME_PIPE2_X, c.ret, {c.addr, 0x80800});
    expect_params(r, {{kRes, uint64_t(c.ret)},
                      {8, uint64_t(c.fd1)},
                      {8, uint64_t(c.fd2)},
                      {8, c.ino},
                      {4, 0x1040}});
  }
  actor_.files = nullptr;
  Record r = exit_record(PPME_PIPE_X, 0, {pair});
  EXPECT_EQ(r.num(3), 0u) << "a task without a descriptor table";
}

TEST_F(MiscFillersTest, Pipe2Flags) {
  uint64_t pair = put(kUser + 32, std::array<int32_t, 2>{5, 6});
  const std::pair<uint64_t, uint32_t> cases[] = {
      {0x80800, 0x1040},  // O_CLOEXEC | O_NONBLOCK
      {0x10000, 0x200},   // O_DIRECT on arm64
      {0x80000000, 0},    // bit 31: nothing
      {0x80090800, 0},
      {0x4000, 0},                 // O_DIRECTORY, x86's O_DIRECT: not a pipe flag here
      {0xffffffff00000800, 0x40},  // only the low 32 bits count
  };
  for (auto [flags, want] : cases) {
    SCOPED_TRACE(flags);
    Record r = exit_record(PPME_PIPE2_X, 0, {pair, flags});
    EXPECT_EQ(r.num(4), want);
  }
}

// ---- io_uring_setup ---------------------------------------------------------------

struct UringParams {
  uint32_t sq_entries, cq_entries, flags, sq_thread_cpu, sq_thread_idle, features;
  uint32_t rest[24];
};
static_assert(sizeof(UringParams) == 120);

TEST_F(MiscFillersTest, IoUringSetupReadsTheParameterBlock) {
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t written;
  };
  const Case cases[] = {
      {"IOPOLL also reads as SQ_NEED_WAKEUP", 0x1, 0x5},
      {"SQPOLL and SQ_AFF", 0x6, 0xa},
      {"CQSIZE, CLAMP and later bits dropped", 0x1f8, 0},
      {"none", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t at = put(kUser + 2048, UringParams{8, 16, c.flags, 1, 2000, 0x3fff, {}});
    Record r = exit_record(PPME_IO_URING_SETUP_X, 4, {8, at});
    expect_params(r,
                  {{kRes, 4}, {4, 8}, {4, 8}, {4, 16}, {4, c.written}, {4, 1}, {4, 2000}, {4, 0}});
  }
  // The block is read even when the call failed; one that cannot be read
  // whole gives zeros.
  uint64_t at = put(kUser + 2048, UringParams{8, 16, 2, 1, 2000, 1, {}});
  Record r = exit_record(PPME_IO_URING_SETUP_X, -22, {0x10000, at});
  expect_params(
      r, {{kRes, uint64_t(-22)}, {4, 0x10000}, {4, 8}, {4, 16}, {4, 2}, {4, 1}, {4, 2000}, {4, 0}});
  // The first 64 bytes readable, with sizes in them; the rest in the hole.
  const UringParams head{8, 16, 2, 1, 2000, 1, {}};
  uint64_t cut = kHole - 64;
  actor_.memory().write(cut, &head, 64);
  for (uint64_t addr : {cut, uint64_t{0}, kHole + 8}) {
    SCOPED_TRACE(addr);
    r = exit_record(PPME_IO_URING_SETUP_X, -14, {8, addr});
    expect_params(r,
                  {{kRes, uint64_t(-14)}, {4, 8}, {4, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 0}});
  }
}

// Probe context does not fault pages in: memory that is mapped but not
// resident reads as memory that cannot be read.
TEST_F(MiscFillersTest, PagesNotResidentReadAsUnreadable) {
  const uint64_t page2 = kUser + kPage;
  const PollFd fds[] = {{3, 1, 1}, {4, 4, 4}};
  actor_.memory().write(page2, fds, sizeof fds);
  uint64_t ts = put(page2 + 64, Timespec{2, 5});
  uint64_t set = put(page2 + 128, uint64_t{0x3});
  uint64_t pair = put(page2 + 192, std::array<int32_t, 2>{5, 6});
  uint64_t block = put(page2 + 256, UringParams{8, 16, 2, 1, 2000, 1, {}});
  actor_.memory().evict(page2, kPage);

  Record r = exit_record(PPME_PPOLL_X, 2, {page2, 2, ts, set});
  expect_params(r, {{kRes, 2}, {2, 0}, {8, 0}, {4, 0}});
  r = exit_record(PPME_NANOSLEEP_X, 0, {ts});
  EXPECT_EQ(r.num(1), 0u);
  r = exit_record(PPME_PIPE2_X, 0, {pair, 0});
  expect_params(r, {{kRes, 0}, {8, uint64_t(-1)}, {8, uint64_t(-1)}, {8, 0}, {4, 0}});
  r = exit_record(PPME_IO_URING_SETUP_X, 3, {8, block});
  expect_params(r, {{kRes, 3}, {4, 8}, {4, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 0}});
}

// ---- rows arm64 cannot reach ------------------------------------------------------

// These events are for calls arm64 does not have (pipe, eventfd, epoll_wait,
// poll, signalfd, inotify_init, dup2, epoll_create): only the stand-in tests
// above produce them. The calls that replace them are routed to their own
// events, or to the generic one. close_range (436) has its event.
TEST(MiscRouting, EventsNoArm64CallReaches) {
  const uint32_t unreachable[] = {PPME_PIPE_X,     PPME_EVENTFD_X,      PPME_EPOLL_WAIT_X,
                                  PPME_POLL_X,     PPME_SIGNALFD_X,     PPME_INOTIFY_INIT_X,
                                  PPME_DUP2_X,     PPME_EPOLL_CREATE_X};
  for (uint32_t type : unreachable) {
    SCOPED_TRACE(g_event_info[type].name);
    for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
      EXPECT_NE(g_syscall_table[nr].exit_event, type) << "routed from " << nr;
  }
  EXPECT_EQ(g_syscall_table[kernel_nr::close_range].exit_event, PPME_CLOSE_RANGE_X);
  EXPECT_FALSE(g_syscall_table[kernel_nr::epoll_pwait].flags & UF_USED) << "epoll_pwait";
  EXPECT_EQ(g_syscall_table[kernel_nr::pipe2].exit_event, PPME_PIPE2_X);
  EXPECT_EQ(g_syscall_table[kernel_nr::ppoll].exit_event, PPME_PPOLL_X);
  EXPECT_EQ(g_syscall_table[kernel_nr::dup3].exit_event, PPME_DUP3_X);
}

// ---- full rings ----------------------------------------------------------------------

// A list that does not fit the record's room ends the event as a full
// buffer, counted, and the ring keeps working.
TEST_F(MiscFillersTest, ListTooLargeForTheRoomLeftIsABufferLoss) {
  std::vector<PollFd> fds(227, PollFd{3, 1, 1});
  actor_.memory().write(kUser, fds.data(), fds.size() * sizeof(PollFd));
  // Fill the ring until a 227-entry poll event no longer fits.
  int published = 0;
  rec::Counters before = rec::counters(*cap_->info(0));
  for (int i = 0; i < 16; i++) {
    SyscallHit hit = SyscallHit::exit(0, 1, {kUser, 227, 0});
    published += offer(PPME_POLL_X, hit, TP_SYS_EXIT);
  }
  rec::Counters after = rec::counters(*cap_->info(0));
  EXPECT_GT(published, 0);
  EXPECT_LT(published, 16);
  EXPECT_EQ(after["ev"] - before["ev"], 16u);
  EXPECT_EQ(after["dr_buf"] - before["dr_buf"], uint64_t(16 - published));
  std::vector<Record> recs = cap_->drain(0);
  ASSERT_EQ(recs.size(), size_t(published));
  for (const Record& r : recs) EXPECT_EQ(r.param_len(1), 2 + 10 * 227);
  Record r = exit_record(PPME_POLL_X, 0, {kUser, 1, 0});
  EXPECT_EQ(r.param(1), fdlist({{3, 0x1}}));
}

}  // namespace
