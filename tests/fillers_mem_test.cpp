// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The memory, limit and semaphore fillers and the signal, ptrace, id,
// privilege, module and key fillers, through the recorder: their
// conversions, and what they make of user memory a real kernel cannot show
// on demand (unmapped, not resident, ending mid-value) and of a full ring.
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/decoder.h"
#include "lib/render.h"
#include "sim.h"
#include "sim_proc.h"
#include "support/filler_env.h"
#include "support/kernel_nr.h"

extern "C" {
#include "uapi/morix_routing.h"
#include "fillers/filler.h"
#include "fillers/fillers.h"
}

namespace {

using filltest::kPage;
using rec::Record;
using rec::SyscallHit;

// Checks what each filler makes of chosen system-call arguments, over simulated user memory that
// ends at known addresses. Most tests build a SyscallHit, send it through the recorder with
// exit_record, and compare the parameters of the one record that comes back, both as raw numbers
// and as the text the consumer library prints. Where an event is meant to be lost there is no
// record to look at, so run_filler calls the filler directly and reports its result code and how
// far it got. Tests share actor_, the simulated task, and put back any pointer of it that they
// replace.
class MemSecurityFillers : public filltest::FillerEnv {
 protected:
  static constexpr uint64_t kUser = 0x20000000;    // two mapped pages, then a hole
  static constexpr uint64_t kIsland = 0x20004000;  // one page between holes
  // The first address past the two user pages. A value placed at kHole - n has exactly n readable
  // bytes, which is how the tests build reads that end mid-value: 8 bytes at kHole - 8 are
  // readable, a 16-byte pair starting there is not.
  static constexpr uint64_t kHole = kUser + 2 * kPage;

  MemSecurityFillers() : FillerEnv({.user = kUser, .island = kIsland}) {}

  // The one record a system-call exit produces; fails the test otherwise.
  Record exit_record(uint32_t type, SyscallHit hit) { return one_record(type, hit); }

  // The filler of type run directly with room bytes for the parameters'
  // data: its result and how many parameters it appended.
  struct Run {
    int result;
    uint32_t appended;
  };
  // Bypasses the recorder, so the caller sees the filler's own return code instead of a counter.
  // The hit is taken by non-const reference because the arguments keep pointers to its pd and
  // regs; it has to stay alive and in place until the filler returns.
  Run run_filler(uint32_t type, SyscallHit& hit, uint32_t room) {
    const uint32_t nargs = g_event_info[type].nparams;
    // Header, then one 2-byte length per parameter, then room bytes of data. The 0x55 fill keeps
    // bytes the filler did not write from looking like zeros.
    std::vector<char> buf(EVENT_HEADER_LEN + 2 * nargs + room, 0x55);
    filler_args args{};
    // The capacity handed over leaves the header out but includes the lengths, so room is exactly
    // what remains for data. For brk, with 5 parameters, room 28 means a capacity of 10 + 28.
    filler_args_start(&args, &cap_->consumer()->settings, buf.data() + EVENT_HEADER_LEN, 2 * nargs + room,
                      type, nargs);
    args.probe = &hit.pd;
    args.regs = &hit.regs;
    args.syscall_id = int32_t(hit.nr);
    int r = g_filler_table[type].filler(&args);
    // curarg is the index of the next parameter, so after a failure it is also the number of
    // parameters that were completed before the one that failed.
    return {r, args.curarg};
  }

  // The record as the consumer library decodes and prints it.
  static morix::DecodedEvent decoded(const Record& r) {
    morix::Decoder dec;
    auto ev = dec.decode(std::span<const uint8_t>(r.bytes.data(), r.bytes.size()), 0);
    // ADD_FAILURE marks the test as failed but does not leave it, so an empty event goes back and
    // the caller carries on. text_of then reports the missing parameter as well.
    if (!ev) {
      ADD_FAILURE() << "does not decode: " << morix::decode_status_name(ev.error());
      return {};
    }
    return *ev;
  }
  static std::string text_of(const Record& r, const char* name) {
    morix::DecodedEvent ev = decoded(r);
    const morix::DecodedParam* p = ev.param(name);
    if (!p) {
      ADD_FAILURE() << "no parameter " << name;
      return {};
    }
    return morix::format_value_text(*p);
  }

  // A PARAM_DYNAMIC parameter: its selector and the value after it.
  struct Dyn {
    // -1 stands for a parameter with no bytes at all, which a real selector cannot be mistaken
    // for, since it is read from an unsigned byte.
    int selector = -1;
    std::vector<uint8_t> value;
    // Zero-extends values shorter than 8 bytes, in little-endian order: the single byte 9 gives 9.
    // Anything past the eighth byte is ignored, so tests that care about the width check
    // value.size() as well.
    uint64_t num() const {
      uint64_t v = 0;
      std::memcpy(&v, value.data(), std::min<size_t>(value.size(), 8));
      return v;
    }
    // Drops the last byte, the terminating NUL. A parameter that holds only its selector gives the
    // marker instead, so it stays distinct from a text of length zero.
    std::string text() const {
      if (value.empty()) return "<no text>";
      return std::string(value.begin(), value.end() - 1);
    }
  };
  static Dyn dyn(const Record& r, uint32_t i) {
    // The first byte is the selector and the rest is the value. The bytes {1, 9} give selector 1
    // and the one-byte value 9.
    std::vector<uint8_t> p = r.param(i);
    Dyn d;
    if (p.empty()) return d;
    d.selector = p[0];
    d.value.assign(p.begin() + 1, p.end());
    return d;
  }
};

// A kernel value, what the filler writes for it and how the consumer names it.
struct Conversion {
  // The whole 64-bit argument word, so that a case can also set bits above the low 32 and show
  // whether the filler looks at them.
  uint64_t kernel;
  uint64_t value;
  const char* text;
};

// ---- resource limits -----------------------------------------------------------

struct Limits {
  // Laid out as the pair lies in user memory, cur first, because put stores the struct as it is.
  // The fields are signed so that an infinite limit can be written as -1.
  int64_t cur;
  int64_t max;
};

// Sends each resource through all three limit calls, which must agree on the conversion. The value
// is one byte: 15 stays 15, 16 becomes 0xff, and 0x100000007 is first cut to its low 32 bits and
// so becomes 7.
TEST_F(MemSecurityFillers, ResourceNumbersBelowSixteenKeepTheirNumber) {
  const Conversion cases[] = {
      {0, 0, "RLIMIT_CPU"},
      {7, 7, "RLIMIT_NOFILE"},
      {15, 15, "RLIMIT_RTTIME"},
      {16, 0xff, "RLIMIT_UNKNOWN"},
      {0x100000007ull, 7, "RLIMIT_NOFILE"},  // the low 32 bits decide
      {0xffffffffull, 0xff, "RLIMIT_UNKNOWN"},
  };
  // A readable pair, so that nothing but the resource number varies between the cases.
  uint64_t lim = put(kUser, Limits{1, 2});
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.kernel);
    Record g =
        exit_record(PPME_GETRLIMIT_X, SyscallHit::exit(kernel_nr::getrlimit, 0, {c.kernel, lim}));
    EXPECT_EQ(g.param_len(3), 1);
    EXPECT_EQ(g.num(3), c.value);
    EXPECT_EQ(text_of(g, "resource"), c.text);
    Record s =
        exit_record(PPME_SETRLIMIT_X, SyscallHit::exit(kernel_nr::setrlimit, 0, {c.kernel, lim}));
    EXPECT_EQ(s.num(3), c.value);
    // prlimit: the resource is argument 1.
    Record p = exit_record(PPME_PRLIMIT_X,
                           SyscallHit::exit(kernel_nr::prlimit64, 0, {0, c.kernel, 0, lim}));
    // The resource is the last parameter here, index 6, behind the result, the two limit pairs and
    // the pid.
    EXPECT_EQ(p.num(6), c.value);
  }
}

// An unreadable pair does not lose the event: both limits come out as 0. The two calls differ on
// failure. getrlimit reports -1, -1 for a failed call, since the kernel stored nothing, while
// setrlimit reads the caller's pair whatever the result, so the case with result -22 still gives
// 1024, -1.
TEST_F(MemSecurityFillers, LimitPairsReadFromUserMemory) {
  // A pair that starts 8 bytes before the hole: cur readable, max not.
  const uint64_t straddling = put(kHole - 8, int64_t{77});
  const uint64_t evicted = put(kIsland, Limits{5, 6});
  // Evicted after the pair was written, so real values 5 and 6 exist behind the address. A record
  // showing 0, 0 therefore means that the page was not resident, not that it was empty.
  actor_.memory().evict(kIsland, kPage);
  const uint64_t good = put(kUser + 64, Limits{1024, -1});  // max: RLIM_INFINITY

  struct Case {
    const char* name;
    int64_t ret;
    uint64_t addr;
    Limits get;  // what getrlimit writes (the kernel's stored pair)
    Limits set;  // what setrlimit writes (the caller's pair)
  };
  const Case cases[] = {
      {"readable", 0, good, {1024, -1}, {1024, -1}},
      {"failed call", -22, good, {-1, -1}, {1024, -1}},
      {"null", -14, 0, {-1, -1}, {0, 0}},
      {"unmapped", 0, kHole + 16, {0, 0}, {0, 0}},
      {"not resident", 0, evicted, {0, 0}, {0, 0}},
      // Half a pair is no pair: both come out 0.
      {"ends in the hole", 0, straddling, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record g =
        exit_record(PPME_GETRLIMIT_X, SyscallHit::exit(kernel_nr::getrlimit, c.ret, {7, c.addr}));
    EXPECT_EQ(int64_t(g.num(0)), c.ret);
    EXPECT_EQ(g.param_len(1), 8);
    EXPECT_EQ(int64_t(g.num(1)), c.get.cur);
    EXPECT_EQ(int64_t(g.num(2)), c.get.max);
    Record s =
        exit_record(PPME_SETRLIMIT_X, SyscallHit::exit(kernel_nr::setrlimit, c.ret, {7, c.addr}));
    EXPECT_EQ(int64_t(s.num(0)), c.ret);
    EXPECT_EQ(int64_t(s.num(1)), c.set.cur);
    EXPECT_EQ(int64_t(s.num(2)), c.set.max);
  }
}

// The values in the record cannot reveal a read whose outcome is thrown away, so the simulator's
// count of user reads is compared instead. The address is a readable one, so an attempted read
// would go through and be counted.
TEST_F(MemSecurityFillers, FailedGetrlimitDoesNotReadUserMemory) {
  uint64_t lim = put(kUser, Limits{1, 2});
  sim::UserAccessStats before = sim::user_access_stats();
  Record g = exit_record(PPME_GETRLIMIT_X, SyscallHit::exit(kernel_nr::getrlimit, -1, {7, lim}));
  EXPECT_EQ(sim::user_access_stats().reads, before.reads);
  EXPECT_EQ(int64_t(g.num(1)), -1);
}

// The new pair is read whatever the result, because it is the caller's input; the old pair is read
// only after success and is -1, -1 otherwise. A null or unreadable pointer gives 0, 0. The pid is
// the low 32 bits, sign-extended to 8 bytes: 0xffffffff becomes -1 and 0xabcd00000005 becomes 5.
TEST_F(MemSecurityFillers, PrlimitNewAndOldLimits) {
  const uint64_t new_lim = put(kUser, Limits{100, 200});
  const uint64_t old_lim = put(kUser + 32, Limits{300, 400});
  struct Case {
    const char* name;
    int64_t ret;
    uint64_t pid, new_addr, old_addr;
    Limits want_new, want_old;
    int64_t want_pid;
  };
  const Case cases[] = {
      {"set and get", 0, 42, new_lim, old_lim, {100, 200}, {300, 400}, 42},
      {"query only", 0, 0, 0, old_lim, {0, 0}, {300, 400}, 0},
      {"set only", 0, 0, new_lim, 0, {100, 200}, {0, 0}, 0},
      {"failed: nothing stored", -3, 99999, new_lim, old_lim, {100, 200}, {-1, -1}, 99999},
      {"unreadable both", 0, 0, kHole, kHole + 64, {0, 0}, {0, 0}, 0},
      {"pid -1 stays -1", -3, 0xffffffffull, 0, 0, {0, 0}, {-1, -1}, -1},
      {"pid from the low 32 bits", -3, 0xabcd00000005ull, 0, 0, {0, 0}, {-1, -1}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(PPME_PRLIMIT_X, SyscallHit::exit(kernel_nr::prlimit64, c.ret,
                                                            {c.pid, 8, c.new_addr, c.old_addr}));
    EXPECT_EQ(int64_t(r.num(0)), c.ret);
    EXPECT_EQ(int64_t(r.num(1)), c.want_new.cur);
    EXPECT_EQ(int64_t(r.num(2)), c.want_new.max);
    EXPECT_EQ(int64_t(r.num(3)), c.want_old.cur);
    EXPECT_EQ(int64_t(r.num(4)), c.want_old.max);
    EXPECT_EQ(r.param_len(5), 8);
    EXPECT_EQ(int64_t(r.num(5)), c.want_pid);
    // Resource 8 is passed in each case and must come through unchanged, also when the call failed
    // or both pairs were unreadable.
    EXPECT_EQ(r.num(6), 8u);  // RLIMIT_MEMLOCK
  }
}

// ---- the memory map -------------------------------------------------------------

// The address space's counters as a memory-map event carries them (KiB).
struct Counters {
  // Expected values after the conversion from pages; rss is the sum of the file, anonymous and
  // shared memory pages.
  uint64_t size, rss, swap;
};

// Takes pages, not KiB. It stores all four counters on each call, so no value from an earlier case
// is left behind in the shared address space.
void set_mm(mm_struct& mm, unsigned long total_vm, long file, long anon, long shmem, long swap) {
  mm.total_vm = total_vm;
  atomic_long_set(&mm.rss_stat.count[MM_FILEPAGES], file);
  atomic_long_set(&mm.rss_stat.count[MM_ANONPAGES], anon);
  atomic_long_set(&mm.rss_stat.count[MM_SHMEMPAGES], shmem);
  atomic_long_set(&mm.rss_stat.count[MM_SWAPENTS], swap);
}

// With 4 KiB pages, 10 + 20 + 5 = 35 resident pages give 140, and 3 swap entries give 12. Negative
// counters are raised to 0 one by one, before the sum: 10, -5 and 1 count as 11 pages, or 44,
// where clamping only the total would give 24. 0x40000001 pages are 0x100000004 KiB, which a
// 32-bit parameter holds as 4.
TEST_F(MemSecurityFillers, MemoryMapEventsCarryTheCounters) {
  struct Case {
    const char* name;
    unsigned long total_vm;
    long file, anon, shmem, swap;
    Counters want;
  };
  const Case cases[] = {
      {"pages as KiB", 1000, 10, 20, 5, 3, {4000, 140, 12}},
      {"nothing resident", 16, 0, 0, 0, 0, {64, 0, 0}},
      // Counters updated by other threads may read negative for a moment.
      {"a negative counter counts 0", 100, 10, -5, 1, -2, {400, 44, 0}},
      // The parameters are 32 bits wide: 16 TiB of mappings wraps.
      {"the low 32 bits", 0x40000001ul, 0, 0, 0, 0, {4, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_mm(actor_.memory(), c.total_vm, c.file, c.anon, c.shmem, c.swap);
    struct Hit {
      uint32_t type;
      SyscallHit hit;
      uint32_t len;
    };
    // Each expected length is the 26-byte header, 2 bytes per parameter, then the data. brk has
    // five parameters: 10 bytes of lengths, the 8-byte result, three 4-byte counters and the
    // 8-byte address, 64 in all.
    const Hit hits[] = {
        {PPME_BRK_X, SyscallHit::exit(kernel_nr::brk, 0x5000, {0x5000}), 26u + 10 + 8 + 12 + 8},
        {PPME_MMAP_X,
         SyscallHit::exit(kernel_nr::mmap, 0x7f00, {0, 4096, 3, 0x22, uint64_t(-1), 0}),
         26u + 20 + 8 + 12 + 8 + 8 + 4 + 4 + 8 + 8},
        {PPME_MUNMAP_X, SyscallHit::exit(kernel_nr::munmap, 0, {0x7f00, 4096}),
         26u + 12 + 8 + 12 + 16},
    };
    for (const Hit& h : hits) {
      SCOPED_TRACE(g_event_info[h.type].name);
      Record r = exit_record(h.type, h.hit);
      // A wrong total means that the parameters do not have the expected widths, so the test stops
      // here before it compares them one by one.
      ASSERT_EQ(r.len(), h.len);
      EXPECT_EQ(r.param_len(1), 4);
      EXPECT_EQ(r.num(1), c.want.size);
      EXPECT_EQ(r.num(2), c.want.rss);
      EXPECT_EQ(r.num(3), c.want.swap);
    }
  }
}

TEST_F(MemSecurityFillers, MemoryCountersOfATaskWithoutAnAddressSpace) {
  // Counters other than zero, so that the zeros expected below can only come from the missing
  // address space.
  set_mm(actor_.memory(), 1000, 10, 10, 10, 10);
  mm_struct* mm = actor_.mm;
  actor_.mm = nullptr;
  Record r = exit_record(PPME_MUNMAP_X, SyscallHit::exit(kernel_nr::munmap, -22, {1, 2}));
  // Put back before the checks, since later code, including the fixture's own, works on the same
  // task.
  actor_.mm = mm;
  EXPECT_EQ(r.num(1), 0u);
  EXPECT_EQ(r.num(2), 0u);
  EXPECT_EQ(r.num(3), 0u);
  EXPECT_EQ(r.num(4), 1u);
  EXPECT_EQ(r.num(5), 2u);
}

// Covers the parameters behind the counters. The two break values differ on purpose: parameter 0
// has to be what the kernel returned and parameter 4 what the caller asked for.
TEST_F(MemSecurityFillers, BrkMmapAndMunmapArguments) {
  Record r = exit_record(PPME_BRK_X, SyscallHit::exit(kernel_nr::brk, 0xaaaa0000, {0}));
  EXPECT_EQ(r.num(0), 0xaaaa0000u) << "the break is the result";
  EXPECT_EQ(r.num(4), 0u) << "brk(0) asks for the break";
  r = exit_record(PPME_BRK_X, SyscallHit::exit(kernel_nr::brk, 0xaaaa0000, {0xaaab0000}));
  EXPECT_EQ(r.num(4), 0xaaab0000u);

  r = exit_record(PPME_MUNMAP_X, SyscallHit::exit(kernel_nr::munmap, -22, {0x7f0000000001ull, 0}));
  EXPECT_EQ(int64_t(r.num(0)), -22);
  EXPECT_EQ(r.num(4), 0x7f0000000001ull);
  EXPECT_EQ(r.num(5), 0u);

  // Both events are driven with the mmap number, because the event type picks the filler. Flags
  // 0x12 are 0x2 and 0x10, written as 0x2 and 0x4, hence 0x6. The offset has to come out the same
  // for mmap2 too, with no scaling from pages to bytes.
  for (uint32_t type : {PPME_MMAP_X, PPME_MMAP2_X}) {
    SCOPED_TRACE(g_event_info[type].name);
    r = exit_record(type, SyscallHit::exit(kernel_nr::mmap, -9,
                                           {0x7f0000000000ull, 0x10001, 0x5, 0x12, 0x100000007ull,
                                            0x123456789ull}));
    EXPECT_EQ(int64_t(r.num(0)), -9);
    EXPECT_EQ(r.num(4), 0x7f0000000000ull);
    EXPECT_EQ(r.num(5), 0x10001u);
    EXPECT_EQ(r.num(6), 0x5u);
    EXPECT_EQ(r.num(7), 0x6u) << "MAP_PRIVATE|MAP_FIXED";
    EXPECT_EQ(r.param_len(8), 8);
    EXPECT_EQ(int64_t(r.num(8)), 7) << "fd: the low 32 bits";
    EXPECT_EQ(r.num(9), 0x123456789ull) << "the offset as passed";
  }
}

// Kernel values of flag and request arguments, as each call's filler
// converts them: the number written, the consumer's name for it, and the
// call's other parameters as passed.
TEST_F(MemSecurityFillers, KernelValuesConverted) {
  // Each known bit is translated separately and the rest are dropped. 0x22 is 0x2, which stays
  // 0x2, and 0x20, which becomes 0x8, together 0xa. The last case adds an untranslated bit and a
  // bit above the low 32 to the same flags and must still give 0xa.
  const Conversion mapping_flags[] = {
      {0x22, 0xa, "MAP_PRIVATE|MAP_ANONYMOUS"},
      {0x1, 0x1, "MAP_SHARED"},
      {0x3, 0x3, "MAP_SHARED|MAP_PRIVATE"},  // MAP_SHARED_VALIDATE
      {0x10, 0x4, "MAP_FIXED"},
      {0x4000, 0x40, "MAP_NORESERVE"},
      {0x8000, 0x80, "MAP_POPULATE"},
      {0x10000, 0x100, "MAP_NONBLOCK"},
      {0x100, 0x200, "MAP_GROWSDOWN"},
      {0x800, 0x400, "MAP_DENYWRITE"},
      {0x1000, 0x800, "MAP_EXECUTABLE"},
      {0x2000, 0x4000, "MAP_LOCKED"},
      // MAP_STACK, MAP_HUGETLB, MAP_SYNC, MAP_FIXED_NOREPLACE and the huge page size bits.
      {0x20000 | 0x40000 | 0x80000 | 0x100000 | (21ull << 26), 0, "0"},
      {0x100022ull | 0x100000000ull, 0xa, "MAP_PRIVATE|MAP_ANONYMOUS"},
  };
  // The low four bits keep their place and the two growth bits move down: 0x01000003 is 0x3 plus
  // 0x01000000, written as 0x10, so 0x13. Kernel bit 0x10 has to be dropped, as passing it on
  // would read as PROT_GROWSDOWN. All ones give 0x3f, which shows that no other bit gets through.
  const Conversion protection_bits[] = {
      {0x0, 0x0, "PROT_NONE"},
      {0x1, 0x1, "PROT_READ"},
      {0x3, 0x3, "PROT_READ|PROT_WRITE"},
      {0x5, 0x5, "PROT_READ|PROT_EXEC"},
      {0x8, 0x8, "PROT_SEM"},
      {0x01000003, 0x13, "PROT_READ|PROT_WRITE|PROT_GROWSDOWN"},
      {0x02000000, 0x20, "PROT_GROWSUP"},
      {0x10, 0x0, "PROT_NONE"},  // no such kernel bit: dropped
      {0x40, 0x0, "PROT_NONE"},  // never PROT_SAO
      {0xffffffffffffffffull, 0x3f,
       "PROT_READ|PROT_WRITE|PROT_EXEC|PROT_SEM|PROT_GROWSDOWN|PROT_GROWSUP"},
  };
  // Looked up by exact value. Kernel request 0 is written as 1, which leaves 0 free for requests
  // without a name. The requests that peek at memory or resume the tracee are left out here, as
  // the check on the other parameters expects addr and data as passed; PtraceDataByRequest covers
  // them.
  const Conversion ptrace_requests[] = {
      {0, 0x1, "PTRACE_TRACEME"},
      {4, 0x5, "PTRACE_POKETEXT"},
      {5, 0x6, "PTRACE_POKEDATA"},
      {6, 0x7, "PTRACE_POKEUSR"},
      {8, 0x9, "PTRACE_KILL"},
      {16, 0xb, "PTRACE_ATTACH"},
      {31, 0x24, "PTRACE_SYSEMU"},
      {32, 0x25, "PTRACE_SYSEMU_SINGLESTEP"},
      {0x4200, 0xe, "PTRACE_SETOPTIONS"},
      {0x4201, 0xf, "PTRACE_GETEVENTMSG"},
      {0x4202, 0x10, "PTRACE_GETSIGINFO"},
      {0x4203, 0x11, "PTRACE_SETSIGINFO"},
      {0x4204, 0x12, "PTRACE_GETREGSET"},
      {0x4205, 0x13, "PTRACE_SETREGSET"},
      {0x4206, 0x14, "PTRACE_SEIZE"},
      {0x4207, 0x15, "PTRACE_INTERRUPT"},
      {0x4208, 0x16, "PTRACE_LISTEN"},
      {0x4209, 0x17, "PTRACE_PEEKSIGINFO"},
      {0x420a, 0x18, "PTRACE_GETSIGMASK"},
      {0x420b, 0x19, "PTRACE_SETSIGMASK"},
      {0x420c, 0x0, "PTRACE_UNKNOWN"},
      {10, 0x0, "PTRACE_UNKNOWN"},
      {0x100000000ull, 0x0, "PTRACE_UNKNOWN"},  // the whole word is compared
  };
  // Shared by unshare and setns, which must translate alike. 0x600 is 0x400, written as 0x1, and
  // 0x200, written as 0x2, together 0x3; the next case pairs 0x400 with 0x40000 and gives 0x1001.
  const Conversion namespace_flags[] = {
      {0x0, 0x0, "0"},
      {0x10020000, 0x100020, "CLONE_NEWNS|CLONE_NEWUSER"},
      {0x40000000, 0x10, "CLONE_NEWNET"},
      {0x04000000, 0x80, "CLONE_NEWUTS"},
      {0x08000000, 0x8, "CLONE_NEWIPC"},
      {0x20000000, 0x40, "CLONE_NEWPID"},
      {0x02000000, 0x10000000, "CLONE_NEWCGROUP"},
      {0x00000600, 0x3, "CLONE_FILES|CLONE_FS"},
      {0x00000400 | 0x00040000, 0x1001, "CLONE_FILES|CLONE_SYSVSEM"},
      // The exit-signal byte, CLONE_PIDFD and CLONE_DETACHED mean nothing here.
      {0x11 | 0x1000 | 0x400000, 0x0, "0"},
      {0x100000000ull | 0x40000000, 0x10, "CLONE_NEWNET"},
  };

  // One converted argument of one call. The loop below builds the call from args for each entry of
  // cases, checks parameter param against the expected number and, where name is set, its text,
  // and lets rest check the parameters that do not depend on the kernel value.
  struct Argument {
    const char* what;
    uint32_t type;
    long nr;
    int64_t ret;
    // Puts the kernel value at its argument position and fixes the others. An initializer with
    // fewer than six values leaves the remaining arguments 0.
    std::function<std::array<uint64_t, 6>(uint64_t)> args;  // with the kernel value
    uint32_t param;
    const char* name;  // the parameter's, to check the consumer's text; null: not checked
    std::span<const Conversion> cases;
    std::function<void(const Record&)> rest;  // the record's other parameters
  };
  const Argument arguments[] = {
      {"mmap flags", PPME_MMAP_X, kernel_nr::mmap, 0,
       [](uint64_t k) { return std::array<uint64_t, 6>{0, 4096, 3, k, 3, 0}; }, 7, "flags",
       mapping_flags,
       [](const Record& r) { EXPECT_EQ(text_of(r, "prot"), "PROT_READ|PROT_WRITE"); }},
      {"mprotect protection", PPME_MPROTECT_X, kernel_nr::mprotect, -12,
       [](uint64_t k) {
         return std::array<uint64_t, 6>{0x7f0000001000ull, 8192, k};
       },
       3, "prot", protection_bits,
       [](const Record& r) {
         ASSERT_EQ(r.len(), 26u + 8 + 8 + 8 + 8 + 4);
         EXPECT_EQ(int64_t(r.num(0)), -12);
         EXPECT_EQ(r.num(1), 0x7f0000001000ull);
         EXPECT_EQ(r.num(2), 8192u);
       }},
      {"ptrace request", PPME_PTRACE_X, kernel_nr::ptrace, 0,
       [](uint64_t k) {
         return std::array<uint64_t, 6>{k, 0x1234500000077ull, 0xdead0000, 0xbeef};
       },
       3, "request", ptrace_requests,
       [](const Record& r) {
         EXPECT_EQ(r.param_len(3), 2);
         EXPECT_EQ(int64_t(r.num(4)), 0x77) << "pid: the low 32 bits";
         // None of these peeks or resumes: addr and data as passed.
         Dyn addr = dyn(r, 1), data = dyn(r, 2);
         EXPECT_EQ(addr.selector, 0);
         EXPECT_EQ(addr.value.size(), 8u);
         EXPECT_EQ(addr.num(), 0xdead0000u);
         EXPECT_EQ(data.selector, 0);
         EXPECT_EQ(data.num(), 0xbeefu);
       }},
      {"unshare flags", PPME_UNSHARE_X, kernel_nr::unshare, -22,
       [](uint64_t k) { return std::array<uint64_t, 6>{k}; }, 1, "flags", namespace_flags,
       [](const Record& r) {
         ASSERT_EQ(r.len(), 26u + 4 + 8 + 4);
         EXPECT_EQ(int64_t(r.num(0)), -22);
       }},
      {"setns type", PPME_SETNS_X, kernel_nr::setns, 0,
       [](uint64_t k) {
         return std::array<uint64_t, 6>{0xffffffffull, k};
       },
       2, nullptr, namespace_flags,
       [](const Record& r) {
         ASSERT_EQ(r.len(), 26u + 6 + 8 + 8 + 4);
         EXPECT_EQ(int64_t(r.num(1)), -1);
       }},
  };
  for (const Argument& a : arguments) {
    SCOPED_TRACE(a.what);
    for (const Conversion& c : a.cases) {
      SCOPED_TRACE(c.kernel);
      Record r = exit_record(a.type, SyscallHit::exit(a.nr, a.ret, a.args(c.kernel)));
      a.rest(r);
      // An ASSERT inside a lambda only returns from that lambda. Without this check the loop would
      // go on reading parameters of a record whose length is already known to be wrong.
      if (HasFatalFailure()) return;
      EXPECT_EQ(r.num(a.param), c.value);
      if (a.name) {
        EXPECT_EQ(text_of(r, a.name), c.text);
      }
    }
  }
}

// ---- protections and locking ------------------------------------------------------

TEST_F(MemSecurityFillers, LockingCallsKeepTheirKnownFlags) {
  // Values wider than 32 bits, so that a filler that cut the address or the length would be
  // noticed.
  const uint64_t addr = 0xffff80001234ull, len = 0x10000000001ull;
  for (uint32_t type : {PPME_MLOCK_X, PPME_MUNLOCK_X}) {
    SCOPED_TRACE(g_event_info[type].name);
    // The third argument means nothing to these calls. The length check, three parameters of 8
    // bytes each, shows that it is not recorded. One call number serves both events, as the type
    // selects the filler.
    Record r = exit_record(type, SyscallHit::exit(kernel_nr::mlock, -11, {addr, len, 0xff}));
    ASSERT_EQ(r.len(), 26u + 6 + 24);
    EXPECT_EQ(int64_t(r.num(0)), -11);
    EXPECT_EQ(r.num(1), addr);
    EXPECT_EQ(r.num(2), len);
  }
  // One argument word serves both calls, which keep different bits: mlock2 only bit 0, mlockall
  // the low three. 0xff therefore becomes 1 for the first and 7 for the second, and a bit above
  // the low 32 is lost in both.
  struct Case {
    uint64_t arg;
    uint32_t mlock2, mlockall;
    const char* mlockall_text;
  };
  const Case cases[] = {
      {0x0, 0, 0, "0"},
      {0x1, 1, 1, "MCL_CURRENT"},
      {0x6, 0, 6, "MCL_FUTURE|MCL_ONFAULT"},
      {0xff, 1, 7, "MCL_CURRENT|MCL_FUTURE|MCL_ONFAULT"},
      {0x100000000ull, 0, 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Record r =
        exit_record(PPME_MLOCK2_X, SyscallHit::exit(kernel_nr::mlock2, 0, {addr, len, c.arg}));
    EXPECT_EQ(r.num(1), addr);
    EXPECT_EQ(r.num(2), len);
    EXPECT_EQ(r.num(3), c.mlock2);
    r = exit_record(PPME_MLOCKALL_X, SyscallHit::exit(kernel_nr::mlockall, -1, {c.arg}));
    ASSERT_EQ(r.len(), 26u + 4 + 8 + 4);
    EXPECT_EQ(r.num(1), c.mlockall);
    EXPECT_EQ(text_of(r, "flags"), c.mlockall_text);
  }
  // The 3 must not appear: the record holds a single parameter, the result.
  Record r = exit_record(PPME_MUNLOCKALL_X, SyscallHit::exit(kernel_nr::munlockall, -1, {3}));
  ASSERT_EQ(r.len(), 26u + 2 + 8);
  EXPECT_EQ(int64_t(r.num(0)), -1);
}

// ---- System V semaphores ------------------------------------------------------------

struct SemBuf {
  // Has the layout of the kernel's semaphore operation, because arrays of it are copied to user
  // memory as they are. The operation is signed, so -1 survives the round trip.
  uint16_t num;
  int16_t op;
  int16_t flg;
};
// The filler steps through the array in units of 6 bytes; padding here would shift the second
// operation.
static_assert(sizeof(SemBuf) == 6);

TEST_F(MemSecurityFillers, SemopWritesTheFirstTwoOperations) {
  // The operations after the second carry 9, 9, so a filler that picked the wrong element would
  // show a number that no case expects.
  const SemBuf five[5] = {{3, -1, 0x1800}, {65535, 2, 0x800}, {9, 9, 0}, {9, 9, 0}, {9, 9, 0}};
  actor_.memory().write(kUser, five, sizeof five);
  // One record that ends at the hole: a second one cannot be read.
  const uint64_t last = put(kHole - 6, SemBuf{4, 5, 0x1000});
  // What the record should hold: flg is the converted value here, not the kernel's. 0x800 is
  // written as 0x1 and 0x1000 as 0x2, so 0x1800 becomes 0x3.
  struct Op {
    uint16_t num;
    int16_t op;
    uint16_t flg;
  };
  struct Case {
    const char* name;
    int64_t ret;
    uint64_t addr, count;
    Op first, second;
  };
  const Op zero{0, 0, 0};
  // Missing operations are written as zeros, so the record has the same length in each case. When
  // two are asked for and only one is readable, both come out zero, not just the second. A failed
  // call gives zeros too, even though its array could be read.
  const Case cases[] = {
      {"five", 0, kUser, 5, {3, -1, 0x3}, {65535, 2, 0x1}},
      {"two", 0, kUser, 2, {3, -1, 0x3}, {65535, 2, 0x1}},
      {"one: the second is zero", 0, kUser, 1, {3, -1, 0x3}, zero},
      {"one ending at the hole", 0, last, 1, {4, 5, 0x2}, zero},
      {"two of which one is readable", 0, last, 2, zero, zero},
      {"failed call", -11, kUser, 5, zero, zero},
      {"null array", 0, 0, 5, zero, zero},
      {"no operations", 0, kUser, 0, zero, zero},
      {"unmapped", 0, kHole, 2, zero, zero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(
        PPME_SEMOP_X, SyscallHit::exit(kernel_nr::semop, c.ret, {0xffffffffull, c.addr, c.count}));
    ASSERT_EQ(r.len(), 26u + 18 + 8 + 4 + 2 * (2 + 2 + 2) + 4);
    EXPECT_EQ(int64_t(r.num(0)), c.ret);
    // The count is the one passed, 5 in the first case, although only two operations are carried.
    // It also tells an operation that was not there from one that really is all zeros.
    EXPECT_EQ(r.num(1), c.count);
    EXPECT_EQ(r.num(2), c.first.num);
    EXPECT_EQ(int16_t(r.num(3)), c.first.op);
    EXPECT_EQ(r.num(4), c.first.flg);
    EXPECT_EQ(r.num(5), c.second.num);
    EXPECT_EQ(int16_t(r.num(6)), c.second.op);
    EXPECT_EQ(r.num(7), c.second.flg);
    EXPECT_EQ(int32_t(r.num(8)), -1) << "semid";
  }
  Record r = exit_record(PPME_SEMOP_X, SyscallHit::exit(kernel_nr::semop, 0, {7, kUser, 2}));
  EXPECT_EQ(text_of(r, "sem_flg_0"), "IPC_NOWAIT|SEM_UNDO");
  EXPECT_EQ(text_of(r, "sem_op_0"), "-1");
}

TEST_F(MemSecurityFillers, SemgetKeepsOnlyCreateAndExclusive) {
  // 0x7a4 is 0x400, 0x200 and the permission bits 0x1a4. The first two become 0x4000 and 0x2000,
  // the permissions are dropped, and the result is 0x6000.
  const Conversion cases[] = {
      {0x7a4, 0x6000, "IPC_EXCL|IPC_CREAT"},  // IPC_CREAT | IPC_EXCL | 0644
      {0x3b6, 0x2000, "IPC_CREAT"},
      {0x1a4, 0x0, "0"},  // permission bits only
      {0x800, 0x0, "0"},  // IPC_NOWAIT means nothing here
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.kernel);
    Record r = exit_record(PPME_SEMGET_X,
                           SyscallHit::exit(kernel_nr::semget, 5, {0x1234abcdull, 3, c.kernel}));
    ASSERT_EQ(r.len(), 26u + 8 + 8 + 4 + 4 + 4);
    EXPECT_EQ(r.num(0), 5u);
    EXPECT_EQ(r.num(1), 0x1234abcdu);
    EXPECT_EQ(r.num(2), 3u);
    EXPECT_EQ(r.num(3), c.value);
    EXPECT_EQ(text_of(r, "semflg"), c.text);
  }
}

TEST_F(MemSecurityFillers, SemctlCommandsAndTheSetvalValue) {
  // The name of kernel command 0 to 20 in semctl_commands; none: written as 0.
  const char* const named[21] = {"IPC_RMID", "IPC_SET",  "IPC_STAT", "IPC_INFO", nullptr,
                                 nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
                                 nullptr,    "GETPID",   "GETVAL",   "GETALL",   "GETNCNT",
                                 "GETZCNT",  "SETVAL",   "SETALL",   "SEM_STAT", "SEM_INFO",
                                 nullptr};
  // Runs through the gaps, 4 to 10 and 20, as well as the named commands, so a table that is off
  // by one shows up at its edges.
  for (uint64_t cmd = 0; cmd <= 20; cmd++) {
    SCOPED_TRACE(cmd);
    // The expected number is looked up by name instead of being written out, which ties the filler
    // to the table the consumer names commands from.
    const uint32_t want = named[cmd] ? filltest::wire("semctl_commands", {named[cmd]}) : 0;
    Record r = exit_record(PPME_SEMCTL_X, SyscallHit::exit(kernel_nr::semctl, 0, {9, 1, cmd, 77}));
    ASSERT_EQ(r.len(), 26u + 10 + 8 + 4 + 4 + 2 + 4);
    EXPECT_EQ(r.num(1), 9u);
    EXPECT_EQ(r.num(2), 1u);
    EXPECT_EQ(r.num(3), want);
    EXPECT_EQ(r.num(4), cmd == 16 ? 77u : 0u) << "val only for SETVAL";
  }
  // The command's name comes from the low 32 bits, while the decision to carry the value compares
  // the whole word. 0x100000010 is thus named like command 16, with 0x1000, and yet its value 77
  // is left out.
  struct Case {
    uint64_t cmd;
    uint32_t value;
    uint32_t val;
  };
  const Case cases[] = {
      {0x102, 0, 0},              // IPC_STAT with IPC_64: not named
      {21, 0, 0},                 // SEM_STAT_ANY
      {0x100000002ull, 0x1, 0},   // the low 32 bits name the command
      {0x100000010ull, 0x1000, 0},  // SETVAL by its low bits, but not as a whole word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    Record r =
        exit_record(PPME_SEMCTL_X, SyscallHit::exit(kernel_nr::semctl, 0, {9, 1, c.cmd, 77}));
    EXPECT_EQ(r.num(3), c.value);
    EXPECT_EQ(r.num(4), c.val);
  }
  Record r = exit_record(PPME_SEMCTL_X,
                         SyscallHit::exit(kernel_nr::semctl, -22, {0xffffffffull, 2, 16, 5}));
  EXPECT_EQ(int32_t(r.num(1)), -1);
  EXPECT_EQ(text_of(r, "cmd"), "SETVAL");
  EXPECT_EQ(r.num(4), 5u);
}

// ---- signals and process groups --------------------------------------------------------

TEST_F(MemSecurityFillers, SignalTargetsAndNumbers) {
  // Targets are the low 32 bits, sign-extended, so process groups stay negative: -77 is kept, and
  // 0xabcd00000001 becomes 1. The signal is cut to one byte: 0x10a becomes 0x0a, which is 10.
  struct Case {
    const char* name;
    uint64_t pid, sig;
    int64_t want_pid;
    uint8_t want_sig;
    const char* sig_text;
  };
  const Case cases[] = {
      {"a process", 4242, 15, 4242, 15, "SIGTERM"},
      {"every process: -1 stays -1", 0xffffffffull, 9, -1, 9, "SIGKILL"},
      {"a group", uint64_t(-77), 2, -77, 2, "SIGINT"},
      {"existence check", 4242, 0, 4242, 0, "0"},
      {"the low byte of the signal", 0xabcd00000001ull, 0x10a, 1, 10, "SIGUSR1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t type : {PPME_KILL_X, PPME_TKILL_X}) {
      Record r = exit_record(type, SyscallHit::exit(kernel_nr::kill, -3, {c.pid, c.sig}));
      ASSERT_EQ(r.len(), 26u + 6 + 8 + 8 + 1);
      EXPECT_EQ(int64_t(r.num(0)), -3);
      EXPECT_EQ(int64_t(r.num(1)), c.want_pid);
      EXPECT_EQ(r.num(2), c.want_sig);
      EXPECT_EQ(text_of(r, "sig"), c.sig_text);
    }
    // Here the thread id sits between the target and the signal, so the signal moves to parameter
    // 3; the conversions are the same.
    Record r =
        exit_record(PPME_TGKILL_X, SyscallHit::exit(kernel_nr::tgkill, 0, {c.pid, 31337, c.sig}));
    ASSERT_EQ(r.len(), 26u + 8 + 8 + 8 + 8 + 1);
    EXPECT_EQ(int64_t(r.num(1)), c.want_pid);
    EXPECT_EQ(r.num(2), 31337u);
    EXPECT_EQ(r.num(3), c.want_sig);
  }
  Record r =
      exit_record(PPME_SETPGID_X, SyscallHit::exit(kernel_nr::setpgid, 0, {0, 0xfffffffeull}));
  // Both ids are signed: 0xfffffffe has to come out as -2, not as 4294967294.
  EXPECT_EQ(int64_t(r.num(1)), 0);
  EXPECT_EQ(int64_t(r.num(2)), -2);
}

// ---- ptrace -------------------------------------------------------------------------

TEST_F(MemSecurityFillers, PtraceDataByRequest) {
  // The word a peek is expected to find. The cases pass its address as the data argument, so a
  // record that held the address instead of the word would not match.
  const uint64_t word_at = put(kUser + 8, uint64_t{0x1122334455667788ull});
  struct Case {
    const char* name;
    uint64_t request;
    int64_t ret;
    uint64_t data_arg;
    // Selector 0 means an 8-byte number and selector 1 a one-byte signal. The request decides:
    // peeks give the word read from memory, requests that resume the tracee give the low byte of
    // the argument, 0x113 becoming 0x13, and others give the argument as passed. A failed call
    // gives 8-byte zeros for both addr and data, whichever request it was.
    int want_selector;
    size_t want_len;
    uint64_t want_addr, want_data;
  };
  const Case cases[] = {
      {"PEEKTEXT: the peeked word", 1, 0, word_at, 0, 8, 0x4000, 0x1122334455667788ull},
      {"PEEKDATA", 2, 0, word_at, 0, 8, 0x4000, 0x1122334455667788ull},
      {"PEEKUSR", 3, 0, word_at, 0, 8, 0x4000, 0x1122334455667788ull},
      {"CONT with a signal", 7, 0, 9, 1, 1, 0x4000, 9},
      {"SINGLESTEP: the low byte", 9, 0, 0x113, 1, 1, 0x4000, 0x13},
      {"DETACH", 17, 0, 0, 1, 1, 0x4000, 0},
      {"SYSCALL", 24, 0, 5, 1, 1, 0x4000, 5},
      {"POKEDATA: the word passed", 5, 0, 0xfeedfacecafebeefull, 0, 8, 0x4000,
       0xfeedfacecafebeefull},
      {"failed peek: zeros, nothing read", 2, -3, kHole, 0, 8, 0, 0},
      {"failed CONT: zeros", 7, -3, 9, 0, 8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(PPME_PTRACE_X, SyscallHit::exit(kernel_nr::ptrace, c.ret,
                                                           {c.request, 77, 0x4000, c.data_arg}));
    EXPECT_EQ(int64_t(r.num(0)), c.ret);
    Dyn addr = dyn(r, 1), data = dyn(r, 2);
    EXPECT_EQ(addr.selector, 0);
    EXPECT_EQ(addr.num(), c.want_addr);
    EXPECT_EQ(data.selector, c.want_selector);
    EXPECT_EQ(data.value.size(), c.want_len);
    EXPECT_EQ(data.num(), c.want_data);
    EXPECT_EQ(int64_t(r.num(4)), 77);
  }
  // The same byte as a number and as text: the selector is what lets the consumer print 15 as a
  // signal name.
  Record r = exit_record(PPME_PTRACE_X, SyscallHit::exit(kernel_nr::ptrace, 0, {7, 77, 0, 15}));
  EXPECT_EQ(text_of(r, "data"), "SIGTERM");
  EXPECT_EQ(text_of(r, "request"), "PTRACE_CONT");
}

TEST_F(MemSecurityFillers, PtracePeekIntoUnreadableMemoryFailsTheEvent) {
  // Exactly one word, written before the page is evicted, so that only its absence from memory can
  // make the peek fail.
  actor_.memory().write(kIsland, "12345678");
  actor_.memory().evict(kIsland, kPage);
  // The four ways a read can fail: not mapped, not resident, only 4 of the 8 bytes readable, and a
  // null pointer. Unlike the limit pairs, which fall back to 0, an unreadable word loses the whole
  // event.
  for (uint64_t data_arg : {kHole, kIsland, kHole - 4, uint64_t{0}}) {
    SCOPED_TRACE(data_arg);
    EXPECT_EQ(
        lost(PPME_PTRACE_X, SyscallHit::exit(kernel_nr::ptrace, 0, {2, 77, 0x4000, data_arg})),
        "ev+1 dr_pf+1");
    SyscallHit hit = SyscallHit::exit(kernel_nr::ptrace, 0, {2, 77, 0x4000, data_arg});
    // With 256 bytes of room, space cannot be the reason for the failure.
    Run run = run_filler(PPME_PTRACE_X, hit, 256);
    EXPECT_EQ(run.result, FILL_BAD_USER_MEMORY);
    EXPECT_EQ(run.appended, 2u) << "res and addr, then the failed read";
  }
}

// ---- user and group ids ----------------------------------------------------------------

TEST_F(MemSecurityFillers, IdsAreTheLow32Bits) {
  for (uint32_t type : {PPME_SETUID_X, PPME_SETGID_X}) {
    SCOPED_TRACE(g_event_info[type].name);
    // 0x5000003e8 without its upper half is 0x3e8, which is 1000.
    Record r = exit_record(type, SyscallHit::exit(kernel_nr::setuid, -1, {0x5000003e8ull}));
    ASSERT_EQ(r.len(), 26u + 4 + 8 + 4);
    EXPECT_EQ(int64_t(r.num(0)), -1);
    EXPECT_EQ(r.num(1), 1000u);
    EXPECT_EQ(text_of(r, type == PPME_SETUID_X ? "uid" : "gid"), "1000");
  }
  for (uint32_t type : {PPME_SETRESUID_X, PPME_SETRESGID_X}) {
    SCOPED_TRACE(g_event_info[type].name);
    Record r = exit_record(
        type, SyscallHit::exit(kernel_nr::setresuid, 0, {0xffffffffull, 0, 0x1ffffffffull}));
    ASSERT_EQ(r.len(), 26u + 8 + 8 + 12);
    // Ids are unsigned 4-byte values, so -1 reads back as 0xffffffff and is not widened to a
    // negative number as pids are.
    EXPECT_EQ(r.num(1), 0xffffffffu) << "-1: unchanged";
    EXPECT_EQ(r.num(2), 0u);
    EXPECT_EQ(r.num(3), 0xffffffffu);
  }
}

TEST_F(MemSecurityFillers, GetresidsReadTheStoredIds) {
  const uint64_t r_at = put(kUser, uint32_t{1000});
  const uint64_t e_at = put(kUser + 4, uint32_t{0});
  // Exactly fits before the hole, so a filler that read more than 4 bytes for an id would fail
  // here.
  const uint64_t s_at = put(kHole - 4, uint32_t{0xfffffffe});  // the last bytes before the hole
  for (uint32_t type : {PPME_GETRESUID_X, PPME_GETRESGID_X}) {
    SCOPED_TRACE(g_event_info[type].name);
    Record r = exit_record(type, SyscallHit::exit(kernel_nr::getresuid, 0, {r_at, e_at, s_at}));
    ASSERT_EQ(r.len(), 26u + 8 + 8 + 12);
    EXPECT_EQ(r.num(1), 1000u);
    EXPECT_EQ(r.num(2), 0u);
    EXPECT_EQ(r.num(3), 0xfffffffeu);

    // An id that cannot be read fails the event after the ones before it.
    struct Case {
      const char* name;
      std::array<uint64_t, 6> args;
      // The result counts as the first parameter, so a failure on the first id leaves 1 and one on
      // the third leaves 3. The second case has 2 readable bytes of the 4 it needs.
      uint32_t appended;
    };
    const Case cases[] = {
        {"first unmapped", {kHole, e_at, s_at}, 1},
        {"second unreadable", {r_at, kHole - 2, s_at}, 2},
        {"third null", {r_at, e_at, 0}, 3},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The recorder reports the loss as a page-fault drop; the direct run below then shows at
      // which id the filler stopped.
      EXPECT_EQ(lost(type, SyscallHit::exit(kernel_nr::getresgid, 0, c.args)), "ev+1 dr_pf+1");
      SyscallHit hit = SyscallHit::exit(kernel_nr::getresgid, 0, c.args);
      Run run = run_filler(type, hit, 256);
      EXPECT_EQ(run.result, FILL_BAD_USER_MEMORY);
      EXPECT_EQ(run.appended, c.appended);
    }
  }
}

// ---- capabilities and namespaces ------------------------------------------------------

TEST_F(MemSecurityFillers, CapsetWritesTheSetsInForceAfterTheCall) {
  sim::Credentials creds(1000, 1000);
  // Capabilities above 37 are not carried.
  creds.set_caps(0x1ull | (1ull << 40), 0x3fffffffffull | (1ull << 38), 0x20);
  const cred* saved = actor_.cred;
  actor_.cred = &creds;
  const uint64_t puts = sim::put_cred_calls();
  // The call fails and passes two user addresses, yet the record must hold the sets of the task's
  // credentials: they are read from the task, not from the arguments.
  Record r = exit_record(PPME_CAPSET_X, SyscallHit::exit(kernel_nr::capset, -1, {0x1000, 0x2000}));
  // The filler's own reference is dropped again, and was never the last.
  EXPECT_EQ(atomic_long_read(&creds.usage), 1);
  EXPECT_EQ(sim::put_cred_calls(), puts);
  // Restored before the ASSERT below, which returns from the test on failure and would otherwise
  // leave the task pointing at a destroyed local.
  actor_.cred = saved;
  ASSERT_EQ(r.len(), 26u + 8 + 8 + 24);
  EXPECT_EQ(int64_t(r.num(0)), -1);
  EXPECT_EQ(r.num(1), 0x1u);
  EXPECT_EQ(r.num(2), 0x3fffffffffull);
  EXPECT_EQ(r.num(3), 0x20u);
  EXPECT_EQ(text_of(r, "cap_effective"), "0x20");

  // Too little room for the sets: the reference is dropped all the same.
  actor_.cred = &creds;
  SyscallHit hit = SyscallHit::exit(kernel_nr::capset, 0, {});
  // The data takes 32 bytes, the result and three sets of 8. The sizes stop the filler after the
  // result, after the first set, and one byte short of the end.
  for (uint32_t room : {8u, 16u, 31u}) {
    Run run = run_filler(PPME_CAPSET_X, hit, room);
    EXPECT_EQ(run.result, FILL_BUFFER_FULL);
    EXPECT_EQ(atomic_long_read(&creds.usage), 1) << "room " << room;
  }
  actor_.cred = saved;
}

// ---- seccomp, prctl ----------------------------------------------------------------------

TEST_F(MemSecurityFillers, SeccompOperationAndFlags) {
  Record r = exit_record(PPME_SECCOMP_X, SyscallHit::exit(kernel_nr::seccomp, -22,
                                                          {0x100000001ull, 0x8000000000000009ull}));
  ASSERT_EQ(r.len(), 26u + 6 + 24);
  EXPECT_EQ(int64_t(r.num(0)), -22);
  EXPECT_EQ(r.num(1), 1u) << "the operation is the low 32 bits";
  EXPECT_EQ(r.num(2), 0x8000000000000009ull) << "the flags are the whole word";
}

// The option decides which of two parameters is used: the name options fill the text, and the
// others leave it empty and fill the number. For option 37 the number is read through the pointer
// as a signed 32-bit value, so -5 stays -5; for options 4 and 36 it is the argument itself.
TEST_F(MemSecurityFillers, PrctlArgumentByOption) {
  const uint64_t name = text_at(kUser, "worker-7");
  const uint64_t one = put(kUser + 64, int32_t{1});
  const uint64_t minus = put(kHole - 4, int32_t{-5});
  // The last three bytes of the island, so the text runs into the hole where its terminator should
  // be.
  const uint64_t cut = kIsland + kPage - 3;
  actor_.memory().write(cut, "abc");  // no NUL before the hole
  struct Case {
    const char* name;
    uint64_t option, arg2;
    std::optional<std::string> str;  // nullopt: an empty parameter
    int64_t num;
  };
  // Unreadable memory does not lose this event: a text becomes an empty parameter, even if its
  // first bytes could be read, and a number becomes 0. The last case shows that 0x10000000f is
  // treated as option 15.
  const Case cases[] = {
      {"PR_SET_NAME", 15, name, "worker-7", 0},
      {"PR_GET_NAME", 16, name, "worker-7", 0},
      {"PR_SET_NAME unreadable", 15, kHole, std::nullopt, 0},
      {"PR_SET_NAME running into the hole", 15, cut, std::nullopt, 0},
      {"PR_GET_CHILD_SUBREAPER", 37, one, std::nullopt, 1},
      {"PR_GET_CHILD_SUBREAPER negative", 37, minus, std::nullopt, -5},
      {"PR_GET_CHILD_SUBREAPER unreadable", 37, kHole, std::nullopt, 0},
      {"PR_SET_CHILD_SUBREAPER", 36, 1, std::nullopt, 1},
      {"PR_SET_DUMPABLE", 4, 0xfffffffffffffffeull, std::nullopt, -2},
      {"an option with high bits", 0x10000000full, name, "worker-7", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(PPME_PRCTL_X, SyscallHit::exit(kernel_nr::prctl, 0, {c.option, c.arg2}));
    EXPECT_EQ(r.num(1), uint32_t(c.option));
    if (c.str) {
      EXPECT_EQ(r.text(2), *c.str);
    } else {
      EXPECT_EQ(r.param_len(2), 0);
    }
    EXPECT_EQ(r.param_len(3), 8);
    EXPECT_EQ(int64_t(r.num(3)), c.num);
  }
  Record r = exit_record(PPME_PRCTL_X, SyscallHit::exit(kernel_nr::prctl, 0, {15, name}));
  EXPECT_EQ(text_of(r, "option"), "PR_SET_NAME");
}

// ---- bpf, pidfds, modules --------------------------------------------------------------

TEST_F(MemSecurityFillers, BpfAndPidfdCalls) {
  Record r =
      exit_record(PPME_BPF_X, SyscallHit::exit(kernel_nr::bpf, 7, {0x100000000ull, 0x1000, 0x48}));
  ASSERT_EQ(r.len(), 26u + 4 + 8 + 4);
  EXPECT_EQ(int64_t(r.num(0)), 7);
  EXPECT_EQ(r.num(1), 0u) << "BPF_MAP_CREATE, from the low 32 bits";
  EXPECT_EQ(text_of(r, "cmd"), "BPF_MAP_CREATE");
  r = exit_record(PPME_BPF_X, SyscallHit::exit(kernel_nr::bpf, -1, {5}));
  EXPECT_EQ(int64_t(r.num(0)), -1);
  EXPECT_EQ(r.num(1), 5u);

  struct Case {
    uint64_t flags;
    uint32_t value;
  };
  // Only bit 0x800 is carried, written as 1. 0x80800 has another bit set as well and still gives
  // 1.
  for (const Case& c : {Case{0x800, 1}, Case{0x0, 0}, Case{0x1, 0}, Case{0x80800, 1}}) {
    SCOPED_TRACE(c.flags);
    r = exit_record(PPME_PIDFD_OPEN_X,
                    SyscallHit::exit(kernel_nr::pidfd_open, 4, {0xffffffffull, c.flags}));
    ASSERT_EQ(r.len(), 26u + 6 + 8 + 8 + 4);
    EXPECT_EQ(int64_t(r.num(0)), 4);
    EXPECT_EQ(int64_t(r.num(1)), -1);
    EXPECT_EQ(r.num(2), c.value);
  }
  // Checked here because the hits in these tests name their event type directly and would pass
  // even if the call's row in the table led elsewhere.
  EXPECT_EQ(g_syscall_table[kernel_nr::pidfd_getfd].exit_event, PPME_PIDFD_GETFD_X);
  r = exit_record(PPME_PIDFD_GETFD_X,
                  SyscallHit::exit(kernel_nr::pidfd_getfd, -9, {3, 0xfffffffdull, 0x500000001ull}));
  ASSERT_EQ(r.len(), 26u + 8 + 8 + 8 + 8 + 4);
  EXPECT_EQ(int64_t(r.num(0)), -9);
  EXPECT_EQ(int64_t(r.num(1)), 3);
  EXPECT_EQ(int64_t(r.num(2)), -3);
  EXPECT_EQ(r.num(3), 1u);
}

TEST_F(MemSecurityFillers, ModuleCalls) {
  // The literal is split because E and F are hex digits and would otherwise be taken into the \x7f
  // escape.
  const std::string image = std::string("\x7f" "ELF", 4) + std::string(60, '\x01');
  actor_.memory().write(kUser, image);
  const uint64_t uargs = text_at(kUser + 1024, "debug=1 verbose");
  const uint64_t name = text_at(kUser + 2048, "morix_none");

  struct ImageCase {
    const char* name;
    uint64_t addr, len;
    std::string img;
  };
  // The image is copied whole or not at all: a length that runs past the mapping leaves it empty
  // instead of partly filled. The size of the copy comes from the low 32 bits, so 0x100000004
  // copies 4 bytes, while the length parameter still shows the full word.
  const ImageCase images[] = {
      {"image", kUser, image.size(), image},
      {"first bytes", kUser, 4, image.substr(0, 4)},
      {"no length", kUser, 0, ""},
      {"null", 0, 64, ""},
      {"longer than the mapping", kUser, 3 * kPage, ""},
      {"length from the low 32 bits", kUser, 0x100000004ull, image.substr(0, 4)},
  };
  for (const ImageCase& c : images) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(PPME_INIT_MODULE_X,
                           SyscallHit::exit(kernel_nr::init_module, -8, {c.addr, c.len, uargs}));
    EXPECT_EQ(int64_t(r.num(0)), -8);
    std::vector<uint8_t> img = r.param(1);
    EXPECT_EQ(std::string(img.begin(), img.end()), c.img);
    EXPECT_EQ(r.num(2), c.len) << "the length as passed";
    EXPECT_EQ(r.text(3), "debug=1 verbose");
  }
  Record r = exit_record(PPME_INIT_MODULE_X,
                         SyscallHit::exit(kernel_nr::init_module, -14, {kUser, 4, kHole}));
  EXPECT_EQ(r.param_len(3), 0) << "unreadable uargs";

  // The same word goes to both calls, and each keeps only its own bits. finit_module keeps 0x1 and
  // 0x2 where they are; delete_module turns 0x200 into 1 and 0x800 into 2, so 0xa00 gives 3 there
  // and 0 for the other.
  struct FlagCase {
    uint64_t flags;
    uint32_t finit;
    uint32_t del;
  };
  const FlagCase flags[] = {
      {0x0, 0, 0}, {0x1, 1, 0}, {0x2, 2, 0}, {0x4, 0, 0}, {0x7, 3, 0},
      {0x200, 0, 1}, {0x800, 0, 2}, {0xa00, 0, 3}, {0xffffffff, 3, 3},
  };
  for (const FlagCase& c : flags) {
    SCOPED_TRACE(c.flags);
    r = exit_record(PPME_FINIT_MODULE_X,
                    SyscallHit::exit(kernel_nr::finit_module, -1, {0xffffffffull, uargs, c.flags}));
    EXPECT_EQ(int64_t(r.num(1)), -1);
    EXPECT_EQ(r.text(2), "debug=1 verbose");
    EXPECT_EQ(r.num(3), c.finit);
    r = exit_record(PPME_DELETE_MODULE_X,
                    SyscallHit::exit(kernel_nr::delete_module, -2, {name, c.flags}));
    EXPECT_EQ(int64_t(r.num(0)), -2);
    EXPECT_EQ(r.text(1), "morix_none");
    EXPECT_EQ(r.num(2), c.del);
  }
  r = exit_record(PPME_DELETE_MODULE_X,
                  SyscallHit::exit(kernel_nr::delete_module, -14, {kHole, 0xa00}));
  // An unreadable name leaves an empty parameter and the flags after it are still written; the
  // event is not lost.
  EXPECT_EQ(r.param_len(1), 0);
  EXPECT_EQ(text_of(r, "flags"), "O_NONBLOCK|O_TRUNC");
  r = exit_record(PPME_FINIT_MODULE_X, SyscallHit::exit(kernel_nr::finit_module, -1, {3, 0, 3}));
  EXPECT_EQ(r.param_len(2), 0) << "null uargs";
  EXPECT_EQ(text_of(r, "flags"), "MODULE_INIT_IGNORE_MODVERSIONS|MODULE_INIT_IGNORE_VERMAGIC");
}

// ---- keyctl -------------------------------------------------------------------------

TEST_F(MemSecurityFillers, KeyctlArgumentsByOperation) {
  const uint64_t type = text_at(kUser, "user");
  const uint64_t desc = text_at(kUser + 64, "morix:key");
  // Arguments 1 to 4; which are texts depends on the operation.
  const std::array<uint64_t, 6> ints = {0, 0xfffffffd, 1000, 2000, 3000};
  enum K { Z, I, T };
  struct Case {
    uint64_t op;
    K kinds[4];
  };
  // Operation 33 and 0xffffffff are not known, so none of their arguments may be recorded,
  // although all four are passed with values other than 0. A new operation needs a row here with
  // the kinds its filler writes.
  const Case cases[] = {
      {0, {I, I, Z, Z}},   {1, {T, Z, Z, Z}},   {2, {I, I, I, Z}},   {3, {I, Z, Z, Z}},
      {4, {I, I, I, Z}},   {5, {I, I, Z, Z}},   {6, {I, I, I, Z}},   {7, {I, Z, Z, Z}},
      {8, {I, I, Z, Z}},   {9, {I, I, Z, Z}},   {10, {I, T, T, I}},  {11, {I, I, I, Z}},
      {12, {I, I, I, I}},  {13, {I, I, I, Z}},  {14, {I, Z, Z, Z}},  {15, {I, I, Z, Z}},
      {16, {I, Z, Z, Z}},  {17, {I, I, I, Z}},  {18, {Z, Z, Z, Z}},  {19, {I, I, I, I}},
      {20, {I, I, I, I}},  {21, {I, Z, Z, Z}},  {22, {I, I, Z, Z}},  {23, {I, I, I, I}},
      {24, {I, I, T, Z}},  {25, {I, T, I, I}},  {26, {I, T, I, I}},  {27, {I, T, I, I}},
      {28, {I, T, I, I}},  {29, {I, T, T, Z}},  {30, {I, I, I, I}},  {31, {I, I, Z, Z}},
      {32, {I, I, I, Z}},  {33, {Z, Z, Z, Z}},  {0xffffffff, {Z, Z, Z, Z}},
      {0x10000000aull, {I, T, T, I}},  // the low 32 bits name the operation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    // A fresh copy for each case, so that text pointers from an earlier operation do not remain in
    // arguments that are numbers for this one.
    std::array<uint64_t, 6> args = ints;
    args[0] = c.op;
    // Texts: the type and the description, wherever the operation has them.
    for (unsigned i = 0; i < 4; i++)
      if (c.kinds[i] == T) args[i + 1] = i % 2 ? desc : type;
    Record r = exit_record(PPME_KEYCTL_X, SyscallHit::exit(kernel_nr::keyctl, 12, args));
    EXPECT_EQ(int64_t(r.num(0)), 12);
    EXPECT_EQ(r.num(1), uint32_t(c.op));
    for (unsigned i = 0; i < 4; i++) {
      SCOPED_TRACE(::testing::Message() << "arg" << i + 2);
      // Arguments 2 to 5 of the operation are parameters 2 to 5 of the record, after the result
      // and the operation itself.
      Dyn d = dyn(r, 2 + i);
      switch (c.kinds[i]) {
        case Z:
          EXPECT_EQ(d.selector, 0);
          EXPECT_EQ(d.value.size(), 8u);
          // The argument passed was not 0, so a filler that recorded an unused argument fails
          // here.
          EXPECT_EQ(d.num(), 0u);
          break;
        case I:
          EXPECT_EQ(d.selector, 0);
          EXPECT_EQ(d.value.size(), 8u);
          // The first number is 0xfffffffd, which must come back unchanged in 8 bytes: these
          // arguments are not sign-extended.
          EXPECT_EQ(d.num(), args[i + 1]);
          break;
        case T:
          EXPECT_EQ(d.selector, 1);
          EXPECT_EQ(d.text(), i % 2 ? "morix:key" : "user");
          break;
      }
    }
  }
  // KEYCTL_SEARCH with a null type and an unreadable description: the
  // selector alone, an empty text.
  Record r =
      exit_record(PPME_KEYCTL_X, SyscallHit::exit(kernel_nr::keyctl, -22, {10, 5, 0, kHole, 7}));
  // Neither text loses the event, and the number after them is still recorded. The selector stays
  // 1, so the consumer prints an empty text and not the number 0.
  EXPECT_EQ(r.param_len(3), 1);
  EXPECT_EQ(dyn(r, 3).selector, 1);
  EXPECT_EQ(r.param_len(4), 1);
  EXPECT_EQ(dyn(r, 4).selector, 1);
  EXPECT_EQ(dyn(r, 5).num(), 7u);
  EXPECT_EQ(text_of(r, "operation"), "KEYCTL_SEARCH");
  EXPECT_EQ(text_of(r, "arg2"), "5");
  EXPECT_EQ(text_of(r, "arg3"), "<empty>");
}

// ---- routing --------------------------------------------------------------------------

// arm64 has no mmap2: its filler serves other routing tables, and the
// real-kernel checks cannot reach it. Every other event of these fillers
// has a row.
TEST(MemSecurityRouting, EventsArm64Routes) {
  const uint32_t unrouted[] = {PPME_MMAP2_X};
  const uint32_t routed[] = {
      PPME_GETRLIMIT_X, PPME_SETRLIMIT_X, PPME_PRLIMIT_X, PPME_BRK_X, PPME_MMAP_X,
      PPME_MUNMAP_X, PPME_MPROTECT_X, PPME_MLOCK_X, PPME_MUNLOCK_X, PPME_MLOCKALL_X,
      PPME_MUNLOCKALL_X, PPME_MLOCK2_X, PPME_SEMOP_X, PPME_SEMCTL_X, PPME_SEMGET_X,
      PPME_KILL_X, PPME_TKILL_X, PPME_TGKILL_X, PPME_PTRACE_X, PPME_SETRESUID_X,
      PPME_SETRESGID_X, PPME_SETUID_X, PPME_SETGID_X, PPME_GETRESUID_X, PPME_GETRESGID_X,
      PPME_SETNS_X, PPME_UNSHARE_X, PPME_SETPGID_X, PPME_SECCOMP_X, PPME_CAPSET_X,
      PPME_BPF_X, PPME_PRCTL_X, PPME_PIDFD_OPEN_X, PPME_INIT_MODULE_X, PPME_FINIT_MODULE_X,
      PPME_DELETE_MODULE_X, PPME_KEYCTL_X, PPME_PIDFD_GETFD_X,
  };
  // Counts the used rows of the system-call table that lead to an event. The tests above choose
  // the event type themselves, so this is what shows that a real call would reach the filler.
  auto rows_of = [](uint32_t type) {
    int n = 0;
    for (long nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
      if ((g_syscall_table[nr].flags & UF_USED) && g_syscall_table[nr].exit_event == type) n++;
    return n;
  };
  for (uint32_t type : unrouted) EXPECT_EQ(rows_of(type), 0) << g_event_info[type].name;
  // Exactly one row: a second call number leading to the same event fails as well as a missing
  // one.
  for (uint32_t type : routed) EXPECT_EQ(rows_of(type), 1) << g_event_info[type].name;
}

// ---- a full ring -----------------------------------------------------------------------

// With less room than the event needs, every filler of these groups gives
// the encoder's FILL_BUFFER_FULL, whichever parameter ran out of room; a
// filler that went on past a failure would get one of the later, smaller
// values in, or end with FILL_OK.
TEST_F(MemSecurityFillers, TooLittleRoomEndsEveryFillerWithBufferFull) {
  const uint64_t p = text_at(kUser, "abc");
  put(kUser + 64, Limits{1, 2});
  const uint64_t lim = kUser + 64;
  struct Case {
    uint32_t type;
    std::array<uint64_t, 6> args;
  };
  // An event appears more than once where its filler takes different paths: ptrace for a peek and
  // for a signal, prctl for a text, a number read from memory and a number passed. The pointers
  // are all readable, so running out of room is the only way to fail.
  const Case cases[] = {
      {PPME_BRK_X, {0x1000}},
      {PPME_MMAP_X, {0, 4096, 3, 0x22, 3, 0}},
      {PPME_MMAP2_X, {0, 4096, 3, 0x22, 3, 0}},
      {PPME_MUNMAP_X, {1, 2}},
      {PPME_CAPSET_X, {}},
      {PPME_UNSHARE_X, {0x40000000}},
      {PPME_SETNS_X, {3, 0x40000000}},
      {PPME_GETRLIMIT_X, {7, lim}},
      {PPME_SETRLIMIT_X, {7, lim}},
      {PPME_PRLIMIT_X, {1, 7, lim, lim}},
      {PPME_MPROTECT_X, {1, 2, 3}},
      {PPME_MLOCK_X, {1, 2}},
      {PPME_MUNLOCK_X, {1, 2}},
      {PPME_MLOCK2_X, {1, 2, 1}},
      {PPME_MLOCKALL_X, {3}},
      {PPME_MUNLOCKALL_X, {}},
      {PPME_SEMOP_X, {1, lim, 2}},
      {PPME_SEMGET_X, {1, 2, 0x200}},
      {PPME_SEMCTL_X, {1, 2, 16, 4}},
      {PPME_KILL_X, {1, 9}},
      {PPME_TKILL_X, {1, 9}},
      {PPME_TGKILL_X, {1, 2, 9}},
      {PPME_SETPGID_X, {1, 2}},
      {PPME_PTRACE_X, {2, 1, 0x1000, lim}},
      {PPME_PTRACE_X, {7, 1, 0x1000, 9}},
      {PPME_SETUID_X, {1}},
      {PPME_SETGID_X, {1}},
      {PPME_SETRESUID_X, {1, 2, 3}},
      {PPME_SETRESGID_X, {1, 2, 3}},
      {PPME_GETRESUID_X, {lim, lim, lim}},
      {PPME_GETRESGID_X, {lim, lim, lim}},
      {PPME_SECCOMP_X, {1, 2}},
      {PPME_PRCTL_X, {15, p}},
      {PPME_PRCTL_X, {37, lim}},
      {PPME_PRCTL_X, {4, 1}},
      {PPME_BPF_X, {0}},
      {PPME_PIDFD_GETFD_X, {1, 2, 0}},
      {PPME_PIDFD_OPEN_X, {1, 0x800}},
      {PPME_INIT_MODULE_X, {p, 4, p}},
      {PPME_FINIT_MODULE_X, {1, p, 3}},
      {PPME_DELETE_MODULE_X, {p, 0x800}},
      {PPME_KEYCTL_X, {10, 1, p, p, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(g_event_info[c.type].name);
    // The call number 1 and the result 0 are used throughout, because the type chooses the filler.
    // A result of 0 also makes the fillers that read memory only after success take that path.
    SyscallHit hit = SyscallHit::exit(1, 0, c.args);
    // How much data the event has with room to spare.
    Record whole = exit_record(c.type, hit);
    // Subtracting the header and the lengths leaves the data alone. For brk that is 64 - 26 - 10 =
    // 28 bytes.
    const uint32_t need = whole.len() - EVENT_HEADER_LEN - 2 * g_event_info[c.type].nparams;
    // An exact fit must succeed with no parameter missing, so a filler that asked for more room
    // than it uses fails here.
    Run full = run_filler(c.type, hit, need);
    EXPECT_EQ(full.result, FILL_OK);
    EXPECT_EQ(full.appended, g_event_info[c.type].nparams);
    // delete_module has its text first and does not qualify. When the text is the last parameter,
    // a smaller buffer may still end in FILL_OK with a shortened text, and the loop skips just
    // those results.
    bool last_is_text = g_event_info[c.type].params[g_event_info[c.type].nparams - 1].type ==
                        PARAM_STRING;
    // Tries each size from nothing to one byte short, so the shortage falls on each parameter that
    // has data.
    for (uint32_t room = 0; room < need; room++) {
      Run run = run_filler(c.type, hit, room);
      // A text at the end is cut to fit instead.
      if (last_is_text && run.result == FILL_OK) continue;
      EXPECT_EQ(run.result, FILL_BUFFER_FULL) << "room " << room;
      EXPECT_LT(run.appended, g_event_info[c.type].nparams) << "room " << room;
    }
  }
}

// Through the recorder, a ring with room for the header and the lengths but
// not the data counts the loss in dr_buf and, for the events that have one,
// in their own counter.
TEST_F(MemSecurityFillers, FullRingCountsTheLoss) {
  struct Case {
    uint32_t type;
    // The counters that must change and by how much; a counter that is not listed must not move.
    const char* moved;
  };
  const Case cases[] = {
      {PPME_GETRLIMIT_X, "ev+1 dr_buf+1"},
      {PPME_SEMOP_X, "ev+1 dr_buf+1"},
      {PPME_PTRACE_X, "ev+1 dr_buf+1 dr_buf_other_x+1"},
      {PPME_KEYCTL_X, "ev+1 dr_buf+1 dr_buf_other_x+1"},
      {PPME_SETRESUID_X, "ev+1 dr_buf+1 dr_buf_other_x+1"},
  };
  // Read once for all cases: a lost event does not advance the head, so each case starts from the
  // same position.
  uint32_t head = cap_->info(0)->head;
  for (const Case& c : cases) {
    SCOPED_TRACE(g_event_info[c.type].name);
    // Four bytes of data: less than the 8-byte result.
    cap_->set_tail(0, head + EVENT_HEADER_LEN + 2 * g_event_info[c.type].nparams + 4 + 1);
    SyscallHit hit = SyscallHit::exit(1, 0, {1, 2, 3, 4});
    rec::Counters before = rec::counters(*cap_->info(0));
    EXPECT_EQ(offer(c.type, hit, TP_SYS_EXIT), 0);
    EXPECT_EQ(rec::moved(before, rec::counters(*cap_->info(0))), c.moved);
  }
  // With the tail back at the head the ring is empty again. Draining it then shows that none of
  // the failed events left a partial record behind.
  cap_->set_tail(0, head);
  EXPECT_TRUE(cap_->drain(0).empty());
}

}  // namespace
