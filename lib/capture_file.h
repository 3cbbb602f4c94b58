// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Capture files: the records of a capture, tagged with their CPU, and the
// loss notices of the capture, to be read back later or elsewhere. The
// layout is in docs/capture-file.md.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/arch.h"
#include "lib/device.h"
#include "lib/loss.h"
#include "lib/proc_table.h"
#include "lib/ring_reader.h"

namespace morix {

inline constexpr char kCaptureMagic[8] = {'M', 'O', 'R', 'I', 'X', 'C', 'A', 'P'};
inline constexpr uint32_t kCaptureFormatVersion = 3;
// The longest comm and exe of a thread entry.
inline constexpr size_t kCaptureMaxComm = 255;
inline constexpr size_t kCaptureMaxExe = 4096;
// The longest name of a descriptor entry.
inline constexpr size_t kCaptureMaxFdName = 4096;
// No entry of a capture file carries more than this.
inline constexpr uint32_t kCaptureMaxPayload = 16u << 20;

struct CaptureHeader {
  uint32_t format_version = kCaptureFormatVersion;
  std::string driver_version;  // the module's text, as versions() gives it
  uint64_t api_version = 0;    // packed, as the module reports them
  uint64_t schema_version = 0;
  uint32_t cpu_count = 0;      // entries name CPUs 0 .. cpu_count-1
  // The processor the capture was made on, whose table names its native
  // system-call numbers. A file that does not say is arm64's.
  Arch arch = MORIX_SYSCALLS_ARM64;

  static CaptureHeader of(const DriverVersions& v, unsigned possible_cpus, Arch arch);
};

struct CaptureEntry {
  enum class Kind { kRecord, kLoss, kThread, kFd };
  Kind kind = Kind::kRecord;
  unsigned cpu = 0;
  uint64_t offset = 0;  // of the entry in the file
  RecordView record;    // kRecord: valid until the next read
  LossNotice loss;      // kLoss
  ProcInfo thread;      // kThread: a thread as the capturing machine knew it
  ProcFd fd;            // kFd: a descriptor as the capturing machine knew it
};

namespace detail {
struct FileCloser {
  void operator()(std::FILE* f) const;
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
}  // namespace detail

class CaptureWriter {
 public:
  // Creates (or truncates) path and writes the header.
  static Expected<CaptureWriter> create(const std::string& path, const CaptureHeader& header);

  // The record as it came from the ring of cpu; it must be a valid record.
  Status write_record(unsigned cpu, std::span<const uint8_t> record);
  Status write_loss(const LossNotice& notice);
  // A thread the capture's events may name: its ids, comm and program. The
  // reader learns command names from these; comm and exe are cut to
  // kCaptureMaxComm and kCaptureMaxExe bytes.
  Status write_thread(const ProcInfo& thread);
  // A descriptor of a process when the capture started, so that a reader
  // elsewhere can name the descriptors the records use; the name is cut to
  // kCaptureMaxFdName bytes.
  Status write_fd(const ProcFd& fd);
  // Writes what is buffered and closes the file; a failed write of buffered
  // bytes shows here. The destructor closes without telling.
  Status close();

  uint64_t bytes_written() const { return written_; }

 private:
  CaptureWriter(detail::FilePtr file, std::string path, uint32_t cpu_count)
      : file_(std::move(file)), path_(std::move(path)), cpu_count_(cpu_count) {}
  Status put(const void* bytes, size_t len);
  Status put_entry(uint16_t kind, unsigned cpu, std::span<const uint8_t> payload);

  detail::FilePtr file_;
  std::string path_;
  uint32_t cpu_count_;
  uint64_t written_ = 0;
  std::vector<uint8_t> scratch_;
};

/*
 * Reads a capture file entry by entry. A file written for another event
 * table (another schema major, or a newer minor) is refused at open with
 * kSchemaMismatch; one of an older minor reads, as its table is the first
 * rows of this one. The header keeps the version the file was written
 * with. Bytes
 * that are not a capture, or one cut short, are kCorrupt with the offset of
 * the header or entry at fault. After an error every read repeats it.
 */
class CaptureReader {
 public:
  static Expected<CaptureReader> open(const std::string& path);
  // The same, over bytes in memory.
  static Expected<CaptureReader> from_bytes(std::vector<uint8_t> bytes);

  const CaptureHeader& header() const { return header_; }
  // true with *out filled, false at the end of the file.
  Expected<bool> next(CaptureEntry* out);
  // Where the next entry starts.
  uint64_t offset() const { return offset_; }

 private:
  CaptureReader() = default;
  Status read_header();
  size_t read(void* dst, size_t len);
  Error corrupt(uint64_t at, const std::string& what);

  detail::FilePtr file_;
  std::vector<uint8_t> memory_;
  size_t memory_pos_ = 0;
  std::optional<uint64_t> size_;  // of the file, when known
  std::string name_;
  CaptureHeader header_;
  uint64_t offset_ = 0;
  std::vector<uint8_t> payload_;
  std::optional<Error> failed_;
};

}  // namespace morix
