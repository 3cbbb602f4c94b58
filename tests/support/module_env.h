// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Tests of the loaded module: a fixture that loads it on a machine of four
// possible CPUs, and clients, tasks that opened a device node and talk to
// it through control commands with buffers in their own user memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "support/consumer_env.h"

extern "C" {
#include <linux/mutex.h>
#include <linux/rcupdate.h>
#include <linux/sched/signal.h>
}

namespace modtest {

using morix_test::consumer_of;
using morix_test::consumers;
using morix_test::kline;
using morix_test::level_of;
using morix_test::log_texts;
using morix_test::ptr;
using morix_test::ring_of;
using morix_test::task_of;

constexpr unsigned kPossibleCpus = 4;
constexpr unsigned kOnlineCpus = 2;
// The smallest ring the module takes keeps consumers light.
constexpr unsigned long kRing = 16384;

// Probes registered on all the kernel's tracepoints together.
inline size_t all_probes() {
  size_t n = 0;
  for (const std::string& name : sim::tracepoint_names()) n += sim::tracepoint_probes(name);
  return n;
}

/*
 * A task with a device node of the module open, and user memory at kUser
 * (kUserPages pages, read-write) for the buffers of its control commands.
 * The file is closed before the task goes away.
 */
class Client {
 public:
  static constexpr uint64_t kUser = 0x30000000;
  static constexpr uint64_t kUserPages = 4;
  static constexpr uint64_t kPage = sim::AddressSpace::page_size;

  explicit Client(pid_t pid, const char* comm = "client", const char* node = "morix0")
      : task_(std::make_unique<sim::Task>(pid, comm)) {
    open(node);
  }
  // Another thread of leader's process, with its own file.
  Client(pid_t tid, const Client& leader, const char* node = "morix0")
      : task_(std::make_unique<sim::Task>(tid, *leader.task_)) {
    open(node);
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  sim::Task& task() const { return *task_; }
  sim::OpenFile& file() { return file_; }
  sim::AddressSpace& memory() const { return task_->memory(); }
  capture_consumer* consumer() const { return consumer_of(*task_); }

  long ioctl(unsigned int cmd, unsigned long arg = 0) const {
    sim::ScopedTask as(*task_);
    return file_.ioctl(cmd, arg);
  }
  // The hit counters of every possible CPU, read through the command.
  std::vector<uint64_t> hits() const {
    std::vector<uint64_t> out(nr_cpu_ids);
    memory().write(kUser, std::string(8 * nr_cpu_ids, '\xee'));
    EXPECT_EQ(ioctl(PPM_IOCTL_GET_N_TRACEPOINT_HIT, kUser), 0);
    std::vector<uint8_t> raw = memory().read(kUser, 8 * nr_cpu_ids);
    std::memcpy(out.data(), raw.data(), raw.size());
    return out;
  }
  int close() {
    if (!file_) return 0;
    sim::ScopedTask as(*task_);
    return file_.release();
  }

 private:
  void open(const char* node) {
    memory().map(kUser, kUserPages * kPage);
    sim::ScopedTask as(*task_);
    file_ = sim::open_node(node);
    EXPECT_EQ(file_.error(), 0) << "open of " << node;
  }

  std::unique_ptr<sim::Task> task_;
  sim::OpenFile file_;
};

/*
 * The module loaded with small rings on four possible CPUs, two of them
 * online. Subclasses free what holds the module (files, mappings) in their
 * TearDown before calling this one, which unloads it.
 */
class LoadedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::set_cpus(kPossibleCpus, kOnlineCpus);
    ASSERT_EQ(sim::load_module(load_args()), 0) << sim::log_text();
    sim::clear_log();
  }

  void TearDown() override {
    std::vector<capture_consumer*> left = consumers();
    EXPECT_TRUE(left.empty()) << left.size() << " consumers outlived the test";
    if (!left.empty()) {
      mutex_lock(&g_consumer_mutex);
      for (capture_consumer* c : left) {
        for (unsigned cpu = 0; cpu < nr_cpu_ids; ++cpu) ring_of(c, cpu)->open = false;
        check_remove_consumer(c, true);
      }
      mutex_unlock(&g_consumer_mutex);
    }
    if (sim::module_loaded()) {
      EXPECT_EQ(sim::unload_module(), 0);
    }
  }

  virtual sim::ModuleArgs load_args() const {
    return {{"g_buffer_bytes_dim", std::to_string(kRing)}};
  }
};

// Every thread on the kernel's task list, in the order the kernel walks it.
inline std::vector<task_struct*> task_list() {
  std::vector<task_struct*> out;
  task_struct *p, *t;
  rcu_read_lock();
  for_each_process_thread(p, t) out.push_back(t);
  rcu_read_unlock();
  return out;
}

}  // namespace modtest
