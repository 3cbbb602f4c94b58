// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "sim_calls.h"

#include <cstring>
#include <exception>
#include <string_view>

#include <gtest/gtest.h>

extern "C" {
#include <linux/cpumask.h>
}

namespace morix_test {
namespace {

// Serves the consumer library's system calls from the simulated kernel, acting as one process.
// open() gives device nodes descriptor numbers, ioctl(), ioctl_buffer() and mmap() look the file
// up by that number, and a mapping is kept by its address until munmap(). One mutex guards these
// tables, and work on the device files runs as the owner task. read_file() uses none of this state
// and answers from the simulated CPUs and module parameters.
constexpr std::string_view kDevPrefix = "/dev/";
constexpr std::string_view kParamPrefix = "/sys/module/" MORIX_DEVICE_NAME "/parameters/";
constexpr std::string_view kPossibleList = "/sys/devices/system/cpu/possible";

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string possible_cpu_list() {
  std::string out;
  for (unsigned cpu = 0; cpu < nr_cpu_ids;) {
    if (!cpu_possible(cpu)) {
      ++cpu;
      continue;
    }
    // Stretches a run as far as it goes. With CPUs 0, 1 and 3 possible, the first run ends at 1
    // and gives "0-1", 2 is skipped, and 3 stands alone.
    unsigned last = cpu;
    while (last + 1 < nr_cpu_ids && cpu_possible(last + 1)) ++last;
    if (!out.empty()) out += ',';
    out += std::to_string(cpu);
    if (last > cpu) out += '-' + std::to_string(last);
    cpu = last + 1;
  }
  return out + '\n';
}

SimCalls::SimCalls(sim::Task* owner) : owner_(owner ? owner : &sim::current_task()) {}

// Mappings go before the files. Both are cleared here and not left to the members' own
// destructors, which run after the body, when the owner is no longer the current task.
SimCalls::~SimCalls() {
  sim::ScopedTask as(*owner_);
  maps_.clear();  // each Mapping unmaps itself
  for (auto& [fd, d] : fds_) d.file.release();
  fds_.clear();
}

morix::DeviceOptions SimCalls::options() {
  morix::DeviceOptions o;
  o.sys = this;
  return o;
}

std::vector<std::string> SimCalls::opened() const {
  std::lock_guard<std::mutex> hold(lock_);
  return opened_;
}

// The pointer leads into fds_, so it holds just as long as lock_ does: close() erases the entry.
const sim::OpenFile* SimCalls::file_of(int fd) const {
  auto it = fds_.find(fd);
  return it == fds_.end() ? nullptr : &it->second.file;
}

int SimCalls::open(const char* path, int flags) {
  std::string_view p(path);
  if (!starts_with(p, kDevPrefix)) return -ENOENT;
  std::lock_guard<std::mutex> hold(lock_);
  sim::ScopedTask as(*owner_);
  sim::OpenFile f = sim::open_node(p.substr(kDevPrefix.size()), flags);
  if (f.error()) return f.error();
  // A closed number is reused: with 3 closed and 4 still open, the next open gets 3.
  int fd = 3;  // past the standard streams, the lowest free number
  while (fds_.count(fd)) ++fd;
  fds_.emplace(fd, Descriptor{std::string(p), std::move(f)});
  opened_.emplace_back(p);
  return fd;
}

void SimCalls::close(int fd) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = fds_.find(fd);
  if (it == fds_.end()) return;
  sim::ScopedTask as(*owner_);
  it->second.file.release();
  fds_.erase(it);
}

long SimCalls::ioctl(int fd, unsigned long cmd, unsigned long arg) {
  std::lock_guard<std::mutex> hold(lock_);
  const sim::OpenFile* f = file_of(fd);
  if (!f) return -EBADF;
  sim::ScopedTask as(*owner_);
  return f->ioctl((unsigned int)cmd, arg);
}

// The address depends on the length alone, so holding lock_ throughout keeps two calls from
// mapping the same pages.
long SimCalls::ioctl_buffer(int fd, unsigned long cmd, void* buf, size_t len) {
  std::lock_guard<std::mutex> hold(lock_);
  const sim::OpenFile* f = file_of(fd);
  if (!f) return -EBADF;
  sim::ScopedTask as(*owner_);
  constexpr uint64_t page = sim::AddressSpace::page_size;
  try {
    sim::AddressSpace& mem = owner_->memory();
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes take 8192. The check below also
    // keeps the unsigned subtraction for addr from wrapping.
    uint64_t span = (len + page - 1) / page * page;
    if (span + 2 * page > mem.limit()) return -ENOMEM;
    // Out of the way of what a test maps: just below the top, a guard page apart.
    uint64_t addr = (mem.limit() - span - page) / page * page;
    mem.map(addr, span, sim::Prot::read_write);
    mem.write(addr, buf, len);
    long r = f->ioctl((unsigned int)cmd, (unsigned long)addr);
    // Copied back whatever the command returned, so a failing command's output reaches the caller
    // too.
    std::vector<uint8_t> out = mem.read(addr, len);
    std::memcpy(buf, out.data(), len);
    mem.unmap(addr, span);
    return r;
  } catch (const std::exception&) {
    return -EFAULT;  // an owner without user memory (a kernel thread)
  }
}

void* SimCalls::mmap(size_t len, int prot, int fd, int* err) {
  std::lock_guard<std::mutex> hold(lock_);
  const sim::OpenFile* f = file_of(fd);
  if (!f) {
    *err = EBADF;
    return nullptr;
  }
  sim::ScopedTask as(*owner_);
  sim::Mapping m = f->mmap(len, prot);
  // The simulator's error is negative and *err takes it positive, unlike ioctl(), which returns
  // the negative value. On success *err is left untouched.
  if (m.error()) {
    *err = -m.error();
    return nullptr;
  }
  // Read before the move below, since it is also the key munmap() finds the mapping by.
  void* addr = m.data();
  maps_.emplace(addr, std::move(m));
  return addr;
}

void SimCalls::munmap(void* addr, size_t len) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = maps_.find(addr);
  // The library unmaps only what it mapped, whole.
  if (it == maps_.end() || it->second.size() != len) {
    // A wrong address or a partial length fails the test and leaves the mappings as they were.
    ADD_FAILURE() << "munmap of " << addr << ", " << len << " bytes: no such mapping";
    return;
  }
  sim::ScopedTask as(*owner_);
  it->second.unmap();
  maps_.erase(it);
}

std::optional<std::string> SimCalls::read_file(const std::string& path) {
  if (path == kPossibleList) return possible_cpu_list();
  if (starts_with(path, kParamPrefix) && sim::module_loaded()) {
    try {
      // A name the module does not have throws, which becomes the same empty answer as a file that
      // does not exist.
      return sim::get_module_param(std::string_view(path).substr(kParamPrefix.size()));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Compares the full path given to open(). Unlike opened(), it forgets a path once its last
// descriptor is closed.
bool SimCalls::holds_open(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [fd, d] : fds_)
    if (d.path == path) return true;
  return false;
}

}  // namespace morix_test
