// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "device_sim.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <string>

#include "sim.h"

extern "C" {
#include <linux/cpumask.h>
}

namespace morix {

struct SimDevice::State {
  struct Ring {
    unsigned cpu = 0;
    sim::OpenFile file;
    sim::Mapping info;
    sim::Mapping data;
  };
  std::vector<Ring> rings;  // every open device, mapped or (offline CPU) not
  unsigned possible = 0;
};

namespace {

// Owners with a session open through a SimDevice, for telling the two
// refusals of an open apart as the real device does from /proc/self/fd.
std::mutex g_owners_lock;
std::multiset<const sim::Task*> g_owners;

bool owner_holds_session(const sim::Task* owner) {
  std::lock_guard<std::mutex> hold(g_owners_lock);
  return g_owners.count(owner) != 0;
}

std::string node_name(unsigned cpu) { return MORIX_DEVICE_NAME + std::to_string(cpu); }

// The ring size of new sessions, as its sysfs file shows it.
std::optional<uint32_t> ring_size() {
  std::string text;
  try {
    text = sim::get_module_param("g_buffer_bytes_dim");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  uint64_t dim = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), dim);
  if (ec != std::errc() || end != text.data() + text.size() || dim == 0 || dim > (1ull << 30))
    return std::nullopt;
  return uint32_t(dim);
}

}  // namespace

SimDevice::SimDevice(sim::Task* owner)
    : owner_(owner ? owner : &sim::current_task()), state_(std::make_unique<State>()) {}

SimDevice::~SimDevice() { close(); }

bool SimDevice::is_open() const { return !state_->rings.empty(); }

unsigned SimDevice::possible_cpus() const { return state_->possible; }

Status SimDevice::open() {
  if (is_open()) return make_error(ErrorKind::kBusy, "the devices are open already");
  sim::ScopedTask as(*owner_);
  unsigned possible = num_possible_cpus();
  for (unsigned cpu = 0; cpu < possible; ++cpu) {
    sim::OpenFile f = sim::open_node(node_name(cpu), O_RDWR);
    if (f.error() == -ENODEV) continue;  // offline
    if (f.error()) {
      int err = -f.error();
      std::string path = "/dev/" + node_name(cpu);
      Error e = err == EBUSY
                    ? busy_open_error(path, state_->rings.empty(), owner_holds_session(owner_),
                                      sim::get_module_param("max_consumers"))
                    : device_errno_error(err, "open " + path);
      close();
      return e;
    }
    State::Ring r;
    r.cpu = cpu;
    r.file = std::move(f);
    if (state_->rings.empty()) {
      std::lock_guard<std::mutex> hold(g_owners_lock);
      g_owners.insert(owner_);
    }
    state_->rings.push_back(std::move(r));
  }
  if (state_->rings.empty())
    return make_error(ErrorKind::kNoDevice, "no CPU has a ring: every device is offline");
  state_->possible = possible;

  std::optional<uint32_t> dim = ring_size();
  if (!dim) {
    close();
    return make_error(ErrorKind::kIo, "no ring size in the module parameter g_buffer_bytes_dim");
  }
  for (State::Ring& r : state_->rings) {
    r.info = r.file.mmap(RING_INFO_PAGE_SIZE, PROT_READ | PROT_WRITE);
    if (!r.info.error()) r.data = r.file.mmap(2 * size_t{*dim}, PROT_READ);
    if (int err = r.info.error() ? r.info.error() : r.data.error()) {
      close();
      return device_errno_error(-err, "map the ring of /dev/" + node_name(r.cpu));
    }
    rings_.push_back(RingMapping{r.cpu, reinterpret_cast<ring_info*>(r.info.data()),
                                 r.data.data(), *dim});
  }
  return {};
}

void SimDevice::close() {
  sim::ScopedTask as(*owner_);
  rings_.clear();
  // The module lets a session go when its last device closes and the last
  // mapping of it is gone: unmap first.
  for (State::Ring& r : state_->rings) {
    r.data.unmap();
    r.info.unmap();
  }
  for (State::Ring& r : state_->rings) r.file.release();
  if (!state_->rings.empty()) {
    std::lock_guard<std::mutex> hold(g_owners_lock);
    g_owners.erase(g_owners.find(owner_));
  }
  state_->rings.clear();
  state_->possible = 0;
}

long SimDevice::control(unsigned int cmd, unsigned long value) {
  if (state_->rings.empty()) return -EBADF;
  sim::ScopedTask as(*owner_);
  return state_->rings.front().file.ioctl(cmd, value);
}

long SimDevice::control_buffer(unsigned int cmd, void* buf, size_t len) {
  if (state_->rings.empty()) return -EBADF;
  sim::ScopedTask as(*owner_);
  constexpr uint64_t page = sim::AddressSpace::page_size;
  try {
    sim::AddressSpace& mem = owner_->memory();
    uint64_t span = (len + page - 1) / page * page;
    if (span + 2 * page > mem.limit()) return -ENOMEM;
    // Out of the way of what a test maps: just below the top, a guard page apart.
    uint64_t addr = (mem.limit() - span - page) / page * page;
    mem.map(addr, span, sim::Prot::read_write);
    mem.write(addr, buf, len);
    long r = state_->rings.front().file.ioctl(cmd, (unsigned long)addr);
    std::vector<uint8_t> out = mem.read(addr, len);
    std::memcpy(buf, out.data(), len);
    mem.unmap(addr, span);
    return r;
  } catch (const std::exception&) {
    return -EFAULT;  // an owner without user memory (a kernel thread)
  }
}

}  // namespace morix
