// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Consumers through the devices' open and release: creation with its rings,
// the limit and the slots, failures while building one, settings and rings
// reset by each open, removal with the last release, and which consumer a
// file acts for.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "support/consumer_env.h"

namespace {

using namespace morix_test;

using ConsumerOpen = DeviceTest;
using ConsumerLimit = DeviceTest;
using ConsumerAlloc = DeviceTest;
using ConsumerRelease = DeviceTest;
using ConsumerIdentity = DeviceTest;
using ConsumerVerbose = DeviceTest;

// Views the counters of a ring_info as an array starting at ev, so the tests can fill and check
// them by index. This relies on the RING_INFO_NUM_COUNTERS counters being consecutive 64-bit
// fields: ev is element 0 and cs, the last one, is element 14.
uint64_t* counters(ring_info* info) { return &info->ev; }


// Every setting away from what an open sets.
void change_settings(capture_consumer* c) {
  // tracepoint_set and hotplug_cpu are not touched here, because a later open keeps them. The test
  // that needs them changed sets them itself.
  c->snaplen = 4000;
  c->sampling_ratio = 8;
  c->dynamic_snaplen = true;
  c->sampling_interval_ns = 125000000;
  c->dropping_active = 1;
  c->dropping_mode = 1;
  c->drop_failed_syscalls = true;
  c->raw_calls = true;
  c->pending_drop_enter = 1;
  c->pending_drop_exit = 1;
  c->fullcapture_port_range_start = 80;
  c->fullcapture_port_range_end = 8080;
  c->statsd_port = 9999;
  // The loop variable is a reference, so the write reaches the consumer's own mask and sets each
  // bit of each word.
  for (unsigned long& word : c->syscall_mask) word = ~0ul;
}

// Every setting an open gives, as the consumer defaults say (what each of
// them does is the recorder's and the fillers' tests' business).
void expect_open_settings(const capture_consumer* c) {
  // The expected values come from consumer_set_defaults rather than from literals, so a changed
  // default needs no edit here. The value-initialised record makes a field that function leaves
  // alone compare as zero.
  capture_consumer want{};
  consumer_set_defaults(&want);
  EXPECT_EQ(c->snaplen, want.snaplen);
  EXPECT_EQ(c->sampling_ratio, want.sampling_ratio);
  EXPECT_EQ(c->dynamic_snaplen, want.dynamic_snaplen);
  EXPECT_EQ(c->sampling_interval_ns, want.sampling_interval_ns);
  EXPECT_EQ(c->dropping_active, want.dropping_active);
  EXPECT_EQ(c->dropping_mode, want.dropping_mode);
  EXPECT_EQ(c->drop_failed_syscalls, want.drop_failed_syscalls);
  EXPECT_EQ(c->raw_calls, want.raw_calls);
  EXPECT_EQ(c->pending_drop_enter, want.pending_drop_enter);
  EXPECT_EQ(c->pending_drop_exit, want.pending_drop_exit);
  EXPECT_EQ(c->fullcapture_port_range_start, want.fullcapture_port_range_start);
  EXPECT_EQ(c->fullcapture_port_range_end, want.fullcapture_port_range_end);
  EXPECT_EQ(c->statsd_port, want.statsd_port);
  // The mask is compared word by word, so that a failure names the word that differs.
  for (size_t i = 0; i < SYSCALL_MASK_WORDS; ++i)
    EXPECT_EQ(c->syscall_mask[i], want.syscall_mask[i]) << "word " << i;
}

// A ring as if records had been written and partly read.
void fill_ring(ring_context* r) {
  // The head is kept twice, in the ring's private context and in its ring_info. Both get 700, so a
  // reset that forgets one of them shows.
  r->head = 700;
  r->event_count = 33;
  r->last_stats_time = 1;
  r->info->head = 700;
  r->info->tail = 300;
  // Each counter gets its own value, 1000 for ev up to 1014 for cs, so a counter that was skipped
  // or mixed up with a neighbour can be told from the others.
  for (unsigned i = 0; i < RING_INFO_NUM_COUNTERS; ++i) counters(r->info)[i] = 1000 + i;
}

// Counterpart of fill_ring: positions, event count and counters are back at zero, while
// last_stats_time takes the wall clock at the time of the open. The caller must therefore set the
// simulated clock before opening and pass the same value here.
void expect_ring_reset(const ring_context* r, uint64_t wall_ns) {
  EXPECT_EQ(r->head, 0u);
  EXPECT_EQ(r->event_count, 0u);
  EXPECT_EQ(r->last_stats_time, wall_ns);
  EXPECT_EQ(r->info->head, 0u);
  EXPECT_EQ(r->info->tail, 0u);
  for (unsigned i = 0; i < RING_INFO_NUM_COUNTERS; ++i)
    EXPECT_EQ(counters(r->info)[i], 0u) << "counter " << i;
}

// Checks a whole first open: the log in order, the fields of the new consumer, the rings of online
// and offline CPUs, and the exact number of allocations left behind.
TEST_F(ConsumerOpen, FirstOpenCreatesAConsumerWithARingPerOnlineCpu) {
  // Four possible CPUs with two online: 0 and 1 get rings, 2 and 3 exist but stay without one.
  sim::set_cpus(4, 2);
  // The clock has to be set before the open, since resetting a ring stamps last_stats_time from
  // it.
  sim::set_wall_clock_ns(1700000000123456789ull);
  sim::Task& a = new_task();

  sim::OpenFile f = open_as(a, 0);
  ASSERT_EQ(f.error(), 0);

  // The expected log is built in the order of the work: the consumer first, then the lines of ring
  // 0, then those of ring 1. Comparing the complete list also proves that nothing else was logged.
  std::vector<std::string> want = {kline("adding new consumer " + ptr(task_of(a)))};
  for (unsigned cpu : {0u, 1u})
    for (const std::string& l : ring_init_lines(cpu, kDim)) want.push_back(l);
  EXPECT_EQ(log_texts(), want);
  for (const std::string& l : want) EXPECT_EQ(level_of(l), LOGLEVEL_INFO) << l;

  ASSERT_EQ(consumers().size(), 1u);
  capture_consumer* c = consumer_of(a);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->slot, 0u);
  EXPECT_EQ(c->hotplug_cpu, -1);
  EXPECT_EQ(c->buffer_bytes_dim, kDim);
  EXPECT_EQ(c->tracepoint_set, 0u);
  // The consumer holds its thread: the address is its identity.
  EXPECT_EQ(sim::task_references(task_of(a)), 1u);
  expect_open_settings(c);

  for (unsigned cpu : {0u, 1u}) {
    SCOPED_TRACE("CPU " + std::to_string(cpu));
    ring_context* r = ring_of(c, cpu);
    EXPECT_TRUE(r->allocated);
    // Creation allocates the rings of both online CPUs, but only the one whose device was opened,
    // CPU 0, is marked open.
    EXPECT_EQ(r->open, cpu == 0);
    ASSERT_NE(r->buffer, nullptr);
    ASSERT_NE(r->info, nullptr);
    EXPECT_NE(r->scratch_page, nullptr);
    // The reset is expected of ring 1 as well, although its device has not been opened yet.
    expect_ring_reset(r, 1700000000123456789ull);
    // vmalloc memory comes poisoned: the module must have zeroed it all,
    // overflow area included.
    const char* b = r->buffer;
    EXPECT_TRUE(std::all_of(b, b + kDim + RING_OVERFLOW_BYTES, [](char x) { return x == 0; }));
  }
  // An offline CPU still has an entry in the per-CPU array, so it can be looked up. The entry must
  // be blank, because later opens decide by it that there is no ring.
  for (unsigned cpu : {2u, 3u}) {
    SCOPED_TRACE("CPU " + std::to_string(cpu));
    ring_context* r = ring_of(c, cpu);
    EXPECT_FALSE(r->allocated);
    EXPECT_FALSE(r->open);
    EXPECT_EQ(r->buffer, nullptr);
    EXPECT_EQ(r->info, nullptr);
    EXPECT_EQ(r->scratch_page, nullptr);
  }

  // The record, and per online CPU a data buffer and a ring_info. (Reading
  // the data buffers above, overflow area included, showed their size: a
  // guard page follows each allocation.)
  EXPECT_EQ(sim::outstanding(sim::AllocKind::vmalloc).count, 5u);
  // One scratch page for each of the two online CPUs. The five vmalloc blocks above are one record
  // plus two blocks for each of these CPUs: 1 + 2 * 2 = 5.
  EXPECT_EQ(sim::outstanding(sim::AllocKind::pages).count, 2u);
  // The ring contexts of all CPUs live in a single per-CPU allocation, whatever the number of
  // online CPUs.
  EXPECT_EQ(sim::outstanding(sim::AllocKind::percpu).count, 1u);
}

// A second device of the same thread joins the existing consumer. The open restores the consumer's
// settings and resets the ring being opened, but must leave alone the tracepoint set, the slot and
// the ring that is already in use.
TEST_F(ConsumerOpen, AnotherDeviceOfTheSameThreadResetsSettingsAndOnlyThatRing) {
  sim::Task& a = new_task();
  sim::OpenFile f0 = open_as(a, 0);
  ASSERT_EQ(f0.error(), 0);
  capture_consumer* c = consumer_of(a);
  ASSERT_NE(c, nullptr);

  change_settings(c);
  // These two fields are not settings, so the values planted here must come through the next open
  // unchanged.
  c->tracepoint_set = 0x5;
  c->hotplug_cpu = 1;
  fill_ring(ring_of(c, 0));
  // Ring 1 is not open yet. It is dirtied like ring 0, so that afterwards the difference between
  // the reset ring and the kept one can be seen.
  fill_ring(ring_of(c, 1));
  ring_of(c, 1)->buffer[123] = 'x';
  // A new time, so that last_stats_time of ring 1 can only match if this second open stamped it.
  sim::set_wall_clock_ns(5000000000ull);
  sim::clear_log();

  sim::OpenFile f1 = open_as(a, 1);
  ASSERT_EQ(f1.error(), 0);
  EXPECT_EQ(log_texts(), std::vector<std::string>{});  // quiet unless verbose

  ASSERT_EQ(consumers().size(), 1u);
  // The same address as before: the consumer was found again, not replaced. The thread reference
  // below stays at one, because joining takes no further reference.
  ASSERT_EQ(consumer_of(a), c);
  EXPECT_EQ(sim::task_references(task_of(a)), 1u);
  expect_open_settings(c);
  EXPECT_EQ(c->tracepoint_set, 0x5u);
  EXPECT_EQ(c->hotplug_cpu, 1);
  EXPECT_EQ(c->slot, 0u);
  EXPECT_EQ(c->buffer_bytes_dim, kDim);

  ring_context* r1 = ring_of(c, 1);
  EXPECT_TRUE(r1->open);
  expect_ring_reset(r1, 5000000000ull);
  EXPECT_EQ(r1->buffer[123], 'x');  // records stay; only positions restart

  // The ring that was open already keeps its positions and counters.
  ring_context* r0 = ring_of(c, 0);
  EXPECT_TRUE(r0->open);
  EXPECT_EQ(r0->head, 700u);
  EXPECT_EQ(r0->info->tail, 300u);
  EXPECT_EQ(r0->info->ev, 1000u);

  // The bits were written by hand and not enabled through the ioctl, so no probe stands behind
  // them. They are cleared before the consumer is torn down.
  c->tracepoint_set = 0;
}

// A consumer belongs to a thread and not to a process. The leader and its worker may both open
// device 0, and each gets its own record and slot.
TEST_F(ConsumerOpen, ThreadsOfOneProcessAreSeparateConsumers) {
  sim::Task& leader = new_task();
  sim::Task& worker = new_thread(leader);
  sim::OpenFile f = open_as(leader, 0);
  ASSERT_EQ(f.error(), 0);
  sim::clear_log();
  // Another thread opening the same device gets a consumer of its own, not
  // the EBUSY of a second open.
  sim::OpenFile g = open_as(worker, 0);
  ASSERT_EQ(g.error(), 0);
  EXPECT_TRUE(sim::log_contains(kline("adding new consumer " + ptr(task_of(worker)))));
  ASSERT_EQ(consumers().size(), 2u);
  EXPECT_EQ(consumers()[0], consumer_of(worker));  // newest first
  EXPECT_EQ(consumers()[1], consumer_of(leader));
  EXPECT_NE(consumer_of(worker)->slot, consumer_of(leader)->slot);
}

// Opening a device that the same consumer already has open must fail with EBUSY and change
// nothing: settings, ring positions, counters and allocations stay as they were.
TEST_F(ConsumerOpen, SecondOpenOfAnOpenDeviceIsRefused) {
  sim::Task& a = new_task();
  sim::OpenFile f = open_as(a, 1);
  ASSERT_EQ(f.error(), 0);
  capture_consumer* c = consumer_of(a);
  c->snaplen = 1234;
  c->syscall_mask[0] = 0x10;
  fill_ring(ring_of(c, 1));
  sim::clear_log();
  // Taken after the first open, so the comparison below covers only what the refused attempt may
  // have allocated.
  const sim::AllocCount before = sim::outstanding();

  sim::OpenFile again = open_as(a, 1);
  EXPECT_EQ(again.error(), -EBUSY);
  const std::string msg =
      kline("invalid operation: attempting to open device 1 multiple times for consumer " +
            ptr(task_of(a)));
  EXPECT_EQ(log_texts(), std::vector<std::string>{msg});
  EXPECT_EQ(level_of(msg), LOGLEVEL_ERR);

  EXPECT_EQ(sim::outstanding().count, before.count);
  ASSERT_EQ(consumer_of(a), c);
  EXPECT_EQ(c->snaplen, 1234u);
  EXPECT_EQ(c->syscall_mask[0], 0x10ul);
  ring_context* r = ring_of(c, 1);
  EXPECT_TRUE(r->open);
  EXPECT_EQ(r->head, 700u);
  EXPECT_EQ(r->info->tail, 300u);
  // cs is the last of the counters fill_ring numbered, hence 1000 + 14.
  EXPECT_EQ(r->info->cs, 1014u);

  // The refused open took nothing: one release removes the consumer.
  EXPECT_EQ(f.release(), 0);
  EXPECT_TRUE(consumers().empty());
}

// The consumer is built with its rings before the open finds that CPU 3 has none. The failure must
// then undo all of it, which is why the log shows a full creation followed by a deallocation.
TEST_F(ConsumerOpen, OfflineCpuDeviceOfANewThreadLeavesNoConsumer) {
  sim::set_cpus(4, 2);
  sim::Task& a = new_task();

  sim::OpenFile f = open_as(a, 3);
  EXPECT_EQ(f.error(), -ENODEV);

  std::vector<std::string> want = {kline("adding new consumer " + ptr(task_of(a)))};
  for (unsigned cpu : {0u, 1u})
    for (const std::string& l : ring_init_lines(cpu, kDim)) want.push_back(l);
  want.push_back(kline("deallocating consumer " + ptr(task_of(a))));
  EXPECT_EQ(log_texts(), want);
  EXPECT_TRUE(consumers().empty());
  EXPECT_EQ(sim::outstanding().count, 0u);
  // The reference that protected the thread's address as the consumer's identity has to go with
  // the consumer, otherwise the task would never be freed.
  EXPECT_EQ(sim::task_references(task_of(a)), 0u);

  // The thread is no consumer now: its next open builds a new one.
  sim::clear_log();
  sim::OpenFile g = open_as(a, 0);
  ASSERT_EQ(g.error(), 0);
  EXPECT_TRUE(sim::log_contains(kline("adding new consumer " + ptr(task_of(a)))));
  EXPECT_EQ(consumer_of(a)->slot, 0u);
}

// When the consumer exists already, a device without a ring gives ENODEV, and the consumer with
// its open ring 0 stays untouched. Rings are made only when the consumer is created, so a CPU that
// comes online later has none either.
TEST_F(ConsumerOpen, DevicesWithoutARingOfAnExistingConsumer) {
  sim::set_cpus(4, 2);
  sim::Task& a = new_task();
  sim::OpenFile f = open_as(a, 0);
  ASSERT_EQ(f.error(), 0);
  capture_consumer* c = consumer_of(a);
  c->snaplen = 99;

  struct Case {
    const char* what;
    unsigned minor;
    bool bring_online;  // the CPU comes online after the consumer was built
  };
  const Case cases[] = {
      {"CPU offline", 2, false},
      {"CPU online only since the consumer was built", 3, true},
      {"no such CPU", 4, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.bring_online) sim::set_cpu_online(k.minor, true);
    sim::clear_log();
    // Measured inside the loop and after the CPU change, so each case is compared with the state
    // just before its own open.
    const sim::AllocCount before = sim::outstanding();

    sim::OpenFile g = open_as(a, k.minor);
    EXPECT_EQ(g.error(), -ENODEV);
    EXPECT_EQ(log_texts(), std::vector<std::string>{});
    EXPECT_EQ(sim::outstanding().count, before.count);
    ASSERT_EQ(consumers().size(), 1u);
    EXPECT_EQ(consumer_of(a), c);
    EXPECT_TRUE(ring_of(c, 0)->open);
    EXPECT_EQ(c->snaplen, 99u);  // a failed open resets nothing
    // Puts the CPU back offline, so that each case starts from the same two online CPUs.
    if (k.bring_online) sim::set_cpu_online(k.minor, false);
  }
}

// With two possible CPUs, device 2 is refused before any work is done. Unlike the open for an
// offline CPU, this one leaves no creation lines in the log.
TEST_F(ConsumerOpen, DeviceBeyondThePossibleCpusCreatesNothing) {
  sim::set_cpus(2, 2);
  sim::Task& a = new_task();
  sim::OpenFile f = open_as(a, 2);
  EXPECT_EQ(f.error(), -ENODEV);
  EXPECT_EQ(log_texts(), std::vector<std::string>{});
  EXPECT_TRUE(consumers().empty());
  EXPECT_EQ(sim::outstanding().count, 0u);
}

// Ring 1 was allocated while its CPU was online. What counts for a later open is that the ring
// exists, not whether the CPU is online at that moment.
TEST_F(ConsumerOpen, RingOfACpuThatWentOfflineStaysUsable) {
  sim::set_cpus(4, 2);
  sim::Task& a = new_task();
  sim::OpenFile f0 = open_as(a, 0);
  ASSERT_EQ(f0.error(), 0);
  sim::set_cpu_online(1, false);
  sim::OpenFile f1 = open_as(a, 1);
  ASSERT_EQ(f1.error(), 0);
  EXPECT_TRUE(ring_of(consumer_of(a), 1)->open);

  // That open ring keeps the consumer alive like any other.
  EXPECT_EQ(f0.release(), 0);
  ASSERT_NE(consumer_of(a), nullptr);
  EXPECT_EQ(f1.release(), 0);
  EXPECT_TRUE(consumers().empty());
}

// For each setting of the limit, fills every place, checks that one more thread is refused, and
// that a thread already admitted can still open another device.
TEST_F(ConsumerLimit, AdmitsUpToMaxConsumersThreads) {
  struct Case {
    const char* param;  // nullptr: the default
    unsigned admitted;
  };
  const Case cases[] = {
      {nullptr, 5}, {"1", 1}, {"40", 32},  // one slot per bit of the tracepoint reference masks
  };
  EXPECT_EQ(g_max_consumers, 5u);
  sim::set_cpus(2, 2);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.param ? k.param : "default");
    if (k.param) {
      // The parameter goes in as text, as at module load. The call succeeds for "40" too, and the
      // effective limit is then 32.
      ASSERT_EQ(sim::set_module_param_at_load("max_consumers", k.param), 0);
    }

    std::vector<sim::Task*> tasks;
    std::vector<sim::OpenFile> files;
    std::set<uint32_t> slots;
    // The loop runs to k.admitted inclusive and so makes one task more than fits. That last task,
    // at index k.admitted, is the one to be refused.
    for (unsigned i = 0; i <= k.admitted; ++i) tasks.push_back(&new_task());
    for (unsigned i = 0; i < k.admitted; ++i) {
      files.push_back(open_as(*tasks[i], 0));
      ASSERT_EQ(files.back().error(), 0) << "consumer " << i;
      slots.insert(consumer_of(*tasks[i])->slot);
    }
    // The slots taken must be exactly 0 to admitted - 1. Comparing sets also catches duplicates:
    // two consumers sharing a slot would leave the set too small.
    std::set<uint32_t> want;
    for (uint32_t s = 0; s < k.admitted; ++s) want.insert(s);
    EXPECT_EQ(slots, want);

    sim::clear_log();
    const sim::AllocCount before = sim::outstanding();
    sim::OpenFile refused = open_as(*tasks[k.admitted], 0);
    EXPECT_EQ(refused.error(), -EBUSY);
    const std::string msg = kline("maximum number of consumers reached");
    EXPECT_EQ(log_texts(), std::vector<std::string>{msg});
    EXPECT_EQ(level_of(msg), LOGLEVEL_ERR);
    EXPECT_EQ(sim::outstanding().count, before.count);
    EXPECT_EQ(consumers().size(), k.admitted);
    EXPECT_EQ(consumer_of(*tasks[k.admitted]), nullptr);

    // The limit is on consumers, not on devices.
    files.push_back(open_as(*tasks[0], 1));
    EXPECT_EQ(files.back().error(), 0);
    // The next case changes the limit and counts from zero, so every consumer of this one has to
    // be gone first.
    for (sim::OpenFile& f : files) f.release();
    EXPECT_TRUE(consumers().empty());
  }
}

// Follows the slots through frees and reuse with a limit of three: a, b and c take 0, 1 and 2,
// then d inherits slot 1 from b and e inherits slot 0 from a.
TEST_F(ConsumerLimit, SlotsAreTheLowestFreeAndReused) {
  ASSERT_EQ(sim::set_module_param_at_load("max_consumers", "3"), 0);
  sim::Task& a = new_task("a");
  sim::Task& b = new_task("b");
  sim::Task& c = new_task("c");
  sim::Task& d = new_task("d");
  sim::Task& e = new_task("e");
  sim::OpenFile fa = open_as(a, 0), fb = open_as(b, 0), fc = open_as(c, 0);
  // The bitwise OR of the errors is zero only if each of the opens succeeded.
  ASSERT_EQ(fa.error() | fb.error() | fc.error(), 0);
  EXPECT_EQ(consumer_of(a)->slot, 0u);
  EXPECT_EQ(consumer_of(b)->slot, 1u);
  EXPECT_EQ(consumer_of(c)->slot, 2u);
  EXPECT_EQ(consumers(),
            (std::vector<capture_consumer*>{consumer_of(c), consumer_of(b), consumer_of(a)}));

  EXPECT_EQ(open_as(d, 0).error(), -EBUSY);
  EXPECT_EQ(fb.release(), 0);
  EXPECT_EQ(consumers(), (std::vector<capture_consumer*>{consumer_of(c), consumer_of(a)}));

  // A freed place admits the next thread, which takes the freed slot.
  sim::OpenFile fd = open_as(d, 1);
  ASSERT_EQ(fd.error(), 0);
  EXPECT_EQ(consumer_of(d)->slot, 1u);
  // The list is ordered by age and not by slot: d holds slot 1 but stands in front of c, which
  // holds slot 2.
  EXPECT_EQ(consumers().front(), consumer_of(d));

  EXPECT_EQ(fa.release(), 0);
  sim::OpenFile fe = open_as(e, 0);
  ASSERT_EQ(fe.error(), 0);
  EXPECT_EQ(consumer_of(e)->slot, 0u);
}

// Makes each allocation of a first open fail in turn. Every time the open must return ENOMEM, log
// the steps up to the fault, free what it had taken, and leave the thread able to open again.
TEST_F(ConsumerAlloc, FailureAtEachAllocationLeavesNothing) {
  sim::set_cpus(2, 2);
  sim::Task& a = new_task();
  const std::string adding = kline("adding new consumer " + ptr(task_of(a)));
  const std::string dealloc = kline("deallocating consumer " + ptr(task_of(a)));
  // ring_init_lines gives two lines for a CPU: the first is logged when the set-up of its ring
  // starts, the second when it is complete.
  const std::string init0 = ring_init_lines(0, kDim)[0], done0 = ring_init_lines(0, kDim)[1];
  const std::string init1 = ring_init_lines(1, kDim)[0];
  const std::string no_ring0 = kline("can't initialize the ring buffer for CPU 0");
  const std::string no_ring1 = kline("can't initialize the ring buffer for CPU 1");
  const std::string no_scratch = kline("Error allocating the string storage");
  const std::string no_memory = kline("Error allocating ring memory");

  // Creation allocates: the record (vmalloc 1), the per-CPU array, then per
  // online CPU a scratch page, the data buffer and the ring_info (vmalloc).
  struct Case {
    const char* what;
    // Counts only allocations of the given kind. The vmalloc calls run 1 record, 2 data and 3
    // ring_info of CPU 0, 4 data and 5 ring_info of CPU 1, so failing number 4 lets ring 0 finish
    // and stops in ring 1.
    unsigned k;
    sim::AllocKind kind;
    std::vector<std::string> log;
  };
  // In the first two cases no consumer was completed far enough to be torn down, so the log ends
  // with the error. From the scratch page on, the cleanup adds its deallocating line.
  const Case cases[] = {
      {"record", 1, sim::AllocKind::vmalloc, {adding, kline("can't allocate consumer")}},
      {"ring array",
       1,
       sim::AllocKind::percpu,
       {adding, kline("can't allocate the ring buffer array")}},
      {"scratch page, CPU 0",
       1,
       sim::AllocKind::pages,
       {adding, init0, no_scratch, no_ring0, dealloc}},
      {"data, CPU 0", 2, sim::AllocKind::vmalloc, {adding, init0, no_memory, no_ring0, dealloc}},
      {"ring_info, CPU 0",
       3,
       sim::AllocKind::vmalloc,
       {adding, init0, no_memory, no_ring0, dealloc}},
      {"scratch page, CPU 1",
       2,
       sim::AllocKind::pages,
       {adding, init0, done0, init1, no_scratch, no_ring1, dealloc}},
      {"data, CPU 1",
       4,
       sim::AllocKind::vmalloc,
       {adding, init0, done0, init1, no_memory, no_ring1, dealloc}},
      {"ring_info, CPU 1",
       5,
       sim::AllocKind::vmalloc,
       {adding, init0, done0, init1, no_memory, no_ring1, dealloc}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    sim::clear_log();
    const uint64_t injected = sim::injected_failures();
    sim::fail_alloc_at(k.k, k.kind);

    sim::OpenFile f = open_as(a, 0);
    EXPECT_EQ(f.error(), -ENOMEM);
    // Proves that the planned fault was hit exactly once. Without this check a changed allocation
    // order could let a case pass for another reason.
    EXPECT_EQ(sim::injected_failures(), injected + 1);
    EXPECT_EQ(log_texts(), k.log);
    // Lines that report progress are logged at info level, and whatever is not in this set must be
    // an error.
    const std::set<std::string> progress = {adding, dealloc, init0, done0, init1};
    for (const std::string& l : k.log)
      EXPECT_EQ(level_of(l), progress.count(l) ? LOGLEVEL_INFO : LOGLEVEL_ERR) << l;
    EXPECT_TRUE(consumers().empty());
    EXPECT_EQ(sim::outstanding().count, 0u);
    EXPECT_EQ(sim::task_references(task_of(a)), 0u);

    // Nothing of the failed attempt is in the way of the next one.
    sim::clear_alloc_faults();
    sim::OpenFile g = open_as(a, 0);
    ASSERT_EQ(g.error(), 0);
    EXPECT_EQ(consumer_of(a)->slot, 0u);
    EXPECT_EQ(g.release(), 0);
    EXPECT_TRUE(consumers().empty());
  }
}

// Closing one of two rings keeps the consumer and its probes. Closing the last one removes the
// consumer, drops its tracepoint references, unregisters the probes and frees the memory.
TEST_F(ConsumerRelease, LastReleaseRemovesTheConsumerAndItsTracepoints) {
  // Loaded, the module has its tracepoints: enabling one registers a probe.
  ASSERT_EQ(sim::load_module(), 0);
  // The loaded module holds allocations of its own, so the count after the last release must
  // return to this number rather than to zero.
  const uint64_t loaded = sim::outstanding().count;
  sim::Task& a = new_task();
  sim::OpenFile f0 = open_as(a, 0);
  sim::OpenFile f1 = open_as(a, 1);
  ASSERT_EQ(f0.error() | f1.error(), 0);
  {
    // Makes a the current task while it issues the ioctls, and only within this block.
    sim::ScopedTask as(a);
    ASSERT_EQ(f0.ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_ENTER), 0);
    ASSERT_EQ(f0.ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_SWITCH), 0);
  }
  capture_consumer* c = consumer_of(a);
  ASSERT_EQ(c->tracepoint_set, (1u << TP_SYS_ENTER) | (1u << TP_SCHED_SWITCH));
  // Each tracepoint has a mask with one bit for each consumer slot. The probe can go when the last
  // bit is cleared.
  ASSERT_NE(g_tracepoints_refs[TP_SYS_ENTER] & (1u << c->slot), 0u);
  ASSERT_EQ(sim::tracepoint_probes("sys_enter"), 1u);
  ASSERT_EQ(sim::tracepoint_probes("sched_switch"), 1u);
  fill_ring(ring_of(c, 0));
  sim::clear_log();

  EXPECT_EQ(f0.release(), 0);
  EXPECT_EQ(log_texts(), std::vector<std::string>{});
  ASSERT_EQ(consumer_of(a), c);
  EXPECT_FALSE(ring_of(c, 0)->open);
  EXPECT_TRUE(ring_of(c, 1)->open);
  // Tracepoints belong to the consumer and not to a ring, so closing ring 0 leaves the set and the
  // probes as they are.
  EXPECT_EQ(c->tracepoint_set, (1u << TP_SYS_ENTER) | (1u << TP_SCHED_SWITCH));
  EXPECT_EQ(sim::tracepoint_probes("sys_enter"), 1u);
  EXPECT_EQ(sim::task_references(task_of(a)), 1u);

  EXPECT_EQ(f1.release(), 0);
  EXPECT_EQ(log_texts(),
            std::vector<std::string>{kline("deallocating consumer " + ptr(task_of(a)))});
  EXPECT_TRUE(consumers().empty());
  EXPECT_EQ(sim::outstanding().count, loaded);
  EXPECT_EQ(sim::task_references(task_of(a)), 0u);
  EXPECT_EQ(g_tracepoints_attached, 0u);
  EXPECT_EQ(sim::tracepoint_probes("sys_enter"), 0u);
  EXPECT_EQ(sim::tracepoint_probes("sched_switch"), 0u);
  for (unsigned i = 0; i < TP_NUM_NAMED; ++i)
    EXPECT_EQ(g_tracepoints_refs[i], 0u) << "tracepoint " << i;

  // The same thread starts over with a new consumer and fresh rings.
  sim::clear_log();
  // A clock value far from the earlier one shows that the rings of the new consumer were stamped
  // by this open.
  sim::set_wall_clock_ns(42);
  sim::OpenFile g = open_as(a, 0);
  ASSERT_EQ(g.error(), 0);
  EXPECT_EQ(log_texts().front(), kline("adding new consumer " + ptr(task_of(a))));
  capture_consumer* n = consumer_of(a);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->tracepoint_set, 0u);
  expect_open_settings(n);
  for (unsigned cpu : {0u, 1u}) {
    SCOPED_TRACE("CPU " + std::to_string(cpu));
    expect_ring_reset(ring_of(n, cpu), 42);
  }
  EXPECT_EQ(g.release(), 0);
  EXPECT_EQ(sim::unload_module(), 0);
}

// Runs the driver's release twice for one file. The second finds no consumer for the thread and
// must report that with EBUSY and one error line.
TEST_F(ConsumerRelease, ReleaseOfAFileWhoseConsumerIsGone) {
  sim::Task& a = new_task();
  sim::OpenFile f = open_as(a, 0);
  ASSERT_EQ(f.error(), 0);
  // The driver's release ran for this file already, so the consumer is gone
  // while the descriptor is still there.
  ASSERT_EQ(g_ppm_fops.release(f.inode(), f.file()), 0);
  ASSERT_TRUE(consumers().empty());
  sim::clear_log();

  EXPECT_EQ(f.release(), -EBUSY);
  const std::string msg = kline("release: unknown consumer " + ptr(task_of(a)));
  EXPECT_EQ(log_texts(), std::vector<std::string>{msg});
  EXPECT_EQ(level_of(msg), LOGLEVEL_ERR);
}

// Here the consumer survives, because ring 0 is still open, so the second release of device 1 gets
// past the consumer lookup and fails on the ring's open flag instead.
TEST_F(ConsumerRelease, ReleaseOfARingThatIsNotOpen) {
  sim::Task& a = new_task();
  sim::OpenFile f0 = open_as(a, 0);
  sim::OpenFile f1 = open_as(a, 1);
  ASSERT_EQ(f0.error() | f1.error(), 0);
  ASSERT_EQ(g_ppm_fops.release(f1.inode(), f1.file()), 0);  // ring 1 closed
  capture_consumer* c = consumer_of(a);
  ASSERT_NE(c, nullptr);
  sim::clear_log();

  EXPECT_EQ(f1.release(), -EBUSY);
  const std::string msg =
      kline("attempting to close unopened device 1 for consumer " + ptr(task_of(a)));
  EXPECT_EQ(log_texts(), std::vector<std::string>{msg});
  EXPECT_EQ(level_of(msg), LOGLEVEL_ERR);
  ASSERT_EQ(consumer_of(a), c);
  EXPECT_TRUE(ring_of(c, 0)->open);

  EXPECT_EQ(f0.release(), 0);
  EXPECT_TRUE(consumers().empty());
}

// A file is tied to the thread that opened it, not to the one using it. Task b maps, configures
// and closes a's file, and each time a's consumer is affected while b's own stays as it was.
TEST_F(ConsumerIdentity, FileActsForTheThreadThatOpenedIt) {
  sim::Task& a = new_task("a");
  sim::Task& b = new_task("b");
  sim::OpenFile fa = open_as(a, 0);
  sim::OpenFile fb = open_as(b, 0);
  ASSERT_EQ(fa.error() | fb.error(), 0);
  capture_consumer *ca = consumer_of(a), *cb = consumer_of(b);
  // Different values in the two rings tell whose ring_info a mapping shows.
  ring_of(ca, 0)->info->ev = 111;
  ring_of(cb, 0)->info->ev = 222;

  // b maps and controls through a's file: it is a's ring and a's settings.
  {
    sim::Mapping m = mmap_as(b, fa, kPage, PROT_READ | PROT_WRITE);
    ASSERT_EQ(m.error(), 0);
    EXPECT_EQ(reinterpret_cast<const ring_info*>(m.data())->ev, 111u);
  }
  {
    sim::ScopedTask as(b);
    EXPECT_EQ(fa.ioctl(PPM_IOCTL_SET_SNAPLEN, 300), 0);
  }
  EXPECT_EQ(ca->snaplen, 300u);
  // b keeps the snaplen its open gave it, even though b issued the ioctl.
  EXPECT_EQ(cb->snaplen, 80u);

  // And closing it from b closes a's ring.
  EXPECT_EQ(release_as(b, fa), 0);
  EXPECT_EQ(consumer_of(a), nullptr);
  ASSERT_EQ(consumer_of(b), cb);
  EXPECT_TRUE(ring_of(cb, 0)->open);
}

// With the verbose parameter on, opens and closes are logged as well, and the closing line prints
// all counters of the ring.
TEST_F(ConsumerVerbose, OpenAndCloseLines) {
  ASSERT_EQ(sim::set_module_param_at_load("verbose", "1"), 0);
  sim::Task& a = new_task();
  const std::string who = ptr(task_of(a));
  sim::clear_log();

  sim::OpenFile f0 = open_as(a, 0);
  ASSERT_EQ(f0.error(), 0);
  // Only the first and last lines are compared here, since the lines about setting up the rings
  // come between them.
  std::vector<std::string> lines = log_texts();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), kline("adding new consumer " + who));
  EXPECT_EQ(lines.back(), kline("opening ring 0, consumer " + who));

  sim::clear_log();
  sim::OpenFile f1 = open_as(a, 1);
  ASSERT_EQ(f1.error(), 0);
  EXPECT_EQ(log_texts(), (std::vector<std::string>{kline("found already existent consumer " + who),
                                                   kline("opening ring 1, consumer " + who)}));

  // Distinct values show that each counter is printed under its own name.
  ring_info* info = ring_of(consumer_of(a), 1)->info;
  for (unsigned i = 0; i < RING_INFO_NUM_COUNTERS; ++i) counters(info)[i] = i + 1;
  // The last counter gets a value beyond 32 bits, 2^40 = 1099511627776, which a narrower print
  // format would cut off.
  counters(info)[RING_INFO_NUM_COUNTERS - 1] = 1ull << 40;
  sim::clear_log();
  EXPECT_EQ(f1.release(), 0);
  const std::string closing =
      kline("closing ring 1, consumer:" + who +
            " evt:1, dr_buf:2, dr_buf_clone_fork_x:3, dr_buf_execve_x:4, dr_buf_connect_e:5, "
            "dr_buf_connect_x:6, dr_buf_open_e:7, dr_buf_open_x:8, dr_buf_dir_file_x:9, "
            "dr_buf_other_x:10, dr_buf_close_exit:11, dr_buf_proc_exit:12, dr_pf:13, pr:14, "
            "cs:1099511627776");
  EXPECT_EQ(log_texts(), std::vector<std::string>{closing});
  EXPECT_EQ(level_of(closing), LOGLEVEL_INFO);

  sim::clear_log();
  EXPECT_EQ(f0.release(), 0);
  lines = log_texts();
  ASSERT_FALSE(lines.empty());
  // rfind with start position 0 can match only at the very beginning, so a result of 0 means that
  // the line starts with this prefix.
  EXPECT_EQ(lines.front().rfind(kline("closing ring 0, consumer:" + who + " evt:0, "), 0), 0u)
      << lines.front();
  // The search starts after the closing line, so the deallocation must come later than it in the
  // log.
  EXPECT_NE(std::find(lines.begin() + 1, lines.end(), kline("deallocating consumer " + who)),
            lines.end());
}

}  // namespace
