// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The process table: seeding from a procfs laid out in a temporary
// directory, and the changes that forks, execs and exits make.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/proc_table.h"

namespace morix {
void PrintTo(const ProcInfo& p, std::ostream* os) {
  *os << "{tid " << p.tid << " tgid " << p.tgid << " ppid " << p.ppid << " comm '" << p.comm
      << "' exe '" << p.exe << "'}";
}
}  // namespace morix

namespace {

namespace fs = std::filesystem;
using morix::ForkKind;
using morix::ProcInfo;
using morix::ProcTable;

// A procfs of a few processes, made in a fresh directory.
class FakeProc {
 public:
  FakeProc() {
    root_ = fs::temp_directory_path() /
            ("morix-proc-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~FakeProc() { fs::remove_all(root_); }

  struct Thread {
    int64_t tid;
    const char* comm;  // nullptr: the thread ended while the directory was read
  };
  void process(int64_t pid, int64_t ppid, const char* comm, const char* exe,
               std::vector<Thread> threads) {
    fs::path dir = root_ / std::to_string(pid);
    fs::create_directories(dir);
    write(dir / "status", std::string("Name:\t") + comm + "\nUmask:\t0022\nState:\tS (sleeping)\n" +
                              "Tgid:\t" + std::to_string(pid) + "\nNgid:\t0\nPid:\t" +
                              std::to_string(pid) + "\nPPid:\t" + std::to_string(ppid) +
                              "\nTracerPid:\t0\n");
    write(dir / "comm", std::string(comm) + "\n");
    if (exe) fs::create_symlink(exe, dir / "exe");
    for (const Thread& t : threads) {
      fs::path tdir = dir / "task" / std::to_string(t.tid);
      fs::create_directories(tdir);
      if (t.comm) write(tdir / "comm", std::string(t.comm) + "\n");
    }
  }
  void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  const fs::path& root() const { return root_; }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

class ProcTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proc_.process(1, 0, "systemd", "/usr/lib/systemd/systemd", {{1, "systemd"}});
    proc_.process(42, 1, "server", "/usr/bin/server",
                  {{42, "server"}, {43, "worker"}, {44, nullptr}});
    proc_.process(90, 2, "kworker/0:1", nullptr, {});  // no exe, no task directory
    fs::create_directories(proc_.root() / "77");      // gone before its status was read
    fs::create_directories(proc_.root() / "sys");
    fs::create_symlink("42", proc_.root() / "self");
    morix::Status s = table_.seed_from_proc(proc_.root().string());
    ASSERT_TRUE(s.ok()) << s.error().describe();
  }

  FakeProc proc_;
  ProcTable table_;
};

TEST_F(ProcTableTest, SeededWithEveryThreadOfProc) {
  EXPECT_EQ(table_.snapshot(), (std::vector<ProcInfo>{
                                   {1, 1, 0, "systemd", "/usr/lib/systemd/systemd"},
                                   {42, 42, 1, "server", "/usr/bin/server"},
                                   {43, 42, 1, "worker", "/usr/bin/server"},
                                   {90, 90, 2, "kworker/0:1", ""},
                               }));
  EXPECT_EQ(table_.comm(43), "worker");
  EXPECT_EQ(table_.comm(44), "");
  EXPECT_EQ(table_.find(77), nullptr);
}

TEST(ProcTableSeed, MissingRootIsAnError) {
  ProcTable t;
  morix::Status s = t.seed_from_proc("/nonexistent/morix-proc");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, morix::ErrorKind::kNotFound);
  EXPECT_EQ(t.size(), 0u);
}

TEST_F(ProcTableTest, ForksExecsAndExits) {
  struct Step {
    const char* name;
    std::function<void(ProcTable&)> apply;
    std::vector<ProcInfo> present;
    std::vector<int64_t> absent;
  };
  const Step steps[] = {
      {"fork: a process of its own, the parent's program",
       [](ProcTable& t) { t.on_fork(42, 100, "", ForkKind::kProcess); },
       {{100, 100, 42, "server", "/usr/bin/server"}},
       {}},
      {"clone of a thread: the parent's process and parent",
       [](ProcTable& t) { t.on_fork(100, 101, "", ForkKind::kThread); },
       {{101, 100, 42, "server", "/usr/bin/server"}},
       {}},
      {"a thread cloned by a thread that is not the leader",
       [](ProcTable& t) { t.on_fork(43, 102, "pool", ForkKind::kThread); },
       {{102, 42, 1, "pool", "/usr/bin/server"}},
       {}},
      {"exec ends the other threads of the process",
       [](ProcTable& t) { t.on_exec(100, "sh", "/bin/sh"); },
       {{100, 100, 42, "sh", "/bin/sh"}, {43, 42, 1, "worker", "/usr/bin/server"}},
       {101}},
      {"exec from a thread: it carries on as the leader's id",
       [](ProcTable& t) { t.on_exec(42, "make", "/usr/bin/make"); },
       {{42, 42, 1, "make", "/usr/bin/make"}, {100, 100, 42, "sh", "/bin/sh"}},
       {43, 102}},
      {"exit", [](ProcTable& t) { t.on_exit(100); }, {}, {100}},
      {"exit of a thread never seen", [](ProcTable& t) { t.on_exit(5555); }, {}, {5555}},
      {"fork of an unknown parent",
       [](ProcTable& t) { t.on_fork(999, 1000, "child", ForkKind::kProcess); },
       {{1000, 1000, 999, "child", ""}},
       {999}},
      {"exec of an unknown thread", [](ProcTable& t) { t.on_exec(2000, "ls", "/bin/ls"); },
       {{2000, 2000, 0, "ls", "/bin/ls"}},
       {}},
      {"a reused thread id replaces the old thread",
       [](ProcTable& t) { t.on_fork(1, 1000, "getty", ForkKind::kProcess); },
       {{1000, 1000, 1, "getty", "/usr/lib/systemd/systemd"}},
       {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.apply(table_);
    for (const ProcInfo& want : s.present) {
      const ProcInfo* got = table_.find(want.tid);
      ASSERT_NE(got, nullptr) << "no thread " << want.tid;
      EXPECT_EQ(*got, want);
      EXPECT_EQ(table_.comm(want.tid), want.comm);
    }
    for (int64_t tid : s.absent) EXPECT_EQ(table_.find(tid), nullptr) << "thread " << tid;
  }
  // Untouched all along.
  EXPECT_EQ(*table_.find(1), (ProcInfo{1, 1, 0, "systemd", "/usr/lib/systemd/systemd"}));
  EXPECT_EQ(*table_.find(90), (ProcInfo{90, 90, 2, "kworker/0:1", ""}));
}

}  // namespace

// A thread the seed missed is read when asked for; a miss is not retried
// until the id is reused by a fork.
TEST_F(ProcTableTest, LateThreadsAreLoadedOnDemand) {
  std::string root = proc_.root().string();
  proc_.process(50, 42, "helper", "/usr/bin/helper", {{50, "helper"}});
  const ProcInfo* p = table_.load_from_proc(50, root);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, (ProcInfo{50, 50, 42, "helper", "/usr/bin/helper"}));
  EXPECT_EQ(table_.comm(50), "helper");

  EXPECT_EQ(table_.load_from_proc(51, root), nullptr);
  proc_.process(51, 42, "late", nullptr, {});
  EXPECT_EQ(table_.load_from_proc(51, root), nullptr);  // remembered as missing
  table_.on_fork(42, 51, "");
  table_.on_exit(51);
  ASSERT_NE(table_.load_from_proc(51, root), nullptr);
  EXPECT_EQ(table_.comm(51), "late");

  // Known threads are not read again.
  proc_.write(proc_.root() / "50" / "comm", "renamed\n");
  EXPECT_EQ(table_.load_from_proc(50, root)->comm, "helper");
  EXPECT_EQ(table_.load_from_proc(0, root), nullptr);
  EXPECT_EQ(table_.load_from_proc(-3, root), nullptr);
}
