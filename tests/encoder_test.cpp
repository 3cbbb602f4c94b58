// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The parameter encoder: wire encoding of every type, room checks, empty
// parameters, user memory faults and the log lines of misuse.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "support/filled_params.h"

extern "C" {
#include "capture/recorder.h"
#include "encode/encoder.h"
#include "fillers/filler.h"
#include <linux/kern_levels.h>
#include "capture/consumer.h"
#include "schema/schema.h"
}

namespace {

constexpr uint64_t kUserBase = 0x10000000;
constexpr uint64_t kPage = 4096;

// A record under construction: header space, then lengths and data.
class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    consumer_.snaplen = SNAPLEN_DEFAULT;
    user_.clear();
  }

  // Starts a record of event type `type` with `room` bytes after the header.
  void start(uint32_t type, uint32_t room) {
    mem_.assign(EVENT_HEADER_LEN + room + 64, '\xee');
    args_ = {};
    filler_args_start(&args_, &consumer_.settings, mem_.data() + EVENT_HEADER_LEN, room, type,
                      g_event_info[type].nparams);
  }

  // Moves to parameter i as if the parameters before it were empty.
  void skip_to(uint32_t i) {
    while (args_.curarg < i) ASSERT_EQ(push_empty_param(&args_), FILL_OK);
  }

  uint16_t len_of(uint32_t i) const { return filled::len_of(args_, i); }
  std::string data_of(uint32_t i) const { return filled::data_of(args_, i); }

  capture_consumer consumer_{};
  filler_args args_{};
  std::vector<char> mem_;
  sim::AddressSpace& user_ = sim::current_task().memory();
};

// Event 453 keyctl exit: res ERRNO, operation ENUM32, arg2..arg5 DYNAMIC.
// Event 307 openat exit: fd FD, dirfd FD, name RELPATH, flags FLAGS32, mode UINT32, dev UINT32, ino UINT64.
// Event 7 read exit: res ERRNO, data BYTES, fd FD, size UINT32.
// Event 21 bind exit: res ERRNO, addr SOCKADDR, fd FD.

struct FixedCase {
  uint32_t type;   // event type
  uint32_t param;  // parameter index
  uint64_t value;
  std::string bytes;
};

class FixedWidth : public EncoderTest, public ::testing::WithParamInterface<FixedCase> {};

TEST_P(FixedWidth, WritesTheLowBytesLittleEndian) {
  const FixedCase& c = GetParam();
  start(c.type, 256);
  skip_to(c.param);
  uint32_t left = args_.data_left;
  ASSERT_EQ(val_to_ring(&args_, c.value, 0, false, 0), FILL_OK);
  EXPECT_EQ(data_of(c.param), c.bytes);
  EXPECT_EQ(args_.curarg, c.param + 1);
  EXPECT_EQ(args_.data_left, left - c.bytes.size());
}

TEST_P(FixedWidth, FailsWhenOneByteShort) {
  const FixedCase& c = GetParam();
  start(c.type, 256);
  skip_to(c.param);
  args_.data_left = c.bytes.size() - 1;
  EXPECT_EQ(val_to_ring(&args_, c.value, 0, false, 0), FILL_BUFFER_FULL);
  EXPECT_EQ(args_.curarg, c.param);
}

INSTANTIATE_TEST_SUITE_P(
    Types, FixedWidth,
    ::testing::Values(
        // syscall exit: ID SYSCALL_ID, nativeID UINT16
        FixedCase{PPME_SYSCALL_X, 0, 0x12345, std::string("\x45\x23", 2)},
        FixedCase{PPME_SYSCALL_X, 1, 0xffff, std::string("\xff\xff", 2)},
        // openat exit: fd FD (8), flags FLAGS32 (4)
        FixedCase{PPME_OPENAT_X, 0, uint64_t(-2), std::string("\xfe\xff\xff\xff\xff\xff\xff\xff", 8)},
        FixedCase{PPME_OPENAT_X, 3, 0x1122334455ull, std::string("\x55\x44\x33\x22", 4)},
        FixedCase{PPME_OPENAT_X, 6, 0x0102030405060708ull,
                  std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8)},
        // drop: ratio UINT32
        FixedCase{PPME_DROP_E, 0, 8, std::string("\x08\x00\x00\x00", 4)},
        // keyctl exit: operation ENUM32
        FixedCase{PPME_KEYCTL_X, 1, 0x11, std::string("\x11\x00\x00\x00", 4)}),
    [](const auto& info) {
      return "event" + std::to_string(info.param.type) + "_param" + std::to_string(info.param.param);
    });

TEST_F(EncoderTest, EveryEncodableTypeHasItsWidth) {
  // One parameter of each fixed-width type found in the event table.
  std::vector<std::pair<uint32_t, uint32_t>> seen(64, {UINT32_MAX, 0});
  for (uint32_t id = 0; id < PPM_EVENT_MAX; ++id)
    for (uint32_t i = 0; i < g_event_info[id].nparams; ++i) {
      uint32_t t = g_event_info[id].params[i].type;
      if (seen[t].first == UINT32_MAX) seen[t] = {id, i};
    }
  const std::pair<uint32_t, uint32_t> widths[] = {
      {PARAM_INT8, 1},    {PARAM_INT16, 2},   {PARAM_INT32, 4},     {PARAM_INT64, 8},
      {PARAM_UINT8, 1},   {PARAM_UINT16, 2},  {PARAM_UINT32, 4},    {PARAM_UINT64, 8},
      {PARAM_ERRNO, 8},   {PARAM_FD, 8},      {PARAM_PID, 8},       {PARAM_SYSCALL_ID, 2},
      {PARAM_SIGNAL, 1},  {PARAM_RELTIME, 8}, {PARAM_ABSTIME, 8},   {PARAM_FLAGS8, 1},
      {PARAM_FLAGS16, 2}, {PARAM_FLAGS32, 4}, {PARAM_UID, 4},       {PARAM_GID, 4},
      {PARAM_SIGSET, 4},  {PARAM_MODE, 4},    {PARAM_ENUM8, 1},     {PARAM_ENUM16, 2},
      {PARAM_ENUM32, 4},
  };
  for (auto [type, width] : widths) {
    auto [id, i] = seen[type];
    if (id == UINT32_MAX) continue;  // no row uses it
    SCOPED_TRACE(::testing::Message() << "type " << type << " event " << id << " param " << i);
    start(id, 256);
    skip_to(i);
    ASSERT_EQ(val_to_ring(&args_, 0x0807060504030201ull, 0, false, 0), FILL_OK);
    EXPECT_EQ(len_of(i), width);
    EXPECT_EQ(data_of(i), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", width));
  }
}

TEST_F(EncoderTest, NoRoomAtAll) {
  start(PPME_SYSCALL_X, 4);
  args_.data_left = 0;
  EXPECT_EQ(val_to_ring(&args_, 1, 0, false, 0), FILL_BUFFER_FULL);
}

TEST_F(EncoderTest, KernelTextAndItsCut) {
  start(PPME_OPENAT_X, 256);
  skip_to(2);
  const char* text = "abc";
  ASSERT_EQ(val_to_ring(&args_, reinterpret_cast<uintptr_t>(text), 0, false, 0), FILL_OK);
  EXPECT_EQ(data_of(2), std::string("abc", 4));

  start(PPME_OPENAT_X, 2 * 7 + 3);
  skip_to(2);
  ASSERT_EQ(val_to_ring(&args_, reinterpret_cast<uintptr_t>(text), 0, false, 0), FILL_OK);
  EXPECT_EQ(data_of(2), std::string("ab", 3));
  EXPECT_EQ(args_.data_left, 0u);
}

TEST_F(EncoderTest, NullTextIsEmpty) {
  start(PPME_OPENAT_X, 256);
  skip_to(2);
  ASSERT_EQ(val_to_ring(&args_, 0, 0, false, 0), FILL_OK);
  EXPECT_EQ(len_of(2), 0);
  EXPECT_EQ(args_.curarg, 3u);
}

TEST_F(EncoderTest, UserTexts) {
  user_.map(kUserBase, kPage);
  user_.write(kUserBase, "/etc/passwd", 12);
  // A text that ends on the last byte before an unmapped page.
  user_.write(kUserBase + kPage - 4, "xyz", 4);

  start(PPME_OPENAT_X, 256);
  skip_to(2);
  ASSERT_EQ(val_to_ring(&args_, kUserBase, 0, true, 0), FILL_OK);
  EXPECT_EQ(data_of(2), std::string("/etc/passwd", 12));

  start(PPME_OPENAT_X, 256);
  skip_to(2);
  ASSERT_EQ(val_to_ring(&args_, kUserBase + kPage - 4, 0, true, 0), FILL_OK);
  EXPECT_EQ(data_of(2), std::string("xyz", 4));

  // Ends two bytes into the last 4-byte chunk before an unmapped page.
  user_.write(kUserBase + kPage - 6, "/etc/", 6);
  start(PPME_OPENAT_X, 256);
  skip_to(2);
  ASSERT_EQ(val_to_ring(&args_, kUserBase + kPage - 6, 0, true, 0), FILL_OK);
  EXPECT_EQ(data_of(2), std::string("/etc/", 6));

  // Unreadable: an empty parameter, not a failure.
  start(PPME_OPENAT_X, 256);
  skip_to(2);
  ASSERT_EQ(val_to_ring(&args_, kUserBase + 8 * kPage, 0, true, 0), FILL_OK);
  EXPECT_EQ(len_of(2), 0);
  EXPECT_EQ(args_.curarg, 3u);
  EXPECT_EQ(sim::pagefault_disabled_count(), 0);
}

// Resident pages whose entry is old (a forked child's pages, MADV_COLD) fail
// a copy with page faults disabled; the encoder still records what is there.
TEST_F(EncoderTest, UserTextAndBytesInOldPages) {
  user_.map(kUserBase, 2 * kPage);
  user_.write(kUserBase + kPage - 6, "/etc/passwd", 12);  // crosses into the second page
  std::string data(100, 'd');
  user_.write(kUserBase + 200, data);
  user_.age(kUserBase, 2 * kPage);

  start(PPME_OPENAT_X, 256);
  skip_to(2);
  ASSERT_EQ(val_to_ring(&args_, kUserBase + kPage - 6, 0, true, 0), FILL_OK);
  EXPECT_EQ(data_of(2), std::string("/etc/passwd", 12));

  start(PPME_READ_X, 256);
  skip_to(1);
  ASSERT_EQ(val_to_ring(&args_, kUserBase + 200, 100, true, 0), FILL_OK);
  EXPECT_EQ(data_of(1), data);
  sim::run_irq_work();
}

TEST_F(EncoderTest, UserTextRunningIntoAnUnmappedPageIsEmpty) {
  user_.map(kUserBase, kPage);
  user_.write(kUserBase + kPage - 3, "abc", 3);  // no NUL before the page ends
  start(PPME_OPENAT_X, 256);
  skip_to(2);
  ASSERT_EQ(val_to_ring(&args_, kUserBase + kPage - 3, 0, true, 0), FILL_OK);
  EXPECT_EQ(len_of(2), 0);
}

TEST_F(EncoderTest, UserTextLongerThanTheRoomIsCutWithANul) {
  user_.map(kUserBase, kPage);
  user_.write(kUserBase, "0123456789", 11);
  start(PPME_OPENAT_X, 2 * 7 + 6);
  skip_to(2);
  ASSERT_EQ(val_to_ring(&args_, kUserBase, 0, true, 0), FILL_OK);
  EXPECT_EQ(data_of(2), std::string("01234", 6));
  EXPECT_EQ(args_.data_left, 0u);
}

// A path the kernel accepts is at most 4095 bytes and its NUL: a user text
// of a path type is read no further, however long the caller made it, and a
// longer one is cut as the room cuts a text (4095 bytes and a NUL). A text
// parameter with a limit of its own is read as far as that limit. Other
// texts, and paths in kernel memory, keep the room as their only limit.
TEST_F(EncoderTest, UserPathsAreReadAtMostToThePathLimit) {
  constexpr uint64_t kPages = 20;  // 80 KiB mapped, unmapped after it
  const uint64_t end = kUserBase + kPages * kPage;
  struct Case {
    const char* what;
    uint32_t event, param;  // the event, and the parameter's index in it
    uint64_t at;            // where the text starts
    size_t bytes;           // its bytes before the NUL
    bool nul;               // a NUL follows them (else the mapping goes on or ends)
    std::string want;       // the parameter's data
  };
  const std::string a4095(4095, 'a');
  const Case cases[] = {
      {"the longest path, 4095 bytes and the NUL", PPME_OPENAT_X, 2, kUserBase, 4095, true,
       a4095 + '\0'},
      {"4096 bytes, then the NUL", PPME_OPENAT_X, 2, kUserBase, 4096, true, a4095 + '\0'},
      {"64 KiB without a NUL", PPME_OPENAT_X, 2, kUserBase, 65536, false, a4095 + '\0'},
      {"a PATH parameter, 64 KiB", PPME_MOUNT_X, 2, kUserBase, 65536, false, a4095 + '\0'},
      {"4096 bytes without a NUL, ending before an unmapped page", PPME_OPENAT_X, 2, end - 4096,
       4096, false, a4095 + '\0'},
      {"5000 bytes without a NUL, ending before an unmapped page", PPME_OPENAT_X, 2, end - 5000,
       5000, false, a4095 + '\0'},
      {"100 bytes without a NUL before an unmapped page: unreadable", PPME_OPENAT_X, 2,
       end - 100, 100, false, ""},
      {"a STRING parameter without a limit of its own keeps the room's", PPME_PRCTL_X, 2,
       kUserBase, 5000, true, std::string(5000, 'a') + '\0'},
      // Texts typed as strings that the kernel refuses past its own bound:
      // the parameter's limit, kept whole at the bound and cut past it.
      {"mount's device, 4095 bytes and the NUL", PPME_MOUNT_X, 1, kUserBase, 4095, true,
       a4095 + '\0'},
      {"mount's device, 64 KiB without a NUL", PPME_MOUNT_X, 1, kUserBase, 65536, false,
       a4095 + '\0'},
      {"mount's type, 4096 bytes, then the NUL", PPME_MOUNT_X, 3, kUserBase, 4096, true,
       a4095 + '\0'},
      {"symlinkat's target, 64 KiB without a NUL", PPME_SYMLINKAT_X, 1, kUserBase, 65536, false,
       a4095 + '\0'},
      {"fsconfig's key, 255 bytes and the NUL", PPME_FSCONFIG_X, 3, kUserBase, 255, true,
       std::string(255, 'a') + '\0'},
      {"fsconfig's key, 256 bytes, then the NUL", PPME_FSCONFIG_X, 3, kUserBase, 256, true,
       std::string(255, 'a') + '\0'},
      {"memfd_create's name, 249 bytes and the NUL", PPME_MEMFD_CREATE_X, 1, kUserBase, 249, true,
       std::string(249, 'a') + '\0'},
      {"memfd_create's name, 64 KiB without a NUL", PPME_MEMFD_CREATE_X, 1, kUserBase, 65536,
       false, std::string(249, 'a') + '\0'},
      {"delete_module's name, 55 bytes and the NUL", PPME_DELETE_MODULE_X, 1, kUserBase, 55, true,
       std::string(55, 'a') + '\0'},
      {"delete_module's name, 56 bytes, then the NUL", PPME_DELETE_MODULE_X, 1, kUserBase, 56,
       true, std::string(55, 'a') + '\0'},
  };
  user_.map(kUserBase, kPages * kPage);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    user_.write(kUserBase, std::string(kPages * kPage, 'a'));
    if (c.nul) user_.write(c.at + c.bytes, "", 1);
    start(c.event, 100000);
    skip_to(c.param);
    ASSERT_EQ(val_to_ring(&args_, c.at, 0, true, 0), FILL_OK);
    const std::string got = data_of(c.param);
    EXPECT_EQ(len_of(c.param), c.want.size());
    // Compared whole, reported short: the texts are kilobytes long.
    EXPECT_TRUE(got == c.want) << "the first difference at byte "
                               << std::mismatch(got.begin(), got.end(), c.want.begin(),
                                                c.want.end()).first - got.begin();
    EXPECT_EQ(args_.curarg, c.param + 1);
  }

  // A path in kernel memory (one the module built) is not the caller's.
  const std::string kernel_path(5000, 'k');
  start(PPME_OPENAT_X, 100000);
  skip_to(2);
  ASSERT_EQ(kernel_mem_to_ring(&args_, kernel_path.c_str(), 0), FILL_OK);
  EXPECT_EQ(data_of(2), kernel_path + '\0');

  // Less room than the limit: the room cuts, as before.
  user_.write(kUserBase, std::string(kPages * kPage, 'a'));
  start(PPME_OPENAT_X, 2 * 7 + 100);
  skip_to(2);
  ASSERT_EQ(val_to_ring(&args_, kUserBase, 0, true, 0), FILL_OK);
  EXPECT_EQ(data_of(2), std::string(99, 'a') + '\0');
}

// read exit: res ERRNO, data BYTES, fd FD, size UINT32.
struct BytesCase {
  const char* what;
  uint32_t len;
  bool apply_snaplen;
  uint32_t snaplen;
  uint32_t expect;
};

class UserBytes : public EncoderTest, public ::testing::WithParamInterface<BytesCase> {};

TEST_P(UserBytes, CutBySnaplenOnlyWhenAsked) {
  const BytesCase& c = GetParam();
  std::vector<char> data(c.len);
  for (uint32_t i = 0; i < c.len; ++i) data[i] = char(i * 7);
  user_.map(kUserBase, 64 * kPage);
  user_.write(kUserBase, data.data(), data.size());
  consumer_.snaplen = c.snaplen;
  start(PPME_READ_X, 1024);
  skip_to(1);
  args_.apply_snaplen = c.apply_snaplen;
  ASSERT_EQ(val_to_ring(&args_, kUserBase, c.len, true, 0), FILL_OK);
  EXPECT_EQ(data_of(1), std::string(data.data(), c.expect));
}

INSTANTIATE_TEST_SUITE_P(
    Snaplen, UserBytes,
    ::testing::Values(BytesCase{"short buffer ignores snaplen", 10, true, 4, 10},
                      BytesCase{"cut to snaplen 80", 100, true, 80, 80},
                      BytesCase{"cut to snaplen 8", 100, true, 8, 8},
                      BytesCase{"snaplen off", 100, false, 8, 100},
                      BytesCase{"exactly the first chunk", 16, true, 4, 16},
                      BytesCase{"snaplen above length", 40, true, 80, 40}),
    [](const auto& info) {
      std::string s = info.param.what;
      for (char& ch : s)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return s;
    });

TEST_F(EncoderTest, KernelBytesOfExactlyTheRoomFailUserBytesAreCut) {
  std::vector<char> data(300, 'k');
  const uint32_t room = 2 * 4 + 8 + 100;  // lengths, res, then 100 bytes

  start(PPME_READ_X, room);
  ASSERT_EQ(val_to_ring(&args_, 0, 0, false, 0), FILL_OK);
  ASSERT_EQ(args_.data_left, 100u);
  EXPECT_EQ(val_to_ring(&args_, reinterpret_cast<uintptr_t>(data.data()), 100, false, 0),
            FILL_BUFFER_FULL);
  EXPECT_EQ(args_.curarg, 1u);
  ASSERT_EQ(val_to_ring(&args_, reinterpret_cast<uintptr_t>(data.data()), 99, false, 0), FILL_OK);
  EXPECT_EQ(len_of(1), 99);

  user_.map(kUserBase, kPage);
  user_.write(kUserBase, data.data(), 300);
  start(PPME_READ_X, room);
  ASSERT_EQ(val_to_ring(&args_, 0, 0, false, 0), FILL_OK);
  ASSERT_EQ(val_to_ring(&args_, kUserBase, 100, true, 0), FILL_OK);
  EXPECT_EQ(len_of(1), 100);
  EXPECT_EQ(args_.data_left, 0u);
}

TEST_F(EncoderTest, KernelBytesHonourSnaplen) {
  std::vector<char> data(200, 'z');
  consumer_.snaplen = 50;
  start(PPME_READ_X, 1024);
  skip_to(1);
  args_.apply_snaplen = true;
  ASSERT_EQ(val_to_ring(&args_, reinterpret_cast<uintptr_t>(data.data()), 200, false, 0), FILL_OK);
  EXPECT_EQ(len_of(1), 50);
}

TEST_F(EncoderTest, ParameterCapOf65000Bytes) {
  user_.map(kUserBase, 32 * kPage);
  start(PPME_READ_X, 2 * 4 + 8 + 70000);
  ASSERT_EQ(val_to_ring(&args_, 0, 0, false, 0), FILL_OK);
  ASSERT_EQ(val_to_ring(&args_, kUserBase, 100000, true, 0), FILL_OK);
  EXPECT_EQ(len_of(1), 65000);
}

TEST_F(EncoderTest, UnreadableUserBytesGiveAnEmptyParameter) {
  user_.map(kUserBase, kPage);
  struct Case {
    uint64_t addr;
    uint32_t len;
  };
  // Unreadable from the start, and readable for the first 16 bytes only.
  for (Case c : {Case{kUserBase + 4 * kPage, 100}, Case{kUserBase + kPage - 16, 100}}) {
    consumer_.snaplen = 80;
    start(PPME_READ_X, 1024);
    skip_to(1);
    args_.apply_snaplen = true;
    ASSERT_EQ(val_to_ring(&args_, c.addr, c.len, true, 0), FILL_OK);
    EXPECT_EQ(len_of(1), 0);
    EXPECT_EQ(args_.curarg, 2u);
  }
  EXPECT_EQ(sim::pagefault_disabled_count(), 0);
}

TEST_F(EncoderTest, NullOrEmptyBytesAreEmpty) {
  start(PPME_READ_X, 1024);
  skip_to(1);
  ASSERT_EQ(val_to_ring(&args_, 0, 10, true, 0), FILL_OK);
  EXPECT_EQ(len_of(1), 0);
  start(PPME_READ_X, 1024);
  skip_to(1);
  ASSERT_EQ(val_to_ring(&args_, kUserBase, 0, true, 0), FILL_OK);
  EXPECT_EQ(len_of(1), 0);
}

// bind exit: res ERRNO, addr SOCKADDR, fd FD.
TEST_F(EncoderTest, PreparedBlocks) {
  const char block[] = "\x02\x7f\x00\x00\x01\x1f\x90";
  start(PPME_BIND_X, 256);
  skip_to(1);
  ASSERT_EQ(val_to_ring(&args_, reinterpret_cast<uintptr_t>(block), 7, false, 0), FILL_OK);
  EXPECT_EQ(data_of(1), std::string(block, 7));

  // Equal to the room fails.
  start(PPME_BIND_X, 2 * 3 + 7);
  skip_to(1);
  EXPECT_EQ(val_to_ring(&args_, reinterpret_cast<uintptr_t>(block), 7, false, 0),
            FILL_BUFFER_FULL);

  // From user memory, unreadable: empty.
  start(PPME_BIND_X, 256);
  skip_to(1);
  ASSERT_EQ(val_to_ring(&args_, kUserBase, 7, true, 0), FILL_OK);
  EXPECT_EQ(len_of(1), 0);

  // Absent: empty.
  start(PPME_BIND_X, 256);
  skip_to(1);
  ASSERT_EQ(val_to_ring(&args_, 0, 7, false, 0), FILL_OK);
  EXPECT_EQ(len_of(1), 0);
}

TEST_F(EncoderTest, DynamicParameters) {
  // bpf exit: res_or_fd DYNAMIC with selectors FD, ERRNO.
  start(PPME_BPF_1_X, 256);
  ASSERT_EQ(val_to_ring(&args_, uint64_t(-1), 0, false, 1), FILL_OK);
  EXPECT_EQ(data_of(0), std::string("\x01\xff\xff\xff\xff\xff\xff\xff\xff", 9));

  // keyctl exit arg2: selector 1 is a text.
  start(PPME_KEYCTL_X, 256);
  skip_to(2);
  const char* text = "user";
  ASSERT_EQ(val_to_ring(&args_, reinterpret_cast<uintptr_t>(text), 0, false, 1), FILL_OK);
  EXPECT_EQ(data_of(2), std::string("\x01user", 6));
  // An absent text still carries its selector byte.
  ASSERT_EQ(val_to_ring(&args_, 0, 0, false, 1), FILL_OK);
  EXPECT_EQ(data_of(3), std::string("\x01", 1));

  // A selector not below the count is rejected without a message.
  sim::clear_log();
  start(PPME_BPF_1_X, 256);
  EXPECT_EQ(val_to_ring(&args_, 0, 0, false, 2), FILL_INVALID);
  EXPECT_EQ(args_.curarg, 0u);
  EXPECT_TRUE(sim::log_lines().empty());
}

TEST_F(EncoderTest, DynamicSelectorNeedsRoomForItsValue) {
  start(PPME_BPF_1_X, 2 + 8);  // selector byte fits, 8-byte value does not
  EXPECT_EQ(val_to_ring(&args_, 5, 0, false, 0), FILL_BUFFER_FULL);
}

TEST_F(EncoderTest, TooManyParametersLogsTheRecord) {
  start(PPME_KEYCTL_X, 256);
  std::memcpy(mem_.data(), "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                           "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19", 26);
  args_.event_count = 42;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(push_empty_param(&args_), FILL_OK);
  sim::clear_log();
  EXPECT_EQ(val_to_ring(&args_, 1, 0, false, 0), FILL_INVALID);
  EXPECT_EQ(args_.curarg, 6u);
  auto lines = sim::log_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].level, 3);
  EXPECT_EQ(lines[0].text, "morix: (0)val_to_ring: too many arguments for event #42, type=453, "
                           "curarg=6, nargs=6 tid:" +
                               std::to_string(sim::current_task().pid));
  EXPECT_EQ(lines[1].text, "morix: 00 01 02 03 04 05 06 07");
  EXPECT_EQ(lines[2].text, "morix: 08 09 0a 0b 0c 0d 0e 0f");
  EXPECT_EQ(lines[3].text, "morix: 10 11 12 13 14 15 16 17");
  EXPECT_EQ(lines[4].text, "morix: 18 19 00 00 00 00 00 00");  // first length entries
  for (int i = 1; i < 5; ++i) EXPECT_EQ(lines[i].level, 6);

  sim::clear_log();
  EXPECT_EQ(push_empty_param(&args_), FILL_INVALID);
  EXPECT_EQ(sim::log_lines().size(), 5u);
}

TEST_F(EncoderTest, TypeWithoutAnEncodingIsRejectedWithAMessage) {
  // task (430): ppid is PID32, which the module never writes.
  start(PPME_TASK_E, 4096);
  sim::clear_log();
  EXPECT_EQ(val_to_ring(&args_, 1, 0, false, 0), FILL_INVALID);
  auto lines = sim::log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 3);
  EXPECT_EQ(lines[0].text,
            "morix: val_to_ring: invalid argument type 48. Event 430 (task) might have less "
            "parameters than what has been declared in nparams");
}

// The helpers for kernel memory go straight to the text, bytes or block
// encoding: what they hand over is an address, which is never written as a
// number, also when a filler gives it to a number parameter by mistake.
TEST_F(EncoderTest, KernelMemoryHelpersNeverWriteTheAddress) {
  const char text[] = "abc";
  struct Case {
    const char* name;
    uint32_t type, param;
    bool text_helper;
    int result;
    std::string data;
  };
  const Case cases[] = {
      {"text into a path", PPME_OPENAT_X, 2, true, FILL_OK, std::string("abc", 4)},
      {"bytes into a block", PPME_BIND_X, 1, false, FILL_OK, "abc"},
      {"bytes into data", PPME_READ_X, 1, false, FILL_OK, "abc"},
      {"text into a descriptor", PPME_OPENAT_X, 0, true, FILL_INVALID, ""},
      {"bytes into a 64-bit number", PPME_OPENAT_X, 6, false, FILL_INVALID, ""},
      {"text into a number selector", PPME_BPF_1_X, 0, true, FILL_INVALID, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.type, 256);
    skip_to(c.param);
    sim::clear_log();
    filler_args before = args_;
    int res = c.text_helper ? param_kernel_str(&args_, text) : param_kernel_bytes(&args_, text, 3);
    EXPECT_EQ(res, c.result);
    if (res == FILL_OK) {
      EXPECT_EQ(data_of(c.param), c.data);
      continue;
    }
    EXPECT_EQ(args_.curarg, before.curarg);
    EXPECT_EQ(args_.data_offset, before.data_offset);
    std::optional<sim::LogLine> line = sim::find_log_line("invalid argument type");
    EXPECT_TRUE(line && line->level == LOGLEVEL_ERR) << sim::log_text();
    // Not one byte of the address in the record.
    uint64_t addr = reinterpret_cast<uintptr_t>(text);
    std::string needle(reinterpret_cast<const char*>(&addr), 4);
    EXPECT_EQ(std::string(mem_.begin(), mem_.end()).find(needle), std::string::npos);
  }
}

TEST_F(EncoderTest, EmptyParametersCostNoData) {
  start(PPME_KEYCTL_X, 256);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(push_empty_param(&args_), FILL_OK);
  EXPECT_EQ(args_.data_offset, 12u);
  EXPECT_EQ(26 + args_.data_offset, 38u);
}

// The user-memory readers on their own.
TEST_F(EncoderTest, StrncpyFromUser) {
  user_.map(kUserBase, kPage);
  user_.write(kUserBase, "hello", 6);
  user_.write(kUserBase + 100, "0123456789", 10);  // no NUL within 10
  user_.write(kUserBase + kPage - 6, "/etc/", 6);
  user_.map(kUserBase + 16 * kPage, kPage);
  user_.write(kUserBase + 17 * kPage - 4, "abcd", 4);  // no NUL before the page ends
  char out[32];
  struct Case {
    uint64_t addr;
    unsigned long count;
    long expect;
  };
  const Case cases[] = {
      {kUserBase, 32, 6},         // NUL included
      {kUserBase, 6, 6},          // NUL is the last allowed byte
      {kUserBase, 3, 3},          // no NUL within count
      {kUserBase, 0, 0},          //
      {kUserBase + 100, 10, 10},  //
      {kUserBase + 2 * kPage, 8, -1},
      {kUserBase + kPage - 2, 8, 2},   // "/" and the NUL in the last bytes
      {kUserBase + 17 * kPage - 4, 8, -1},  // runs off the mapping before a NUL
      {kUserBase + kPage - 6, 8, 6},   // "/etc/" ends 1 byte before the page end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ppm_strncpy_from_user(out, reinterpret_cast<const char*>(c.addr), c.count), c.expect)
        << std::hex << c.addr << " " << c.count;
  }
  EXPECT_EQ(sim::pagefault_disabled_count(), 0);
}

TEST_F(EncoderTest, CopyFromUserRejectsRangesBeyondTheUserLimit) {
  char out[16];
  user_.map(kUserBase, kPage);
  EXPECT_EQ(ppm_copy_from_user_nofault(out, reinterpret_cast<const void*>(kUserBase), 16), 0u);
  EXPECT_NE(ppm_copy_from_user_nofault(out, reinterpret_cast<const void*>(kUserBase + kPage - 8), 16), 0u);
  EXPECT_EQ(ppm_copy_from_user_nofault(out, reinterpret_cast<const void*>(~uint64_t(0) - 4), 16), 16u);
}

}  // namespace
