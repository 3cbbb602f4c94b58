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

#include "lib/decoder.h"
#include "lib/proc_table.h"
#include "lib/schema_info.h"

namespace morix {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in morix next to the type
// and not in the unnamed namespace below. With it, a failed EXPECT_EQ on a ProcInfo, or on a
// vector of them, prints the fields.
void PrintTo(const ProcInfo& p, std::ostream* os) {
  *os << "{tid " << p.tid << " tgid " << p.tgid << " ppid " << p.ppid << " comm '" << p.comm
      << "' exe '" << p.exe << "'}";
}
void PrintTo(const FdInfo& f, std::ostream* os) {
  *os << "{'" << f.name << "' ino " << f.ino << (f.cloexec ? " cloexec}" : "}");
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
  // The name joins the process id and a counter, so test binaries running side by side, and
  // several fixtures within one binary, each get a directory of their own.
  FakeProc() {
    root_ = fs::temp_directory_path() /
            ("morix-proc-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    // A run that was killed leaves its directory behind, and process ids come round again. Old
    // links would make create_symlink throw because the name exists.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  // remove_all deletes symbolic links without following them, so the targets of the exe and fd
  // links are left alone.
  ~FakeProc() { fs::remove_all(root_); }

  struct Thread {
    int64_t tid;
    const char* comm;  // nullptr: the thread ended while the directory was read
  };
  // Writes the entry of a thread group leader, so the one pid serves as both Tgid and Pid. A null
  // exe leaves out the link, and an empty threads list leaves out the task directory. The leader
  // has to be listed in threads itself if task is to show it. With an exe, a second call for the
  // same pid throws at the link.
  void process(int64_t pid, int64_t ppid, const char* comm, const char* exe,
               std::vector<Thread> threads) {
    fs::path dir = root_ / std::to_string(pid);
    fs::create_directories(dir);
    // The Pid key is also the tail of PPid and TracerPid, so a reader has to match keys from the
    // start of the line. For process 42 the text gives Tgid 42, Pid 42 and PPid 1.
    write(dir / "status", std::string("Name:\t") + comm + "\nUmask:\t0022\nState:\tS (sleeping)\n" +
                              "Tgid:\t" + std::to_string(pid) + "\nNgid:\t0\nPid:\t" +
                              std::to_string(pid) + "\nPPid:\t" + std::to_string(ppid) +
                              "\nTracerPid:\t0\n");
    write(dir / "comm", std::string(comm) + "\n");
    // The target is only the link's text and need not exist on the machine that runs the test.
    if (exe) fs::create_symlink(exe, dir / "exe");
    for (const Thread& t : threads) {
      fs::path tdir = dir / "task" / std::to_string(t.tid);
      // The directory is made even when comm is null: the id then shows up in the listing of task,
      // but reading its name fails.
      fs::create_directories(tdir);
      if (t.comm) write(tdir / "comm", std::string(t.comm) + "\n");
    }
  }
  // Replaces what the file held before. The stream is a temporary that closes at the end of the
  // statement, so the text is on disk before the table reads it. The directory must exist already.
  void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  const fs::path& root() const { return root_; }

 private:
  // Shared by all instances in the process, which keeps their directory names apart.
  static inline int counter_ = 0;
  fs::path root_;
};

// GoogleTest builds a new fixture for each test, so every test starts from the same seeded
// processes and none sees the changes of another.
class ProcTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proc_.process(1, 0, "systemd", "/usr/lib/systemd/systemd", {{1, "systemd"}});
    // Covers three threads at once: the leader, one with a name of its own, and 44, which is
    // listed without a comm file and must not reach the table.
    proc_.process(42, 1, "server", "/usr/bin/server",
                  {{42, "server"}, {43, "worker"}, {44, nullptr}});
    proc_.process(90, 2, "kworker/0:1", nullptr, {});  // no exe, no task directory
    fs::create_directories(proc_.root() / "77");      // gone before its status was read
    fs::create_directories(proc_.root() / "sys");
    // A name that is not a number and leads to a process already listed; the snapshot test expects
    // no additional entry from it.
    fs::create_symlink("42", proc_.root() / "self");
    morix::Status s = table_.seed_from_proc(proc_.root().string());
    // A fatal failure in SetUp keeps the test body from running, so no test works on a half-seeded
    // table.
    ASSERT_TRUE(s.ok()) << s.error().describe();
  }

  FakeProc proc_;
  ProcTable table_;
};

TEST_F(ProcTableTest, SeededWithEveryThreadOfProc) {
  // The comparison is exact and in order of thread id. A thread takes tgid, ppid and exe from its
  // process and only comm from its own directory: 43 becomes tgid 42, ppid 1, "/usr/bin/server",
  // but "worker".
  EXPECT_EQ(table_.snapshot(), (std::vector<ProcInfo>{
                                   {1, 1, 0, "systemd", "/usr/lib/systemd/systemd"},
                                   {42, 42, 1, "server", "/usr/bin/server"},
                                   {43, 42, 1, "worker", "/usr/bin/server"},
                                   {90, 90, 2, "kworker/0:1", ""},
                               }));
  EXPECT_EQ(table_.comm(43), "worker");
  // For an unknown id comm() gives an empty string, while find() gives a null pointer.
  EXPECT_EQ(table_.comm(44), "");
  EXPECT_EQ(table_.find(77), nullptr);
}

// An unreadable root is reported through the status and leaves the table empty, in contrast to
// single processes that vanish during the read, which the seed passes over.
TEST(ProcTableSeed, MissingRootIsAnError) {
  ProcTable t;
  morix::Status s = t.seed_from_proc("/nonexistent/morix-proc");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, morix::ErrorKind::kNotFound);
  EXPECT_EQ(t.size(), 0u);
}

TEST_F(ProcTableTest, ForksExecsAndExits) {
  // The steps share one table and run in order, each building on the state the earlier ones left.
  // Moving or removing one changes what later ones find: 100 is forked first, runs exec later and
  // then exits.
  struct Step {
    const char* name;
    std::function<void(ProcTable&)> apply;
    // Entries that must match in every field after the step. Threads named in neither list are not
    // checked.
    std::vector<ProcInfo> present;
    std::vector<int64_t> absent;
  };
  // The arguments of on_fork are parent, child, name and kind; an empty name means the parent's. A
  // new process gets its own id as tgid and the parent as ppid, so 42 forking 100 gives {100, 100,
  // 42}. A thread takes both from its parent, so 100 cloning 101 gives {101, 100, 42}, not ppid
  // 100. An unknown parent still leaves an entry, with an empty exe.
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
      // Ends the whole test, since the next line dereferences the pointer and the later steps rely
      // on this state.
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
  // Made after SetUp has seeded the table, so 50 is on disk but not yet known.
  proc_.process(50, 42, "helper", "/usr/bin/helper", {{50, "helper"}});
  const ProcInfo* p = table_.load_from_proc(50, root);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, (ProcInfo{50, 50, 42, "helper", "/usr/bin/helper"}));
  EXPECT_EQ(table_.comm(50), "helper");

  // Nothing exists for 51 yet, and this failed read is what gets remembered.
  EXPECT_EQ(table_.load_from_proc(51, root), nullptr);
  proc_.process(51, 42, "late", nullptr, {});
  EXPECT_EQ(table_.load_from_proc(51, root), nullptr);  // remembered as missing
  // The fork lifts the remembered miss, and the exit then removes the entry the fork made. Without
  // the exit, the next load would be answered from that entry, named "server" after its parent;
  // getting "late" shows that the directory was read.
  table_.on_fork(42, 51, "");
  table_.on_exit(51);
  ASSERT_NE(table_.load_from_proc(51, root), nullptr);
  EXPECT_EQ(table_.comm(51), "late");

  // Known threads are not read again.
  proc_.write(proc_.root() / "50" / "comm", "renamed\n");
  // The file now says "renamed", so the old name proves that the answer came from the table.
  EXPECT_EQ(table_.load_from_proc(50, root)->comm, "helper");
  // Zero and negative ids name no thread and give null.
  EXPECT_EQ(table_.load_from_proc(0, root), nullptr);
  EXPECT_EQ(table_.load_from_proc(-3, root), nullptr);
}

namespace {

using morix::DecodedEvent;
using morix::FdInfo;

// A parameter of a hand-made exit event.
struct P {
  const char* name;
  uint32_t type;
  morix::ParamValue value;
};

// Carries the result as an ErrnoValue with no name, negative for a failed call. It is also used
// for calls such as close, where 0 is success and not a descriptor.
P res(int64_t v) { return {"res", PARAM_FD, morix::ErrnoValue{v, ""}}; }
P fdp(const char* name, int64_t v) { return {name, PARAM_FD, v}; }
// The value is unsigned and 64 bits wide, so the ~0u passed to close_range as its last descriptor
// arrives as 4294967295.
P num(const char* name, uint64_t v) { return {name, PARAM_UINT64, v}; }
P text(const char* name, const char* v) { return {name, PARAM_PATH, std::string(v)}; }
// Only the names are filled in, so the table has to recognise O_CLOEXEC and the like by name. They
// are views and must outlive the event, which string literals do.
P flags(const char* name, std::vector<std::string_view> names) {
  morix::FlagsValue f;
  f.names = std::move(names);
  return {name, PARAM_FLAGS32, f};
}
// The number is 0 for every command, so only the name tells F_DUPFD from F_SETFD.
P cmd(const char* v) { return {"cmd", PARAM_ENUM8, morix::EnumValue{0, v}}; }
// The family is IPv4 throughout; whether src is the local or the remote end depends on the call
// the tuple is put into.
P tuple(const char* src, uint16_t sport, const char* dst, uint16_t dport) {
  morix::SockTuple t;
  t.family = morix::kAfInet;
  t.src_addr = src;
  t.src_port = sport;
  t.dst_addr = dst;
  t.dst_port = dport;
  return {"tuple", PARAM_SOCKTUPLE, t};
}

// The exit event of that name as the decoder gives it: the newest row of
// the name, the first parameter the result.
DecodedEvent exit_event(int64_t tid, const char* name, std::vector<P> params) {
  DecodedEvent ev;
  ev.tid = tid;
  ev.dir = 'X';
  ev.name = name;
  // There is no break, so the highest matching id wins, which is the newest row. Enter rows are
  // skipped because they can carry the same name. The rows differ in their parameters, so the
  // params given must follow the one chosen here.
  for (uint32_t id = 0; id < PPM_EVENT_MAX; ++id)
    if (!morix::is_enter_event(id) && morix::event_info(id).name == std::string_view(name)) ev.type = uint16_t(id);
  for (P& p : params) {
    morix::DecodedParam d;
    d.name = p.name;
    d.type = p.type;
    // Marks the parameter as having a value, so that even a 0 or an empty string counts as given.
    d.empty = false;
    d.value = std::move(p.value);
    ev.params.push_back(std::move(d));
  }
  return ev;
}

// Descriptors of one process (42, with thread 43) as the events of its
// calls change them, step by step.
TEST(ProcTableFds, TheEventsOfEachCallChangeTheTable) {
  using Want = std::vector<std::pair<int64_t, std::optional<FdInfo>>>;
  // As above, all steps work on one table. Descriptor 3 from the first step is the source of a
  // dup2 and an fcntl much later, and directory 4 is still needed by the fchdir at the end.
  struct Step {
    const char* name;
    std::vector<DecodedEvent> events;
    // Pairs of a descriptor and its expected entry; an empty optional means the table must not
    // know the number.
    Want want;
  };
  const std::optional<FdInfo> none;
  // Duplicates show the rule for close-on-exec: it belongs to the descriptor, not the file.
  // Descriptor 3 is {"/etc/hosts", 77, true}; dup2 onto 7 replaces "/tmp/b" there and gives false.
  // Sockets are named in two stages, first by kind and then by tuple, and a connect result of -115
  // still names the connection. accept4 has its ends swapped: 41234 to 8080 in the tuple becomes
  // 8080->41234.
  const Step steps[] = {
      {"openat with the path and inode; O_CLOEXEC kept",
       {exit_event(42, "openat", {res(3), fdp("dirfd", -100), text("name", "/etc/hosts"), flags("flags", {"O_RDONLY", "O_CLOEXEC"}), num("mode", 0), num("dev", 8), num("ino", 77)})},
       {{3, FdInfo{"/etc/hosts", 77, true}}}},
      {"a failed open changes nothing",
       {exit_event(42, "openat", {res(-2), fdp("dirfd", -100), text("name", "/nope"), flags("flags", {}), num("mode", 0), num("dev", 0), num("ino", 0)})},
       {{3, FdInfo{"/etc/hosts", 77, true}}, {-2, none}}},
      {"openat below a directory descriptor, from another thread",
       {exit_event(43, "openat", {res(4), fdp("dirfd", -100), text("name", "/var/log"), flags("flags", {"O_DIRECTORY"}), num("mode", 0), num("dev", 8), num("ino", 5)}),
        exit_event(43, "openat", {res(5), fdp("dirfd", 4), text("name", "syslog"), flags("flags", {}), num("mode", 0), num("dev", 8), num("ino", 6)})},
       {{5, FdInfo{"/var/log/syslog", 6, false}}}},
      {"open and creat",
       {exit_event(42, "open", {res(6), text("name", "/tmp/a"), flags("flags", {"O_CLOEXEC"}), num("mode", 0), num("dev", 0), num("ino", 9)}),
        exit_event(42, "creat", {res(7), text("name", "/tmp/b"), num("mode", 0), num("dev", 0), num("ino", 10)})},
       {{6, FdInfo{"/tmp/a", 9, true}}, {7, FdInfo{"/tmp/b", 10, false}}}},
      {"close, and a close that failed with EBADF",
       {exit_event(42, "close", {res(0), fdp("fd", 6)}), exit_event(42, "close", {res(-9), fdp("fd", 7)})},
       {{6, none}, {7, FdInfo{"/tmp/b", 10, false}}}},
      {"a TCP socket connected: local end first",
       {exit_event(42, "socket", {res(8), {"domain", PARAM_ENUM32, morix::EnumValue{2, "AF_INET"}}, num("type", 1), num("proto", 0), flags("flags", {})}),
        exit_event(42, "connect", {res(-115), tuple("127.0.0.1", 41234, "127.0.0.1", 8080), fdp("fd", 8)})},
       {{8, FdInfo{"TCP:[127.0.0.1:41234->127.0.0.1:8080]", 0, false}}}},
      {"a socket bound, and a connection accepted on it: the tuple comes remote end first",
       {exit_event(42, "socket", {res(9), {"domain", PARAM_ENUM32, morix::EnumValue{10, "AF_INET6"}}, num("type", 2), num("proto", 0), flags("flags", {"O_CLOEXEC"})}),
        exit_event(42, "accept4", {res(10), tuple("127.0.0.1", 41234, "127.0.0.1", 8080), num("queuepct", 0), num("queuelen", 0), num("queuemax", 0), {"flags", PARAM_INT32, int64_t(02000000)}})},
       {{9, FdInfo{"UDPv6", 0, true}}, {10, FdInfo{"TCP:[127.0.0.1:8080->127.0.0.1:41234]", 0, true}}}},
      {"pipe2: both ends the same pipe",
       {exit_event(42, "pipe2", {res(0), fdp("fd1", 11), fdp("fd2", 12), num("ino", 4711), flags("flags", {"O_CLOEXEC"})})},
       {{11, FdInfo{"pipe:[4711]", 4711, true}}, {12, FdInfo{"pipe:[4711]", 4711, true}}}},
      {"dup2 over an open descriptor; dup3 with O_CLOEXEC; dup2 of an unknown one forgets",
       {exit_event(42, "dup2", {res(7), fdp("oldfd", 3), fdp("newfd", 7)}),
        exit_event(42, "dup3", {res(13), fdp("oldfd", 5), fdp("newfd", 13), flags("flags", {"O_CLOEXEC"})}),
        exit_event(42, "dup2", {res(12), fdp("oldfd", 99), fdp("newfd", 12)})},
       {{7, FdInfo{"/etc/hosts", 77, false}}, {13, FdInfo{"/var/log/syslog", 6, true}}, {12, none}}},
      {"fcntl: F_DUPFD_CLOEXEC, F_DUPFD, F_SETFD both ways",
       {exit_event(42, "fcntl", {res(14), fdp("fd", 7), cmd("F_DUPFD_CLOEXEC"), num("arg", 14)}),
        exit_event(42, "fcntl", {res(15), fdp("fd", 3), cmd("F_DUPFD"), num("arg", 15)}),
        exit_event(42, "fcntl", {res(0), fdp("fd", 3), cmd("F_SETFD"), num("arg", 0)}),
        exit_event(42, "fcntl", {res(0), fdp("fd", 5), cmd("F_SETFD"), num("arg", 1)})},
       {{14, FdInfo{"/etc/hosts", 77, true}}, {15, FdInfo{"/etc/hosts", 77, false}}, {3, FdInfo{"/etc/hosts", 77, false}}, {5, FdInfo{"/var/log/syslog", 6, true}}}},
      {"the anonymous-inode creators and memfd",
       {exit_event(42, "eventfd2", {res(16), flags("flags", {"O_CLOEXEC"}), num("initval", 0)}),
        exit_event(42, "epoll_create1", {res(17), flags("flags", {"EPOLL_CLOEXEC"})}),
        exit_event(42, "memfd_create", {res(18), {"name", PARAM_STRING, std::string("jit")}, flags("flags", {"MFD_CLOEXEC"})}),
        exit_event(42, "signalfd4", {res(19), flags("flags", {}), fdp("fd", -1), num("mask", 0)})},
       {{16, FdInfo{"anon_inode:[eventfd]", 0, true}}, {17, FdInfo{"anon_inode:[eventpoll]", 0, true}},
        {18, FdInfo{"/memfd:jit (deleted)", 0, true}}, {19, FdInfo{"anon_inode:[signalfd]", 0, false}}}},
      {"a call that made a descriptor this table cannot name forgets the number",
       {exit_event(42, "pidfd_getfd", {res(19), fdp("pid_fd", 17), fdp("target_fd", 3), num("flags", 0)})},
       {{19, none}}},
      {"close_range with CLOSE_RANGE_CLOEXEC marks, without it closes",
       {exit_event(42, "close_range", {res(0), num("first", 14), num("last", 15), flags("flags", {"CLOSE_RANGE_CLOEXEC"})}),
        exit_event(42, "close_range", {res(0), num("first", 16), num("last", ~0u), flags("flags", {})})},
       {{14, FdInfo{"/etc/hosts", 77, true}}, {15, FdInfo{"/etc/hosts", 77, true}}, {16, none}, {17, none}, {18, none}}},
      {"paths relative to the working directory, as chdir and fchdir set it",
       {exit_event(42, "chdir", {{"res", PARAM_ERRNO, morix::ErrnoValue{0, ""}}, {"path", PARAM_STRING, std::string("/srv")}}),
        exit_event(42, "openat", {res(20), fdp("dirfd", -100), text("name", "data/x"), flags("flags", {}), num("mode", 0), num("dev", 0), num("ino", 0)}),
        exit_event(42, "chdir", {{"res", PARAM_ERRNO, morix::ErrnoValue{0, ""}}, {"path", PARAM_STRING, std::string("sub")}}),
        exit_event(42, "open", {res(21), text("name", "./y"), flags("flags", {}), num("mode", 0), num("dev", 0), num("ino", 0)})},
       {{20, FdInfo{"/srv/data/x", 0, false}}, {21, FdInfo{"/srv/sub/y", 0, false}}, {-100, FdInfo{"/srv/sub", 0, false}}}},
      {"fchdir to a known directory; a chdir through .. forgets the directory",
       {exit_event(42, "fchdir", {{"res", PARAM_ERRNO, morix::ErrnoValue{0, ""}}, fdp("fd", 4)}),
        exit_event(42, "openat", {res(22), fdp("dirfd", -100), text("name", "z"), flags("flags", {}), num("mode", 0), num("dev", 0), num("ino", 0)}),
        exit_event(42, "chdir", {{"res", PARAM_ERRNO, morix::ErrnoValue{0, ""}}, {"path", PARAM_STRING, std::string("../tmp")}}),
        exit_event(42, "openat", {res(23), fdp("dirfd", -100), text("name", "w"), flags("flags", {}), num("mode", 0), num("dev", 0), num("ino", 0)})},
       {{22, FdInfo{"/var/log/z", 0, false}}, {-100, none}, {23, FdInfo{"w", 0, false}}}},
  };
  ProcTable t;
  t.put({42, 42, 1, "server", ""});
  // Having tgid 42 is what sends the events of 43 to the table of 42.
  t.put({43, 42, 1, "worker", ""});
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // All events of a step are applied before anything is checked, so only the state after the
    // last one is compared.
    for (const DecodedEvent& ev : s.events) t.on_event_fds(ev);
    // The number -100 stands for the working directory here: after chdir to "/srv" and then "sub"
    // its entry reads "/srv/sub".
    for (const auto& [fd, want] : s.want) {
      const FdInfo* got = t.fd(43, fd);  // a thread sees its process's table
      if (!want) {
        // The streamed part is evaluated only when the check fails, and got is not null then.
        EXPECT_EQ(got, nullptr) << "descriptor " << fd << " is " << got->name;
        continue;
      }
      ASSERT_NE(got, nullptr) << "no descriptor " << fd;
      EXPECT_EQ(*got, *want) << "descriptor " << fd;
      // Asked through the leader this time, which must give the same name that thread 43 got.
      EXPECT_EQ(t.fd_path(42, fd), want->name);
    }
  }
  // Events came from both threads, yet there is a single table.
  EXPECT_EQ(t.fd_tables(), 1u);
}

// Forks copy the table or, with CLONE_FILES, share it; exec drops what is
// close-on-exec; the last thread's exit drops the table.
TEST(ProcTableFds, ForksShareOrCopyExecClosesExitDrops) {
  ProcTable t;
  t.put({42, 42, 1, "server", ""});
  t.fd_put(42, 3, {"/etc/hosts", 0, false});
  t.fd_put(42, 4, {"/tmp/lock", 0, true});
  t.on_fork(42, 50, "", ForkKind::kProcess, false);  // fork: a copy
  t.on_fork(42, 60, "", ForkKind::kProcess, true);   // CLONE_FILES: the same table
  t.on_fork(42, 43, "", ForkKind::kThread);          // a thread: its process's
  // Put in after the forks and through the thread, so it must show up wherever the table is
  // shared, as in 60, and stay out of the copy that 50 took earlier.
  t.fd_put(43, 5, {"/var/log/x", 0, false});
  EXPECT_EQ(t.fd_path(60, 5), "/var/log/x");
  EXPECT_EQ(t.fd_path(50, 5), std::nullopt);
  // The other direction: a close in the copy leaves the original as it was.
  t.fd_close(50, 3);
  EXPECT_EQ(t.fd_path(42, 3), "/etc/hosts");
  EXPECT_EQ(t.fd_path(50, 3), std::nullopt);

  // exec unshares: 60 loses its close-on-exec descriptor, 42 keeps it.
  t.on_exec(60, "sh", "/bin/sh");
  EXPECT_EQ(t.fd_path(60, 4), std::nullopt);
  EXPECT_EQ(t.fd_path(60, 3), "/etc/hosts");
  EXPECT_EQ(t.fd_path(42, 4), "/tmp/lock");
  // After the exec 60 has a table of its own, so this close no longer reaches 42.
  t.fd_close(60, 3);
  EXPECT_EQ(t.fd_path(42, 3), "/etc/hosts");

  // One for 42 and its thread 43, one for the copy of 50, and one that 60 got by its exec.
  EXPECT_EQ(t.fd_tables(), 3u);
  // A table belongs to the process, not to its leader, so it has to last until 43 has gone too.
  t.on_exit(42);  // the leader; thread 43 still runs
  EXPECT_EQ(t.fd_path(43, 3), "/etc/hosts");
  t.on_exit(43);
  t.on_exit(50);
  EXPECT_EQ(t.fd_path(43, 3), std::nullopt);
  EXPECT_EQ(t.fd_tables(), 1u);  // 60's
}

TEST_F(ProcTableTest, DescriptorsSeededFromProc) {
  // SetUp seeded the threads before these directories existed; descriptors are read by the
  // separate call further down.
  fs::path fd = proc_.root() / "42" / "fd", info = proc_.root() / "42" / "fdinfo";
  fs::create_directories(fd);
  fs::create_directories(info);
  fs::create_symlink("/etc/hosts", fd / "3");
  // The flags are octal. 02100000 contains the 02000000 bit, which makes the descriptor
  // close-on-exec; the plain 02 of descriptor 4 does not.
  proc_.write(info / "3", "pos:\t0\nflags:\t02100000\nmnt_id:\t25\nino:\t1234\n");
  fs::create_symlink("socket:[5678]", fd / "4");
  proc_.write(info / "4", "pos:\t0\nflags:\t02\nmnt_id:\t8\n");  // no ino: the link's
  // The link alone is enough for an entry: the name is kept, with inode 0 and no close-on-exec.
  fs::create_symlink("/gone", fd / "5");  // no fdinfo: closed while read
  fs::create_symlink("/home/srv", proc_.root() / "42" / "cwd");
  // The table knows 43 as a thread of 42, so this directory must be passed over. If it were read,
  // "/wrong" would turn up as descriptor 9.
  fs::create_directories(proc_.root() / "43" / "fd");  // a thread's directory
  fs::create_symlink("/wrong", proc_.root() / "43" / "fd" / "9");
  table_.seed_fds_from_proc(proc_.root().string());
  // The list is compared whole, so a stray descriptor 9 would fail it. The working directory comes
  // first, ahead of the numbered descriptors.
  EXPECT_EQ(table_.fd_snapshot(), (std::vector<morix::ProcFd>{
                                      {42, morix::kCwdFd, {"/home/srv", 0, false}},
                                      {42, 3, {"/etc/hosts", 1234, true}},
                                      {42, 4, {"socket:[5678]", 5678, false}},
                                      {42, 5, {"/gone", 0, false}},
                                  }));
  EXPECT_EQ(table_.fd_path(43, 3), "/etc/hosts");
}

}  // namespace
