// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "recorder_harness.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

extern "C" {
#include <linux/atomic.h>
#include <linux/cpumask.h>
#include <linux/mutex.h>
#include <linux/percpu.h>
#include <linux/preempt.h>
#include <linux/rcupdate.h>
}

namespace rec {

// Lets tests drive the recorder and read back what it wrote. A Capture opens the device of each
// online CPU as its owner task, finds the consumer those opens created, takes the ring size from
// it and then maps the rings. Hit::build() turns what a probe saw into an offer, and offer() hands
// that to the recorder under the locking a probe runs with. drain() copies published records out
// as Record values, whose accessors decode the length table and parameter data. set_ring_size()
// has to come before the Capture it is meant for.
void set_ring_size(uint32_t dim) {
  int err = sim::set_module_param("g_buffer_bytes_dim", std::to_string(dim));
  if (err) throw std::runtime_error("g_buffer_bytes_dim refused: " + std::to_string(err));
}

// Entry i of the table of 2-byte lengths that follows the header. The caller keeps i below
// param_count. memcpy, because the byte buffer promises no alignment for a uint16_t.
uint16_t Record::param_len(uint32_t i) const {
  uint16_t len;
  std::memcpy(&len, bytes.data() + EVENT_HEADER_LEN + 2 * i, sizeof len);
  return len;
}

std::vector<uint8_t> Record::param(uint32_t i) const {
  if (i >= header.param_count) throw std::out_of_range("no such parameter");
  // Data starts after the whole length table. With lengths 4, 0 and 8, param(2) begins 6 + 4 = 10
  // bytes past the header.
  size_t off = EVENT_HEADER_LEN + 2 * size_t{header.param_count};
  for (uint32_t k = 0; k < i; ++k) off += param_len(k);
  return {bytes.begin() + off, bytes.begin() + off + param_len(i)};
}

uint64_t Record::num(uint32_t i) const {
  std::vector<uint8_t> p = param(i);
  // size & (size - 1) is zero just for powers of two, so 1, 2, 4 and 8 pass while 6 (6 & 5 = 4) is
  // refused.
  if (p.empty() || p.size() > 8 || (p.size() & (p.size() - 1)))
    throw std::logic_error("parameter " + std::to_string(i) + " is not a number (" +
                           std::to_string(p.size()) + " bytes)");
  // Starts at zero so that a narrower value leaves the upper bytes clear. There is no sign
  // extension: a 4-byte -1 comes back as 0xffffffff.
  uint64_t v = 0;
  std::memcpy(&v, p.data(), p.size());
  return v;
}

std::string Record::text(uint32_t i) const {
  std::vector<uint8_t> p = param(i);
  // A parameter of no bytes and one holding just the NUL both read as "". Use param() to tell them
  // apart.
  if (p.empty()) return {};
  if (p.back() != 0) throw std::logic_error("text parameter without its NUL");
  return std::string(p.begin(), p.end() - 1);
}

// The counter list macro expands to one assignment per counter, as it does to one name in moved(),
// so the two stay in step when the list changes.
Counters counters(const ring_info& info) {
  Counters out;
#define HARNESS_COUNTER(name, offset, kind, ...) out[#name] = info.name;
  MORIX_RING_COUNTERS(HARNESS_COUNTER, )
#undef HARNESS_COUNTER
  return out;
}

std::string moved(const Counters& before, const Counters& after) {
  // In ring_info order, so expectations read like the statistics line.
  static const char* const order[] = {
#define HARNESS_COUNTER_NAME(name, offset, kind, ...) #name,
      MORIX_RING_COUNTERS(HARNESS_COUNTER_NAME, )
#undef HARNESS_COUNTER_NAME
  };
  std::string out;
  for (const char* name : order) {
    // The unsigned difference wraps and is then read as signed: a counter going from 5 to 3 gives
    // -2. to_string() writes that minus itself, so just the plus is added below.
    int64_t d = int64_t(after.at(name) - before.at(name));
    if (!d) continue;
    if (!out.empty()) out += ' ';
    out += name;
    out += d > 0 ? "+" : "";
    out += std::to_string(d);
  }
  return out;
}

// The order matters: the consumer is looked up by owner, so the opens must run as that task and
// come first, and map_device() needs dim_, which is read from the consumer.
Capture::Capture(sim::Task& owner) : owner_(owner) {
  sim::ScopedTask as(owner);
  // The devices of a loaded module, without running its load.
  g_devices_ready = true;
  for (unsigned cpu = 0; cpu < nr_cpu_ids; cpu++) {
    if (!cpu_online(cpu)) continue;
    Device d;
    open_device(cpu, d);
    devs_.emplace(cpu, std::move(d));
  }
  mutex_lock(&g_consumer_mutex);
  consumer_ = find_consumer(&owner);
  mutex_unlock(&g_consumer_mutex);
  if (!consumer_) throw std::runtime_error("no consumer after open");
  dim_ = uint32_t(consumer_->buffer_bytes_dim);
  for (auto& [cpu, d] : devs_) map_device(cpu, d);
}

void Capture::open_device(unsigned cpu, Device& d) {
  d.file = sim::open_device(g_ppm_fops, cpu);
  if (d.file.error())
    throw std::runtime_error("open of device " + std::to_string(cpu) +
                             " failed: " + std::to_string(d.file.error()));
}

void Capture::map_device(unsigned cpu, Device& d) {
  d.info = d.file.mmap(RING_INFO_PAGE_SIZE, PROT_READ | PROT_WRITE);
  // Twice the ring size, so a record that runs past the end stays contiguous: at 16384 bytes, 100
  // bytes from offset 16350 read straight on to 16449.
  d.data = d.file.mmap(2 * size_t{dim_}, PROT_READ);
  if (d.info.error() || d.data.error())
    throw std::runtime_error("mmap of ring " + std::to_string(cpu) + " failed");
}

// The entry stays in devs_, emptied, so that reopen_device() can fill it again and has_ring()
// still answers true.
void Capture::close_device(unsigned cpu) {
  sim::ScopedTask as(owner_);
  Device& d = devs_.at(cpu);
  d.data.unmap();
  d.info.unmap();
  d.file.release();
}

void Capture::reopen_device(unsigned cpu) {
  sim::ScopedTask as(owner_);
  Device& d = devs_.at(cpu);
  open_device(cpu, d);
  map_device(cpu, d);
}

Capture::~Capture() {
  // Two passes, so that every ring is unmapped before the first file is released.
  for (auto& [cpu, d] : devs_) {
    d.data.unmap();
    d.info.unmap();
  }
  for (auto& [cpu, d] : devs_) d.file.release();
}

ring_context* Capture::ring(unsigned cpu) const { return per_cpu_ptr(consumer_->rings, cpu); }

ring_info* Capture::info(unsigned cpu) const {
  return reinterpret_cast<ring_info*>(devs_.at(cpu).info.data());
}

const uint8_t* Capture::data(unsigned cpu) const { return devs_.at(cpu).data.data(); }

morix::RingReader Capture::reader(unsigned cpu) const {
  return morix::RingReader(info(cpu), data(cpu), dim_);
}

// Sent through the device of the lowest-numbered CPU in devs_, which therefore has to be open.
long Capture::ioctl(unsigned int cmd, unsigned long arg) const {
  return devs_.begin()->second.file.ioctl(cmd, arg);
}

void Capture::enable_tracepoints(std::initializer_list<uint32_t> tps) const {
  for (uint32_t tp : tps) EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_TP, tp), 0) << "tracepoint " << tp;
}

void Capture::enable_syscalls(std::initializer_list<uint32_t> nrs) const {
  for (uint32_t nr : nrs) EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_SYSCALL, nr), 0) << "syscall " << nr;
}

// Stops at the first empty peek, so records published while it runs are returned too. On
// corruption the records read so far are still returned and the bad one is not consumed.
std::vector<Record> Capture::drain(unsigned cpu) const {
  std::vector<Record> out;
  morix::RingReader r = reader(cpu);
  for (;;) {
    morix::RecordView v;
    morix::ReadStatus s = r.peek(&v);
    if (s == morix::ReadStatus::kEmpty) break;
    if (s == morix::ReadStatus::kCorrupt) {
      ADD_FAILURE() << "ring " << cpu << " corrupt after " << out.size()
                    << " records: " << r.last_error();
      break;
    }
    Record rec;
    // Copied before consume(), so the Record does not depend on the view.
    rec.header = v.header;
    rec.bytes.assign(v.bytes.begin(), v.bytes.end());
    out.push_back(std::move(rec));
    r.consume();
  }
  return out;
}

// The kernel side's own head and the head and tail in the shared page must agree. These are plain
// stores, so nothing may record into or read the ring meanwhile.
void Capture::place_empty_ring_at(unsigned cpu, uint32_t pos) const {
  ring_context* r = ring(cpu);
  r->head = pos;
  r->info->head = pos;
  r->info->tail = pos;
}

// The release order keeps the owner's earlier reads of ring data ahead of the new tail, which
// gives that space back.
void Capture::set_tail(unsigned cpu, uint32_t tail) const {
  std::atomic_ref<uint32_t>(info(cpu)->tail).store(tail, std::memory_order_release);
}

int offer(capture_consumer* c, const event_offer& o) {
  event_offer hit = o;  // the recording reads the clock into it, when ts is 0
  rcu_read_lock();
  preempt_disable();
  int res = record_event_consumer(c, &hit);
  preempt_enable();
  rcu_read_unlock();
  return res;
}

// Takes the hit by pointer because build() writes the hit's own probe_data.
int offer(capture_consumer* c, uint32_t type, uint32_t flags, uint64_t ts, Hit* hit,
          uint32_t tp) {
  return offer(c, hit->build(type, flags, tp, ts));
}

// offer_start() sets up the common part first, and the kind then adds its own. A meta hit adds
// nothing.
event_offer Hit::build(uint32_t type, uint32_t flags, uint32_t tp, uint64_t ts) {
  event_offer o{};
  offer_start(&o, &pd, type, flags, tp, ts);
  switch (kind) {
    case Kind::meta:
      break;
    case Kind::syscall:
      offer_syscall(&o, &pd, &regs, nr);
      pd.sys.mmsg_index = mmsg_index;  // the probe's loop over the messages
      break;
    case Kind::hotplug:
      pd.hotplug.cpu = hotplug_cpu;
      pd.hotplug.action = hotplug_action;
      break;
    case Kind::tasks:
      // Both task events share this kind, so the event type decides: an exit uses prev_task alone,
      // and any other type is built as a switch.
      if (type == PPME_PROCEXIT_E) {
        offer_process_exit(&pd, reinterpret_cast<task_struct*>(prev_task));
      } else {
        offer_switch(&o, &pd, reinterpret_cast<task_struct*>(prev_task),
                     reinterpret_cast<task_struct*>(next_task));
      }
      break;
    case Kind::signal:
      offer_signal(&pd, sig, siginfo);
      break;
    case Kind::fork:
      offer_fork_child(&o, &pd, child);
      break;
    case Kind::exec:
      offer_exec(&o, &pd, bprm);
      break;
  }
  return o;
}

// x0 carries the return value, so argument 0 survives in orig_x0 alone. With ret 10 and args {3,
// 7}, regs[0] is 10, orig_x0 is 3 and regs[1] is 7.
Hit Hit::exit(long nr, int64_t ret, std::array<uint64_t, 6> args) {
  Hit h;
  h.kind = Kind::syscall;
  for (unsigned i = 1; i < 6; i++) h.regs.regs[i] = args[i];
  h.regs.regs[0] = uint64_t(ret);
  h.regs.orig_x0 = args[0];
  h.regs.syscallno = int32_t(nr);
  h.nr = nr;
  return h;
}

// Before the call x0 still holds argument 0, so passing it as the return value makes regs[0] and
// orig_x0 equal.
Hit Hit::enter(long nr, std::array<uint64_t, 6> args) { return exit(nr, int64_t(args[0]), args); }

}  // namespace rec
