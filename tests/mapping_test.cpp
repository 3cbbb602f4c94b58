// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Mapping a ring through its device: the ring_info page read-write, the data
// buffer twice in a row read-only, the refused requests, remap failures, and
// what a mapping shows across closing and reopening.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <linux/mm.h>

#include "sim.h"
#include "support/consumer_env.h"

namespace {

using namespace morix_test;

using MappingInfo = DeviceTest;
using MappingData = DeviceTest;
using MappingErrors = DeviceTest;
using MappingLifetime = DeviceTest;
using MappingVerbose = DeviceTest;

constexpr int kRO = PROT_READ;
constexpr int kRW = PROT_READ | PROT_WRITE;

const ring_info* info_view(const sim::Mapping& m) {
  return reinterpret_cast<const ring_info*>(m.data());
}

size_t count_lines(const std::string& text) {
  std::vector<std::string> lines = log_texts();
  return size_t(std::count(lines.begin(), lines.end(), text));
}

TEST_F(MappingInfo, PageIsSharedWithTheKernel) {
  sim::Task& a = new_task();
  sim::OpenFile f = open_as(a, 0);
  ASSERT_EQ(f.error(), 0);
  ring_info* kinfo = ring_of(consumer_of(a), 0)->info;

  // Any length up to a page maps the ring_info.
  for (size_t len : {size_t(1), sizeof(ring_info), kPage}) {
    SCOPED_TRACE("length " + std::to_string(len));
    kinfo->head = 4242;
    kinfo->tail = 0;
    kinfo->dr_buf = 7;
    kinfo->cs = 99;

    sim::Mapping m = mmap_as(a, f, len, kRW);
    ASSERT_EQ(m.error(), 0);
    ASSERT_EQ(m.size(), kPage);
    const ring_info* u = info_view(m);
    EXPECT_EQ(u->head, 4242u);
    EXPECT_EQ(u->dr_buf, 7u);
    EXPECT_EQ(u->cs, 99u);
    EXPECT_EQ(std::memcmp(u, kinfo, sizeof(ring_info)), 0);

    // Both ways: the kernel publishes head, the reader hands back tail.
    kinfo->head = 5000;
    EXPECT_EQ(u->head, 5000u);
    reinterpret_cast<ring_info*>(m.data())->tail = 4999;
    EXPECT_EQ(kinfo->tail, 4999u);
    EXPECT_NE(pgprot_val(m.vma()->vm_page_prot) & __SIM_PTE_WRITE, 0u);
  }

  // A reader may as well map it read-only.
  sim::Mapping ro = mmap_as(a, f, kPage, kRO);
  ASSERT_EQ(ro.error(), 0);
  EXPECT_EQ(info_view(ro)->tail, 4999u);
}

// Neither mapping is copied into a child at fork: the ring info page and
// the double view of the ring alike.
TEST_F(MappingInfo, ChildrenDoNotInheritTheMappings) {
  sim::Task& a = new_task();
  sim::OpenFile f = open_as(a, 0);
  ASSERT_EQ(f.error(), 0);
  sim::Mapping info = mmap_as(a, f, kPage, kRW);
  ASSERT_EQ(info.error(), 0);
  EXPECT_NE(info.vma()->vm_flags & VM_DONTCOPY, 0u);
  sim::Mapping ring = mmap_as(a, f, 2 * kDim, kRO);
  ASSERT_EQ(ring.error(), 0);
  EXPECT_NE(ring.vma()->vm_flags & VM_DONTCOPY, 0u);
}

// The pages are mapped with the protection the caller asked for, never
// more: a reader that maps the ring_info read-only cannot write it.
TEST_F(MappingInfo, PageHasTheProtectionAskedFor) {
  sim::Task& a = new_task();
  sim::OpenFile f = open_as(a, 0);
  ASSERT_EQ(f.error(), 0);
  struct Case {
    const char* name;
    int prot;
    uint64_t bits;
  };
  const Case cases[] = {
      {"read-only", kRO, __SIM_PTE_READ},
      {"read-write", kRW, __SIM_PTE_READ | __SIM_PTE_WRITE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Mapping m = mmap_as(a, f, kPage, c.prot);
    ASSERT_EQ(m.error(), 0);
    EXPECT_EQ(m.page_prot(0), c.bits);
    EXPECT_EQ(pgprot_val(m.vma()->vm_page_prot), c.bits);
  }
}

// The page holds nothing but the ring_info: the rest of it must not carry
// whatever the kernel had in that memory before.
TEST_F(MappingInfo, RestOfThePageShowsNoStaleMemory) {
  sim::Task& a = new_task();
  sim::OpenFile f = open_as(a, 0);
  ASSERT_EQ(f.error(), 0);
  sim::Mapping m = mmap_as(a, f, kPage, kRO);
  ASSERT_EQ(m.error(), 0);
  const uint8_t* u = m.data();
  const size_t stale =
      size_t(std::count_if(u + sizeof(ring_info), u + kPage, [](uint8_t x) { return x != 0; }));
  EXPECT_EQ(stale, 0u) << "first bytes past the ring_info: " << std::hex
                       << int(u[sizeof(ring_info)]) << " " << int(u[sizeof(ring_info) + 1]);
}

TEST_F(MappingData, BufferAppearsTwiceInARow) {
  sim::Task& a = new_task();
  sim::OpenFile f = open_as(a, 1);
  ASSERT_EQ(f.error(), 0);
  char* kbuf = ring_of(consumer_of(a), 1)->buffer;

  sim::Mapping m = mmap_as(a, f, 2 * kDim, kRO);
  ASSERT_EQ(m.error(), 0);
  ASSERT_EQ(m.size(), 2 * kDim);
  EXPECT_EQ(sim::user_mapped_pages(), 2 * kDim / kPage);
  const uint8_t* u = m.data();
  EXPECT_TRUE(std::all_of(u, u + 2 * kDim, [](uint8_t x) { return x == 0; }));

  // What the kernel writes after mapping shows at n and at kDim + n.
  const size_t offsets[] = {0, 1, kPage - 1, kPage, kDim / 2 + 3, kDim - 1};
  uint8_t v = 0x40;
  for (size_t n : offsets) kbuf[n] = char(v++);
  v = 0x40;
  for (size_t n : offsets) {
    EXPECT_EQ(u[n], v) << "offset " << n;
    EXPECT_EQ(u[kDim + n], v) << "offset " << kDim + n;
    ++v;
  }
  EXPECT_EQ(std::memcmp(u, u + kDim, kDim), 0);

  // The overflow area after kDim is the kernel's own: the second view
  // starts over at offset 0.
  kbuf[kDim] = 0x77;
  kbuf[0] = 0x11;
  EXPECT_EQ(u[kDim], 0x11);
}

TEST_F(MappingData, IsReadOnlyForGood) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  sim::Task& a = new_task();
  sim::OpenFile f = open_as(a, 0);
  ASSERT_EQ(f.error(), 0);
  sim::Mapping m = mmap_as(a, f, 2 * kDim, kRO);
  ASSERT_EQ(m.error(), 0);

  // Not writable or executable now, and mprotect may not make it so.
  const vm_area_struct* vma = m.vma();
  EXPECT_EQ(vma->vm_flags & (VM_WRITE | VM_EXEC), 0ul);
  EXPECT_EQ(vma->vm_flags & (VM_MAYWRITE | VM_MAYEXEC), 0ul);
  EXPECT_EQ(pgprot_val(vma->vm_page_prot), uint64_t{__SIM_PTE_READ});
  for (size_t off = 0; off < 2 * kDim; off += kPage)
    ASSERT_EQ(m.page_prot(off), uint64_t{__SIM_PTE_READ}) << "offset " << off;

  uint8_t* u = m.data();
  EXPECT_DEATH(u[10] = 1, "");
  EXPECT_DEATH(u[kDim + 10] = 1, "");
}

// Every request the driver refuses: the error, its one log line, and nothing
// mapped. A file whose consumer is gone (the driver's release ran for it
// already) is refused whatever it asks.
TEST_F(MappingErrors, RefusedRequestsMapNothing) {
  sim::Task& a = new_task();
  sim::OpenFile f = open_as(a, 0);
  ASSERT_EQ(f.error(), 0);
  sim::Task& b = new_task();
  sim::OpenFile orphan = open_as(b, 0);
  ASSERT_EQ(orphan.error(), 0);
  ASSERT_EQ(g_ppm_fops.release(orphan.inode(), orphan.file()), 0);

  const unsigned long may = VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_MAYSHARE;
  auto bad_flags = [](unsigned long flags) {
    return kline(sim::format("invalid mmap flags 0x%lx", flags));
  };
  auto bad_offset = [](unsigned long pgoff) {
    return kline(sim::format("invalid pgoff %lu, must be 0", pgoff));
  };
  const std::string gone = kline("mmap: unknown consumer " + ptr(task_of(b)));
  struct Case {
    std::string name;
    size_t len;
    int prot;
    unsigned long pgoff = 0;
    bool shared = true;
    std::string line;  // logged as an error
    bool orphan = false;
  };
  std::vector<Case> cases = {
      {"writable", 2 * kDim, kRW, 0, true, bad_flags(VM_READ | VM_WRITE | VM_SHARED | may)},
      {"executable", 2 * kDim, kRO | PROT_EXEC, 0, true,
       bad_flags(VM_READ | VM_EXEC | VM_SHARED | may)},
      {"private ring_info", kPage, kRW, 0, false,
       bad_flags(VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC)},
      {"private data", 2 * kDim, kRO, 0, false,
       bad_flags(VM_READ | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC)},
      // Refused whatever the length, good ones included.
      {"ring_info at page 1", kPage, kRW, 1, true, bad_offset(1)},
      {"data at page 1", 2 * kDim, kRO, 1, true, bad_offset(1)},
      {"data at the second view", 2 * kDim, kRO, kDim / kPage, true, bad_offset(kDim / kPage)},
      {"bad length at page 7", 3 * kDim, kRO, 7, true, bad_offset(7)},
      {"no consumer, ring_info", kPage, kRO, 0, true, gone, true},
      {"no consumer, data", 2 * kDim, kRO, 0, true, gone, true},
  };
  for (size_t len : {2 * kDim + kPage, 2 * kDim - kPage, kDim, 3 * kDim, 2 * kPage, 4 * kDim})
    for (int prot : {kRO, kRW})
      cases.push_back({"length " + std::to_string(len) + (prot == kRW ? " read-write" : ""), len,
                       prot, 0, true, kline(sim::format("Invalid mmap size %ld", long(len)))});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::clear_log();
    sim::Mapping m = c.orphan ? mmap_as(b, orphan, c.len, c.prot, c.pgoff, c.shared)
                              : mmap_as(a, f, c.len, c.prot, c.pgoff, c.shared);
    EXPECT_EQ(m.error(), -EIO);
    EXPECT_FALSE(m);
    EXPECT_EQ(log_texts(), std::vector<std::string>{c.line});
    EXPECT_EQ(level_of(c.line), LOGLEVEL_ERR);
    EXPECT_EQ(sim::user_mappings(), 0u);
    EXPECT_EQ(sim::user_mapped_pages(), 0u);
  }
  // Shared, read-write for the ring_info page and read-only for the data,
  // the same requests are taken.
  EXPECT_TRUE(mmap_as(a, f, kPage, kRW));
  EXPECT_TRUE(mmap_as(a, f, 2 * kDim, kRO));
  EXPECT_EQ(orphan.release(), -EBUSY);  // the orphan's release finds no consumer either
}

TEST_F(MappingErrors, RingTheConsumerDoesNotHave) {
  sim::set_cpus(4, 2);
  sim::Task& a = new_task();
  sim::OpenFile f1 = open_as(a, 1);
  ASSERT_EQ(f1.error(), 0);
  ASSERT_EQ(g_ppm_fops.release(f1.inode(), f1.file()), 0);
  // The thread's next consumer is built while CPU 1 is offline: no ring 1.
  sim::set_cpu_online(1, false);
  sim::OpenFile f0 = open_as(a, 0);
  ASSERT_EQ(f0.error(), 0);
  ASSERT_EQ(ring_of(consumer_of(a), 1)->info, nullptr);

  for (size_t len : {kPage, 2 * kDim}) {
    SCOPED_TRACE("length " + std::to_string(len));
    sim::Mapping m = mmap_as(a, f1, len, kRO);
    EXPECT_EQ(m.error(), -ENODEV);
  }
  EXPECT_EQ(sim::user_mappings(), 0u);
  EXPECT_EQ(f1.release(), -EBUSY);  // ring 1 of this consumer is not open
}

TEST_F(MappingErrors, RemapFailureIsPassedOnAndMapsNothing) {
  sim::Task& a = new_task();
  sim::OpenFile f = open_as(a, 0);
  ASSERT_EQ(f.error(), 0);
  constexpr unsigned half = kDim / kPage;  // remap calls per view

  struct Case {
    const char* what;
    size_t len;
    int prot;
    unsigned k;  // the failing remap_pfn_range call
    int error;
  };
  const Case cases[] = {
      {"ring_info", kPage, kRW, 1, -ENOMEM},
      {"first data page", 2 * kDim, kRO, 1, -EAGAIN},
      {"last page of the first view", 2 * kDim, kRO, half, -ENOMEM},
      {"first page of the second view", 2 * kDim, kRO, half + 1, -EFAULT},
      {"last page of the second view", 2 * kDim, kRO, 2 * half, -ENOMEM},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    sim::clear_log();
    sim::fail_remap_at(k.k, k.error);
    sim::Mapping m = mmap_as(a, f, k.len, k.prot);
    EXPECT_EQ(m.error(), k.error);
    const std::string msg = kline("remap_pfn_range failed (1)");
    EXPECT_EQ(log_texts(), std::vector<std::string>{msg});
    EXPECT_EQ(level_of(msg), LOGLEVEL_ERR);
    EXPECT_EQ(sim::user_mappings(), 0u);
    EXPECT_EQ(sim::user_mapped_pages(), 0u);

    sim::fail_remap_at(0);
    sim::Mapping again = mmap_as(a, f, k.len, k.prot);
    EXPECT_EQ(again.error(), 0);
  }
}

TEST_F(MappingLifetime, ReopenRestartsPositionsAndKeepsRecords) {
  sim::Task& a = new_task();
  sim::OpenFile f0 = open_as(a, 0);  // keeps the consumer while ring 1 cycles
  sim::OpenFile f1 = open_as(a, 1);
  ASSERT_EQ(f0.error() | f1.error(), 0);
  ring_context* r = ring_of(consumer_of(a), 1);
  {
    sim::Mapping info = mmap_as(a, f1, kPage, kRW);
    sim::Mapping data = mmap_as(a, f1, 2 * kDim, kRO);
    ASSERT_EQ(info.error() | data.error(), 0);
    std::memcpy(r->buffer + 100, "record", 6);
    r->head = 500;
    r->event_count = 12;
    r->info->head = 500;
    r->info->ev = 12;
    r->info->dr_buf = 3;
    r->info->pr = 1;
    reinterpret_cast<ring_info*>(info.data())->tail = 200;
    ASSERT_EQ(std::memcmp(data.data() + kDim + 100, "record", 6), 0);
  }
  EXPECT_EQ(f1.release(), 0);
  sim::set_wall_clock_ns(777000);

  sim::OpenFile g1 = open_as(a, 1);
  ASSERT_EQ(g1.error(), 0);
  ASSERT_EQ(ring_of(consumer_of(a), 1), r);
  sim::Mapping info = mmap_as(a, g1, kPage, kRW);
  sim::Mapping data = mmap_as(a, g1, 2 * kDim, kRO);
  ASSERT_EQ(info.error() | data.error(), 0);
  const ring_info* u = info_view(info);
  EXPECT_EQ(u->head, 0u);
  EXPECT_EQ(u->tail, 0u);
  const uint64_t* ctr = &u->ev;
  for (unsigned i = 0; i < RING_INFO_NUM_COUNTERS; ++i) EXPECT_EQ(ctr[i], 0u) << "counter " << i;
  EXPECT_EQ(r->head, 0u);
  EXPECT_EQ(r->event_count, 0u);
  EXPECT_EQ(r->last_stats_time, 777000u);
  EXPECT_EQ(std::memcmp(data.data() + 100, "record", 6), 0);
  EXPECT_EQ(std::memcmp(data.data() + kDim + 100, "record", 6), 0);
}

TEST_F(MappingLifetime, ClosedFileKeepsItsRingWhileMapped) {
  sim::Task& a = new_task();
  sim::OpenFile f = open_as(a, 0);
  ASSERT_EQ(f.error(), 0);
  sim::Mapping info = mmap_as(a, f, kPage, kRW);
  sim::Mapping data = mmap_as(a, f, 2 * kDim, kRO);
  ASSERT_EQ(info.error() | data.error(), 0);

  // Closing the descriptor does not release the file while it is mapped:
  // the consumer and its pages must stay.
  EXPECT_EQ(f.release(), 0);
  EXPECT_FALSE(f.released());
  ASSERT_NE(consumer_of(a), nullptr);
  EXPECT_TRUE(ring_of(consumer_of(a), 0)->open);
  // ... and the thread cannot open the device again meanwhile.
  EXPECT_EQ(open_as(a, 0).error(), -EBUSY);

  info.unmap();
  EXPECT_NE(consumer_of(a), nullptr);
  data.unmap();
  EXPECT_TRUE(f.released());
  EXPECT_TRUE(consumers().empty());
}

TEST_F(MappingLifetime, RingSizeIsTheOneTheConsumerWasBuiltWith) {
  sim::Task& a = new_task("a");
  sim::Task& b = new_task("b");
  sim::OpenFile fa0 = open_as(a, 0);
  ASSERT_EQ(fa0.error(), 0);
  ASSERT_EQ(sim::set_module_param("g_buffer_bytes_dim", std::to_string(2 * kDim)), 0);
  sim::clear_log();

  // a's consumer keeps the size it was built with, for its other rings too.
  sim::OpenFile fa1 = open_as(a, 1);
  ASSERT_EQ(fa1.error(), 0);
  EXPECT_EQ(consumer_of(a)->buffer_bytes_dim, kDim);
  {
    sim::Mapping ok = mmap_as(a, fa1, 2 * kDim, kRO);
    EXPECT_EQ(ok.error(), 0);
    EXPECT_EQ(mmap_as(a, fa1, 4 * kDim, kRO).error(), -EIO);
  }

  // A consumer built now gets the new size.
  sim::OpenFile fb = open_as(b, 0);
  ASSERT_EQ(fb.error(), 0);
  EXPECT_TRUE(sim::log_contains(kline(sim::format("CPU buffer initialized, size=%lu", 2 * kDim))));
  EXPECT_EQ(consumer_of(b)->buffer_bytes_dim, 2 * kDim);
  sim::Mapping mb = mmap_as(b, fb, 4 * kDim, kRO);
  ASSERT_EQ(mb.error(), 0);
  EXPECT_EQ(mmap_as(b, fb, 2 * kDim, kRO).error(), -EIO);
  ring_of(consumer_of(b), 0)->buffer[2 * kDim - 1] = 'z';
  EXPECT_EQ(mb.data()[4 * kDim - 1], 'z');
}

TEST_F(MappingLifetime, RingOfTheDefaultSize) {
  ASSERT_EQ(sim::set_module_param("g_buffer_bytes_dim", "8388608"), 0);
  sim::set_cpus(1, 1);
  sim::Task& a = new_task();
  sim::OpenFile f = open_as(a, 0);
  ASSERT_EQ(f.error(), 0);
  sim::Mapping m = mmap_as(a, f, 16u << 20, kRO);
  ASSERT_EQ(m.error(), 0);
  ring_of(consumer_of(a), 0)->buffer[(8u << 20) - 1] = 'e';
  EXPECT_EQ(m.data()[(16u << 20) - 1], 'e');
}

TEST_F(MappingVerbose, MmapLine) {
  ASSERT_EQ(sim::set_module_param_at_load("verbose", "1"), 0);
  sim::Task& a = new_task();
  sim::OpenFile f = open_as(a, 1);
  ASSERT_EQ(f.error(), 0);

  for (size_t len : {kPage, 2 * kDim}) {
    SCOPED_TRACE("length " + std::to_string(len));
    sim::clear_log();
    sim::Mapping m = mmap_as(a, f, len, kRO);
    ASSERT_EQ(m.error(), 0);
    const std::string line = kline("mmap for consumer " + ptr(task_of(a)) + ", CPU 1, start=" +
                                   std::to_string(reinterpret_cast<uintptr_t>(m.data())) +
                                   " len=" + std::to_string(len) + " page_size=4096");
    EXPECT_EQ(count_lines(line), 1u) << sim::log_text();
    EXPECT_EQ(level_of(line), LOGLEVEL_INFO);
  }
}

}  // namespace
