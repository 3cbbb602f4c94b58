// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Tests of the devices: opening them as a chosen task, and looking at the
// consumers and rings the module keeps for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"

extern "C" {
#include "capture/consumer.h"
#include "module/morix.h"
}

namespace morix_test {

// A small ring keeps the tests light; the module's default is 8 MiB.
constexpr unsigned long kDim = 16384;
constexpr size_t kPage = 4096;

inline task_struct* task_of(sim::Task& t) { return static_cast<task_struct*>(&t); }

// The live consumers, newest first (the order of g_consumer_list).
inline std::vector<capture_consumer*> consumers() {
  std::vector<capture_consumer*> out;
  for (list_head* p = g_consumer_list.next; p != &g_consumer_list; p = p->next)
    out.push_back(reinterpret_cast<capture_consumer*>(reinterpret_cast<char*>(p) -
                                                      offsetof(capture_consumer, link)));
  return out;
}

inline capture_consumer* consumer_of(sim::Task& t) {
  for (capture_consumer* c : consumers())
    if (c->owner == task_of(t)) return c;
  return nullptr;
}

inline ring_context* ring_of(capture_consumer* c, unsigned cpu) {
  return static_cast<ring_context*>(sim_per_cpu_ptr(c->rings, int(cpu)));
}

inline sim::OpenFile open_as(sim::Task& t, unsigned minor, int flags = O_RDWR) {
  sim::ScopedTask as(t);
  sim::OpenOptions opts;
  opts.flags = flags;
  return sim::open_device(g_ppm_fops, minor, opts);
}

inline sim::Mapping mmap_as(sim::Task& t, const sim::OpenFile& f, size_t len, int prot,
                            unsigned long pgoff = 0, bool shared = true) {
  sim::ScopedTask as(t);
  return f.mmap(len, prot, pgoff, shared);
}

inline int release_as(sim::Task& t, sim::OpenFile& f) {
  sim::ScopedTask as(t);
  return f.release();
}

// What the module logs: pr_fmt puts the module name first.
inline std::string kline(const std::string& text) { return "morix: " + text; }

// A pointer as the module's log lines print it (%p).
inline std::string ptr(const void* p) { return sim::format("%p", p); }

inline std::vector<std::string> log_texts() {
  std::vector<std::string> out;
  for (const sim::LogLine& l : sim::log_lines()) out.push_back(l.text);
  return out;
}

// The level of the first line that is exactly text, or -1.
inline int level_of(const std::string& text) {
  for (const sim::LogLine& l : sim::log_lines())
    if (l.text == text) return l.level;
  return -1;
}

// The lines a ring allocation of a good size logs.
inline std::vector<std::string> ring_init_lines(unsigned cpu, unsigned long dim) {
  return {kline(sim::format("initializing ring buffer for CPU %u", cpu)),
          kline(sim::format("CPU buffer initialized, size=%lu", dim))};
}

/*
 * Sets the ring size to kDim and checks at the end that no consumer
 * outlived the test. A test that left one (it failed already) gets it torn
 * down here, so that the next tests start from an empty list.
 */
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::set_cpus(4, 2);
    ASSERT_EQ(sim::set_module_param("g_buffer_bytes_dim", std::to_string(kDim)), 0);
    // The devices of a loaded module, without running its load.
    g_devices_ready = true;
    sim::clear_log();
  }

  void TearDown() override {
    std::vector<capture_consumer*> left = consumers();
    EXPECT_TRUE(left.empty()) << left.size() << " consumers outlived the test";
    if (left.empty()) return;
    mutex_lock(&g_consumer_mutex);
    for (capture_consumer* c : left) {
      for (unsigned cpu = 0; cpu < nr_cpu_ids; ++cpu) ring_of(c, cpu)->open = false;
      check_remove_consumer(c, true);
    }
    mutex_unlock(&g_consumer_mutex);
  }

  // A new process with a single thread; it lives as long as the test.
  sim::Task& new_task(const char* comm = "capture") {
    tasks_.push_back(std::make_unique<sim::Task>(next_pid_++, comm));
    return *tasks_.back();
  }
  // Another thread of leader's process.
  sim::Task& new_thread(sim::Task& leader) {
    tasks_.push_back(std::make_unique<sim::Task>(next_pid_++, leader));
    return *tasks_.back();
  }

 private:
  std::vector<std::unique_ptr<sim::Task>> tasks_;
  pid_t next_pid_ = 4000;
};

}  // namespace morix_test
