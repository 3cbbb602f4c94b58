// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The lines of a capture as morixdump prints them, for any program on the
// library: one text or JSON line per decoded event, and the JSON lines of
// loss notices. The layout is described in docs/morixdump.md.
//
//   13:04:05.123456 1 curl 4711 < connect(fd=3, addr=...) = -115 EINPROGRESS
//   {"ts":...,"cpu":1,"tid":4711,"comm":"curl","type":23,"name":"connect","dir":"X","params":{...}}
//
// Values are written as format_value_text() and append_json() write them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/arch.h"
#include "lib/decoder.h"
#include "lib/loss.h"

namespace morix {

enum class TimeFormat {
  kClock,     // 13:04:05.123456, local time of day to the microsecond
  kEpoch,     // 1766275445.123456789, seconds since 1970 to the nanosecond
  kRelative,  // 0.000123456, seconds since the first line rendered
};

struct LineOptions {
  bool json = false;                     // JSON lines instead of text lines
  TimeFormat time = TimeFormat::kClock;  // of text lines
  bool color = false;                    // text lines: event names bold, errors red
  // The capture's processor: the generic event's native numbers are named
  // by its table.
  Arch arch = kBuildArch;
  // Text lines: each descriptor followed by what it refers to, as strace's
  // -y shows it (1: 3</etc/hosts>), or with the inode as well, where known
  // and not in the name already (2: 3</etc/hosts<ino 1234>>). 0: plain.
  int fd_detail = 0;
};

// What a descriptor refers to, for fd_detail.
struct FdName {
  std::string_view name;
  uint64_t ino = 0;  // 0 when unknown
};
// The name of descriptor fd of thread tid, for a parameter of the call
// (result false: as it was before the call) or its result (as the call
// left it); nullopt when unknown, and the descriptor prints plain.
using FdNamer = std::function<std::optional<FdName>(int64_t tid, int64_t fd, bool result)>;

// The native call a generic `syscall` or raw-call event reports ("set_robust_list"), by
// its nativeID on the capture's processor; nullptr for other events and for
// numbers of no call.
const char* generic_call_name(const DecodedEvent& ev, Arch arch);

// An exit event of a system call whose first parameter is the call's
// result, written after the call as "= result"; the generic event carries
// the call's code there instead.
bool has_result(const DecodedEvent& ev);

// The raw-call event (syscall_raw): a call without an event of its own, with
// its argument registers and result.
bool is_raw_call(const DecodedEvent& ev);

// The integer a parameter holds (signed, unsigned or an errno value); 0
// for another kind of value and for nullptr.
int64_t int_value(const DecodedParam* p);

// The result of a call's exit event: the first parameter of events with a
// result, a raw call's `res`; nullptr for events without one.
const DecodedParam* call_result(const DecodedEvent& ev);

// Writes a call as a program that knows its arguments shows it. Text (json
// false): after the line's head, the call and its result without the
// newline ("wait4(-1, NULL, WNOHANG, NULL) = 0"); false to leave the event
// to the renderer, with nothing written. JSON: keys of its own appended
// after the event's (",\"args\":{...}"), the return value unused.
using CallWriter = std::function<bool(std::string& out, const DecodedEvent& ev, bool json)>;

// The data of a read, write or socket call (the parameter named "data")
// that holds fewer bytes than the call moved:
// cut by the snapshot length (or by the room in the ring). The call moved
// its result when that is positive; a failed write was still asked to move
// its `size`, and its buffer is captured all the same. Text lines show a cut
// buffer with "..." after it.
bool data_cut(const DecodedEvent& ev, const DecodedParam& param);

class LineRenderer {
 public:
  explicit LineRenderer(LineOptions options = {});

  // The event's line, its newline included, appended to out. comm is the
  // thread's command name as the line shows it.
  void append(std::string& out, const DecodedEvent& ev, std::string_view comm);

  // A loss notice as a JSON line of its own: {"lost":{"dr_buf":12},"cpu":0}.
  static void append_json_loss(std::string& out, const LossNotice& notice);

  const LineOptions& options() const { return options_; }
  // Names descriptors when options().fd_detail asks for it.
  void set_fd_namer(FdNamer namer) { fd_namer_ = std::move(namer); }
  // Writes the calls it knows in place of the event's own parameters.
  void set_call_writer(CallWriter writer) { call_writer_ = std::move(writer); }

 private:
  void append_fd_name(std::string& out, const DecodedParam& p, int64_t tid, bool result);
  void append_fd_number_name(std::string& out, int64_t fd, int64_t tid, bool result);
  void append_fdlist_names(std::string& out, const DecodedParam& p, int64_t tid);
  void append_text(std::string& out, const DecodedEvent& ev, std::string_view comm);
  void append_time(std::string& out, uint64_t ts);

  LineOptions options_;
  FdNamer fd_namer_;
  CallWriter call_writer_;
  std::optional<uint64_t> first_ts_;  // of the first text line, for relative times
  uint64_t clock_sec_ = 0;            // the second clock_text_ shows
  std::string clock_text_;
};

}  // namespace morix
