// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The system calls the consumer library makes, served by the simulated
// kernel in this process: the library's own device code runs against the
// module without a kernel.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/device.h"
#include "sim.h"

namespace morix_test {

/*
 * The calls of one process of the simulated kernel, made as its task owner:
 * the descriptors it holds and the mappings it made. What a Device asks
 * for at its default paths is served by the stand-in:
 *
 *   /dev/NAME                              the device node NAME (open, ioctl, mmap)
 *   /sys/devices/system/cpu/possible       the possible CPUs, as sysfs lists them
 *   /sys/module/morix/parameters/NAME      the module parameter, while loaded
 *
 * Any other path does not exist. Buffers of commands pass through the
 * owner's user memory (a few pages mapped for the call at the top of its
 * address space), so current_tid() and current_pid() name the owner,
 * whichever thread asks. Descriptors still open at destruction are closed,
 * as at the process's exit.
 */
class SimCalls final : public morix::SystemCalls {
 public:
  // owner nullptr: the calling thread's current task at construction.
  explicit SimCalls(sim::Task* owner = nullptr);
  ~SimCalls() override;
  SimCalls(const SimCalls&) = delete;
  SimCalls& operator=(const SimCalls&) = delete;
  // The stand-in kernel is arm64's, whatever the host.
  morix::Arch arch() const override { return MORIX_SYSCALLS_ARM64; }

  // A Device's defaults, over these calls.
  morix::DeviceOptions options();

  sim::Task& owner() const { return *owner_; }
  // The paths opened successfully so far, in order.
  std::vector<std::string> opened() const;

  int open(const char* path, int flags) override;
  void close(int fd) override;
  long ioctl(int fd, unsigned long cmd, unsigned long arg) override;
  long ioctl_buffer(int fd, unsigned long cmd, void* buf, size_t len) override;
  void* mmap(size_t len, int prot, int fd, int* err) override;
  void munmap(void* addr, size_t len) override;
  std::optional<std::string> read_file(const std::string& path) override;
  bool holds_open(const std::string& path) override;

 private:
  struct Descriptor {
    std::string path;
    sim::OpenFile file;
  };
  // The file behind fd, or nullptr; under lock_.
  const sim::OpenFile* file_of(int fd) const;

  sim::Task* owner_;
  mutable std::mutex lock_;
  std::map<int, Descriptor> fds_;
  std::map<const void*, sim::Mapping> maps_;  // by the address they start at
  std::vector<std::string> opened_;
};

// "0-1,3\n": the simulated machine's possible CPUs as sysfs lists them.
std::string possible_cpu_list();

}  // namespace morix_test
