// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "lib/capture_file.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "lib/record_check.h"

namespace morix {
namespace {

// Bytes of the header before the driver version text.
constexpr size_t kFixedHeader = 38;
// After the driver version text: the producer's processor, as its ELF
// machine number. Headers without it are of arm64 captures.
constexpr size_t kMachineField = 2;
// A header longer than this is not one of ours.
constexpr uint32_t kMaxHeader = 65536;
// Payload length in 4 bytes, kind in 2, CPU in 2, in the order put_entry writes them and next
// reads them.
constexpr size_t kEntryHeader = 8;
constexpr uint16_t kKindRecord = 1;
constexpr uint16_t kKindLoss = 2;
constexpr uint16_t kKindThread = 3;  // from format version 2
// Three 8-byte ids and the comm's 2-byte length, 26 bytes. The exe's own length field sits after
// the comm text, so it is not counted here.
constexpr size_t kThreadFixed = 3 * 8 + 2;
constexpr uint16_t kKindFd = 4;  // from format version 3
// Three 8-byte values, 4 bytes of flags and the name's 2-byte length: 30 bytes before the name
// text.
constexpr size_t kFdFixed = 3 * 8 + 4 + 2;
constexpr uint32_t kFdCloexec = 1;
constexpr unsigned kMaxCpus = 65536;

// The counters a loss notice may carry: the loss counters.
constexpr uint32_t loss_mask() {
  uint32_t m = 0;
  // Evaluated at compile time, so the set of counters the writer accepts and the reader allows is
  // one constant and cannot drift apart.
  for (unsigned i = 0; i < kCounterCount; ++i)
    if (is_loss_counter(Counter(i))) m |= 1u << i;
  return m;
}
constexpr uint32_t kLossMask = loss_mask();
static_assert(kCounterCount <= 32, "a loss notice's mask has a bit per counter");

// Appends the low bytes of v, lowest first: 0x1234 in 2 bytes becomes 34 12. Higher bytes are
// dropped silently, so callers bound the value before choosing a width. bytes must not exceed 8,
// or the shift would pass the width of v.
void put_le(std::vector<uint8_t>& out, uint64_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint64_t get_le(const uint8_t* p, size_t bytes) {
  uint64_t v = 0;
  // Each byte is widened before the shift; as a plain int, a byte moved up by 32 or more would be
  // undefined.
  for (size_t i = 0; i < bytes; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

}  // namespace

// The result of fclose is dropped here, so a writer that is merely destroyed loses a late write
// error. CaptureWriter::close is the way to learn of one.
void detail::FileCloser::operator()(std::FILE* f) const {
  if (f) std::fclose(f);
}

// The format version is not set from the arguments, and create ignores the field: it writes
// kCaptureFormatVersion whatever the header says.
CaptureHeader CaptureHeader::of(const DriverVersions& v, unsigned possible_cpus, Arch arch) {
  CaptureHeader h;
  h.driver_version = v.driver;
  h.api_version = v.api;
  h.schema_version = v.schema;
  h.cpu_count = possible_cpus;
  h.arch = arch;
  return h;
}

// ---- writing ---------------------------------------------------------------

Expected<CaptureWriter> CaptureWriter::create(const std::string& path, const CaptureHeader& header) {
  // All the header's checks come before fopen, whose "w" mode empties an existing file: a refused
  // header leaves the file at path untouched. The CPU limit also keeps each CPU number within the
  // entry header's 2 bytes, as the highest is 65535.
  if (header.cpu_count == 0 || header.cpu_count > kMaxCpus)
    return make_error(ErrorKind::kInvalid,
                    "a capture of " + std::to_string(header.cpu_count) + " CPUs");
  // At most 65536 - 38 - 2 = 65496 bytes of text, which also fits the 2-byte text length written
  // below.
  if (header.driver_version.size() > kMaxHeader - kFixedHeader - kMachineField)
    return make_error(ErrorKind::kInvalid, "a driver version text that long");
  const uint16_t machine = arch_elf_machine(header.arch);
  if (machine == 0)
    return make_error(ErrorKind::kInvalid,
                      "a capture of processor " + std::to_string(unsigned(header.arch)));
  detail::FilePtr f(std::fopen(path.c_str(), "wbe"));
  if (!f) return file_errno_error(errno, "create " + path);

  CaptureWriter w(std::move(f), path, header.cpu_count);
  std::vector<uint8_t> h(kCaptureMagic, kCaptureMagic + sizeof kCaptureMagic);
  put_le(h, kCaptureFormatVersion, 4);
  // The length covers the whole header from the magic on, so a reader finds the first entry
  // without knowing each field. A 6-byte version text gives 38 + 6 + 2 = 46.
  put_le(h, kFixedHeader + header.driver_version.size() + kMachineField, 4);
  put_le(h, header.api_version, 8);
  put_le(h, header.schema_version, 8);
  put_le(h, header.cpu_count, 4);
  put_le(h, header.driver_version.size(), 2);
  h.insert(h.end(), header.driver_version.begin(), header.driver_version.end());
  put_le(h, machine, 2);
  if (Status s = w.put(h.data(), h.size()); !s) return s.error();
  return w;
}

// Every byte of the file goes through here, so written_ counts the header as well as the entries.
// The stream buffers: success means the bytes were accepted, and a full disk may only show at a
// later put or in close.
Status CaptureWriter::put(const void* bytes, size_t len) {
  if (!file_) return make_error(ErrorKind::kNotOpen, "write " + path_ + ": closed");
  // fwrite need not set errno, so EIO stands in when it is zero.
  if (std::fwrite(bytes, 1, len, file_.get()) != len)
    return file_errno_error(errno ? errno : EIO, "write " + path_);
  written_ += len;
  return {};
}

// Both checks precede the first write, so a refused entry adds nothing and the file stays
// readable. A failure between the two puts can leave an entry header without its whole payload,
// which next reports as cut short.
Status CaptureWriter::put_entry(uint16_t kind, unsigned cpu, std::span<const uint8_t> payload) {
  if (cpu >= cpu_count_)
    return make_error(ErrorKind::kInvalid, "an entry of CPU " + std::to_string(cpu) +
                                             " in a capture of " + std::to_string(cpu_count_) +
                                             " CPUs");
  if (payload.size() > kCaptureMaxPayload)
    return make_error(ErrorKind::kInvalid,
                    "an entry of " + std::to_string(payload.size()) + " bytes");
  scratch_.clear();
  put_le(scratch_, payload.size(), 4);
  put_le(scratch_, kind, 2);
  put_le(scratch_, cpu, 2);
  if (Status s = put(scratch_.data(), scratch_.size()); !s) return s;
  return put(payload.data(), payload.size());
}

// Applies the same checks as the reader, so a record that next would refuse is not written.
Status CaptureWriter::write_record(unsigned cpu, std::span<const uint8_t> record) {
  event_header h{};
  const RecordFault fault = check_record(record, &h);
  if (fault == RecordFault::kShortHeader)
    return make_error(ErrorKind::kInvalid, "a record of " + std::to_string(record.size()) + " bytes");
  // Compared before the other faults are reported, so that a length mismatch gets the message with
  // both numbers.
  if (h.record_len != record.size())
    return make_error(ErrorKind::kInvalid, "a record whose length field says " +
                                             std::to_string(h.record_len) + " of " +
                                             std::to_string(record.size()) + " bytes");
  if (fault != RecordFault::kNone)
    return make_error(ErrorKind::kInvalid, "not a record: " + std::string(record_fault_text(fault)));
  return put_entry(kKindRecord, cpu, record);
}

// Deltas are gathered by counter first, then written in ascending counter order whatever their
// order in the notice. Two deltas of 3 and 4 for counter 2 become one mask bit, 1 << 2, and one
// value, 7. A notice with no deltas is a valid entry of just the 4-byte zero mask.
Status CaptureWriter::write_loss(const LossNotice& notice) {
  uint64_t deltas[kCounterCount] = {};
  uint32_t mask = 0;
  for (const CounterDelta& d : notice.deltas) {
    unsigned i = unsigned(d.counter);
    // The range test must come first: it keeps the shift within the mask's 32 bits.
    if (i >= kCounterCount || !(kLossMask & (1u << i)))
      return make_error(ErrorKind::kInvalid, "a loss notice with counter " + std::to_string(i));
    mask |= 1u << i;
    deltas[i] += d.delta;
  }
  std::vector<uint8_t> payload;
  put_le(payload, mask, 4);
  for (unsigned i = 0; i < kCounterCount; ++i)
    if (mask & (1u << i)) put_le(payload, deltas[i], 8);
  return put_entry(kKindLoss, notice.cpu, payload);
}

// Texts over the limits are cut rather than refused, since the reader rejects longer ones. The
// entry belongs to no CPU and carries 0, which passes put_entry's check because a capture has at
// least one CPU.
Status CaptureWriter::write_thread(const ProcInfo& t) {
  std::string_view comm = std::string_view(t.comm).substr(0, kCaptureMaxComm);
  std::string_view exe = std::string_view(t.exe).substr(0, kCaptureMaxExe);
  std::vector<uint8_t> payload;
  put_le(payload, uint64_t(t.tid), 8);
  put_le(payload, uint64_t(t.tgid), 8);
  put_le(payload, uint64_t(t.ppid), 8);
  put_le(payload, comm.size(), 2);
  payload.insert(payload.end(), comm.begin(), comm.end());
  put_le(payload, exe.size(), 2);
  payload.insert(payload.end(), exe.begin(), exe.end());
  return put_entry(kKindThread, 0, payload);
}

// As with threads, the name is cut to its limit and the CPU is 0. Negative numbers keep their
// two's complement bits in the unsigned fields, and the reader's cast to int64_t restores them.
Status CaptureWriter::write_fd(const ProcFd& f) {
  std::string_view name = std::string_view(f.info.name).substr(0, kCaptureMaxFdName);
  std::vector<uint8_t> payload;
  put_le(payload, uint64_t(f.pid), 8);
  put_le(payload, uint64_t(f.fd), 8);
  put_le(payload, f.info.ino, 8);
  put_le(payload, f.info.cloexec ? kFdCloexec : 0, 4);
  put_le(payload, name.size(), 2);
  payload.insert(payload.end(), name.begin(), name.end());
  return put_entry(kKindFd, 0, payload);
}

// Flushing apart from closing lets the first error be kept: errno is saved before fclose can
// overwrite it, and the close error counts only if the flush succeeded. The stream is released
// either way, so later puts give kNotOpen and a second close returns success without repeating an
// error.
Status CaptureWriter::close() {
  if (!file_) return {};
  bool flushed = std::fflush(file_.get()) == 0;
  int err = errno;
  bool closed = std::fclose(file_.release()) == 0;
  if (!closed && flushed) err = errno;
  if (!flushed || !closed) return file_errno_error(err ? err : EIO, "write " + path_);
  return {};
}

// ---- reading ---------------------------------------------------------------

Expected<CaptureReader> CaptureReader::open(const std::string& path) {
  CaptureReader r;
  r.name_ = path;
  r.file_.reset(std::fopen(path.c_str(), "rbe"));
  if (!r.file_) return file_errno_error(errno, "open " + path);
  struct stat st {};
  // Only a regular file has a size to check entry lengths against. For a pipe size_ stays unset,
  // and next relies on the payload limit and on short reads.
  if (fstat(fileno(r.file_.get()), &st) == 0 && S_ISREG(st.st_mode)) r.size_ = uint64_t(st.st_size);
  if (Status s = r.read_header(); !s) return s.error();
  return r;
}

Expected<CaptureReader> CaptureReader::from_bytes(std::vector<uint8_t> bytes) {
  CaptureReader r;
  r.name_ = "capture in memory";
  r.size_ = bytes.size();
  r.memory_ = std::move(bytes);
  if (Status s = r.read_header(); !s) return s.error();
  return r;
}

// Gives both sources the behaviour of fread: a short count at the end, then 0. An empty memory
// capture may have a null data pointer, hence no memcpy for zero bytes.
size_t CaptureReader::read(void* dst, size_t len) {
  if (file_) return std::fread(dst, 1, len, file_.get());
  size_t n = std::min(len, memory_.size() - memory_pos_);
  if (n) std::memcpy(dst, memory_.data() + memory_pos_, n);
  memory_pos_ += n;
  return n;
}

Error CaptureReader::corrupt(uint64_t at, const std::string& what) {
  Error e = make_error(ErrorKind::kCorrupt, name_ + " at offset " + std::to_string(at) + ": " + what);
  e.offset = at;
  return e;
}

Status CaptureReader::read_header() {
  uint8_t fixed[kFixedHeader];
  size_t got = read(fixed, sizeof fixed);
  // The length is tested before memcmp, so bytes that were not read are never compared.
  if (got < sizeof kCaptureMagic || std::memcmp(fixed, kCaptureMagic, sizeof kCaptureMagic))
    return corrupt(0, got == 0 ? "empty, not a morix capture" : "not a morix capture (no magic)");
  if (got < sizeof fixed) return corrupt(0, "header cut short");

  header_.format_version = uint32_t(get_le(fixed + 8, 4));
  uint32_t header_len = uint32_t(get_le(fixed + 12, 4));
  header_.api_version = get_le(fixed + 16, 8);
  header_.schema_version = get_le(fixed + 24, 8);
  header_.cpu_count = uint32_t(get_le(fixed + 32, 4));
  size_t text_len = get_le(fixed + 36, 2);

  if (header_.format_version == 0) return corrupt(8, "format version 0");
  // Checked before the remaining fields are judged, so a newer format is reported as unsupported
  // instead of corrupt.
  if (header_.format_version > kCaptureFormatVersion) {
    Error e = make_error(ErrorKind::kUnsupported,
                       name_ + ": capture format version " +
                           std::to_string(header_.format_version) + ", this build reads up to " +
                           std::to_string(kCaptureFormatVersion));
    e.offset = 8;
    return e;
  }
  // The lower bound keeps the subtraction below from wrapping and the version text inside the
  // bytes read; the upper one limits the allocation to 65498 bytes.
  if (header_len < kFixedHeader + text_len || header_len > kMaxHeader)
    return corrupt(12, "header length " + std::to_string(header_len) + " does not fit its fields");
  if (header_.cpu_count == 0 || header_.cpu_count > kMaxCpus)
    return corrupt(32, "CPU count " + std::to_string(header_.cpu_count));

  std::vector<uint8_t> rest(header_len - kFixedHeader);
  if (read(rest.data(), rest.size()) != rest.size()) return corrupt(0, "header cut short");
  header_.driver_version.assign(rest.begin(), rest.begin() + text_len);
  // Then the producer's processor, when the writer says; bytes after it
  // belong to later writers of the header and are skipped.
  header_.arch = MORIX_SYSCALLS_ARM64;
  // With a 6-byte text, a header of 44 bytes leaves 6 here and the processor stays arm64; one of
  // 46 leaves 8, and the machine number is read at index 6.
  if (rest.size() >= text_len + kMachineField) {
    const uint16_t machine = uint16_t(get_le(rest.data() + text_len, kMachineField));
    std::optional<Arch> arch = arch_of_elf_machine(machine);
    if (!arch) {
      Error e = make_error(ErrorKind::kUnsupported,
                           name_ + ": a capture of processor " + std::to_string(machine) +
                               " (ELF machine), whose system calls this build cannot name");
      e.offset = kFixedHeader + text_len;
      return e;
    }
    header_.arch = *arch;
  }

  // The event table only gains rows within a major version: the records of
  // an older minor are this table's records, of the types that version had.
  uint64_t schema = header_.schema_version;
  // A build at schema 2.3, say, takes records of 2.0 to 2.3 and refuses 2.4, which may hold types
  // its table lacks, and 3.0.
  if (version_major(schema) != version_major(MORIX_SCHEMA_VERSION) ||
      version_minor(schema) > version_minor(MORIX_SCHEMA_VERSION)) {
    Error e = make_error(ErrorKind::kSchemaMismatch,
                       name_ + ": records of schema " + version_text(schema) +
                           " (driver " + header_.driver_version + "), this build reads " +
                           MORIX_SCHEMA_VERSION_TEXT);
    e.offset = 24;
    return e;
  }
  offset_ = header_len;
  return {};
}

// True with *out filled, false at the end of the capture, or an error. An error is kept in failed_
// and returned by each later call, because the position after a bad entry cannot be relied on.
// *out may be partly filled when an error is returned.
Expected<bool> CaptureReader::next(CaptureEntry* out) {
  if (failed_) return *failed_;
  auto fail = [&](Error e) -> Expected<bool> {
    failed_ = e;
    return e;
  };
  uint64_t at = offset_;
  uint8_t eh[kEntryHeader];
  size_t got = read(eh, sizeof eh);
  // The end is clean only on an entry boundary; 1 to 7 bytes are a cut entry header. A read error
  // also gives zero bytes, so ferror tells the two apart.
  if (got == 0) {
    if (file_ && std::ferror(file_.get())) return fail(file_errno_error(EIO, "read " + name_));
    return false;
  }
  if (got < sizeof eh) return fail(corrupt(at, "entry header cut short"));
  uint32_t len = uint32_t(get_le(eh, 4));
  uint16_t kind = uint16_t(get_le(eh + 4, 2));
  unsigned cpu = unsigned(get_le(eh + 6, 2));
  // A kind newer than the file's declared format is refused too: a thread entry in a version 1
  // capture is corrupt.
  if (kind != kKindRecord && kind != kKindLoss &&
      !(kind == kKindThread && header_.format_version >= 2) &&
      !(kind == kKindFd && header_.format_version >= 3))
    return fail(corrupt(at, "unknown entry kind " + std::to_string(kind)));
  if (cpu >= header_.cpu_count)
    return fail(corrupt(at, "entry of CPU " + std::to_string(cpu) + " in a capture of " +
                                std::to_string(header_.cpu_count)));
  // Done before the resize, so a false length cannot cause a large allocation. In a 1000-byte
  // capture an entry at 900 has 92 bytes left, and a length of 93 fails. The inner min stops the
  // subtraction from wrapping.
  if (size_ && len > *size_ - std::min(*size_, at + kEntryHeader))
    return fail(corrupt(at, "entry of " + std::to_string(len) + " bytes runs past the end"));
  if (len > kCaptureMaxPayload)
    return fail(corrupt(at, "entry of " + std::to_string(len) + " bytes"));
  payload_.resize(len);
  if (read(payload_.data(), len) != len) return fail(corrupt(at, "entry cut short"));

  out->kind = kind == kKindRecord ? CaptureEntry::Kind::kRecord
              : kind == kKindLoss ? CaptureEntry::Kind::kLoss
              : kind == kKindThread ? CaptureEntry::Kind::kThread
                                    : CaptureEntry::Kind::kFd;
  out->cpu = cpu;
  out->offset = at;
  // The parts of the other kinds are cleared, so a caller reusing one CaptureEntry does not see
  // values of the previous entry.
  out->record = RecordView{};
  out->loss = LossNotice{};
  out->thread = ProcInfo{};
  out->fd = ProcFd{};
  if (kind == kKindFd) {
    const uint8_t* p = payload_.data();
    // The fixed part must be present before the name length, its last 2 bytes, can be read.
    if (len < kFdFixed) return fail(corrupt(at, "descriptor entry cut short"));
    size_t name_len = size_t(get_le(p + kFdFixed - 2, 2));
    if (name_len > kCaptureMaxFdName || len != kFdFixed + name_len)
      return fail(corrupt(at, "descriptor entry of " + std::to_string(len) + " bytes"));
    uint32_t flags = uint32_t(get_le(p + 24, 4));
    // A flag bit this code does not know fails the entry instead of being dropped.
    if (flags & ~kFdCloexec) return fail(corrupt(at, "descriptor entry of unknown flags"));
    out->fd.pid = int64_t(get_le(p, 8));
    out->fd.fd = int64_t(get_le(p + 8, 8));
    out->fd.info.ino = get_le(p + 16, 8);
    out->fd.info.cloexec = flags & kFdCloexec;
    out->fd.info.name.assign(reinterpret_cast<const char*>(p + kFdFixed), name_len);
  } else if (kind == kKindThread) {
    const uint8_t* p = payload_.data();
    // 28 bytes is the smallest thread entry: the fixed part and the exe length, with both texts
    // empty.
    if (len < kThreadFixed + 2) return fail(corrupt(at, "thread entry cut short"));
    size_t comm_len = size_t(get_le(p + 24, 2));
    // The comm length decides where the exe length lies, so it is proved to fit first. A comm of 4
    // puts that field at offset 30, and an exe of 9 then needs exactly 26 + 4 + 2 + 9 = 41 bytes.
    if (comm_len > kCaptureMaxComm || len < kThreadFixed + comm_len + 2)
      return fail(corrupt(at, "thread entry with a comm of " + std::to_string(comm_len) + " bytes"));
    size_t exe_len = size_t(get_le(p + kThreadFixed + comm_len, 2));
    if (exe_len > kCaptureMaxExe || len != kThreadFixed + comm_len + 2 + exe_len)
      return fail(corrupt(at, "thread entry of " + std::to_string(len) + " bytes"));
    out->thread.tid = int64_t(get_le(p, 8));
    out->thread.tgid = int64_t(get_le(p + 8, 8));
    out->thread.ppid = int64_t(get_le(p + 16, 8));
    out->thread.comm.assign(reinterpret_cast<const char*>(p + kThreadFixed), comm_len);
    out->thread.exe.assign(reinterpret_cast<const char*>(p + kThreadFixed + comm_len + 2), exe_len);
  } else if (kind == kKindRecord) {
    event_header h;
    const RecordFault fault = check_record(payload_, &h);
    if (fault == RecordFault::kShortHeader)
      return fail(corrupt(at, "record shorter than its header"));
    if (h.record_len != len)
      return fail(corrupt(at, "record length " + std::to_string(h.record_len) + " in an entry of " +
                                  std::to_string(len) + " bytes"));
    if (fault != RecordFault::kNone)
      return fail(corrupt(at, "bad record: " + std::string(record_fault_text(fault))));
    out->record.header = h;
    // A view into payload_, not a copy: the next call reuses that buffer, so the record must be
    // used or copied before then.
    out->record.bytes = std::span<const uint8_t>(payload_.data(), len);
  } else {
    if (len < 4) return fail(corrupt(at, "loss notice cut short"));
    uint32_t mask = uint32_t(get_le(payload_.data(), 4));
    if (mask & ~kLossMask) return fail(corrupt(at, "loss notice of unknown counters"));
    // One 8-byte value for each set bit: mask 0b101 needs 4 + 16 = 20 bytes. This exact match is
    // what lets the loop below read without further bounds checks.
    if (len != 4 + 8 * size_t(std::popcount(mask)))
      return fail(corrupt(at, "loss notice of " + std::to_string(len) + " bytes for " +
                                  std::to_string(std::popcount(mask)) + " counters"));
    out->loss.cpu = cpu;
    const uint8_t* p = payload_.data() + 4;
    for (unsigned i = 0; i < kCounterCount; ++i) {
      // Only set bits have a value, so p stays put for the others. The order is the ascending one
      // write_loss uses.
      if (!(mask & (1u << i))) continue;
      out->loss.deltas.push_back({Counter(i), get_le(p, 8)});
      p += 8;
    }
  }
  // Moved only after the entry passed every check, so it is the file offset of the next entry
  // header, as used in error messages and the size check.
  offset_ = at + kEntryHeader + len;
  return true;
}

}  // namespace morix
