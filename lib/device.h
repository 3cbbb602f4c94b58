// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The capture devices as one session sees them: opening the device of every
// CPU, the mapped rings, and the control commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

extern "C" {
#include "uapi/morix_abi.h"
}

#include "lib/arch.h"
#include "lib/error.h"

namespace morix {

// ---- rings and versions -----------------------------------------------------

// One mapped ring: the ring_info page and the data mapping of 2 * dim bytes.
struct RingMapping {
  unsigned cpu = 0;
  ring_info* info = nullptr;
  const uint8_t* data = nullptr;
  uint32_t dim = 0;
};

struct DriverVersions {
  std::string driver;   // "10.2.0+driver"
  uint64_t api = 0;     // MORIX_PACK_VERSION(major, minor, patch)
  uint64_t schema = 0;
};

// major.minor.patch of a packed version.
std::string version_text(uint64_t packed);
inline uint64_t version_major(uint64_t packed) { return packed >> 44; }
inline uint64_t version_minor(uint64_t packed) { return (packed >> 24) & 0xfffff; }
inline uint64_t version_patch(uint64_t packed) { return packed & 0xffffff; }

// kSchemaMismatch unless the module speaks the API major version and writes
// records of the event table this library was built with (schema major) or
// of an older minor of it, whose rows this table has too.
Status check_driver_versions(const DriverVersions& v);

// ---- the system calls -------------------------------------------------------

// The system calls a Device makes: the running kernel's by default, a
// stand-in's in tests. Each returns what the call returns, with -errno for
// a failure. Only opening and closing the devices and the control commands
// go through here; the rings are read in the mappings without a call.
class SystemCalls {
 public:
  virtual ~SystemCalls() = default;
  virtual int open(const char* path, int flags) = 0;
  virtual void close(int fd) = 0;
  virtual long ioctl(int fd, unsigned long cmd, unsigned long arg) = 0;
  // ioctl(fd, cmd, buf) where the command reads and writes the len bytes at
  // buf. The host passes the address on; a kernel with its own user memory
  // carries the bytes there and back.
  virtual long ioctl_buffer(int fd, unsigned long cmd, void* buf, size_t /*len*/) {
    return ioctl(fd, cmd, (unsigned long)(uintptr_t)buf);
  }
  // A shared mapping of len bytes at offset 0: the mapped address, or
  // nullptr with *err set.
  virtual void* mmap(size_t len, int prot, int fd, int* err) = 0;
  virtual void munmap(void* addr, size_t len) = 0;
  // The contents of a small file (sysfs), or nullopt.
  virtual std::optional<std::string> read_file(const std::string& path) = 0;
  // Whether this process has a descriptor of the file at path open.
  virtual bool holds_open(const std::string& /*path*/) { return false; }
  // The processor of the kernel behind these calls, whose native system-call
  // numbers the module's records and settings use.
  virtual Arch arch() const { return kBuildArch; }

  // The calls of the running kernel.
  static SystemCalls& host();
};

// "0-3,8,10-11" (a sysfs CPU list) to the CPUs it names, in ascending
// order; nullopt when it is not such a list.
std::optional<std::vector<unsigned>> cpus_of_list(std::string_view list);

// ---- the devices ------------------------------------------------------------

struct DeviceOptions {
  std::string dev_dir = "/dev";
  std::string possible_cpus_file = "/sys/devices/system/cpu/possible";
  std::string ring_size_file = "/sys/module/" MORIX_DEVICE_NAME "/parameters/g_buffer_bytes_dim";
  std::string max_consumers_file = "/sys/module/" MORIX_DEVICE_NAME "/parameters/max_consumers";
  SystemCalls* sys = nullptr;  // nullptr: SystemCalls::host()
};

/*
 * The devices of one capture session: DEV_DIR/morix<N>, one for each
 * possible CPU N. open() opens the device of every possible CPU (each open
 * resets the session's settings, so the commands come after it) and maps
 * the rings of the online ones; the commands go to the module through the
 * first open device and apply to the whole session.
 */
class Device {
 public:
  explicit Device(DeviceOptions options = {});
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  Status open();
  // Unmaps and closes everything; a closed device may be opened again.
  void close();
  bool is_open() const { return !fds_.empty(); }

  // One past the highest possible CPU: every CPU number is below it (the
  // possible CPUs may have gaps); valid once open.
  unsigned possible_cpus() const { return possible_; }
  // The processor the module runs on: its native numbers are those of the
  // records and of enable_syscall().
  Arch arch() const;
  // The mapped rings, by CPU, one for every CPU that was online at open.
  const std::vector<RingMapping>& rings() const { return rings_; }
  // The ring of cpu, or nullptr when it has none.
  const RingMapping* ring(unsigned cpu) const;
  std::string node_path(unsigned cpu) const;

  // ---- settings of the session
  Status enable_syscall(uint32_t nr);
  Status disable_syscall(uint32_t nr);
  Status enable_tracepoint(uint32_t tp);  // enum morix_tracepoint
  Status disable_tracepoint(uint32_t tp);
  Status set_snaplen(uint32_t bytes);
  // ratio: a power of two up to 128 (1 of every ratio seconds kept).
  Status enable_dropping_mode(uint32_t ratio);
  Status disable_dropping_mode();
  Status set_drop_failed(bool on);
  Status set_dynamic_snaplen(bool on);
  Status set_fullcapture_port_range(uint16_t first, uint16_t last);
  Status set_statsd_port(uint16_t port);

  // ---- process selection (API 10.1 on)
  // The session records only the threads selected; nothing selected (the
  // default): every thread. A module of an older API answers kUnsupported,
  // naming its version, without a command sent.
  // Adds a thread group (a process id of the initial pid namespace);
  // fails with errno ENOSPC when the module's set of MORIX_SELECT_TGIDS_MAX
  // is full.
  Status select_process(int64_t tgid);
  Status unselect_process(int64_t tgid);
  // Empties the set: selection by process off.
  Status clear_processes();
  // New processes of selected ones join the set (seen at fork).
  Status set_follow_children(bool on);
  // Only threads in the cgroup v2 group of this id (the inode number of its
  // directory) or below it; 0: off.
  Status select_cgroup(uint64_t id);
  // Children that found the set full and were left out.
  Expected<uint64_t> selection_full();
  // Whether the module has the selection commands.
  Status selection_supported();

  // ---- raw calls (API 10.2 on)
  // on: the calls without an event of their own come as syscall_raw
  // (code, native number, result, six argument registers) in place of the
  // generic exit. Off (the default): records as from an older module. A
  // module of an older API answers kUnsupported, naming its version, without
  // a command sent.
  Status set_raw_calls(bool on);
  // Whether the module has the raw-call command.
  Status raw_calls_supported();

  // ---- queries
  // Tracepoint hits so far, by CPU number (0 for a number no CPU has).
  Expected<std::vector<uint64_t>> tracepoint_hits();
  // Every thread of the system. The module refuses a buffer too small
  // (ENOSPC) and says how many there are: the buffer grows and the call is
  // repeated. initial_capacity is the first buffer's entry count.
  Expected<std::vector<proclist_entry>> proclist(size_t initial_capacity = 1024);
  Expected<std::string> driver_version();
  Expected<uint64_t> api_version();
  Expected<uint64_t> schema_version();
  Expected<DriverVersions> versions();
  // The calling thread as the module sees it.
  Expected<int64_t> current_tid();
  Expected<int64_t> current_pid();
  // The thread's id / its process's id in the pid namespace it lives in;
  // tid is an id of the initial namespace.
  Expected<int64_t> namespace_tid(int64_t tid);
  Expected<int64_t> namespace_pid(int64_t tid);

 private:
  // A command with a plain value: what the module returned (>= 0) or -errno.
  long control(unsigned int cmd, unsigned long value);
  // A command with a buffer: buf is given to the module as the command's
  // argument and holds what the module wrote once this returns.
  long control_buffer(unsigned int cmd, void* buf, size_t len);
  Status command(unsigned int cmd, unsigned long value, std::string_view what);
  Status api_has_minor(uint32_t minor, std::string_view cannot);
  Status tgid_command(unsigned int cmd, int64_t tgid, std::string_view verb);
  Expected<uint64_t> u64_query(unsigned int cmd, std::string_view what);
  Expected<int64_t> id_query(unsigned int cmd, unsigned long value, std::string_view what);
  Status map_rings(uint32_t dim);

  DeviceOptions options_;
  SystemCalls* sys_;
  unsigned possible_ = 0;
  std::vector<std::pair<unsigned, int>> fds_;  // (cpu, fd) of the open devices
  std::vector<RingMapping> rings_;
  std::optional<uint64_t> api_;  // the module's API version, once asked
};

}  // namespace morix
