// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The library's devices: against the module on the simulated kernel,
// through that kernel's system calls (open, mappings, every command and its
// refusals, the thread list protocol), and over scripted system calls
// (errno to error kinds, offline CPUs, cleanup after a failed open).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/device.h"
#include "lib/merge.h"
#include "support/kernel_nr.h"
#include "sim.h"
#include "support/consumer_env.h"
#include "support/sim_calls.h"

namespace {

using morix::ErrorKind;
using morix::Status;
using morix_test::consumer_of;
using morix_test::ring_of;

// The ring size in both halves of the tests: the module is loaded with it, and the fake's ring
// size file gives the same 16384. It has to be a power of two, because the device refuses other
// sizes.
constexpr uint32_t kDim = 16384;
constexpr long kNrChdir = kernel_nr::chdir;

std::string kind_name(ErrorKind k) { return std::string(morix::error_kind_name(k)); }

// Success, or the error's description.
template <class R>
::testing::AssertionResult succeeded(const R& r) {
  if (r.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << r.error().describe();
}

// Works for a Status and for an Expected alike, since it uses only ok() and error(). Success is
// ruled out first, so error() is read only from a result that has one.
template <class R>
::testing::AssertionResult fails_with(const R& r, ErrorKind want) {
  if (r.ok()) return ::testing::AssertionFailure() << "succeeded";
  if (r.error().kind != want)
    return ::testing::AssertionFailure() << "wanted " << kind_name(want) << ", got "
                                         << r.error().describe();
  return ::testing::AssertionSuccess();
}

// Both macros evaluate their expression once and print its text on failure. ASSERT_OK returns from
// the function it stands in, so it fits only functions and lambdas that return void, and inside a
// lambda it ends the lambda but not the test.
#define EXPECT_ERROR_KIND(expr, want) EXPECT_TRUE(fails_with((expr), (want))) << #expr
#define ASSERT_OK(expr) ASSERT_TRUE(succeeded(expr)) << #expr

// ---- over the module --------------------------------------------------------

class ModuleDeviceTest : public ::testing::Test {
 protected:
  // Four CPUs are possible and two of them, 0 and 1, are online. The CPUs are set before the load,
  // so the module starts with them.
  void SetUp() override {
    sim::set_cpus(4, 2);
    ASSERT_EQ(sim::load_module(args_), 0);
  }
  // The device is closed before the unload, so that no file or mapping of the session is left when
  // the module goes. The unload must succeed, so a test that unloads the module itself has to load
  // it again before it ends.
  void TearDown() override {
    dev_.close();
    EXPECT_EQ(sim::unload_module(), 0);
  }

  // The order of these members matters: calls_ takes the address of owner_, and dev_ takes its
  // options from calls_. They are built from top to bottom and destroyed in reverse, so the device
  // goes before what it uses.
  sim::ModuleArgs args_ = {{"g_buffer_bytes_dim", std::to_string(kDim)}};
  sim::Task owner_{2000, "capture"};
  morix_test::SimCalls calls_{&owner_};
  morix::Device dev_{calls_.options()};
};

TEST_F(ModuleDeviceTest, OpenMapsTheRingOfEveryOnlineCpu) {
  ASSERT_OK(dev_.open());
  EXPECT_TRUE(dev_.is_open());
  EXPECT_EQ(dev_.possible_cpus(), 4u);
  ASSERT_EQ(dev_.rings().size(), 2u);
  // The kernel's side of the session, found through the task that opened it. It is there only
  // while the device is open: after the close below the same lookup gives null.
  capture_consumer* c = consumer_of(owner_);
  ASSERT_NE(c, nullptr);
  for (unsigned cpu : {0u, 1u}) {
    SCOPED_TRACE("cpu " + std::to_string(cpu));
    const morix::RingMapping* r = dev_.ring(cpu);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cpu, cpu);
    EXPECT_EQ(r->dim, kDim);
    // The mappings show the kernel's ring: info both ways, the data twice.
    ring_context* k = ring_of(c, cpu);
    // The values differ per CPU (100 and 101 here, 0x5a and 0x5b in the data), so a ring mapped
    // for the wrong CPU would show.
    k->info->head = 100 + cpu;
    EXPECT_EQ(r->info->head, 100 + cpu);
    r->info->tail = 50;
    EXPECT_EQ(k->info->tail, 50u);
    k->buffer[7] = char(0x5a + cpu);
    EXPECT_EQ(r->data[7], 0x5a + cpu);
    // The data is mapped twice in a row, so byte 16384 + 7 is byte 7 again. A record that runs
    // over the end of the ring can thus be read as one piece.
    EXPECT_EQ(r->data[kDim + 7], 0x5a + cpu);
  }
  EXPECT_EQ(dev_.ring(2), nullptr);  // offline
  EXPECT_EQ(dev_.ring(4), nullptr);  // not a CPU

  dev_.close();
  EXPECT_FALSE(dev_.is_open());
  EXPECT_TRUE(dev_.rings().empty());
  EXPECT_EQ(consumer_of(owner_), nullptr);
  EXPECT_EQ(sim::open_files(), 0u);
  EXPECT_EQ(sim::user_mappings(), 0u);
  // A closed device opens again, as a new session.
  ASSERT_OK(dev_.open());
  EXPECT_EQ(dev_.rings().size(), 2u);
}

TEST_F(ModuleDeviceTest, OpenErrors) {
  // Another process, with system calls of its own: an open through it takes a consumer's place
  // without making dev_'s process the holder. The twin below shares calls_ and so counts as the
  // same process.
  sim::Task other{2100, "other"};
  morix_test::SimCalls other_calls{&other};
  morix::Device first{other_calls.options()};
  morix::Device twin{calls_.options()};  // a second session object of dev_'s process
  struct Case {
    const char* name;
    std::function<void()> arrange;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"module not loaded", [] { ASSERT_EQ(sim::unload_module(), 0); },
       ErrorKind::kModuleNotLoaded},
      {"too many consumers",
       [&] {
         // The limit is an argument of the load, so the module is loaded again with room for one
         // consumer. The other process takes that place before dev_ tries.
         ASSERT_EQ(sim::unload_module(), 0);
         ASSERT_EQ(sim::load_module({{"max_consumers", "1"}}), 0);
         ASSERT_OK(first.open());
       },
       ErrorKind::kTooManyConsumers},
      {"open already", [&] { ASSERT_OK(dev_.open()); }, ErrorKind::kBusy},
      {"open already through another device object", [&] { ASSERT_OK(twin.open()); },
       ErrorKind::kBusy},
      {"every CPU offline",
       [] {
         // CPUs 2 and 3 are offline since SetUp, so with these two gone no CPU is left to give a
         // ring.
         sim::set_cpu_online(0, false);
         sim::set_cpu_online(1, false);
       },
       ErrorKind::kNoDevice},
      {"rings cannot be allocated", [] { sim::fail_all_allocs(sim::AllocKind::vmalloc); },
       ErrorKind::kNoMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An ASSERT that fails in here ends only the arranging lambda; the open below is still tried.
    c.arrange();
    EXPECT_ERROR_KIND(dev_.open(), c.kind);
    // What this open did is undone; an open made before stays.
    sim::clear_alloc_faults();
    // The faults and offline CPUs are put right before the checks, so each case starts from the
    // same state.
    sim::set_cpu_online(0, true);
    sim::set_cpu_online(1, true);
    // All three are closed whatever the case opened, so close() has to accept a device that is not
    // open.
    first.close();
    twin.close();
    dev_.close();
    EXPECT_EQ(consumer_of(owner_), nullptr);
    EXPECT_EQ(sim::open_files(), 0u);
    EXPECT_EQ(sim::user_mappings(), 0u);
    (void)sim::unload_module();
    // The result of the unload above is ignored, since the first case has already unloaded the
    // module. Loading with args_ also drops the limit of one consumer and leaves TearDown a module
    // to unload.
    ASSERT_EQ(sim::load_module(args_), 0);
  }
}

// Every command, as a call on a device.
struct Command {
  const char* name;
  std::function<Status(morix::Device&)> call;
};

// Drops the value of an Expected and keeps its error, so that queries can stand in the same tables
// as the commands that return a Status.
Status status_of(auto&& r) { return r.ok() ? Status() : Status(r.error()); }

const std::vector<Command>& all_commands() {
  // Built on the first call and kept. The entries take the device as an argument instead of
  // capturing one, so the list can be run on whichever device a test has.
  static const std::vector<Command> commands = {
      {"enable_syscall", [](morix::Device& d) { return d.enable_syscall(1); }},
      {"disable_syscall", [](morix::Device& d) { return d.disable_syscall(1); }},
      {"enable_tracepoint", [](morix::Device& d) { return d.enable_tracepoint(TP_SYS_EXIT); }},
      {"disable_tracepoint", [](morix::Device& d) { return d.disable_tracepoint(TP_SYS_EXIT); }},
      {"set_snaplen", [](morix::Device& d) { return d.set_snaplen(100); }},
      {"enable_dropping_mode", [](morix::Device& d) { return d.enable_dropping_mode(4); }},
      {"disable_dropping_mode", [](morix::Device& d) { return d.disable_dropping_mode(); }},
      {"set_drop_failed", [](morix::Device& d) { return d.set_drop_failed(true); }},
      {"set_dynamic_snaplen", [](morix::Device& d) { return d.set_dynamic_snaplen(true); }},
      {"set_fullcapture_port_range",
       [](morix::Device& d) { return d.set_fullcapture_port_range(1, 2); }},
      {"set_statsd_port", [](morix::Device& d) { return d.set_statsd_port(1); }},
      {"tracepoint_hits", [](morix::Device& d) { return status_of(d.tracepoint_hits()); }},
      {"proclist", [](morix::Device& d) { return status_of(d.proclist()); }},
      {"versions", [](morix::Device& d) { return status_of(d.versions()); }},
      {"current_tid", [](morix::Device& d) { return status_of(d.current_tid()); }},
      {"current_pid", [](morix::Device& d) { return status_of(d.current_pid()); }},
      {"namespace_tid", [](morix::Device& d) { return status_of(d.namespace_tid(1)); }},
      {"namespace_pid", [](morix::Device& d) { return status_of(d.namespace_pid(1)); }},
  };
  return commands;
}

TEST_F(ModuleDeviceTest, CommandsNeedAnOpenDevice) {
  // The device is left closed here. The arguments in the list are in range (the ratio 4 is a power
  // of two, for example), so the refusal comes from the closed device and not from a bad value.
  for (const Command& c : all_commands()) {
    SCOPED_TRACE(c.name);
    EXPECT_ERROR_KIND(c.call(dev_), ErrorKind::kNotOpen);
  }
}

// Each setting command reaches the session, and its opposite undoes it.
TEST_F(ModuleDeviceTest, SettingsReachTheSession) {
  ASSERT_OK(dev_.open());
  capture_consumer* c = consumer_of(owner_);
  ASSERT_NE(c, nullptr);
  // The mask holds one bit per system call, 64 to a word: number 70 is bit 6 of word 1. The shift
  // binds tighter than the &, so the bit is moved down first and then cut out.
  auto syscall_on = [&](unsigned nr) { return bool(c->syscall_mask[nr / 64] >> (nr % 64) & 1); };
  struct Case {
    const char* name;
    std::function<Status()> call;
    std::function<bool()> holds;
  };
  // The cases run in this order on one session, and the order matters: "disable syscall" shows
  // something only because the case before it set the bit. Comparing the whole tracepoint set, and
  // looking at the next system call's bit, also catches a command that changes more than it was
  // asked to.
  const Case cases[] = {
      {"enable syscall", [&] { return dev_.enable_syscall(kNrChdir); },
       [&] { return syscall_on(kNrChdir) && !syscall_on(kNrChdir + 1); }},
      {"disable syscall", [&] { return dev_.disable_syscall(kNrChdir); },
       [&] { return !syscall_on(kNrChdir); }},
      {"enable tracepoint", [&] { return dev_.enable_tracepoint(TP_SYS_EXIT); },
       [&] { return c->tracepoint_set == 1u << TP_SYS_EXIT; }},
      {"disable tracepoint", [&] { return dev_.disable_tracepoint(TP_SYS_EXIT); },
       [&] { return c->tracepoint_set == 0; }},
      {"snaplen", [&] { return dev_.set_snaplen(4096); }, [&] { return c->snaplen == 4096; }},
      {"dropping mode", [&] { return dev_.enable_dropping_mode(8); },
       [&] { return c->dropping_mode == 1 && c->sampling_ratio == 8; }},
      {"no dropping mode", [&] { return dev_.disable_dropping_mode(); },
       [&] { return c->dropping_mode == 0 && c->sampling_ratio == 1; }},
      {"drop failed", [&] { return dev_.set_drop_failed(true); },
       [&] { return c->drop_failed_syscalls; }},
      {"keep failed", [&] { return dev_.set_drop_failed(false); },
       [&] { return !c->drop_failed_syscalls; }},
      {"dynamic snaplen", [&] { return dev_.set_dynamic_snaplen(true); },
       [&] { return c->dynamic_snaplen; }},
      {"fixed snaplen", [&] { return dev_.set_dynamic_snaplen(false); },
       [&] { return !c->dynamic_snaplen; }},
      {"full capture ports", [&] { return dev_.set_fullcapture_port_range(8000, 8080); },
       [&] {
         return c->fullcapture_port_range_start == 8000 && c->fullcapture_port_range_end == 8080;
       }},
      {"statsd port", [&] { return dev_.set_statsd_port(9125); },
       [&] { return c->statsd_port == 9125; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_OK(k.call());
    EXPECT_TRUE(k.holds());
  }
}

TEST_F(ModuleDeviceTest, RefusedSettings) {
  ASSERT_OK(dev_.open());
  capture_consumer* c = consumer_of(owner_);
  ASSERT_NE(c, nullptr);
  struct Case {
    const char* name;
    std::function<Status()> call;
  };
  // Each value breaks one rule, mostly by the smallest step: SYSCALL_TABLE_SIZE is the first
  // number past the table, and PPM_MAX_SNAPLEN + 1 is one byte too many. Of the ratios, 3 is in
  // range but no power of two, and 256 is a power of two but over 128.
  const Case cases[] = {
      {"syscall past the table", [&] { return dev_.enable_syscall(SYSCALL_TABLE_SIZE); }},
      {"disable past the table", [&] { return dev_.disable_syscall(SYSCALL_TABLE_SIZE); }},
      {"unnamed tracepoint", [&] { return dev_.enable_tracepoint(TP_NUM_NAMED); }},
      {"snaplen over the maximum", [&] { return dev_.set_snaplen(PPM_MAX_SNAPLEN + 1); }},
      {"ratio 0", [&] { return dev_.enable_dropping_mode(0); }},
      {"ratio not a power of two", [&] { return dev_.enable_dropping_mode(3); }},
      {"ratio over 128", [&] { return dev_.enable_dropping_mode(256); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_ERROR_KIND(k.call(), ErrorKind::kInvalid);
  }
  // Nothing changed, dropping mode included.
  EXPECT_EQ(c->dropping_mode, 0u);
  // Read from the kernel's session, not from the replies, so a command that was refused after it
  // had changed something would show here.
  EXPECT_EQ(c->snaplen, SNAPLEN_DEFAULT);
  EXPECT_EQ(c->tracepoint_set, 0u);
}

TEST_F(ModuleDeviceTest, Versions) {
  ASSERT_OK(dev_.open());
  morix::Expected<morix::DriverVersions> v = dev_.versions();
  ASSERT_OK(v);
  EXPECT_EQ(v->driver, MORIX_DRIVER_VERSION);
  EXPECT_EQ(v->api, MORIX_API_VERSION);
  EXPECT_EQ(v->schema, MORIX_SCHEMA_VERSION);
  // The simulated module reports the constants this test is built with, so the check has to accept
  // them.
  EXPECT_TRUE(morix::check_driver_versions(*v).ok());
  EXPECT_EQ(morix::version_text(v->schema), MORIX_SCHEMA_VERSION_TEXT);
}

// Firmware may leave gaps in the possible CPUs. The module then makes no
// device for a CPU that cannot exist: the session is the devices of the
// CPUs the sysfs list names, and their events come as one stream.
TEST(ModuleDeviceGaps, OpensThePossibleCpusDevicesAndMergesTheirEvents) {
  // CPU 2 does not exist, and the three others are online. This is a plain TEST because the
  // fixture would already have loaded the module for four CPUs in a row.
  sim::set_possible_cpus({0, 1, 3}, {0, 1, 3});
  ASSERT_EQ(sim::load_module({{"g_buffer_bytes_dim", std::to_string(kDim)}}), 0);
  EXPECT_EQ(morix_test::possible_cpu_list(), "0-1,3\n");
  sim::Task owner{2000, "capture"};
  {
    // The device lives in this inner block, so that its destructor has closed it before the open
    // files are counted and the module is unloaded below.
    morix_test::SimCalls calls{&owner};
    morix::Device dev{calls.options()};
    ASSERT_OK(dev.open());
    EXPECT_EQ(calls.opened(),
              (std::vector<std::string>{"/dev/morix0", "/dev/morix1", "/dev/morix3"}));
    EXPECT_EQ(dev.possible_cpus(), 4u);  // the CPU numbers are below 4
    EXPECT_EQ(dev.rings().size(), 3u);
    EXPECT_EQ(dev.ring(2), nullptr);
    ASSERT_OK(dev.enable_tracepoint(TP_SYS_EXIT));
    ASSERT_OK(dev.enable_syscall(kNrChdir));

    sim::Task actor{3000, "actor"};
    // The events below are made as this task, which is why the records are expected to carry
    // thread id 3000 and not the capturing process's 2000.
    sim::ScopedTask as(actor);
    // The times rise while the CPUs jump about: ring 3 gets 10 and 40, ring 0 gets 20 and ring 1
    // gets 30. Reading ring after ring would give 20, 30, 10, 40, so only a merge by time returns
    // the events in this order.
    const std::pair<unsigned, uint64_t> hits[] = {{3, 10}, {0, 20}, {1, 30}, {3, 40}};
    for (auto [cpu, ts] : hits)
      sim::run_on_cpu(cpu, [ts = ts] {
        sim::set_wall_clock_ns(ts);
        sim::syscall_exit(kNrChdir, {0}, -14);
      });
    morix::RingMerger merger(dev);
    std::vector<std::pair<unsigned, uint64_t>> seen;
    morix::MergedRecord r;
    // The loop ends at the first status that is not a record. Since consume() moves the merger on,
    // the fields are taken out of the record before it is called.
    for (morix::MergeStatus st; (st = merger.next(&r)) == morix::MergeStatus::kRecord;) {
      // The braces make a value out of the header's field, so the macro's reference binds to that
      // copy and not to the header's own memory.
      EXPECT_EQ(int64_t{r.record.header.thread_id}, 3000);
      seen.emplace_back(r.cpu, uint64_t{r.record.header.timestamp_ns});
      merger.consume();
    }
    EXPECT_EQ(seen, (std::vector<std::pair<unsigned, uint64_t>>(std::begin(hits), std::end(hits))));
    morix::Expected<std::vector<uint64_t>> counted = dev.tracepoint_hits();
    ASSERT_OK(counted);
    // The counts are indexed by CPU number, not by ring, so CPU 2 keeps its place with a 0 and CPU
    // 3's two hits come fourth.
    EXPECT_EQ(*counted, (std::vector<uint64_t>{1, 1, 0, 2}));
  }
  EXPECT_EQ(sim::open_files(), 0u);
  EXPECT_EQ(sim::unload_module(), 0);
}

// The same API major, and the same schema major with a minor no newer than
// this build's: an older module (API 10.1, schema 4.5, before raw calls)
// is opened, its missing commands refused one by one.
TEST(DriverVersions, TheSameMajorsAndNoNewerSchemaMinorFit) {
  struct Case {
    uint64_t api, schema;
    bool fits;
  };
  const uint64_t api = MORIX_API_VERSION, schema = MORIX_SCHEMA_VERSION;
  // In a packed version, adding 1 << 44 moves the major by one, 1 << 24 the minor, and a small
  // number only the patch level. Subtracting 1 << 24 gives an older minor only while the current
  // minor is above 0; from 0 it would borrow from the major and the expected answers would no
  // longer hold.
  const Case cases[] = {
      {api, schema, true},
      {api + 7, schema + 3, true},  // patch levels
      {api + (uint64_t{1} << 24), schema, true},  // a newer API minor
      {api + (uint64_t{1} << 44), schema, false},
      {api, schema + (uint64_t{1} << 24), false},  // a newer schema minor
      {api - (uint64_t{1} << 24), schema - (uint64_t{1} << 24), true},  // an older module
      {api, schema - (uint64_t{1} << 44), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(morix::version_text(c.api) + " " + morix::version_text(c.schema));
    Status s = morix::check_driver_versions({"x", c.api, c.schema});
    EXPECT_EQ(s.ok(), c.fits);
    // The kind is the same whichever of the two versions does not fit, the API's or the schema's.
    if (!s.ok()) {
      EXPECT_EQ(s.error().kind, ErrorKind::kSchemaMismatch);
    }
  }
}

TEST_F(ModuleDeviceTest, ThreadIds) {
  // A second pid namespace, in which the leader, 3000 outside, has the id 1. Thread 3001 belongs
  // to that leader's process and has an id of its own in there.
  sim::PidNamespace ns;
  sim::Task leader{3000, "contained", ns, 1};
  sim::Task thread{3001, leader};
  // A second thread of the capturing process makes the calls, so that the thread id (2001) and the
  // process id (2000) differ and cannot be mixed up unnoticed.
  sim::Task capture_thread{2001, owner_};
  morix_test::SimCalls calls{&capture_thread};
  morix::Device dev{calls.options()};
  ASSERT_OK(dev.open());
  EXPECT_EQ(*dev.current_tid(), 2001);
  EXPECT_EQ(*dev.current_pid(), 2000);
  EXPECT_EQ(*dev.namespace_tid(3001), thread.id_in(ns));
  // For a thread that is not the leader, the process id inside the namespace is the leader's id
  // there, 1.
  EXPECT_EQ(*dev.namespace_pid(3001), 1);
  EXPECT_EQ(*dev.namespace_tid(2001), 2001);  // the initial namespace
  // No task has this id, and both queries report that as an invalid argument.
  EXPECT_ERROR_KIND(dev.namespace_tid(99999), ErrorKind::kInvalid);
  EXPECT_ERROR_KIND(dev.namespace_pid(99999), ErrorKind::kInvalid);
}

TEST_F(ModuleDeviceTest, TracepointHitsPerCpu) {
  ASSERT_OK(dev_.open());
  ASSERT_OK(dev_.enable_tracepoint(TP_SYS_EXIT));
  sim::Task actor{3000, "actor"};
  sim::ScopedTask as(actor);
  sim::run_on_cpu(1, [] {
    for (int i = 0; i < 3; ++i) sim::syscall_exit(kNrChdir, {0}, -14);
  });
  // Outside run_on_cpu the event counts for CPU 0, which gives the 1 in the first place below.
  sim::syscall_exit(kNrChdir, {0}, -14);
  morix::Expected<std::vector<uint64_t>> hits = dev_.tracepoint_hits();
  ASSERT_OK(hits);
  // There is one count for each possible CPU, so the offline CPUs 2 and 3 are in the list with 0.
  EXPECT_EQ(*hits, (std::vector<uint64_t>{1, 3, 0, 0}));
}

TEST_F(ModuleDeviceTest, ThreadListGrowsItsBufferUntilEveryThreadFits) {
  // The test counts refusals by the lines the module logs, so the module is loaded again with
  // verbose on. The fixture's args_ is changed for this test only, since each test gets a fixture
  // of its own.
  args_.emplace_back("verbose", "1");
  ASSERT_EQ(sim::unload_module(), 0);
  ASSERT_EQ(sim::load_module(args_), 0);
  ASSERT_OK(dev_.open());

  std::vector<std::unique_ptr<sim::Task>> tasks;
  // Ten processes, 5000 to 5036 in steps of 4, each with a second thread at pid + 1. The tasks are
  // held by pointer, so they stay where they are while the vector grows.
  for (pid_t pid = 5000; pid < 5040; pid += 4) {
    tasks.push_back(std::make_unique<sim::Task>(pid, "busy"));
    tasks.push_back(std::make_unique<sim::Task>(pid + 1, *tasks.back()));
  }
  tasks.front()->utime = 250'000'000;  // 25 ticks
  // The task's times are in nanoseconds and the list gives ticks of 10 ms, so this one second is
  // expected as 100.
  tasks.front()->stime = 1'000'000'000;
  // The simulated kernel's own task and the capturing process are listed too, which makes 22
  // threads with the 20 above.
  std::set<int64_t> expected = {sim::default_task().pid, owner_.pid};
  for (const auto& t : tasks) expected.insert(t->pid);

  // Far too small, one short, an exact fit and ample room: 1, 21, 22 and 4096. Only the first two
  // should cost a refused call.
  for (size_t initial : {size_t(1), expected.size() - 1, expected.size(), size_t(4096)}) {
    SCOPED_TRACE("initial capacity " + std::to_string(initial));
    // Cleared in each round, so that the refusals counted below are those of this call alone.
    sim::clear_log();
    morix::Expected<std::vector<proclist_entry>> list = dev_.proclist(initial);
    ASSERT_OK(list);
    std::set<int64_t> got;
    for (const proclist_entry& e : *list) got.insert(e.pid);
    EXPECT_EQ(got, expected);
    // The set above would hide a thread listed twice, so the length is compared as well.
    EXPECT_EQ(list->size(), expected.size());
    for (const proclist_entry& e : *list) {
      if (e.pid != 5000) continue;
      EXPECT_EQ(e.utime, 25u);
      EXPECT_EQ(e.stime, 100u);
    }
    // One refusal at most: the count the module reports is enough room.
    size_t refusals = 0;
    for (const std::string& line : morix_test::log_texts())
      refusals += line.find("not enough space") != std::string::npos;
    EXPECT_EQ(refusals, initial < expected.size() ? 1u : 0u);
  }
}

// ---- over scripted system calls ---------------------------------------------

constexpr const char* kDevDir = "/fake/dev";
// Names for the fake's tables only: FakeCalls looks paths up in its maps and reads nothing from
// disk.
constexpr const char* kPossible = "/fake/sys/possible";
constexpr const char* kRingSize = "/fake/sys/g_buffer_bytes_dim";

// System calls kept in memory. Open descriptors and mappings are recorded until they are given
// back, so a test can see what a device still holds. Failures are reported as the interface has
// them: open and ioctl return a negative errno, while mmap returns null and fills in *err.
class FakeCalls : public morix::SystemCalls {
 public:
  std::map<std::string, int> open_errno;  // by path; nodes not listed open
  std::map<std::string, std::string> files;
  // The count is raised before it is compared and so starts at 1; the 0 here means that no mapping
  // fails.
  int fail_mmap_at = 0;  // the n-th mmap (1: the first) fails with mmap_errno
  int mmap_errno = EIO;
  // Answers an ioctl once it has been recorded. Left empty, each ioctl returns 0 and writes
  // nothing to its argument.
  std::function<long(unsigned long cmd, unsigned long arg)> on_ioctl;

  // Descriptors are handed out in rising order, so going through this map follows the order of the
  // opens.
  std::map<int, std::string> fds;  // open descriptors
  std::map<void*, size_t> maps;
  struct Call {
    int fd;
    unsigned long cmd, arg;
  };
  std::vector<Call> ioctls;

  ~FakeCalls() override {
    // Frees what is still mapped. A device using this fake has to be destroyed first, since it
    // closes through the fake; the tests therefore declare the fake before the device.
    for (auto& [p, len] : maps) std::free(p);
  }

  int open(const char* path, int) override {
    auto it = open_errno.find(path);
    if (it != open_errno.end()) return -it->second;
    int fd = next_fd_++;
    fds[fd] = path;
    return fd;
  }
  // A descriptor that is not open, or is closed a second time, erases nothing and fails the test.
  void close(int fd) override { EXPECT_EQ(fds.erase(fd), 1u) << "close of fd " << fd; }
  long ioctl(int fd, unsigned long cmd, unsigned long arg) override {
    // A command on a closed or unknown descriptor fails the test, but is still recorded and
    // answered.
    EXPECT_EQ(fds.count(fd), 1u);
    ioctls.push_back({fd, cmd, arg});
    return on_ioctl ? on_ioctl(cmd, arg) : 0;
  }
  void* mmap(size_t len, int, int fd, int* err) override {
    EXPECT_EQ(fds.count(fd), 1u);
    // A refused mapping counts too, so only the n-th call fails and those after it would succeed
    // again.
    if (++mmaps_ == fail_mmap_at) {
      *err = mmap_errno;
      return nullptr;
    }
    // The memory is zeroed, so a ring's info starts with zeros.
    void* p = std::calloc(1, len);
    maps[p] = len;
    return p;
  }
  void munmap(void* addr, size_t len) override {
    auto it = maps.find(addr);
    // Only the start of a mapping can be unmapped, and with its full length. The ASSERT returns
    // here for an unknown address, before the missing entry would be used.
    ASSERT_NE(it, maps.end());
    EXPECT_EQ(it->second, len);
    std::free(addr);
    maps.erase(it);
  }
  std::optional<std::string> read_file(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }

 private:
  // Numbers are not used again after a close, so a descriptor kept too long cannot pass for a
  // newer one.
  int next_fd_ = 10;
  int mmaps_ = 0;
};

std::string node(unsigned cpu) { return std::string(kDevDir) + "/morix" + std::to_string(cpu); }

class FakeCallsDeviceTest : public ::testing::Test {
 protected:
  // The state each test starts from: four possible CPUs and a ring size equal to kDim. With no
  // open errors listed, all nodes open; the tests change only what they are about.
  FakeCallsDeviceTest() {
    sys_.files[kPossible] = "0-3\n";
    sys_.files[kRingSize] = "16384\n";
  }
  morix::DeviceOptions options(FakeCalls* sys = nullptr) {
    morix::DeviceOptions o;
    o.dev_dir = kDevDir;
    o.possible_cpus_file = kPossible;
    o.ring_size_file = kRingSize;
    // The options hold a plain pointer, so a fake passed in must outlive the device made from
    // them.
    o.sys = sys ? sys : &sys_;
    return o;
  }
  // A failed open leaves nothing open or mapped.
  static void expect_nothing_held(const morix::Device& dev, const FakeCalls& sys) {
    EXPECT_FALSE(dev.is_open());
    EXPECT_TRUE(dev.rings().empty());
    EXPECT_TRUE(sys.fds.empty());
    EXPECT_TRUE(sys.maps.empty());
  }
  void expect_nothing_held(const morix::Device& dev) { expect_nothing_held(dev, sys_); }

  // A command that a module of an older API refuses, opened while the
  // fake's version query answers that version: kUnsupported naming it, and
  // nothing sent but the version query.
  void expect_refused_by_api(uint64_t version, const std::function<Status(morix::Device&)>& call) {
    // A new device for each call, because the version is asked only once per open and an answer
    // from an earlier session would hide the query. The caller must have set on_ioctl to answer
    // with this version.
    morix::Device dev(options());
    ASSERT_OK(dev.open());
    // Forgets what the open itself sent, so that only the command's own calls are counted.
    sys_.ioctls.clear();
    Status s = call(dev);
    EXPECT_ERROR_KIND(s, ErrorKind::kUnsupported);
    if (!s) {
      EXPECT_NE(s.error().message.find("API " + morix::version_text(version)), std::string::npos);
    }
    // The count is checked before the first element is read: an empty list ends the helper here.
    ASSERT_EQ(sys_.ioctls.size(), 1u) << "the version query only";
    EXPECT_EQ(sys_.ioctls[0].cmd, PPM_IOCTL_GET_API_VERSION);
  }

  FakeCalls sys_;
};

TEST_F(FakeCallsDeviceTest, OpensAndMapsEveryPossibleCpu) {
  morix::Device dev(options());
  ASSERT_OK(dev.open());
  EXPECT_EQ(dev.possible_cpus(), 4u);
  ASSERT_EQ(dev.rings().size(), 4u);
  EXPECT_EQ(sys_.fds.size(), 4u);
  // Each ring takes two mappings, its info page and its data, so four CPUs make eight.
  EXPECT_EQ(sys_.maps.size(), 8u);
  for (const morix::RingMapping& r : dev.rings()) {
    EXPECT_EQ(sys_.maps.at(r.info), RING_INFO_PAGE_SIZE);
    // The data is mapped at twice the ring size, 32768 bytes for 16384. The lookup with at()
    // throws, and so fails the test, if the pointer is not the start of a mapping.
    EXPECT_EQ(sys_.maps.at(const_cast<uint8_t*>(r.data)), 2 * kDim);
    EXPECT_EQ(r.dim, kDim);
  }
  dev.close();
  expect_nothing_held(dev);
}

TEST_F(FakeCallsDeviceTest, OpenErrorsByErrno) {
  struct Case {
    int err;
    ErrorKind kind;
  };
  const Case cases[] = {
      {ENOENT, ErrorKind::kModuleNotLoaded}, {ENXIO, ErrorKind::kModuleNotLoaded},
      {EACCES, ErrorKind::kPermissionDenied}, {EPERM, ErrorKind::kPermissionDenied},
      {EBUSY, ErrorKind::kBusy},             {ENOMEM, ErrorKind::kNoMemory},
      {EIO, ErrorKind::kIo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strerrorname_np(c.err));
    // The third node fails, after nodes 0 and 1 have opened. This way each case also checks that a
    // failed open gives back what it had already taken.
    sys_.open_errno = {{node(2), c.err}};
    morix::Device dev(options());
    Status s = dev.open();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(kind_name(s.error().kind), kind_name(c.kind));
    EXPECT_EQ(s.error().sys_errno, c.err);
    EXPECT_NE(s.error().message.find(node(2)), std::string::npos) << s.error().message;
    expect_nothing_held(dev);
  }
}

TEST_F(FakeCallsDeviceTest, OfflineCpusHaveNoRing) {
  // ENODEV from a node means an offline CPU, which is no error while another CPU has a ring: the
  // CPU still counts as possible but gets no ring.
  sys_.open_errno = {{node(1), ENODEV}, {node(3), ENODEV}};
  morix::Device dev(options());
  ASSERT_OK(dev.open());
  EXPECT_EQ(dev.possible_cpus(), 4u);
  ASSERT_EQ(dev.rings().size(), 2u);
  EXPECT_NE(dev.ring(0), nullptr);
  EXPECT_EQ(dev.ring(1), nullptr);
  EXPECT_NE(dev.ring(2), nullptr);
  EXPECT_EQ(dev.ring(3), nullptr);
  dev.close();

  // With all four offline there is nothing to capture from, and the open fails as a whole. It is
  // the same device object, opened again after its close.
  for (unsigned cpu = 0; cpu < 4; ++cpu) sys_.open_errno[node(cpu)] = ENODEV;
  EXPECT_ERROR_KIND(dev.open(), ErrorKind::kNoDevice);
  expect_nothing_held(dev);
}

TEST_F(FakeCallsDeviceTest, WithoutTheCpuListTheNodesTell) {
  sys_.files.erase(kPossible);
  // Without the list the nodes are tried until one is missing. Node 3 ends the search, which gives
  // three possible CPUs; node 1 is there but offline and so is counted without a ring. The fake
  // would open node 4, so the count also shows that the search stops at the gap.
  sys_.open_errno = {{node(3), ENOENT}, {node(1), ENODEV}};
  morix::Device dev(options());
  ASSERT_OK(dev.open());
  EXPECT_EQ(dev.possible_cpus(), 3u);
  EXPECT_EQ(dev.rings().size(), 2u);
}

TEST_F(FakeCallsDeviceTest, FailuresAfterTheOpensUndoThem) {
  struct Case {
    const char* name;
    std::function<void(FakeCalls&)> arrange;
    ErrorKind kind;
  };
  // The mappings are made in pairs, info and then data, ring by ring: the 1st is the first ring's
  // info, the 4th the second ring's data and the 6th the third ring's data. The later a case
  // fails, the more there is to undo.
  const Case cases[] = {
      {"no ring size", [](FakeCalls& s) { s.files.erase(kRingSize); }, ErrorKind::kIo},
      {"ring size not a number", [](FakeCalls& s) { s.files[kRingSize] = "lots\n"; },
       ErrorKind::kIo},
      {"ring size not a power of two", [](FakeCalls& s) { s.files[kRingSize] = "20000\n"; },
       ErrorKind::kIo},
      {"ring_info mapping refused", [](FakeCalls& s) { s.fail_mmap_at = 1; }, ErrorKind::kIo},
      {"data mapping of the third ring refused", [](FakeCalls& s) { s.fail_mmap_at = 6; },
       ErrorKind::kIo},
      {"mapping without memory",
       [](FakeCalls& s) {
         s.fail_mmap_at = 4;
         s.mmap_errno = ENOMEM;
       },
       ErrorKind::kNoMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case, so that the count of mappings starts at 0 and a file changed by
    // one case is whole again for the next.
    FakeCalls sys;
    sys.files = sys_.files;
    c.arrange(sys);
    morix::Device dev(options(&sys));
    EXPECT_ERROR_KIND(dev.open(), c.kind);
    expect_nothing_held(dev, sys);
  }
}

TEST_F(FakeCallsDeviceTest, CommandsGoToTheFirstDevice) {
  // With CPU 0 offline, the first device is that of CPU 1. A session that took number 0 for
  // granted would fail here.
  sys_.open_errno = {{node(0), ENODEV}};
  morix::Device dev(options());
  ASSERT_OK(dev.open());
  // The lowest descriptor is the one opened first.
  int first_fd = sys_.fds.begin()->first;
  EXPECT_EQ(sys_.fds.at(first_fd), node(1));

  struct Case {
    const char* name;
    std::function<Status()> call;
    unsigned long cmd, arg;
  };
  // Most commands pass their value as the argument itself. The on/off settings here use two
  // separate commands with argument 0, and the port range packs the start into the low 16 bits and
  // the end above them: 1000 and 2000 give 131073000. With on_ioctl empty each call returns 0,
  // which the id queries also take as success.
  const Case cases[] = {
      {"enable syscall", [&] { return dev.enable_syscall(42); }, PPM_IOCTL_ENABLE_SYSCALL, 42},
      {"disable syscall", [&] { return dev.disable_syscall(42); }, PPM_IOCTL_DISABLE_SYSCALL, 42},
      {"enable tp", [&] { return dev.enable_tracepoint(TP_SCHED_SWITCH); }, PPM_IOCTL_ENABLE_TP,
       TP_SCHED_SWITCH},
      {"disable tp", [&] { return dev.disable_tracepoint(TP_SCHED_SWITCH); },
       PPM_IOCTL_DISABLE_TP, TP_SCHED_SWITCH},
      {"snaplen", [&] { return dev.set_snaplen(2000); }, PPM_IOCTL_SET_SNAPLEN, 2000},
      {"dropping", [&] { return dev.enable_dropping_mode(16); }, PPM_IOCTL_ENABLE_DROPPING_MODE,
       16},
      {"no dropping", [&] { return dev.disable_dropping_mode(); },
       PPM_IOCTL_DISABLE_DROPPING_MODE, 0},
      {"drop failed", [&] { return dev.set_drop_failed(true); }, PPM_IOCTL_ENABLE_DROP_FAILED, 0},
      {"keep failed", [&] { return dev.set_drop_failed(false); }, PPM_IOCTL_DISABLE_DROP_FAILED,
       0},
      {"dynamic", [&] { return dev.set_dynamic_snaplen(true); },
       PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, 0},
      {"fixed", [&] { return dev.set_dynamic_snaplen(false); },
       PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, 0},
      {"ports", [&] { return dev.set_fullcapture_port_range(1000, 2000); },
       PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 1000 | 2000ul << 16},
      {"statsd", [&] { return dev.set_statsd_port(8125); }, PPM_IOCTL_SET_STATSD_PORT, 8125},
      {"namespace tid", [&] { return status_of(dev.namespace_tid(77)); },
       PPM_IOCTL_GET_NAMESPACE_TID, 77},
      {"namespace pid", [&] { return status_of(dev.namespace_pid(77)); },
       PPM_IOCTL_GET_NAMESPACE_PID, 77},
      {"current tid", [&] { return status_of(dev.current_tid()); }, PPM_IOCTL_GET_CURRENT_TID, 0},
      {"current pid", [&] { return status_of(dev.current_pid()); }, PPM_IOCTL_GET_CURRENT_PID, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys_.ioctls.clear();
    ASSERT_OK(c.call());
    // One call of the device must be exactly one ioctl, with no version query before it.
    ASSERT_EQ(sys_.ioctls.size(), 1u);
    EXPECT_EQ(sys_.ioctls[0].fd, first_fd);
    EXPECT_EQ(sys_.ioctls[0].cmd, c.cmd);
    EXPECT_EQ(sys_.ioctls[0].arg, c.arg);
  }
}

TEST_F(FakeCallsDeviceTest, CommandErrorsByErrno) {
  morix::Device dev(options());
  ASSERT_OK(dev.open());
  struct Case {
    int err;
    ErrorKind kind;
  };
  const Case cases[] = {
      {EINVAL, ErrorKind::kInvalid}, {ENOTTY, ErrorKind::kUnsupported}, {EBUSY, ErrorKind::kBusy},
      {EFAULT, ErrorKind::kIo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strerrorname_np(c.err));
    // The same errno is tried on a plain setting, on a query that fills a buffer and on one that
    // returns an id, since all three must translate it alike. ENOTTY, a command the module does
    // not know, becomes kUnsupported.
    sys_.on_ioctl = [&](unsigned long, unsigned long) { return -long(c.err); };
    EXPECT_ERROR_KIND(dev.set_snaplen(10), c.kind);
    EXPECT_ERROR_KIND(dev.versions(), c.kind);
    EXPECT_ERROR_KIND(dev.current_tid(), c.kind);
  }
}

TEST_F(FakeCallsDeviceTest, BufferQueries) {
  morix::Device dev(options());
  ASSERT_OK(dev.open());
  // Plays the module: for these queries the argument is the address of the caller's buffer, and
  // the answer is written there.
  sys_.on_ioctl = [](unsigned long cmd, unsigned long arg) -> long {
    void* p = reinterpret_cast<void*>(arg);
    switch (cmd) {
      case PPM_IOCTL_GET_DRIVER_VERSION:
        // Ten characters and the ending zero, which the reader needs to find the end of the text.
        std::memcpy(p, "1.2.3+test", 11);
        return 0;
      case PPM_IOCTL_GET_API_VERSION: {
        uint64_t v = MORIX_PACK_VERSION(10, 4, 1);
        std::memcpy(p, &v, 8);
        return 0;
      }
      case PPM_IOCTL_GET_SCHEMA_VERSION: {
        uint64_t v = MORIX_PACK_VERSION(4, 5, 9);
        std::memcpy(p, &v, 8);
        return 0;
      }
      case PPM_IOCTL_GET_N_TRACEPOINT_HIT:
        for (uint64_t cpu = 0; cpu < 4; ++cpu) {
          // A different count for each CPU (1, 11, 21, 31), so that a swapped or shifted place in
          // the result would show.
          uint64_t hits = 10 * cpu + 1;
          std::memcpy(static_cast<uint8_t*>(p) + 8 * cpu, &hits, 8);
        }
        return 0;
    }
    // A query not listed above fails, so an unexpected command cannot pass for a success.
    return -ENOTTY;
  };
  morix::Expected<morix::DriverVersions> v = dev.versions();
  ASSERT_OK(v);
  EXPECT_EQ(v->driver, "1.2.3+test");
  EXPECT_EQ(morix::version_text(v->api), "10.4.1");
  EXPECT_EQ(morix::version_text(v->schema), "4.5.9");
  morix::Expected<std::vector<uint64_t>> hits = dev.tracepoint_hits();
  ASSERT_OK(hits);
  EXPECT_EQ(*hits, (std::vector<uint64_t>{1, 11, 21, 31}));

  // A text without its end is refused, not read past.
  sys_.on_ioctl = [](unsigned long, unsigned long arg) -> long {
    // Fills 256 bytes without a zero among them. The buffer handed to the module must be at least
    // that long, or this write would run over it.
    std::memset(reinterpret_cast<void*>(arg), 'x', 256);
    return 0;
  };
  EXPECT_ERROR_KIND(dev.driver_version(), ErrorKind::kCorrupt);
}

// The module's side of the thread list: n threads, ENOSPC with the count
// when they do not fit.
struct FakeProclist {
  uint64_t threads;
  std::function<void()> after_call;  // more threads may come between calls
  // The room the caller offered in each call, in order. The tests hand this object over with
  // std::ref, because std::function would otherwise record into a copy.
  std::vector<uint64_t> room_offered;

  long operator()(unsigned long cmd, unsigned long arg) {
    if (cmd != PPM_IOCTL_GET_PROCLIST) return -ENOTTY;
    auto* hdr = reinterpret_cast<proclist_header*>(arg);
    room_offered.push_back(hdr->max_entries);
    // The count is set before the check for room, so a refused caller learns how much room to
    // bring next time.
    hdr->n_entries = threads;
    long r = 0;
    if (threads > hdr->max_entries) {
      r = -ENOSPC;
    } else {
      // The entries follow the header directly in the same buffer. Entry 2 becomes pid 102 with a
      // stime of 4, which the test looks for.
      auto* e = reinterpret_cast<proclist_entry*>(hdr + 1);
      for (uint64_t i = 0; i < threads; ++i) e[i] = {int64_t(100 + i), i, 2 * i};
    }
    // Called after the answer is complete, so threads that are added count only from the next call
    // on.
    if (after_call) after_call();
    return r;
  }
};

TEST_F(FakeCallsDeviceTest, ThreadListProtocol) {
  morix::Device dev(options());
  ASSERT_OK(dev.open());

  // Three threads fit into the room for eight, so one call is enough.
  FakeProclist fits{3, nullptr, {}};
  sys_.on_ioctl = std::ref(fits);
  morix::Expected<std::vector<proclist_entry>> list = dev.proclist(8);
  ASSERT_OK(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[2].pid, 102);
  EXPECT_EQ((*list)[2].stime, 4u);
  EXPECT_EQ(fits.room_offered, (std::vector<uint64_t>{8}));

  // Fifty threads do not fit into four entries. The first call is refused with the count, and the
  // second must offer room for at least that many.
  FakeProclist grows{50, nullptr, {}};
  sys_.on_ioctl = std::ref(grows);
  list = dev.proclist(4);
  ASSERT_OK(list);
  EXPECT_EQ(list->size(), 50u);
  ASSERT_EQ(grows.room_offered.size(), 2u);
  EXPECT_GE(grows.room_offered[1], 50u);

  // Threads keep coming faster than the buffer grows: given up, not looped.
  FakeProclist runaway{10, nullptr, {}};
  // The threads grow fourfold after each call: the first call reports 10, but 40 are there at the
  // second and 160 at the third, if one comes. The number of tries has to be bounded, and running
  // out of them is reported as kBusy.
  runaway.after_call = [&] { runaway.threads *= 4; };
  sys_.on_ioctl = std::ref(runaway);
  EXPECT_ERROR_KIND(dev.proclist(1), ErrorKind::kBusy);
  EXPECT_LE(runaway.room_offered.size(), 10u);

  // One more than the list may hold. This is reported as kNoMemory, not as the kBusy of a list
  // that keeps growing.
  FakeProclist huge{PROCLIST_MAX_ENTRIES + 1, nullptr, {}};
  sys_.on_ioctl = std::ref(huge);
  EXPECT_ERROR_KIND(dev.proclist(1), ErrorKind::kNoMemory);
}

// The real system calls over a directory with no device nodes.
TEST(HostDevice, NoNodesMeansNoModule) {
  // The process id in the name keeps test runs at the same time out of each other's directory.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("morix-dev-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the device reads it.
  std::ofstream(dir / "possible") << "0-1\n";
  morix::DeviceOptions o;
  o.dev_dir = dir.string();
  o.possible_cpus_file = (dir / "possible").string();
  // No sys is set in the options, so the device makes its calls on the host. The ring size file is
  // not set either: the open fails at the first node.
  morix::Device dev(o);
  Status s = dev.open();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, ErrorKind::kModuleNotLoaded);
  // The whole text is compared: the kind, the call with its path, and the system's words for the
  // errno. The path is that of CPU 0, the first in the list.
  EXPECT_EQ(s.error().describe(),
            "module not loaded: open " + (dir / "morix0").string() + ": No such file or directory");
  std::filesystem::remove_all(dir);
}

// What tells a busy device from a module serving its maximum of consumers:
// whether this process holds the node, by any name for it.
TEST(HostDevice, HoldsOpenSeesThisProcessesDescriptors) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("morix-held-" + std::to_string(getpid()));
  // The subdirectory has to exist for the path through "sub" and ".." below to lead back to the
  // held file.
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "held") << "x";
  std::ofstream(dir / "other") << "x";
  int fd = ::open((dir / "held").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  morix::SystemCalls& host = morix::SystemCalls::host();
  EXPECT_TRUE(host.holds_open((dir / "held").string()));
  // Another spelling of the same file must be found too, so comparing the path as text would not
  // do.
  EXPECT_TRUE(host.holds_open((dir / "sub" / ".." / "held").string()));
  EXPECT_FALSE(host.holds_open((dir / "other").string()));
  // A path that does not exist is simply not held, and is no error.
  EXPECT_FALSE(host.holds_open((dir / "missing").string()));
  ::close(fd);
  // The answer follows the descriptors of the moment: once the file is closed it is no longer
  // held.
  EXPECT_FALSE(host.holds_open((dir / "held").string()));
  fs::remove_all(dir);
}

TEST(CpuList, NamesEveryListedCpu) {
  using Cpus = std::vector<unsigned>;
  struct Case {
    const char* text;
    std::optional<Cpus> cpus;
  };
  // A text with any part that cannot be read gives no list at all, instead of the CPUs read so
  // far: "0-" does not yield CPU 0. The newline at the end may be missing. An empty text, a range
  // that runs backwards and one that reaches 65536 are refused as well.
  const Case cases[] = {
      {"0\n", Cpus{0}},
      {"0-3", Cpus{0, 1, 2, 3}},
      {"0-3,8\n", Cpus{0, 1, 2, 3, 8}},
      {"0,2-5", Cpus{0, 2, 3, 4, 5}},
      {"0-1,3\n", Cpus{0, 1, 3}},
      {"3,0-1", Cpus{0, 1, 3}},      // in ascending order
      {"0-2,1-3", Cpus{0, 1, 2, 3}},  // each once
      {"", std::nullopt},
      {"x", std::nullopt},
      {"3-1", std::nullopt},
      {"0-", std::nullopt},
      {"0,,1", std::nullopt},
      {"-1", std::nullopt},
      {"0-65536", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(morix::cpus_of_list(c.text), c.cpus);
  }
}

// The nodes of the CPUs the list names are opened, and only those.
TEST_F(FakeCallsDeviceTest, OpensTheListedCpusOnly) {
  struct Case {
    const char* list;
    std::vector<unsigned> opened;
    unsigned possible;
  };
  // The number of possible CPUs is the highest listed number plus one, not the length of the list:
  // "2,5-6" names three CPUs and gives 7.
  const Case cases[] = {
      {"0-3\n", {0, 1, 2, 3}, 4},
      {"0-1,3\n", {0, 1, 3}, 4},
      {"2,5-6\n", {2, 5, 6}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    FakeCalls sys;
    sys.files = sys_.files;
    sys.files[kPossible] = c.list;
    std::vector<std::string> want;
    // Goes past the highest CPU in the lists, 6, so that opening a node beyond the end would be
    // met with ENOENT too.
    for (unsigned cpu = 0; cpu < 8; ++cpu) {
      bool listed = std::find(c.opened.begin(), c.opened.end(), cpu) != c.opened.end();
      if (listed) want.push_back(node(cpu));
      else sys.open_errno[node(cpu)] = ENOENT;  // no node for a CPU not listed
    }
    morix::Device dev(options(&sys));
    ASSERT_OK(dev.open());
    std::vector<std::string> opened;
    for (const auto& [fd, path] : sys.fds) opened.push_back(path);
    // The descriptors rise with each open, so this compares the order of the opens as well as the
    // nodes.
    EXPECT_EQ(opened, want);
    EXPECT_EQ(dev.possible_cpus(), c.possible);
    for (unsigned cpu : c.opened) EXPECT_NE(dev.ring(cpu), nullptr) << cpu;
    dev.close();
    expect_nothing_held(dev, sys);
  }
}

// The selection commands go to a module of API 10.1 on, after one version
// query; an older module is told apart by its API minor version and is sent
// no command it does not know.
TEST_F(FakeCallsDeviceTest, SelectionCommandsNeedApiTenOne) {
  // The handler below reads this variable at each query, so setting it changes the version for the
  // devices opened afterwards.
  uint64_t api = 0;
  sys_.on_ioctl = [&](unsigned long cmd, unsigned long arg) -> long {
    if (cmd == PPM_IOCTL_GET_API_VERSION) std::memcpy(reinterpret_cast<void*>(arg), &api, 8);
    if (cmd == PPM_IOCTL_GET_SELECT_FULL) {
      uint64_t full = 3;
      std::memcpy(reinterpret_cast<void*>(arg), &full, 8);
    }
    // One process id stands for a full selection, so the error path can be tried while the other
    // ids succeed.
    if (cmd == PPM_IOCTL_SELECT_TGID_ADD && arg == 99) return -ENOSPC;
    return 0;
  };
  struct Case {
    const char* name;
    std::function<Status(morix::Device&)> call;
    unsigned long cmd, arg;
  };
  // Following children is one command with 1 or 0 as its argument. The cgroup id needs more than
  // 32 bits, so cutting it short on the way would show.
  const Case cases[] = {
      {"add", [](morix::Device& d) { return d.select_process(1234); }, PPM_IOCTL_SELECT_TGID_ADD,
       1234},
      {"remove", [](morix::Device& d) { return d.unselect_process(1234); },
       PPM_IOCTL_SELECT_TGID_REMOVE, 1234},
      {"clear", [](morix::Device& d) { return d.clear_processes(); }, PPM_IOCTL_SELECT_TGID_CLEAR,
       0},
      {"follow", [](morix::Device& d) { return d.set_follow_children(true); },
       PPM_IOCTL_SELECT_FOLLOW_CHILDREN, 1},
      {"stop following", [](morix::Device& d) { return d.set_follow_children(false); },
       PPM_IOCTL_SELECT_FOLLOW_CHILDREN, 0},
      {"cgroup", [](morix::Device& d) { return d.select_cgroup(0x100000abcull); },
       PPM_IOCTL_SELECT_CGROUP, 0x100000abcul},
      {"full count", [](morix::Device& d) { return status_of(d.selection_full()); },
       PPM_IOCTL_GET_SELECT_FULL, 0},
  };
  // 10.0 has the right major but too old a minor. 9.3 and 11.1 have a minor that would do under
  // another major, so a check of the minor alone would let them through.
  for (uint64_t version : {MORIX_PACK_VERSION(10, 0, 0), MORIX_PACK_VERSION(9, 3, 0),
                           MORIX_PACK_VERSION(11, 1, 0)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(morix::version_text(version) + " " + c.name);
      api = version;
      expect_refused_by_api(version, c.call);
    }
  }
  api = MORIX_PACK_VERSION(10, 1, 0);
  morix::Device dev(options());
  ASSERT_OK(dev.open());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys_.ioctls.clear();
    ASSERT_OK(c.call(dev));
    ASSERT_FALSE(sys_.ioctls.empty());
    // The first case also sends the version query, so the command is looked for at the end of the
    // list.
    EXPECT_EQ(sys_.ioctls.back().cmd, c.cmd);
    // The full count is written to a buffer, so its argument is an address that the test cannot
    // know in advance.
    if (c.cmd != PPM_IOCTL_GET_SELECT_FULL) {
      EXPECT_EQ(sys_.ioctls.back().arg, c.arg);
    }
  }
  morix::Expected<uint64_t> full = dev.selection_full();
  ASSERT_OK(status_of(full));
  EXPECT_EQ(*full, 3u);
  sys_.ioctls.clear();
  Status s = dev.select_process(99);
  ASSERT_FALSE(s);
  // The module's own errno is kept in the error, so a caller can tell a full selection from other
  // failures.
  EXPECT_EQ(s.error().sys_errno, ENOSPC);
  EXPECT_EQ(sys_.ioctls.size(), 1u) << "the version is asked once per open";
  // Process ids run from 1 to MORIX_SELECT_PID_MAX. Tried here are 0, a negative number and the
  // first one past the end.
  for (int64_t bad : {int64_t{0}, int64_t{-5}, int64_t{MORIX_SELECT_PID_MAX} + 1})
    EXPECT_ERROR_KIND(dev.select_process(bad), ErrorKind::kInvalid) << bad;
}

// The raw-call command goes to a module of API 10.2 on: an older one, 10.1
// among them, answers the version query only.
TEST_F(FakeCallsDeviceTest, RawCallsNeedApiTenTwo) {
  uint64_t api = 0;
  sys_.on_ioctl = [&](unsigned long cmd, unsigned long arg) -> long {
    if (cmd == PPM_IOCTL_GET_API_VERSION) std::memcpy(reinterpret_cast<void*>(arg), &api, 8);
    return 0;
  };
  // 10.1 already has the selection commands but not this one, so the two limits are told apart.
  // 11.2 has a sufficient minor under another major.
  for (uint64_t version : {MORIX_PACK_VERSION(10, 1, 0), MORIX_PACK_VERSION(10, 0, 0),
                           MORIX_PACK_VERSION(11, 2, 0)}) {
    for (bool on : {true, false}) {
      SCOPED_TRACE(morix::version_text(version) + (on ? " on" : " off"));
      api = version;
      // Both the support check and the command are made in one session, and the helper allows a
      // single version query for the two. A refusal must therefore be remembered just like a
      // fitting version.
      expect_refused_by_api(version, [on](morix::Device& d) {
        EXPECT_ERROR_KIND(d.raw_calls_supported(), ErrorKind::kUnsupported);
        return d.set_raw_calls(on);
      });
    }
  }
  // The first version that fits, and a later one with both a newer minor and a patch level.
  for (uint64_t version : {MORIX_PACK_VERSION(10, 2, 0), MORIX_PACK_VERSION(10, 3, 1)}) {
    SCOPED_TRACE(morix::version_text(version));
    api = version;
    morix::Device dev(options());
    ASSERT_OK(dev.open());
    // This asks for the version, so in the loop below only the command itself is sent.
    ASSERT_OK(dev.raw_calls_supported());
    for (bool on : {true, false}) {
      sys_.ioctls.clear();
      ASSERT_OK(dev.set_raw_calls(on));
      ASSERT_EQ(sys_.ioctls.size(), 1u) << "the version is asked once per open";
      EXPECT_EQ(sys_.ioctls[0].cmd, PPM_IOCTL_SET_RAW_CALLS);
      // On and off are one command told apart by its argument, so the command number alone would
      // not show which was sent.
      EXPECT_EQ(sys_.ioctls[0].arg, on ? 1u : 0u);
    }
  }
}

}  // namespace
