// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The generic fillers and the filler table, through the recorder: what each
// filler writes for the rows that use it, and rows that agree with the
// event table.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "support/filler_env.h"
#include "support/kernel_nr.h"

extern "C" {
#include <linux/kern_levels.h>

#include "uapi/morix_routing.h"
#include "fillers/filler.h"
#include "fillers/fillers.h"
}

namespace {

using filltest::kPage;
using filltest::kTs;
using rec::Record;
using rec::SyscallHit;

class FillersTest : public filltest::FillerEnv {
 protected:
  static constexpr uint64_t kUser = 0x20000000;    // two mapped pages, then a hole
  static constexpr uint64_t kIsland = 0x20004000;  // one page between holes

  FillersTest()
      : FillerEnv(
            {.user = kUser, .island = kIsland, .tracepoints = {TP_SYS_EXIT, TP_SCHED_SWITCH}}) {}

  uint64_t user_text(uint64_t off, std::string_view s) { return text_at(kUser + off, s); }

  // Records one system-call exit and returns the record it produced.
  Record exit_record(uint32_t type, SyscallHit hit) { return one_record(type, hit); }
};

TEST_F(FillersTest, GenericExitCarriesTheCodeAndTheNativeNumber) {
  struct Case {
    long nr;
    uint16_t code;
  };
  const Case cases[] = {
      {kernel_nr::io_setup, 159},
      {kernel_nr::getcwd, 113},  // a routed call still has its code
      {kernel_nr::close, 6},
      {300, 0},     // a number the table has no row for
      {511, 0},     // last number of the mask
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nr);
    ASSERT_EQ(g_syscall_table[c.nr].code, c.code);
    Record r = exit_record(PPME_SYSCALL_X, SyscallHit::exit(c.nr, -38, {1, 2, 3}));
    ASSERT_EQ(r.len(), 34u);
    EXPECT_EQ(r.param_len(0), 2);
    EXPECT_EQ(r.param_len(1), 2);
    EXPECT_EQ(r.num(0), c.code) << "ID";
    EXPECT_EQ(r.num(1), uint64_t(c.nr)) << "nativeID";
  }
}

TEST_F(FillersTest, AutofillPathArgument) {
  struct Case {
    const char* name;
    int64_t ret;
    uint64_t arg0;
    std::string path;  // as recorded
    uint16_t len;      // of the parameter: 0 when unreadable
  };
  // A text that ends on the last byte of the two mapped pages.
  const std::string edge = "/edge/of/the/map";
  const uint64_t edge_at = kUser + 2 * kPage - edge.size() - 1;
  actor_.memory().write_cstr(edge_at, edge);
  // A text running into unmapped memory without its NUL.
  const uint64_t cut_at = kIsland + kPage - 4;
  actor_.memory().write(cut_at, "/abc");
  const Case cases[] = {
      {"readable", 0, user_text(0, "/tmp"), "/tmp", 5},
      {"failed call, path still read", -2, user_text(64, "/nonexistent"), "/nonexistent", 13},
      {"empty text", 0, user_text(128, ""), "", 1},
      {"null pointer", -14, 0, "", 0},
      {"unmapped address", -14, kUser + 16 * kPage, "", 0},
      {"beyond the user address space", -14, 0xffff000000000000ull, "", 0},
      {"ends at the last mapped byte", 0, edge_at, edge, uint16_t(edge.size() + 1)},
      {"runs into unmapped memory", -14, cut_at, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = exit_record(PPME_CHDIR_X, SyscallHit::exit(kernel_nr::chdir, c.ret, {c.arg0}));
    EXPECT_EQ(r.param_len(0), 8);
    EXPECT_EQ(int64_t(r.num(0)), c.ret);
    // An unreadable path is an empty parameter: the event is still recorded.
    EXPECT_EQ(r.param_len(1), c.len);
    EXPECT_EQ(r.text(1), c.path);
    EXPECT_EQ(r.len(), 26u + 4 + 8 + c.len);
  }
}

TEST_F(FillersTest, AutofillPathFromPagesNotResident) {
  uint64_t path = user_text(kPage, "/swapped/out");
  actor_.memory().evict(kUser + kPage, kPage);
  // Probe context must not fault pages in: the path comes out empty.
  Record r = exit_record(PPME_CHDIR_X, SyscallHit::exit(kernel_nr::chdir, 0, {path}));
  EXPECT_EQ(r.param_len(1), 0);
  EXPECT_EQ(r.len(), 38u);
}

TEST_F(FillersTest, AutofillNumericArguments) {
  // setreuid exit: res, ruid (argument 0), euid (argument 1), 32-bit ids.
  Record r = exit_record(PPME_SETREUID_X,
                         SyscallHit::exit(kernel_nr::setreuid, -1, {1000, 0x1000003e9ull, 0xdead, 0xbeef}));
  ASSERT_EQ(r.len(), 26u + 6 + 8 + 4 + 4);
  EXPECT_EQ(int64_t(r.num(0)), -1);
  EXPECT_EQ(r.param_len(1), 4);
  EXPECT_EQ(r.num(1), 1000u) << "argument 0 is orig_x0, not the result in x0";
  EXPECT_EQ(r.num(2), 1001u) << "the low 32 bits of x1";

  // uid -1 ("unchanged") keeps all its bits.
  r = exit_record(PPME_SETREGID_X, SyscallHit::exit(kernel_nr::setregid, 0, {0xffffffffull, 0xffffffffull}));
  EXPECT_EQ(r.num(1), 0xffffffffu);
  EXPECT_EQ(r.num(2), 0xffffffffu);
}

TEST_F(FillersTest, AutofillTwoPaths) {
  uint64_t from = user_text(0, "/a/old");
  uint64_t to = user_text(100, "/b/new-name");
  Record r = exit_record(PPME_RENAME_X, SyscallHit::exit(0, 0, {from, to}));
  EXPECT_EQ(r.text(1), "/a/old");
  EXPECT_EQ(r.text(2), "/b/new-name");
  EXPECT_EQ(r.len(), 26u + 6 + 8 + 7 + 12);

  // symlink: the target is a plain text, the link a path; same reading.
  r = exit_record(PPME_SYMLINK_X, SyscallHit::exit(0, -17, {to, from}));
  EXPECT_EQ(int64_t(r.num(0)), -17);
  EXPECT_EQ(r.text(1), "/b/new-name");
  EXPECT_EQ(r.text(2), "/a/old");
}

TEST_F(FillersTest, AutofillResultOnly) {
  struct Case {
    uint32_t type;
    int64_t x0;
    uint32_t width;
    uint64_t value;
  };
  const Case cases[] = {
      {PPME_GETUID_X, 0x100000007ll, 4, 7},  // uid: the low 32 bits
      {PPME_GETEUID_X, 0, 4, 0},
      {PPME_GETGID_X, 1234, 4, 1234},
      {PPME_GETEGID_X, -1, 4, 0xffffffffu},
      {PPME_SETSID_X, 4242, 8, 4242},  // pid
      {PPME_SETSID_X, -1, 8, ~0ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(g_event_info[c.type].name);
    Record r = exit_record(c.type, SyscallHit::exit(0, c.x0, {99, 98}));
    EXPECT_EQ(r.len(), 26u + 2 + c.width);
    EXPECT_EQ(r.num(0), c.value);
  }
}

TEST_F(FillersTest, EmptyAndSingleResultFillers) {
  for (uint32_t type : {PPME_GETSOCKNAME_X, PPME_GETPEERNAME_X}) {
    Record r = exit_record(type, SyscallHit::exit(kernel_nr::getsockname, -9, {1, 2}));
    EXPECT_EQ(r.len(), 26u);
    EXPECT_EQ(r.header.param_count, 0u);
  }
  for (uint32_t type : {PPME_FSTAT64_X, PPME_SELECT_1_X, PPME_UNLINK_1_X, PPME_UNLINKAT_1_X}) {
    SCOPED_TRACE(g_event_info[type].name);
    Record r = exit_record(type, SyscallHit::exit(0, -9, {1, 2}));
    EXPECT_EQ(r.len(), 26u + 2 + 8);
    EXPECT_EQ(int64_t(r.num(0)), -9);
  }
}

TEST_F(FillersTest, DropEventsCarryTheSamplingRatio) {
  for (uint32_t ratio : {1u, 8u, 128u}) {
    SCOPED_TRACE(ratio);
    ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, ratio), 0);
    for (uint32_t type : {PPME_DROP_E, PPME_DROP_X}) {
      rec::Hit pd = rec::meta_event();
      ASSERT_EQ(rec::offer(cap_->consumer(), type, UF_KEEP, kTs, &pd, TP_INTERNAL), 1);
    }
    std::vector<Record> recs = cap_->drain(0);
    ASSERT_EQ(recs.size(), 2u);
    for (const Record& r : recs) {
      EXPECT_EQ(r.len(), 32u);
      EXPECT_EQ(r.num(0), ratio);
    }
  }
}

TEST_F(FillersTest, CpuHotplugCarriesCpuAndAction) {
  rec::Hit pd = rec::hotplug_event(5, 1);
  rec::Counters before = rec::counters(*cap_->info(0));
  ASSERT_EQ(rec::offer(cap_->consumer(), PPME_CPU_HOTPLUG_E, UF_KEEP, kTs, &pd, TP_INTERNAL), 1);
  // Not a context switch.
  EXPECT_EQ(rec::moved(before, rec::counters(*cap_->info(0))), "ev+1");
  std::vector<Record> recs = cap_->drain(0);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].len(), 38u);
  EXPECT_EQ(recs[0].num(0), 5u);
  EXPECT_EQ(recs[0].num(1), 1u);
}

// ---- the table -------------------------------------------------------------

// llseek exit pairs a four-parameter event with an autofill row of the
// result alone, so it can never be published; no routing row selects it on
// arm64.
constexpr uint32_t kMismatchedRow = PPME_LLSEEK_X;

bool is_text(uint32_t ptype) {
  return ptype == PARAM_STRING || ptype == PARAM_PATH || ptype == PARAM_RELPATH;
}

// The autofill rows say what each parameter of their event is made of: an
// entry for each parameter and none past them, arguments 0 to 5 only, texts
// only from arguments as passed (they are read from user memory) and the
// sign-extended kind only for numbers. Rows of other fillers list nothing
// (their filler would never read it). That each filler writes exactly its
// event's parameters is checked by running every row below.
TEST(FillerTable, AutofillRowsAgreeWithTheEventTable) {
  ASSERT_EQ(g_filler_table[kMismatchedRow].filler, &f_sys_autofill);
  EXPECT_EQ(g_filler_table[kMismatchedRow].autofill[0].kind, AF_KIND_RESULT);
  EXPECT_EQ(g_filler_table[kMismatchedRow].autofill[1].kind, AF_KIND_NONE);
  EXPECT_EQ(g_event_info[kMismatchedRow].nparams, 4u);
  for (uint32_t type = 0; type < PPM_EVENT_MAX; type++) {
    const filler_entry& row = g_filler_table[type];
    SCOPED_TRACE(::testing::Message() << "event type " << type << " ("
                                      << g_event_info[type].name << ")");
    const bool autofill = row.filler == &f_sys_autofill;
    const uint32_t nparams = autofill && type != kMismatchedRow ? g_event_info[type].nparams : 0;
    if (autofill) {
      ASSERT_LE(nparams, uint32_t(PPM_MAX_AUTOFILL_ARGS));
    }
    for (uint32_t i = 0; i < PPM_MAX_AUTOFILL_ARGS; i++) {
      const autofill_arg& a = row.autofill[i];
      if (type == kMismatchedRow && i == 0) continue;
      if (i >= nparams) {
        EXPECT_EQ(a.kind, AF_KIND_NONE) << "entry " << i << " past the parameters";
        continue;
      }
      uint32_t ptype = g_event_info[type].params[i].type;
      switch (a.kind) {
        case AF_KIND_ARG:
          EXPECT_LT(a.arg, 6u) << "entry " << i;
          break;
        case AF_KIND_ARG_INT:
          EXPECT_LT(a.arg, 6u) << "entry " << i;
          EXPECT_NE(wire_fixed_width(ptype), 0u) << "entry " << i << " is an int but no number";
          break;
        case AF_KIND_RESULT:
        case AF_KIND_ZERO:
          EXPECT_FALSE(is_text(ptype)) << "entry " << i << " is a text but not an argument";
          break;
        default:
          ADD_FAILURE() << "entry " << i << " of kind " << int(a.kind);
      }
    }
  }
}

// The per-call columns are read by one filler or stage only: a snapshot call
// on a row of another filler, or a socket reference on an event without
// data, would never be looked at, and an exec's arrays are arguments 0 to 5.
TEST(FillerTable, PerCallColumnsOnTheRowsThatReadThem) {
  for (uint32_t type = 0; type < PPM_EVENT_MAX; type++) {
    SCOPED_TRACE(::testing::Message() << "event type " << type << " ("
                                      << g_event_info[type].name << ")");
    const snapshot_call& call = g_filler_table[type].snapshot;
    const snapshot_call none{};
    if (g_filler_table[type].filler != &f_proc_startupdate) {
      EXPECT_EQ(std::memcmp(&call, &none, sizeof call), 0);
    } else if (call.exec) {
      EXPECT_LT(call.argv_arg, 6u);
      EXPECT_LT(call.envp_arg, 6u);
      EXPECT_NE(call.argv_arg, call.envp_arg);
      EXPECT_EQ(call.clone_flags, SNAP_CLONE_NO_FLAGS);
    } else {
      EXPECT_EQ(call.path_arg0, 0u);
    }
    if (g_event_info[type].socket_ref != SOCKREF_FD) {
      bool data = false;
      for (uint32_t i = 0; i < g_event_info[type].nparams; i++)
        data |= g_event_info[type].params[i].type == PARAM_BYTES;
      EXPECT_TRUE(data) << "a socket reference on an event without data";
    }
  }
}

// Every row with a filler, run by the recorder: each must produce a record
// of its event's parameter count, not a corrupted-filler loss. Fillers that
// cannot do without memory at the small numbers passed as pointers here
// (the recvfrom address length, the socketpair descriptors) lose the event
// as a page fault instead.
TEST_F(FillersTest, EveryRowWithAFillerRecords) {
  const std::vector<uint32_t> needs_memory = {PPME_RECVFROM_X, PPME_SOCKETPAIR_X};
  uint64_t path = user_text(0, "/some/path");
  for (uint32_t type = 0; type < PPM_EVENT_MAX; type++) {
    if (!g_filler_table[type].filler || type == kMismatchedRow) continue;
    SCOPED_TRACE(::testing::Message() << "event type " << type << " ("
                                      << g_event_info[type].name << ")");
    sim::clear_log();
    // Arguments 0 to 2 readable: getresuid's ids are read back from them.
    SyscallHit hit = SyscallHit::exit(0, 0, {path, path, path, 4, 5, 6});
    // A descriptor list of a count up to its limit, not of an address's.
    for (uint32_t i = 0; i < g_event_info[type].nparams; i++)
      if (g_event_info[type].params[i].type == PARAM_FDLIST)
        hit = SyscallHit::exit(0, 0, {path, 3, 4, 5, 6});
    rec::Hit meta_hit = type == PPME_CPU_HOTPLUG_E ? rec::hotplug_event(1, 0) : rec::meta_event();
    unsigned long task = reinterpret_cast<unsigned long>(&actor_);
    rec::Hit tasks = rec::sched_event(task, task);
    bool meta = type == PPME_CPU_HOTPLUG_E || type == PPME_DROP_E || type == PPME_DROP_X;
    bool of_tasks = type == PPME_SWITCH_E || type == PPME_PROCEXIT_E;
    rec::Hit* pd = meta ? &meta_hit : of_tasks ? &tasks : hit.data();
    const bool faults =
        std::find(needs_memory.begin(), needs_memory.end(), type) != needs_memory.end();
    const uint64_t pf = cap_->info(0)->dr_pf;
    int published = rec::offer(cap_->consumer(), type, UF_USED, kTs, pd,
                               meta ? TP_INTERNAL : TP_SYS_EXIT);
    EXPECT_EQ(published, faults ? 0 : 1);
    EXPECT_EQ(cap_->info(0)->dr_pf - pf, faults ? 1u : 0u);
    EXPECT_FALSE(sim::log_contains("corrupted filler")) << sim::log_text();
    std::vector<Record> recs = cap_->drain(0);
    if (published) {
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(recs[0].header.param_count, g_event_info[type].nparams);
    }
  }
}

// ---- the policy columns of the filler table -------------------------------------------

// The loss counter a filler that ran out of room moves besides dr_buf: only a
// part of dr_buf (never a total or an activity counter), and a part named for
// an enter (_e) or exit (_x) event only on events of that direction. Which
// events move which part is the table's to say; that the recorder moves it is
// the recorder's tests' to show.
TEST(FillerTable, BufferFullCountersArePartsOfTheirDirection) {
  for (uint32_t type = 0; type < PPM_EVENT_MAX; type++) {
    const uint32_t counter = g_filler_table[type].full_counter;
    if (counter == 0) continue;
    SCOPED_TRACE(std::string("event ") + g_event_info[type].name);
    ASSERT_LT(counter, uint32_t(RING_INFO_NUM_COUNTERS));
    static const char* const kNames[] = {
#define COUNTER_NAME(name, offset, kind, ...) #name,
        MORIX_RING_COUNTERS(COUNTER_NAME, )
#undef COUNTER_NAME
    };
    const std::string name = kNames[counter];
    EXPECT_EQ(name.rfind("dr_buf_", 0), 0u) << name;
    const bool enter = (type % 2) == 0;  // even types are enter events
    const std::string suffix = name.substr(name.size() - 2);
    if (suffix == "_e") {
      EXPECT_TRUE(enter) << name;
    } else if (suffix == "_x") {
      EXPECT_FALSE(enter) << name;
    }
  }
}

// ---- the filler-writing helpers -----------------------------------------------------------

struct FlagCase {
  uint64_t kernel;
  uint32_t flags;
  uint32_t value;
};

// Kernel bits and what a table writes for them; 0 is never a flag by itself,
// but an enumeration may map it.
constexpr flag_map kMap[] = {
    {0x1, 0x10},
    {0x2, 0x20},
    {0x6, 0x400},  // two bits that name one flag only together
    {0, 0x8000},
};

TEST(FillerHelpers, FlagsAndEnumerationsByTable) {
  const FlagCase cases[] = {
      {0x0, 0, 0x8000},   {0x1, 0x10, 0x10},   {0x3, 0x30, 7},
      {0x4, 0, 7},        {0x6, 0x420, 0x400}, {0x7, 0x430, 7},
      {0x100, 0, 7},      {0x101, 0x10, 7},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.kernel);
    EXPECT_EQ(map_flags(c.kernel, kMap, 4), c.flags);
    EXPECT_EQ(map_enum(c.kernel, kMap, 4, 7), c.value);
  }
}

// The helpers append through the encoder: the widths and texts of the event
// row, the empty parameter of an unreadable address, and the first failure
// ends the filler.
TEST_F(FillersTest, HelpersAppendWhatTheRowSays) {
  // chdir exit: res (ERRNO, 8 bytes), path (PATH, from user memory)
  SyscallHit hit = SyscallHit::exit(kernel_nr::chdir, -2, {user_text(0, "/tmp")});
  // A record's header in front, as in a ring: the encoder's fault lines show it.
  std::vector<char> rec(EVENT_HEADER_LEN + 64, 0x55);
  char* buf = rec.data() + EVENT_HEADER_LEN;
  filler_args args{};
  filler_args_start(&args, &cap_->consumer()->settings, buf, 64, PPME_CHDIR_X,
                    g_event_info[PPME_CHDIR_X].nparams);
  args.probe = &hit.pd;
  args.regs = &hit.regs;
  ASSERT_EQ(param_int(&args, syscall_result(&args)), FILL_OK);
  ASSERT_EQ(param_user_str(&args, syscall_arg(&args, 0)), FILL_OK);
  EXPECT_EQ(args.curarg, 2u);
  uint16_t lens[2];
  std::memcpy(lens, buf, sizeof(lens));
  EXPECT_EQ(lens[0], 8);
  EXPECT_EQ(lens[1], 5);
  int64_t res;
  std::memcpy(&res, buf + 4, sizeof(res));
  EXPECT_EQ(res, -2);
  EXPECT_STREQ(buf + 12, "/tmp");
  EXPECT_EQ(param_int(&args, 1), FILL_INVALID) << "a parameter more than the row has";
  EXPECT_TRUE(sim::log_contains("val_to_ring: too many arguments")) << sim::log_text();

  // The same row with the path at an address that is not mapped: empty.
  filler_args_start(&args, &cap_->consumer()->settings, buf, 64, PPME_CHDIR_X, 2);
  ASSERT_EQ(param_int(&args, 0), FILL_OK);
  ASSERT_EQ(param_user_str(&args, kUser + 2 * kPage + 8), FILL_OK);
  std::memcpy(lens, buf, sizeof(lens));
  EXPECT_EQ(lens[1], 0);

  // Kernel flags converted by a table, as the number of the row's width.
  filler_args_start(&args, &cap_->consumer()->settings, buf, 64, PPME_CHDIR_X, 2);
  ASSERT_EQ(param_flags(&args, 0x3, kMap), FILL_OK);
  std::memcpy(&res, buf + 4, sizeof(res));
  EXPECT_EQ(res, 0x30);

  // Too little room for the 8-byte result: the buffer is full.
  filler_args_start(&args, &cap_->consumer()->settings, buf, 4 + 7, PPME_CHDIR_X, 2);
  EXPECT_EQ(param_int(&args, 0), FILL_BUFFER_FULL);
  EXPECT_EQ(args.curarg, 0u);
}

// syscall_arg_int takes a descriptor or 32-bit argument as its low 32 bits,
// sign-extended; syscall_arg gives argument 0 as it was at entry.
TEST(FillerHelpers, ArgumentAccessors) {
  SyscallHit hit = SyscallHit::exit(kernel_nr::fcntl, 0, {0xffffffff00000003ull, 0x1ffffffffull, 3});
  filler_args args{};
  args.regs = &hit.regs;
  EXPECT_EQ(syscall_arg(&args, 0), 0xffffffff00000003ull);
  EXPECT_EQ(syscall_arg_int(&args, 0), 3);
  EXPECT_EQ(syscall_arg_int(&args, 1), -1);
  EXPECT_EQ(syscall_arg(&args, 2), 3u);
  EXPECT_EQ(syscall_result(&args), 0);
}

}  // namespace

// Nothing the module can record on arm64 lacks its filler: the exit event of
// every routed call, the enter events taken at entry, the events of the
// tracepoints and the recorder's own, and the raw forms. A row without one
// loses every event of its kind (counted, and logged as a corrupted filler).
TEST(FillerTable, EveryReachableEventHasItsFiller) {
  std::vector<std::string> missing;
  auto need = [&](uint32_t type, const std::string& why) {
    if (type < PPM_EVENT_MAX && !g_filler_table[type].filler)
      missing.push_back(std::string(g_event_info[type].name) + " (event " +
                        std::to_string(type) + ", " + why + ")");
  };
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
    const syscall_route& r = g_syscall_table[nr];
    if (!(r.flags & UF_USED)) continue;
    need(r.exit_event, "exit of native call " + std::to_string(nr));
    if (event_policy(r.enter_event) & EP_AT_ENTER)
      need(r.enter_event, "enter of native call " + std::to_string(nr));
  }
  for (uint32_t type : {PPME_SYSCALL_X, PPME_PROCEXIT_E, PPME_SWITCH_E, PPME_SIGNALDELIVER_E,
                        PPME_CPU_HOTPLUG_E, PPME_DROP_E, PPME_DROP_X})
    need(type, "a tracepoint's or the recorder's");
  // What a consumer with raw calls on records instead of a row.
  for (uint32_t type = 0; type < PPM_EVENT_MAX; type++)
    if (uint32_t raw = g_filler_table[type].raw_form)
      need(raw, std::string("the raw form of ") + g_event_info[type].name);
  EXPECT_EQ(missing, std::vector<std::string>{});
}
