// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The control commands of the devices, each with its effect and its errors:
// consumer settings, the system-call and tracepoint masks, ids of tasks and
// namespaces, the global queries that need no consumer, and the process
// list with its two-step protocol. User buffers live in the calling task's
// memory; faults come from unmapped and read-only pages.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "support/module_env.h"

extern "C" {
#include <linux/bitops.h>
#include <linux/kern_levels.h>
}

namespace {

using namespace modtest;

constexpr uint64_t kPage = Client::kPage;
constexpr uint64_t kBuf = Client::kUser;                  // read-write pages
constexpr uint64_t kBufEnd = kBuf + Client::kUserPages * kPage;  // unmapped after
constexpr uint64_t kReadOnly = 0x40000000;
constexpr uint64_t kHole = 0x50000000;                   // never mapped

// Shared base of the command tests: SetUp loads the module and then creates one client, `owner_`,
// whose task issues the commands and whose address space holds the buffers. Tests send a command
// through `ioctl()` and read the effect straight from the `capture_consumer` behind `consumer()`,
// from user memory through `mem()`, or from the log. The module must be loaded before the client
// exists and outlive it, so SetUp and TearDown mirror each other.
class Ioctl : public LoadedModule {
 protected:
  void SetUp() override {
    LoadedModule::SetUp();
    owner_ = std::make_unique<Client>(6000, "capture");
    mem().map(kReadOnly, kPage, sim::Prot::read);
    // Many tests compare the whole log with an exact list, even an empty one, so lines logged by
    // loading the module and creating the client must be gone before a test body starts.
    sim::clear_log();
  }
  void TearDown() override {
    // The client goes first, while the module is still loaded; the base TearDown must not run with
    // a client left over.
    owner_.reset();
    LoadedModule::TearDown();
  }

  Client& owner() { return *owner_; }
  capture_consumer* consumer() { return owner_->consumer(); }
  sim::AddressSpace& mem() { return owner_->memory(); }
  long ioctl(unsigned int cmd, unsigned long arg = 0) { return owner_->ioctl(cmd, arg); }

  // Fills len bytes at addr with a marker that no command writes.
  void mark(uint64_t addr, size_t len) { mem().write(addr, std::string(len, '\xee')); }
  // True only if no byte from addr on differs from what `mark()` wrote. Bytes come back as
  // uint8_t, so the comparison with 0xee holds whether plain char is signed or not.
  bool marked(uint64_t addr, size_t len) {
    for (uint8_t b : mem().read(addr, len))
      if (b != 0xee) return false;
    return true;
  }
  // Reads 8 bytes in native byte order. The copy through memcpy puts no alignment demand on the
  // byte vector.
  uint64_t read_u64(uint64_t addr) {
    uint64_t v;
    std::vector<uint8_t> raw = mem().read(addr, 8);
    std::memcpy(&v, raw.data(), 8);
    return v;
  }

  // A file whose consumer is gone: the driver's release ran for it while
  // the descriptor stays open.
  sim::OpenFile orphan_file(sim::Task& t) {
    // The open and the direct release both run as t, so the consumer that comes and goes is t's
    // and not the owner's.
    sim::ScopedTask as(t);
    sim::OpenFile f = sim::open_node("morix1");
    EXPECT_EQ(f.error(), 0);
    // Calls the driver's release operation directly and leaves `f` open. A later `f.release()`
    // therefore reaches the driver a second time, which FileWithoutItsConsumer relies on.
    EXPECT_EQ(g_ppm_fops.release(f.inode(), f.file()), 0);
    // The state the caller needs. It is an EXPECT because the ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_EQ(consumer_of(t), nullptr);
    return f;
  }

  // A pointer, so that the client can be created after the module is loaded and destroyed before
  // the base TearDown.
  std::unique_ptr<Client> owner_;
};

// ---- consumer settings --------------------------------------------------------

TEST_F(Ioctl, DroppingModeAndItsRatio) {
  // Points at the live consumer, so each command's effect is visible through `c` without asking
  // again.
  capture_consumer* c = consumer();
  ASSERT_EQ(c->dropping_mode, 0u);

  const struct {
    uint32_t ratio;
    uint32_t interval_ns;
  } valid[] = {{1, 1000000000}, {2, 500000000}, {8, 125000000}, {64, 15625000}, {128, 7812500}};
  // The interval is one second divided by the ratio: 1000000000 / 8 = 125000000 ns, and 1000000000
  // / 128 = 7812500 ns. 128 must stay the last entry, because the checks after the bad ratios
  // expect its values.
  for (const auto& v : valid) {
    SCOPED_TRACE("ratio " + std::to_string(v.ratio));
    EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, v.ratio), 0);
    EXPECT_EQ(c->dropping_mode, 1u);
    EXPECT_EQ(c->sampling_ratio, v.ratio);
    EXPECT_EQ(c->sampling_interval_ns, v.interval_ns);
  }
  // Accepted ratios log nothing, unlike the port commands, which report each new value.
  EXPECT_EQ(log_texts(), std::vector<std::string>{});

  // A bad ratio changes nothing: dropping mode stays on, with the ratio
  // and interval it had.
  for (uint32_t bad : {0u, 3u, 6u, 96u, 129u, 256u, 0xffffffffu}) {
    // 0, 3, 6, 96 and 129 are not powers of two; 256 is one, but lies past the largest ratio, 128.
    SCOPED_TRACE("ratio " + std::to_string(bad));
    sim::clear_log();
    EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, bad), -EINVAL);
    const std::string msg = kline("invalid sampling ratio " + std::to_string(bad));
    EXPECT_EQ(log_texts(), std::vector<std::string>{msg});
    EXPECT_EQ(level_of(msg), LOGLEVEL_ERR);
    EXPECT_EQ(c->dropping_mode, 1u);
    EXPECT_EQ(c->sampling_ratio, 128u);
    EXPECT_EQ(c->sampling_interval_ns, 7812500u);
  }

  // Switching off also puts the ratio back to 1 and the interval to a full second, so nothing of
  // the earlier 128 survives into the next enable.
  EXPECT_EQ(ioctl(PPM_IOCTL_DISABLE_DROPPING_MODE), 0);
  EXPECT_EQ(c->dropping_mode, 0u);
  EXPECT_EQ(c->sampling_ratio, 1u);
  EXPECT_EQ(c->sampling_interval_ns, 1000000000u);

  // From off, a bad ratio changes nothing: dropping mode stays off.
  EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 5), -EINVAL);
  EXPECT_EQ(c->dropping_mode, 0u);
  EXPECT_EQ(c->sampling_ratio, 1u);
  EXPECT_EQ(c->sampling_interval_ns, 1000000000u);
}

TEST_F(Ioctl, Snaplen) {
  capture_consumer* c = consumer();
  // 0 is a valid length and 65000 the largest. 65000 has to come last, as the refusals below
  // expect it to be still in place.
  for (uint32_t len : {0u, 1u, 4096u, 65000u}) {
    SCOPED_TRACE(len);
    EXPECT_EQ(ioctl(PPM_IOCTL_SET_SNAPLEN, len), 0);
    EXPECT_EQ(c->snaplen, len);
  }
  // 65001 is the first length refused; the larger values show that the limit holds over the whole
  // 32-bit range.
  for (uint32_t len : {65001u, 1u << 20, 0xffffffffu}) {
    SCOPED_TRACE(len);
    sim::clear_log();
    EXPECT_EQ(ioctl(PPM_IOCTL_SET_SNAPLEN, len), -EINVAL);
    const std::string msg = kline("invalid snaplen " + std::to_string(len));
    EXPECT_EQ(log_texts(), std::vector<std::string>{msg});
    EXPECT_EQ(level_of(msg), LOGLEVEL_ERR);
    EXPECT_EQ(c->snaplen, 65000u);
  }
}

TEST_F(Ioctl, OnOffSettings) {
  capture_consumer* c = consumer();
  const struct {
    const char* name;
    unsigned int on, off;
    // A pointer to member lets one loop check both settings on the live consumer.
    bool capture_consumer::*field;
  } settings[] = {
      {"dynamic snaplen", PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN,
       &capture_consumer::dynamic_snaplen},
      {"drop failed", PPM_IOCTL_ENABLE_DROP_FAILED, PPM_IOCTL_DISABLE_DROP_FAILED,
       &capture_consumer::drop_failed_syscalls},
  };
  // Each switch is turned on twice: the second command must leave it on, which a toggle would not.
  for (const auto& s : settings) {
    SCOPED_TRACE(s.name);
    EXPECT_FALSE(c->*s.field);
    EXPECT_EQ(ioctl(s.on), 0);
    EXPECT_TRUE(c->*s.field);
    EXPECT_EQ(ioctl(s.on), 0);
    EXPECT_TRUE(c->*s.field);
    EXPECT_EQ(ioctl(s.off), 0);
    EXPECT_FALSE(c->*s.field);
  }
  // Each one alone.
  EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_DROP_FAILED), 0);
  // Drop failed is now on by itself; the other two flags must not have moved with it.
  EXPECT_FALSE(c->dynamic_snaplen);
  EXPECT_FALSE(c->raw_calls);
}

// Raw calls: one command, its argument the state; off by default.
TEST_F(Ioctl, RawCallsSetting) {
  // The value 1 is sent twice to show that it sets the state instead of flipping it; 0 then clears
  // it.
  capture_consumer* c = consumer();
  EXPECT_FALSE(c->raw_calls);
  EXPECT_EQ(ioctl(PPM_IOCTL_SET_RAW_CALLS, 1), 0);
  EXPECT_TRUE(c->raw_calls);
  EXPECT_EQ(ioctl(PPM_IOCTL_SET_RAW_CALLS, 1), 0);
  EXPECT_TRUE(c->raw_calls);
  EXPECT_FALSE(c->drop_failed_syscalls);
  EXPECT_EQ(ioctl(PPM_IOCTL_SET_RAW_CALLS, 0), 0);
  EXPECT_FALSE(c->raw_calls);
}

TEST_F(Ioctl, SyscallMask) {
  capture_consumer* c = consumer();
  // These numbers sit at the edges of the mask's 64-bit words: 0 and 63 are the first and last bit
  // of word 0, 64 is the first bit of word 1, and 511 is the last bit of the mask.
  for (uint32_t nr : {0u, 63u, 64u, 511u}) {
    EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_SYSCALL, nr), 0) << nr;
    EXPECT_TRUE(test_bit(nr, c->syscall_mask)) << nr;
  }
  EXPECT_EQ(ioctl(PPM_IOCTL_DISABLE_SYSCALL, 63), 0);
  EXPECT_FALSE(test_bit(63, c->syscall_mask));
  // Bit 64 is next to 63 but in the following word, so clearing 63 must leave it set.
  EXPECT_TRUE(test_bit(64, c->syscall_mask));
  EXPECT_EQ(ioctl(PPM_IOCTL_DISABLE_SYSCALL, 63), 0);  // again: still clear
  EXPECT_FALSE(test_bit(63, c->syscall_mask));

  // A copy of the whole mask, not of single bits: a refused number reduced to fit would land on
  // some other bit, as 1000 % 512 = 488 would.
  std::vector<unsigned long> before(c->syscall_mask, c->syscall_mask + SYSCALL_MASK_WORDS);
  for (unsigned int cmd : {PPM_IOCTL_ENABLE_SYSCALL, PPM_IOCTL_DISABLE_SYSCALL}) {
    // 512 is the first number past the mask. Enable and disable must refuse the same numbers with
    // the same message.
    for (uint32_t nr : {512u, 1000u, 0xffffffffu}) {
      SCOPED_TRACE(sim::format("cmd %#x, syscall %u", cmd, nr));
      sim::clear_log();
      EXPECT_EQ(ioctl(cmd, nr), -EINVAL);
      const std::string msg = kline("invalid syscall " + std::to_string(nr));
      EXPECT_EQ(log_texts(), std::vector<std::string>{msg});
      EXPECT_EQ(level_of(msg), LOGLEVEL_ERR);
    }
  }
  EXPECT_EQ(std::vector<unsigned long>(c->syscall_mask, c->syscall_mask + SYSCALL_MASK_WORDS),
            before);
}

TEST_F(Ioctl, TracepointNumbers) {
  capture_consumer* c = consumer();
  // Enabling has two effects, checked in turn: the consumer's bit for the tracepoint is set and
  // one probe is registered on the kernel side.
  EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_PROC_EXEC), 0);
  EXPECT_EQ(c->tracepoint_set, 1u << TP_SCHED_PROC_EXEC);
  EXPECT_EQ(sim::tracepoint_probes("sched_process_exec"), 1u);
  for (unsigned int cmd : {PPM_IOCTL_ENABLE_TP, PPM_IOCTL_DISABLE_TP}) {
    // Numbers from 32 up have no bit in a 32-bit set, and shifting by them would be undefined, so
    // the range check has to come before any shift.
    for (uint32_t tp : {9u, 32u, 0xffffffffu}) {
      SCOPED_TRACE(sim::format("cmd %#x, tp %u", cmd, tp));
      sim::clear_log();
      EXPECT_EQ(ioctl(cmd, tp), -EINVAL);
      const std::string msg = kline("invalid tp " + std::to_string(tp));
      EXPECT_EQ(log_texts(), std::vector<std::string>{msg});
      EXPECT_EQ(level_of(msg), LOGLEVEL_ERR);
      EXPECT_EQ(c->tracepoint_set, 1u << TP_SCHED_PROC_EXEC);
    }
  }
  EXPECT_EQ(ioctl(PPM_IOCTL_DISABLE_TP, TP_SCHED_PROC_EXEC), 0);
  EXPECT_EQ(c->tracepoint_set, 0u);
  // Disabling must also unregister the probe, not just clear the consumer's bit.
  EXPECT_EQ(all_probes(), 0u);
}

TEST_F(Ioctl, PortsAreAlwaysLogged) {
  capture_consumer* c = consumer();
  // The argument packs two 16-bit ports, the start in the low half and the end in the high half:
  // (8080 << 16) | 80 gives start 80 and end 8080.
  const struct {
    unsigned long arg;
    uint16_t start, end;
  } ranges[] = {{(8080ul << 16) | 80, 80, 8080}, {0xffffffff, 65535, 65535}, {0, 0, 0}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.arg);
    sim::clear_log();
    EXPECT_EQ(ioctl(PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, r.arg), 0);
    EXPECT_EQ(c->fullcapture_port_range_start, r.start);
    EXPECT_EQ(c->fullcapture_port_range_end, r.end);
    const std::vector<std::string> lines = {
        kline("new fullcapture_port_range_start: " + std::to_string(r.start)),
        kline("new fullcapture_port_range_end: " + std::to_string(r.end))};
    // Compares the full log, so the order, start before end, and the absence of further lines are
    // both part of the check.
    EXPECT_EQ(log_texts(), lines);
    EXPECT_EQ(level_of(lines[0]), LOGLEVEL_INFO);
    EXPECT_EQ(level_of(lines[1]), LOGLEVEL_INFO);
  }

  sim::clear_log();
  EXPECT_EQ(ioctl(PPM_IOCTL_SET_STATSD_PORT, 9125), 0);
  EXPECT_EQ(c->statsd_port, 9125u);
  EXPECT_EQ(log_texts(), std::vector<std::string>{kline("new statsd_port: 9125")});
  EXPECT_EQ(level_of(kline("new statsd_port: 9125")), LOGLEVEL_INFO);
  // A port is 16 bits: a larger number is refused, not cut to its low bits.
  sim::clear_log();
  // 0x10000 | 53 is 65589; its low 16 bits alone would be the valid port 53.
  EXPECT_EQ(ioctl(PPM_IOCTL_SET_STATSD_PORT, 0x10000 | 53), -EINVAL);
  EXPECT_EQ(c->statsd_port, 9125u);
  EXPECT_EQ(log_texts(), std::vector<std::string>{kline("invalid statsd port 65589")});
  EXPECT_EQ(level_of(kline("invalid statsd port 65589")), LOGLEVEL_ERR);
}

// ---- a refused command changes nothing -------------------------------------------

// The settings of a consumer that control commands can change.
struct Settings {
  uint32_t dropping_mode, sampling_ratio, sampling_interval_ns;
  uint32_t snaplen;
  bool dynamic_snaplen, drop_failed, raw_calls;
  uint16_t port_first, port_last, statsd_port;
  std::vector<unsigned long> syscalls;
  uint32_t tracepoints;
  size_t probes;  // registered on the kernel's tracepoints, by anyone

  // Takes a snapshot by value: the mask words are copied into a vector, so later commands cannot
  // alter it. The values are matched to the fields by position, so a field added to the struct
  // needs its value here at the same place.
  static Settings of(const capture_consumer& c) {
    return {c.dropping_mode,
            c.sampling_ratio,
            c.sampling_interval_ns,
            c.snaplen,
            c.dynamic_snaplen,
            c.drop_failed_syscalls,
            c.raw_calls,
            c.fullcapture_port_range_start,
            c.fullcapture_port_range_end,
            c.statsd_port,
            std::vector<unsigned long>(c.syscall_mask, c.syscall_mask + SYSCALL_MASK_WORDS),
            c.tracepoint_set,
            all_probes()};
  }
  // Compares member by member, including the probe count, so a new field takes part in the
  // comparison without further work.
  bool operator==(const Settings&) const = default;
};

// Lets a failed comparison print both snapshots readably. Unlike the comparison, this has to be
// extended by hand for a new field.
std::ostream& operator<<(std::ostream& os, const Settings& s) {
  os << "{dropping " << s.dropping_mode << " ratio " << s.sampling_ratio << " interval "
     << s.sampling_interval_ns << ", snaplen " << s.snaplen << " dynamic " << s.dynamic_snaplen
     << ", drop failed " << s.drop_failed << ", raw calls " << s.raw_calls << ", ports " << s.port_first << "-" << s.port_last
     << " statsd " << s.statsd_port << ", tracepoints " << std::hex << s.tracepoints << std::dec
     << " probes " << s.probes << ", syscalls";
  // Prints only the nonzero words of the mask, in hex with their index, and switches the stream
  // back to decimal after each.
  for (size_t w = 0; w < s.syscalls.size(); ++w)
    if (s.syscalls[w]) os << " [" << w << "]=" << std::hex << s.syscalls[w] << std::dec;
  return os << "}";
}

// Every control command given an argument it must refuse: the error comes
// back and the consumer's settings are as they were, from the defaults and
// from a consumer set up with other values. Upper bits of the argument are
// part of the value: a number that only its low 32 bits make valid is out of
// range.
TEST_F(Ioctl, RefusedCommandsChangeNoSetting) {
  // Bit 32 alone. Combined with a valid number it makes an argument whose low 32 bits would be
  // accepted: kHigh | 2 cut to 32 bits is the ratio 2.
  constexpr unsigned long kHigh = 1ul << 32;
  const struct Case {
    const char* name;
    unsigned int cmd;
    unsigned long arg;
    long err;
    // When set, registering this tracepoint is made to fail with `err` while the case runs; the
    // command must hand that error back and leave neither a bit nor a probe behind.
    const char* refused_tracepoint = nullptr;  // the kernel will not attach it
    std::function<void()> prepare = nullptr;   // the caller's memory
  } cases[] = {
      {"dropping ratio 0", PPM_IOCTL_ENABLE_DROPPING_MODE, 0, -EINVAL},
      {"dropping ratio not a power of two", PPM_IOCTL_ENABLE_DROPPING_MODE, 12, -EINVAL},
      {"dropping ratio 256", PPM_IOCTL_ENABLE_DROPPING_MODE, 256, -EINVAL},
      {"dropping ratio 2 in upper bits", PPM_IOCTL_ENABLE_DROPPING_MODE, kHigh | 2, -EINVAL},
      {"dropping ratio all ones", PPM_IOCTL_ENABLE_DROPPING_MODE, ~0ul, -EINVAL},
      {"snaplen past the largest", PPM_IOCTL_SET_SNAPLEN, PPM_MAX_SNAPLEN + 1, -EINVAL},
      {"snaplen 0 in upper bits", PPM_IOCTL_SET_SNAPLEN, kHigh, -EINVAL},
      {"snaplen 100 in upper bits", PPM_IOCTL_SET_SNAPLEN, kHigh | 100, -EINVAL},
      {"syscall past the table", PPM_IOCTL_ENABLE_SYSCALL, SYSCALL_TABLE_SIZE, -EINVAL},
      {"syscall 6 in upper bits", PPM_IOCTL_ENABLE_SYSCALL, kHigh | 6, -EINVAL},
      {"no syscall past the table", PPM_IOCTL_DISABLE_SYSCALL, SYSCALL_TABLE_SIZE, -EINVAL},
      {"no syscall 5 in upper bits", PPM_IOCTL_DISABLE_SYSCALL, kHigh | 5, -EINVAL},
      {"tracepoint past the named", PPM_IOCTL_ENABLE_TP, TP_NUM_NAMED, -EINVAL},
      {"tracepoint in upper bits", PPM_IOCTL_ENABLE_TP, kHigh | TP_SCHED_SWITCH, -EINVAL},
      {"no tracepoint past the named", PPM_IOCTL_DISABLE_TP, TP_NUM_NAMED, -EINVAL},
      {"no tracepoint in upper bits", PPM_IOCTL_DISABLE_TP, kHigh | TP_SYS_EXIT, -EINVAL},
      {"tracepoint the kernel refuses", PPM_IOCTL_ENABLE_TP, TP_SCHED_SWITCH, -ENOMEM,
       "sched_switch"},
      {"port range in upper bits", PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE,
       kHigh | (443ul << 16) | 443, -EINVAL},
      {"statsd port past 16 bits", PPM_IOCTL_SET_STATSD_PORT, 0x10000 | 53, -EINVAL},
      {"statsd port all ones", PPM_IOCTL_SET_STATSD_PORT, ~0ul, -EINVAL},
      {"process list, header unmapped", PPM_IOCTL_GET_PROCLIST, kHole, -EINVAL},
      {"process list, header read-only", PPM_IOCTL_GET_PROCLIST, kReadOnly, -EINVAL},
      {"process list, too many entries", PPM_IOCTL_GET_PROCLIST, kBuf, -EINVAL, nullptr,
       [this] {
         // The header itself is readable, so the command gets as far as its max_entries, which is
         // one past the limit.
         const proclist_header h{0, PROCLIST_MAX_ENTRIES + 1};
         mem().write(kBuf, &h, sizeof h);
       }},
      {"namespace id of no task", PPM_IOCTL_GET_NAMESPACE_TID, 999999, -EINVAL},
      {"namespace pid of no task", PPM_IOCTL_GET_NAMESPACE_PID, 999999, -EINVAL},
      {"driver version, unmapped", PPM_IOCTL_GET_DRIVER_VERSION, kHole, -EINVAL},
      {"api version, read-only", PPM_IOCTL_GET_API_VERSION, kReadOnly, -EINVAL},
      {"schema version, past user space", PPM_IOCTL_GET_SCHEMA_VERSION, ~0ul - 4, -EINVAL},
      {"tracepoint hits, unmapped", PPM_IOCTL_GET_N_TRACEPOINT_HIT, kHole, -EINVAL},
      {"raw calls 2", PPM_IOCTL_SET_RAW_CALLS, 2, -EINVAL},
      {"raw calls 1 in upper bits", PPM_IOCTL_SET_RAW_CALLS, kHigh | 1, -EINVAL},
      {"raw calls all ones", PPM_IOCTL_SET_RAW_CALLS, ~0ul, -EINVAL},
      {"unknown code", 0x731c, 1, -ENOTTY},
  };
  // Two starting points: the defaults (dropping off), and everything set
  // to something else.
  const struct {
    const char* name;
    // The two starts complement each other. With tracepoint TP_SYS_EXIT and syscall 5 enabled, a
    // disable command that dropped the upper bits would visibly clear them; with raw calls still
    // off in the defaults, the same mistake on kHigh | 1 would visibly turn them on.
    std::vector<std::pair<unsigned int, unsigned long>> commands;
  } starts[] = {
      {"defaults", {}},
      {"set up",
       {{PPM_IOCTL_ENABLE_DROPPING_MODE, 4},
        {PPM_IOCTL_SET_SNAPLEN, 1234},
        {PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, 0},
        {PPM_IOCTL_ENABLE_DROP_FAILED, 0},
        {PPM_IOCTL_SET_RAW_CALLS, 1},
        {PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, (8080ul << 16) | 80},
        {PPM_IOCTL_SET_STATSD_PORT, 9125},
        {PPM_IOCTL_ENABLE_SYSCALL, 5},
        {PPM_IOCTL_ENABLE_SYSCALL, 511},
        {PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT}}},
  };
  // In this order: the second starts from the first's consumer.
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    // ASSERT stops the test if a setup command fails, since refusals checked against a
    // half-configured consumer would prove little.
    for (const auto& [cmd, arg] : start.commands)
      ASSERT_EQ(ioctl(cmd, arg), 0) << sim::format("cmd %#x arg %#lx", cmd, arg);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Armed before the call and disarmed with 0 after it; otherwise the failure could reach a
      // later case or the second start.
      if (c.refused_tracepoint) sim::fail_tracepoint_register(c.refused_tracepoint, int(c.err));
      if (c.prepare) c.prepare();
      // Taken anew for each case and after `prepare`, so a case that does change a setting fails
      // alone and does not drag the following ones with it.
      const Settings before = Settings::of(*consumer());
      EXPECT_EQ(ioctl(c.cmd, c.arg), c.err);
      EXPECT_EQ(Settings::of(*consumer()), before);
      if (c.refused_tracepoint) sim::fail_tracepoint_register(c.refused_tracepoint, 0);
    }
  }
}

// ---- ids ----------------------------------------------------------------------

TEST_F(Ioctl, NamespaceIds) {
  // Task numbers: the leader is 7000 initially and 5 in `ns`, its thread is 7001, and 7100 is 3 in
  // `inner`, a namespace nested in `ns`.
  sim::PidNamespace ns;
  sim::PidNamespace inner(ns);
  sim::Task leader(7000, "in-ns", ns, 5);
  sim::Task thread(7001, leader);
  sim::Task deep(7100, "deeper", inner, 3);
  // This id is not chosen by the test, so it is asked for. It must differ from the leader's 5, or
  // the cases for the thread's own id and its process id could not be told apart.
  const pid_t thread_ns_id = thread.id_in(ns);
  ASSERT_GT(thread_ns_id, 0);
  ASSERT_NE(thread_ns_id, 5);

  const struct {
    const char* name;
    unsigned int cmd;
    long arg;
    // The id is the return value of the call itself, so success is a positive number and failure a
    // negative error.
    long want;
  } cases[] = {
      {"leader's thread id", PPM_IOCTL_GET_NAMESPACE_TID, 7000, 5},
      {"leader's process id", PPM_IOCTL_GET_NAMESPACE_PID, 7000, 5},
      {"thread's own id", PPM_IOCTL_GET_NAMESPACE_TID, 7001, thread_ns_id},
      {"thread's process id", PPM_IOCTL_GET_NAMESPACE_PID, 7001, 5},
      {"innermost of nested namespaces", PPM_IOCTL_GET_NAMESPACE_TID, 7100, 3},
      {"task of the initial namespace", PPM_IOCTL_GET_NAMESPACE_TID, 6000, 6000},
      {"its process", PPM_IOCTL_GET_NAMESPACE_PID, 6000, 6000},
      {"no such task", PPM_IOCTL_GET_NAMESPACE_TID, 999999, -EINVAL},
      {"no such process", PPM_IOCTL_GET_NAMESPACE_PID, 999999, -EINVAL},
      // Looked up in the initial namespace: 5 is nobody's id there.
      {"a namespace id", PPM_IOCTL_GET_NAMESPACE_TID, 5, -EINVAL},
      {"zero", PPM_IOCTL_GET_NAMESPACE_TID, 0, -EINVAL},
      {"negative", PPM_IOCTL_GET_NAMESPACE_PID, -1, -EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cast turns -1 into an argument of all ones, the form in which a caller's negative id
    // reaches the driver.
    EXPECT_EQ(ioctl(c.cmd, static_cast<unsigned long>(c.arg)), c.want);
  }
}

TEST_F(Ioctl, CurrentIdsAreTheCallersInTheInitialNamespace) {
  // A thread in the owner's process: its own id is 6001, while its process id stays 6000.
  Client thread(6001, owner());
  sim::PidNamespace ns;
  // Known as 9 inside its namespace and 6100 outside; the answers below must be 6100.
  sim::Task in_ns(6100, "in-ns", ns, 9);

  EXPECT_EQ(ioctl(PPM_IOCTL_GET_CURRENT_TID), 6000);
  EXPECT_EQ(ioctl(PPM_IOCTL_GET_CURRENT_PID), 6000);
  EXPECT_EQ(thread.ioctl(PPM_IOCTL_GET_CURRENT_TID), 6001);
  EXPECT_EQ(thread.ioctl(PPM_IOCTL_GET_CURRENT_PID), 6000);
  {
    // The owner's file, used by another task: the ids are the caller's.
    sim::ScopedTask as(in_ns);
    // Goes through the owner's file directly, so the current task is the one set by the ScopedTask
    // above.
    EXPECT_EQ(owner().file().ioctl(PPM_IOCTL_GET_CURRENT_TID, 0), 6100);
    EXPECT_EQ(owner().file().ioctl(PPM_IOCTL_GET_CURRENT_PID, 0), 6100);
  }
  {
    sim::ScopedTask as(thread.task());
    EXPECT_EQ(owner().file().ioctl(PPM_IOCTL_GET_CURRENT_TID, 0), 6001);
  }
}

// ---- global queries -------------------------------------------------------------

TEST_F(Ioctl, VersionsAndTheirFaults) {
  // The three replies go to offsets 0, 16 and 32 of one marked buffer, so that a reply longer than
  // it should be shows up as a damaged marker.
  mark(kBuf, 64);
  ASSERT_EQ(ioctl(PPM_IOCTL_GET_DRIVER_VERSION, kBuf), 0);
  std::vector<uint8_t> text = mem().read(kBuf, 14);
  // 13 characters and the terminating NUL make 14 bytes. The explicit length is needed because a
  // string built from the literal alone would stop at the NUL.
  EXPECT_EQ(std::string(text.begin(), text.end()), std::string("10.2.0+driver\0", 14));
  EXPECT_TRUE(marked(kBuf + 14, 50));

  ASSERT_EQ(ioctl(PPM_IOCTL_GET_API_VERSION, kBuf + 16), 0);
  // The number holds the major version from bit 44 and the minor from bit 24: (10 << 44) + (2 <<
  // 24) = 175921860444160 + 33554432 = 175921893998592.
  EXPECT_EQ(read_u64(kBuf + 16), 175921893998592ull);  // 10.2.0
  ASSERT_EQ(ioctl(PPM_IOCTL_GET_SCHEMA_VERSION, kBuf + 32), 0);
  // Same layout: (4 << 44) + (6 << 24) = 70368744177664 + 100663296 = 70368844840960.
  EXPECT_EQ(read_u64(kBuf + 32), 70368844840960ull);  // 4.6.0
  EXPECT_TRUE(marked(kBuf + 40, 24));

  const struct {
    unsigned int cmd;
    size_t len;
  } queries[] = {{PPM_IOCTL_GET_DRIVER_VERSION, 14},
                 {PPM_IOCTL_GET_API_VERSION, 8},
                 {PPM_IOCTL_GET_SCHEMA_VERSION, 8}};
  for (const auto& q : queries) {
    SCOPED_TRACE(sim::format("cmd %#x", q.cmd));
    EXPECT_EQ(ioctl(q.cmd, kHole), -EINVAL);
    EXPECT_EQ(ioctl(q.cmd, kReadOnly), -EINVAL);
    // The start of the reply is mapped and its last byte is not, so checking the first address
    // alone would miss the fault.
    EXPECT_EQ(ioctl(q.cmd, kBufEnd - (q.len - 1)), -EINVAL);  // one byte short
    EXPECT_EQ(ioctl(q.cmd, kBufEnd - q.len), 0);              // just fits
    // An 8-byte reply at this address would wrap past the top of the address space:
    // 0xfffffffffffffffb + 8 is 3. A range check that only compares the computed end would accept
    // it.
    EXPECT_EQ(ioctl(q.cmd, ~0ul - 4), -EINVAL);               // beyond user space
  }
}

TEST_F(Ioctl, HitCountersOfEveryPossibleCpu) {
  sim::Task prev(6200, "prev"), next(6201, "next");
  ASSERT_EQ(ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_SWITCH), 0);
  // One switch on CPU 0 and three on CPU 1, which gives the expected counts 1 and 3.
  for (unsigned cpu : {0u, 1u, 1u, 1u}) {
    sim::set_current_cpu(cpu);
    sim::fire_sched_switch(&prev, &next);
  }
  // Back to CPU 0, so that the query does not run on the CPU of the last switch; it must collect
  // the counters of the others by itself.
  sim::set_current_cpu(0);

  mark(kBuf, 8 * kPossibleCpus + 16);
  ASSERT_EQ(ioctl(PPM_IOCTL_GET_N_TRACEPOINT_HIT, kBuf), 0);
  // CPUs that saw no switch still take their slot, with 0, so the index in the reply is the CPU
  // number.
  const uint64_t want[kPossibleCpus] = {1, 3, 0, 0};
  for (unsigned cpu = 0; cpu < kPossibleCpus; ++cpu)
    EXPECT_EQ(read_u64(kBuf + 8 * cpu), want[cpu]) << "CPU " << cpu;
  EXPECT_TRUE(marked(kBuf + 8 * kPossibleCpus, 16));

  EXPECT_EQ(ioctl(PPM_IOCTL_GET_N_TRACEPOINT_HIT, kHole), -EINVAL);
  EXPECT_EQ(ioctl(PPM_IOCTL_GET_N_TRACEPOINT_HIT, kReadOnly), -EINVAL);
  // Room for three CPUs only.
  EXPECT_EQ(ioctl(PPM_IOCTL_GET_N_TRACEPOINT_HIT, kBufEnd - 8 * (kPossibleCpus - 1)), -EINVAL);
  EXPECT_EQ(ioctl(PPM_IOCTL_GET_N_TRACEPOINT_HIT, kBufEnd - 8 * kPossibleCpus), 0);
}

// Global queries answer through a file whose consumer is gone; every
// consumer command and unknown code then finds no consumer.
TEST_F(Ioctl, FileWithoutItsConsumer) {
  sim::Task t(6300, "orphan");
  // Replies are copied to the calling task's memory, and here that is `t`, not the owner, so it
  // needs its own page at the same address.
  t.memory().map(kBuf, kPage);
  sim::OpenFile f = orphan_file(t);
  // Enters the driver's ioctl operation as `t`, with the file whose consumer has been released.
  auto call = [&](unsigned int cmd, unsigned long arg) {
    sim::ScopedTask as(t);
    return g_ppm_fops.unlocked_ioctl(f.file(), cmd, arg);
  };
  sim::clear_log();

  t.memory().write(kBuf, std::string(16, '\0'));
  // The queries share one buffer, so the order counts. The version text covers part of what the
  // process list reads as its header; the hit counters, all zero as nothing fires here, overwrite
  // it before GET_PROCLIST. That command then sees max_entries 0 and answers -ENOSPC, which shows
  // that it did its work without a consumer.
  for (unsigned int cmd : {PPM_IOCTL_GET_DRIVER_VERSION, PPM_IOCTL_GET_API_VERSION,
                           PPM_IOCTL_GET_SCHEMA_VERSION, PPM_IOCTL_GET_N_TRACEPOINT_HIT,
                           PPM_IOCTL_GET_PROCLIST})
    EXPECT_EQ(call(cmd, kBuf), cmd == PPM_IOCTL_GET_PROCLIST ? -ENOSPC : 0)
        << sim::format("cmd %#x", cmd);
  EXPECT_EQ(log_texts(), std::vector<std::string>{});

  // The message names the task by its pointer, so the expected line has to be built at run time.
  const std::string msg = kline("ioctl: unknown consumer " + ptr(task_of(t)));
  for (unsigned int cmd :
       {PPM_IOCTL_DISABLE_DROPPING_MODE, PPM_IOCTL_ENABLE_DROPPING_MODE, PPM_IOCTL_SET_SNAPLEN,
        PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN,
        PPM_IOCTL_GET_NAMESPACE_TID, PPM_IOCTL_GET_NAMESPACE_PID, PPM_IOCTL_GET_CURRENT_TID,
        PPM_IOCTL_GET_CURRENT_PID, PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE,
        PPM_IOCTL_SET_STATSD_PORT, PPM_IOCTL_ENABLE_SYSCALL, PPM_IOCTL_DISABLE_SYSCALL,
        PPM_IOCTL_ENABLE_TP, PPM_IOCTL_DISABLE_TP, PPM_IOCTL_ENABLE_DROP_FAILED,
        PPM_IOCTL_DISABLE_DROP_FAILED, 0x7300u, 0x731cu}) {
    SCOPED_TRACE(sim::format("cmd %#x", cmd));
    sim::clear_log();
    // The consumer is looked up before the code or its argument is judged: 0x7300 and 0x731c give
    // -ENOTTY on a file with a consumer, but -EBUSY here.
    EXPECT_EQ(call(cmd, 1), -EBUSY);
    EXPECT_EQ(log_texts(), std::vector<std::string>{msg});
    EXPECT_EQ(level_of(msg), LOGLEVEL_ERR);
  }
  EXPECT_EQ(all_probes(), 0u);
  // The release has to run as `t` too, the task that opened the file.
  sim::ScopedTask as(t);
  EXPECT_EQ(f.release(), -EBUSY);  // its release finds no consumer either
}

TEST_F(Ioctl, UnknownCodes) {
  const unsigned int codes[] = {0x7300, 0x7301, 0x7305, 0x7306, 0x7307, 0x730e, 0x730f,
                                0x7311, 0x7312, 0x7313, 0x731a, 0x731b, 0x731c,
                                0x732a, 0x7400, 0x0000};
  for (unsigned int code : codes) {
    SCOPED_TRACE(sim::format("code %#x", code));
    // The argument is a valid, writable address, so the error can only come from the code.
    EXPECT_EQ(ioctl(code, kBuf), -ENOTTY);
  }
  // Unknown codes are refused silently, in contrast to the logged refusals of bad settings.
  EXPECT_EQ(log_texts(), std::vector<std::string>{});
}

// ---- process list ----------------------------------------------------------------

struct Entry {
  int64_t pid;
  // In ticks of 10 ms, while the tasks' own times are in nanoseconds.
  uint64_t utime, stime;
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.pid << ", " << e.utime << ", " << e.stime << "}";
}

// Adds a second process with two threads, 6400 and 6401, and gives the tasks times that show how
// nanoseconds are cut to ticks of 10000000 ns: always down, so 1234567890 becomes 123 and 9999999
// becomes 0.
class ProcessList : public Ioctl {
 protected:
  void SetUp() override {
    Ioctl::SetUp();
    owner().task().utime = 1234567890;   // 123 ticks and a rest
    owner().task().stime = 9999999;      // just under one tick
    other_.utime = 10000000;             // exactly one
    other_.stime = 25000000000ull;       // 25 s
    thread_.utime = 70000000001ull;
    thread_.stime = 0;
  }

  // What the list should say: every thread the kernel walks, in its order.
  static std::vector<Entry> expected() {
    // Built at the time of the call from the kernel's current tasks, so it must be taken while the
    // same tasks are alive as when the command runs. Threads have entries of their own, under
    // their own id.
    std::vector<Entry> out;
    for (task_struct* t : task_list())
      out.push_back({t->pid, t->utime / 10000000, t->stime / 10000000});
    return out;
  }

  // Writes the header at addr and runs the command.
  long list(uint64_t addr, uint64_t max_entries) {
    // n_entries starts as a marker value, so a correct count read back afterwards must have been
    // written by the driver. max_entries is the caller's room.
    proclist_header h{0xeeeeeeeeeeeeeeeeull, max_entries};
    mem().write(addr, &h, sizeof h);
    return ioctl(PPM_IOCTL_GET_PROCLIST, addr);
  }
  proclist_header header(uint64_t addr) {
    proclist_header h;
    std::vector<uint8_t> raw = mem().read(addr, sizeof h);
    std::memcpy(&h, raw.data(), sizeof h);
    return h;
  }
  // Reads n entries from behind the header; the caller must know that many were written, normally
  // from a successful `list()`.
  std::vector<Entry> entries(uint64_t addr, size_t n) {
    std::vector<Entry> out;
    std::vector<uint8_t> raw = mem().read(addr + sizeof(proclist_header), n * sizeof(proclist_entry));
    for (size_t i = 0; i < n; ++i) {
      proclist_entry e;
      std::memcpy(&e, raw.data() + i * sizeof e, sizeof e);
      out.push_back({e.pid, e.utime, e.stime});
    }
    return out;
  }

  // Must be declared before `thread_`, which is constructed from it.
  sim::Task other_{6400, "other"};
  sim::Task thread_{6401, other_};
};

TEST_F(ProcessList, TooSmallThenEnough) {
  const std::vector<Entry> want = expected();
  const uint64_t n = want.size();
  // The owner's task, `other_` and `thread_` make at least three, so n - 1 below is a real
  // shortage of one and not zero room.
  ASSERT_GE(n, 3u);
  // Even the largest reply tested has to fit in the four marked pages, or the checks of the
  // untouched rest would reach past them.
  ASSERT_LE(sizeof(proclist_header) + (n + 4) * sizeof(proclist_entry), 4 * kPage);
  // Fixed numbers next to `expected()`, which uses the same division as the driver should:
  // 25000000000 / 10000000 = 2500 and 70000000001 / 10000000 = 7000.
  const std::vector<Entry> ours = {{6000, 123, 0}, {6400, 1, 2500}, {6401, 7000, 0}};
  for (const Entry& e : ours)
    EXPECT_NE(std::find(want.begin(), want.end(), e), want.end()) << e;

  // Too small: the header tells how many there are, entries stay untouched.
  for (uint64_t room : {uint64_t{0}, uint64_t{1}, n - 1}) {
    SCOPED_TRACE("room for " + std::to_string(room));
    mark(kBuf, 4 * kPage);
    // The header is written over the markers by `list()` itself, which is why the check below
    // starts behind it.
    EXPECT_EQ(list(kBuf, room), -ENOSPC);
    EXPECT_EQ(header(kBuf).n_entries, n);
    // The caller's own field comes back as it was sent, so the same header can be adjusted and
    // used again.
    EXPECT_EQ(header(kBuf).max_entries, room);
    EXPECT_TRUE(marked(kBuf + sizeof(proclist_header), 4 * kPage - sizeof(proclist_header)));
  }

  // Enough: every thread, and nothing after the last entry.
  for (uint64_t room : {n, n + 4}) {
    SCOPED_TRACE("room for " + std::to_string(room));
    mark(kBuf, 4 * kPage);
    // ASSERT, since the entries mean nothing unless the call succeeded.
    ASSERT_EQ(list(kBuf, room), 0);
    EXPECT_EQ(header(kBuf).n_entries, n);
    EXPECT_EQ(entries(kBuf, n), want);
    const uint64_t end = kBuf + sizeof(proclist_header) + n * sizeof(proclist_entry);
    // With room for n + 4 the four spare slots must keep their markers: max_entries is a limit,
    // not the number of entries to fill.
    EXPECT_TRUE(marked(end, kBuf + 4 * kPage - end));
  }
}

TEST_F(ProcessList, LimitOfEntries) {
  EXPECT_EQ(list(kBuf, 1000001), -EINVAL);
  // Multiplied by the size of an entry this count would overflow 64 bits, so the limit has to be
  // applied before any size is computed from it.
  EXPECT_EQ(list(kBuf, ~0ull), -EINVAL);
  ASSERT_EQ(list(kBuf, 1000000), 0);  // the largest request, answered in full
  EXPECT_EQ(header(kBuf).n_entries, expected().size());
  EXPECT_EQ(log_texts(), std::vector<std::string>{});
}

TEST_F(ProcessList, FaultsAreInvalid) {
  const uint64_t n = expected().size();
  // Header unreadable, or not writable back.
  EXPECT_EQ(ioctl(PPM_IOCTL_GET_PROCLIST, kHole), -EINVAL);
  // Eight bytes are readable here, fewer than a header has, so the read faults part way.
  EXPECT_EQ(ioctl(PPM_IOCTL_GET_PROCLIST, kBufEnd - 8), -EINVAL);
  // With room for 1 the reply would be -ENOSPC and with room for n it would be 0; in both cases
  // the header cannot be written back, and -EINVAL takes the place of either result.
  for (uint64_t room : {uint64_t{1}, n}) {
    SCOPED_TRACE("room for " + std::to_string(room));
    proclist_header h{0, room};
    mem().write(kReadOnly, &h, sizeof h);
    EXPECT_EQ(ioctl(PPM_IOCTL_GET_PROCLIST, kReadOnly), -EINVAL);
  }
  // The header fits, the entries run past the mapping.
  const uint64_t at = kBufEnd - sizeof(proclist_header) - (n - 1) * sizeof(proclist_entry);
  // The header and n - 1 entries end exactly at kBufEnd, so only the last entry falls on unmapped
  // memory, and that is enough to fail the call.
  EXPECT_EQ(list(at, n), -EINVAL);
  // With room for one entry less the reply is the header only: that fits.
  EXPECT_EQ(list(at, n - 1), -ENOSPC);
  // The count needed for the second step arrives even though the full list would not fit at this
  // address.
  EXPECT_EQ(header(at).n_entries, n);
}

TEST_F(ProcessList, NoMemoryForTheList) {
  // Makes the first vmalloc fail, and only that one, so the second call shows that the failure
  // left nothing behind that hinders a retry.
  sim::fail_alloc_at(1, sim::AllocKind::vmalloc);
  // Lack of memory is reported as -EINVAL, not -ENOMEM.
  EXPECT_EQ(list(kBuf, 10), -EINVAL);
  EXPECT_EQ(list(kBuf, expected().size()), 0);
}

class VerboseProcessList : public ProcessList {
 protected:
  // Adds to the arguments of the base fixture instead of replacing them, so the module differs
  // only in being verbose.
  sim::ModuleArgs load_args() const override {
    sim::ModuleArgs args = ProcessList::load_args();
    args.push_back({"verbose", "1"});
    return args;
  }
};

TEST_F(VerboseProcessList, Lines) {
  // An int, to match the %d in the expected lines.
  const int n = int(expected().size());
  sim::clear_log();
  // Room for 2 is always short, as the fixture has at least three tasks.
  EXPECT_EQ(list(kBuf, 2), -ENOSPC);
  EXPECT_EQ(log_texts(),
            (std::vector<std::string>{
                kline("PPM_IOCTL_GET_PROCLIST, size=2"),
                kline(sim::format("PPM_IOCTL_GET_PROCLIST: not enough space (2 avail, %d required)", n))}));
  sim::clear_log();
  EXPECT_EQ(list(kBuf, n), 0);
  // A successful call logs the request and nothing about its outcome.
  EXPECT_EQ(log_texts(), std::vector<std::string>{kline(sim::format("PPM_IOCTL_GET_PROCLIST, size=%d", n))});
  sim::clear_log();
  EXPECT_EQ(list(kBuf, 1000001), -EINVAL);
  // The refusal replaces the size line: the limit is checked before the request is logged. Without
  // verbose the same refusal logs nothing, as LimitOfEntries checks.
  EXPECT_EQ(log_texts(),
            std::vector<std::string>{kline("PPM_IOCTL_GET_PROCLIST: invalid max_entries 1000001")});
}

}  // namespace
