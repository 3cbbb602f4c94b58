// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The process and file facts fillers share (overlay layer, control groups,
// argument arrays, terminal, program file, credentials, clone flags), and
// the process lifecycle events through the recorder.
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "sim_proc.h"
#include "support/kernel_nr.h"
#include "support/recorder_harness.h"

extern "C" {
#include <linux/file.h>
#include <linux/kdev_t.h>
#include <linux/nsproxy.h>

#include "fillers/filler.h"
#include "fillers/fillers.h"
#include "fillers/metadata.h"
#include "schema/value_tables.h"
#include "uapi/morix_routing.h"
}

using namespace std::string_literals;

namespace {

constexpr uint64_t kPage = sim::AddressSpace::page_size;

// The explicit length keeps embedded NULs. Building the string from the pointer alone would stop
// at the first NUL and hide the rest of a NUL-separated list.
std::string bytes_of(const char *p, size_t n) { return std::string(p, n); }

// ---- overlay layer ---------------------------------------------------------

TEST(OverlayLayer, UpperCopyLowerOnlyOrNoOverlay) {
  struct Case {
    const char *name;
    unsigned long magic;
    int upper;  // -1: no upper dentry, 0: upper dentry without inode, else its inode number + 1
    bool negative;
    int layer;
  };
  const Case cases[] = {
      {"ext4 file", EXT4_SUPER_MAGIC, -1, false, PPM_OVERLAY_NONE},
      {"ext4 file with what looks like an upper dentry", EXT4_SUPER_MAGIC, 8, false,
       PPM_OVERLAY_NONE},
      {"overlay file with an upper copy", OVERLAYFS_SUPER_MAGIC, 8, false, PPM_OVERLAY_UPPER},
      {"overlay file only in a lower layer", OVERLAYFS_SUPER_MAGIC, -1, false,
       PPM_OVERLAY_LOWER},
      {"upper dentry without inode", OVERLAYFS_SUPER_MAGIC, 0, false, PPM_OVERLAY_LOWER},
      {"upper inode numbered 0", OVERLAYFS_SUPER_MAGIC, 1, false, PPM_OVERLAY_LOWER},
      {"negative overlay dentry", OVERLAYFS_SUPER_MAGIC, -1, true, PPM_OVERLAY_LOWER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::FsFile::Options o;
    o.magic = c.magic;
    o.no_inode = c.negative;
    sim::FsFile f(o);
    // Decodes the table's number: -1 adds no upper dentry, 0 takes the form that passes false, and
    // a positive number is the inode number plus one. So 8 becomes inode 7, and 1 becomes inode 0,
    // which is expected to count as lower although the dentry has an inode.
    if (c.upper == 0)
      f.set_upper(5, false);
    else if (c.upper > 0)
      f.set_upper(c.upper - 1);
    EXPECT_EQ(ppm_get_overlay_layer(f.file()), c.layer);
  }
  EXPECT_EQ(ppm_get_overlay_layer(nullptr), PPM_OVERLAY_NONE);
}

// ---- control groups --------------------------------------------------------

class CgroupsText : public ::testing::Test {
 protected:
  void SetUp() override { task_.cgroups = &set_; }
  // The page starts out full of 'x', so a byte that is counted in the result but was not written
  // shows up in the comparison. The returned string is cut to the reported length and keeps the
  // NUL after each entry.
  std::string text() {
    std::vector<char> page(PPM_SCRATCH_SIZE, 'x');
    u32 n = ppm_cgroups_text(page.data());
    EXPECT_LE(n, PPM_SCRATCH_SIZE);
    return bytes_of(page.data(), n);
  }
  static std::string entries(std::initializer_list<std::string> es) {
    std::string out;
    for (const std::string &e : es) out += e + '\0';
    return out;
  }

  sim::Task task_{3100, "cg"};
  // Members are built in declaration order and destroyed in reverse, so task_ exists before as_
  // refers to it and outlives it. Keep task_ above as_ when adding members.
  sim::ScopedTask as_{task_};
  sim::CgroupSet set_;
};

TEST_F(CgroupsText, RootGroupOfEveryController) {
  // The whole text is compared, so this fixes the order of the controllers as well as their names.
  // Adding or reordering one in the list changes this expectation.
  EXPECT_EQ(text(), entries({"cpuset=/", "cpu=/", "cpuacct=/", "io=/", "memory=/", "devices=/",
                             "freezer=/", "net_cls=/", "perf_event=/", "net_prio=/", "hugetlb=/",
                             "pids=/", "rdma=/"}));
}

TEST_F(CgroupsText, GroupsByControllerNumber) {
  set_.place(memory_cgrp_id, "/system.slice/app");
  set_.place(pids_cgrp_id, "/user/1000");
  std::string t = text();
  // The neighbours are part of the searched text on purpose: a match shows that the path landed on
  // the right controller and that the ones before and after it still report the root.
  EXPECT_NE(t.find(entries({"io=/", "memory=/system.slice/app", "devices=/"})), std::string::npos)
      << t;
  EXPECT_NE(t.find(entries({"hugetlb=/", "pids=/user/1000", "rdma=/"})), std::string::npos) << t;
}

TEST_F(CgroupsText, AMissingControllerEndsTheList) {
  set_.remove(pids_cgrp_id);
  std::string t = text();
  // "hugetlb=/" is 9 characters and its NUL makes 10, so the last 10 bytes are exactly that entry.
  // It precedes pids in the list, while rdma, which comes after pids, must not appear even though
  // its own group is intact.
  EXPECT_EQ(t.substr(t.size() - 10), entries({"hugetlb=/"}));
  EXPECT_EQ(t.find("rdma"), std::string::npos);

  // cpuset is the first entry, so when its group cannot be used nothing has been written before
  // the list ends and the text is empty.
  set_.orphan(cpuset_cgrp_id);
  EXPECT_EQ(text(), "");
}

TEST_F(CgroupsText, AGroupRenamedDuringTheWalkIsNA) {
  // The group's name changes while it is read: the path cannot be had.
  set_.place(cpuset_cgrp_id, "/old");
  kernfs_node *kn = set_.node(cpuset_cgrp_id);
  // Static storage, because the node keeps pointing at this array after the callback has returned,
  // and the second walk reads the name from it.
  static const char renamed[] = "new";
  sim::on_next_kernel_read([kn] {
    const char *name = renamed;
    __atomic_store_n(&kn->name, name, __ATOMIC_RELEASE);
  });
  std::string t = text();
  // "cpuset=NA" with its NUL is 10 bytes and "cpu=/" with its NUL is 6, together the 16 compared.
  // Unlike a missing controller, a path lost to a rename costs just its own entry and the walk
  // goes on.
  EXPECT_EQ(t.substr(0, 16), entries({"cpuset=NA", "cpu=/"}));
  // The next walk sees the new name.
  EXPECT_EQ(text().substr(0, 12), entries({"cpuset=/new"}));
}

TEST_F(CgroupsText, APathThatDoesNotFitEndsTheList) {
  // cpuset's entry ("cpuset=", the path, a NUL) leaves 14 bytes; "cpu=/"
  // and its NUL (6) fit, the next ("cpuacct=/" and NUL, 10) not in the 8 left.
  std::string deep = "/" + std::string(4096 - 14 - 8 - 1, 'd');
  set_.place(cpuset_cgrp_id, deep);
  std::string t = text();
  // The list stops at the first entry that does not fit and does not look for a shorter one:
  // "io=/" and its NUL would take 5 of the 8 bytes left, yet it is not expected after cpuacct
  // failed.
  EXPECT_EQ(t, entries({"cpuset=" + deep, "cpu=/"}));

  // A path longer than the page ends the list at once.
  set_.place(cpuset_cgrp_id, "/" + std::string(5000, 'p'));
  EXPECT_EQ(text(), "");
}

TEST_F(CgroupsText, EntryThatFillsThePageExactly) {
  char page[PPM_SCRATCH_SIZE];
  int available = 12;
  set_.place(io_cgrp_id, "/abcdefg");  // "io=/abcdefg" and NUL: 12 bytes
  // The text goes to the pointer passed in, and available is lowered by the bytes used, NUL
  // included: 12 - 12 = 0. A return of 0 means the entry was added.
  EXPECT_EQ(append_cgroup("io", io_cgrp_id, page, &available), 0);
  EXPECT_EQ(available, 0);
  EXPECT_EQ(bytes_of(page, 12), std::string("io=/abcdefg\0", 12));
  // One byte short of the 12 needed. The call returns 1 and leaves available as it was, so a
  // caller can still rely on the count after a refused entry.
  available = 11;
  EXPECT_EQ(append_cgroup("io", io_cgrp_id, page, &available), 1);
  EXPECT_EQ(available, 11);
  EXPECT_EQ(append_cgroup("x", -1, page, &available), 1) << "a controller the kernel lacks";
}

// ---- argument arrays -------------------------------------------------------

class ArgvArrays : public ::testing::Test {
 protected:
  static constexpr uint64_t kArr = 0x30000000;   // one page of pointers
  static constexpr uint64_t kStr = 0x30010000;   // four pages of strings
  static constexpr uint64_t kEdge = 0x30020000;  // one page, then a hole

  void SetUp() override {
    task_.memory().map(kArr, kPage);
    task_.memory().map(kStr, 4 * kPage);
    task_.memory().map(kEdge, kPage);
  }
  // Strings at kStr on, pointers to them at array (plus extra pointers),
  // then a NULL unless terminated is false.
  uint64_t array(const std::vector<std::string> &strs, uint64_t at = kArr,
                 std::vector<uint64_t> extra = {}, bool terminated = true) {
    // Strings of successive calls are laid one behind the other from next_str_ on, so a second
    // array built in the same test leaves the first one's strings intact. Only pointer slots are
    // overwritten, when at lies inside an earlier array. The strings of one test must fit in the
    // four pages at kStr.
    uint64_t s = next_str_;
    std::vector<uint64_t> ptrs;
    for (const std::string &x : strs) {
      task_.memory().write_cstr(s, x);
      ptrs.push_back(s);
      s += x.size() + 1;
    }
    next_str_ = s;
    ptrs.insert(ptrs.end(), extra.begin(), extra.end());
    if (terminated) ptrs.push_back(0);
    task_.memory().write(at, ptrs.data(), ptrs.size() * 8);
    return at;
  }
  // Runs the walk on a page filled with 'x' and returns the counted bytes. For a count of 0 the
  // page must still begin with a NUL, which the fill proves was written by the walk, so that the
  // page reads as an empty text even though the NUL is not counted.
  std::string gather(uint64_t argv, u32 *n_out = nullptr) {
    std::vector<char> page(PPM_SCRATCH_SIZE, 'x');
    u32 n = accumulate_argv_or_env(argv, page.data());
    if (n_out) *n_out = n;
    EXPECT_LE(n, PPM_SCRATCH_SIZE);
    if (n == 0) {
      EXPECT_EQ(page[0], 0) << "an empty result is one NUL";
    }
    return bytes_of(page.data(), n);
  }

  uint64_t next_str_ = kStr;
  sim::Task task_{3200, "argv"};
  sim::ScopedTask as_{task_};
};

TEST_F(ArgvArrays, StringsOneAfterTheOther) {
  u32 n = 0;
  // "ls", "-l" and "/" with their NULs take 3 + 3 + 2 = 8 bytes. The expected string is given its
  // length, since the literal holds NULs inside.
  EXPECT_EQ(gather(array({"ls", "-l", "/"}), &n), std::string("ls\0-l\0/\0", 8));
  EXPECT_EQ(n, 8u);
  // An empty argument still contributes its NUL, so later arguments keep their position in the
  // list.
  EXPECT_EQ(gather(array({"", "x"})), std::string("\0x\0", 3));
}

TEST_F(ArgvArrays, NothingToGather) {
  EXPECT_EQ(gather(0), "");
  EXPECT_EQ(gather(array({})), "") << "first pointer NULL";
  EXPECT_EQ(gather(kArr + 64 * kPage), "") << "unmapped array";
}

TEST_F(ArgvArrays, CutAtTheScratchPageWithANulLast) {
  // Each string takes 1000 bytes with its NUL. Four of them fill 4000 bytes of the 4096, and the
  // fifth is cut to the remaining 96, the last of which must be a NUL.
  std::vector<std::string> strs(5, std::string(999, 'a'));  // 5000 bytes
  u32 n = 0;
  std::string g = gather(array(strs), &n);
  EXPECT_EQ(n, PPM_SCRATCH_SIZE);
  EXPECT_EQ(g.back(), '\0');
  EXPECT_EQ(g.substr(0, 1000), strs[0] + '\0');
  // One string longer than the page alone.
  g = gather(array({std::string(9000 - 4096, 'b') + std::string(4096, 'c')}), &n);
  EXPECT_EQ(n, PPM_SCRATCH_SIZE);
  // The string opens with 9000 - 4096 = 4904 'b's, more than the page takes, so the kept part is
  // the beginning of the string. A 'c' here would mean that its tail had been copied instead.
  EXPECT_EQ(g.substr(0, 4095), std::string(4095, 'b'));
  EXPECT_EQ(g.back(), '\0');
}

TEST_F(ArgvArrays, UnreadableStringEndsTheWalk) {
  uint64_t hole = kStr + 64 * kPage;
  // {"a", hole, "b", NULL}: nothing from the hole on.
  uint64_t arr = array({"a"}, kArr, {hole});
  // The first call left its terminating NULL in the third slot, at arr + 16. This call replaces it
  // with the pointer to "b" and puts a NULL in the fourth, so "b" would show up if the walk
  // skipped the bad pointer and went on.
  array({"b"}, arr + 16);
  EXPECT_EQ(gather(arr), std::string("a\0", 2));
  // A string running into unmapped memory without its NUL ends it too.
  task_.memory().write(kEdge + kPage - 3, "abc");
  uint64_t arr2 = kArr + 512;
  array({"first"}, arr2, {kEdge + kPage - 3});
  // Overwrites the NULL of the previous call in the same way, putting a readable string behind the
  // unterminated one to show that the walk does not resume after it.
  array({"after"}, arr2 + 16);
  EXPECT_EQ(gather(arr2), std::string("first\0", 6));
}

// A failed execve may hand in millions of pointers: the walk reads no more
// of them than the page can take strings, or stops at the first it cannot
// follow, so its reads of user memory stay few however long the array.
TEST_F(ArgvArrays, LongHostileArraysAreWalkedABoundedWay) {
  constexpr uint64_t kBig = 0x40000000;
  constexpr uint64_t kSlots = 200000;
  // The pointers take 200000 * 8 = 1600000 bytes, and the extra page holds the NULL that follows
  // them.
  task_.memory().map(kBig, kSlots * 8 + kPage);
  task_.memory().write_cstr(kStr, "");
  struct Case {
    const char *name;
    uint64_t target;      // what every slot points to
    u32 bytes;            // what the walk gives
    // An empty string adds one NUL, so 4096 of them fill the page. One read for the pointer and
    // one for the string would make 8192 reads, and the limit of 3 * 4096 = 12288 leaves some room
    // while staying far below the 200000 slots.
    uint64_t max_reads;   // of user memory, pointers and strings
  };
  const Case cases[] = {
      {"unreadable strings", kStr + 64 * kPage, 0, 8},
      {"empty strings", kStr, PPM_SCRATCH_SIZE, 3 * PPM_SCRATCH_SIZE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> ptrs(kSlots, c.target);
    ptrs.push_back(0);
    task_.memory().write(kBig, ptrs.data(), ptrs.size() * 8);
    // The counter runs on across the cases, so the reads of one walk are the difference between
    // its values before and after.
    const uint64_t before = sim::user_access_stats().reads;
    u32 n = 0;
    std::string g = gather(kBig, &n);
    EXPECT_EQ(n, c.bytes);
    EXPECT_EQ(g, std::string(c.bytes, '\0'));
    EXPECT_LE(sim::user_access_stats().reads - before, c.max_reads);
  }
}

TEST_F(ArgvArrays, ArrayEndingAtAnUnmappedPageEndsTheWalk) {
  // The last two pointers of the page, then the hole: no terminating NULL.
  uint64_t at = kEdge + kPage - 16;
  array({"x1", "x2"}, at, {}, false);
  EXPECT_EQ(gather(at), std::string("x1\0x2\0", 6));
  // A pointer cut by the page edge is not read at all.
  uint64_t cut = kEdge + kPage - 12;
  array({"y1"}, cut, {}, false);
  EXPECT_EQ(gather(cut), std::string("y1\0", 3));
}

TEST_F(ArgvArrays, OldPagesAreReadWithoutFaulting) {
  uint64_t arr = array({"forked", "child"});
  // Both the strings and the pointer array are aged, since the walk reads from both. Pages that
  // are old but resident must still give their full contents, in contrast to evicted ones.
  task_.memory().age(kStr, 4 * kPage);
  task_.memory().age(kArr, kPage);
  EXPECT_EQ(gather(arr), std::string("forked\0child\0", 13));
}

TEST_F(ArgvArrays, NotResidentArgumentsAreNotFaultedIn) {
  uint64_t arr = array({"swapped", "out"});
  // The strings go first while the pointer array is still resident, so the first check covers a
  // pointer that can be read but not followed. Evicting the array as well then covers a walk that
  // fails on its first pointer.
  task_.memory().evict(kStr, 4 * kPage);
  EXPECT_EQ(gather(arr), "");
  task_.memory().evict(kArr, kPage);
  EXPECT_EQ(gather(arr), "");
}

// ---- terminal --------------------------------------------------------------

TEST(Terminal, DeviceNumberInUserEncoding) {
  sim::Task t(3300, "tty");
  sim::ScopedTask as(t);
  sim::SignalRecord sig;
  t.signal = &sig;
  EXPECT_EQ(ppm_get_tty(), 0u) << "no controlling terminal";

  sim::Terminal pts(136, 0, 3);
  sig.tty = &pts.tty;
  // The major number sits above the low 8 bits of the minor: 136 * 256 + 3 = 34819.
  EXPECT_EQ(ppm_get_tty(), 34819u);

  // Minor numbers above 255 keep their high bits above the major.
  sim::Terminal wide(4, 64, 300);
  sig.tty = &wide.tty;
  // The minor is 64 + 300 = 364. Its low byte, 108, stays at the bottom, the major adds 4 * 256 =
  // 1024, and the remaining 256 is shifted up by 12 to 1048576, giving 1049708 in all.
  EXPECT_EQ(ppm_get_tty(), (364u & 0xff) | (4u << 8) | ((364u & ~0xffu) << 12));
  EXPECT_EQ(ppm_get_tty(), new_encode_dev(MKDEV(4, 364)));
}

TEST(Terminal, TornDownChainGivesZero) {
  sim::Task t(3301, "tty");
  sim::ScopedTask as(t);
  sim::SignalRecord sig;
  t.signal = &sig;
  struct Case {
    const char *name;
    std::function<void(sim::Terminal &)> spoil;
  };
  const Case cases[] = {
      {"terminal freed", [](sim::Terminal &x) { sim::poison_kernel(&x.tty, sizeof x.tty); }},
      {"driver freed", [](sim::Terminal &x) { sim::poison_kernel(&x.driver, sizeof x.driver); }},
      {"no driver", [](sim::Terminal &x) { x.tty.driver = nullptr; }},
      {"driver pointer into the first page",
       [](sim::Terminal &x) { x.tty.driver = reinterpret_cast<tty_driver *>(0x40); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::Terminal pts(136, 0, 3);
    sig.tty = &pts.tty;
    c.spoil(pts);
    EXPECT_EQ(ppm_get_tty(), 0u);
    // The poison covers pts, a local of this iteration, so it has to be lifted before the storage
    // is used again. The check above is an EXPECT, not an ASSERT, so that this line is reached
    // even when it fails.
    sim::unpoison_kernel();
  }
  t.signal = nullptr;
  EXPECT_EQ(ppm_get_tty(), 0u) << "no signal record";
}

// ---- program file ----------------------------------------------------------

TEST(ExeFile, ReferenceTakenUnlessBeingReleased) {
  sim::Task t(3400, "exe");
  sim::ScopedTask as(t);
  EXPECT_EQ(ppm_get_mm_exe_file(t.mm), nullptr) << "no program file";

  sim::FsFile f;
  t.mm->exe_file = f.file();
  struct file *got = ppm_get_mm_exe_file(t.mm);
  EXPECT_EQ(got, f.file());
  // One reference belongs to f and one to the caller of ppm_get_mm_exe_file, who has to give it
  // back with fput, as the next lines do.
  EXPECT_EQ(f.refs(), 2);
  fput(got);
  EXPECT_EQ(f.refs(), 1);

  // The count at 0: a release is under way; the file must not come back.
  fput(f.file());
  // An ASSERT, because the checks below mean nothing unless the count has really reached 0. From
  // there a lookup must return null and leave the count at 0 instead of raising it again.
  ASSERT_TRUE(f.released());
  EXPECT_EQ(ppm_get_mm_exe_file(t.mm), nullptr);
  EXPECT_EQ(f.refs(), 0);
  // f is declared after t and so is destroyed first. Without this, t would still point at a file
  // that no longer exists.
  t.mm->exe_file = nullptr;
}

TEST(ExeFile, FlagsOfTheProgramFile) {
  sim::Task t(3401, "exe");
  sim::ScopedTask as(t);
  sim::Credentials user(1000, 1000);
  // Whether a program counts as writable depends on the caller. With uid 1000 here, table rows
  // owned by 0 are somebody else's file, and rows owned by 1000 are the caller's own, writable
  // even with mode 0555.
  t.cred = t.real_cred = &user;
  struct Case {
    const char *name;
    sim::FsFile::Options o;
    int upper;  // -1: none
    u32 flags;
  };
  auto opts = [](std::string path, unsigned long magic, umode_t mode, uint32_t uid, bool ro = false) {
    sim::FsFile::Options o;
    o.path = path;
    o.magic = magic;
    o.mode = mode;
    o.uid = uid;
    o.read_only = ro;
    return o;
  };
  const Case cases[] = {
      {"root's program", opts("/usr/bin/ls", EXT4_SUPER_MAGIC, 0100755, 0), -1, 0},
      {"the caller's own program", opts("/home/u/a.out", EXT4_SUPER_MAGIC, 0100555, 1000), -1,
       PPM_EXE_WRITABLE},
      {"world-writable program", opts("/tmp/w", TMPFS_MAGIC, 0100777, 0), -1, PPM_EXE_WRITABLE},
      {"world-writable on a read-only mount", opts("/ro/w", EXT4_SUPER_MAGIC, 0100777, 0, true),
       -1, 0},
      {"memfd", opts("memfd:payload", TMPFS_MAGIC, 0100777, 1000), -1,
       PPM_EXE_FROM_MEMFD | PPM_EXE_WRITABLE},
      {"named like a memfd in a directory", opts("/tmp/memfd:x", TMPFS_MAGIC, 0100755, 0), -1, 0},
      {"overlay upper layer", opts("/merged/bin/x", OVERLAYFS_SUPER_MAGIC, 0100755, 0), 77,
       PPM_EXE_UPPER_LAYER},
      {"overlay lower layer", opts("/merged/bin/y", OVERLAYFS_SUPER_MAGIC, 0100755, 0), -1,
       PPM_EXE_LOWER_LAYER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::FsFile f(c.o);
    if (c.upper >= 0) f.set_upper(c.upper);
    // The whole flag word is compared, so a flag that should not be there fails a row just as a
    // missing one does.
    EXPECT_EQ(ppm_exe_file_flags(f.file()), c.flags);
  }
  sim::FsFile::Options neg;
  neg.no_inode = true;
  sim::FsFile f(neg);
  EXPECT_EQ(ppm_exe_file_flags(f.file()), 0u) << "no inode";
  EXPECT_EQ(ppm_exe_file_flags(nullptr), 0u);
  // user is a local declared after t, so it is destroyed while t still exists. The task is given
  // the default credentials back before that happens.
  t.cred = t.real_cred = &sim::default_cred();
}

TEST(ExeFile, WritableFromModeOwnerGroupsAndCapabilitiesWithoutAHook) {
  sim::Task t(3402, "exe");
  sim::ScopedTask as(t);
  constexpr uint64_t kDac = 1ull << CAP_DAC_OVERRIDE, kFowner = 1ull << CAP_FOWNER;
  struct Case {
    const char *name;
    umode_t mode;
    uint32_t owner, group;
    uint32_t fsuid, fsgid;
    uint32_t extra_group;  // a supplementary group, 0: none
    uint64_t caps;         // effective
    bool read_only, immutable, unmapped_owner;
    bool writable;
  };
  // Rows come in pairs that differ in one fact. Mode 0707 with a matching group is not writable,
  // because the group's bits decide and the others' bits are not consulted. On a read-only mount
  // CAP_FOWNER still gives the flag while CAP_DAC_OVERRIDE does not, and an owner without a
  // mapping takes it away in both rows that have one.
  const Case cases[] = {
      {"the owner, mode r-x", 0100555, 1000, 1000, 1000, 1000, 0, 0, false, false, false, true},
      {"another's file, no write bits", 0100755, 0, 0, 1000, 1000, 0, 0, false, false, false, false},
      {"group write, the fsgid", 0100775, 0, 50, 1000, 50, 0, 0, false, false, false, true},
      {"group write, a supplementary group", 0100775, 0, 50, 1000, 1000, 50, 0, false, false, false,
       true},
      {"group write, not in the group", 0100775, 0, 50, 1000, 1000, 0, 0, false, false, false, false},
      {"the group class hides the others' write", 0100707, 0, 50, 1000, 50, 0, 0, false, false,
       false, false},
      {"others write", 0100757, 0, 0, 1000, 1000, 0, 0, false, false, false, true},
      {"CAP_FOWNER", 0100755, 0, 0, 1000, 1000, 0, kFowner, false, false, false, true},
      {"CAP_FOWNER even on a read-only mount", 0100755, 0, 0, 1000, 1000, 0, kFowner, true, false,
       false, true},
      {"CAP_FOWNER over an owner without a mapping", 0100755, 4000, 0, 1000, 1000, 0, kFowner,
       false, false, true, false},
      {"CAP_DAC_OVERRIDE", 0100755, 0, 0, 1000, 1000, 0, kDac, false, false, false, true},
      {"CAP_DAC_OVERRIDE on a read-only mount", 0100755, 0, 0, 1000, 1000, 0, kDac, true, false,
       false, false},
      {"CAP_DAC_OVERRIDE on an immutable file", 0100777, 0, 0, 1000, 1000, 0, kDac, false, true,
       false, false},
      {"others write, owner without a mapping", 0100777, 4000, 0, 1000, 1000, 0, 0, false, false,
       true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::Credentials cred(c.fsuid, c.fsgid);
    // The arguments are the inheritable, permitted and effective sets, in that order. The
    // inheritable set stays empty, and the row's capabilities go into the other two.
    cred.set_caps(0, c.caps, c.caps);
    if (c.extra_group) {
      cred.ngroups = 1;
      cred.groups[0] = KGIDT_INIT(c.extra_group);
    }
    t.cred = t.real_cred = &cred;
    sim::FsFile::Options o;
    o.path = "/opt/prog";
    o.mode = c.mode;
    o.uid = c.owner;
    o.gid = c.group;
    o.read_only = c.read_only;
    // Among the rows, owner 4000 appears only where an unmapped owner is wanted, so marking that
    // id does not disturb the rows whose files belong to 0 or 1000.
    if (c.unmapped_owner) sim::set_unmapped_id(c.owner);
    sim::FsFile f(o);
    if (c.immutable) f.inode()->i_flags |= S_IMMUTABLE;
    EXPECT_EQ((ppm_exe_file_flags(f.file()) & PPM_EXE_WRITABLE) != 0, c.writable);
    // Done inside the loop because cred is built anew for each row and ends with it.
    t.cred = t.real_cred = &sim::default_cred();
  }
}

// ---- credentials -----------------------------------------------------------

TEST(Credentials, CapabilitiesMaskedAndReferenceDropped) {
  sim::Task t(3500, "caps");
  sim::ScopedTask as(t);
  sim::Credentials c(1000, 100);
  c.set_caps(0x1, 0xffffffffffull, (1ull << 38) | 0x20);
  t.cred = t.real_cred = &c;
  ppm_caps caps{};
  uint64_t puts = sim::put_cred_calls();
  ppm_current_caps(&caps);
  EXPECT_EQ(caps.inheritable, 0x1u);
  // 274877906943 is 2^38 - 1: permitted bits from 38 up are cut off. The effective set shows the
  // same with one bit, as 1 << 38 disappears and 0x20 stays.
  EXPECT_EQ(caps.permitted, 274877906943ull);
  EXPECT_EQ(caps.effective, 0x20u);
  EXPECT_EQ(atomic_long_read(&c.usage), 1) << "reference dropped";
  // Together with the usage count this says that no reference is left held and that the calls
  // counted by put_cred_calls did not increase while the capabilities were read.
  EXPECT_EQ(sim::put_cred_calls(), puts);
  t.cred = t.real_cred = &sim::default_cred();
}

TEST(Credentials, EffectiveIdsMappedWithOverflow) {
  sim::Task t(3501, "ids");
  sim::ScopedTask as(t);
  sim::Credentials c(1000, 100);
  c.uid = KUIDT_INIT(7);  // the real id is not what is read
  t.cred = t.real_cred = &c;
  EXPECT_EQ(ppm_current_euid(), 1000u);
  EXPECT_EQ(ppm_current_egid(), 100u);
  // The same credentials are read twice, first with a mapping and then without. An id that has no
  // mapping is reported as 65534 instead of failing the read.
  sim::set_unmapped_id(1000);
  sim::set_unmapped_id(100);
  EXPECT_EQ(ppm_current_euid(), 65534u);
  EXPECT_EQ(ppm_current_egid(), 65534u);
  t.cred = t.real_cred = &sim::default_cred();
}

// ---- clone flags -------------------------------------------------------------

TEST(CloneFlags, EveryKernelBitToItsRow) {
  struct Case {
    uint64_t kernel;
    const char *row;
  };
  const Case cases[] = {
      {CLONE_FILES, "CLONE_FILES"},        {CLONE_FS, "CLONE_FS"},
      {CLONE_IO, "CLONE_IO"},              {CLONE_NEWIPC, "CLONE_NEWIPC"},
      {CLONE_NEWNET, "CLONE_NEWNET"},      {CLONE_NEWNS, "CLONE_NEWNS"},
      {CLONE_NEWPID, "CLONE_NEWPID"},      {CLONE_NEWUTS, "CLONE_NEWUTS"},
      {CLONE_PARENT, "CLONE_PARENT"},      {CLONE_PARENT_SETTID, "CLONE_PARENT_SETTID"},
      {CLONE_PTRACE, "CLONE_PTRACE"},      {CLONE_SIGHAND, "CLONE_SIGHAND"},
      {CLONE_SYSVSEM, "CLONE_SYSVSEM"},    {CLONE_THREAD, "CLONE_THREAD"},
      {CLONE_UNTRACED, "CLONE_UNTRACED"},  {CLONE_VM, "CLONE_VM"},
      {CLONE_NEWUSER, "CLONE_NEWUSER"},    {CLONE_CHILD_CLEARTID, "CLONE_CHILD_CLEARTID"},
      {CLONE_CHILD_SETTID, "CLONE_CHILD_SETTID"}, {CLONE_SETTLS, "CLONE_SETTLS"},
      {CLONE_VFORK, "CLONE_VFORK"},        {CLONE_NEWCGROUP, "CLONE_NEWCGROUP"},
  };
  // all and written gather the kernel bits and the expected result bits of the rows, so that one
  // more call can show that flags given together translate to the same bits as one at a time.
  uint64_t all = 0;
  u32 written = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.row);
    uint32_t want = 0;
    // The expected value comes from the table itself, found by name up to the entry whose name is
    // null. want stays 0 when no row matches, and the ASSERT below then stops the test.
    for (const name_value *nv = clone_flags; nv->name; nv++)
      if (std::string(nv->name) == c.row) want = nv->value;
    ASSERT_NE(want, 0u);
    EXPECT_EQ(ppm_clone_flags(c.kernel), want);
    all |= c.kernel;
    written |= want;
  }
  EXPECT_EQ(ppm_clone_flags(all), written);
  // The exit signal, CLONE_PIDFD, CLONE_DETACHED and bits above 32 go.
  EXPECT_EQ(ppm_clone_flags(SIGCHLD | CLONE_PIDFD | CLONE_DETACHED | (1ull << 32)), 0u);
  EXPECT_EQ(ppm_clone_flags(CLONE_VM | CLONE_VFORK | SIGCHLD), 0x8000u | 0x8000000u);
}


// ---- the lifecycle events, through the recorder ---------------------------

using rec::Record;
using rec::SyscallHit;

constexpr uint64_t kTs = 9100000000ull;

// The index of parameter name in the row of type.
uint32_t pi(uint32_t type, const char *name) {
  const event_desc &d = g_event_info[type];
  for (uint32_t i = 0; i < d.nparams; i++)
    if (std::string(d.params[i].name) == name) return i;
  // A misspelt name is reported as a failure, and index 0 is returned so that the caller reads an
  // existing parameter instead of running past the row.
  ADD_FAILURE() << "no parameter " << name << " in " << d.name;
  return 0;
}

std::string strs(std::initializer_list<std::string> es) {
  std::string out;
  for (const std::string &e : es) out += e + '\0';
  return out;
}

// Builds a task with known figures, makes it the current one and offers events to a capture, whose
// records the tests then read by parameter name. The figures set up here are the ones
// expect_actor_block and expect_exec_tail compare with, so a change to one side needs the same
// change on the other.
class Lifecycle : public ::testing::Test {
 protected:
  static constexpr uint64_t kArgs = 0x7ffe0000;     // two pages: arguments, environment
  static constexpr uint64_t kArrays = 0x7ffd0000;   // one page of pointer arrays and strings
  static constexpr uint64_t kCloneArgs = 0x7ffc0000;

  void SetUp() override {
    // Set before the Capture is constructed further down.
    rec::set_ring_size(1 << 20);
    sim::set_wall_clock_ns(9 * 1000000000ull);
    // The third page serves tests that put another argument area there, and those that need one
    // running past the end of mapped memory.
    actor_.memory().map(kArgs, 3 * kPage);
    actor_.memory().map(kArrays, kPage);
    actor_.memory().map(kCloneArgs, kPage);
    set_area(actor_, "sh\0-c\0echo hi\0"s);
    // Start and end are equal, so the environment is empty until a test moves them.
    actor_.mm->env_start = kArgs + kPage;
    actor_.mm->env_end = kArgs + kPage;
    sim::adopt(parent_, actor_);
    actor_.signal = &signal_;
    actor_.cred = actor_.real_cred = &cred_;
    actor_.cgroups = &cgroups_;
    cgroups_.place(memory_cgrp_id, "/app");
    actor_.maj_flt = 3;
    actor_.min_flt = 70000;
    // Counted in pages: 1000 of them are expected back as a vm_size of 4000, which is 4 KiB to the
    // page. The resident counters below add up to 10 + 20 + 5 = 35 pages, giving a vm_rss of 140.
    actor_.mm->total_vm = 1000;
    atomic_long_set(&actor_.mm->rss_stat.count[MM_FILEPAGES], 10);
    atomic_long_set(&actor_.mm->rss_stat.count[MM_ANONPAGES], 20);
    atomic_long_set(&actor_.mm->rss_stat.count[MM_SHMEMPAGES], 5);
    atomic_long_set(&actor_.mm->rss_stat.count[MM_SWAPENTS], -2);  // split counting
    actor_.mm->exe_file = exe_.file();
    actor_.loginuid = KUIDT_INIT(1000);
    // Bit 40 lies above the capability bits that are reported. expect_exec_tail wants the
    // permitted set back as 0x3fffffffff, without it.
    cred_.set_caps(0, 0x3fffffffffull | (1ull << 40), 0x3000);
    cap_ = std::make_unique<rec::Capture>(owner_);
    cap_->enable_tracepoints({TP_SYS_EXIT, TP_SCHED_PROCESS_EXIT, TP_SCHED_SWITCH,
                              TP_SIGNAL_DELIVER, TP_SCHED_PROC_FORK, TP_SCHED_PROC_EXEC});
    for (long nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
      ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_SYSCALL, nr), 0);
    // Drops what the setup logged, so that a test looking at the log sees only messages from its
    // own events.
    sim::clear_log();
  }
  void TearDown() override {
    cap_.reset();
    // exe_ is declared after actor_ and is destroyed before it, so the address space must let go
    // of the file first. This dereferences mm, which is why a test that sets it to null has to put
    // it back.
    actor_.mm->exe_file = nullptr;
    // init_pid_ns outlives the fixture, and a test may have left its reaper pointing at a task
    // that is about to go.
    init_pid_ns.child_reaper = nullptr;
  }

  // The argument area of t holds bytes (from kArgs on).
  void set_area(sim::Task &t, const std::string &bytes) {
    t.memory().write(kArgs, bytes);
    t.mm->arg_start = kArgs;
    t.mm->arg_end = kArgs + bytes.size();
  }
  // A NULL-terminated pointer array of strs, in kArrays at slot (of 512 bytes).
  uint64_t user_array(unsigned slot, std::initializer_list<std::string> strs) {
    // The strings follow directly behind the pointers and their NULL: three strings start 4 * 8 =
    // 32 bytes into the slot. Pointers and strings together must stay within 512 bytes, or they
    // run into the next slot.
    uint64_t at = kArrays + 512 * slot, s = at + 8 * (strs.size() + 1);
    std::vector<uint64_t> ptrs;
    for (const std::string &x : strs) {
      actor_.memory().write_cstr(s, x);
      ptrs.push_back(s);
      s += x.size() + 1;
    }
    ptrs.push_back(0);
    actor_.memory().write(at, ptrs.data(), ptrs.size() * 8);
    return at;
  }

  // Offers one event and returns its record (failing unless exactly one).
  Record one(uint32_t type, rec::Hit *pd, uint32_t tp) {
    // The drain comes before the checks, so the record is taken out of the ring even when the
    // count is wrong and cannot be mistaken for the next event's. On a mismatch the log is
    // printed, since it may name the reason for a drop.
    int published = rec::offer(cap_->consumer(), type, UF_USED, kTs, pd, tp);
    std::vector<Record> recs = cap_->drain(0);
    EXPECT_EQ(published, 1) << sim::log_text();
    if (recs.size() != 1) {
      ADD_FAILURE() << recs.size() << " records";
      return {};
    }
    EXPECT_EQ(recs[0].type(), type);
    EXPECT_EQ(recs[0].header.param_count, g_event_info[type].nparams);
    return recs[0];
  }
  Record exit_of(uint32_t type, long nr, int64_t ret, std::array<uint64_t, 6> a = {}) {
    SyscallHit hit = SyscallHit::exit(nr, ret, a);
    return one(type, hit.data(), TP_SYS_EXIT);
  }
  // The counters an event that is not published moved.
  std::string lost(uint32_t type, rec::Hit *pd, uint32_t tp) {
    // Counters are compared before and after the offer, and the difference comes back as text,
    // such as "ev+1 dr_buf+1". The helper itself checks that nothing was published.
    rec::Counters before = rec::counters(*cap_->info(0));
    EXPECT_EQ(rec::offer(cap_->consumer(), type, UF_USED, kTs, pd, tp), 0);
    EXPECT_TRUE(cap_->drain(0).empty());
    return rec::moved(before, rec::counters(*cap_->info(0)));
  }

  uint64_t n(const Record &r, uint32_t type, const char *name) { return r.num(pi(type, name)); }
  std::string t(const Record &r, uint32_t type, const char *name) { return r.text(pi(type, name)); }
  // Returns the raw bytes of the parameter, NULs included, as needed for args, env and cgroups,
  // which hold several NUL-terminated strings.
  std::string b(const Record &r, uint32_t type, const char *name) {
    std::vector<uint8_t> p = r.param(pi(type, name));
    return std::string(p.begin(), p.end());
  }
  uint16_t len(const Record &r, uint32_t type, const char *name) {
    return r.param_len(pi(type, name));
  }

  // The facts every snapshot of the actor carries, after exe and args.
  void expect_actor_block(const Record &r, uint32_t type) {
    SCOPED_TRACE(g_event_info[type].name);
    EXPECT_EQ(n(r, type, "tid"), 3000u);
    EXPECT_EQ(n(r, type, "pid"), 3000u);
    EXPECT_EQ(n(r, type, "ptid"), 2900u);
    EXPECT_EQ(len(r, type, "cwd"), 0) << "always empty";
    EXPECT_EQ(n(r, type, "fdlimit"), 777u);
    EXPECT_EQ(n(r, type, "pgft_maj"), 3u);
    EXPECT_EQ(n(r, type, "pgft_min"), 70000u);
    EXPECT_EQ(n(r, type, "vm_size"), 4000u);
    EXPECT_EQ(n(r, type, "vm_rss"), 140u);
    EXPECT_EQ(n(r, type, "vm_swap"), 0u) << "a negative counter is 0";
    EXPECT_EQ(t(r, type, "comm"), "actor");
    std::string cg = b(r, type, "cgroups");
    // "cpuset=/" with its NUL is 9 bytes and "rdma=/" with its NUL is 7. Finding the first and the
    // last controller at the two ends shows that the list was not cut short.
    EXPECT_EQ(cg.substr(0, 9), strs({"cpuset=/"}));
    EXPECT_NE(cg.find(strs({"memory=/app"})), std::string::npos);
    EXPECT_EQ(cg.substr(cg.size() - 7), strs({"rdma=/"}));
  }
  // The exec tail, for the actor and its program file exe_.
  void expect_exec_tail(const Record &r, uint32_t type) {
    SCOPED_TRACE(g_event_info[type].name);
    EXPECT_EQ(n(r, type, "tty"), 34819u);
    EXPECT_EQ(n(r, type, "loginuid"), 1000u);
    EXPECT_EQ(n(r, type, "flags"), 0u) << "root's program, not writable by uid 1000";
    EXPECT_EQ(n(r, type, "cap_inheritable"), 0u);
    EXPECT_EQ(n(r, type, "cap_permitted"), 0x3fffffffffull);
    EXPECT_EQ(n(r, type, "cap_effective"), 0x3000u);
    // exe_ is built with no options, so the inode number, times and path expected here are the
    // defaults of sim::FsFile. The times are single numbers of nanoseconds: 1700000000 seconds and
    // 5 nanoseconds for the ctime.
    EXPECT_EQ(n(r, type, "exe_ino"), 4242u);
    EXPECT_EQ(n(r, type, "exe_ino_ctime"), 1700000000000000005ull);
    EXPECT_EQ(n(r, type, "exe_ino_mtime"), 1600000000000000007ull);
    EXPECT_EQ(n(r, type, "uid"), 1000u);
    EXPECT_EQ(n(r, type, "gid"), 100u);
    EXPECT_EQ(t(r, type, "trusted_exepath"), "/usr/bin/prog");
    EXPECT_EQ(exe_.refs(), 1) << "the program file's reference dropped";
  }

  sim::Task owner_{2000, "capture"};
  sim::Task parent_{2900, "parent"};
  sim::Task actor_{3000, "actor"};
  sim::ScopedTask as_actor_{actor_};
  sim::SignalRecord signal_{777};
  sim::Credentials cred_{1000, 100};
  sim::CgroupSet cgroups_;
  sim::Terminal pts_{136, 0, 3};
  sim::FsFile exe_;
  std::unique_ptr<rec::Capture> cap_;

 public:
  Lifecycle() { signal_.tty = &pts_.tty; }
};

TEST_F(Lifecycle, CloneOfTheParent) {
  Record r = exit_of(PPME_CLONE_X, kernel_nr::clone, 4321,
                     {CLONE_VM | CLONE_FS | CLONE_PIDFD | SIGCHLD, 0, 0, 0, 0, 0});
  const uint32_t T = PPME_CLONE_X;
  EXPECT_EQ(int64_t(n(r, T, "res")), 4321);
  EXPECT_EQ(t(r, T, "exe"), "sh");
  // The argument area is split at its first NUL: "sh" becomes exe, and what follows becomes args
  // with the NULs kept.
  EXPECT_EQ(b(r, T, "args"), strs({"-c", "echo hi"}));
  expect_actor_block(r, T);
  EXPECT_EQ(n(r, T, "flags"), 0x8000u | 0x2u) << "CLONE_VM, CLONE_FS; the rest dropped";
  EXPECT_EQ(n(r, T, "uid"), 1000u);
  EXPECT_EQ(n(r, T, "gid"), 100u);
  EXPECT_EQ(n(r, T, "vtid"), 3000u);
  EXPECT_EQ(n(r, T, "vpid"), 3000u);
  EXPECT_EQ(n(r, T, "pidns_init_start_ts"), 0u);
}

TEST_F(Lifecycle, CloneFlagsOfEachCall) {
  uint64_t block[8] = {CLONE_THREAD | CLONE_SIGHAND | CLONE_VM, 0, 0, 0, 0, 0, 0, 0};
  actor_.memory().write(kCloneArgs, block, sizeof block);
  // The block's 64 bytes must be readable: one ending at an unmapped page is not.
  uint64_t cut = kCloneArgs + kPage - 32;
  // Only the first half of the block fits before the page ends. The flags word itself is readable
  // there, yet the expected flags are 0, because the block is taken whole or not at all.
  actor_.memory().write(cut, block, 32);
  struct Case {
    const char *name;
    uint32_t type;
    long nr;
    // For clone this is the flags word, for clone3 the address of the block. fork and vfork are
    // given CLONE_VM here to show that their first argument is not taken for flags.
    uint64_t arg0;
    uint32_t flags;
  };
  const Case cases[] = {
      {"clone", PPME_CLONE_X, kernel_nr::clone, CLONE_VFORK | CLONE_VM, 0x8000000u | 0x8000u},
      {"clone3", PPME_CLONE3_X, kernel_nr::clone3, kCloneArgs, 0x2000u | 0x800u | 0x8000u},
      {"clone3, block cut by the page's end", PPME_CLONE3_X, kernel_nr::clone3, cut, 0},
      {"clone3, no block", PPME_CLONE3_X, kernel_nr::clone3, 0, 0},
      {"fork", PPME_FORK_X, 1079, CLONE_VM, 0},
      {"vfork", PPME_VFORK_X, 1071, CLONE_VM, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_of(c.type, c.nr, 5000, {c.arg0});
    EXPECT_EQ(n(r, c.type, "flags"), c.flags);
    expect_actor_block(r, c.type);
  }
}

TEST_F(Lifecycle, ChildInItsOwnPidNamespace) {
  sim::PidNamespace ns;
  // From the initial namespace, with a namespace waiting for the children.
  nsproxy proxy{&ns};
  // The task itself stays in the initial namespace; only the one set aside for its children
  // differs. That alone must add PPM_CL_CHILD_IN_PIDNS, and with init_nsproxy back in place the
  // same call reports just the translated CLONE_NEWPID.
  actor_.nsproxy = &proxy;
  Record r = exit_of(PPME_CLONE_X, kernel_nr::clone, 4321, {CLONE_NEWPID});
  EXPECT_EQ(n(r, PPME_CLONE_X, "flags"), 0x40u | PPM_CL_CHILD_IN_PIDNS);
  actor_.nsproxy = &init_nsproxy;
  r = exit_of(PPME_CLONE_X, kernel_nr::clone, 4321, {CLONE_NEWPID});
  EXPECT_EQ(n(r, PPME_CLONE_X, "flags"), 0x40u) << "CLONE_NEWPID alone";

  // A task in a nested namespace: its ids there.
  actor_.enter_namespace(ns, 7);
  r = exit_of(PPME_CLONE_X, kernel_nr::clone, 4321, {0});
  EXPECT_EQ(n(r, PPME_CLONE_X, "flags"), PPM_CL_CHILD_IN_PIDNS);
  EXPECT_EQ(n(r, PPME_CLONE_X, "vtid"), 7u);
  EXPECT_EQ(n(r, PPME_CLONE_X, "vpid"), 7u);
  EXPECT_EQ(n(r, PPME_CLONE_X, "tid"), 3000u);
  // ns is a local and ends with the test, while actor_ lives on in the fixture, so the task is
  // moved back out of it.
  actor_.enter_namespace(init_pid_ns);
}

TEST_F(Lifecycle, FailedCloneNeedsNoAddressSpace) {
  // A successful clone without an address space is dropped, but a failed one is still published,
  // with its memory figures at 0 and its texts empty.
  actor_.mm = nullptr;
  Record r = exit_of(PPME_CLONE_X, kernel_nr::clone, -11, {CLONE_VM});
  EXPECT_EQ(int64_t(n(r, PPME_CLONE_X, "res")), -11);
  EXPECT_EQ(len(r, PPME_CLONE_X, "exe"), 1) << "the empty text";
  EXPECT_EQ(len(r, PPME_CLONE_X, "args"), 0);
  EXPECT_EQ(n(r, PPME_CLONE_X, "vm_size"), 0u);
  EXPECT_EQ(n(r, PPME_CLONE_X, "vm_rss"), 0u);
  // space still owns the address space, so mm can be restored from it. TearDown dereferences mm
  // and needs it back.
  actor_.mm = actor_.space.get();
}

TEST_F(Lifecycle, SnapshotWithoutArgumentsIsDropped) {
  struct Case {
    const char *name;
    uint32_t type;
    rec::Hit pd;
    uint32_t tp;
    bool no_mm;
    const char *line;
  };
  sim::Task child(3010, "child");
  SyscallHit hit = SyscallHit::exit(kernel_nr::clone, 4321, {});
  linux_binprm bprm{"/bin/x", "/bin/x"};
  rec::Hit fork = rec::fork_event(&child);
  rec::Hit exec = rec::exec_event(&bprm);
  const Case cases[] = {
      {"parent's clone, no address space", PPME_CLONE_X, *hit.data(), TP_SYS_EXIT, true,
       "morix: f_proc_startupdate drop, mm=NULL"},
      {"parent's clone, no argument area", PPME_CLONE_X, *hit.data(), TP_SYS_EXIT, false,
       "morix: f_proc_startupdate drop, mm->arg_end=NULL"},
      {"exec, no address space", PPME_EXECVE_X, exec, TP_SCHED_PROC_EXEC, true,
       "morix: 'f_sched_prog_exec' drop, mm=NULL"},
      {"exec, no argument area", PPME_EXECVE_X, exec, TP_SCHED_PROC_EXEC, false,
       "morix: 'f_sched_prog_exec' drop, mm->arg_end=NULL"},
      {"fork, no address space", PPME_CLONE_X, fork, TP_SCHED_PROC_FORK, true,
       "morix: 'f_sched_prog_fork' drop, mm=NULL"},
      {"fork, no argument area", PPME_CLONE_X, fork, TP_SCHED_PROC_FORK, false,
       "morix: 'f_sched_prog_fork' drop, mm->arg_end=NULL"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::Task &who = c.tp == TP_SCHED_PROC_FORK ? child : actor_;
    // Cleared for each row, also for those that then take mm away. The messages tell the two
    // apart: without an address space the log line names mm, not arg_end.
    who.mm->arg_end = 0;
    mm_struct *saved = who.mm;
    if (c.no_mm) who.mm = nullptr;
    rec::Hit pd = c.pd;
    sim::clear_log();
    // Written through space, which stays valid in the rows where mm is null.
    actor_.space->write(kArgs, "x", 1);
    std::string moved = lost(c.type, &pd, c.tp);
    EXPECT_EQ(moved, "ev+1 dr_buf+1");
    // Skips the 7 characters of "morix: ", so the text is matched without its prefix and at the
    // info level.
    EXPECT_TRUE(sim::log_contains(std::string(c.line).substr(7), LOGLEVEL_INFO)) << sim::log_text();
    EXPECT_EQ(cap_->ring(0)->scratch_page[0], '\0');
    who.mm = saved;
  }
}

TEST_F(Lifecycle, ArgumentAreaCutOrUnreadable) {
  struct Case {
    const char *name;
    std::string area;
    std::function<void()> spoil;
    std::string exe;
    std::string args;
  };
  // Two strings of 3001 bytes with their NULs. The first fits in the page and leaves 4096 - 3001 =
  // 1095 bytes, so args is 1094 'b's and a NUL.
  std::string big = std::string(3000, 'a') + '\0' + std::string(3000, 'b') + '\0';
  const Case cases[] = {
      {"longer than a page", big, nullptr, std::string(3000, 'a'),
       std::string(4096 - 3001 - 1, 'b') + '\0'},
      {"argv[0] fills the page", std::string(5000, 'z') + '\0', nullptr, std::string(4095, 'z'),
       ""},
      {"no NUL at the end", "ls\0-l"s, nullptr, "ls", "-\0"s},
      {"not resident", "ls\0-l\0"s, [this] { actor_.memory().evict(kArgs, kPage); }, "", ""},
      // Resident with its entry old (a forked child's, or after MADV_COLD):
      // read without faulting.
      {"resident but old", "ls\0-l\0"s, [this] { actor_.memory().age(kArgs, 3 * kPage); }, "ls",
       "-l\0"s},
      {"running into unmapped memory", "ls\0-l\0"s,
       [this] {
         // Four bytes lie in the last mapped page and eight beyond it. Although the beginning
         // could be read, the expected exe and args are both empty, since a partly readable area
         // is not used.
         actor_.memory().write(kArgs + 3 * kPage - 4, "ls\0-", 4);
         actor_.mm->arg_start = kArgs + 3 * kPage - 4;
         actor_.mm->arg_end = kArgs + 3 * kPage + 8;
       },
       "", ""},
      {"empty area", "", [this] { actor_.mm->arg_end = actor_.mm->arg_start = kArgs + 8; }, "",
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier rows evict or age these pages, so they are mapped again before the row writes its
    // area.
    actor_.memory().map(kArgs, 3 * kPage);
    set_area(actor_, c.area);
    // Runs after set_area, because some rows move the bounds that it has just set. Rows with
    // nothing to spoil hold an empty function, which tests as false.
    if (c.spoil) c.spoil();
    Record r = exit_of(PPME_CLONE_X, kernel_nr::clone, 4321);
    EXPECT_EQ(t(r, PPME_CLONE_X, "exe"), c.exe);
    EXPECT_EQ(b(r, PPME_CLONE_X, "args"), c.args);
  }
}

TEST_F(Lifecycle, FailedExecve) {
  uint64_t argv = user_array(0, {"/no/such", "a", "b"});
  uint64_t envp = user_array(1, {"A=1", "HOME=/root"});
  actor_.memory().write_cstr(kArrays + 3000, "/no/such");
  Record r = exit_of(PPME_EXECVE_X, kernel_nr::execve, -2, {kArrays + 3000, argv, envp});
  const uint32_t T = PPME_EXECVE_X;
  EXPECT_EQ(int64_t(n(r, T, "res")), -2);
  EXPECT_EQ(t(r, T, "exe"), "/no/such");
  // A failed execve leaves the old program running, whose argument area still says "sh -c echo
  // hi". The attempted arguments therefore have to come from the arrays passed to the call, less
  // the first string, which is exe.
  EXPECT_EQ(b(r, T, "args"), strs({"a", "b"}));
  expect_actor_block(r, T);
  EXPECT_EQ(b(r, T, "env"), strs({"A=1", "HOME=/root"}));
  expect_exec_tail(r, T);
  EXPECT_EQ(t(r, T, "filename"), "/no/such");

  // execveat: the arrays one argument later, no filename.
  r = exit_of(PPME_EXECVEAT_X, kernel_nr::execveat, -13, {3, kArrays + 3000, argv, envp, 0x1000});
  EXPECT_EQ(t(r, PPME_EXECVEAT_X, "exe"), "/no/such");
  EXPECT_EQ(b(r, PPME_EXECVEAT_X, "args"), strs({"a", "b"}));
  EXPECT_EQ(b(r, PPME_EXECVEAT_X, "env"), strs({"A=1", "HOME=/root"}));
  expect_exec_tail(r, PPME_EXECVEAT_X);
}

TEST_F(Lifecycle, FailedExecveWithHostileArrays) {
  struct Case {
    const char *name;
    uint64_t argv, envp;
  };
  const Case cases[] = {
      {"NULL arrays", 0, 0},
      {"unmapped arrays", kArrays + 64 * kPage, kArrays + 64 * kPage},
      {"arrays whose first pointer is NULL", user_array(0, {}), user_array(1, {})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_of(PPME_EXECVE_X, kernel_nr::execve, -14, {0, c.argv, c.envp});
    // An empty exe is one NUL and so has length 1, whereas args and env are lists that can have no
    // bytes at all. The event is still published although none of the pointers gives anything.
    EXPECT_EQ(len(r, PPME_EXECVE_X, "exe"), 1);
    EXPECT_EQ(len(r, PPME_EXECVE_X, "args"), 0);
    EXPECT_EQ(len(r, PPME_EXECVE_X, "env"), 0);
    EXPECT_EQ(len(r, PPME_EXECVE_X, "filename"), 0) << "unreadable path";
  }
}

TEST_F(Lifecycle, ExecTracepointDescribesTheNewProgram) {
  set_area(actor_, "/bin/true\0--version\0"s);
  actor_.memory().write(kArgs + kPage, "PATH=/bin\0TERM=dumb\0"s);
  actor_.mm->env_start = kArgs + kPage;
  // "PATH=/bin" and "TERM=dumb" take 10 bytes each with their NULs, so the end lies 20 bytes in,
  // just behind the last NUL.
  actor_.mm->env_end = kArgs + kPage + 20;
  linux_binprm bprm{"/bin/true", "/bin/true"};
  rec::Hit pd = rec::exec_event(&bprm);
  Record r = one(PPME_EXECVE_X, &pd, TP_SCHED_PROC_EXEC);
  const uint32_t T = PPME_EXECVE_X;
  EXPECT_EQ(n(r, T, "res"), 0u);
  EXPECT_EQ(t(r, T, "exe"), "/bin/true");
  EXPECT_EQ(b(r, T, "args"), strs({"--version"}));
  expect_actor_block(r, T);
  EXPECT_EQ(b(r, T, "env"), strs({"PATH=/bin", "TERM=dumb"}));
  expect_exec_tail(r, T);
  EXPECT_EQ(t(r, T, "filename"), "/bin/true");

  // An environment longer than a page is cut, its last byte a NUL; an
  // unreadable one is empty.
  actor_.memory().write(kArgs + kPage, std::string(5000, 'e'));
  actor_.mm->env_end = kArgs + kPage + 5000;
  r = one(T, &pd, TP_SCHED_PROC_EXEC);
  EXPECT_EQ(b(r, T, "env"), std::string(4095, 'e') + '\0');
  // Eight pages on, nothing is mapped. Only the environment becomes empty; the event is published
  // all the same, unlike one without an argument area.
  actor_.mm->env_start = kArgs + 8 * kPage;
  actor_.mm->env_end = kArgs + 9 * kPage;
  r = one(T, &pd, TP_SCHED_PROC_EXEC);
  EXPECT_EQ(len(r, T, "env"), 0);
}

TEST_F(Lifecycle, ProgramFileFacts) {
  linux_binprm bprm{"/x", "/x"};
  rec::Hit pd = rec::exec_event(&bprm);
  const uint32_t T = PPME_EXECVE_X;

  sim::FsFile::Options o;
  o.path = "/merged/usr/bin/tool";
  o.magic = OVERLAYFS_SUPER_MAGIC;
  o.uid = 1000;
  sim::FsFile upper(o);
  upper.set_upper(99);
  actor_.mm->exe_file = upper.file();
  Record r = one(T, &pd, TP_SCHED_PROC_EXEC);
  EXPECT_EQ(n(r, T, "flags"), PPM_EXE_UPPER_LAYER | PPM_EXE_WRITABLE);
  EXPECT_EQ(t(r, T, "trusted_exepath"), "/merged/usr/bin/tool");

  // o is changed step by step, so settings made for one file carry over to the next unless they
  // are overwritten. Owner 0 with mode 0700 denies uid 1000 the write, which leaves the memfd flag
  // alone in the result.
  o.path = "memfd:stage2";
  o.magic = TMPFS_MAGIC;
  o.uid = 0;
  o.mode = 0100700;
  sim::FsFile memfd(o);
  actor_.mm->exe_file = memfd.file();
  r = one(T, &pd, TP_SCHED_PROC_EXEC);
  EXPECT_EQ(n(r, T, "flags"), PPM_EXE_FROM_MEMFD);
  EXPECT_EQ(t(r, T, "trusted_exepath"), "/memfd:stage2 (deleted)") << "as the kernel names them";

  // A file without an inode: its path only.
  o.no_inode = true;
  o.path = "/gone";
  sim::FsFile negative(o);
  actor_.mm->exe_file = negative.file();
  r = one(T, &pd, TP_SCHED_PROC_EXEC);
  EXPECT_EQ(n(r, T, "flags"), 0u);
  EXPECT_EQ(n(r, T, "exe_ino"), 0u);
  EXPECT_EQ(n(r, T, "exe_ino_ctime"), 0u);
  EXPECT_EQ(n(r, T, "exe_ino_mtime"), 0u);
  EXPECT_EQ(t(r, T, "trusted_exepath"), "/gone");

  // A path longer than the scratch page: empty.
  o.no_inode = false;
  o.path = "/" + std::string(5000, 'p');
  sim::FsFile deep(o);
  actor_.mm->exe_file = deep.file();
  r = one(T, &pd, TP_SCHED_PROC_EXEC);
  EXPECT_EQ(t(r, T, "trusted_exepath"), "");
  // A path that is too long costs only the path: the inode facts are read separately and are still
  // reported.
  EXPECT_EQ(n(r, T, "exe_ino"), 4242u);

  // No program file, or one being released.
  actor_.mm->exe_file = nullptr;
  r = one(T, &pd, TP_SCHED_PROC_EXEC);
  EXPECT_EQ(n(r, T, "exe_ino"), 0u);
  EXPECT_EQ(t(r, T, "trusted_exepath"), "");
  sim::FsFile closing;
  fput(closing.file());
  actor_.mm->exe_file = closing.file();
  r = one(T, &pd, TP_SCHED_PROC_EXEC);
  EXPECT_EQ(n(r, T, "exe_ino"), 0u);
  EXPECT_EQ(closing.refs(), 0);
  // The files above are locals, so the fixture's own file goes back in place before they are
  // destroyed.
  actor_.mm->exe_file = exe_.file();
  // Each file must be back at its single reference, including those whose path or inode could not
  // be read. closing is left out because its count is 0 by design.
  for (sim::FsFile *f : {&upper, &memfd, &negative, &deep}) EXPECT_EQ(f->refs(), 1);
}

TEST_F(Lifecycle, ForkTracepointDescribesTheNewTask) {
  sim::Task child(3011, "child");
  sim::adopt(actor_, child);
  // The new task's area is read through the parent's memory, at the same
  // addresses (a forked copy holds the same bytes there).
  actor_.memory().write(kArgs + 2 * kPage, "sh\0-c\0sub\0"s);
  child.mm->arg_start = kArgs + 2 * kPage;
  child.mm->arg_end = kArgs + 2 * kPage + 10;
  child.maj_flt = 1;
  child.min_flt = 2;
  child.mm->total_vm = 50;
  // Each record differs in a field that tells which one was read: the uid must be 4000, from the
  // euid of real_cred and not the 1 in cred, and the gid must be 5000, from the egid of cred.
  sim::Credentials objective(0, 0), subjective(0, 0);
  objective.euid = KUIDT_INIT(4000);
  subjective.egid = KGIDT_INIT(5000);
  subjective.euid = KUIDT_INIT(1);
  child.real_cred = &objective;
  child.cred = &subjective;
  sim::set_unmapped_id(4000);  // taken as it is, unmapped
  rec::Hit pd = rec::fork_event(&child);
  Record r = one(PPME_CLONE_X, &pd, TP_SCHED_PROC_FORK);
  const uint32_t T = PPME_CLONE_X;
  // The actor is the running task, but the record is filed under the new one, so the header
  // carries the child's thread id.
  EXPECT_EQ(r.header.thread_id, 3011);
  EXPECT_EQ(n(r, T, "res"), 0u);
  EXPECT_EQ(t(r, T, "exe"), "sh");
  EXPECT_EQ(b(r, T, "args"), strs({"-c", "sub"}));
  EXPECT_EQ(n(r, T, "tid"), 3011u);
  EXPECT_EQ(n(r, T, "pid"), 3011u);
  EXPECT_EQ(n(r, T, "ptid"), 3000u);
  EXPECT_EQ(n(r, T, "fdlimit"), 777u) << "the parent's";
  EXPECT_EQ(n(r, T, "pgft_maj"), 1u);
  EXPECT_EQ(n(r, T, "pgft_min"), 2u);
  EXPECT_EQ(n(r, T, "vm_size"), 200u);
  EXPECT_EQ(t(r, T, "comm"), "child");
  EXPECT_NE(b(r, T, "cgroups").find(strs({"memory=/app"})), std::string::npos)
      << "the parent's groups";
  EXPECT_EQ(n(r, T, "flags"), 0u);
  EXPECT_EQ(n(r, T, "uid"), 4000u);
  EXPECT_EQ(n(r, T, "gid"), 5000u);
  EXPECT_EQ(n(r, T, "vtid"), 3011u);
  EXPECT_EQ(n(r, T, "vpid"), 3011u);
  EXPECT_EQ(n(r, T, "pidns_init_start_ts"), 0u) << "no init task known";
  child.cred = child.real_cred = &sim::default_cred();
}

TEST_F(Lifecycle, ForkTracepointFlagsOfThreadsAndNamespaces) {
  // A thread sharing the descriptor table.
  sim::Task thread(3012, actor_);
  // The address points at no real table. What counts is that both tasks hold the same pointer,
  // which is how a shared descriptor table is expected to be recognised.
  files_struct *files = reinterpret_cast<files_struct *>(0x5000);
  actor_.files = thread.files = files;
  rec::Hit pd = rec::fork_event(&thread);
  Record r = one(PPME_CLONE_X, &pd, TP_SCHED_PROC_FORK);
  EXPECT_EQ(n(r, PPME_CLONE_X, "flags"), 0x8000u | 0x2000u | 0x800u | 0x1u);
  EXPECT_EQ(n(r, PPME_CLONE_X, "tid"), 3012u);
  EXPECT_EQ(n(r, PPME_CLONE_X, "pid"), 3000u);
  EXPECT_EQ(b(r, PPME_CLONE_X, "args"), strs({"-c", "echo hi"})) << "the shared area";
  actor_.files = nullptr;

  // The first task of a new pid namespace: its init task, started now.
  sim::PidNamespace ns;
  sim::Task init(3013, "init", ns, 1);
  init.mm->arg_start = kArgs;
  // Three bytes, "sh" and its NUL: the area must not be empty, or the event would be dropped
  // before the namespace facts are looked at.
  init.mm->arg_end = kArgs + 3;
  init.start_time = 123456789;
  ns.child_reaper = &init;
  // The same hit is offered again with another child, whose namespace names it as its own reaper.
  // Its start time is therefore the one reported for the namespace's init.
  pd.child = &init;
  r = one(PPME_CLONE_X, &pd, TP_SCHED_PROC_FORK);
  EXPECT_EQ(n(r, PPME_CLONE_X, "flags"), PPM_CL_CHILD_IN_PIDNS);
  EXPECT_EQ(n(r, PPME_CLONE_X, "vtid"), 1u);
  EXPECT_EQ(n(r, PPME_CLONE_X, "vpid"), 1u);
  EXPECT_EQ(n(r, PPME_CLONE_X, "tid"), 3013u);
  EXPECT_EQ(n(r, PPME_CLONE_X, "pidns_init_start_ts"), 123456789u);
}

TEST_F(Lifecycle, ExitStatusAndSignal) {
  struct Case {
    const char *name;
    int code;
    int64_t status, ret, sig, core;
  };
  // The low 7 bits of the code hold the signal, 0x80 marks a core dump and the next byte is the
  // exit value. So exit(3) is 3 * 256 = 768, and 0x80 | 11 = 139 gives signal 11 with a dump. The
  // status is passed on unchanged.
  const Case cases[] = {
      {"exit(3)", 3 << 8, 768, 3, 0, 0},
      {"killed by SIGKILL", 9, 9, 0, 9, 0},
      {"SIGSEGV with a core dump", 0x80 | 11, 139, 0, 11, 1},
      {"exit(0)", 0, 0, 0, 0, 0},
      {"0x7f is no signal", 0x7f, 0x7f, 0, 0, 0},
  };
  rec::Hit pd = rec::sched_event(reinterpret_cast<unsigned long>(&actor_),
                                   reinterpret_cast<unsigned long>(&actor_));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    actor_.exit_code = c.code;
    Record r = one(PPME_PROCEXIT_E, &pd, TP_SCHED_PROCESS_EXIT);
    EXPECT_EQ(int64_t(r.num(0)), c.status);
    EXPECT_EQ(int64_t(r.num(1)), c.ret);
    EXPECT_EQ(int64_t(r.num(2)), c.sig);
    EXPECT_EQ(int64_t(r.num(3)), c.core);
    EXPECT_EQ(r.num(4), 0u) << "no children";
  }
  // Without a task there is nothing to describe: the event is dropped and also counted under the
  // drop counter for process exits.
  rec::Hit none = rec::sched_event(0, 0);
  EXPECT_EQ(lost(PPME_PROCEXIT_E, &none, TP_SCHED_PROCESS_EXIT),
            "ev+1 dr_buf+1 dr_buf_proc_exit+1");
}

TEST_F(Lifecycle, ReaperOfTheOrphans) {
  // init (1) > grand (2800) > parent_ (2900) > actor_ (3000) > kid (3100)
  sim::Task init(1, "init");
  sim::Task grand(2800, "grand");
  sim::Task kid(3100, "kid");
  init.real_parent = &sim::idle_task();
  sim::adopt(init, grand);
  sim::adopt(grand, parent_);
  sim::adopt(actor_, kid);
  init_pid_ns.child_reaper = &init;
  sim::SignalRecord grand_sig, parent_sig;
  grand.signal = &grand_sig;
  parent_.signal = &parent_sig;
  // The exiting task must not be found as a live thread of its own process, or it would be named
  // the reaper of its own children.
  actor_.flags |= PF_EXITING;
  rec::Hit pd = rec::sched_event(reinterpret_cast<unsigned long>(&actor_),
                                   reinterpret_cast<unsigned long>(&actor_));
  // Offers the same exit again each time, so the answers below differ only through the flags and
  // threads changed between the calls.
  auto reaper = [&] { return int64_t(one(PPME_PROCEXIT_E, &pd, TP_SCHED_PROCESS_EXIT).num(4)); };

  EXPECT_EQ(reaper(), 1) << "no sub-reapers: the namespace's init";
  {
    // The inner block ends the thread's life before the sub-reaper cases, which expect the process
    // to have no other live thread. PF_EXITING is cleared explicitly so that the thread counts as
    // live whatever it took over from actor_.
    sim::Task other(3001, actor_);
    other.flags &= ~PF_EXITING;
    EXPECT_EQ(reaper(), 3001) << "another live thread of the process";
    other.flags |= PF_EXITING;
    EXPECT_EQ(reaper(), 1) << "that thread is exiting too";
  }

  // Two marks work together: the exiting process notes that a sub-reaper exists somewhere above
  // it, and the ancestor's own record says that it is one.
  signal_.has_child_subreaper = 1;
  grand_sig.is_child_subreaper = 1;
  EXPECT_EQ(reaper(), 2800) << "the sub-reaper grandparent";
  parent_sig.is_child_subreaper = 1;
  EXPECT_EQ(reaper(), 2900) << "the nearest sub-reaper";
  parent_.flags |= PF_EXITING;
  {
    sim::Task helper(2901, parent_);
    helper.flags &= ~PF_EXITING;
    EXPECT_EQ(reaper(), 2901) << "the sub-reaper's first live thread";
  }
  EXPECT_EQ(reaper(), 2800) << "a sub-reaper without live threads is passed over";
  // With both sub-reapers exiting and no live threads left in them, the search falls back to the
  // namespace's init.
  grand.flags |= PF_EXITING;
  EXPECT_EQ(reaper(), 1);

  init_pid_ns.child_reaper = &actor_;
  EXPECT_EQ(reaper(), 0) << "the init task itself";
  actor_.flags &= ~PF_EXITING;
}

TEST_F(Lifecycle, ContextSwitch) {
  sim::Task next(3500, "next");
  rec::Hit pd = rec::sched_event(reinterpret_cast<unsigned long>(&actor_),
                                   reinterpret_cast<unsigned long>(&next));
  Record r = one(PPME_SWITCH_E, &pd, TP_SCHED_SWITCH);
  EXPECT_EQ(r.header.thread_id, 3000);
  EXPECT_EQ(r.num(0), 3500u) << "next";
  EXPECT_EQ(r.num(1), 3u);
  EXPECT_EQ(r.num(2), 70000u);
  EXPECT_EQ(r.num(3), 4000u);
  EXPECT_EQ(r.num(4), 140u);
  EXPECT_EQ(r.num(5), 0u);

  // A kernel thread switched out has no address space.
  sim::Task &idle = sim::idle_task();
  // The actor is still the current task here, so sizes of 0 instead of 4000 and 140 show that the
  // figures belong to the task being switched out, as named in the hit.
  pd = rec::sched_event(reinterpret_cast<unsigned long>(&idle),
                        reinterpret_cast<unsigned long>(&actor_));
  r = one(PPME_SWITCH_E, &pd, TP_SCHED_SWITCH);
  EXPECT_EQ(r.num(0), 3000u);
  EXPECT_EQ(r.num(3), 0u);
  EXPECT_EQ(r.num(4), 0u);

  // One side of the switch is missing. The event is dropped, and the drop is counted under cs in
  // addition to the general drop counter.
  rec::Hit half = rec::sched_event(reinterpret_cast<unsigned long>(&actor_), 0);
  EXPECT_EQ(lost(PPME_SWITCH_E, &half, TP_SCHED_SWITCH), "ev+1 dr_buf+1 cs+1");
}

TEST_F(Lifecycle, SignalDeliveredWithItsSender) {
  kernel_siginfo info{};
  info.si_signo = SIGTERM;
  info.si_code = 0;  // SI_USER
  info.si_pid = 2900;
  rec::Hit pd = rec::signal_event(SIGTERM, &info);
  Record r = one(PPME_SIGNALDELIVER_E, &pd, TP_SIGNAL_DELIVER);
  EXPECT_EQ(r.num(0), 2900u);
  // The receiver is the current task, while the sender is taken from the signal's info.
  EXPECT_EQ(r.num(1), 3000u);
  EXPECT_EQ(r.num(2), uint64_t(SIGTERM));
  // The widths are checked as well as the values: the sender's pid takes 8 bytes and the signal
  // number a single one.
  EXPECT_EQ(r.param_len(0), 8);
  EXPECT_EQ(r.param_len(2), 1);
}

}  // namespace
