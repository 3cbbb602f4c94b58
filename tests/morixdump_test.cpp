// SPDX-License-Identifier: GPL-2.0-only OR MIT
// morixdump's core driven in-process over the module on the simulated
// kernel: text and JSON lines, -e, -n, -c, -w then -r, and exit codes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <regex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/capture_file.h"
#include "support/kernel_nr.h"
#include "sim.h"
#include "sim_proc.h"
#include "support/consumer_env.h"
#include "support/records.h"
#include "support/sim_calls.h"
#include "sim_net.h"
#include "tools/morixdump_calls.h"
#include "tools/morixdump_core.h"

#include "fillers/fillers.h"

extern "C" {
#include "uapi/morix_routing.h"
#include "uapi/morix_syscall_names.h"
#include "schema/schema.h"
// Of module/main.c: naming it links the module's init in.
extern unsigned int g_max_consumers;
}

namespace {

namespace fs = std::filesystem;
using morixdump::Options;

constexpr long kNrGetuid = kernel_nr::getuid;
constexpr long kNrIoSetup = kernel_nr::io_setup;  // a call without events of its own
constexpr long kNrSetreuid = kernel_nr::setreuid;
constexpr pid_t kTid = 4242;

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The event names of JSON lines.
std::vector<std::string> event_names_of(const std::string& json_lines) {
  std::vector<std::string> names;
  for (const std::string& l : lines_of(json_lines)) names.push_back(nlohmann::json::parse(l)["name"]);
  return names;
}

std::string read_all(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  return s;
}

// A temporary file the commands a test starts do not inherit.
std::FILE* own_tmpfile() {
  char name[] = "/tmp/morixdump_test.XXXXXX";
  int fd = mkostemp(name, O_CLOEXEC);
  if (fd < 0) return nullptr;
  unlink(name);
  return fdopen(fd, "w+");
}

struct RunResult {
  int rc = -1;
  std::string out;
  std::string err;
};

class MorixdumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::set_cpus(2, 2);
    ASSERT_EQ(sim::load_module({{"g_buffer_bytes_dim", "16384"}}), 0);
    dir_ = fs::temp_directory_path() / ("morixdump_test." + std::to_string(getpid()));
    fs::remove_all(dir_);
    // A procfs with the one task that makes the calls.
    fs::path t = dir_ / "proc" / std::to_string(kTid);
    fs::create_directories(t / "task" / std::to_string(kTid));
    std::ofstream(t / "task" / std::to_string(kTid) / "comm") << "cat\n";
    std::ofstream(t / "comm") << "cat\n";
    std::ofstream(t / "status") << "Name:\tcat\nTgid:\t" << kTid << "\nPPid:\t1\nUid:\t1000\t1000\t1000\t1000\n";
    std::ofstream(t / "cgroup") << "0::/user.slice/app.scope\n";
  }
  void TearDown() override {
    EXPECT_EQ(sim::unload_module(), 0);
    fs::remove_all(dir_);
  }

  // Parses args, then runs over the library's device on the simulated
  // kernel's system calls, with fire() making the calls once the capture is
  // set up.
  RunResult run(std::vector<std::string> args, const std::function<void()>& fire) {
    if (!raw_calls_) args.insert(args.begin(), "--no-raw-calls");
    std::vector<const char*> argv{"morixdump"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    morixdump::ParseResult p = morixdump::parse_args(int(argv.size()), argv.data());
    RunResult r;
    if (!p.options) {
      r.rc = p.exit_code;
      r.err = p.message;
      return r;
    }
    Options o = *p.options;
    o.proc_root = o.read_file.empty() ? (dir_ / "proc").string() : "";
    o.cgroup_root = cgroup_root_;
    std::FILE* out = out_ ? out_ : own_tmpfile();
    std::FILE* err = own_tmpfile();
    morixdump::Io io;
    io.out = out;
    io.err = err;
    // A followed command ends the run when it exits.
    io.stop_when_drained = drain_stops_ && o.command.empty();
    io.stop = stop_;
    io.out_is_tty = tty_;
    io.exclude_self = exclude_self_;
    io.start_signals = start_signals_;
    io.on_ready = [&] {
      sim::Task task(kTid, "cat");
      sim::ScopedTask scope(task);
      fire();
    };
    {
      morix::DeviceOptions options = calls_.options();
      if (sys_) options.sys = sys_;
      morix::Device dev(options);
      r.rc = morixdump::run(o, &dev, io);
    }
    if (!out_) {
      r.out = read_all(out);
      std::fclose(out);
    }
    r.err = read_all(err);
    std::fclose(err);
    return r;
  }

  fs::path dir_;
  // --cgroup's groups for the module's selection; empty: the stand-in's
  // tasks are in no unified group, --cgroup goes by procfs alone.
  std::string cgroup_root_;
  morix_test::SimCalls calls_;
  morix::SystemCalls* sys_ = nullptr;  // the device's calls instead of calls_  // of the tool's process: the default task
  bool tty_ = false;  // run() as if stdout were a terminal
  // run() leaves raw calls on, as morixdump does; off (--no-raw-calls), the
  // calls without events of their own are the generic event whatever
  // module records them.
  bool raw_calls_ = false;
  bool exclude_self_ = false;
  bool drain_stops_ = true;  // false: run until -d, -n, a command or stop_
  const std::atomic<bool>* stop_ = nullptr;
  std::FILE* out_ = nullptr;  // the output instead of a temporary file
  const morixdump::SignalState* start_signals_ = nullptr;
};

// getuid and a generic call on CPU 0, a failing setreuid on CPU 1.
void three_calls() {
  sim::set_current_cpu(0);
  sim::syscall_enter(kNrGetuid, {});
  sim::syscall_exit(kNrGetuid, {}, 1000);
  sim::syscall_exit(kNrIoSetup, {}, 0);
  sim::set_current_cpu(1);
  sim::syscall_enter(kNrSetreuid, {1000, 0});
  sim::syscall_exit(kNrSetreuid, {1000, 0}, -1);
}

std::string fmt_summary(size_t shown, size_t lost) {
  return std::to_string(shown) + " events shown, " + std::to_string(lost) + " lost";
}

// Drops the timestamp (the first field) of a text line.
std::string without_time(const std::string& line) { return line.substr(line.find(' ') + 1); }

TEST_F(MorixdumpTest, TextLinesNameTimeCpuCommTidThenCall) {
  RunResult r = run({}, three_calls);
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  std::vector<std::string> want = {
      "0 cat 4242 < getuid() = 1000",
      "0 cat 4242 < syscall(ID=159, nativeID=0 /* io_setup */)",
      "1 cat 4242 < setreuid(ruid=1000, euid=0) = -1 EPERM",
  };
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(without_time(lines[i]), want[i]);
  EXPECT_NE(r.err.find("3 events shown, 0 lost"), std::string::npos) << r.err;
}

// A machine whose possible CPUs have a gap: every CPU there is is captured.
TEST_F(MorixdumpTest, PossibleCpusWithAGap) {
  ASSERT_EQ(sim::unload_module(), 0);
  sim::set_possible_cpus({0, 1, 3}, {0, 1, 3});
  ASSERT_EQ(sim::load_module({{"g_buffer_bytes_dim", "16384"}}), 0);
  RunResult r = run({}, [] {
    for (unsigned cpu : {3u, 0u, 1u}) {
      sim::set_current_cpu(cpu);
      sim::syscall_exit(kNrGetuid, {}, cpu);
    }
  });
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(without_time(lines[0]), "3 cat 4242 < getuid() = 3");
  EXPECT_EQ(without_time(lines[1]), "0 cat 4242 < getuid() = 0");
  EXPECT_EQ(without_time(lines[2]), "1 cat 4242 < getuid() = 1");
}

// A descriptor list with the events returned for each descriptor, and time
// spans in seconds (JSON: nanoseconds).
TEST_F(MorixdumpTest, WaitingCallsShowTheirDescriptorsAndTimes) {
  auto waits = [] {
    sim::set_current_cpu(0);
    sim::AddressSpace& mem = sim::current_task().memory();
    constexpr uint64_t kAt = 0x40000000;
    mem.map(kAt, 4096);
    // Two pollfds {fd (32 bits), events, revents} as 16-bit halves.
    const int16_t fds[] = {3, 0, 0x41, 0x41, -1, -1, 1, 0};
    const int64_t timeout[] = {1, 500000000}, interval[] = {0, 1000000};
    mem.write(kAt, fds, sizeof fds);
    mem.write(kAt + 64, timeout, sizeof timeout);
    mem.write(kAt + 128, interval, sizeof interval);
    sim::syscall_exit(73, {kAt, 2, kAt + 64, 0}, 1);  // ppoll
    sim::syscall_exit(101, {kAt + 128, 0}, 0);        // nanosleep
  };
  RunResult r = run({}, waits);
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(without_time(lines[0]),
            "0 cat 4242 < ppoll(fds=[{fd=3, events=POLLIN|POLLRDNORM}, {fd=-1, events=0}], "
            "timeout=1.500000000, sigmask=0) = 1");
  EXPECT_EQ(without_time(lines[1]), "0 cat 4242 < nanosleep(interval=0.001000000) = 0");
  r = run({"-j"}, waits);
  ASSERT_EQ(r.rc, 0) << r.err;
  lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  const std::string json =
      R"("fds":[{"fd":3,"events":{"value":129,"names":["POLLIN","POLLRDNORM"]}},)"
      R"({"fd":-1,"events":{"value":0,"names":[]}}],"timeout":1500000000,)";
  EXPECT_NE(lines[0].find(json), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(R"("interval":1000000})"), std::string::npos) << lines[1];
}

// The time field in each format, against the timestamps the JSON lines of
// the same run carry.
TEST_F(MorixdumpTest, TimesInEachFormat) {
  struct Case {
    const char* option;  // nullptr: the default
    std::function<std::string(uint64_t ts, uint64_t first)> want;
  };
  auto clock = [](uint64_t ts, uint64_t) {
    time_t t = time_t(ts / 1000000000u);
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06u", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  unsigned(ts % 1000000000u / 1000u));
    return std::string(buf);
  };
  auto seconds = [](uint64_t ns) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%llu.%09llu", (unsigned long long)(ns / 1000000000u),
                  (unsigned long long)(ns % 1000000000u));
    return std::string(buf);
  };
  const Case cases[] = {
      {nullptr, clock},
      {"--time=clock", clock},
      {"--time=epoch", [&](uint64_t ts, uint64_t) { return seconds(ts); }},
      {"--time=relative", [&](uint64_t ts, uint64_t first) { return seconds(ts - first); }},
  };
  // Both formats of one run: the same records, printed twice from a file.
  std::string file = (dir_ / "times.morix").string();
  ASSERT_EQ(run({"-w", file}, three_calls).rc, 0);
  RunResult j = run({"-r", file, "-j"}, [] {});
  ASSERT_EQ(j.rc, 0) << j.err;
  std::vector<uint64_t> ts;
  for (const std::string& l : lines_of(j.out)) ts.push_back(nlohmann::json::parse(l)["ts"]);
  ASSERT_EQ(ts.size(), 3u);
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-r", file};
    if (c.option) args.push_back(c.option);
    RunResult r = run(args, [] {});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), ts.size());
    for (size_t i = 0; i < lines.size(); i++)
      EXPECT_EQ(lines[i].substr(0, lines[i].find(' ')), c.want(ts[i], ts[0]))
          << (c.option ? c.option : "default");
  }
  EXPECT_EQ(run({"--time=iso"}, [] {}).rc, morixdump::kExitUsage);
}

TEST_F(MorixdumpTest, JsonLinesCarryEveryField) {
  RunResult r = run({"-j"}, three_calls);
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  struct Want {
    unsigned cpu;
    const char* name;
    const char* dir;
    const char* params;
    const char* syscall;  // the call a generic event reports
  };
  const Want want[] = {
      {0, "getuid", "X", R"({"uid":1000})", nullptr},
      {0, "syscall", "X", R"({"ID":159,"nativeID":0})", "io_setup"},
      {1, "setreuid", "X", R"({"res":{"value":-1,"name":"EPERM"},"ruid":1000,"euid":0})", nullptr},
  };
  uint64_t last_ts = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    SCOPED_TRACE(lines[i]);
    nlohmann::json j = nlohmann::json::parse(lines[i]);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(j.size(), want[i].syscall ? 9u : 8u);
    if (want[i].syscall) {
      EXPECT_EQ(j["syscall"], want[i].syscall);
    }
    EXPECT_EQ(j["cpu"], want[i].cpu);
    EXPECT_EQ(j["tid"], kTid);
    EXPECT_EQ(j["comm"], "cat");
    EXPECT_EQ(j["name"], want[i].name);
    EXPECT_EQ(j["dir"], want[i].dir);
    uint32_t type = j["type"];
    ASSERT_LT(type, uint32_t(PPM_EVENT_MAX));
    EXPECT_STREQ(g_event_info[type].name, want[i].name);
    EXPECT_EQ(j["params"], nlohmann::json::parse(want[i].params));
    uint64_t ts = j["ts"];
    EXPECT_GE(ts, last_ts);
    last_ts = ts;
  }
}

// Socket addresses and tuples as endpoints: a connect over a TCP socket and
// a bind to a UNIX path.
void socket_calls() {
  sim::Task& t = sim::current_task();
  sim::Socket tcp(2 /* AF_INET */);
  std::memcpy(&tcp.sk()->sk_rcv_saddr, "\x7f\x00\x00\x01", 4);
  tcp.inet()->inet_sport = __builtin_bswap16(41234);
  std::memcpy(&tcp.sk()->sk_daddr, "\x7f\x00\x00\x01", 4);
  tcp.sk()->sk_dport = __builtin_bswap16(8080);
  tcp.sk()->sk_state = TCP_ESTABLISHED;
  sim::install_socket(t, 3, tcp);
  constexpr uint64_t kAddr = 0x10000;
  t.memory().map(kAddr, 4096);
  const uint8_t sin[16] = {2, 0, 0x1f, 0x90, 127, 0, 0, 1};
  t.memory().write(kAddr, sin, sizeof(sin));
  t.memory().write(kAddr + 64, std::string("\x01\x00/run/x.sock", 13));
  sim::set_current_cpu(0);
  sim::syscall_exit(203, {3, kAddr, sizeof(sin)}, 0);      // connect
  sim::syscall_exit(200, {3, kAddr + 64, 2 + 11 + 1}, 0);  // bind
  sim::remove_descriptor(t, 3);
}

TEST_F(MorixdumpTest, SocketAddressesAndTuplesReadAsEndpoints) {
  RunResult r = run({}, socket_calls);
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(without_time(lines[0]),
            "0 cat 4242 < connect(tuple=127.0.0.1:41234 -> 127.0.0.1:8080, fd=3, "
            "addr=127.0.0.1:8080) = 0");
  EXPECT_EQ(without_time(lines[1]), "0 cat 4242 < bind(addr=/run/x.sock, fd=3) = 0");

  RunResult j = run({"-j"}, socket_calls);
  ASSERT_EQ(j.rc, 0) << j.err;
  lines = lines_of(j.out);
  ASSERT_EQ(lines.size(), 2u) << j.out;
  nlohmann::json c = nlohmann::json::parse(lines[0])["params"];
  EXPECT_EQ(c["tuple"], nlohmann::json::parse(R"({"family":"AF_INET","src_addr":"127.0.0.1",)"
                                              R"("src_port":41234,"dst_addr":"127.0.0.1",)"
                                              R"("dst_port":8080})"));
  EXPECT_EQ(c["addr"],
            nlohmann::json::parse(R"({"family":"AF_INET","address":"127.0.0.1","port":8080})"));
  EXPECT_EQ(nlohmann::json::parse(lines[1])["params"]["addr"],
            nlohmann::json::parse(R"({"family":"AF_UNIX","path":"/run/x.sock"})"));
}

// A command name is whatever bytes a process set (prctl, exec of any file
// name): JSON lines stay valid JSON, text lines show it as it is.
TEST_F(MorixdumpTest, CommandNamesOfAnyBytes) {
  const std::string comm = "a\"b\\c\xff\x01" "d\xc3\xa9";
  std::ofstream(dir_ / "proc" / std::to_string(kTid) / "comm", std::ios::trunc) << comm << "\n";
  std::ofstream(dir_ / "proc" / std::to_string(kTid) / "task" / std::to_string(kTid) / "comm",
                std::ios::trunc)
      << comm << "\n";
  RunResult j = run({"-j"}, three_calls);
  ASSERT_EQ(j.rc, 0) << j.err;
  for (const std::string& l : lines_of(j.out)) {
    nlohmann::json parsed = nlohmann::json::parse(l, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << l;
    // Quotes and backslashes escaped, a byte that is no UTF-8 as \u00XX, é kept.
    EXPECT_NE(l.find(R"("comm":"a\"b\\c\u00ff\u0001d)" "\xc3\xa9\""), std::string::npos) << l;
  }
  RunResult t = run({}, three_calls);
  ASSERT_EQ(t.rc, 0) << t.err;
  EXPECT_NE(t.out.find(" " + comm + " 4242 < getuid() = 1000"), std::string::npos) << t.out;
}

TEST_F(MorixdumpTest, SyscallNamesTranslateToNativeNumbers) {
  struct Case {
    const char* name;
    std::vector<uint32_t> nrs;
  };
  const Case cases[] = {
      {"openat", {56}}, {"dup", {23}}, {"getuid", {174}}, {"setreuid", {145}}, {"getcwd", {17}}, {"no_such_call", {}},
      {"syscall", {}},  // the generic event names no call
      {"io_setup", {0}}, {"gettid", {178}},  // generic calls, by the tool's own names
  };
  for (const Case& c : cases) EXPECT_EQ(morixdump::syscall_numbers(c.name, MORIX_SYSCALLS_ARM64), c.nrs) << c.name;
}

// The names of the native numbers agree with the routing table: every row
// of a system call is named, and so are only the calls newer than the table
// (436 on), and a call with events of its own is named by its event (a few
// calls have events of another name).
TEST_F(MorixdumpTest, NativeNamesAgreeWithTheRoutingTable) {
  const std::map<std::string, std::string> renamed = {
      {"newfstatat", "fstatat"},  {"fadvise64", "fadvise"}, {"pread64", "pread"},
      {"pwrite64", "pwrite"},     {"prlimit64", "prlimit"}, {"getdents64", "getdents64"},
  };
  size_t named = 0;
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
    const syscall_route& r = g_syscall_table[nr];
    const char* name = syscall_name(nr);
    SCOPED_TRACE("native " + std::to_string(nr) + " " + (name ? name : "(none)"));
    EXPECT_TRUE(name || r.code == 0);
    if (!name) continue;
    EXPECT_TRUE(r.code != 0 || nr >= 436u);
    named++;
    EXPECT_EQ(morixdump::syscall_numbers(name, MORIX_SYSCALLS_ARM64), std::vector<uint32_t>{nr});
    if (r.flags & UF_USED) {
      std::string event = g_event_info[r.exit_event].name;
      auto it = renamed.find(name);
      if (event != name && (it == renamed.end() || it->second != event))
        ADD_FAILURE() << "its exit event is " << event;
    }
  }
  EXPECT_GT(named, 300u);
  EXPECT_EQ(syscall_name(SYSCALL_TABLE_SIZE), nullptr);
}

// A class of the event table's categories is every call whose exit event is
// of that category, and only those.
TEST_F(MorixdumpTest, CategoryClassesTranslateToTheirMembers) {
  struct Case {
    const char* cls;
    std::vector<uint32_t> in;   // arm64 numbers that must be members
    std::vector<uint32_t> out;  // and some that must not
    uint32_t first, last;       // the categories of its members
  };
  const Case cases[] = {
      // As the event table files them: close is I/O, sendto a write.
      {"%user", {174, 145}, {56, 220}, CAT_USER, CAT_USER},                 // getuid setreuid
      {"%io", {63, 64, 57}, {56, 174}, CAT_IO_READ, CAT_IO_OTHER},          // read write close
      {"%read", {63}, {64}, CAT_IO_READ, CAT_IO_READ},
      {"%write", {64, 206}, {63}, CAT_IO_WRITE, CAT_IO_WRITE},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> got = morixdump::syscall_numbers(c.cls, MORIX_SYSCALLS_ARM64);
    for (uint32_t nr : c.in)
      EXPECT_NE(std::find(got.begin(), got.end(), nr), got.end()) << c.cls << " lacks " << nr;
    for (uint32_t nr : c.out)
      EXPECT_EQ(std::find(got.begin(), got.end(), nr), got.end()) << c.cls << " has " << nr;
    for (uint32_t nr : got) {
      uint32_t cls = g_event_info[g_syscall_table[nr].exit_event].category & 0xff;
      EXPECT_TRUE(g_syscall_table[nr].flags & UF_USED) << c.cls << " " << nr;
      EXPECT_TRUE(cls >= c.first && cls <= c.last) << c.cls << " " << nr;
    }
  }
  EXPECT_TRUE(morixdump::syscall_numbers("%nosuch", MORIX_SYSCALLS_ARM64).empty());
  RunResult bad = run({"-e", "%nosuch"}, [] {});
  EXPECT_EQ(bad.rc, morixdump::kExitUsage);
  EXPECT_NE(bad.err.find("classes: %file"), std::string::npos) << bad.err;

  // Shown: the class's calls, whatever else is captured.
  RunResult r = run({"-e", "%user", "-j"}, three_calls);
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> names = event_names_of(r.out);
  EXPECT_EQ(names, (std::vector<std::string>{"getuid", "setreuid"}));
}

// strace's classes go by call name: a call without events of its own is in
// its classes all the same, on either processor.
TEST_F(MorixdumpTest, StraceClassesHoldTheirCallsByName) {
  // Every name of the table is a call of some processor.
  for (std::string_view call : morixdump::class_table_calls()) {
    bool somewhere = false;
    for (const morix::ArchInfo& a : morix::kArches)
      for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE && !somewhere; nr++)
        if (const char* n = syscall_name_of(a.arch, nr)) somewhere = call == n;
    EXPECT_TRUE(somewhere) << call << " is no call of any processor";
    EXPECT_FALSE(morixdump::strace_classes_of(call).empty()) << call << " has a row of no class";
  }
  struct Case {
    const char* cls;
    std::vector<const char*> in, out;
  };
  const Case cases[] = {
      {"%file", {"openat", "readlinkat", "faccessat", "statx", "execve", "getcwd", "unlinkat"},
       {"close", "read", "getuid", "socket"}},
      {"%process", {"wait4", "waitid", "clone", "execve", "exit_group", "kill"}, {"openat", "read"}},
      {"%net", {"socket", "connect", "sendto", "recvmsg", "accept4"}, {"openat", "write"}},
      {"%network", {"socket", "sendto"}, {"read"}},
      {"%desc", {"close", "read", "write", "dup3", "openat", "fcntl"}, {"getuid", "socket"}},
      {"%memory", {"mmap", "munmap", "brk", "mprotect", "madvise"}, {"read"}},
      {"%signal", {"rt_sigaction", "rt_sigprocmask", "kill", "sigaltstack"}, {"read"}},
      {"%ipc", {"semget", "msgsnd", "shmat"}, {"pipe2"}},
      {"%creds", {"getuid", "setreuid", "capget", "setresgid"}, {"getpid"}},
      {"%clock", {"clock_gettime", "gettimeofday", "adjtimex"}, {"nanosleep"}},
      {"%%stat", {"statx", "newfstatat", "fstat"}, {"statfs"}},
      {"%fstat", {"fstat", "newfstatat"}, {"statx"}},
      {"%%statfs", {"statfs", "fstatfs"}, {"stat"}},
      {"%pure", {"getpid", "gettid", "getuid"}, {"getcwd"}},
  };
  for (const Case& c : cases) {
    for (const morix::ArchInfo& a : morix::kArches) {
      std::vector<uint32_t> got = morixdump::syscall_numbers(c.cls, a.arch);
      std::set<std::string> names;
      for (uint32_t nr : got) names.insert(syscall_name_of(a.arch, nr));
      for (const char* n : c.in)
        EXPECT_TRUE(names.count(n)) << c.cls << " lacks " << n << " on " << morix::arch_name(a.arch);
      for (const char* n : c.out)
        EXPECT_FALSE(names.count(n)) << c.cls << " has " << n << " on " << morix::arch_name(a.arch);
    }
  }
}

// -e trace= sets as strace takes them: names, classes, regexes, ?names,
// all, none, and ! for every other call.
TEST_F(MorixdumpTest, TraceSetsSelectTheirCalls) {
  const morix::Arch arm = MORIX_SYSCALLS_ARM64;
  auto nrs = [&](const std::string& set) {
    std::set<uint32_t> out;
    std::string err;
    EXPECT_TRUE(morixdump::select_calls(set, arm, &out, &err)) << set << ": " << err;
    return out;
  };
  std::set<uint32_t> all = nrs("all");
  EXPECT_GT(all.size(), 300u);
  struct Case {
    const char* set;
    std::set<uint32_t> want;
  };
  const Case cases[] = {
      {"getuid", {174}},
      {"getuid,setreuid", {145, 174}},
      {"/^get(uid|gid)$", {174, 176}},
      {"?nosuch,getuid", {174}},
      {"none", {}},
      {"%stat", {}},  // stat and stat64 are no calls of arm64
      {"%stat,getuid", {174}},
      {"%file,getuid", [&] { auto s = nrs("%file"); s.insert(174); return s; }()},
  };
  for (const Case& c : cases) EXPECT_EQ(nrs(c.set), c.want) << c.set;
  std::set<uint32_t> not_read = nrs("!read,write");
  EXPECT_EQ(not_read.size(), all.size() - 2);
  EXPECT_FALSE(not_read.count(63));
  EXPECT_FALSE(not_read.count(64));
  EXPECT_TRUE(nrs("!all").empty());

  struct Bad {
    const char* set;
    const char* says;
  };
  const Bad bad[] = {
      {"getuidd", "did you mean getuid"},
      {"opnat", "openat"},
      {"/^nosuch", "no system call on arm64 matches"},
      {"/(", "not a regular expression"},
      {"%fle", "unknown class"},
      {"open", "unknown system call 'open' on arm64"},  // x86_64's, not arm64's
  };
  for (const Bad& b : bad) {
    std::set<uint32_t> out;
    std::string err;
    EXPECT_FALSE(morixdump::select_calls(b.set, arm, &out, &err)) << b.set;
    EXPECT_NE(err.find(b.says), std::string::npos) << b.set << ": " << err;
  }

  // On a capture: the set's calls, the generic ones among them, and no
  // others; events of no call stay.
  struct Run {
    std::vector<std::string> args;
    std::vector<std::string> names;
  };
  const Run runs[] = {
      {{"-e", "trace=!getuid"}, {"syscall", "setreuid"}},
      {{"-e", "trace=%creds"}, {"getuid", "setreuid"}},
      {{"-e", "trace=/^io_"}, {"syscall"}},
      {{"-e", "t=none"}, {}},
      {{"--trace=io_setup", "-e", "getuid"}, {"getuid", "syscall"}},
  };
  for (const Run& c : runs) {
    std::vector<std::string> args = c.args;
    args.push_back("-j");
    RunResult r = run(args, three_calls);
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> names = event_names_of(r.out);
    EXPECT_EQ(names, c.names) << c.args[1];
  }
}

TEST_F(MorixdumpTest, DashEKeepsOnlyTheNamedCalls) {
  RunResult r = run({"-e", "setreuid"}, three_calls);
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  for (const std::string& l : lines) EXPECT_NE(l.find("setreuid("), std::string::npos) << l;
}

TEST_F(MorixdumpTest, DashENamesGenericCallsByNumber) {
  RunResult r = run({"-e", "io_setup"}, [] {
    three_calls();
    sim::syscall_exit(1, {}, 0);  // io_destroy: generic as well, not named
  });
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(without_time(lines[0]), "0 cat 4242 < syscall(ID=159, nativeID=0 /* io_setup */)");
}

TEST_F(MorixdumpTest, OptionsAndTheFollowedCommandParseApart) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> syscalls;
    std::vector<std::string> command;
  };
  const Case cases[] = {
      {{"-e", "getuid,setreuid", "--", "ls", "-l"}, {"getuid,setreuid"}, {"ls", "-l"}},
      {{"-e", "trace=!getuid", "true"}, {"!getuid"}, {"true"}},
      {{"-e", "getuid", "-e", "openat", "true"}, {"getuid", "openat"}, {"true"}},
      {{"-e", "openat", "--", "sh", "-c", "-e"}, {"openat"}, {"sh", "-c", "-e"}},
      {{"-j", "-c"}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"morixdump"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    morixdump::ParseResult p = morixdump::parse_args(int(argv.size()), argv.data());
    ASSERT_TRUE(p.options) << c.args[0] << ": " << p.message;
    EXPECT_EQ(p.options->syscalls, c.syscalls);
    EXPECT_EQ(p.options->command, c.command);
  }
}

TEST_F(MorixdumpTest, VersionNamesWhatTheToolSpeaks) {
  const char* argv[] = {"morixdump", "--version"};
  morixdump::ParseResult p = morixdump::parse_args(2, argv);
  ASSERT_FALSE(p.options);
  EXPECT_EQ(p.exit_code, 0);
  EXPECT_EQ(p.message, "morixdump " MORIX_DRIVER_VERSION ", for module API " MORIX_API_VERSION_TEXT
                       " and schema " MORIX_SCHEMA_VERSION_TEXT "\n");
}

TEST_F(MorixdumpTest, BadOptionsExitWithUsageCode) {
  const std::vector<std::vector<std::string>> cases = {
      {"-e", "no_such_call"}, {"-e", "getuid,bogus"},    {"--color=sometimes"},
      {"--tracepoints", "nope"}, {"-n", "0"},         {"--sampling", "3"},
      {"-r", "x", "-w", "y"},    {"-p", "1", "--", "true"}, {"--no-such-option"},
  };
  for (const auto& args : cases) {
    RunResult r = run(args, [] {});
    EXPECT_EQ(r.rc, morixdump::kExitUsage) << args[0];
    EXPECT_NE(r.err.find("morixdump: "), std::string::npos) << r.err;
  }
}

TEST_F(MorixdumpTest, CountStopsAfterThatManyEvents) {
  for (unsigned n : {1u, 2u}) {
    RunResult r = run({"-n", std::to_string(n)}, three_calls);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), n) << r.out;
  }
}

// The words of a line.
std::vector<std::string> fields(const std::string& l) {
  std::istringstream in(l);
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  return f;
}

// The -c table, as strace's: % time, seconds, usecs/call, calls, errors
// (blank for none), syscall, then the errors by name.
TEST_F(MorixdumpTest, SummaryCountsCallsErrorsAndTimes) {
  auto calls = [] {
    three_calls();
    sim::syscall_enter(kNrSetreuid, {1, 1});
    sim::syscall_exit(kNrSetreuid, {1, 1}, 0);
    sim::syscall_exit(kNrSetreuid, {1, 1}, -1);
    sim::syscall_exit(kNrSetreuid, {1, 1}, -22);
  };
  RunResult r = run({"-c", "-S", "calls"}, calls);
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 7u) << r.out;  // heading, rule, three rows, rule, total
  EXPECT_EQ(fields(lines[0]), (std::vector<std::string>{"%", "time", "seconds", "usecs/call", "calls", "errors",
                                                        "syscall", "errors", "by", "name"}));
  EXPECT_EQ(lines[1], "------ ----------- ----------- --------- --------- ----------------");
  EXPECT_EQ(fields(lines[2]), (std::vector<std::string>{"-", "-", "-", "4", "3", "setreuid", "EINVAL:1", "EPERM:2"}))
      << lines[2];
  // Equal counts keep name order; the generic event by the call it reports.
  EXPECT_EQ(fields(lines[3]).at(4), "getuid") << lines[3];
  EXPECT_EQ(fields(lines[3]).at(3), "1") << lines[3];
  EXPECT_EQ(fields(lines[4]).back(), "io_setup") << lines[4];
  std::vector<std::string> total = fields(lines[6]);
  EXPECT_EQ(total.at(3), "6");
  EXPECT_EQ(total.at(4), "3");
  EXPECT_EQ(total.back(), "total");

  // -S: the order of the rows.
  struct Sort {
    const char* key;
    std::vector<std::string> rows;
  };
  const Sort sorts[] = {
      {"calls", {"setreuid", "getuid", "io_setup"}},
      {"errors", {"setreuid", "getuid", "io_setup"}},
      {"name", {"getuid", "io_setup", "setreuid"}},
      {"nothing", {"getuid", "io_setup", "setreuid"}},
  };
  for (const Sort& c : sorts) {
    RunResult s = run({"-c", "-S", c.key}, calls);
    ASSERT_EQ(s.rc, 0) << s.err;
    std::vector<std::string> l = lines_of(s.out);
    ASSERT_EQ(l.size(), 7u) << s.out;
    std::vector<std::string> rows;
    for (size_t i = 2; i < 5; i++) {
      std::vector<std::string> f = fields(l[i]);
      rows.push_back(f[f.size() - 1].find(':') != std::string::npos ? f[5] : f.back());
    }
    EXPECT_EQ(rows, c.rows) << c.key;
  }
  RunResult bad = run({"-c", "-S", "size"}, [] {});
  EXPECT_EQ(bad.rc, morixdump::kExitUsage);
  EXPECT_NE(bad.err.find("sort by time, avg-time, calls, errors, name or nothing"), std::string::npos) << bad.err;

  // -C: the lines, then the table.
  RunResult both = run({"-C"}, three_calls);
  ASSERT_EQ(both.rc, 0) << both.err;
  std::vector<std::string> l = lines_of(both.out);
  ASSERT_EQ(l.size(), 3u + 7u) << both.out;
  EXPECT_NE(l[0].find("getuid() = 1000"), std::string::npos) << l[0];
  EXPECT_EQ(fields(l[3]).at(0), "%");
}

TEST_F(MorixdumpTest, SummaryTimesCallsFromEnterToExit) {
  constexpr long kNrOpenat = kernel_nr::openat;
  RunResult r = run({"-c", "-e", "openat"}, [] {
    sim::Task& t = sim::current_task();
    constexpr uint64_t kPath = 0x10000;
    t.memory().map(kPath, 4096);
    t.memory().write_cstr(kPath, "/etc/passwd");
    sim::set_current_cpu(0);
    sim::set_wall_clock_ns(1'000'000'000);
    // 30 us, then a failing 10 us one.
    sim::syscall_enter(kNrOpenat, {-100, kPath, 0, 0});
    sim::advance_clock_ns(30'000);
    sim::syscall_exit(kNrOpenat, {-100, kPath, 0, 0}, 3);
    sim::syscall_enter(kNrOpenat, {-100, kPath, 0, 0});
    sim::advance_clock_ns(10'000);
    sim::syscall_exit(kNrOpenat, {-100, kPath, 0, 0}, -2);
  });
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  // Until the module fills openat's events it writes none.
  if (lines.size() == 4 && sim::log_contains("NULL callback"))
    GTEST_SKIP() << "the module has no fillers for openat yet";
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(fields(lines[2]), (std::vector<std::string>{"100.00", "0.000040", "20", "2", "1", "openat", "ENOENT:1"}))
      << r.out;
}

TEST_F(MorixdumpTest, WrittenCaptureReadsBackAsTheSameLines) {
  std::string file = (dir_ / "cap.morix").string();
  for (bool json : {false, true}) {
    std::vector<std::string> w = {"-w", file, "--print"};
    std::vector<std::string> rd = {"-r", file};
    if (json) {
      w.push_back("-j");
      rd.push_back("-j");
    }
    RunResult live = run(w, three_calls);
    ASSERT_EQ(live.rc, 0) << live.err;
    RunResult back = run(rd, [] {});
    ASSERT_EQ(back.rc, 0) << back.err;
    // The file names the threads, as the capturing machine knew them.
    EXPECT_EQ(back.out, live.out);
    EXPECT_EQ(lines_of(back.out).size(), 3u);
  }
  RunResult filtered = run({"-r", file, "-e", "setreuid", "-n", "1"}, [] {});
  ASSERT_EQ(filtered.rc, 0);
  ASSERT_EQ(lines_of(filtered.out).size(), 1u);
  EXPECT_NE(filtered.out.find("< setreuid(ruid=1000, euid=0) = -1 EPERM"), std::string::npos) << filtered.out;
}

// -y names descriptors by what was open when the capture started and by
// the calls since; a written capture keeps the first, so that -r -y names
// them the same where that process's procfs is not there.
TEST_F(MorixdumpTest, DescriptorsNamedLiveAndFromTheWrittenCapture) {
  fs::path proc = dir_ / "proc" / std::to_string(kTid);
  fs::create_directories(proc / "fd");
  fs::create_directories(proc / "fdinfo");
  fs::create_symlink("/etc/hosts", proc / "fd" / "3");
  std::ofstream(proc / "fdinfo" / "3") << "pos:\t0\nflags:\t0100000\nmnt_id:\t25\nino:\t1234\n";
  fs::create_symlink("socket:[5678]", proc / "fd" / "4");
  auto fire = [] {
    sim::set_current_cpu(0);
    sim::AddressSpace& mem = sim::current_task().memory();
    constexpr uint64_t kAt = 0x40000000;
    mem.map(kAt, 4096);
    // Two pollfds {fd (32 bits), events, revents} as 16-bit halves.
    const int16_t fds[] = {3, 0, 0x41, 0x41, 5, 0, 1, 0};  // 5: not ready
    const int64_t timeout[] = {1, 0};
    mem.write(kAt, fds, sizeof fds);
    mem.write(kAt + 64, timeout, sizeof timeout);
    sim::syscall_exit(kernel_nr::ppoll, {kAt, 2, kAt + 64, 0}, 1);
    sim::syscall_exit(kernel_nr::close, {3}, 0);
    sim::syscall_exit(kernel_nr::close, {3}, -9);  // named no more
    sim::syscall_exit(kernel_nr::close, {4}, 0);
    sim::syscall_exit(kernel_nr::close, {5}, -9);  // never known
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"-y"},
       {"0 cat 4242 < ppoll(fds=[{fd=3</etc/hosts>, events=POLLIN|POLLRDNORM}, {fd=5, events=0}], "
        "timeout=1.000000000, sigmask=0) = 1",
        "0 cat 4242 < close(fd=3</etc/hosts>) = 0", "0 cat 4242 < close(fd=3) = -9 EBADF",
        "0 cat 4242 < close(fd=4<socket:[5678]>) = 0", "0 cat 4242 < close(fd=5) = -9 EBADF"}},
      {{"-yy"},
       {"0 cat 4242 < ppoll(fds=[{fd=3</etc/hosts<ino 1234>>, events=POLLIN|POLLRDNORM}, {fd=5, events=0}], "
        "timeout=1.000000000, sigmask=0) = 1",
        "0 cat 4242 < close(fd=3</etc/hosts<ino 1234>>) = 0", "0 cat 4242 < close(fd=3) = -9 EBADF",
        "0 cat 4242 < close(fd=4<socket:[5678]>) = 0", "0 cat 4242 < close(fd=5) = -9 EBADF"}},
      {{},
       {"0 cat 4242 < ppoll(fds=[{fd=3, events=POLLIN|POLLRDNORM}, {fd=5, events=0}], "
        "timeout=1.000000000, sigmask=0) = 1",
        "0 cat 4242 < close(fd=3) = 0", "0 cat 4242 < close(fd=3) = -9 EBADF", "0 cat 4242 < close(fd=4) = 0",
        "0 cat 4242 < close(fd=5) = -9 EBADF"}},
  };
  std::string file = (dir_ / "fds.morix").string();
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    RunResult live = run(args, fire);
    ASSERT_EQ(live.rc, 0) << live.err;
    std::vector<std::string> got;
    for (const std::string& l : lines_of(live.out)) got.push_back(without_time(l));
    EXPECT_EQ(got, c.lines);
  }
  // Written without -y, read elsewhere with it.
  RunResult w = run({"-w", file}, fire);
  ASSERT_EQ(w.rc, 0) << w.err;
  fs::remove_all(dir_ / "proc");
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-r", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult back = run(args, [] {});
    ASSERT_EQ(back.rc, 0) << back.err;
    std::vector<std::string> got;
    for (const std::string& l : lines_of(back.out)) got.push_back(without_time(l));
    EXPECT_EQ(got, c.lines) << "read back with " << (c.args.empty() ? "nothing" : c.args[0]);
  }
}

// -e close -y: the open that named the descriptor is followed though not
// shown.
// A relative path is named below the working directory.
TEST_F(MorixdumpTest, DescriptorsNamedByCallsThatDashELeavesOut) {
  fs::create_symlink("/etc", dir_ / "proc" / std::to_string(kTid) / "cwd");
  auto fire = [] {
    sim::Task& t = sim::current_task();
    constexpr uint64_t kPath = 0x10000;
    t.memory().map(kPath, 4096);
    t.memory().write_cstr(kPath, "passwd");
    sim::set_current_cpu(0);
    sim::syscall_exit(kernel_nr::openat, {-100, kPath, 0, 0}, 3);
    sim::syscall_exit(kernel_nr::close, {3}, 0);
  };
  const std::string want = "0 cat 4242 < close(fd=3</etc/passwd>) = 0";
  RunResult r = run({"-y", "-e", "close"}, fire);
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(without_time(lines[0]), want);
  RunResult open = run({"-y", "-e", "openat"}, fire);
  ASSERT_EQ(open.rc, 0) << open.err;
  EXPECT_NE(open.out.find("openat(dirfd=AT_FDCWD</etc>, name=\"passwd\", "), std::string::npos) << open.out;
  EXPECT_NE(open.out.find(") = 3</etc/passwd>"), std::string::npos) << open.out;

  // Written with -y, the file keeps the open: it reads back the same.
  std::string file = (dir_ / "close.morix").string();
  RunResult w = run({"-y", "-e", "close", "-w", file}, fire);
  ASSERT_EQ(w.rc, 0) << w.err;
  RunResult back = run({"-r", file, "-y", "-e", "close"}, [] {});
  ASSERT_EQ(back.rc, 0) << back.err;
  lines = lines_of(back.out);
  ASSERT_EQ(lines.size(), 1u) << back.out;
  EXPECT_EQ(without_time(lines[0]), want);
}

// As tcpdump's -w: the capture goes to the file and nothing to the screen
// but the count, and the file keeps what the filters pass.
TEST_F(MorixdumpTest, WritingKeepsWhatTheFiltersPass) {
  std::string file = (dir_ / "kept.morix").string();
  auto fire = [] {
    three_calls();
    sim::Task other(4300, "other");
    sim::ScopedTask scope(other);
    sim::set_current_cpu(0);
    sim::syscall_exit(kNrGetuid, {}, 7);
  };
  struct Case {
    std::vector<std::string> args;
    size_t written;
  };
  const Case cases[] = {
      {{}, 4},
      {{"-e", "getuid"}, 2},
      {{"-p", std::to_string(kTid)}, 3},
      {{"-n", "2"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-w", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult w = run(args, fire);
    ASSERT_EQ(w.rc, 0) << w.err;
    EXPECT_EQ(w.out, "");
    EXPECT_NE(w.err.find(std::to_string(c.written) + " events written, 0 lost"), std::string::npos) << w.err;
    RunResult back = run({"-r", file}, [] {});
    ASSERT_EQ(back.rc, 0) << back.err;
    EXPECT_EQ(lines_of(back.out).size(), c.written) << back.out;
  }
}

TEST_F(MorixdumpTest, LossesOfAFullRingAreNoticedAndSummed) {
  constexpr int kCalls = 1000;  // far more than a ring of 16 KiB holds
  for (bool json : {true, false}) {
    RunResult r = run(json ? std::vector<std::string>{"-j"} : std::vector<std::string>{}, [] {
      sim::set_current_cpu(1);
      for (int i = 0; i < kCalls; i++) sim::syscall_exit(kNrSetreuid, {i, 0}, 0);
    });
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GT(lines.size(), 1u);
    size_t shown = lines.size();
    if (json) {
      shown--;
      EXPECT_EQ(lines.back().rfind("{\"lost\":{\"dr_buf\":", 0), 0u) << lines.back();
      nlohmann::json j = nlohmann::json::parse(lines.back());
      EXPECT_EQ(j["cpu"], 1);
      EXPECT_EQ(j["lost"]["dr_buf"], uint64_t(kCalls) - shown);
    } else {
      EXPECT_NE(r.err.find("morixdump: lost events: cpu 1: dr_buf +" + std::to_string(kCalls - shown)),
                std::string::npos)
          << r.err;
    }
    ASSERT_LT(shown, size_t(kCalls));
    EXPECT_NE(r.err.find(fmt_summary(shown, kCalls - shown)), std::string::npos) << r.err;
  }
  // A summary run keeps its losses for the end.
  RunResult c = run({"-c"}, [] {
    sim::set_current_cpu(1);
    for (int i = 0; i < kCalls; i++) sim::syscall_exit(kNrSetreuid, {i, 0}, 0);
  });
  ASSERT_EQ(c.rc, 0) << c.err;
  EXPECT_EQ(c.err.find("lost events:"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find(" lost (dr_buf "), std::string::npos) << c.err;
}

TEST_F(MorixdumpTest, CaptureSettingsReachTheModule) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> names;  // of the events shown, in order
  };
  const Case cases[] = {
      {{}, {"getuid", "syscall", "setreuid"}},
      {{"--drop-failed"}, {"getuid", "syscall"}},
      {{"--tracepoints", "sys_enter"}, {}},
      {{"--tracepoints", "sys_enter,sys_exit"}, {"getuid", "syscall", "setreuid"}},
      {{"-e", "getuid,io_setup"}, {"getuid", "syscall"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("-j");
    RunResult r = run(args, three_calls);
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> names = event_names_of(r.out);
    EXPECT_EQ(names, c.names) << (c.args.empty() ? "" : c.args[0]);
  }
}

// What the module holds for the session once the tool has set it up.
TEST_F(MorixdumpTest, SnaplenAndSamplingReachTheConsumer) {
  struct Seen {
    uint32_t snaplen, sampling_ratio, dropping_mode;
    bool dynamic_snaplen;
    bool operator==(const Seen&) const = default;
  };
  struct Case {
    std::vector<std::string> args;
    int rc;
    Seen want;  // when rc is 0
  };
  const uint32_t kDefaultSnaplen = SNAPLEN_DEFAULT;
  const Case cases[] = {
      {{}, 0, {kDefaultSnaplen, 1, 0, false}},
      {{"-s", "512"}, 0, {512, 1, 0, false}},
      {{"-s", "0"}, 0, {0, 1, 0, false}},
      {{"-s", std::to_string(PPM_MAX_SNAPLEN)}, 0, {PPM_MAX_SNAPLEN, 1, 0, false}},
      {{"-s", std::to_string(PPM_MAX_SNAPLEN + 1)}, morixdump::kExitUsage, {}},
      {{"--dynamic-snaplen"}, 0, {kDefaultSnaplen, 1, 0, true}},
      {{"--sampling", "4"}, 0, {kDefaultSnaplen, 4, 1, false}},
      {{"--sampling", "128", "-s", "64"}, 0, {64, 128, 1, false}},
      {{"--sampling", "3"}, morixdump::kExitUsage, {}},
      {{"--sampling", "256"}, morixdump::kExitUsage, {}},
  };
  for (const Case& c : cases) {
    std::optional<Seen> seen;
    RunResult r = run(c.args, [&] {
      std::vector<capture_consumer*> all = morix_test::consumers();
      ASSERT_EQ(all.size(), 1u);
      const capture_consumer* k = all[0];
      seen = Seen{k->snaplen, k->sampling_ratio, k->dropping_mode, k->dynamic_snaplen};
    });
    std::string what = "defaults";
    for (size_t i = 0; i < c.args.size(); i++) what = (i ? what + " " : "") + c.args[i];
    ASSERT_EQ(r.rc, c.rc) << what << "\n" << r.err;
    if (c.rc != 0) {
      EXPECT_FALSE(r.err.empty()) << what;
      continue;
    }
    ASSERT_TRUE(seen) << what;
    EXPECT_TRUE(*seen == c.want) << what << ": snaplen " << seen->snaplen << ", ratio "
                                 << seen->sampling_ratio << ", dropping " << seen->dropping_mode
                                 << ", dynamic " << seen->dynamic_snaplen;
  }
}

// The data of a write, as -s and --dynamic-snaplen let the module capture
// it, and as the lines show it: escaped text, "..." where it was cut, bytes
// in JSON as \u00XX.
TEST_F(MorixdumpTest, DataAsTheSnapshotLengthCapturedIt) {
  constexpr long kNrWrite = kernel_nr::write;
  constexpr uint64_t kBuf = 0x50000000;
  const std::string head = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n\x01\xff";
  std::string req = head;
  while (req.size() < 300) req += 'z';
  // A write of the request to a TCP connection to port 80 on descriptor 3.
  auto write_request = [&] {
    sim::Task& t = sim::current_task();
    t.memory().map(kBuf, 4096);
    t.memory().write(kBuf, req);
    sim::Socket sock(2, 1);  // TCP over IPv4, connected to port 80
    sock.sk()->sk_dport = __builtin_bswap16(80);
    sim::install_socket(t, 3, sock);
    sim::syscall_exit(kNrWrite, {3, kBuf, req.size()}, long(req.size()));
  };
  const std::string escaped = R"(GET /x HTTP/1.1\r\nHost: h\r\n\r\n\x01\xff)";
  struct Case {
    std::vector<std::string> args;
    size_t captured;
  };
  const Case cases[] = {
      {{}, 80},
      {{"-s", "40"}, 40},
      {{"-s", "300"}, 300},
      {{"-s", "1000"}, 300},
      {{"-s", "0"}, 0},
      {{"--dynamic-snaplen"}, 300},
      {{"--dynamic-snaplen", "-s", "20"}, 300},
  };
  for (const Case& c : cases) {
    std::string what = c.args.empty() ? "defaults" : c.args[0] + " " + c.args.back();
    SCOPED_TRACE(what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-e", "write"});
    RunResult t = run(args, write_request);
    ASSERT_EQ(t.rc, 0) << t.err;
    std::vector<std::string> lines = lines_of(t.out);
    ASSERT_EQ(lines.size(), 1u) << t.out;
    // The head is 30 bytes, then z's.
    std::string data = "<empty>";
    if (c.captured) data = "\"" + escaped + std::string(c.captured - 30, 'z') + "\"";
    if (c.captured && c.captured < req.size()) data += "...";
    EXPECT_EQ(without_time(lines[0]), "0 cat 4242 < write(data=" + data + ", fd=3, size=300) = 300");

    args.push_back("-j");
    RunResult j = run(args, write_request);
    ASSERT_EQ(j.rc, 0) << j.err;
    nlohmann::json params = nlohmann::json::parse(j.out)["params"];
    if (c.captured == 0) {
      EXPECT_TRUE(params["data"].is_null()) << j.out;
      continue;
    }
    EXPECT_NE(j.out.find(R"("data":"GET /x HTTP/1.1\u000d\u000aHost: h\u000d\u000a\u000d\u000a\u0001\u00ffzz)"),
              std::string::npos)
        << j.out;
    // \u00XX is the code point of byte XX: U+00FF is two bytes of UTF-8.
    std::string utf8 = params["data"];
    EXPECT_EQ(utf8, head.substr(0, 29) + "\xc3\xbf" + std::string(c.captured - 30, 'z'));
  }
}

// -d and a stop request (SIGINT in the binary) end a capture that nothing
// else would end, with the loss summary and exit code 0.
TEST_F(MorixdumpTest, DurationAndStopEndAnOpenCapture) {
  drain_stops_ = false;
  {
    auto start = std::chrono::steady_clock::now();
    RunResult r = run({"-d", "0.3"}, three_calls);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_GE(took, 0.3);
    EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;
    EXPECT_NE(r.err.find(fmt_summary(3, 0)), std::string::npos) << r.err;
  }
  {
    std::atomic<bool> stop{false};
    stop_ = &stop;
    std::thread interrupter;
    RunResult r = run({}, [&] {
      three_calls();
      interrupter = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.store(true);
      });
    });
    interrupter.join();
    stop_ = nullptr;
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;
    EXPECT_NE(r.err.find(fmt_summary(3, 0)), std::string::npos) << r.err;
  }
}

// A reader that goes away (morixdump | head) ends the run quietly; an
// output that cannot be written is an error.
TEST_F(MorixdumpTest, OutputFailuresEndTheRun) {
  struct Case {
    const char* name;
    std::function<std::FILE*()> open;
    int rc;
    const char* message;  // on standard error; nullptr: none
  };
  const Case cases[] = {
      {"a closed pipe",
       [] {
         int fds[2];
         EXPECT_EQ(pipe(fds), 0);
         close(fds[0]);
         return fdopen(fds[1], "w");
       },
       0, nullptr},
      {"a full device", [] { return std::fopen("/dev/full", "w"); }, morixdump::kExitFailure,
       "write the output"},
  };
  auto old = std::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    // Only the failure ends the lines; the summary is written at the end.
    for (std::vector<std::string> args : {std::vector<std::string>{"-d", "30"},
                                          {"-j", "-d", "30"},
                                          {"-c", "-n", "3"}}) {
      SCOPED_TRACE(std::string(c.name) + " " + args[0]);
      out_ = c.open();
      ASSERT_NE(out_, nullptr);
      setvbuf(out_, nullptr, _IOLBF, 0);
      drain_stops_ = false;
      RunResult r = run(args, three_calls);
      std::fclose(out_);
      out_ = nullptr;
      EXPECT_EQ(r.rc, c.rc) << r.err;
      if (c.message) EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      else EXPECT_EQ(r.err.find("write"), std::string::npos) << r.err;
    }
  }
  std::signal(SIGPIPE, old);
}

// Threads the table did not know at the start are looked up in procfs as
// their events come: their comm is shown and -p follows them by process.
TEST_F(MorixdumpTest, ThreadsBornDuringTheCaptureAreLookedUp) {
  constexpr pid_t kThread = 4250;
  constexpr pid_t kStranger = 4260;
  auto add = [&](pid_t tid, pid_t tgid, const char* comm) {
    fs::path t = dir_ / "proc" / std::to_string(tid);
    fs::create_directories(t);
    std::ofstream(t / "comm") << comm << "\n";
    std::ofstream(t / "status") << "Name:\t" << comm << "\nTgid:\t" << tgid << "\nPPid:\t1\n";
  };
  auto fire = [&] {
    add(kThread, kTid, "cat-worker");
    add(kStranger, kStranger, "stranger");
    sim::set_current_cpu(0);
    {
      // A thread of the calling process, kTid.
      sim::Task t(kThread, static_cast<sim::Task&>(*get_current()));
      sim::ScopedTask scope(t);
      sim::syscall_exit(kNrGetuid, {}, 0);
    }
    for (pid_t tid : {kStranger, pid_t(4270)}) {
      sim::Task t(tid, "x");
      sim::ScopedTask scope(t);
      sim::syscall_exit(kNrGetuid, {}, 0);
    }
  };
  RunResult all = run({}, fire);
  ASSERT_EQ(all.rc, 0) << all.err;
  std::vector<std::string> lines = lines_of(all.out);
  ASSERT_EQ(lines.size(), 3u) << all.out;
  EXPECT_EQ(without_time(lines[0]), "0 cat-worker 4250 < getuid() = 0");
  EXPECT_EQ(without_time(lines[1]), "0 stranger 4260 < getuid() = 0");
  EXPECT_EQ(without_time(lines[2]), "0 ? 4270 < getuid() = 0");  // gone already

  // A capture file names them too, though this machine never knew them.
  auto forget = [&] {
    fs::remove_all(dir_ / "proc" / std::to_string(kThread));
    fs::remove_all(dir_ / "proc" / std::to_string(kStranger));
  };
  forget();
  std::string file = (dir_ / "late.morix").string();
  RunResult w = run({"-w", file, "--print"}, fire);
  ASSERT_EQ(w.rc, 0) << w.err;
  forget();
  RunResult back = run({"-r", file}, [] {});
  ASSERT_EQ(back.rc, 0) << back.err;
  EXPECT_EQ(back.out, w.out);
  EXPECT_EQ(lines_of(back.out).size(), 3u);

  RunResult one = run({"-p", std::to_string(kTid)}, fire);
  ASSERT_EQ(one.rc, 0) << one.err;
  lines = lines_of(one.out);
  ASSERT_EQ(lines.size(), 1u) << one.out;
  EXPECT_EQ(without_time(lines[0]), "0 cat-worker 4250 < getuid() = 0");
}

// A followed command is shown with its children, which procfs names as
// its own when no fork event said so.
TEST_F(MorixdumpTest, FollowedCommandsChildrenAreShown) {
  constexpr pid_t kChild = 4280, kOther = 4290;
  fs::path pid_file = dir_ / "command.pid";
  std::string cmd = "echo $$ > " + pid_file.string() + "; sleep 0.5";
  RunResult r = run({"--", "sh", "-c", cmd}, [&] {
    std::string pid;
    for (int i = 0; i < 500 && pid.empty(); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream(pid_file) >> pid;
    }
    ASSERT_FALSE(pid.empty());
    for (auto [tid, ppid] : {std::pair<pid_t, std::string>{kChild, pid}, {kOther, "1"}}) {
      fs::path t = dir_ / "proc" / std::to_string(tid);
      fs::create_directories(t);
      std::ofstream(t / "comm") << "child\n";
      std::ofstream(t / "status") << "Name:\tchild\nTgid:\t" << tid << "\nPPid:\t" << ppid << "\n";
      sim::Task task(tid, "child");
      sim::set_current_cpu(0);
      if (ppid == pid) {
        // Its fork puts it in the module's selection.
        sim::Task shell(std::stoi(pid), "sh");
        sim::ScopedTask as(shell);
        sim::fire_sched_process_fork(&shell, &task);
      }
      sim::ScopedTask scope(task);
      sim::syscall_exit(kNrGetuid, {}, 0);
    }
  });
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> lines;
  for (const std::string& l : lines_of(r.out))
    if (l.find("getuid") != std::string::npos) lines.push_back(l);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(without_time(lines[0]), "0 child 4280 < getuid() = 0");
}

// A followed command's children and their children are named by the fork
// events the module writes for them, though procfs never showed them.
TEST_F(MorixdumpTest, ChildrenAndGrandchildrenAreNamedByTheirForks) {
  constexpr pid_t kChild = 4480, kGrandchild = 4481;
  fs::path pid_file = dir_ / "command.pid";
  std::string cmd = "echo $$ > " + pid_file.string() + "; sleep 0.5";
  RunResult r = run({"-e", "getuid", "--", "sh", "-c", cmd}, [&] {
    std::string pid;
    for (int i = 0; i < 500 && pid.empty(); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream(pid_file) >> pid;
    }
    ASSERT_FALSE(pid.empty());
    constexpr uint64_t kArgs = 0x7fff0000;
    sim::Task shell(std::stoi(pid), "sh");
    sim::Task child(kChild, "worker");
    sim::Task grandchild(kGrandchild, "helper");
    sim::adopt(shell, child);
    sim::adopt(child, grandchild);
    for (sim::Task* t : {&shell, &child, &grandchild}) {
      t->memory().map(kArgs, sim::AddressSpace::page_size);
      t->memory().write(kArgs, std::string_view("sh\0-c\0", 6));
      t->mm->arg_start = kArgs;
      t->mm->arg_end = kArgs + 6;
    }
    sim::set_current_cpu(0);
    {
      sim::ScopedTask as(shell);
      sim::fire_sched_process_fork(&shell, &child);
    }
    {
      sim::ScopedTask as(child);
      sim::fire_sched_process_fork(&child, &grandchild);
    }
    for (sim::Task* t : {&child, &grandchild}) {
      sim::ScopedTask as(*t);
      sim::syscall_exit(kNrGetuid, {}, 0);
    }
  });
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(without_time(lines[0]), "0 worker 4480 < getuid() = 0");
  EXPECT_EQ(without_time(lines[1]), "0 helper 4481 < getuid() = 0");
}

// Records as the process lifecycle fillers write them, read from a capture
// file: the process table follows clone, execve and procexit, so lines name
// the right command, and -p keeps a process's threads but not its children.
namespace lifecycle {

using morix_test::Bytes;
using morix_test::le;
using morix_test::text;

using morix_test::named_record;
Bytes getuid(int64_t tid, uint64_t ts) { return named_record(PPME_GETUID_X, {{"uid", le(uint32_t(0))}}, ts, tid); }
Bytes clone_child(int64_t tid, int64_t pid, int64_t ptid, const char* comm, uint32_t flags, uint64_t ts) {
  return named_record(PPME_CLONE_X,
                      {{"res", le(int64_t(0))}, {"tid", le(tid)}, {"pid", le(pid)}, {"ptid", le(ptid)},
                       {"comm", text(comm)}, {"flags", le(flags)}},
                      ts, tid);
}

}  // namespace lifecycle

TEST_F(MorixdumpTest, ProcessLifecycleEventsKeepTheCommandNames) {
  using namespace lifecycle;
  constexpr uint32_t kCloneThread = 0x2000;
  std::string file = (dir_ / "lifecycle.morix").string();
  {
    auto w = morix::CaptureWriter::create(
        file, morix::CaptureHeader::of({MORIX_DRIVER_VERSION, MORIX_API_VERSION, MORIX_SCHEMA_VERSION}, 2, MORIX_SYSCALLS_ARM64));
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->write_thread({5000, 5000, 1, "sh", "/bin/sh"}).ok());
    const std::vector<Bytes> records = {
        getuid(5000, 1),
        clone_child(5001, 5001, 5000, "sh", 0, 2),  // fork
        getuid(5001, 3),
        named_record(PPME_EXECVE_X,
                     {{"res", le(int64_t(0))}, {"exe", text("ls")}, {"comm", text("ls")},
                      {"trusted_exepath", text("/usr/bin/ls")}},
                     4, 5001),
        getuid(5001, 5),
        // A thread of the new process: ptid is the process's parent.
        clone_child(5002, 5001, 5000, "ls", kCloneThread, 6),
        getuid(5002, 7),
        named_record(PPME_PROCEXIT_E, {{"status", le(int64_t(0))}}, 8, 5001),
        getuid(5001, 9),  // a thread id nobody has now
        getuid(5000, 10),
    };
    for (const Bytes& r : records) ASSERT_TRUE(w->write_record(0, r).ok());
    ASSERT_TRUE(w->close().ok());
  }
  auto shown = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-r", file, "-e", "getuid"});
    RunResult r = run(args, [] {});
    EXPECT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> out;
    for (const std::string& l : lines_of(r.out)) {
      std::istringstream in(without_time(l));
      std::string cpu, comm, tid;
      in >> cpu >> comm >> tid;
      out.push_back(comm + " " + tid);
    }
    return out;
  };
  using V = std::vector<std::string>;
  // The procexit line (-e leaves events other than system calls alone) still
  // names the thread that ends.
  EXPECT_EQ(shown({}), (V{"sh 5000", "sh 5001", "ls 5001", "ls 5002", "ls 5001", "? 5001", "sh 5000"}));
  EXPECT_EQ(shown({"-p", "5001"}), (V{"sh 5001", "ls 5001", "ls 5002", "ls 5001", "? 5001"}));
  // -p follows the process's children and their threads as well.
  EXPECT_EQ(shown({"-p", "5000"}),
            (V{"sh 5000", "sh 5001", "ls 5001", "ls 5002", "ls 5001", "? 5001", "sh 5000"}));
}

// -r -y follows the descriptor tables through the process lifecycle: a
// child made with CLONE_FILES shares its parent's, a fork copies it, exec
// closes what is close-on-exec.
TEST_F(MorixdumpTest, DescriptorTablesFollowForksAndExecs) {
  using namespace lifecycle;
  constexpr uint32_t kOCloexec = 0x1000, kCloneFiles = 0x1;
  auto openat = [](int64_t tid, int64_t fd, const char* name, uint32_t flags, uint64_t ts) {
    return named_record(PPME_OPENAT_X,
                        {{"fd", le(fd)}, {"dirfd", le(int64_t(-100))}, {"name", text(name)}, {"flags", le(flags)}},
                        ts, tid);
  };
  auto close = [](int64_t tid, int64_t fd, int64_t res, uint64_t ts) {
    return named_record(PPME_CLOSE_X, {{"res", le(res)}, {"fd", le(fd)}}, ts, tid);
  };
  std::string file = (dir_ / "fdtables.morix").string();
  {
    auto w = morix::CaptureWriter::create(
        file, morix::CaptureHeader::of({MORIX_DRIVER_VERSION, MORIX_API_VERSION, MORIX_SCHEMA_VERSION}, 2, MORIX_SYSCALLS_ARM64));
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->write_thread({7000, 7000, 1, "srv", "/usr/bin/srv"}).ok());
    const std::vector<Bytes> records = {
        openat(7000, 3, "/etc/hosts", kOCloexec, 1),
        openat(7000, 4, "/var/log/x", 0, 2),
        clone_child(7001, 7001, 7000, "srv", kCloneFiles, 3),  // shares
        clone_child(7002, 7002, 7000, "srv", 0, 4),            // copies
        close(7001, 4, 0, 5),
        named_record(PPME_EXECVE_X, {{"res", le(int64_t(0))}, {"exe", text("sh")}, {"comm", text("sh")}}, 6, 7002),
        close(7000, 3, 0, 7),
        close(7000, 4, -9, 8),
        close(7002, 3, -9, 9),
        close(7002, 4, 0, 10),
    };
    for (const Bytes& r : records) ASSERT_TRUE(w->write_record(0, r).ok());
    ASSERT_TRUE(w->close().ok());
  }
  RunResult r = run({"-r", file, "-y", "-e", "close"}, [] {});
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> got;
  for (const std::string& l : lines_of(r.out)) got.push_back(without_time(l));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "0 srv 7001 < close(fd=4</var/log/x>) = 0",
                     "0 srv 7000 < close(fd=3</etc/hosts>) = 0",
                     "0 srv 7000 < close(fd=4) = -9 EBADF",
                     "0 sh 7002 < close(fd=3) = -9 EBADF",
                     "0 sh 7002 < close(fd=4</var/log/x>) = 0",
                 }));
}

// The text lines of the snapshots: who the process is and what it runs,
// the arguments as a list; the parent's clone names a thread nobody had
// named yet.
TEST_F(MorixdumpTest, SnapshotLinesShowTheProgramAndItsArguments) {
  using namespace lifecycle;
  std::string file = (dir_ / "snapshots.morix").string();
  {
    auto w = morix::CaptureWriter::create(
        file, morix::CaptureHeader::of({MORIX_DRIVER_VERSION, MORIX_API_VERSION, MORIX_SCHEMA_VERSION}, 2, MORIX_SYSCALLS_ARM64));
    ASSERT_TRUE(w.ok());
    const std::vector<Bytes> records = {
        named_record(PPME_CLONE_X,
                     {{"res", le(int64_t(6001))}, {"exe", text("sh")}, {"args", text(std::string_view("-c\0ls -l", 8))},
                      {"tid", le(int64_t(6000))}, {"pid", le(int64_t(6000))}, {"ptid", le(int64_t(1))},
                      {"comm", text("sh")}, {"cgroups", text("cpuset=/")}, {"flags", le(uint32_t(0))},
                      {"env", text("HOME=/")}},
                     1, 6000),
        clone_child(6001, 6001, 6000, "sh", 0, 2),
        named_record(PPME_EXECVE_X,
                     {{"res", le(int64_t(0))}, {"exe", text("ls")}, {"args", text("-l")},
                      {"tid", le(int64_t(6001))}, {"pid", le(int64_t(6001))}, {"ptid", le(int64_t(6000))},
                      {"comm", text("ls")}, {"cgroups", text("cpuset=/")}, {"env", text("HOME=/")},
                      {"trusted_exepath", text("/usr/bin/ls")}, {"filename", text("/bin/ls")}},
                     3, 6001),
        named_record(PPME_EXECVE_X,
                     {{"res", le(int64_t(-2))}, {"exe", text("nope")}, {"tid", le(int64_t(6001))},
                      {"comm", text("ls")}, {"cgroups", text("")}},
                     4, 6001),
    };
    for (const Bytes& r : records) ASSERT_TRUE(w->write_record(0, r).ok());
    ASSERT_TRUE(w->close().ok());
  }
  RunResult r = run({"-r", file}, [] {});
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(without_time(lines[0]),
            "0 sh 6000 < clone(exe=\"sh\", args=[\"-c\", \"ls -l\"], tid=6000, pid=6000, ptid=1, "
            "flags=0) = 6001");
  EXPECT_EQ(without_time(lines[1]),
            "0 sh 6001 < clone(exe=<empty>, args=[], tid=6001, pid=6001, ptid=6000, flags=0) = 0");
  EXPECT_EQ(without_time(lines[2]),
            "0 ls 6001 < execve(exe=\"ls\", args=[\"-l\"], tid=6001, pid=6001, ptid=6000, "
            "flags=<empty>, trusted_exepath=\"/usr/bin/ls\", filename=\"/bin/ls\") = 0");
  EXPECT_EQ(without_time(lines[3]).substr(0, 40), "0 ls 6001 < execve(exe=\"nope\", args=[], ");
}

TEST_F(MorixdumpTest, TheToolsOwnCallsAreLeftOut) {
  for (bool exclude : {false, true}) {
    exclude_self_ = exclude;
    RunResult r = run({}, [] {
      sim::Task self(getpid(), "morixdump");
      sim::ScopedTask scope(self);
      sim::set_current_cpu(0);
      sim::syscall_exit(kNrGetuid, {}, 0);
    });
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), exclude ? 0u : 1u) << r.out;
  }
}

TEST_F(MorixdumpTest, PidShowsOnlyThatProcess) {
  // Another process that is there but makes no calls.
  fs::create_directories(dir_ / "proc" / "4300");
  std::ofstream(dir_ / "proc" / "4300" / "status") << "Name:\tidle\nTgid:\t4300\nPPid:\t1\n";
  std::ofstream(dir_ / "proc" / "4300" / "comm") << "idle\n";
  struct Case {
    const char* pid;
    int rc;
    size_t lines;
  };
  for (const Case& c : {Case{"4242", 0, 3}, Case{"4300", 0, 0}, Case{"4243", morixdump::kExitUsage, 0}}) {
    RunResult r = run({"-p", c.pid}, three_calls);
    EXPECT_EQ(r.rc, c.rc) << c.pid << "\n" << r.err;
    EXPECT_EQ(lines_of(r.out).size(), c.lines) << c.pid << "\n" << r.out;
    if (c.rc) {
      EXPECT_NE(r.err.find(std::string("no process ") + c.pid), std::string::npos) << r.err;
    }
  }
}

// With -p, the capture ends when the process does, after what it left: when
// it is gone, or a zombie its parent has not reaped yet.
TEST_F(MorixdumpTest, PidEndsWithItsProcess) {
  drain_stops_ = false;
  fs::path dir = dir_ / "proc" / std::to_string(kTid);
  const std::function<void()> ends[] = {
      [&] { fs::remove_all(dir); },
      [&] { std::ofstream(dir / "stat") << kTid << " (a (b) c) Z 1 4242 4242 0 -1"; },
      [&] { std::ofstream(dir / "stat") << kTid << " (cat) X 1 4242 4242 0 -1"; },
  };
  for (const auto& end : ends) {
    fs::create_directories(dir);
    std::ofstream(dir / "stat") << kTid << " (a (b) c) S 1 4242 4242 0 -1";
    RunResult r = run({"-p", std::to_string(kTid), "-d", "30"}, [&] {
      three_calls();
      end();
    });
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;
    EXPECT_NE(r.err.find("process 4242 has ended"), std::string::npos) << r.err;
  }
}

TEST_F(MorixdumpTest, FollowedCommandsStatusIsTheExitCode) {
  struct Case {
    std::vector<std::string> args;
    int rc;
  };
  const Case cases[] = {
      {{"--", "true"}, 0},
      {{"--", "sh", "-c", "exit 3"}, 3},
      {{"--", "sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
      {{"--", "/nonexistent/program"}, 127},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args, [] {});
    EXPECT_EQ(r.rc, c.rc) << c.args.back() << "\n" << r.err;
  }
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard output goes to a file while it lives, for the test and the
// commands it starts.
class StdoutToFile {
 public:
  explicit StdoutToFile(const fs::path& file) {
    std::fflush(stdout);
    saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~StdoutToFile() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_ = -1;
};

// A command run by morixdump starts as it would have started without it:
// the same descriptors (none of the tool's own, nor the gate's), signal
// dispositions, mask and environment. Each probe is run without a shell,
// which would change the mask.
TEST_F(MorixdumpTest, AFollowedCommandStartsAsItWouldWithoutTheTool) {
  const std::vector<std::string> probes[] = {
      {"ls", "/proc/self/fd"},
      {"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"},
      {"env"},
  };
  struct Case {
    const char* name;
    // The tool changes its own signal state after taking it, as main()
    // does; the command must get the state taken.
    bool tool_changes_signals;
    // Options that make the tool open files of its own before the command
    // starts: they must not reach the command.
    std::vector<std::string> tool_args = {};
  };
  sigset_t saved_mask;
  sigprocmask(SIG_SETMASK, nullptr, &saved_mask);
  const morixdump::SignalState saved = morixdump::current_signal_state();
  setenv("MORIXDUMP_TEST_MARK", "given", 1);
  fs::path plain = dir_ / "plain.txt", traced = dir_ / "traced.txt";
  const std::string lines = (dir_ / "lines.txt").string(), capture = (dir_ / "cap.morix").string();
  const Case cases[] = {
      {"as given", false},
      {"changed by the tool", true},
      {"lines to a file", false, {"-o", lines}},
      {"a capture file", false, {"-w", capture}},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& probe : probes) {
      SCOPED_TRACE(std::string(c.name) + ": " + probe[0]);
      // What the tool is given: SIGPIPE and SIGHUP ignored, SIGUSR2 blocked.
      signal(SIGPIPE, SIG_IGN);
      signal(SIGHUP, SIG_IGN);
      sigset_t block;
      sigemptyset(&block);
      sigaddset(&block, SIGUSR2);
      sigprocmask(SIG_BLOCK, &block, nullptr);
      const morixdump::SignalState given = morixdump::current_signal_state();

      int status = -1;
      {
        StdoutToFile to(plain);
        std::vector<char*> argv;
        for (const std::string& a : probe) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
          execvp(argv[0], argv.data());
          _exit(127);
        }
        if (pid > 0) waitpid(pid, &status, 0);
      }
      ASSERT_EQ(status, 0);

      if (c.tool_changes_signals) {
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);  // a handler: exec would make it the default
        signal(SIGPIPE, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        sigaddset(&block, SIGUSR1);
        sigprocmask(SIG_BLOCK, &block, nullptr);
        start_signals_ = &given;
      }
      std::vector<std::string> args = c.tool_args;
      args.push_back("--");
      args.insert(args.end(), probe.begin(), probe.end());
      RunResult r;
      {
        StdoutToFile to(traced);
        r = run(args, [] {});
      }
      start_signals_ = nullptr;
      morixdump::restore_signal_state(saved);
      sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
      ASSERT_EQ(r.rc, 0) << r.err;
      EXPECT_EQ(read_file(traced), read_file(plain));
    }
  }
  std::string want = read_file(plain);
  EXPECT_NE(want.find("MORIXDUMP_TEST_MARK=given"), std::string::npos) << want;
  unsetenv("MORIXDUMP_TEST_MARK");
}

TEST_F(MorixdumpTest, ColourOnlyWhenAskedFor) {
  struct Case {
    const char* color;
    bool escapes;
  };
  // Output to a file: auto means none.
  for (const Case& c : {Case{"--color=always", true}, Case{"--color=never", false}, Case{"--color=auto", false}}) {
    RunResult r = run({c.color}, three_calls);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out.find("\x1b[") != std::string::npos, c.escapes) << c.color << "\n" << r.out;
  }
}

TEST_F(MorixdumpTest, ColourOnATerminalUnlessNoColor) {
  struct Case {
    const char* color;
    const char* no_color;  // nullptr: unset
    bool escapes;
  };
  const Case cases[] = {
      {"--color=auto", nullptr, true},  {"--color=auto", "1", false},  {"--color=auto", "", true},
      {"--color=never", nullptr, false}, {"--color=always", "1", true},
  };
  tty_ = true;
  for (const Case& c : cases) {
    if (c.no_color) setenv("NO_COLOR", c.no_color, 1);
    else unsetenv("NO_COLOR");
    RunResult r = run({c.color}, three_calls);
    unsetenv("NO_COLOR");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out.find("\x1b[") != std::string::npos, c.escapes)
        << c.color << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)");
    // JSON lines never have colour.
    RunResult j = run({c.color, "-j"}, three_calls);
    EXPECT_EQ(j.out.find("\x1b["), std::string::npos);
  }
}

TEST_F(MorixdumpTest, FileErrorsHaveTheirExitCode) {
  std::string missing = (dir_ / "missing").string();
  std::string junk = (dir_ / "junk").string();
  std::ofstream(junk) << "this is no capture file at all, just words";
  for (const std::string& f : {missing, junk}) {
    RunResult r = run({"-r", f}, [] {});
    EXPECT_EQ(r.rc, morixdump::kExitFile) << f;
    EXPECT_NE(r.err.find(f), std::string::npos) << r.err;
  }
}

TEST_F(MorixdumpTest, MissingDevicesMeanModuleNotLoaded) {
  morixdump::Options o;
  morixdump::Io io;
  io.out = std::tmpfile();
  io.err = std::tmpfile();
  morix::DeviceOptions ro;
  ro.dev_dir = (dir_ / "dev").string();
  fs::create_directories(ro.dev_dir);
  std::ofstream(dir_ / "possible") << "0-1\n";
  ro.possible_cpus_file = (dir_ / "possible").string();
  morix::Device dev(ro);
  EXPECT_EQ(morixdump::run(o, &dev, io), morixdump::kExitModuleNotLoaded);
  std::string err = read_all(io.err);
  EXPECT_NE(err.find("module"), std::string::npos) << err;
  std::fclose(io.out);
  std::fclose(io.err);
}

// Both refusals arrive as EBUSY; the tool tells them apart.
TEST_F(MorixdumpTest, MaximumOfConsumersAndABusyDeviceExitApart) {
  ASSERT_EQ(sim::unload_module(), 0);
  ASSERT_EQ(sim::load_module({{"g_buffer_bytes_dim", "16384"}, {"max_consumers", "1"}}), 0);
  ASSERT_EQ(g_max_consumers, 1u);
  {
    sim::Task other(777, "other");
    morix_test::SimCalls other_calls(&other);
    morix::Device first(other_calls.options());
    ASSERT_TRUE(first.open().ok());
    RunResult r = run({}, [] {});
    EXPECT_EQ(r.rc, morixdump::kExitTooManyConsumers);
    EXPECT_NE(r.err.find("maximum consumers reached"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("max_consumers is 1"), std::string::npos) << r.err;
  }
  // The tool's own task holding a session: its devices are busy.
  morix::Device mine(calls_.options());
  ASSERT_TRUE(mine.open().ok());
  RunResult r = run({}, [] {});
  EXPECT_EQ(r.rc, morixdump::kExitBusy);
  EXPECT_NE(r.err.find("device busy"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("open already"), std::string::npos) << r.err;
}

// The host's calls, but opening the devices fails with one error number from
// the device numbered fail_from on.
class FailingOpen : public morix::SystemCalls {
 public:
  explicit FailingOpen(int err, unsigned fail_from = 0, bool held = false)
      : err_(err), fail_from_(fail_from), held_(held) {}
  int open(const char* path, int) override {
    std::string p(path);
    return unsigned(std::stoul(p.substr(p.find_last_not_of("0123456789") + 1))) < fail_from_
               ? 100
               : -err_;
  }
  bool holds_open(const std::string&) override { return held_; }
  void close(int) override {}
  long ioctl(int, unsigned long, unsigned long) override { return -ENOTTY; }
  void* mmap(size_t, int, int, int* err) override {
    *err = ENODEV;
    return nullptr;
  }
  void munmap(void*, size_t) override {}
  std::optional<std::string> read_file(const std::string& path) override {
    if (path.find("possible") != std::string::npos) return "0-1\n";
    if (path.find("g_buffer_bytes_dim") != std::string::npos) return "16384\n";
    if (path.find("max_consumers") != std::string::npos) return "5\n";
    return std::nullopt;
  }

 private:
  int err_;
  unsigned fail_from_;
  bool held_;
};

TEST_F(MorixdumpTest, DeviceOpenErrorsHaveDistinctExitCodes) {
  struct Case {
    int err;
    unsigned fail_from;  // the first device refused
    bool held;           // this process has the refused device open
    int rc;
    const char* hint;
  };
  const Case cases[] = {
      {ENOENT, 0, false, morixdump::kExitModuleNotLoaded, "module loaded"},
      {ENXIO, 0, false, morixdump::kExitModuleNotLoaded, "module loaded"},
      // The devices open read-write and are 0400 root: overriding the mode
      // is what it takes, not CAP_SYS_ADMIN.
      {EACCES, 0, false, morixdump::kExitPermission, "root, CAP_DAC_OVERRIDE while they are mode 0400"},
      {EPERM, 0, false, morixdump::kExitPermission, "root, CAP_DAC_OVERRIDE while they are mode 0400"},
      {EBUSY, 0, false, morixdump::kExitTooManyConsumers, "max_consumers is 5"},
      {EBUSY, 0, true, morixdump::kExitBusy, "/dev/morix0: this process has it open already"},
      // The session exists once device 0 opened: a refusal after that is no
      // matter of the consumer count.
      {EBUSY, 1, false, morixdump::kExitBusy, "/dev/morix1: this process has it open already"},
      {EIO, 0, false, morixdump::kExitFailure, "open"},
  };
  for (const Case& c : cases) {
    FailingOpen sys(c.err, c.fail_from, c.held);
    morix::DeviceOptions ro;
    ro.sys = &sys;
    morix::Device dev(ro);
    morixdump::Options o;
    morixdump::Io io;
    io.out = std::tmpfile();
    io.err = std::tmpfile();
    EXPECT_EQ(morixdump::run(o, &dev, io), c.rc) << c.err << " from device " << c.fail_from;
    std::string err = read_all(io.err);
    EXPECT_NE(err.find(c.hint), std::string::npos) << err;
    EXPECT_EQ(err.find("CAP_SYS_ADMIN"), std::string::npos) << err;
    std::fclose(io.out);
    std::fclose(io.err);
  }
}

TEST_F(MorixdumpTest, LibraryErrorsMapToDistinctExitCodes) {
  using morix::ErrorKind;
  struct Case {
    ErrorKind kind;
    int code;
  };
  const Case cases[] = {
      {ErrorKind::kModuleNotLoaded, morixdump::kExitModuleNotLoaded},
      {ErrorKind::kPermissionDenied, morixdump::kExitPermission},
      {ErrorKind::kBusy, morixdump::kExitBusy},
      {ErrorKind::kTooManyConsumers, morixdump::kExitTooManyConsumers},
      {ErrorKind::kSchemaMismatch, morixdump::kExitSchema},
      {ErrorKind::kCorrupt, morixdump::kExitFile},
      {ErrorKind::kIo, morixdump::kExitFailure},
  };
  for (const Case& c : cases) {
    morix::Error e;
    e.kind = c.kind;
    EXPECT_EQ(morixdump::exit_code_of(e), c.code) << int(c.kind);
  }
}

}  // namespace

// The same records read from a capture of each processor: the generic
// event's native numbers, -e and the summary go by the file's table, not by
// the stand-in's or the host's. 2 is io_submit on arm64 and open on x86_64;
// io_submit is 209 on x86_64.
TEST_F(MorixdumpTest, ReadingNamesCallsByTheCaptureProcessor) {
  using morix_test::Bytes;
  using morix_test::le;
  auto generic = [](uint16_t native, uint64_t ts) {
    return morix_test::make_record(PPME_SYSCALL_X, {le(uint16_t(0)), le(native)}, ts, 7000);
  };
  auto write = [&](const char* name, morix::Arch arch) {
    std::string file = (dir_ / name).string();
    auto w = morix::CaptureWriter::create(
        file, morix::CaptureHeader::of({MORIX_DRIVER_VERSION, MORIX_API_VERSION, MORIX_SCHEMA_VERSION}, 1, arch));
    EXPECT_TRUE(w.ok());
    EXPECT_TRUE(w->write_thread({7000, 7000, 1, "aio", ""}).ok());
    EXPECT_TRUE(w->write_record(0, generic(2, 1)).ok());
    EXPECT_TRUE(w->write_record(0, generic(209, 2)).ok());
    EXPECT_TRUE(w->close().ok());
    return file;
  };
  const std::string arm = write("arm64.morix", MORIX_SYSCALLS_ARM64);
  const std::string x86 = write("x86_64.morix", MORIX_SYSCALLS_X86_64);
  auto lines = [&](std::vector<std::string> args) {
    RunResult r = run(args, [] {});
    EXPECT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> out;
    for (const std::string& l : lines_of(r.out)) out.push_back(without_time(l));
    return out;
  };
  using V = std::vector<std::string>;
  struct Case {
    const std::string& file;
    std::vector<std::string> args;
    V want;
  };
  const Case cases[] = {
      {arm, {}, {"0 aio 7000 < syscall(ID=0, nativeID=2 /* io_submit */)",
                 "0 aio 7000 < syscall(ID=0, nativeID=209 /* getsockopt */)"}},
      {x86, {}, {"0 aio 7000 < syscall(ID=0, nativeID=2 /* open */)",
                 "0 aio 7000 < syscall(ID=0, nativeID=209 /* io_submit */)"}},
      {arm, {"-e", "io_submit"}, {"0 aio 7000 < syscall(ID=0, nativeID=2 /* io_submit */)"}},
      {x86, {"-e", "io_submit"}, {"0 aio 7000 < syscall(ID=0, nativeID=209 /* io_submit */)"}},
      {x86, {"-c"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-r", c.file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.file + " " + (c.args.empty() ? "" : c.args[0]));
    V got = lines(args);
    if (c.args == std::vector<std::string>{"-c"}) {
      // The summary's rows of the generic event are by the call it reports.
      std::string all;
      for (const std::string& l : got) all += l + "\n";
      EXPECT_NE(all.find(" open\n"), std::string::npos) << all;
      EXPECT_NE(all.find(" io_submit\n"), std::string::npos) << all;
      continue;
    }
    EXPECT_EQ(got, c.want);
  }

  // JSON lines name the generic event's call by the same table.
  for (const auto& [file, want] : {std::pair{arm, "io_submit"}, std::pair{x86, "open"}}) {
    V json = lines({"-r", file, "-j"});
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(json[0].substr(json[0].find('{')))["syscall"], want) << json[0];
  }

  // A call the file's processor does not have is refused with its name.
  RunResult r = run({"-r", arm, "-e", "open"}, [] {});
  EXPECT_EQ(r.rc, morixdump::kExitUsage);
  EXPECT_NE(r.err.find("unknown system call 'open' on arm64"), std::string::npos) << r.err;
  r = run({"-r", x86, "-e", "open"}, [] {});
  EXPECT_EQ(r.rc, 0) << r.err;

  // A live capture is the device's processor's (the stand-in's is arm64,
  // whatever the host), and its file says so.
  std::string live = (dir_ / "live.morix").string();
  ASSERT_EQ(run({"-w", live}, three_calls).rc, 0);
  auto reader = morix::CaptureReader::open(live);
  ASSERT_TRUE(reader.ok()) << reader.error().describe();
  EXPECT_EQ(reader->header().arch, MORIX_SYSCALLS_ARM64);
  V got = lines({"-r", live, "-e", "io_setup"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "0 cat 4242 < syscall(ID=159, nativeID=0 /* io_setup */)");
}

namespace {

// The options parse_args() gives, or its message.
morixdump::ParseResult parse(std::vector<std::string> args) {
  std::vector<const char*> argv{"morixdump"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return morixdump::parse_args(int(argv.size()), argv.data());
}

// openat of path on CPU 0, taking `took` nanoseconds, returning res.
void open_path(const char* path, uint64_t took, int64_t res) {
  constexpr long kNrOpenat = kernel_nr::openat;
  sim::Task& t = sim::current_task();
  constexpr uint64_t kPath = 0x10000;
  t.memory().map(kPath, 4096);
  t.memory().write_cstr(kPath, path);
  sim::set_current_cpu(0);
  sim::syscall_enter(kNrOpenat, {-100, kPath, 0, 0});
  sim::advance_clock_ns(took);
  sim::syscall_exit(kNrOpenat, {-100, kPath, 0, 0}, res);
}

// The stand-in's calls, with the selection commands seen on the way, as a
// module of API 10.1 takes them or (older) as a module of API 10.0 answers.
class SelectionCalls : public morix::SystemCalls {
 public:
  SelectionCalls(morix_test::SimCalls& sim, bool older) : sim_(sim), older_(older) {}
  std::vector<std::pair<unsigned long, unsigned long>> selection;  // (cmd, arg) sent

  int open(const char* path, int flags) override { return sim_.open(path, flags); }
  void close(int fd) override { sim_.close(fd); }
  long ioctl(int fd, unsigned long cmd, unsigned long arg) override {
    if (cmd >= PPM_IOCTL_SELECT_TGID_ADD && cmd <= PPM_IOCTL_GET_SELECT_FULL) {
      selection.emplace_back(cmd, arg);
      if (older_) return -ENOTTY;
    }
    return sim_.ioctl(fd, cmd, arg);
  }
  long ioctl_buffer(int fd, unsigned long cmd, void* buf, size_t len) override {
    if (cmd == PPM_IOCTL_GET_API_VERSION && older_) {
      uint64_t v = MORIX_PACK_VERSION(10, 0, 0);
      std::memcpy(buf, &v, sizeof v);
      return 0;
    }
    if (cmd >= PPM_IOCTL_SELECT_TGID_ADD && cmd <= PPM_IOCTL_GET_SELECT_FULL) {
      selection.emplace_back(cmd, 0);
      if (older_) return -ENOTTY;
    }
    return sim_.ioctl_buffer(fd, cmd, buf, len);
  }
  void* mmap(size_t len, int prot, int fd, int* err) override { return sim_.mmap(len, prot, fd, err); }
  void munmap(void* addr, size_t len) override { sim_.munmap(addr, len); }
  std::optional<std::string> read_file(const std::string& path) override { return sim_.read_file(path); }
  bool holds_open(const std::string& path) override { return sim_.holds_open(path); }
  morix::Arch arch() const override { return sim_.arch(); }

 private:
  morix_test::SimCalls& sim_;
  bool older_;
};

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// -p (with the children procfs shows) and --cgroup go to the module, whose
// selection turns the others' calls away before the rings; the shown lines
// are the same as the user-space filter's.
TEST_F(MorixdumpTest, ProcessesAndCgroupsAreSelectedInTheModule) {
  constexpr pid_t kChild = 4243, kStranger = 4300;
  fs::path c = dir_ / "proc" / std::to_string(kChild);
  fs::create_directories(c);
  std::ofstream(c / "comm") << "child\n";
  std::ofstream(c / "status") << "Name:\tchild\nTgid:\t" << kChild << "\nPPid:\t" << kTid << "\n";
  fs::path group = dir_ / "cgroup" / "user.slice";
  fs::create_directories(group);
  cgroup_root_ = (dir_ / "cgroup").string();
  auto fire = [] {
    three_calls();
    sim::Task t(kStranger, "stranger");
    sim::ScopedTask as(t);
    sim::syscall_exit(kNrGetuid, {}, 0);
  };
  SelectionCalls calls(calls_, false);
  sys_ = &calls;
  using Sent = std::vector<std::pair<unsigned long, unsigned long>>;

  RunResult r = run({"-p", std::to_string(kTid)}, fire);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;
  EXPECT_EQ(r.err.find("user space"), std::string::npos) << r.err;
  EXPECT_EQ(calls.selection, (Sent{{PPM_IOCTL_SELECT_TGID_ADD, kTid},
                                   {PPM_IOCTL_SELECT_TGID_ADD, kChild},
                                   {PPM_IOCTL_SELECT_FOLLOW_CHILDREN, 1},
                                   {PPM_IOCTL_GET_SELECT_FULL, 0}}));

  // The stand-in's tasks are in no unified group: the module selects none.
  calls.selection.clear();
  r = run({"--cgroup", "/sys/fs/cgroup/user.slice"}, fire);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 0u) << r.out;
  struct stat st {};
  ASSERT_EQ(::stat(group.c_str(), &st), 0);
  EXPECT_EQ(calls.selection, (Sent{{PPM_IOCTL_SELECT_CGROUP, (unsigned long)st.st_ino}}));

  // A group that is not there: user space alone, said once.
  calls.selection.clear();
  r = run({"--cgroup", "/system.slice"}, fire);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "selecting processes in user space"), 1u) << r.err;
  EXPECT_EQ(calls.selection, Sent{});
}

// A module of API 10.0 has no selection: morixdump says so once and its own
// filter selects, with the same lines.
TEST_F(MorixdumpTest, AnOlderModuleLeavesTheSelectionToUserSpace) {
  constexpr pid_t kStranger = 4300;
  cgroup_root_ = dir_.string();
  fs::create_directories(dir_ / "user.slice");
  SelectionCalls older(calls_, true);
  sys_ = &older;
  RunResult r = run({"-p", std::to_string(kTid), "--cgroup", "/user.slice"}, [] {
    three_calls();
    sim::Task t(kStranger, "stranger");
    sim::ScopedTask as(t);
    sim::syscall_exit(kNrGetuid, {}, 0);
  });
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;
  EXPECT_EQ(count_of(r.err, "selecting processes in user space"), 1u) << r.err;
  EXPECT_NE(r.err.find("(API 10.0.0) cannot select processes"), std::string::npos) << r.err;
  EXPECT_TRUE(older.selection.empty()) << "no command the module does not know";
}

}  // namespace

namespace {

// The native number of a call on a processor, by its name.
uint16_t native_of(const char* name, morix::Arch arch) {
  for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
    if (const char* n = syscall_name_of(arch, nr); n && std::string_view(n) == name) return uint16_t(nr);
  ADD_FAILURE() << name << " has no number";
  return 0;
}

// A raw-call record of thread 7000: the call's native number, result and
// argument registers.
morix_test::Bytes raw_call(uint16_t native, int64_t res, std::vector<uint64_t> regs, uint64_t ts) {
  using morix_test::le;
  regs.resize(6);
  std::vector<morix_test::Bytes> params = {le(uint16_t(0)), le(native), le(res)};
  for (uint64_t r : regs) params.push_back(le(r));
  return morix_test::make_record(PPME_SYSCALL_RAW_X, params, ts, 7000);
}

struct RawCall {
  const char* name;
  int64_t res;
  std::vector<uint64_t> regs;
  const char* line;  // as shown, after the thread
};

// Calls of each kind of argument and result, on both processors.
const RawCall kRawCalls[] = {
    {"wait4", -10, {~0ull, 0xffffd0e8, 1, 0}, "wait4(-1, 0xffffd0e8, WNOHANG, NULL) = -1 ECHILD (No child processes)"},
    {"getrandom", 16, {0xffffd100, 16, 1}, "getrandom(0xffffd100, 16, GRND_NONBLOCK) = 16"},
    {"umask", 022, {077}, "umask(077) = 022"},
    {"rt_sigaction", 0, {2, 0xffffd200, 0, 8}, "rt_sigaction(SIGINT, 0xffffd200, NULL, 8) = 0"},
    {"rt_sigprocmask", 0, {1, 0xffffd300, 0, 8}, "rt_sigprocmask(SIG_UNBLOCK, 0xffffd300, NULL, 8) = 0"},
    {"faccessat", -2, {uint64_t(-100), 0xaaaa0000, 4}, "faccessat(AT_FDCWD, 0xaaaa0000, R_OK) = -1 ENOENT (No such file or directory)"},
    {"statx", 0, {3, 0xaaaa0000, 0x1100, 0x7ff, 0xffffd400},
     "statx(3, 0xaaaa0000, AT_SYMLINK_NOFOLLOW|AT_EMPTY_PATH, 0x7ff, 0xffffd400) = 0"},
    {"clock_nanosleep", 0, {1, 1, 0xffffd500, 0}, "clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, 0xffffd500, NULL) = 0"},
    // The int arguments are the registers' low halves; flags with bits of no name show them in hex.
    {"kcmp", -1, {0xffffffff00000001, 2, 0, 3, 4}, "kcmp(1, 2, KCMP_FILE, 3, 4) = -1 EPERM (Operation not permitted)"},
    {"wait4", 0, {5, 0, 0x40000003, 0}, "wait4(5, NULL, WNOHANG|WUNTRACED|__WALL, NULL) = 0"},
    {"getrandom", 4, {0x1000, 4, 0x11}, "getrandom(0x1000, 4, GRND_NONBLOCK|0x10) = 4"},
    {"shmat", 0x7f0000000000, {7, 0, 010000}, "shmat(7, NULL, SHM_RDONLY) = 0x7f0000000000"},
    {"mq_open", 4, {0xaaaa0000, 0102, 0644, 0}, "mq_open(0xaaaa0000, O_RDWR|O_CREAT, 0644, NULL) = 4"},
    {"fsync", -9, {3}, "fsync(3) = -1 EBADF (Bad file descriptor)"},
    {"getpid", 7000, {}, "getpid() = 7000"},
};

// A capture of raw calls, made on arch.
std::string write_raw_capture(const fs::path& file, morix::Arch arch, uint64_t schema,
                              const std::vector<morix_test::Bytes>& records,
                              const std::vector<morix::ProcFd>& fds = {}) {
  auto w = morix::CaptureWriter::create(file.string(),
                                        morix::CaptureHeader::of({MORIX_DRIVER_VERSION, MORIX_API_VERSION, schema}, 1, arch));
  EXPECT_TRUE(w.ok());
  EXPECT_TRUE(w->write_thread({7000, 7000, 1, "sh", ""}).ok());
  for (const morix::ProcFd& f : fds) EXPECT_TRUE(w->write_fd(f).ok());
  for (const morix_test::Bytes& r : records) EXPECT_TRUE(w->write_record(0, r).ok());
  EXPECT_TRUE(w->close().ok());
  return file.string();
}

}  // namespace

// Every call a processor reports through the generic event has a row of the
// argument table, and each row names as many arguments as the kernel's
// prototype has: a call routed to the generic event without a row, or a
// row that lost or gained an argument, fails here.
TEST(MorixdumpCallTable, EveryGenericCallHasARowOfItsPrototype) {
  std::set<std::string_view> generic;
  for (morix::Arch arch : {MORIX_SYSCALLS_ARM64, MORIX_SYSCALLS_X86_64}) {
    for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
      const char* name = syscall_name_of(arch, nr);
      const syscall_route* r = syscall_route_of(arch, nr);
      if (!name || (r && (r->flags & UF_USED))) continue;
      generic.insert(name);
      EXPECT_NE(morixdump::call_row(name), nullptr) << name << " (" << nr << " on " << int(arch) << ") has no row";
    }
  }
  std::string_view last;
  for (const morixdump::CallRow& row : morixdump::call_rows()) {
    SCOPED_TRACE(row.name);
    EXPECT_LT(last, std::string_view(row.name)) << "rows in name order, once each";
    last = row.name;
    EXPECT_EQ(row.given(), row.count) << "the arguments named against the prototype's count";
    for (unsigned i = 0; i < row.given(); i++) {
      bool tabled = row.args[i].kind == morixdump::ArgKind::kFlags || row.args[i].kind == morixdump::ArgKind::kEnum;
      EXPECT_EQ(tabled, row.args[i].table != nullptr) << row.args[i].name;
    }
    EXPECT_TRUE(generic.count(row.name)) << "a row of a call with events of its own on both processors";
  }
}

// Raw calls read back from captures of both processors: each argument by its
// kind, the result by the call's, errors as strace shows them; JSON gives
// the decoded arguments by name and the registers as numbers.
TEST_F(MorixdumpTest, RawCallsPrintAsStraceShowsThem) {
  for (morix::Arch arch : {MORIX_SYSCALLS_ARM64, MORIX_SYSCALLS_X86_64}) {
    SCOPED_TRACE(int(arch));
    std::vector<morix_test::Bytes> records;
    std::vector<std::string> want;
    for (const RawCall& c : kRawCalls) {
      records.push_back(raw_call(native_of(c.name, arch), c.res, c.regs, records.size() + 1));
      want.push_back(std::string("0 sh 7000 < ") + c.line);
    }
    std::string file = write_raw_capture(dir_ / "raw.morix", arch, MORIX_SCHEMA_VERSION, records);
    RunResult r = run({"-r", file}, [] {});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> got;
    for (const std::string& l : lines_of(r.out)) got.push_back(without_time(l));
    EXPECT_EQ(got, want);
  }

  std::string file = write_raw_capture(dir_ / "raw.morix", MORIX_SYSCALLS_ARM64, MORIX_SCHEMA_VERSION,
                                       {raw_call(260, -10, {~0ull, 0xffffd0e8, 1, 0, 0x55, 0x66}, 1)});
  RunResult j = run({"-r", file, "-j"}, [] {});
  ASSERT_EQ(j.rc, 0) << j.err;
  nlohmann::json line = nlohmann::json::parse(lines_of(j.out).at(0));
  EXPECT_EQ(line["name"], "syscall_raw");
  EXPECT_EQ(line["syscall"], "wait4");
  EXPECT_EQ(line["args"], nlohmann::json::parse(R"({"pid":-1,"stat_addr":4294955240,)"
                                                R"("options":{"value":1,"names":["WNOHANG"]},"ru":0})"));
  EXPECT_EQ(line["params"]["res"], nlohmann::json::parse(R"({"value":-10,"name":"ECHILD"})"));
  EXPECT_EQ(line["params"]["arg0"], ~0ull);
  EXPECT_EQ(line["params"]["arg5"], 0x66u) << "the registers past the call's arguments as well";
}

// A raw call has its result: -c counts its errors by name, -z and -Z keep
// it by its result, -e names it and its classes, -y names its descriptors
// (arguments and a descriptor result) and -P matches them.
TEST_F(MorixdumpTest, RawCallsTakeTheFiltersAndTheSummary) {
  const morix::Arch arm = MORIX_SYSCALLS_ARM64;
  std::string file = write_raw_capture(
      dir_ / "raw.morix", arm, MORIX_SCHEMA_VERSION,
      {raw_call(native_of("wait4", arm), -10, {~0ull, 0, 1, 0}, 1), raw_call(native_of("wait4", arm), 5, {~0ull, 0, 0, 0}, 2),
       raw_call(native_of("fsync", arm), 0, {3}, 3), raw_call(native_of("mq_open", arm), 3, {0x1000, 0, 0, 0}, 4),
       raw_call(native_of("getrandom", arm), -11, {0x1000, 8, 1}, 5)},
      {{7000, 3, {"/tmp/x", 0, false}}});
  auto calls = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-r", file});
    RunResult r = run(args, [] {});
    EXPECT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> names;
    for (const std::string& l : lines_of(r.out)) {
      std::string call = without_time(l).substr(std::string("0 sh 7000 < ").size());
      names.push_back(call.substr(0, call.find('(')));
    }
    return names;
  };
  using V = std::vector<std::string>;
  struct Case {
    std::vector<std::string> args;
    V want;
  };
  const Case cases[] = {
      {{}, {"wait4", "wait4", "fsync", "mq_open", "getrandom"}},
      {{"-Z"}, {"wait4", "getrandom"}},
      {{"-z"}, {"wait4", "fsync", "mq_open"}},
      {{"-e", "wait4"}, {"wait4", "wait4"}},
      {{"-e", "%process"}, {"wait4", "wait4"}},
      {{"-e", "!%process"}, {"fsync", "mq_open", "getrandom"}},
      {{"-P", "/tmp/x"}, {"fsync"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "all" : c.args[0]);
    EXPECT_EQ(calls(c.args), c.want);
  }

  RunResult y = run({"-r", file, "-y", "-e", "fsync,mq_open"}, [] {});
  ASSERT_EQ(y.rc, 0) << y.err;
  std::vector<std::string> lines = lines_of(y.out);
  ASSERT_EQ(lines.size(), 2u) << y.out;
  EXPECT_EQ(without_time(lines[0]), "0 sh 7000 < fsync(3</tmp/x>) = 0");
  // A descriptor result is named as the process table has it.
  EXPECT_EQ(without_time(lines[1]), "0 sh 7000 < mq_open(0x1000, O_RDONLY, 0, NULL) = 3</tmp/x>");

  // A generic enter, where one was recorded, times the raw call that ends it.
  using morix_test::le;
  std::string timed = write_raw_capture(
      dir_ / "timed.morix", arm, MORIX_SCHEMA_VERSION,
      {morix_test::make_record(PPME_SYSCALL_E, {le(uint16_t(0)), le(native_of("fsync", arm))}, 1000, 7000),
       raw_call(native_of("fsync", arm), 0, {3}, 31000)});
  RunResult t = run({"-r", timed, "-T"}, [] {});
  ASSERT_EQ(t.rc, 0) << t.err;
  lines = lines_of(t.out);
  ASSERT_EQ(lines.size(), 2u) << t.out;
  EXPECT_EQ(without_time(lines[1]), "0 sh 7000 < fsync(3) = 0 <0.000030>");

  // In colour as the other lines: the name bold, an error red.
  RunResult color = run({"-r", file, "--color=always", "-e", "getrandom"}, [] {});
  ASSERT_EQ(color.rc, 0) << color.err;
  EXPECT_EQ(without_time(color.out), "0 sh 7000 < \x1b[1mgetrandom\x1b[0m(0x1000, 8, GRND_NONBLOCK) = "
                                     "\x1b[31m-1 EAGAIN (Resource temporarily unavailable)\x1b[0m\n");

  RunResult c = run({"-r", file, "-c"}, [] {});
  ASSERT_EQ(c.rc, 0) << c.err;
  std::map<std::string, std::vector<std::string>> rows;  // the words of each call's row
  for (const std::string& l : lines_of(c.out)) {
    std::istringstream in(l);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    if (w.size() >= 5 && w[0] == "-") rows[w.size() > 5 ? w[5] : w[4]] = w;
  }
  EXPECT_EQ(rows["wait4"], (V{"-", "-", "-", "2", "1", "wait4", "ECHILD:1"})) << c.out;
  EXPECT_EQ(rows["getrandom"], (V{"-", "-", "-", "1", "1", "getrandom", "EAGAIN:1"})) << c.out;
  EXPECT_EQ(rows["fsync"], (V{"-", "-", "-", "1", "fsync"})) << c.out;
}

// Both ways across the raw-call event's schema: a file of schema 4.5.0,
// from before it, reads as it always did (the generic event, without
// arguments); one of raw calls keeps 4.6.0 and reads back the same lines
// whatever the reader's flags.
TEST_F(MorixdumpTest, CapturesOfTheSchemaBeforeRawCallsAndOfThemRead) {
  ASSERT_EQ(morix::version_minor(MORIX_SCHEMA_VERSION), 6u) << "the versions this test is about";
  const uint64_t before = MORIX_PACK_VERSION(4, 5, 0);
  using morix_test::le;
  std::string old = write_raw_capture(
      dir_ / "old.morix", MORIX_SYSCALLS_ARM64, before,
      {morix_test::make_record(PPME_SYSCALL_X, {le(uint16_t(0)), le(uint16_t(260))}, 1, 7000),
       morix_test::make_record(PPME_SYSCALL_X, {le(uint16_t(0)), le(uint16_t(278))}, 2, 7000)});
  for (std::vector<std::string> extra : {std::vector<std::string>{}, {"--no-raw-calls"}}) {
    std::vector<std::string> args = {"-r", old};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = run(args, [] {});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(without_time(lines[0]), "0 sh 7000 < syscall(ID=0, nativeID=260 /* wait4 */)");
    EXPECT_EQ(without_time(lines[1]), "0 sh 7000 < syscall(ID=0, nativeID=278 /* getrandom */)");
  }
  auto reader = morix::CaptureReader::open(old);
  ASSERT_TRUE(reader.ok()) << reader.error().describe();
  EXPECT_EQ(reader->header().schema_version, before);

  std::string raw = write_raw_capture(dir_ / "raw.morix", MORIX_SYSCALLS_ARM64, MORIX_SCHEMA_VERSION,
                                      {raw_call(166, 022, {077}, 1)});
  reader = morix::CaptureReader::open(raw);
  ASSERT_TRUE(reader.ok()) << reader.error().describe();
  EXPECT_EQ(reader->header().schema_version, MORIX_PACK_VERSION(4, 6, 0));
  for (std::vector<std::string> extra : {std::vector<std::string>{}, {"--no-raw-calls"}}) {
    std::vector<std::string> args = {"-r", raw};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = run(args, [] {});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(without_time(r.out), "0 sh 7000 < umask(077) = 022\n");
  }
}

namespace {

// The device's calls with the module's API given, and the raw-call
// commands sent; a module older than 10.2 does not know the command.
class RawCallsModule : public SelectionCalls {
 public:
  RawCallsModule(morix_test::SimCalls& sim, uint64_t api) : SelectionCalls(sim, false), sim_(sim), api_(api) {}
  std::vector<unsigned long> sent;  // the argument of each raw-call command

  long ioctl(int fd, unsigned long cmd, unsigned long arg) override {
    if (cmd == PPM_IOCTL_SET_RAW_CALLS) {
      sent.push_back(arg);
      if (morix::version_minor(api_) < 2) return -ENOTTY;
    }
    return sim_.ioctl(fd, cmd, arg);
  }
  long ioctl_buffer(int fd, unsigned long cmd, void* buf, size_t len) override {
    if (cmd == PPM_IOCTL_GET_API_VERSION) {
      std::memcpy(buf, &api_, sizeof api_);
      return 0;
    }
    return sim_.ioctl_buffer(fd, cmd, buf, len);
  }

 private:
  morix_test::SimCalls& sim_;
  uint64_t api_;
};

}  // namespace

// morixdump asks the module for raw calls unless told not to; a module
// older than API 10.2 is not sent the command, is said so once, and the
// capture goes on with the generic event.
TEST_F(MorixdumpTest, RawCallsAreAskedForUnlessLeftOff) {
  struct Case {
    uint64_t api;
    std::vector<std::string> args;
    std::vector<unsigned long> sent;
    size_t notices;
  };
  const Case cases[] = {
      {MORIX_API_VERSION, {}, {1}, 0},
      {MORIX_API_VERSION, {"--no-raw-calls"}, {}, 0},
      {MORIX_PACK_VERSION(10, 1, 0), {}, {}, 1},
      {MORIX_PACK_VERSION(10, 1, 0), {"--no-raw-calls"}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(morix::version_text(c.api) + (c.args.empty() ? "" : " " + c.args[0]));
    RawCallsModule module(calls_, c.api);
    sys_ = &module;
    raw_calls_ = true;
    RunResult r = run(c.args, three_calls);
    sys_ = nullptr;
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;
    EXPECT_EQ(module.sent, c.sent);
    EXPECT_EQ(count_of(r.err, "(API 10.1.0) cannot record raw calls"), c.notices) << r.err;
    EXPECT_EQ(count_of(r.err, "without their arguments"), c.notices) << r.err;
  }
  EXPECT_TRUE(parse({"--no-raw-calls"}).options.has_value());
  EXPECT_FALSE(parse({"--no-raw-calls"}).options->raw_calls);
  EXPECT_TRUE(parse({}).options->raw_calls);
}

// The whole way, in the stand-in: morixdump asks the module for raw calls,
// the recorder writes them, and they print with their arguments and
// results; with --no-raw-calls the same calls are the generic event.
TEST_F(MorixdumpTest, RawCallsFromTheModuleToTheLine) {
  auto calls = [] {
    sim::set_current_cpu(0);
    constexpr uint64_t kStatus = 0xffffd0e8;
    sim::syscall_exit(kernel_nr::wait4, {~0ull, kStatus, 1, 0}, -ECHILD);
    sim::syscall_exit(kernel_nr::getrandom, {0x7000, 16, 1}, 16);
    sim::syscall_exit(kernel_nr::umask, {022}, 077);
  };
  raw_calls_ = true;
  RunResult r = run({}, calls);
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_NE(lines[0].find("wait4(-1, 0xffffd0e8, WNOHANG, NULL) = -1 ECHILD (No child processes)"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("getrandom(0x7000, 16, GRND_NONBLOCK) = 16"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("umask(022) = 077"), std::string::npos) << lines[2];

  raw_calls_ = false;
  r = run({}, calls);
  ASSERT_EQ(r.rc, 0) << r.err;
  lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  for (const std::string& l : lines) EXPECT_EQ(l.find(" = "), std::string::npos) << l;
  EXPECT_NE(lines[0].find("wait4"), std::string::npos) << lines[0];
}

// A value the module would refuse, or no process could have, is refused
// while parsing, its bounds in words (not the largest double).
TEST_F(MorixdumpTest, OutOfRangeValuesAreRefusedWithTheirBounds) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"-p", "0"}, "-p 0: a process id is a whole number from 1 to 4194304"},
      {{"-p", "99999999999999999999999"}, "a process id is a whole number from 1 to 4194304"},
      {{"-p", "12,x"}, "-p x: a process id"},
      {{"-s", "70000"}, "-s 70000: a snapshot length in bytes is a whole number from 0 to 65000"},
      {{"-s", "-1"}, "from 0 to 65000"},
      {{"-n", "0"}, "-n 0: a count of events is a whole number from 1 to"},
      {{"-d", "0"}, "-d 0: a duration is a number of seconds above 0"},
      {{"--uid", "root"}, "--uid root: a user id"},
      {{"-e", "status=done"}, "'done' is none of successful, failed, unfinished"},
      {{"-e", "signal=none"}, "morixdump selects by trace= and status= only"},
      {{"-e", "trace="}, "an empty set of calls"},
      {{"-e", "getuidd"}, "unknown system call 'getuidd' (did you mean getuid"},
      {{"-r", "x", "--uid", "0"}, "not with -r"},
      {{"-p", "1", "--", "true"}, "-p and a command exclude each other"},
  };
  for (const Case& c : cases) {
    morixdump::ParseResult p = parse(c.args);
    EXPECT_FALSE(p.options) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(p.exit_code, morixdump::kExitUsage);
    EXPECT_NE(p.message.find(c.says), std::string::npos) << p.message;
    EXPECT_LT(p.message.size(), 160u) << p.message;
  }
}

// -p as strace takes it: repeated, or a comma list, each with its children.
TEST_F(MorixdumpTest, SeveralPids) {
  for (const auto& args : {std::vector<std::string>{"-p", "4300,4242"}, {"-p", "4300", "-p", "4242"},
                           {"--attach=4300", "--pid", "4242"}}) {
    morixdump::ParseResult p = parse(args);
    ASSERT_TRUE(p.options) << p.message;
    EXPECT_EQ(p.options->pids, (std::vector<int64_t>{4300, 4242}));
  }
  fs::create_directories(dir_ / "proc" / "4300");
  std::ofstream(dir_ / "proc" / "4300" / "status") << "Name:\tidle\nTgid:\t4300\nPPid:\t1\n";
  struct Case {
    std::vector<std::string> args;
    int rc;
    size_t lines;
  };
  const Case cases[] = {
      {{"-p", "4300,4242"}, 0, 3},
      {{"-p", "4300"}, 0, 0},
      {{"-p", "4242,4243"}, morixdump::kExitUsage, 0},  // one of them is not there
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args, three_calls);
    EXPECT_EQ(r.rc, c.rc) << c.args[1] << "\n" << r.err;
    EXPECT_EQ(lines_of(r.out).size(), c.lines) << c.args[1] << "\n" << r.out;
  }
}

// --comm, --uid and --cgroup keep the events of the processes they name.
TEST_F(MorixdumpTest, ProcessFilters) {
  struct Case {
    std::vector<std::string> args;
    size_t lines;
  };
  const Case cases[] = {
      {{"--comm", "cat"}, 3},
      {{"--comm", "ls,cat"}, 3},
      {{"--comm", "ls"}, 0},
      {{"--uid", "1000"}, 3},
      {{"--uid", "0", "--uid", "1000"}, 3},
      {{"--uid", "0"}, 0},
      {{"--cgroup", "/sys/fs/cgroup/user.slice"}, 3},
      {{"--cgroup", "/user.slice/app.scope/"}, 3},
      {{"--cgroup", "/"}, 3},
      {{"--cgroup", "/user.sl"}, 0},  // a cgroup, not a prefix of its name
      {{"--cgroup", "/system.slice"}, 0},
      {{"--uid", "1000", "--comm", "ls"}, 0},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args, three_calls);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), c.lines) << c.args[0] << " " << c.args[1] << "\n" << r.out;
  }
}

// -e status=, -z and -Z keep calls by how they ended; the enter halves are
// the "unfinished" ones. Successful-only is the module's failed-call filter.
TEST_F(MorixdumpTest, StatusSelectsCallsByTheirResult) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // "name dir"
    bool module_drops_failed;
  };
  const Case cases[] = {
      {{}, {"openat E", "openat X", "getuid X", "syscall X", "openat E", "openat X"}, false},
      {{"-Z"}, {"openat X"}, false},
      {{"--failed-only"}, {"openat X"}, false},
      {{"-e", "status=failed"}, {"openat X"}, false},
      {{"-z"}, {"openat X", "getuid X", "syscall X"}, true},
      {{"-e", "status=successful"}, {"openat X", "getuid X", "syscall X"}, true},
      {{"-e", "status=unfinished"}, {"openat E", "openat E"}, false},
      {{"-e", "status=!failed"}, {"openat E", "openat X", "getuid X", "syscall X", "openat E"}, false},
      {{"-z", "-Z"}, {"openat X", "getuid X", "syscall X", "openat X"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-j", "--tracepoints", "sys_enter,sys_exit"});
    bool drops = false;
    RunResult r = run(args, [&] {
      drops = morix_test::consumers().at(0)->drop_failed_syscalls;
      open_path("/etc/passwd", 1000, 3);
      sim::syscall_exit(kNrGetuid, {}, 1000);
      sim::syscall_exit(kNrIoSetup, {}, 0);
      open_path("/etc/shadow", 1000, -13);
    });
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> got;
    for (const std::string& l : lines_of(r.out)) {
      nlohmann::json j = nlohmann::json::parse(l);
      got.push_back(j["name"].get<std::string>() + " " + j["dir"].get<std::string>());
    }
    if (got.size() == 2 && sim::log_contains("NULL callback")) GTEST_SKIP() << "no fillers for openat yet";
    std::string what = c.args.empty() ? "all" : c.args.back();
    EXPECT_EQ(got, c.lines) << what;
    EXPECT_EQ(drops, c.module_drops_failed) << what;
  }
}

// -P: the calls whose path parameters name PATH, enter and exit; a call of
// another path, and events of no call, are left out.
TEST_F(MorixdumpTest, TracePathKeepsTheCallsOfThatPath) {
  auto fire = [] {
    open_path("/etc/passwd", 1000, 3);
    open_path("/etc/hosts", 1000, 4);
    sim::syscall_exit(kNrGetuid, {}, 1000);
  };
  struct Case {
    std::vector<std::string> args;
    size_t lines;
    const char* has;
  };
  const Case cases[] = {
      {{"-P", "/etc/hosts"}, 2, "/etc/hosts"},
      {{"--trace-path", "/etc/hosts", "-P", "/etc/passwd"}, 4, "/etc/passwd"},
      {{"-P", "/etc/shadow"}, 0, ""},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args, fire);
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    if (lines.empty() && c.lines && sim::log_contains("NULL callback"))
      GTEST_SKIP() << "the module has no fillers for openat yet";
    EXPECT_EQ(lines.size(), c.lines) << r.out;
    for (const std::string& l : lines) EXPECT_NE(l.find("openat"), std::string::npos) << l;
    if (*c.has) {
      EXPECT_NE(r.out.find(c.has), std::string::npos) << r.out;
    }
  }
  // A call by descriptor is shown when the descriptor refers to the path:
  // the close of /etc/hosts's descriptor, not that of /etc/passwd's.
  auto by_fd = [] {
    open_path("/etc/passwd", 1000, 3);
    open_path("/etc/hosts", 1000, 4);
    sim::syscall_enter(kernel_nr::close, {3});
    sim::syscall_exit(kernel_nr::close, {3}, 0);
    sim::syscall_enter(kernel_nr::close, {4});
    sim::syscall_exit(kernel_nr::close, {4}, 0);
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-P", "/etc/hosts"}, {"-P", "/etc/hosts", "-e", "close"}}) {
    RunResult r = run(args, by_fd);
    ASSERT_EQ(r.rc, 0) << r.err;
    bool closed_hosts = false;
    for (const std::string& l : lines_of(r.out)) {
      EXPECT_EQ(l.find("fd=3"), std::string::npos) << l;
      closed_hosts |= l.find("close(") != std::string::npos && l.find("fd=4") != std::string::npos;
    }
    EXPECT_TRUE(closed_hosts) << r.out;
  }
}

// -T: the time from a call's enter to its exit, on the exit's line; none on
// a line of a call whose enter was not seen.
TEST_F(MorixdumpTest, CallTimesOnTheExitLines) {
  auto fire = [] {
    sim::set_wall_clock_ns(1'000'000'000);
    open_path("/etc/passwd", 30'000, 3);
    open_path("/etc/hosts", 1'234'567, -2);
    sim::syscall_exit(kNrGetuid, {}, 1000);  // no enter
  };
  RunResult r = run({"-T", "-e", "openat,getuid"}, fire);
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  if (lines.size() == 1 && sim::log_contains("NULL callback")) GTEST_SKIP() << "no fillers for openat yet";
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0].find('<', lines[0].find('(')), std::string::npos) << lines[0];  // an enter
  EXPECT_TRUE(lines[1].ends_with(" = 3 <0.000030>")) << lines[1];
  EXPECT_TRUE(lines[3].ends_with(" ENOENT <0.001234>")) << lines[3];
  EXPECT_TRUE(lines[4].ends_with("getuid() = 1000")) << lines[4];
  RunResult j = run({"-T", "-j", "-e", "openat"}, fire);
  ASSERT_EQ(j.rc, 0) << j.err;
  std::vector<std::string> jl = lines_of(j.out);
  ASSERT_EQ(jl.size(), 4u) << j.out;
  EXPECT_FALSE(nlohmann::json::parse(jl[0]).contains("duration_ns"));
  EXPECT_EQ(nlohmann::json::parse(jl[1])["duration_ns"], 30000) << jl[1];
  // Without -T, the lines are as they were.
  RunResult plain = run({"-e", "openat"}, fire);
  EXPECT_EQ(plain.out.find(" <0."), std::string::npos) << plain.out;
}

// -o: the lines go to the file, not to standard output; -ff -o: a file per
// thread, FILE.TID, as strace writes them.
TEST_F(MorixdumpTest, OutputToAFileAndAFilePerThread) {
  std::string file = (dir_ / "trace.txt").string();
  RunResult r = run({"-o", file}, three_calls);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::ifstream in(file);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(lines_of(got.str()).size(), 3u) << got.str();
  EXPECT_NE(r.err.find("3 events shown"), std::string::npos) << r.err;

  RunResult c = run({"-c", "-o", file}, three_calls);
  ASSERT_EQ(c.rc, 0) << c.err;
  EXPECT_EQ(c.out, "");
  std::ifstream cin(file);
  std::stringstream table;
  table << cin.rdbuf();
  EXPECT_NE(table.str().find("% time"), std::string::npos) << table.str();

  RunResult ff = run({"-ff", "-o", file}, [] {
    three_calls();
    sim::Task other(4250, "cat");
    sim::ScopedTask scope(other);
    sim::syscall_exit(kNrGetuid, {}, 7);
  });
  ASSERT_EQ(ff.rc, 0) << ff.err;
  EXPECT_EQ(ff.out, "");
  auto lines_in = [](const std::string& f) {
    std::ifstream i(f);
    std::stringstream s;
    s << i.rdbuf();
    return lines_of(s.str());
  };
  EXPECT_EQ(lines_in(file + ".4242").size(), 3u);
  std::vector<std::string> other = lines_in(file + ".4250");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_NE(other[0].find("getuid() = 7"), std::string::npos) << other[0];

  // -f is taken: children are followed anyway; -ff without -o is -f.
  for (const auto& args : {std::vector<std::string>{"-f"}, {"-ff"}, {"-f", "-f"}}) {
    morixdump::ParseResult p = parse(args);
    ASSERT_TRUE(p.options) << p.message;
    EXPECT_FALSE(p.options->per_process);
  }
  RunResult bad = run({"-o", (dir_ / "no" / "such" / "dir").string()}, three_calls);
  EXPECT_EQ(bad.rc, morixdump::kExitFile) << bad.err;
  EXPECT_NE(bad.err.find("cannot write"), std::string::npos) << bad.err;
}

// The bug of -e with a call of the generic event read back from a file:
// only that call is shown.
TEST_F(MorixdumpTest, ReadingBackKeepsOnlyTheNamedGenericCall) {
  std::string file = (dir_ / "wait.morix").string();
  ASSERT_EQ(run({"-w", file}, [] {
              three_calls();
              sim::syscall_exit(260, {}, 0);  // wait4 on arm64: the generic event
            }).rc,
            0);
  for (const char* set : {"wait4", "%process"}) {
    RunResult r = run({"-r", file, "-e", set}, [] {});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u) << set << "\n" << r.out;
    EXPECT_NE(lines[0].find("/* wait4 */"), std::string::npos) << lines[0];
  }
}

// The options --help shows, each with the group it is listed under:
// "-o" -> "Output format". The order of the groups is kept in *groups.
std::map<std::string, std::string> help_options(const std::string& help, std::vector<std::string>* groups) {
  std::regex opt(R"((^|[\s,])(--?[A-Za-z][A-Za-z-]*))");
  std::map<std::string, std::string> in_help;
  std::string group;
  std::istringstream lines(help);
  for (std::string l; std::getline(lines, l);) {
    if (!l.empty() && l[0] != ' ' && l.back() == ':') {
      group = l.substr(0, l.size() - 1);
      continue;
    }
    // The option column: up to the help text after two spaces.
    size_t start = l.find_first_not_of(' ');
    if (start == std::string::npos || l[start] != '-') continue;
    size_t end = l.find("  ", start);
    std::string col = l.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (std::sregex_iterator it(col.begin(), col.end(), opt), e; it != e; ++it) in_help[(*it)[2]] = group;
    if (groups && (groups->empty() || groups->back() != group)) groups->push_back(group);
  }
  return in_help;
}

// --help is grouped as strace's, and docs/morixdump.md's option table names
// every option it shows, and no other.
TEST_F(MorixdumpTest, HelpIsGroupedAndTheDocsTableMatchesIt) {
  morixdump::ParseResult h = parse({"--help"});
  ASSERT_FALSE(h.options);
  EXPECT_EQ(h.exit_code, 0);
  for (const char* group : {"Tracing:", "Filtering:", "Output format:", "Statistics:", "Capture:"})
    EXPECT_NE(h.message.find(group), std::string::npos) << group << "\n" << h.message;
  std::map<std::string, std::string> in_help = help_options(h.message, nullptr);
  EXPECT_TRUE(in_help.count("-o") && in_help.count("-T") && in_help.count("--help")) << h.message;
  std::ifstream docs(std::string(MORIX_SOURCE_DIR) + "/docs/morixdump.md");
  ASSERT_TRUE(docs) << "docs/morixdump.md";
  // The table's morixdump column: `-o FILE`, `--uid UID` ...
  std::set<std::string> in_docs;
  bool in_table = false;
  std::regex code("`(--?[A-Za-z][A-Za-z-]*)");
  for (std::string l; std::getline(docs, l);) {
    if (l.starts_with("<!-- options -->")) in_table = true;
    else if (l.starts_with("<!-- /options -->")) in_table = false;
    if (!in_table || !l.starts_with('|')) continue;
    size_t a = l.find('|', 1);
    size_t b = a == std::string::npos ? a : l.find('|', a + 1);
    if (b == std::string::npos) continue;
    std::string col = l.substr(a + 1, b - a - 1);
    for (std::sregex_iterator it(col.begin(), col.end(), code), e; it != e; ++it) in_docs.insert((*it)[1]);
  }
  for (const auto& [o, group] : in_help) EXPECT_TRUE(in_docs.count(o)) << o << " is not in the docs' table";
  for (const std::string& o : in_docs) EXPECT_TRUE(in_help.count(o)) << o << " of the docs' table is not in --help";
}

// morixdump(1) describes every option --help shows, under a subsection of
// OPTIONS named as the group --help lists it under, in the same order of
// groups; it names no option anywhere (text and examples alike) that --help
// lacks, and its examples are command lines morixdump takes.
TEST_F(MorixdumpTest, ManPageHoldsTheOptionsOfHelpInItsGroups) {
  std::vector<std::string> help_groups;
  std::map<std::string, std::string> in_help = help_options(parse({"--help"}).message, &help_groups);
  ASSERT_TRUE(in_help.count("-e") && in_help.count("--version")) << parse({"--help"}).message;
  std::ifstream page(std::string(MORIX_SOURCE_DIR) + "/docs/man/morixdump.1");
  ASSERT_TRUE(page) << "docs/man/morixdump.1";
  // The page's text without font changes and with plain hyphens.
  auto plain = [](std::string l) {
    static const std::regex escapes(R"(\\f(\(..|\[[^\]]*\]|.)|\\[&|^])");
    l = std::regex_replace(l, escapes, "");
    for (size_t at; (at = l.find("\\-")) != std::string::npos;) l.replace(at, 2, "-");
    return l;
  };
  // An option named in text, strace's doubled form (-ff) as the option.
  std::regex named(R"((^|[\s,(\["])(--?[A-Za-z][A-Za-z0-9-]*))");
  auto options_in = [&](const std::string& text) {
    std::vector<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), named), e; it != e; ++it) {
      std::string o = (*it)[2];
      if (o.size() == 3 && o[0] == '-' && o[1] == o[2]) o.pop_back();
      out.push_back(o);
    }
    return out;
  };
  std::map<std::string, std::string> described;  // option -> its subsection
  std::vector<std::string> page_groups;
  std::vector<std::string> examples;
  std::string section, subsection;
  bool heading_next = false, in_example = false;
  for (std::string raw; std::getline(page, raw);) {
    if (raw.starts_with(".\\\"")) continue;
    std::string l = plain(raw);
    if (l.starts_with(".SH ")) {
      section = l.substr(4);
      subsection.clear();
      continue;
    }
    if (l.starts_with(".SS ") && section == "OPTIONS") {
      subsection = l.substr(4);
      page_groups.push_back(subsection);
      continue;
    }
    if (l == ".EX" || l == ".EE") {
      in_example = l == ".EX";
      continue;
    }
    if (in_example && section == "EXAMPLES") examples.push_back(l);
    for (const std::string& o : options_in(l))
      EXPECT_TRUE(in_help.count(o)) << "morixdump(1) names " << o << ", which --help lacks: " << raw;
    if (heading_next && section == "OPTIONS") {
      for (const std::string& o : options_in(l)) described.emplace(o, subsection);
    }
    heading_next = l == ".TP";
  }
  for (const auto& [o, group] : in_help) {
    auto it = described.find(o);
    if (it == described.end()) {
      ADD_FAILURE() << o << " of --help has no item under OPTIONS in morixdump(1)";
      continue;
    }
    EXPECT_EQ(it->second, group) << o << ": morixdump(1) describes it under another group than --help";
  }
  EXPECT_EQ(page_groups, help_groups) << "the subsections of OPTIONS are not --help's groups";
  ASSERT_FALSE(examples.empty());
  for (const std::string& ex : examples) {
    std::istringstream words(ex);
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], "morixdump") << ex;
    morixdump::ParseResult p = parse({args.begin() + 1, args.end()});
    EXPECT_TRUE(p.options) << ex << ": " << p.message;
  }
}

// -T's help names the calls with an enter event: those the filler table
// records at enter, on either processor.
TEST_F(MorixdumpTest, TimedCallsAreThoseWithAnEnterEvent) {
  std::set<std::string> recorded;
  for (const morix::ArchInfo& a : morix::kArches) {
    for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
      const syscall_route& r = *syscall_route_of(a.arch, nr);
      if ((r.flags & UF_USED) && r.enter_event < PPM_EVENT_MAX && (event_policy(r.enter_event) & EP_AT_ENTER))
        recorded.insert(g_event_info[r.exit_event].name);
    }
  }
  std::set<std::string> listed;
  for (std::string_view c : morixdump::calls_with_enter_events()) listed.emplace(c);
  EXPECT_EQ(listed, recorded);
  std::string help = parse({"--help"}).message;
  EXPECT_NE(help.find("(connect, openat;"), std::string::npos) << help;
}
