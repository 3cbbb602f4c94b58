// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The devices of a capture session: opening and mapping them, the control
// commands, and the running kernel's system calls they go through.
#include "lib/device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace morix {

// ---- versions --------------------------------------------------------------

std::string version_text(uint64_t packed) {
  // The major number takes the bits from 44 up, the minor the 20 bits from 24 and the patch the
  // low 24, so (10 << 44) | (2 << 24) | 3 reads "10.2.3".
  return std::to_string(version_major(packed)) + "." + std::to_string(version_minor(packed)) +
         "." + std::to_string(version_patch(packed));
}

Status check_driver_versions(const DriverVersions& v) {
  // Only the major number of the API is compared. A module with an older API minor passes here,
  // and api_has_minor() refuses the commands it lacks one by one.
  if (version_major(v.api) != version_major(MORIX_API_VERSION))
    return make_error(ErrorKind::kSchemaMismatch,
                      "the module speaks API " + version_text(v.api) + ", this build needs " +
                          MORIX_API_VERSION_TEXT);
  // Within a major version the event table only gains rows: a module of an
  // older schema minor writes no event this build does not know, one of a
  // newer minor may.
  if (version_major(v.schema) != version_major(MORIX_SCHEMA_VERSION) ||
      version_minor(v.schema) > version_minor(MORIX_SCHEMA_VERSION))
    return make_error(ErrorKind::kSchemaMismatch,
                      "the module writes schema " + version_text(v.schema) +
                          ", this build reads " + MORIX_SCHEMA_VERSION_TEXT);
  return {};
}

// ---- commands --------------------------------------------------------------

Arch Device::arch() const { return sys_->arch(); }

// A search and not an index: rings_ has no entry for an offline CPU, so a position in it need not
// equal the CPU number. The pointer leads into rings_ and is dead after close().
const RingMapping* Device::ring(unsigned cpu) const {
  for (const RingMapping& r : rings())
    if (r.cpu == cpu) return &r;
  return nullptr;
}

namespace {

Error not_open(std::string_view what) {
  return make_error(ErrorKind::kNotOpen, std::string(what) + ": the devices are not open");
}

}  // namespace

// The common path of the settings. A result of 0 or more is success and its value is dropped; a
// negative one is an errno, turned into an error that starts with what. A closed device is
// reported as kNotOpen before control() could answer EBADF.
Status Device::command(unsigned int cmd, unsigned long value, std::string_view what) {
  if (!is_open()) return not_open(what);
  long r = control(cmd, value);
  if (r < 0) return device_errno_error(int(-r), std::string(what));
  return {};
}

Status Device::enable_syscall(uint32_t nr) {
  return command(PPM_IOCTL_ENABLE_SYSCALL, nr, "enable system call " + std::to_string(nr));
}
Status Device::disable_syscall(uint32_t nr) {
  return command(PPM_IOCTL_DISABLE_SYSCALL, nr, "disable system call " + std::to_string(nr));
}
Status Device::enable_tracepoint(uint32_t tp) {
  return command(PPM_IOCTL_ENABLE_TP, tp, "enable tracepoint " + std::to_string(tp));
}
Status Device::disable_tracepoint(uint32_t tp) {
  return command(PPM_IOCTL_DISABLE_TP, tp, "disable tracepoint " + std::to_string(tp));
}
Status Device::set_snaplen(uint32_t bytes) {
  return command(PPM_IOCTL_SET_SNAPLEN, bytes, "set snapshot length " + std::to_string(bytes));
}

Status Device::enable_dropping_mode(uint32_t ratio) {
  // The module refuses a ratio that is not a power of two from 1 to 128,
  // and leaves dropping as it was.
  return command(PPM_IOCTL_ENABLE_DROPPING_MODE, ratio,
                 "enable dropping mode with ratio " + std::to_string(ratio));
}
Status Device::disable_dropping_mode() {
  return command(PPM_IOCTL_DISABLE_DROPPING_MODE, 0, "disable dropping mode");
}
Status Device::set_drop_failed(bool on) {
  return on ? command(PPM_IOCTL_ENABLE_DROP_FAILED, 0, "enable dropping failed calls")
            : command(PPM_IOCTL_DISABLE_DROP_FAILED, 0, "disable dropping failed calls");
}
Status Device::set_dynamic_snaplen(bool on) {
  return on ? command(PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, 0, "enable dynamic snapshot length")
            : command(PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, 0, "disable dynamic snapshot length");
}
Status Device::set_fullcapture_port_range(uint16_t first, uint16_t last) {
  // Both ports travel in one value, first in the low 16 bits and last above it: 80-443 becomes
  // 0x01BB0050. The cast comes before the shift because a uint16_t would promote to int, where a
  // port from 32768 up would reach the sign bit.
  return command(PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE,
                 (unsigned long)first | (unsigned long)last << 16,
                 "set full capture ports " + std::to_string(first) + "-" + std::to_string(last));
}
Status Device::set_statsd_port(uint16_t port) {
  return command(PPM_IOCTL_SET_STATSD_PORT, port, "set statsd port " + std::to_string(port));
}

Expected<std::vector<uint64_t>> Device::tracepoint_hits() {
  constexpr std::string_view what = "read the tracepoint hits";
  if (!is_open()) return not_open(what);
  // One slot for each number below possible_cpus(), gaps and offline CPUs included, so that the
  // index is the CPU number. The slots start at zero, and a slot the module leaves alone reads as
  // no hits.
  std::vector<uint64_t> hits(possible_cpus());
  long r = control_buffer(PPM_IOCTL_GET_N_TRACEPOINT_HIT, hits.data(),
                          hits.size() * sizeof(uint64_t));
  if (r < 0) return device_errno_error(int(-r), std::string(what));
  return hits;
}

Expected<std::vector<proclist_entry>> Device::proclist(size_t initial_capacity) {
  constexpr std::string_view what = "read the thread list";
  if (!is_open()) return not_open(what);
  // An initial capacity of 0 becomes 1, and one above the limit becomes the limit.
  size_t capacity = std::clamp<size_t>(initial_capacity, 1, PROCLIST_MAX_ENTRIES);
  // Threads may come between the calls: a few rounds, with room to spare.
  for (int round = 0; round < 8; ++round) {
    // The module gets one block, the header followed directly by the entries, so the header's size
    // is also the offset of the first entry in the copy below.
    std::vector<uint8_t> buf(sizeof(proclist_header) + capacity * sizeof(proclist_entry));
    // The header carries the capacity in and n_entries out. It is copied to and from the byte
    // buffer, which is not accessed as a struct in place.
    proclist_header hdr{0, capacity};
    std::memcpy(buf.data(), &hdr, sizeof hdr);
    long r = control_buffer(PPM_IOCTL_GET_PROCLIST, buf.data(), buf.size());
    // The header is read back before r is looked at, because n_entries has a meaning on ENOSPC
    // too: it tells how many entries are needed.
    std::memcpy(&hdr, buf.data(), sizeof hdr);
    if (r == -ENOSPC) {
      if (hdr.n_entries > PROCLIST_MAX_ENTRIES)
        return make_error(ErrorKind::kNoMemory, std::string(what) + ": " +
                                                    std::to_string(hdr.n_entries) +
                                                    " threads, more than a list can hold");
      // Taking at least capacity + 1 makes the next buffer larger, below the limit, even if the
      // reported count is no higher than the room just offered.
      size_t wanted = std::max<uint64_t>(hdr.n_entries, capacity + 1);
      // An eighth and 16 more leave room for threads started before the next round: 2000 reported
      // threads give 2000 + 250 + 16 = 2266 entries.
      capacity = std::min<size_t>(wanted + wanted / 8 + 16, PROCLIST_MAX_ENTRIES);
      continue;
    }
    if (r < 0) return device_errno_error(int(-r), std::string(what));
    // This must come before the copy: a count above the capacity would make the memcpy read past
    // the end of buf.
    if (hdr.n_entries > capacity)
      return make_error(ErrorKind::kCorrupt, std::string(what) + ": the module reported " +
                                                 std::to_string(hdr.n_entries) +
                                                 " threads in room for " +
                                                 std::to_string(capacity));
    std::vector<proclist_entry> out(hdr.n_entries);
    // With no entries the data pointer may be null, which memcpy does not allow even for a length
    // of zero.
    if (!out.empty())
      std::memcpy(out.data(), buf.data() + sizeof hdr, out.size() * sizeof(proclist_entry));
    return out;
  }
  // Reached when all eight rounds ended in ENOSPC.
  return make_error(ErrorKind::kBusy, std::string(what) + ": the thread count kept growing");
}

Expected<std::string> Device::driver_version() {
  constexpr std::string_view what = "read the driver version";
  if (!is_open()) return not_open(what);
  // The module writes its text with the NUL and nothing else.
  char buf[256] = {};
  long r = control_buffer(PPM_IOCTL_GET_DRIVER_VERSION, buf, sizeof buf);
  if (r < 0) return device_errno_error(int(-r), std::string(what));
  // The search is bounded by the buffer, so 256 bytes without a NUL give kCorrupt and not a read
  // beyond buf.
  const char* end = static_cast<const char*>(std::memchr(buf, 0, sizeof buf));
  if (!end) return make_error(ErrorKind::kCorrupt, std::string(what) + ": no end to the text");
  return std::string(buf, size_t(end - buf));
}

// For commands that write their answer as 64 bits through the pointer. The return value tells only
// success or failure here, unlike in id_query(), where it is the answer.
Expected<uint64_t> Device::u64_query(unsigned int cmd, std::string_view what) {
  if (!is_open()) return not_open(what);
  uint64_t v = 0;
  long r = control_buffer(cmd, &v, sizeof v);
  if (r < 0) return device_errno_error(int(-r), std::string(what));
  return v;
}

// kUnsupported, naming the module's API, when it is older than 10.minor:
// what the module cannot do, and no command sent.
Status Device::api_has_minor(uint32_t minor, std::string_view cannot) {
  // The version is asked once per opening and kept in api_. A failed query stores nothing, so the
  // next call asks again. Since close() clears api_, a closed device gets to the query and is
  // answered with kNotOpen.
  if (!api_) {
    Expected<uint64_t> api = api_version();
    if (!api) return api.error();
    api_ = *api;
  }
  // The minor is compared only under an equal major. With API major 10, a module at 10.1.0 passes
  // for minor 1 (process selection) and is refused for minor 2 (raw calls), with "that needs API
  // 10.2.0" in the message.
  if (version_major(*api_) != version_major(MORIX_API_VERSION) || version_minor(*api_) < minor)
    return make_error(ErrorKind::kUnsupported,
                      "the module (API " + version_text(*api_) + ") cannot " + std::string(cannot) +
                          ": that needs API " + std::to_string(version_major(MORIX_API_VERSION)) +
                          "." + std::to_string(minor) + ".0");
  return {};
}

Status Device::selection_supported() { return api_has_minor(1, "select processes"); }

Status Device::raw_calls_supported() { return api_has_minor(2, "record raw calls"); }

Status Device::set_raw_calls(bool on) {
  if (Status s = raw_calls_supported(); !s) return s;
  return command(PPM_IOCTL_SET_RAW_CALLS, on ? 1 : 0,
                 on ? "enable raw calls" : "disable raw calls");
}

// SELECT_TGID_ADD or _REMOVE with a process id, what names it ("select").
Status Device::tgid_command(unsigned int cmd, int64_t tgid, std::string_view verb) {
  // Support is checked ahead of the id, so an older module answers kUnsupported even when the id
  // is bad as well.
  if (Status s = selection_supported(); !s) return s;
  const std::string what = std::string(verb) + " process " + std::to_string(tgid);
  // The range is checked while the id is still signed; after the cast to unsigned long a negative
  // id would be a huge positive one.
  if (tgid <= 0 || tgid > MORIX_SELECT_PID_MAX)
    return make_error(ErrorKind::kInvalid, what + ": not a process id");
  return command(cmd, (unsigned long)tgid, what);
}
Status Device::select_process(int64_t tgid) {
  return tgid_command(PPM_IOCTL_SELECT_TGID_ADD, tgid, "select");
}
Status Device::unselect_process(int64_t tgid) {
  return tgid_command(PPM_IOCTL_SELECT_TGID_REMOVE, tgid, "unselect");
}
Status Device::clear_processes() {
  if (Status s = selection_supported(); !s) return s;
  return command(PPM_IOCTL_SELECT_TGID_CLEAR, 0, "clear the selected processes");
}
Status Device::set_follow_children(bool on) {
  if (Status s = selection_supported(); !s) return s;
  return command(PPM_IOCTL_SELECT_FOLLOW_CHILDREN, on ? 1 : 0,
                 on ? "follow children" : "stop following children");
}
Status Device::select_cgroup(uint64_t id) {
  if (Status s = selection_supported(); !s) return s;
  return command(PPM_IOCTL_SELECT_CGROUP, (unsigned long)id, "select cgroup " + std::to_string(id));
}
Expected<uint64_t> Device::selection_full() {
  if (Status s = selection_supported(); !s) return s.error();
  return u64_query(PPM_IOCTL_GET_SELECT_FULL, "read the selection's overflow count");
}

Expected<uint64_t> Device::api_version() {
  return u64_query(PPM_IOCTL_GET_API_VERSION, "read the API version");
}
Expected<uint64_t> Device::schema_version() {
  return u64_query(PPM_IOCTL_GET_SCHEMA_VERSION, "read the schema version");
}

// Three separate queries, ended by the first that fails. The API version is asked afresh, without
// reading or setting api_. Nothing is judged here: check_driver_versions() does the comparing.
Expected<DriverVersions> Device::versions() {
  Expected<std::string> driver = driver_version();
  if (!driver) return driver.error();
  Expected<uint64_t> api = api_version();
  if (!api) return api.error();
  Expected<uint64_t> schema = schema_version();
  if (!schema) return schema.error();
  return DriverVersions{std::move(driver).value(), *api, *schema};
}

// For commands whose answer is the return value itself, so 0 and above are results and only
// negative values are errors.
Expected<int64_t> Device::id_query(unsigned int cmd, unsigned long value, std::string_view what) {
  if (!is_open()) return not_open(what);
  long r = control(cmd, value);
  if (r < 0) return device_errno_error(int(-r), std::string(what));
  return int64_t{r};
}

Expected<int64_t> Device::current_tid() {
  return id_query(PPM_IOCTL_GET_CURRENT_TID, 0, "read the current thread id");
}
Expected<int64_t> Device::current_pid() {
  return id_query(PPM_IOCTL_GET_CURRENT_PID, 0, "read the current process id");
}
Expected<int64_t> Device::namespace_tid(int64_t tid) {
  return id_query(PPM_IOCTL_GET_NAMESPACE_TID, (unsigned long)tid,
                  "read the namespace thread id of " + std::to_string(tid));
}
Expected<int64_t> Device::namespace_pid(int64_t tid) {
  return id_query(PPM_IOCTL_GET_NAMESPACE_PID, (unsigned long)tid,
                  "read the namespace process id of " + std::to_string(tid));
}

// ---- the host's system calls -----------------------------------------------

namespace {

// Turns the C library's "-1 and errno" into the convention of SystemCalls: a negative errno as the
// result, or nullptr with *err set for mmap. ioctl_buffer() is inherited, so a buffer's address
// goes out as the plain ioctl argument.
class HostCalls final : public SystemCalls {
 public:
  int open(const char* path, int flags) override {
    // O_CLOEXEC keeps a program started by this process from inheriting the descriptor and holding
    // the device open after close().
    int fd = ::open(path, flags | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
  }
  void close(int fd) override { ::close(fd); }
  long ioctl(int fd, unsigned long cmd, unsigned long arg) override {
    long r = ::ioctl(fd, cmd, arg);
    return r < 0 ? -errno : r;
  }
  void* mmap(size_t len, int prot, int fd, int* err) override {
    // The mapping is shared, so that what is written to a ring's info page reaches the module's
    // page; a private mapping would keep the writes in a copy.
    void* p = ::mmap(nullptr, len, prot, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      *err = errno;
      return nullptr;
    }
    return p;
  }
  void munmap(void* addr, size_t len) override { ::munmap(addr, len); }
  std::optional<std::string> read_file(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    ::close(fd);
    // n is declared outside the loop for this test: 0 is the end of the file, a negative value a
    // failed read, and then the text gathered so far is dropped.
    if (n < 0) return std::nullopt;
    return text;
  }
  bool holds_open(const std::string& path) override {
    std::error_code ec;
    // The links in /proc/self/fd name resolved paths, so the wanted path has its symbolic links
    // resolved too before the two are compared.
    std::filesystem::path want = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    // If the directory cannot be opened, ec is set and the range is empty, which ends in false.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      // A link that cannot be read is skipped; the next pass sets ec anew.
      std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
      if (!ec && target == want) return true;
    }
    return false;
  }
};

// Takes off trailing newlines and spaces only. Sysfs text ends in a newline, which
// parse_unsigned() would refuse.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

// CPU numbers are below this (the kernel's own bound is lower).
constexpr unsigned kMaxCpus = 65536;

// The whole text must be one decimal number: "12" passes, while "", "12x", "-1" and a number
// beyond 64 bits fail. *out counts only on true, since "12x" has already stored 12 when it is
// refused.
bool parse_unsigned(std::string_view s, uint64_t* out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

}  // namespace

SystemCalls& SystemCalls::host() {
  // Built at the first call and kept until the program exits, so a Device can hold its address
  // without owning it.
  static HostCalls calls;
  return calls;
}

// Works in two passes: the ranges are parsed and checked first, then marked in a table by CPU
// number. Reading the table in order sorts the result and removes duplicates: "8,0-3,2" gives the
// ranges (8,8), (0,3) and (2,2), and then 0, 1, 2, 3, 8.
std::optional<std::vector<unsigned>> cpus_of_list(std::string_view list) {
  list = trim(list);
  if (list.empty()) return std::nullopt;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  uint64_t highest = 0;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view part = list.substr(0, comma);
    // Without a comma this was the last part, and the empty rest ends the loop.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    size_t dash = part.find('-');
    uint64_t first, last;
    if (dash == std::string_view::npos) {
      if (!parse_unsigned(part, &first)) return std::nullopt;
      last = first;
    } else if (!parse_unsigned(part.substr(0, dash), &first) ||
               !parse_unsigned(part.substr(dash + 1), &last) || last < first) {
      return std::nullopt;
    }
    // Checked before anything is expanded: it holds the table to kMaxCpus flags, so "0-4000000000"
    // costs no memory, and it makes the numbers fit in unsigned.
    if (last >= kMaxCpus) return std::nullopt;
    ranges.emplace_back(first, last);
    highest = std::max(highest, last);
  }
  std::vector<bool> listed(highest + 1);
  for (auto [first, last] : ranges)
    for (uint64_t cpu = first; cpu <= last; ++cpu) listed[cpu] = true;
  std::vector<unsigned> cpus;
  for (unsigned cpu = 0; cpu <= highest; ++cpu)
    if (listed[cpu]) cpus.push_back(cpu);
  return cpus;
}

// ---- the devices -----------------------------------------------------------

Device::Device(DeviceOptions options)
    : options_(std::move(options)), sys_(options_.sys ? options_.sys : &SystemCalls::host()) {}

// Also right for a device that was not opened or is closed already: close() then finds both lists
// empty.
Device::~Device() { close(); }

std::string Device::node_path(unsigned cpu) const {
  return options_.dev_dir + "/" MORIX_DEVICE_NAME + std::to_string(cpu);
}

Status Device::open() {
  // Being open means that fds_ is not empty. The failure paths below leave it empty, so open() can
  // be tried again after an error.
  if (is_open()) return make_error(ErrorKind::kBusy, "the devices are open already");

  // There is a node for each possible CPU, and the list may have gaps.
  // Without the list, the nodes tell: they go from 0 up to the first missing.
  std::optional<std::vector<unsigned>> possible;
  if (std::optional<std::string> list = sys_->read_file(options_.possible_cpus_file))
    possible = cpus_of_list(*list);
  // A list that was read but could not be parsed leads to probing too, just as a missing file
  // does.
  bool probing = !possible;
  size_t count = probing ? kMaxCpus : possible->size();

  unsigned past_last = 0;  // one past the highest CPU number
  for (size_t i = 0; i < count; ++i) {
    unsigned cpu = probing ? unsigned(i) : (*possible)[i];
    std::string path = node_path(cpu);
    // Read and write access is needed for map_rings(), which maps the info page shared and
    // writable.
    int fd = sys_->open(path.c_str(), O_RDWR);
    // A missing node ends the search only when probing and only after CPU 0. For CPU 0, or for a
    // CPU the list names, ENOENT is a real error and falls through to the failure below.
    if (fd == -ENOENT && probing && cpu > 0) break;
    // Set before offline CPUs are skipped, so that they count: with CPUs 0-3 possible and 3
    // offline, three devices are open and possible_cpus() is 4.
    past_last = cpu + 1;
    if (fd == -ENODEV) continue;  // an offline CPU has no ring
    if (fd < 0) {
      // The error is put together before close(), because it depends on whether fds_ was still
      // empty and on which files this process holds open at this moment.
      Error e = fd == -EBUSY ? busy_open_error(path, fds_.empty(), sys_->holds_open(path),
                                               sys_->read_file(options_.max_consumers_file))
                             : device_errno_error(-fd, "open " + path);
      close();
      return e;
    }
    fds_.emplace_back(cpu, fd);
  }
  possible_ = past_last;
  if (fds_.empty()) {
    // Nothing was opened, so there is nothing to close; only the CPU count has to go back.
    possible_ = 0;
    return make_error(ErrorKind::kNoDevice, "no CPU has a ring: every device of " +
                                                options_.dev_dir + " is offline");
  }

  // Read only now: the session took the ring size when its first device opened.
  std::optional<std::string> size_text = sys_->read_file(options_.ring_size_file);
  // dim & (dim - 1) is zero only for a power of two: 4096 & 4095 is 0, but 12 & 11 is 8. The zero
  // that would pass is refused on its own, and the upper bound of 2^30 makes the cast to uint32_t
  // below lossless.
  uint64_t dim = 0;
  if (!size_text || !parse_unsigned(trim(*size_text), &dim) || dim == 0 || (dim & (dim - 1)) ||
      dim > (1ull << 30)) {
    close();
    return make_error(ErrorKind::kIo, "no ring size in " + options_.ring_size_file);
  }
  Status mapped = map_rings(uint32_t(dim));
  // map_rings() stops at the first failure and keeps the rings mapped before it; close() releases
  // those together with the descriptors.
  if (!mapped) close();
  return mapped;
}

Status Device::map_rings(uint32_t dim) {
  // Each device is mapped twice, both times from offset 0, so only length and protection tell the
  // module which mapping is meant: the info page is writable, the ring's data read-only.
  for (auto [cpu, fd] : fds_) {
    int err = 0;
    void* info = sys_->mmap(RING_INFO_PAGE_SIZE, PROT_READ | PROT_WRITE, fd, &err);
    if (!info) return device_errno_error(err, "map the ring_info page of " + node_path(cpu));
    void* data = sys_->mmap(2 * size_t{dim}, PROT_READ, fd, &err);
    if (!data) {
      // This page is not in rings_ yet, so close() would not find it. The cause stays in err,
      // which munmap cannot change as it could errno.
      sys_->munmap(info, RING_INFO_PAGE_SIZE);
      Error e = device_errno_error(err, "map the " + std::to_string(dim) + "-byte ring of " +
                                            node_path(cpu));
      // EIO is also what a data mapping of the wrong size gets.
      if (err == EIO) e.message += " (did the ring size change?)";
      return e;
    }
    // An entry is added only once both mappings exist; close() relies on that and unmaps both
    // without a check.
    rings_.push_back(RingMapping{cpu, static_cast<ring_info*>(info),
                                 static_cast<const uint8_t*>(data), dim});
  }
  return {};
}

void Device::close() {
  // The next opening may meet another module, so its API version must be asked again.
  api_.reset();
  // After this the pointers handed out through rings() and ring() lead nowhere, so readers of the
  // rings must have stopped. Both lists are cleared, which makes a second call do nothing.
  for (const RingMapping& r : rings_) {
    sys_->munmap(const_cast<uint8_t*>(r.data), 2 * size_t{r.dim});
    sys_->munmap(r.info, RING_INFO_PAGE_SIZE);
  }
  rings_.clear();
  for (auto [cpu, fd] : fds_) sys_->close(fd);
  fds_.clear();
  possible_ = 0;
}

long Device::control(unsigned int cmd, unsigned long value) {
  // Guards front(), which is undefined on an empty vector.
  if (fds_.empty()) return -EBADF;
  // The first open device stands for the session. It need not be that of CPU 0, which may be
  // offline.
  return sys_->ioctl(fds_.front().second, cmd, value);
}

long Device::control_buffer(unsigned int cmd, void* buf, size_t len) {
  if (fds_.empty()) return -EBADF;
  // The host's calls pass on the address without len, so the buffer must already have the size the
  // command expects, or state its room itself as the header in proclist() does.
  return sys_->ioctl_buffer(fds_.front().second, cmd, buf, len);
}

}  // namespace morix
