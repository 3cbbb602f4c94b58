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
#include "support/recorder_harness.h"

extern "C" {
#include <linux/file.h>
#include <linux/kdev_t.h>

#include "fillers/filler.h"
#include "fillers/fillers.h"
#include "fillers/metadata.h"
#include "schema/value_tables.h"
#include "uapi/morix_routing.h"
}

namespace {

constexpr uint64_t kPage = sim::AddressSpace::page_size;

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
  sim::ScopedTask as_{task_};
  sim::CgroupSet set_;
};

TEST_F(CgroupsText, RootGroupOfEveryController) {
  EXPECT_EQ(text(), entries({"cpuset=/", "cpu=/", "cpuacct=/", "io=/", "memory=/", "devices=/",
                             "freezer=/", "net_cls=/", "perf_event=/", "net_prio=/", "hugetlb=/",
                             "pids=/", "rdma=/"}));
}

TEST_F(CgroupsText, GroupsByControllerNumber) {
  set_.place(memory_cgrp_id, "/system.slice/app");
  set_.place(pids_cgrp_id, "/user/1000");
  std::string t = text();
  EXPECT_NE(t.find(entries({"io=/", "memory=/system.slice/app", "devices=/"})), std::string::npos)
      << t;
  EXPECT_NE(t.find(entries({"hugetlb=/", "pids=/user/1000", "rdma=/"})), std::string::npos) << t;
}

TEST_F(CgroupsText, AMissingControllerEndsTheList) {
  set_.remove(pids_cgrp_id);
  std::string t = text();
  EXPECT_EQ(t.substr(t.size() - 10), entries({"hugetlb=/"}));
  EXPECT_EQ(t.find("rdma"), std::string::npos);

  set_.orphan(cpuset_cgrp_id);
  EXPECT_EQ(text(), "");
}

TEST_F(CgroupsText, UnbuildablePathIsNA) {
  sim::fail_kernfs_path(-ENAMETOOLONG);
  std::string t = text();
  EXPECT_EQ(t.substr(0, 17), entries({"cpuset=NA", "cpu=NA"}));
}

TEST_F(CgroupsText, APathThatDoesNotFitEndsTheList) {
  // cpuset's entry ("cpuset=", the path, a NUL) leaves 14 bytes; "cpu=/"
  // and its NUL (6) fit, the next ("cpuacct=/" and NUL, 10) not in the 8 left.
  std::string deep = "/" + std::string(4096 - 14 - 8 - 1, 'd');
  set_.place(cpuset_cgrp_id, deep);
  std::string t = text();
  EXPECT_EQ(t, entries({"cpuset=" + deep, "cpu=/"}));

  // A path longer than the page ends the list at once.
  set_.place(cpuset_cgrp_id, "/" + std::string(5000, 'p'));
  EXPECT_EQ(text(), "");
}

TEST_F(CgroupsText, EntryThatFillsThePageExactly) {
  char page[PPM_SCRATCH_SIZE];
  int available = 12;
  set_.place(io_cgrp_id, "/abcdefg");  // "io=/abcdefg" and NUL: 12 bytes
  EXPECT_EQ(append_cgroup("io", io_cgrp_id, page, &available), 0);
  EXPECT_EQ(available, 0);
  EXPECT_EQ(bytes_of(page, 12), std::string("io=/abcdefg\0", 12));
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
  EXPECT_EQ(gather(array({"ls", "-l", "/"}), &n), std::string("ls\0-l\0/\0", 8));
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(gather(array({"", "x"})), std::string("\0x\0", 3));
}

TEST_F(ArgvArrays, NothingToGather) {
  EXPECT_EQ(gather(0), "");
  EXPECT_EQ(gather(array({})), "") << "first pointer NULL";
  EXPECT_EQ(gather(kArr + 64 * kPage), "") << "unmapped array";
}

TEST_F(ArgvArrays, CutAtTheScratchPageWithANulLast) {
  std::vector<std::string> strs(5, std::string(999, 'a'));  // 5000 bytes
  u32 n = 0;
  std::string g = gather(array(strs), &n);
  EXPECT_EQ(n, PPM_SCRATCH_SIZE);
  EXPECT_EQ(g.back(), '\0');
  EXPECT_EQ(g.substr(0, 1000), strs[0] + '\0');
  // One string longer than the page alone.
  g = gather(array({std::string(9000 - 4096, 'b') + std::string(4096, 'c')}), &n);
  EXPECT_EQ(n, PPM_SCRATCH_SIZE);
  EXPECT_EQ(g.substr(0, 4095), std::string(4095, 'b'));
  EXPECT_EQ(g.back(), '\0');
}

TEST_F(ArgvArrays, UnreadableStringIsSkipped) {
  uint64_t hole = kStr + 64 * kPage;
  uint64_t arr = array({"a", "b"}, kArr, {hole});
  // {"a", "b", hole, NULL}: the hole adds nothing.
  EXPECT_EQ(gather(arr), std::string("a\0b\0", 4));
  // A string running into unmapped memory without its NUL is skipped too.
  task_.memory().write(kEdge + kPage - 3, "abc");
  uint64_t arr2 = kArr + 512;
  array({"first"}, arr2, {kEdge + kPage - 3, 0});
  EXPECT_EQ(gather(arr2), std::string("first\0", 6));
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

TEST_F(ArgvArrays, NotResidentArgumentsAreNotFaultedIn) {
  uint64_t arr = array({"swapped", "out"});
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
  EXPECT_EQ(ppm_get_tty(), 34819u);

  // Minor numbers above 255 keep their high bits above the major.
  sim::Terminal wide(4, 64, 300);
  sig.tty = &wide.tty;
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
  EXPECT_EQ(f.refs(), 2);
  fput(got);
  EXPECT_EQ(f.refs(), 1);

  // The count at 0: a release is under way; the file must not come back.
  fput(f.file());
  ASSERT_TRUE(f.released());
  EXPECT_EQ(ppm_get_mm_exe_file(t.mm), nullptr);
  EXPECT_EQ(f.refs(), 0);
  t.mm->exe_file = nullptr;
}

TEST(ExeFile, FlagsOfTheProgramFile) {
  sim::Task t(3401, "exe");
  sim::ScopedTask as(t);
  sim::Credentials user(1000, 1000);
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
    EXPECT_EQ(ppm_exe_file_flags(f.file()), c.flags);
  }
  sim::FsFile::Options neg;
  neg.no_inode = true;
  sim::FsFile f(neg);
  EXPECT_EQ(ppm_exe_file_flags(f.file()), 0u) << "no inode";
  EXPECT_EQ(ppm_exe_file_flags(nullptr), 0u);
  t.cred = t.real_cred = &sim::default_cred();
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
  EXPECT_EQ(caps.permitted, 274877906943ull);
  EXPECT_EQ(caps.effective, 0x20u);
  EXPECT_EQ(atomic_long_read(&c.usage), 1) << "reference dropped";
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
  uint64_t all = 0;
  u32 written = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.row);
    uint32_t want = 0;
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

}  // namespace
