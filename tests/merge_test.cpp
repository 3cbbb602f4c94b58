// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Reading the rings of all CPUs as one stream, through the library's device
// over the simulated kernel's system calls and the module's probes:
// timestamp order across CPUs, each CPU's own order, polling, rings that
// wrap, a corrupt ring; and the loss notices of the rings' counters.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lib/loss.h"
#include "lib/merge.h"
#include "sim.h"
#include "support/consumer_env.h"
#include "support/kernel_nr.h"
#include "support/sim_calls.h"

extern "C" {
#include "schema/schema.h"
}

namespace {

using morix::Counter;
using morix::LossNotice;
using morix::MergedRecord;
using morix::MergeStatus;

constexpr uint32_t kDim = 16384;
// res (8 bytes), ruid and euid (4 each) and their lengths.
constexpr uint32_t kRecordLen = 26 + 2 * 3 + 8 + 4 + 4;

template <class T>
T param_as(const morix::RecordView& v, uint32_t i) {
  T x{};
  std::span<const uint8_t> p = v.param(i);
  EXPECT_EQ(p.size(), sizeof x);
  std::memcpy(&x, p.data(), std::min(sizeof x, p.size()));
  return x;
}

// One hit of setreuid on a CPU at a time; the record says which (res =
// seq, ruid = cpu).
struct Hit {
  unsigned cpu;
  uint64_t ts;
  int64_t seq;
};

struct Seen {
  unsigned cpu;
  uint64_t ts;
  int64_t seq;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{cpu " << s.cpu << " ts " << s.ts << " seq " << s.seq << "}";
}

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::set_cpus(4, 4);
    ASSERT_EQ(sim::load_module({{"g_buffer_bytes_dim", std::to_string(kDim)}}), 0);
    morix::Status s = dev_.open();
    ASSERT_TRUE(s.ok()) << s.error().describe();
    ASSERT_TRUE(dev_.enable_tracepoint(TP_SYS_EXIT).ok());
    ASSERT_TRUE(dev_.enable_syscall(kernel_nr::setreuid).ok());
  }
  void TearDown() override {
    dev_.close();
    EXPECT_EQ(sim::unload_module(), 0);
  }

  void fire(const Hit& h) {
    sim::ScopedTask as(actor_);
    sim::run_on_cpu(h.cpu, [&] {
      sim::set_wall_clock_ns(h.ts);
      sim::syscall_exit(kernel_nr::setreuid, {h.cpu, 0}, h.seq);
    });
  }
  void fire(const std::vector<Hit>& hits) {
    for (const Hit& h : hits) fire(h);
  }

  // Everything available now, consumed.
  std::vector<Seen> drain(morix::RingMerger& m) {
    std::vector<Seen> out;
    MergedRecord r;
    for (MergeStatus s; (s = m.next(&r)) != MergeStatus::kEmpty;) {
      if (s == MergeStatus::kCorrupt) {
        ADD_FAILURE() << "ring " << m.corrupt_cpu() << " corrupt: " << m.corrupt_reason();
        break;
      }
      EXPECT_EQ(r.record.header.event_type, PPME_SETREUID_X);
      EXPECT_EQ(param_as<uint32_t>(r.record, 1), r.cpu) << "record of another CPU's ring";
      out.push_back({r.cpu, r.record.header.timestamp_ns, param_as<int64_t>(r.record, 0)});
      m.consume();
    }
    return out;
  }

  ring_context* kernel_ring(unsigned cpu) {
    return morix_test::ring_of(morix_test::consumer_of(owner_), cpu);
  }

  sim::Task owner_{2000, "capture"};
  sim::Task actor_{3000, "actor"};
  morix_test::SimCalls calls_{&owner_};
  morix::Device dev_{calls_.options()};
};

TEST_F(MergeTest, RecordsOfAllCpusInTimestampOrder) {
  // Each CPU's clock goes forward; equal times on two CPUs go lower CPU first.
  const std::vector<Hit> hits = {
      {2, 100, 1}, {0, 150, 2}, {3, 90, 3},  {1, 200, 4}, {2, 160, 5},
      {0, 160, 6}, {3, 300, 7}, {1, 250, 8}, {0, 400, 9}, {2, 160, 10},
  };
  fire(hits);
  morix::RingMerger merger(dev_);
  std::vector<Seen> want;
  for (const Hit& h : hits) want.push_back({h.cpu, h.ts, h.seq});
  std::stable_sort(want.begin(), want.end(), [](const Seen& a, const Seen& b) {
    return a.ts != b.ts ? a.ts < b.ts : a.cpu < b.cpu;
  });
  EXPECT_EQ(drain(merger), want);
  EXPECT_EQ(merger.pending_bytes(), 0u);
}

// A clock stepped back on one CPU does not reorder that CPU's records.
TEST_F(MergeTest, EachCpuKeepsItsOwnOrder) {
  fire({{0, 500, 1}, {0, 100, 2}, {1, 300, 3}, {1, 200, 4}});
  morix::RingMerger merger(dev_);
  EXPECT_EQ(drain(merger), (std::vector<Seen>{
                               {1, 300, 3}, {1, 200, 4}, {0, 500, 1}, {0, 100, 2}}));
}

TEST_F(MergeTest, PollingHandsOutWhatIsThereAndConsumesOnlyOnRequest) {
  morix::RingMerger merger(dev_);
  MergedRecord r;
  EXPECT_EQ(merger.next(&r), MergeStatus::kEmpty);
  merger.consume();  // nothing handed out: nothing happens

  fire({0, 20, 1});
  ASSERT_EQ(merger.next(&r), MergeStatus::kRecord);
  EXPECT_EQ(r.cpu, 0u);
  EXPECT_EQ(r.record.header.timestamp_ns, 20u);
  ASSERT_EQ(merger.next(&r), MergeStatus::kRecord);  // not consumed: the same
  EXPECT_EQ(r.record.header.timestamp_ns, 20u);
  EXPECT_EQ(dev_.ring(0)->info->tail, 0u);

  // An older record that arrives meanwhile comes first; consume() takes
  // the one handed out last.
  fire({3, 10, 2});
  ASSERT_EQ(merger.next(&r), MergeStatus::kRecord);
  EXPECT_EQ(r.cpu, 3u);
  merger.consume();
  EXPECT_EQ(dev_.ring(3)->info->tail, kRecordLen);
  EXPECT_EQ(dev_.ring(0)->info->tail, 0u);

  ASSERT_EQ(merger.next(&r), MergeStatus::kRecord);
  EXPECT_EQ(r.cpu, 0u);
  merger.consume();
  merger.consume();  // once per record
  EXPECT_EQ(dev_.ring(0)->info->tail, kRecordLen);
  EXPECT_EQ(merger.next(&r), MergeStatus::kEmpty);
}

TEST_F(MergeTest, RingsThatWrapKeepTheirOrder) {
  morix::RingMerger merger(dev_);
  constexpr int kRounds = 6;
  constexpr int kPerCpu = 300;  // 300 * 48 bytes: most of a ring
  bool wrapped = false;
  int64_t seq = 0;
  uint64_t ts = 1000;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    uint32_t tail_before = dev_.ring(1)->info->tail;
    std::vector<Seen> want;
    for (int i = 0; i < kPerCpu; ++i) {
      for (unsigned cpu : {1u, 2u}) {
        Hit h{cpu, ts += (cpu == 1 ? 3 : 1), ++seq};
        fire(h);
        want.push_back({h.cpu, h.ts, h.seq});
      }
    }
    EXPECT_EQ(drain(merger), want);
    if (dev_.ring(1)->info->tail < tail_before) wrapped = true;
  }
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(dev_.ring(1)->info->dr_buf, 0u);
}

TEST_F(MergeTest, CorruptRingIsReportedOnceAndResynced) {
  fire({0, 10, 1});
  // Bytes at cpu 1's tail that are no record (a zero length), published.
  ring_context* k = kernel_ring(1);
  std::memset(k->buffer, 0, 64);
  k->head = 40;
  std::atomic_ref<uint32_t>(k->info->head).store(40, std::memory_order_release);

  morix::RingMerger merger(dev_);
  MergedRecord r;
  ASSERT_EQ(merger.next(&r), MergeStatus::kCorrupt);
  EXPECT_EQ(merger.corrupt_cpu(), 1u);
  EXPECT_FALSE(merger.corrupt_reason().empty());
  EXPECT_EQ(merger.parked_cpus(), std::vector<unsigned>{1});
  // The other rings are read on; the corrupt one stays out.
  fire({1, 20, 2});
  EXPECT_EQ(drain(merger), (std::vector<Seen>{{0, 10, 1}}));

  merger.resync(1);
  EXPECT_TRUE(merger.parked_cpus().empty());
  fire({1, 30, 3});
  EXPECT_EQ(drain(merger), (std::vector<Seen>{{1, 30, 3}}));
}

// ---- loss notices ------------------------------------------------------------

uint64_t& counter_of(ring_info& info, Counter c) { return (&info.ev)[size_t(c)]; }

TEST(LossTracker, NoticesOfTheLossCountersThatMoved) {
  std::array<ring_info, 2> rings{};
  morix::LossTracker tracker;
  tracker.add_ring(0, &rings[0]);
  tracker.add_ring(5, &rings[1]);

  struct Bump {
    size_t ring;
    Counter counter;
    uint64_t by;
  };
  struct Case {
    const char* name;
    std::vector<Bump> bumps;
    std::vector<LossNotice> notices;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"activity is no loss", {{0, Counter::ev, 40}, {1, Counter::cs, 7}}, {}},
      {"full ring, by kind",
       {{0, Counter::ev, 5}, {0, Counter::dr_buf, 3}, {0, Counter::dr_buf_open_x, 3}},
       {{0, {{Counter::dr_buf, 3}, {Counter::dr_buf_open_x, 3}}}}},
      {"the same again moved nothing", {}, {}},
      {"page faults and re-entry on two rings",
       {{1, Counter::pr, 2}, {0, Counter::dr_pf, 1}},
       {{0, {{Counter::dr_pf, 1}}}, {5, {{Counter::pr, 2}}}}},
      {"every breakdown counter",
       {{1, Counter::dr_buf_clone_fork_x, 1}, {1, Counter::dr_buf_execve_x, 1},
        {1, Counter::dr_buf_connect_e, 1}, {1, Counter::dr_buf_connect_x, 1},
        {1, Counter::dr_buf_open_e, 1}, {1, Counter::dr_buf_dir_file_x, 1},
        {1, Counter::dr_buf_other_x, 1}, {1, Counter::dr_buf_close_exit, 1},
        {1, Counter::dr_buf_proc_exit, 1}, {1, Counter::dr_buf, 9}},
       {{5,
         {{Counter::dr_buf, 9}, {Counter::dr_buf_clone_fork_x, 1}, {Counter::dr_buf_execve_x, 1},
          {Counter::dr_buf_connect_e, 1}, {Counter::dr_buf_connect_x, 1},
          {Counter::dr_buf_open_e, 1}, {Counter::dr_buf_dir_file_x, 1},
          {Counter::dr_buf_other_x, 1}, {Counter::dr_buf_close_exit, 1},
          {Counter::dr_buf_proc_exit, 1}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Bump& b : c.bumps) counter_of(rings[b.ring], b.counter) += b.by;
    EXPECT_EQ(tracker.poll(), c.notices);
  }

  morix::RingCounters total = tracker.total();
  EXPECT_EQ(total[Counter::ev], 45u);
  EXPECT_EQ(total[Counter::cs], 7u);
  EXPECT_EQ(total[Counter::dr_buf], 12u);
  EXPECT_EQ(total.dropped(), 12u + 1 + 2);
  std::vector<morix::LossTracker::CpuTotals> by_cpu = tracker.totals();
  ASSERT_EQ(by_cpu.size(), 2u);
  EXPECT_EQ(by_cpu[0].cpu, 0u);
  EXPECT_EQ(by_cpu[0].counters[Counter::dr_buf], 3u);
  EXPECT_EQ(by_cpu[1].cpu, 5u);
  EXPECT_EQ(by_cpu[1].counters[Counter::dr_buf], 9u);
}

// A ring opened anew counts from zero: what it counts then is new loss.
TEST(LossTracker, CountersThatGoBackCountAnew) {
  ring_info info{};
  morix::LossTracker tracker;
  tracker.add_ring(0, &info);
  info.dr_buf = 10;
  ASSERT_EQ(tracker.poll().size(), 1u);
  info.dr_buf = 4;
  std::vector<LossNotice> n = tracker.poll();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].delta(Counter::dr_buf), 4u);
  EXPECT_EQ(tracker.total()[Counter::dr_buf], 14u);
}

TEST(LossTracker, NoticesReadBackCountInTheTotals) {
  morix::LossTracker tracker;
  LossNotice n{3, {{Counter::dr_buf, 2}, {Counter::dr_buf_execve_x, 2}}};
  EXPECT_EQ(n.describe(), "cpu 3: dr_buf +2 dr_buf_execve_x +2");
  tracker.account(n);
  tracker.account(n);
  EXPECT_TRUE(tracker.poll().empty());  // nothing to watch
  EXPECT_EQ(tracker.total()[Counter::dr_buf_execve_x], 4u);
  EXPECT_EQ(tracker.totals().at(0).cpu, 3u);
}

// The module's own counting: hits on a ring nobody reads are lost, one
// notice tells how many.
TEST_F(MergeTest, FullRingGivesOneNoticeWithItsLosses) {
  morix::LossTracker tracker(dev_.rings());
  EXPECT_TRUE(tracker.poll().empty());
  constexpr int kHits = 400;  // 400 * 48 bytes: more than a ring holds
  for (int i = 0; i < kHits; ++i) fire({2, uint64_t(100 + i), i});

  uint64_t kept = 0;
  morix::RingMerger merger(dev_);
  kept = drain(merger).size();
  ASSERT_LT(kept, uint64_t(kHits));

  std::vector<LossNotice> notices = tracker.poll();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].cpu, 2u);
  EXPECT_EQ(notices[0].delta(Counter::dr_buf), kHits - kept);
  EXPECT_TRUE(tracker.poll().empty());
  EXPECT_EQ(tracker.total()[Counter::ev], uint64_t(kHits));
}

}  // namespace
