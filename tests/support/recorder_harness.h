// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Driving the event recorder as the probes do, against consumers created
// through the devices' own operations, and reading back what user space
// sees through the ring mappings.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "sim.h"
#include "lib/ring_reader.h"

extern "C" {
#include "capture/consumer.h"
#include "capture/offers.h"
#include "capture/recorder.h"
#include "module/morix.h"
#include "schema/schema.h"
}

namespace rec {

// Smallest ring the module accepts: fills up after a few hundred records.
constexpr uint32_t kSmallRing = 16384;

// Sets the ring size new consumers get (the module parameter).
void set_ring_size(uint32_t dim);

// One record copied out of a ring.
struct Record {
  event_header header{};
  std::vector<uint8_t> bytes;  // the whole record

  uint32_t type() const { return header.event_type; }
  uint32_t len() const { return header.record_len; }
  uint16_t param_len(uint32_t i) const;
  std::vector<uint8_t> param(uint32_t i) const;
  // Little-endian value of a fixed-width parameter (1, 2, 4 or 8 bytes).
  uint64_t num(uint32_t i) const;
  // A text parameter without its NUL (which must be its last byte).
  std::string text(uint32_t i) const;
};

// The loss and activity counters of a ring, by name.
using Counters = std::map<std::string, uint64_t>;
Counters counters(const ring_info& info);
// "ev+1 dr_buf+1": the counters that moved from before to after.
std::string moved(const Counters& before, const Counters& after);

// A consumer: its owner opened the device of every online CPU and mapped
// each ring (ring_info page read-write, data twice read-only), as a capture
// program does. Everything is closed and unmapped again on destruction.
class Capture {
 public:
  explicit Capture(sim::Task& owner);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  sim::Task& owner() const { return owner_; }
  capture_consumer* consumer() const { return consumer_; }
  uint32_t dim() const { return dim_; }
  bool has_ring(unsigned cpu) const { return devs_.count(cpu) != 0; }

  // Kernel side of the ring of cpu.
  ring_context* ring(unsigned cpu) const;
  // What the owner sees: the mapped ring_info page and data mapping.
  ring_info* info(unsigned cpu) const;
  const uint8_t* data(unsigned cpu) const;
  morix::RingReader reader(unsigned cpu) const;

  long ioctl(unsigned int cmd, unsigned long arg = 0) const;
  void enable_tracepoints(std::initializer_list<uint32_t> tps) const;
  void enable_syscalls(std::initializer_list<uint32_t> nrs) const;

  // Reads every published record of cpu's ring and consumes them; a
  // corrupt ring fails the test.
  std::vector<Record> drain(unsigned cpu) const;

  // Makes cpu's ring empty with head = tail = pos, as if pos bytes had
  // been written and consumed since the ring was opened.
  void place_empty_ring_at(unsigned cpu, uint32_t pos) const;
  // Sets tail as the owner would, through its mapping.
  void set_tail(unsigned cpu, uint32_t tail) const;

  // The owner closes cpu's device (unmapping its ring first), and opens
  // and maps it again, which resets the ring. From any thread.
  void close_device(unsigned cpu);
  void reopen_device(unsigned cpu);

 private:
  struct Device {
    sim::OpenFile file;
    sim::Mapping info;
    sim::Mapping data;
  };
  void open_device(unsigned cpu, Device& d);
  void map_device(unsigned cpu, Device& d);

  sim::Task& owner_;
  std::map<unsigned, Device> devs_;
  capture_consumer* consumer_ = nullptr;
  uint32_t dim_ = 0;
};

// Offers an offer to a consumer the way a probe does: with preemption
// disabled and inside an RCU read section. Returns what the recorder did.
int offer(capture_consumer* c, const event_offer& o);

// What a probe saw. Offered with a type, flags, tracepoint and time, it
// becomes the offer that probe builds (capture/offers.h) for that hit.
struct Hit {
  enum class Kind { meta, syscall, tasks, hotplug, signal, fork, exec };

  Kind kind = Kind::meta;
  // syscall: the arm64 frame (x0 = return value after the call, orig_x0 =
  // argument 0), the number, and which message of a multi-message call
  pt_regs regs{};
  long nr = 0;
  uint64_t mmsg_index = 0;
  // tasks: a switch's previous and next task, or the exiting task (twice)
  unsigned long prev_task = 0;
  unsigned long next_task = 0;
  // hotplug: the report's CPU and action
  uint32_t hotplug_cpu = 0;
  uint32_t hotplug_action = 0;
  // signal
  int sig = 0;
  kernel_siginfo* siginfo = nullptr;
  // fork and exec
  task_struct* child = nullptr;
  linux_binprm* bprm = nullptr;
  // what the filler reads, filled in by build()
  probe_data pd{};

  // A system call as the sys_enter / sys_exit tracepoints see it.
  static Hit exit(long nr, int64_t ret, std::array<uint64_t, 6> args = {});
  static Hit enter(long nr, std::array<uint64_t, 6> args = {});
  Hit* data() { return this; }

  // The offer of this hit as event type, as the probe of tp builds it.
  event_offer build(uint32_t type, uint32_t flags, uint32_t tp, uint64_t ts);
};
using SyscallHit = Hit;

int offer(capture_consumer* c, uint32_t type, uint32_t flags, uint64_t ts, Hit* hit,
          uint32_t tp);

// A meta event of the recorder itself (no probe data).
inline Hit meta_event() { return Hit{}; }

inline Hit sched_event(unsigned long a, unsigned long b) {
  Hit h;
  h.kind = Hit::Kind::tasks;
  h.prev_task = a;
  h.next_task = b;
  return h;
}

inline Hit hotplug_event(uint32_t cpu, uint32_t action) {
  Hit h;
  h.kind = Hit::Kind::hotplug;
  h.hotplug_cpu = cpu;
  h.hotplug_action = action;
  return h;
}

inline Hit signal_event(int sig, kernel_siginfo* info) {
  Hit h;
  h.kind = Hit::Kind::signal;
  h.sig = sig;
  h.siginfo = info;
  return h;
}

inline Hit fork_event(task_struct* child) {
  Hit h;
  h.kind = Hit::Kind::fork;
  h.child = child;
  return h;
}

inline Hit exec_event(linux_binprm* bprm) {
  Hit h;
  h.kind = Hit::Kind::exec;
  h.bprm = bprm;
  return h;
}

}  // namespace rec
