// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Loading and unloading the module: the devices it makes, what each failure
// on the way leaves behind (nothing), its parameters at load and at run
// time, what keeps it loaded, and its metadata.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "support/module_env.h"

extern "C" {
#include <linux/kdev_t.h>
#include <linux/kern_levels.h>
}

namespace {

using namespace modtest;

const std::string kLoading = kline("driver loading, morix 10.2.0+driver");
const std::string kUnloading = kline("driver unloading");

std::string not_allowed(unsigned long dim) {
  return kline(sim::format(
      "the specified per-CPU ring buffer dimension (%lu) is not allowed! Please use a power "
      "of 2 and a multiple of the actual page_size (4096)!",
      dim));
}
const std::string kParseFailed = kline("parsing of 'g_buffer_bytes_dim' failed!");

// What a module that is not loaded must not have left in the kernel.
void expect_nothing_registered() {
  EXPECT_TRUE(sim::chrdev_regions().empty());
  EXPECT_TRUE(sim::device_classes().empty());
  EXPECT_TRUE(sim::device_nodes().empty());
  EXPECT_EQ(all_probes(), 0u);
}

// Allocations, cdevs, device numbers, probes, references made since cp and
// still there.
void expect_clean_since(const sim::Checkpoint& cp) {
  for (const std::string& p : sim::problems_since(cp)) ADD_FAILURE() << p;
}

class Load : public ::testing::Test {
 protected:
  void SetUp() override { sim::set_cpus(kPossibleCpus, kOnlineCpus); }
  void TearDown() override {
    if (sim::module_loaded()) {
      EXPECT_EQ(sim::unload_module(), 0);
    }
  }
};

// ---- a successful load and its unload --------------------------------------

TEST_F(Load, NodePerPossibleCpuAndOneMinorMore) {
  struct Case {
    unsigned possible, online;
  };
  for (Case c : {Case{4, 2}, Case{1, 1}, Case{6, 6}}) {
    SCOPED_TRACE(sim::format("%u possible CPUs, %u online", c.possible, c.online));
    sim::set_cpus(c.possible, c.online);
    sim::clear_log();
    const sim::Checkpoint cp = sim::checkpoint();

    ASSERT_EQ(sim::load_module(), 0) << sim::log_text();
    EXPECT_EQ(log_texts(), std::vector<std::string>{kLoading});
    EXPECT_EQ(level_of(kLoading), LOGLEVEL_INFO);

    std::vector<sim::ChrdevRegion> regions = sim::chrdev_regions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].name, "morix");
    EXPECT_EQ(regions[0].first_minor, 0u);
    EXPECT_EQ(regions[0].count, c.possible + 1);
    EXPECT_EQ(sim::device_classes(), std::vector<std::string>{"morix"});

    std::vector<sim::DeviceNode> nodes = sim::device_nodes();
    ASSERT_EQ(nodes.size(), c.possible);
    for (unsigned i = 0; i < c.possible; ++i) {
      SCOPED_TRACE("node " + std::to_string(i));
      EXPECT_EQ(nodes[i].name, "morix" + std::to_string(i));
      EXPECT_EQ(nodes[i].devt, MKDEV(regions[0].major, i));
      EXPECT_EQ(nodes[i].mode, 0400u);
      EXPECT_EQ(nodes[i].class_name, "morix");
    }
    // Nothing is attached until a consumer asks.
    EXPECT_EQ(all_probes(), 0u);
    EXPECT_EQ(g_tracepoints_attached, 0u);

    // A node reaches the module's own operations: the last online CPU's
    // device makes a consumer.
    {
      sim::Task t(4100, "opener");
      sim::ScopedTask as(t);
      sim::OpenFile f = sim::open_node("morix" + std::to_string(c.online - 1));
      ASSERT_EQ(f.error(), 0);
      EXPECT_EQ(f.file()->f_op, &g_ppm_fops);
      EXPECT_NE(consumer_of(t), nullptr);
      EXPECT_EQ(f.release(), 0);
    }
    EXPECT_EQ(sim::open_node("morix" + std::to_string(c.possible)).error(), -ENOENT);

    sim::clear_log();
    ASSERT_EQ(sim::unload_module(), 0);
    EXPECT_EQ(log_texts(), std::vector<std::string>{kUnloading});
    EXPECT_EQ(level_of(kUnloading), LOGLEVEL_INFO);
    EXPECT_FALSE(sim::module_loaded());
    expect_nothing_registered();
    // The allocations, cdevs and the whole region are gone too.
    expect_clean_since(cp);
  }
}

// ---- failures at load --------------------------------------------------------

struct LoadFailure {
  const char* name;
  std::function<void()> arm;
  std::string message;
  int error;
  bool one_shot;  // the fault is gone after it hit: a second load works
};

void PrintTo(const LoadFailure& f, std::ostream* os) { *os << f.name; }

std::function<void()> without(std::vector<const char*> tracepoints) {
  return [tracepoints] {
    for (const char* tp : tracepoints) sim::remove_tracepoint(tp);
  };
}

const LoadFailure kLoadFailures[] = {
    {"NoSysEnter", without({"sys_enter"}), "failed to find sys_enter tracepoint", -ENOENT, false},
    {"NoSysExit", without({"sys_exit"}), "failed to find sys_exit tracepoint", -ENOENT, false},
    {"NoProcessExit", without({"sched_process_exit"}),
     "failed to find sched_process_exit tracepoint", -ENOENT, false},
    {"NoSchedSwitch", without({"sched_switch"}), "failed to find sched_switch tracepoint",
     -ENOENT, false},
    {"NoSignalDeliver", without({"signal_deliver"}), "failed to find signal_deliver tracepoint",
     -ENOENT, false},
    {"NoProcessExec", without({"sched_process_exec"}),
     "failed to find 'sched_process_exec' tracepoint", -ENOENT, false},
    {"NoProcessFork", without({"sched_process_fork"}),
     "failed to find 'sched_process_fork' tracepoint", -ENOENT, false},
    // The first missing one in the order of the checks is named.
    {"SeveralMissing", without({"sched_process_fork", "signal_deliver", "sched_process_exit"}),
     "failed to find sched_process_exit tracepoint", -ENOENT, false},
    // A signal while load waits for the random pool (early at boot).
    {"RandomPoolWaitInterrupted", [] { sim::fail_random_wait(-ERESTARTSYS); },
     "interrupted while waiting for the random pool", -ERESTARTSYS, true},
    {"NoDeviceNumbers", [] { sim::fail_chrdev_region(-EBUSY); },
     "could not allocate major number for morix", -ENOMEM, true},
    {"NoClass", [] { sim::fail_class_create(-ENOMEM); }, "can't allocate device class",
     -EFAULT, true},
    {"NoDeviceRecords", [] { sim::fail_alloc_at(1, sim::AllocKind::kmalloc); },
     "can't allocate devices", -ENOMEM, true},
    {"FirstCdev", [] { sim::fail_cdev_add_at(1, -EBUSY); },
     "could not allocate chrdev for morix", -EFAULT, true},
    {"SecondCdev", [] { sim::fail_cdev_add_at(2, -EBUSY); },
     "could not allocate chrdev for morix", -EFAULT, true},
    {"ThirdCdev", [] { sim::fail_cdev_add_at(3, -EBUSY); },
     "could not allocate chrdev for morix", -EFAULT, true},
    {"LastCdev", [] { sim::fail_cdev_add_at(4, -EBUSY); },
     "could not allocate chrdev for morix", -EFAULT, true},
    {"FirstDevice", [] { sim::fail_device_create_at(1, -ENOMEM); },
     "error creating the device for  morix", -EFAULT, true},
    {"ThirdDevice", [] { sim::fail_device_create_at(3, -ENOMEM); },
     "error creating the device for  morix", -EFAULT, true},
    {"LastDevice", [] { sim::fail_device_create_at(4, -ENOMEM); },
     "error creating the device for  morix", -EFAULT, true},
};

class LoadFails : public Load, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadFails, WithItsMessageAndLeavesNothing) {
  const LoadFailure& f = GetParam();
  // Module data keeps what the previous load left in it, so every case
  // starts as a reload does, after a load and an unload.
  ASSERT_EQ(sim::load_module(), 0);
  ASSERT_EQ(sim::unload_module(), 0);
  sim::clear_log();
  const sim::Checkpoint cp = sim::checkpoint();

  f.arm();
  EXPECT_EQ(sim::load_module(), f.error);
  EXPECT_FALSE(sim::module_loaded());
  const std::string msg = kline(f.message);
  EXPECT_EQ(log_texts(), (std::vector<std::string>{kLoading, msg}));
  EXPECT_EQ(level_of(msg), LOGLEVEL_ERR);
  expect_nothing_registered();
  expect_clean_since(cp);

  if (f.one_shot) {
    // Nothing left in the way either: no class or region of the same name.
    sim::clear_log();
    EXPECT_EQ(sim::load_module(), 0) << sim::log_text();
    EXPECT_EQ(sim::device_nodes().size(), kPossibleCpus);
  }
}

INSTANTIATE_TEST_SUITE_P(Each, LoadFails, ::testing::ValuesIn(kLoadFailures),
                         [](const ::testing::TestParamInfo<LoadFailure>& i) {
                           return std::string(i.param.name);
                         });

// A possible-CPU map with a gap (CPU 2 cannot exist): each possible CPU has
// its device, named and numbered for the CPU it serves, and no device
// reaches a CPU without per-CPU memory.
TEST_F(Load, DevicesFollowAPossibleMapWithAGap) {
  sim::set_possible_cpus({0, 1, 3}, {0, 1, 3});
  ASSERT_EQ(num_possible_cpus(), 3u);
  ASSERT_EQ(sim::load_module(), 0) << sim::log_text();

  std::vector<sim::ChrdevRegion> regions = sim::chrdev_regions();
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].count, nr_cpu_ids + 1);
  std::vector<std::string> names;
  std::vector<dev_t> numbers;
  for (const sim::DeviceNode& n : sim::device_nodes()) {
    names.push_back(n.name);
    numbers.push_back(n.devt);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"morix0", "morix1", "morix3"}));
  EXPECT_EQ(numbers, (std::vector<dev_t>{MKDEV(regions[0].major, 0), MKDEV(regions[0].major, 1),
                                         MKDEV(regions[0].major, 3)}));
  {
    sim::Task t(4120, "opener");
    sim::ScopedTask as(t);
    sim::OpenFile f = sim::open_node("morix3");
    ASSERT_EQ(f.error(), 0) << sim::log_text();
    capture_consumer* c = consumer_of(t);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(ring_of(c, 3)->info, nullptr) << "CPU 3's ring";
    EXPECT_EQ(sim::open_node("morix2").error(), -ENOENT);
    EXPECT_EQ(f.release(), 0);
  }
  ASSERT_EQ(sim::unload_module(), 0);
  sim::set_cpus(kPossibleCpus, kOnlineCpus);
}

// udev opens each device as soon as it exists, while load creates the
// others. Until load has finished no open succeeds: a consumer made then
// could attach a probe whose bookkeeping load would clear afterwards, and a
// load that fails later would free the module under the open file.
TEST_F(Load, DevicesOpenOnlyOnceLoadHasFinished) {
  sim::Task early(4400, "udev");
  std::vector<int> opened;
  std::vector<std::unique_ptr<sim::OpenFile>> kept;
  sim::on_device_created([&](const sim::DeviceNode& node) {
    sim::ScopedTask as(early);
    auto f = std::make_unique<sim::OpenFile>(sim::open_node(node.name));
    opened.push_back(f->error());
    if (!f->error()) {
      f->ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT);
      kept.push_back(std::move(f));
    }
  });
  ASSERT_EQ(sim::load_module(), 0) << sim::log_text();
  sim::on_device_created(nullptr);
  EXPECT_EQ(opened, std::vector<int>(kPossibleCpus, -ENODEV));
  EXPECT_EQ(all_probes(), 0u);
  EXPECT_EQ(g_tracepoints_attached, 0u);
  {
    sim::ScopedTask as(early);
    EXPECT_EQ(sim::open_node("morix0").error(), 0) << "open once loaded";
  }
  kept.clear();
}

TEST_F(Load, FailedLoadLeavesNoFileOpen) {
  const sim::Checkpoint cp = sim::checkpoint();
  sim::Task early(4401, "udev");
  std::vector<std::unique_ptr<sim::OpenFile>> kept;
  sim::on_device_created([&](const sim::DeviceNode& node) {
    sim::ScopedTask as(early);
    auto f = std::make_unique<sim::OpenFile>(sim::open_node(node.name));
    if (!f->error()) kept.push_back(std::move(f));
  });
  sim::fail_device_create_at(3, -ENOMEM);
  EXPECT_EQ(sim::load_module(), -EFAULT);
  sim::on_device_created(nullptr);
  EXPECT_TRUE(kept.empty()) << kept.size() << " files opened on a load that failed";
  kept.clear();
  expect_nothing_registered();
  expect_clean_since(cp);
}

// The third device fails: the first two go again, with their cdevs, the
// third's cdev, the class and all five minors.
TEST_F(Load, ThirdDeviceFailingTakesTheFirstTwoAway) {
  const sim::Checkpoint cp = sim::checkpoint();
  sim::fail_device_create_at(3, -ENOMEM);
  ASSERT_EQ(sim::load_module(), -EFAULT);
  EXPECT_TRUE(sim::device_nodes().empty());
  EXPECT_TRUE(sim::device_classes().empty());
  EXPECT_TRUE(sim::chrdev_regions().empty());
  for (const char* node : {"morix0", "morix1", "morix2"})
    EXPECT_EQ(sim::open_node(node).error(), -ENOENT) << node;
  expect_clean_since(cp);
}

// ---- parameters ------------------------------------------------------------------

TEST_F(Load, ParametersAndTheirFiles) {
  std::vector<sim::ModuleParam> params = sim::module_params();
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0].name, "g_buffer_bytes_dim");
  EXPECT_EQ(params[0].perm, 0644u);
  EXPECT_EQ(params[1].name, "max_consumers");
  EXPECT_EQ(params[1].perm, 0444u);
  EXPECT_EQ(params[2].name, "verbose");
  EXPECT_EQ(params[2].perm, 0444u);

  ASSERT_EQ(sim::load_module(), 0);
  EXPECT_EQ(sim::get_module_param("g_buffer_bytes_dim"), "8388608\n");
  EXPECT_EQ(sim::get_module_param("max_consumers"), "5\n");
  EXPECT_EQ(sim::get_module_param("verbose"), "N\n");
  // Only the ring size may change while loaded.
  EXPECT_EQ(sim::set_module_param("verbose", "1"), -EACCES);
  EXPECT_EQ(sim::set_module_param("max_consumers", "9"), -EACCES);
  EXPECT_EQ(sim::set_module_param("g_buffer_bytes_dim", "16384"), 0);
}

TEST_F(Load, ArgumentsTakeEffect) {
  ASSERT_EQ(sim::load_module({{"verbose", "1"},
                              {"max_consumers", "1"},
                              {"g_buffer_bytes_dim", "32768"}}),
            0);
  EXPECT_EQ(sim::get_module_param("verbose"), "Y\n");
  EXPECT_EQ(sim::get_module_param("max_consumers"), "1\n");
  {
    Client a(4200, "a");
    ASSERT_NE(a.consumer(), nullptr);
    EXPECT_EQ(a.consumer()->buffer_bytes_dim, 32768u);
    sim::Task b(4201, "b");
    sim::ScopedTask as(b);
    EXPECT_EQ(sim::open_node("morix0").error(), -EBUSY);
  }
  // The next load starts from the defaults again.
  ASSERT_EQ(sim::unload_module(), 0);
  ASSERT_EQ(sim::load_module(), 0);
  EXPECT_EQ(sim::get_module_param("max_consumers"), "5\n");
  EXPECT_EQ(sim::get_module_param("g_buffer_bytes_dim"), "8388608\n");
}

TEST_F(Load, RingSizeAtLoad) {
  struct Case {
    const char* text;
    int error;
    std::string message;  // empty: none
  };
  const Case cases[] = {
      {"8192", -EINVAL, not_allowed(8192)},    // a power of two, but not above 8192
      {"4096", -EINVAL, not_allowed(4096)},
      {"12288", -EINVAL, not_allowed(12288)},  // three pages
      {"16400", -EINVAL, not_allowed(16400)},  // neither
      {"16384", 0, ""},
      {"16k", -EINVAL, kParseFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sim::clear_log();
    const sim::Checkpoint cp = sim::checkpoint();
    ASSERT_EQ(sim::load_module({{"g_buffer_bytes_dim", c.text}}), c.error);
    if (!c.message.empty()) {
      EXPECT_TRUE(sim::log_contains(c.message, LOGLEVEL_ERR)) << sim::log_text();
      // Refused before module_init ran.
      EXPECT_FALSE(sim::log_contains(kLoading));
      EXPECT_FALSE(sim::module_loaded());
      expect_nothing_registered();
      expect_clean_since(cp);
      continue;
    }
    EXPECT_EQ(sim::get_module_param("g_buffer_bytes_dim"), std::string(c.text) + "\n");
    {
      Client a(4300, "a");
      ASSERT_NE(a.consumer(), nullptr);
      EXPECT_EQ(a.consumer()->buffer_bytes_dim, std::stoul(c.text));
    }
    ASSERT_EQ(sim::unload_module(), 0);
  }
}

TEST_F(Load, RingSizeAtRunTime) {
  ASSERT_EQ(sim::load_module({{"g_buffer_bytes_dim", "16384"}}), 0);
  sim::clear_log();
  struct Case {
    const char* text;
    std::string message;
  };
  const Case refused[] = {
      {"abc", kParseFailed},
      {"", kParseFailed},
      {"-16384", kParseFailed},
      {"8192", not_allowed(8192)},
      {"24576", not_allowed(24576)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.text);
    sim::clear_log();
    EXPECT_EQ(sim::set_module_param("g_buffer_bytes_dim", c.text), -EINVAL);
    EXPECT_EQ(log_texts(), std::vector<std::string>{c.message});
    EXPECT_EQ(level_of(c.message), LOGLEVEL_ERR);
    EXPECT_EQ(sim::get_module_param("g_buffer_bytes_dim"), "16384\n");
  }
}

// The size stored is the one checked: read as decimal, leading zeros and
// all (the kernel's own setter would read "065536" as octal), and never more
// than 2^31, as the ring's 32-bit positions allow.
TEST_F(Load, RingSizeIsStoredAsChecked) {
  ASSERT_EQ(sim::load_module({{"g_buffer_bytes_dim", "16384"}}), 0);
  struct Case {
    const char* text;
    int error;
    const char* stored;
    std::string message;  // empty: none
  };
  const Case cases[] = {
      {"065536", 0, "65536", ""},
      {"016384", 0, "16384", ""},
      {"0x10000", -EINVAL, "16384", kParseFailed},
      {"2147483648", 0, "2147483648", ""},
      {"4294967296", -EINVAL, "2147483648", not_allowed(4294967296ul)},
      {"9223372036854775808", -EINVAL, "2147483648", not_allowed(9223372036854775808ul)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sim::clear_log();
    EXPECT_EQ(sim::set_module_param("g_buffer_bytes_dim", c.text), c.error);
    EXPECT_EQ(sim::get_module_param("g_buffer_bytes_dim"), std::string(c.stored) + "\n");
    if (c.message.empty())
      EXPECT_TRUE(log_texts().empty()) << sim::log_text();
    else
      EXPECT_EQ(log_texts(), std::vector<std::string>{c.message});
  }
}

TEST_F(Load, NewRingSizeIsForConsumersMadeAfterwards) {
  constexpr unsigned long kBig = 33554432;
  ASSERT_EQ(sim::load_module({{"g_buffer_bytes_dim", "16384"}}), 0);
  Client before(4400, "before");
  ASSERT_EQ(sim::set_module_param("g_buffer_bytes_dim", std::to_string(kBig)), 0);
  EXPECT_EQ(sim::get_module_param("g_buffer_bytes_dim"), "33554432\n");
  Client after(4401, "after");
  ASSERT_NE(before.consumer(), nullptr);
  ASSERT_NE(after.consumer(), nullptr);
  EXPECT_EQ(before.consumer()->buffer_bytes_dim, kRing);
  EXPECT_EQ(after.consumer()->buffer_bytes_dim, kBig);

  auto map_len = [](Client& c, size_t len) {
    sim::ScopedTask as(c.task());
    return c.file().mmap(len, PROT_READ);
  };
  {
    sim::Mapping small = map_len(before, 2 * kRing);
    EXPECT_EQ(small.error(), 0);
    EXPECT_NE(map_len(before, 2 * kBig).error(), 0);
  }
  sim::Mapping big = map_len(after, 2 * kBig);
  ASSERT_EQ(big.error(), 0);
  EXPECT_EQ(big.size(), 2 * kBig);
  EXPECT_NE(map_len(after, 2 * kRing).error(), 0);
  // The last byte of the ring shows at the end of the second view.
  ring_of(after.consumer(), 0)->buffer[kBig - 1] = 'q';
  EXPECT_EQ(big.data()[2 * kBig - 1], 'q');
  big.unmap();
  EXPECT_EQ(after.close(), 0);
  EXPECT_EQ(before.close(), 0);
}

// ---- what keeps the module loaded --------------------------------------------

TEST_F(Load, OpenFileKeepsItLoaded) {
  ASSERT_EQ(sim::load_module({{"g_buffer_bytes_dim", "16384"}}), 0);
  Client a(4500, "a", "morix1");
  sim::clear_log();

  EXPECT_EQ(sim::unload_module(), -EBUSY);
  EXPECT_TRUE(sim::module_loaded());
  EXPECT_EQ(log_texts(), std::vector<std::string>{});
  EXPECT_EQ(sim::device_nodes().size(), kPossibleCpus);
  EXPECT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_SWITCH), 0);

  EXPECT_EQ(a.close(), 0);
  EXPECT_EQ(sim::unload_module(), 0);
  EXPECT_TRUE(sim::log_contains(kUnloading));
  expect_nothing_registered();
}

TEST_F(Load, MappingOutlivingItsDescriptorKeepsItLoaded) {
  ASSERT_EQ(sim::load_module({{"g_buffer_bytes_dim", "16384"}}), 0);
  Client a(4600, "a");
  sim::Mapping info;
  {
    sim::ScopedTask as(a.task());
    info = a.file().mmap(RING_INFO_PAGE_SIZE, PROT_READ | PROT_WRITE);
  }
  ASSERT_EQ(info.error(), 0);
  EXPECT_EQ(a.close(), 0);  // the descriptor only
  EXPECT_EQ(sim::unload_module(), -EBUSY);
  EXPECT_NE(a.consumer(), nullptr);

  info.unmap();  // the driver's release runs now
  EXPECT_EQ(a.consumer(), nullptr);
  EXPECT_EQ(sim::unload_module(), 0);
}

// Two files of two consumers: the module stays until both are closed.
TEST_F(Load, LastOfSeveralFilesReleasesIt) {
  ASSERT_EQ(sim::load_module({{"g_buffer_bytes_dim", "16384"}}), 0);
  Client a(4700, "a", "morix0");
  Client b(4701, "b", "morix1");
  EXPECT_EQ(a.close(), 0);
  EXPECT_EQ(sim::unload_module(), -EBUSY);
  EXPECT_EQ(b.close(), 0);
  EXPECT_EQ(sim::unload_module(), 0);
}

// ---- metadata ---------------------------------------------------------------------

TEST(ModuleInfo, VersionsAndLicense) {
  EXPECT_EQ(sim::modinfo("version"), std::vector<std::string>{"10.2.0+driver"});
  EXPECT_EQ(sim::modinfo("build_commit"), std::vector<std::string>{"10.2.0+driver"});
  EXPECT_EQ(sim::modinfo("api_version"), std::vector<std::string>{"10.2.0"});
  EXPECT_EQ(sim::modinfo("schema_version"), std::vector<std::string>{"4.6.0"});
  // The licenses the kernel lets use its GPL-only symbols.
  const std::set<std::string> gpl_compatible = {
      "GPL", "GPL v2", "GPL and additional rights", "Dual BSD/GPL", "Dual MIT/GPL",
      "Dual MPL/GPL"};
  std::vector<std::string> license = sim::modinfo("license");
  ASSERT_EQ(license.size(), 1u);
  EXPECT_TRUE(gpl_compatible.count(license[0])) << license[0];
}

}  // namespace
