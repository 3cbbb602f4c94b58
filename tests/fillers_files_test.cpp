// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The open family and the file-system and path fillers, through the
// recorder: the conversions of flags, modes and device numbers, what the
// descriptor lookups find in the task's table, and what hostile user memory
// and a full ring do to the events.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "sim_fs.h"
#include "sim_proc.h"
#include "support/filler_env.h"
#include "support/kernel_nr.h"

extern "C" {
#include <linux/file.h>

#include "fillers/filler.h"
#include "fillers/files.h"
#include "fillers/fillers.h"
#include "fillers/metadata.h"
#include "uapi/morix_routing.h"
}

namespace {

using filltest::kPage;
using rec::Record;
using rec::SyscallHit;
// Signed on purpose: uint64_t(kAtFdcwd) sign-extends to 0xffffffffffffff9c, the form a 64-bit
// register holds, while masking that to 32 bits gives 0xffffff9c. The tests pass both forms and
// expect -100 from each.
constexpr int64_t kAtFdcwd = -100;

// Kernel open flags (arm64).
constexpr uint64_t kORdonly = 0, kOWronly = 1, kORdwr = 2;
constexpr uint64_t kOCreat = 0x40, kOExcl = 0x80, kOTrunc = 0x200, kOAppend = 0x400;
constexpr uint64_t kONonblock = 0x800, kODsync = 0x1000, kODirectory = 0x4000;
constexpr uint64_t kONofollow = 0x8000, kODirect = 0x10000, kOLargefile = 0x20000;
// kOSync is two bits, 0x100000 and the data-sync bit 0x1000, so a full sync also converts to
// O_DSYNC, while kODsync alone must not convert to O_SYNC.
constexpr uint64_t kOCloexec = 0x80000, kOSync = 0x101000, kOPath = 0x200000;
// Contains kODirectory (0x4000) besides its own bit 0x400000. Both have to be set before an open
// counts as a temporary file, which the table below checks with the lone bit.
constexpr uint64_t kOTmpfile = 0x404000;

// A parameter as expected: a number, a text (without its NUL), or empty.
struct Empty {};
using Want = std::variant<uint64_t, std::string, Empty>;
// Negative results are given as uint64_t(-2) and the like; expect_params cuts them to the width
// the parameter was written with, so callers need not know that width.
Want N(uint64_t v) { return v; }
// The text is given without its NUL. T("") would ask for a parameter of length 1, which is not the
// same as Empty, a parameter of length 0.
Want T(std::string s) { return s; }

// Fixture for one-event checks. A test places texts and records in the simulated user memory,
// record() fires one syscall hit and hands back the parsed result, and expect_params compares that
// with a list in parameter order.
class FilesFillers : public filltest::FillerEnv {
 protected:
  // The last mapped byte is kUser + 16 * kPage - 1. Tests put data right up against it to show
  // that a filler reads no further than it has to.
  static constexpr uint64_t kUser = 0x20000000;    // 16 mapped pages, then a hole
  // With a hole right after its single page, data placed near the page's end can be cut at a
  // chosen byte, as the tests with a "cut" address do.
  static constexpr uint64_t kIsland = 0x20100000;  // one page between holes

  FilesFillers()
      : FillerEnv({.user = kUser,
                   .user_pages = 16,
                   .island = kIsland,
                   .tracepoints = {TP_SYS_ENTER, TP_SYS_EXIT}}) {}

  // Offsets are chosen by hand and nothing checks for overlap, so texts used in the same test must
  // be spaced apart. A long text at offset 0 would also run over the open-how record that how()
  // keeps at page 2.
  uint64_t text(uint64_t off, std::string_view s) { return text_at(kUser + off, s); }
  uint64_t bytes(uint64_t off, const void* p, size_t n) { return put(kUser + off, p, n); }

  // An open-how record (flags, mode, resolve) at addr, or where the tests
  // keep one.
  uint64_t how_at(uint64_t addr, uint64_t flags, uint64_t mode, uint64_t resolve) {
    // The kernel's struct open_how starts with these three 64-bit fields in this order, 24 bytes
    // in all. The whole record is written, so addr needs 24 mapped bytes; a test wanting a shorter
    // one writes it with put.
    const uint64_t rec[3] = {flags, mode, resolve};
    return put(addr, rec, sizeof(rec));
  }
  // Each call overwrites the same place, so a record has to be used for its event before the next
  // call. Passing how(...) directly among the arguments does this, since arguments are evaluated
  // before the event is recorded.
  uint64_t how(uint64_t flags, uint64_t mode, uint64_t resolve) {
    return how_at(kUser + 2 * kPage, flags, mode, resolve);
  }

  // Records one event and returns the record it produced; no record fails.
  Record record(uint32_t type, SyscallHit hit) {
    // Relies on the numbering of event types: enter events are even and exit events odd, so the
    // lowest bit picks the tracepoint. A type of the wrong parity would be sent through the wrong
    // one.
    return one_record(type, hit, type % 2 ? TP_SYS_EXIT : TP_SYS_ENTER);
  }
  // The 0 stands where the tests for lost events pass a syscall number; here the event is named by
  // type instead. Registers left out of args are zero.
  Record exit_record(uint32_t type, int64_t ret, std::array<uint64_t, 6> args) {
    return record(type, SyscallHit::exit(0, ret, args));
  }
  Record enter_record(uint32_t type, std::array<uint64_t, 6> args) {
    return record(type, SyscallHit::enter(0, args));
  }

  // Checks every parameter of r against want, at the width of its type.
  static void expect_params(const Record& r, const std::vector<Want>& want) {
    // The event table gives the parameter count and names, so want must list every parameter, also
    // the ones expected to be empty. A failed ASSERT leaves only this helper: the calling test
    // goes on with its next check.
    const event_desc& ev = g_event_info[r.type()];
    ASSERT_EQ(want.size(), ev.nparams) << ev.name;
    for (uint32_t i = 0; i < want.size(); i++) {
      SCOPED_TRACE(::testing::Message() << ev.name << " parameter " << i << " ("
                                        << ev.params[i].name << ")");
      if (auto* n = std::get_if<uint64_t>(&want[i])) {
        // The width comes from the record, not from want. A length of 0 fails here, so a number
        // that was not written cannot pass as 0.
        uint16_t width = r.param_len(i);
        ASSERT_TRUE(width == 1 || width == 2 || width == 4 || width == 8) << width;
        // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. For width 4
        // the mask is 0xffffffff, so an expected uint64_t(-2) is compared as 0xfffffffe.
        uint64_t mask = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
        EXPECT_EQ(r.num(i), *n & mask);
      } else if (auto* s = std::get_if<std::string>(&want[i])) {
        // The written length counts the closing NUL: "x" has length 2. Checking the length as well
        // as the text catches extra bytes after the NUL.
        EXPECT_EQ(r.param_len(i), s->size() + 1);
        EXPECT_EQ(r.text(i), *s);
      } else {
        // Empty means that no bytes were written, not even a NUL, which tells an unreadable text
        // from a text of no characters.
        EXPECT_EQ(r.param_len(i), 0);
      }
    }
  }
};

// ---- the open family ---------------------------------------------------------------

// The written file_flags of the named flags.
uint32_t file_flags(std::initializer_list<std::string_view> names) {
  // Also called while kOpenCases is initialized, before any fixture exists, so it must not depend
  // on test set-up.
  return filltest::wire("file_flags", names);
}

// One row serves both the entry and the exit tests, for open, openat, openat2 and creat, since the
// flag and mode conversion has to agree among them. creat uses only the mode column.
struct OpenCase {
  const char* name;
  uint64_t flags;   // kernel open flags
  uint64_t mode;    // the mode argument
  uint32_t scap;    // file_flags written
  // The mode counts only if the call can create a file: with O_CREAT or with the complete
  // O_TMPFILE pair. Otherwise 0 is expected, whatever was passed.
  uint32_t written_mode;  // by open and openat
};

// Read-only is 0 in the kernel but has a written bit of its own, so a row without a write mode
// still expects O_RDONLY. Temporary file: 0x404002 has both bits of kOTmpfile and keeps mode 0600,
// while 0x400002 lacks 0x4000, loses the flag and writes mode 0. File-type bits: 0x81a4 & 0xfff is
// 0x1a4, that is 0644.
const OpenCase kOpenCases[] = {
    {"read only", kORdonly, 0644, file_flags({"O_RDONLY"}), 0},
    {"write only, create, truncate", kOWronly | kOCreat | kOTrunc, 0644,
     file_flags({"O_WRONLY", "O_CREAT", "O_TRUNC"}), 0644},
    {"read and write", kORdwr, 0, file_flags({"O_RDWR"}), 0},
    {"access mode 3 reads as read only", 3, 0, file_flags({"O_RDONLY"}), 0},
    {"directory only", kODirectory, 0755, file_flags({"O_DIRECTORY", "O_RDONLY"}), 0},
    {"temporary file", kOTmpfile | kORdwr, 0600, file_flags({"O_TMPFILE", "O_DIRECTORY", "O_RDWR"}),
     0600},
    {"temporary-file bit without O_DIRECTORY", 0x400000 | kORdwr, 0600, file_flags({"O_RDWR"}), 0},
    {"data sync", kODsync, 0, file_flags({"O_DSYNC", "O_RDONLY"}), 0},
    {"full sync", kOSync, 0, file_flags({"O_SYNC", "O_DSYNC", "O_RDONLY"}), 0},
    {"append, non-blocking, exclusive", kOWronly | kOAppend | kONonblock | kOExcl | kOCreat, 0,
     file_flags({"O_WRONLY", "O_APPEND", "O_NONBLOCK", "O_EXCL", "O_CREAT"}), 0},
    {"direct, large file, close-on-exec", kODirect | kOLargefile | kOCloexec, 0,
     file_flags({"O_DIRECT", "O_LARGEFILE", "O_CLOEXEC", "O_RDONLY"}), 0},
    {"bits with no flag of their own are dropped", kONofollow | kOPath | 0x40000 | 0x100, 0,
     file_flags({"O_RDONLY"}), 0},
    {"set-user-id mode with O_CREAT", kOCreat, 04755, file_flags({"O_CREAT", "O_RDONLY"}), 04755},
    {"file-type bits of the mode are dropped", kOCreat, 0x81a4, file_flags({"O_CREAT", "O_RDONLY"}),
     0x1a4},
    {"mode without the creation condition", kORdwr, 0644, file_flags({"O_RDWR"}), 0},
};

TEST_F(FilesFillers, OpenFlagsAndModesAtEntry) {
  uint64_t path = text(0, "/etc/passwd");
  // Every row goes through all four calls, so a conversion changed for one of them but not for the
  // others shows up under the same case name.
  for (const OpenCase& c : kOpenCases) {
    SCOPED_TRACE(c.name);
    Record r = enter_record(PPME_OPENAT_E, {uint64_t(kAtFdcwd), path, c.flags, c.mode});
    expect_params(r, {N(uint64_t(kAtFdcwd)), T("/etc/passwd"), N(c.scap), N(c.written_mode)});
    r = enter_record(PPME_OPEN_E, {path, c.flags, c.mode});
    expect_params(r, {T("/etc/passwd"), N(c.scap), N(c.written_mode)});
    // creat has no flags: its mode is always the low 12 bits.
    r = enter_record(PPME_CREAT_E, {path, c.mode});
    // Unlike open, creat writes the mode in the rows without O_CREAT too: the "read only" row
    // expects 0 from open but 0644 here.
    expect_params(r, {T("/etc/passwd"), N(c.mode & 0xfff)});
    // openat2 takes the same flags and mode from its open-how record.
    r = enter_record(PPME_OPENAT2_E, {uint64_t(kAtFdcwd), path, how(c.flags, c.mode, 0), 24});
    expect_params(r, {N(uint64_t(kAtFdcwd)), T("/etc/passwd"), N(c.scap), N(c.written_mode), N(0)});
  }
}

TEST_F(FilesFillers, OpenFlagsAtExitWithoutAFile) {
  // A failed open: dev and ino 0, only the converted flags.
  uint64_t path = text(0, "missing");
  for (const OpenCase& c : kOpenCases) {
    SCOPED_TRACE(c.name);
    // The 3 is the directory descriptor argument, not the opened file. With a result of -2 there
    // is no new descriptor to look up, so the two last parameters, device and inode, are 0.
    Record r = exit_record(PPME_OPENAT_X, -2, {3, path, c.flags, c.mode});
    expect_params(r, {N(uint64_t(-2)), N(3), T("missing"), N(c.scap), N(c.written_mode), N(0),
                      N(0)});
    r = exit_record(PPME_OPEN_X, -2, {path, c.flags, c.mode});
    expect_params(r, {N(uint64_t(-2)), T("missing"), N(c.scap), N(c.written_mode), N(0), N(0)});
    r = exit_record(PPME_OPENAT2_X, -2, {3, path, how(c.flags, c.mode, 0), 24});
    // openat2 has the resolve flags between mode and device, so the last three zeros are resolve,
    // device and inode.
    expect_params(r, {N(uint64_t(-2)), N(3), T("missing"), N(c.scap), N(c.written_mode), N(0),
                      N(0), N(0)});
  }
}

// The kernel's RESOLVE_* bits, and the openat2_flags written for them.
struct ResolveCase {
  uint64_t kernel;
  const char* name;
};
const ResolveCase kResolveCases[] = {
    {0x01, "RESOLVE_NO_XDEV"},     {0x02, "RESOLVE_NO_MAGICLINKS"}, {0x04, "RESOLVE_NO_SYMLINKS"},
    {0x08, "RESOLVE_BENEATH"},     {0x10, "RESOLVE_IN_ROOT"},       {0x20, "RESOLVE_CACHED"},
};

TEST_F(FilesFillers, Openat2ResolveBits) {
  uint64_t path = text(0, "x");
  // Both unions grow through the loop, the kernel's bits and the written ones, and feed the
  // combined check after it.
  uint64_t all = 0;
  uint32_t all_written = 0;
  for (const ResolveCase& c : kResolveCases) {
    SCOPED_TRACE(c.name);
    uint32_t written = filltest::wire("openat2_flags", {c.name});
    Record r = exit_record(PPME_OPENAT2_X, -2, {3, path, how(kORdonly, 0, c.kernel), 24});
    // Parameter 5 at exit and 4 at entry are the same value: the exit event has the return value
    // in front.
    EXPECT_EQ(r.num(5), written);
    r = enter_record(PPME_OPENAT2_E, {3, path, how(kORdonly, 0, c.kernel), 24});
    EXPECT_EQ(r.num(4), written);
    all |= c.kernel;
    all_written |= written;
  }
  // Together, and with bits the kernel has no name for, which are dropped.
  Record r = exit_record(PPME_OPENAT2_X, -2, {3, path, how(kORdonly, 0, all | 0xffc0), 24});
  EXPECT_EQ(r.num(5), all_written);
  // The checks above take their expected values from the same name table the result is compared
  // with. This one pins the numbers: six names must fill 0x3f, so a missing or doubled bit in the
  // table would show.
  EXPECT_EQ(all_written, 0x3fu);
}

// A record the kernel would not take or that cannot be read: the flags
// are the exit-time bits alone, mode and resolve 0, and the event stays.
// Sizes past the first version read its 24 bytes only.
TEST_F(FilesFillers, Openat2RecordSizesAndHostileAddresses) {
  uint64_t path = text(0, "x");
  // Creates with a write mode and close-on-exec, so flags and mode are both nonzero when the
  // record is read, and a skipped record cannot look like a read one.
  const uint64_t creat = kOCreat | kOWronly | kOCloexec;
  const uint32_t creat_written = file_flags({"O_CREAT", "O_WRONLY", "O_CLOEXEC"});
  const uint32_t beneath = filltest::wire("openat2_flags", {"RESOLVE_BENEATH"});
  // The record's last 24 bytes of the page before a hole, and one that runs into it.
  const uint64_t at_end = how_at(kUser + 16 * kPage - 24, creat, 0640, 0x08);
  const uint64_t first_two[2] = {creat, 0640};
  // Flags and mode fill the last 16 bytes of the island page and resolve falls into the hole.
  // Zeros are expected for all three, so the half that could be read must not be used.
  const uint64_t cut = put(kIsland + kPage - 16, first_two, sizeof(first_two));
  struct Case {
    const char* name;
    uint64_t addr, size;
    bool read;
  };
  // Size 23 is one byte short of the first version and is refused even at a readable address. The
  // address ~0 - 7 lies 8 bytes below the top of the address space, so a 24-byte record there
  // would wrap around.
  const Case cases[] = {
      {"the first version's size", at_end, 24, true},
      {"a larger record", at_end, 32, true},
      {"a page-sized record", at_end, 4096, true},
      {"a size past what the kernel takes", at_end, 1ull << 40, true},
      {"a size the kernel refuses", at_end, 23, false},
      {"size 0", at_end, 0, false},
      {"a record that runs into a hole", cut, 24, false},
      {"a null address", 0, 24, false},
      {"an address past user space", ~0ull - 7, 24, false},
      {"a kernel-looking address", 0xffff800010000000ull, 24, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(PPME_OPENAT2_X, -2, {3, path, c.addr, c.size});
    // The unread case expects flags of 0, not O_RDONLY: nothing was converted, so not even the bit
    // for read-only access is written. The result -2 adds no exit-time bits either.
    if (c.read)
      expect_params(r, {N(uint64_t(-2)), N(3), T("x"), N(creat_written), N(0640), N(beneath),
                        N(0), N(0)});
    else
      expect_params(r, {N(uint64_t(-2)), N(3), T("x"), N(0), N(0), N(0), N(0), N(0)});
    r = enter_record(PPME_OPENAT2_E, {3, path, c.addr, c.size});
    if (c.read)
      expect_params(r, {N(3), T("x"), N(creat_written), N(0640), N(beneath)});
    else
      expect_params(r, {N(3), T("x"), N(0), N(0), N(0)});
  }
}

// The descriptor table of the calling task, and files in it.
class OpenedFiles : public FilesFillers {
 protected:
  // Slots 0 to 15, attached to the simulated calling task. Descriptor 16 is therefore the first
  // one past the table.
  sim::FdTable fds_{actor_, 16};
  // The default magic is not overlayfs, so files built without one report no layer. The tests for
  // layers pass their own.
  static sim::FsFile::Options file(std::string path, dev_t dev, unsigned long ino,
                                   unsigned long magic = 0x01021994 /* tmpfs */) {
    sim::FsFile::Options o;
    o.path = std::move(path);
    o.magic = magic;
    o.dev = dev;
    o.ino = ino;
    return o;
  }
  sim::FsFile passwd_{file("/etc/passwd", MKDEV(8, 1), 1234)};
  // Chosen to overflow the simple cases: minor 257 does not fit in 8 bits and the inode number
  // does not fit in 32, so a truncated device or inode is noticed.
  sim::FsFile created_{file("/tmp/new", MKDEV(8, 257), 0x1'0000'0001ull)};

  void SetUp() override {
    FilesFillers::SetUp();
    // The kernel sets this mode bit on a file that the open itself created. It is the source of
    // the created flag, not the O_CREAT argument, which may be given for a file that already
    // exists.
    created_.file()->f_mode |= FMODE_CREATED;
    fds_.install(3, passwd_);
    fds_.install(4, created_);
  }
};

TEST_F(OpenedFiles, ExitReportsDeviceInodeAndCreation) {
  uint64_t path = text(0, "/etc/passwd");
  struct Case {
    const char* name;
    int64_t ret;
    uint32_t flags_add;  // exit-time bits
    // The kernel's encoding for user space: low 8 bits of the minor, then the major from bit 8,
    // then the rest of the minor from bit 20. 8:1 gives 0x801; 8:257 gives 0x01 + 0x800 + 0x100000
    // = 0x100801.
    uint32_t dev;
    uint64_t ino;
  };
  const Case cases[] = {
      {"an existing file", 3, 0, 0x801, 1234},
      // minor 257: bits 8 and up of the minor go to bits 20 and up
      {"a file the open created", 4, PPM_O_F_CREATED, 0x100801, 0x1'0000'0001ull},
      {"a free slot", 5, 0, 0, 0},
      {"past the table", 16, 0, 0, 0},
      {"far past the table", 1 << 30, 0, 0, 0},
      {"a failed open", -13, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written as 0x7, O_CREAT with O_RDWR. The same flags are used in every row, so the created
    // bit in the result can come only from the file found at the returned descriptor.
    uint64_t flags = kOCreat | kORdwr;
    Record r = exit_record(PPME_OPENAT_X, c.ret, {uint64_t(kAtFdcwd), path, flags, 0600});
    expect_params(r, {N(uint64_t(c.ret)), N(uint64_t(kAtFdcwd)), T("/etc/passwd"),
                      N(0x7 | c.flags_add), N(0600), N(c.dev), N(c.ino)});
    r = exit_record(PPME_OPEN_X, c.ret, {path, flags, 0600});
    expect_params(r, {N(uint64_t(c.ret)), T("/etc/passwd"), N(0x7 | c.flags_add), N(0600),
                      N(c.dev), N(c.ino)});
    // creat reports no creation, and layer 0 off an overlay.
    r = exit_record(PPME_CREAT_X, c.ret, {path, 0100600});
    expect_params(r, {N(uint64_t(c.ret)), T("/etc/passwd"), N(0600), N(c.dev), N(c.ino), N(0)});
    // openat2: its record's flags and mode, and the same exit-time bits.
    r = exit_record(PPME_OPENAT2_X, c.ret,
                    {uint64_t(kAtFdcwd), path, how(flags, 0600, 0x10), 24});
    expect_params(r, {N(uint64_t(c.ret)), N(uint64_t(kAtFdcwd)), T("/etc/passwd"),
                      N(0x7 | c.flags_add), N(0600),
                      N(filltest::wire("openat2_flags", {"RESOLVE_IN_ROOT"})), N(c.dev), N(c.ino)});
    // Without a record to read, the exit-time bits alone.
    r = exit_record(PPME_OPENAT2_X, c.ret, {uint64_t(kAtFdcwd), path, 0, 24});
    // Device and inode come from the descriptor, not from the open-how record, so they are
    // reported although the record's address is null. The flags then hold nothing but what the
    // file added.
    expect_params(r, {N(uint64_t(c.ret)), N(uint64_t(kAtFdcwd)), T("/etc/passwd"), N(c.flags_add),
                      N(0), N(0), N(c.dev), N(c.ino)});
  }
}

TEST_F(OpenedFiles, OverlayLayersAtExit) {
  constexpr unsigned long kOverlay = 0x794c7630;
  // The layer follows from two things: the file system's magic says overlay, and the presence of
  // an upper inode tells upper from lower. Each file here varies one of them.
  sim::FsFile upper{file("/merged/up", MKDEV(0, 40), 11, kOverlay)};
  upper.set_upper(7001);
  sim::FsFile lower{file("/merged/low", MKDEV(0, 40), 12, kOverlay)};
  sim::FsFile copied_up_no_ino{file("/merged/odd", MKDEV(0, 40), 13, kOverlay)};
  copied_up_no_ino.set_upper(0);  // an upper inode numbered 0 counts as lower
  upper.file()->f_mode |= FMODE_CREATED;
  fds_.install(5, upper);
  fds_.install(6, lower);
  fds_.install(7, copied_up_no_ino);
  const uint64_t path = text(0, "/merged/x");
  struct Case {
    const char* name;
    int64_t fd;
    uint32_t bits;   // file_flags added at exit
    // creat has no flags parameter to carry the layer, so it goes to a parameter with constants of
    // its own. They are kept apart from the bits column because the values are not
    // interchangeable.
    uint32_t creat;  // creat_flags
  };
  const Case cases[] = {
      {"upper layer, created", 5, PPM_FD_UPPER_LAYER | PPM_O_F_CREATED, PPM_FD_UPPER_LAYER_CREAT},
      {"lower layer", 6, PPM_FD_LOWER_LAYER, PPM_FD_LOWER_LAYER_CREAT},
      {"upper copy with inode 0", 7, PPM_FD_LOWER_LAYER, PPM_FD_LOWER_LAYER_CREAT},
      {"not an overlay", 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(PPME_OPENAT_X, c.fd, {uint64_t(kAtFdcwd), path, kORdonly, 0});
    EXPECT_EQ(r.num(3), 0x1u | c.bits);
    r = exit_record(PPME_OPEN_X, c.fd, {path, kORdonly, 0});
    EXPECT_EQ(r.num(2), 0x1u | c.bits);
    r = exit_record(PPME_OPENAT2_X, c.fd, {uint64_t(kAtFdcwd), path, 0, 24});
    // No O_RDONLY bit here, unlike for open and openat: the record address is 0, so no flags are
    // converted and the exit-time bits stand alone.
    EXPECT_EQ(r.num(3), c.bits);
    r = exit_record(PPME_OPEN_BY_HANDLE_AT_X, c.fd, {3, path, kOCloexec});
    EXPECT_EQ(r.num(2), 0x1001u | c.bits);
    // creat: the layer in creat_flags, never the created bit
    r = exit_record(PPME_CREAT_X, c.fd, {path, 0644});
    EXPECT_EQ(r.num(5), c.creat);
  }
}

TEST_F(OpenedFiles, LookupsWithoutATableOrAnInode) {
  uint64_t path = text(0, "x");
  // A file without an inode reports neither inode nor device.
  sim::FsFile bare{file("/bare", MKDEV(1, 1), 99)};
  // Kept so that the inode can be put back for the second half, where only its super block is
  // missing.
  struct inode* node = bare.inode();
  bare.file()->f_inode = nullptr;
  fds_.install(5, bare);
  Record r = exit_record(PPME_OPENAT_X, 5, {3, path, 0, 0});
  EXPECT_EQ(r.num(5), 0u);
  EXPECT_EQ(r.num(6), 0u);
  // An inode without a super block: the inode number alone.
  bare.file()->f_inode = node;
  // The device number is taken from the super block and the inode number from the inode itself, so
  // losing the first must not lose the second.
  node->i_sb = nullptr;
  r = exit_record(PPME_OPENAT_X, 5, {3, path, 0, 0});
  EXPECT_EQ(r.num(5), 0u);
  EXPECT_EQ(r.num(6), 99u);

  // A task without a descriptor table (one exiting) gives zeros.
  actor_.files = nullptr;
  r = exit_record(PPME_OPENAT_X, 3, {3, path, 0, 0});
  // The flags come from the arguments and do not need the table: O_RDONLY is still written while
  // device and inode fall back to 0.
  EXPECT_EQ(r.num(3), 0x1u);
  EXPECT_EQ(r.num(5), 0u);
  EXPECT_EQ(r.num(6), 0u);

  // A nonzero start value tells "not touched" from "set to 0". Callers of get_ino_from_fd
  // therefore have to initialize the variable themselves.
  u64 ino = 7;
  get_ino_from_fd(3, &ino);
  EXPECT_EQ(ino, 7u) << "no table: left as it was";
  // An empty list means the simulated kernel recorded no splat during any of the lookups above.
  EXPECT_EQ(sim::take_splats(), std::vector<std::string>{});
}

TEST_F(OpenedFiles, InodeLookupForOtherFillers) {
  u64 ino = 0;
  get_ino_from_fd(4, &ino);
  EXPECT_EQ(ino, 0x1'0000'0001ull);
  ino = 5;
  get_ino_from_fd(-1, &ino);
  get_ino_from_fd(9, &ino);
  EXPECT_EQ(ino, 5u) << "a negative descriptor and a free slot leave it";

  // The struct keyword is required: a function of the same name hides the type. The variable
  // starts uninitialized, so fd_facts has to fill every field the checks below read.
  struct fd_facts f;
  fd_facts(4, &f);
  EXPECT_EQ(f.dev, 0x100801u);
  EXPECT_TRUE(f.created);
  EXPECT_EQ(f.layer, uint32_t(PPM_OVERLAY_NONE));
  // 1 is the count of an installed file with no lookup in progress. Anything higher would be a
  // reference leaked by fd_facts, which would keep the file from being released.
  EXPECT_EQ(created_.refs(), 1) << "the reference taken for the facts is dropped";

  // A file another thread is closing (its count at 0: its dentry may be
  // gone already) is not read.
  sim::FsFile closing{file("/closing", MKDEV(8, 3), 31)};
  fds_.install(10, closing);
  // Drops the file's last reference but leaves the table slot pointing at it, the state a
  // concurrent close can expose to a reader.
  fput(closing.file());
  ASSERT_TRUE(closing.released());
  fd_facts(10, &f);
  // f still holds the facts of descriptor 4 from above, so the zeros also show that fd_facts
  // clears its result when it finds no usable file.
  EXPECT_EQ(f.ino, 0u);
  EXPECT_EQ(f.dev, 0u);
  ino = 5;
  get_ino_from_fd(10, &ino);
  EXPECT_EQ(ino, 5u);
  // A lookup may take a reference only while the count is above 0. Raising it from 0 would hand
  // out a file that is already being torn down.
  EXPECT_EQ(closing.refs(), 0) << "and not revived";
}

TEST_F(OpenedFiles, OpenByHandleAtResolvesThePathOfTheNewDescriptor) {
  sim::FsFile at_zero{file("/at/zero", MKDEV(8, 2), 5)};
  fds_.install(0, at_zero);
  // 5001 characters with the slash, more than the scratch page holds. The path then comes out
  // empty rather than cut, while device and inode are still reported.
  sim::FsFile long_name{file("/" + std::string(5000, 'n'), MKDEV(8, 2), 6)};
  fds_.install(6, long_name);
  // O_PATH descriptors are not handed out for their file (fget's rule too).
  sim::FsFile o_path{file("/only/a/place", MKDEV(8, 2), 8)};
  // Affects the path alone: the row for descriptor 8 expects an empty path but still the device
  // and inode, so the two lookups treat such a file differently.
  o_path.file()->f_mode |= FMODE_PATH;
  fds_.install(8, o_path);
  struct Case {
    const char* name;
    int64_t ret;
    Want path;
    uint32_t dev;
    uint64_t ino;
  };
  // Device and inode do not depend on the path: descriptors 0, 6 and 8 write an empty path with
  // both numbers present. Only a free slot or a failed call loses all three.
  const Case cases[] = {
      {"an opened file", 3, T("/etc/passwd"), 0x801, 1234},
      {"descriptor 0 has no path", 0, Empty{}, 0x802, 5},
      {"a path longer than the scratch page", 6, Empty{}, 0x802, 6},
      {"a free slot", 7, Empty{}, 0, 0},
      {"an O_PATH descriptor", 8, Empty{}, 0x802, 8},
      {"a failed call", -116, Empty{}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither the mount descriptor 9 nor the handle at kUser refers to anything prepared here; the
    // path has to come from the returned descriptor. 0x1001 is O_CLOEXEC with O_RDONLY.
    Record r = exit_record(PPME_OPEN_BY_HANDLE_AT_X, c.ret, {9, kUser, kORdonly | kOCloexec});
    expect_params(r, {N(uint64_t(c.ret)), N(9), N(0x1001), c.path, N(c.dev), N(c.ino)});
  }
  EXPECT_EQ(passwd_.refs(), 1) << "the reference taken for the path is dropped";
  // The lookup for the path fails on this file after its reference was taken, so this covers the
  // release on the error route.
  EXPECT_EQ(long_name.refs(), 1);
  EXPECT_EQ(o_path.refs(), 1);
}

// ---- hostile memory, cut texts, a full ring --------------------------------------------

TEST_F(OpenedFiles, UnreadablePathsAreEmptyAndTheEventStays) {
  // A text ending on the last mapped byte is read whole; one running into
  // the hole after it, or an address with nothing behind it, is empty.
  const std::string edge = "/at/the/edge";
  // The extra 1 leaves room for the NUL, which lands exactly on the last mapped byte. A read of
  // even one byte more would fault and give an empty text.
  const uint64_t edge_at = kUser + 16 * kPage - edge.size() - 1;
  actor_.memory().write_cstr(edge_at, edge);
  const uint64_t cut_at = kIsland + kPage - 3;
  // Plain write, not write_cstr: three characters fill the page to its end with no NUL, so the
  // reader has to go on into the hole to look for one.
  actor_.memory().write(cut_at, "/ab");
  uint64_t evicted = text(5 * kPage, "/not/resident");
  // Has to follow the write above it. The address stays mapped and its text is there, but the page
  // is not resident, and the filler is expected to give up on it instead of bringing it in.
  actor_.memory().evict(kUser + 5 * kPage, kPage);
  struct Case {
    const char* name;
    uint64_t addr;
    Want path;
  };
  const Case cases[] = {
      {"ends at the last mapped byte", edge_at, T(edge)},
      {"runs into unmapped memory", cut_at, Empty{}},
      {"null", 0, Empty{}},
      {"unmapped", kUser + 64 * kPage, Empty{}},
      {"a kernel address", 0xffff800008000000ull, Empty{}},
      {"a page not resident", evicted, Empty{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = enter_record(PPME_OPENAT_E, {3, c.addr, kOCreat, 0644});
    expect_params(r, {N(3), c.path, N(0x5), N(0644)});
    r = exit_record(PPME_OPENAT_X, 3, {3, c.addr, kOCreat, 0644});
    // Parameters after the unreadable path must still be right: descriptor 3 gives device 0x801
    // and inode 1234. 0x5 is O_CREAT with O_RDONLY.
    expect_params(r, {N(3), N(3), c.path, N(0x5), N(0644), N(0x801), N(1234)});
    r = exit_record(PPME_RENAMEAT2_X, -2, {3, c.addr, uint64_t(kAtFdcwd), c.addr, 1});
    expect_params(r, {N(uint64_t(-2)), N(3), c.path, N(uint64_t(kAtFdcwd)), c.path, N(1)});
    r = exit_record(PPME_MOUNT_X, -14, {c.addr, c.addr, c.addr, 0});
    expect_params(r, {N(uint64_t(-14)), c.path, c.path, c.path, N(0)});
  }
}

TEST_F(FilesFillers, TextsLongerThanTheRoomAreCutOrLoseTheEvent) {
  // A text longer than the ring has room for: as the last parameter it is
  // cut to the room, ending in its NUL; before other parameters it leaves
  // them no room and the event is lost as a full buffer of its kind. A path
  // is read no further than the longest one the kernel takes (4095 bytes and
  // the NUL): the kernel refuses a longer one, and its event is kept, the
  // path cut there.
  std::string huge(15 * kPage, 'p');
  uint64_t path = text(0, huge);
  Record r = exit_record(PPME_GETCWD_X, 10, {path});
  // Longer than a path the kernel takes, so getcwd's text is bounded by the ring's room and not by
  // that limit. The result of 10 does not bound it either.
  ASSERT_GT(r.param_len(1), 4096);
  EXPECT_LT(r.param_len(1), huge.size());
  // The length includes the NUL, hence the 1 taken off. What was kept must be the unbroken start
  // of the text.
  EXPECT_EQ(r.text(1), huge.substr(0, r.param_len(1) - 1));

  // mount's three texts, each read up to the kernel's PATH_MAX (its device
  // and type limits of their own, its directory a path), are more than this
  // ring's room.
  EXPECT_EQ(lost(PPME_MOUNT_X, SyscallHit::exit(kernel_nr::mount, -22, {path, path, path, 0})),
            "ev+1 dr_buf+1 dr_buf_dir_file_x+1");

  // 4095 characters and the NUL fill the 4096 bytes exactly. The calls below expect this same cut
  // and, unlike mount with three long texts, have room left for the parameters that follow.
  const std::string cut = huge.substr(0, 4095);
  r = exit_record(PPME_UMOUNT_X, -36, {path});
  expect_params(r, {N(uint64_t(-36)), T(cut)});
  r = exit_record(PPME_OPENAT_X, -36, {3, path, 0, 0});
  expect_params(r, {N(uint64_t(-36)), N(3), T(cut), N(1), N(0), N(0), N(0)});  // O_RDONLY
  r = enter_record(PPME_OPENAT_E, {3, path, 0, 0});
  expect_params(r, {N(3), T(cut), N(1), N(0)});
  r = exit_record(PPME_UNLINKAT_X, -36, {3, path, 0});
  expect_params(r, {N(uint64_t(-36)), N(3), T(cut), N(0)});
}

// ---- file-system and path calls ---------------------------------------------------------

struct PathCase {
  const char* name;
  uint32_t type;
  int64_t ret;
  // Raw register values in the order of the syscall's arguments, high garbage included. Unlisted
  // ones are zero.
  std::array<uint64_t, 6> args;
  // In the order the event writes them, starting with the return value. That order can differ from
  // the syscall's.
  std::vector<Want> want;
};

TEST_F(FilesFillers, PathCallsWriteTheirArgumentsAsPassed) {
  const uint64_t a = text(0, "old/name");
  const uint64_t b = text(64, "/new/name");
  const uint64_t t = text(128, "tmpfs");
  const uint64_t fd_hi = 0xdead'beef'0000'0007ull;  // a descriptor's register with high garbage
  // A register whose upper half is clear. The low 32 bits, 0xffffff9c, must be read as signed and
  // come out as -100, not as 4294967196.
  const uint64_t fdcwd = uint64_t(kAtFdcwd) & 0xffffffffull;  // AT_FDCWD as a 32-bit value
  const uint64_t neg = uint64_t(kAtFdcwd);
  // Flags are treated per call. fchownat writes 0x100 as 0x400, newfstatat keeps it as 0x100, and
  // unlinkat drops it; renameat2 keeps unknown bits, 0x107 staying 0x107. mount drops the upper
  // half, so 0xc0ed0001 becomes 0x1. copy_file_range writes the destination first: arguments 3, 0,
  // 7, 0 come out as 7, 0, 3, 0. A getcwd that failed writes no path even though its buffer is
  // readable.
  const PathCase cases[] = {
      {"close", PPME_CLOSE_X, -9, {fd_hi}, {N(uint64_t(-9)), N(7)}},
      {"fstat", PPME_FSTAT_X, 0, {fdcwd}, {N(0), N(neg)}},
      {"fchdir", PPME_FCHDIR_X, 0, {3}, {N(0), N(3)}},
      {"getdents", PPME_GETDENTS_X, 96, {4, a, 4096}, {N(96), N(4)}},
      {"getdents64", PPME_GETDENTS64_X, 0, {0xffffffffull}, {N(0), N(uint64_t(-1))}},
      {"ioctl: request and argument at 64 bits", PPME_IOCTL_X, -25,
       {fd_hi, 0x1'8004'5401ull, 0xffff'0000'1234'5678ull},
       {N(uint64_t(-25)), N(7), N(0x1'8004'5401ull), N(0xffff'0000'1234'5678ull)}},
      {"fchown: ids at 32 bits", PPME_FCHOWN_X, 0, {3, 0x1'0000'03e8ull, 0xffffffffull},
       {N(0), N(3), N(1000), N(0xffffffffull)}},
      {"chown", PPME_CHOWN_X, -1, {b, 0, 100}, {N(uint64_t(-1)), T("/new/name"), N(0), N(100)}},
      {"lchown", PPME_LCHOWN_X, 0, {a, 1, 2}, {N(0), T("old/name"), N(1), N(2)}},
      {"fchownat, no-follow", PPME_FCHOWNAT_X, 0, {fdcwd, a, 1, 2, 0x100},
       {N(0), N(neg), T("old/name"), N(1), N(2), N(0x400)}},
      {"fchownat, empty path", PPME_FCHOWNAT_X, 0, {3, a, 1, 2, 0x1000 | 0x200},
       {N(0), N(3), T("old/name"), N(1), N(2), N(0x1000)}},
      {"renameat", PPME_RENAMEAT_X, 0, {3, a, fdcwd, b},
       {N(0), N(3), T("old/name"), N(neg), T("/new/name")}},
      {"renameat2, all flag bits kept", PPME_RENAMEAT2_X, -22, {3, a, 4, b, 0x7 | 0x100},
       {N(uint64_t(-22)), N(3), T("old/name"), N(4), T("/new/name"), N(0x107)}},
      {"symlinkat", PPME_SYMLINKAT_X, 0, {b, fdcwd, a},
       {N(0), T("/new/name"), N(neg), T("old/name")}},
      {"linkat, AT_FDCWD", PPME_LINKAT_X, 0, {fdcwd, a, fdcwd, b, 0x400},
       {N(0), N(neg), T("old/name"), N(neg), T("/new/name"), N(0x400)}},
      // The descriptors are the low 32 bits, as the kernel uses them.
      {"linkat, high bits in the registers", PPME_LINKAT_X, -9, {fd_hi, a, fd_hi, b, 0x1000 | 0x100},
       {N(uint64_t(-9)), N(7), T("old/name"), N(7), T("/new/name"), N(0x1000)}},
      {"unlinkat, remove dir", PPME_UNLINKAT_X, 0, {fdcwd, a, 0x200 | 0x100},
       {N(0), N(neg), T("old/name"), N(0x200)}},
      {"unlinkat, no flags", PPME_UNLINKAT_X, -2, {3, a, 0}, {N(uint64_t(-2)), N(3), T("old/name"), N(0)}},
      {"mkdir, mode unconverted", PPME_MKDIR_X, 0, {a, 0x1'0000'41edull},
       {N(0), T("old/name"), N(0x41ed)}},
      {"mkdirat", PPME_MKDIRAT_X, -17, {fdcwd, b, 0755},
       {N(uint64_t(-17)), N(neg), T("/new/name"), N(0755)}},
      {"chmod: file type dropped", PPME_CHMOD_X, 0, {a, 0104755}, {N(0), T("old/name"), N(04755)}},
      {"fchmod", PPME_FCHMOD_X, 0, {3, 07777 | 0170000}, {N(0), N(3), N(07777)}},
      {"fchmodat", PPME_FCHMODAT_X, 0, {fdcwd, a, 0640}, {N(0), N(neg), T("old/name"), N(0640)}},
      {"access F_OK", PPME_ACCESS_X, -2, {a, 0}, {N(uint64_t(-2)), T("old/name"), N(0)}},
      {"access R_OK|W_OK|X_OK and more", PPME_ACCESS_X, -13, {a, 0xff},
       {N(uint64_t(-13)), T("old/name"), N(7)}},
      {"flock", PPME_FLOCK_X, -11, {3, 0x2 | 0x4 | 0x30}, {N(uint64_t(-11)), N(3), N(6)}},
      {"mount with the old magic", PPME_MOUNT_X, 0, {t, b, t, 0xc0ed0001ull},
       {N(0), T("tmpfs"), T("/new/name"), T("tmpfs"), N(0x1)}},
      {"mount, read-only bind", PPME_MOUNT_X, -1, {0, b, 0, 0x1001},
       {N(uint64_t(-1)), Empty{}, T("/new/name"), Empty{}, N(0x1001)}},
      {"umount", PPME_UMOUNT_X, 0, {b}, {N(0), T("/new/name")}},
      {"umount2", PPME_UMOUNT2_X, -16, {b, 0x2 | 0x10}, {N(uint64_t(-16)), T("/new/name"), N(0x2)}},
      {"newfstatat", PPME_NEWFSTATAT_X, 0, {fdcwd, a, kUser + 4096, 0x100 | 0x800 | 0x1000 | 0x400},
       {N(0), N(neg), T("old/name"), N(0x1900)}},
      {"memfd_create", PPME_MEMFD_CREATE_X, 5, {a, 0x1 | 0x2 | 0x4 | 0x8},
       {N(5), T("old/name"), N(0x7)}},
      {"copy_file_range without offsets", PPME_COPY_FILE_RANGE_X, 100, {3, 0, fd_hi, 0, 4096},
       {N(100), N(7), N(0), N(3), N(0), N(4096)}},
      {"copy_file_range: the offsets' addresses", PPME_COPY_FILE_RANGE_X, -9,
       {3, kUser + 8, 4, kUser + 16, 1ull << 40},
       {N(uint64_t(-9)), N(4), N(kUser + 16), N(3), N(kUser + 8), N(1ull << 40)}},
      {"getcwd", PPME_GETCWD_X, 10, {b, 4096}, {N(10), T("/new/name")}},
      {"getcwd failed: no path", PPME_GETCWD_X, -34, {b, 2}, {N(uint64_t(-34)), Empty{}}},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(c.type, c.ret, c.args);
    expect_params(r, c.want);
  }
}

// Device numbers are decoded from the user-space form and written as major << 20 | minor: 0x100801
// is 8:257 and becomes 0x800101. This is not the encoding the open events use for their device.
TEST_F(FilesFillers, MknodModesAndDevices) {
  const uint64_t p = text(0, "node");
  struct Case {
    const char* name;
    uint64_t mode;
    uint64_t dev;
    uint32_t want_mode;
    uint32_t want_dev;
  };
  // A mode with no type becomes a regular file, as mknod itself treats it: 0644 is 0x1a4 and turns
  // into 0x81a4. Types that mknod cannot make, such as a directory, lose their type bits: 0x41ed
  // becomes 0x1ed. In the last row only the low halves count, 0x8000 and 0x101, the latter being
  // 1:1.
  const Case cases[] = {
      {"character device 1:3", 0x21a4, 0x103, 0x21a4, 0x100003},
      {"no type is a regular file", 0644, 0, 0x81a4, 0},
      {"a directory type adds no type", 0x41ed, 0, 0x1ed, 0},
      {"a symbolic-link type adds no type", 0xa1ff, 0, 0x1ff, 0},
      {"fifo", 0x1180, 0, 0x1180, 0},
      {"block device 8:257", 0x61b0, 0x100801, 0x61b0, (8u << 20) | 257},
      {"socket", 0xc1ed, 0, 0xc1ed, 0},
      {"high bits of both are dropped", 0x1'0000'8000ull, 0xffff'ffff'0000'0101ull, 0x8000,
       (1u << 20) | 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(PPME_MKNOD_X, 0, {p, c.mode, c.dev});
    expect_params(r, {N(0), T("node"), N(c.want_mode), N(c.want_dev)});
    r = exit_record(PPME_MKNODAT_X, -17, {uint64_t(kAtFdcwd), p, c.mode, c.dev});
    expect_params(r, {N(uint64_t(-17)), N(uint64_t(kAtFdcwd)), T("node"), N(c.want_mode),
                      N(c.want_dev)});
  }
}

TEST_F(FilesFillers, FsconfigValuesByCommand) {
  const uint64_t key = text(0, "source");
  const uint64_t val = text(64, "/dev/vda");
  // The zero at the start and the 0xff show that the value is copied by length. Handled as text it
  // would end at once.
  const uint8_t blob[5] = {0, 1, 2, 0xff, 4};
  const uint64_t bin = bytes(128, blob, sizeof(blob));
  struct Case {
    const char* name;
    int64_t ret;
    uint32_t cmd;
    uint64_t value;
    uint64_t aux;
    Want bytebuf, charbuf;
  };
  // The command decides what the value is: text for 1, 3 and 4, bytes for 2, and unused for the
  // rest. A failed call writes neither buffer, although the address is readable; key and aux are
  // written regardless.
  const Case cases[] = {
      {"set flag", 0, 0, 0, 0, Empty{}, Empty{}},
      {"set string", 0, 1, val, 0, Empty{}, T("/dev/vda")},
      {"failed set string", -22, 1, val, 0, Empty{}, Empty{}},
      {"set binary", 0, 2, bin, 5, Empty{}, Empty{}},  // bytebuf checked below
      {"set path", 0, 3, val, uint64_t(kAtFdcwd), Empty{}, T("/dev/vda")},
      {"set path empty", 0, 4, val, 3, Empty{}, T("/dev/vda")},
      {"set fd", 0, 5, 0, 7, Empty{}, Empty{}},
      {"create", 0, 6, 0, 0, Empty{}, Empty{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(PPME_FSCONFIG_X, c.ret, {3, c.cmd, key, c.value, c.aux});
    // Want has no form for raw bytes, so this row is checked by hand and skips expect_params; its
    // bytebuf entry in the table is not looked at. For this command aux is the length, 5.
    if (c.cmd == 2) {
      EXPECT_EQ(r.param(4), std::vector<uint8_t>(blob, blob + sizeof(blob)));
      EXPECT_EQ(r.param_len(5), 0);
      EXPECT_EQ(r.num(6), 5u);
      continue;
    }
    expect_params(r, {N(uint64_t(c.ret)), N(3), N(c.cmd), T("source"), c.bytebuf, c.charbuf,
                      N(c.aux)});
  }
}

// ---- quotas --------------------------------------------------------------------------

struct QuotaBlock {
  // Same layout as the kernel's struct if_dqblk. curinodes has no parameter in the event, which is
  // why the fully valid row expects 50, 70, 80 and no 60 between them.
  uint64_t bhard, bsoft, curspace, ihard, isoft, curinodes, btime, itime;
  // A mask saying which groups of fields count. Fields outside it are written as 0 even if the
  // record holds a value.
  uint32_t valid;
  uint32_t pad;
};
// Eight 64-bit fields and two of 32 bits. A different size would shift the fields away from where
// the filler reads them.
static_assert(sizeof(QuotaBlock) == 72);
struct QuotaInfo {
  uint64_t bgrace, igrace;
  uint32_t flags, valid;
};
// Two 64-bit fields and two of 32 bits, as in the kernel's struct if_dqinfo.
static_assert(sizeof(QuotaInfo) == 24);

// The kernel packs the quota type into the low 8 bits and the command above it: qcmd(0x800007, 0)
// is 0x80000700, the value the first row spells out.
constexpr uint64_t qcmd(uint32_t sub, uint32_t type) { return (uint64_t(sub) << 8) | type; }

TEST_F(FilesFillers, QuotactlByCommand) {
  const uint64_t dev = text(0, "/dev/vdb");
  const uint64_t qfile = text(64, "/aquota.user");
  const QuotaBlock blk{10, 20, 30, 40, 50, 60, 70, 80, 0x1, 0};
  const uint64_t blk_at = bytes(256, &blk, sizeof(blk));
  QuotaBlock all = blk;
  // Block limits 0x1, space 0x2, inode limits 0x4 and the two grace times 0x10 and 0x20. The bit
  // left out, 0x8, is for the inode usage, which the event does not carry.
  all.valid = 0x37;
  const uint64_t all_at = bytes(512, &all, sizeof(all));
  const QuotaInfo info{600, 700, 0x5, 0x7};
  const uint64_t info_at = bytes(1024, &info, sizeof(info));
  QuotaInfo some = info;
  // Only the inode grace time is valid, so 700 is expected while 600 and the flags are written as
  // 0.
  some.valid = 0x2;
  const uint64_t some_at = bytes(1100, &some, sizeof(some));
  const uint32_t fmt2 = 2;
  const uint64_t fmt_at = bytes(1200, &fmt2, sizeof(fmt2));

  struct Case {
    const char* name;
    uint64_t cmd;
    // Its meaning depends on the command: a user or group id for the quota commands, the format
    // number for Q_QUOTAON. Other commands write an id of 0 whatever was passed.
    uint64_t id;
    uint64_t data;
    Want qfile;
    std::array<uint64_t, 7> block;
    std::array<uint64_t, 3> info;
    // Written in this order after the result, two texts, seven block and three info values, which
    // makes them parameters 13 to 17.
    uint64_t fmt_out, cmd_out, type, id_out, fmt;
  };
  // The type is written as 0x1 for users, 0x2 for groups and 0 for projects. The last column is
  // the format asked for by Q_QUOTAON: format 4 gives 0x8, while formats 3 and 0 and all other
  // commands give 0x1. Q_GETFMT reports in the first of the five instead, from the value it reads
  // at the data address.
  const Case cases[] = {
      {"Q_GETQUOTA of a user, block limits valid", 0x80000700, 1000, blk_at, Empty{},
       {10, 20, 0, 0, 0, 0, 0}, {0, 0, 0}, 0x1, 0x20, 0x1, 1000, 0x1},
      {"Q_SETQUOTA of a group, everything valid", qcmd(0x800008, 1), 5, all_at, Empty{},
       {10, 20, 30, 40, 50, 70, 80}, {0, 0, 0}, 0x1, 0x40, 0x2, 5, 0x1},
      {"Q_GETINFO", qcmd(0x800005, 0), 9, info_at, Empty{}, {}, {600, 700, 5}, 0x1, 0x8, 0x1, 0, 0x1},
      {"Q_SETINFO, inode grace only, project type", qcmd(0x800006, 2), 9, some_at, Empty{}, {},
       {0, 700, 0}, 0x1, 0x10, 0, 0, 0x1},
      {"Q_QUOTAON with format 4", qcmd(0x800002, 0), 4, qfile, T("/aquota.user"), {}, {}, 0x1, 0x1,
       0x1, 0, 0x8},
      {"Q_QUOTAON with the OCFS2 format", qcmd(0x800002, 1), 3, qfile, T("/aquota.user"), {}, {},
       0x1, 0x1, 0x2, 0, 0x1},
      {"Q_QUOTAON with an unknown format", qcmd(0x800002, 1), 0, qfile, T("/aquota.user"), {}, {},
       0x1, 0x1, 0x2, 0, 0x1},
      {"Q_GETFMT", qcmd(0x800004, 0), 0, fmt_at, Empty{}, {}, {}, 0x4, 0x4, 0x1, 0, 0x1},
      {"Q_QUOTAOFF", qcmd(0x800003, 0), 0, 0, Empty{}, {}, {}, 0x1, 0x2, 0x1, 0, 0x1},
      {"Q_SYNC", qcmd(0x800001, 1), 0, 0, Empty{}, {}, {}, 0x1, 0x80, 0x2, 0, 0x1},
      {"Q_XGETQUOTA keeps the id", qcmd(0x5803, 0), 77, 0, Empty{}, {}, {}, 0x1, 0x400, 0x1, 77, 0x1},
      {"Q_XSETQLIM keeps the id", qcmd(0x5804, 0), 78, 0, Empty{}, {}, {}, 0x1, 0x800, 0x1, 78, 0x1},
      {"Q_XQUOTASYNC", qcmd(0x5807, 0), 1, 0, Empty{}, {}, {}, 0x1, 0x4000, 0x1, 0, 0x1},
      {"Q_GETNEXTQUOTA has no value", qcmd(0x800009, 0), 1, blk_at, Empty{}, {}, {}, 0x1, 0, 0x1, 0,
       0x1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(PPME_QUOTACTL_X, 0, {c.cmd, dev, c.id, c.data});
    // Rebuilds the full parameter list, 3 + 7 + 3 + 5 = 18 entries, in the order the event writes
    // them.
    std::vector<Want> want = {N(0), T("/dev/vdb"), c.qfile};
    for (uint64_t v : c.block) want.push_back(N(v));
    for (uint64_t v : c.info) want.push_back(N(v));
    for (uint64_t v : {c.fmt_out, c.cmd_out, c.type, c.id_out, c.fmt}) want.push_back(N(v));
    expect_params(r, want);
  }

  // Q_GETFMT reporting format 2 (QFMT_VFS_V0).
  Record r = exit_record(PPME_QUOTACTL_X, 0, {qcmd(0x800004, 0), dev, 0, fmt_at});
  EXPECT_EQ(r.num(13), 0x4u);
}

TEST_F(FilesFillers, QuotactlRecordsThatCannotBeReadLoseTheEvent) {
  const uint64_t dev = text(0, "/dev/vdb");
  // Records that end in the hole after the mapped pages.
  const uint64_t cut = kIsland + kPage - 20;
  // The commands that read a record from the data address. Twenty bytes remain before the hole,
  // too few for the 72-byte and 24-byte records but enough for the 4-byte format.
  for (uint64_t cmd : {qcmd(0x800007, 0), qcmd(0x800008, 0), qcmd(0x800005, 0), qcmd(0x800006, 1),
                       qcmd(0x800004, 0)}) {
    // Unlike an unreadable path, which is written as empty, an unreadable quota record drops the
    // whole event and counts it as a page-fault loss.
    for (uint64_t data : {uint64_t(0), cut, kUser + 64 * kPage}) {
      SCOPED_TRACE(::testing::Message() << std::hex << cmd << " at " << data);
      if (cmd == qcmd(0x800004, 0) && data == cut) continue;  // 4 bytes fit before the hole
      EXPECT_EQ(
          lost(PPME_QUOTACTL_X, SyscallHit::exit(kernel_nr::quotactl, -14, {cmd, dev, 0, data})),
          "ev+1 dr_pf+1");
    }
  }
  // Commands that read nothing do not mind the address.
  Record r = exit_record(PPME_QUOTACTL_X, -14, {qcmd(0x800003, 0), dev, 0, kUser + 64 * kPage});
  // Parameter 14 is the command, 0x2 for Q_QUOTAOFF. The address is as unmapped as in the loop
  // above, but it is not read, so the event is kept.
  EXPECT_EQ(r.num(14), 0x2u);
}

}  // namespace
