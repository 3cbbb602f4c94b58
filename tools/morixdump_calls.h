// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The calls without events of their own as strace shows them: each raw-call
// event's arguments named and read by the kind the kernel gives them
// (tools/morixdump_calls.def), and its result.
//
//   wait4(-1, 0xffffd0e8, WNOHANG, NULL) = -1 ECHILD (No child processes)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/arch.h"
#include "lib/decoder.h"
#include "lib/render.h"

namespace morixdump {

// As tools/morixdump_calls.def spells them (A(FD, fd) is kFD).
enum class ArgKind : uint8_t { kFD, kPID, kSIG, kINT, kLONG, kUNS, kHEX, kPTR, kOCT, kFlags, kEnum };
enum class ResultKind : uint8_t { kDEC, kFD, kHEX, kOCT };

inline constexpr unsigned kMaxCallArgs = 6;

struct CallArg {
  const char* name = nullptr;  // nullptr past the call's arguments
  ArgKind kind = ArgKind::kHEX;
  const name_value* table = nullptr;  // kFlags, kEnum
};

struct CallRow {
  const char* name;
  ResultKind result;
  unsigned count;  // of the kernel's prototype
  CallArg args[kMaxCallArgs];

  // The arguments the row names.
  unsigned given() const;
};

// Every row, in name order.
std::span<const CallRow> call_rows();
// The row of a call name; nullptr for a call without one.
const CallRow* call_row(std::string_view name);

// The row of a raw-call event's call, by its native number on arch.
const CallRow* call_row_of(const morix::DecodedEvent& ev, morix::Arch arch);

// Argument register i (0 to 5) of a raw-call event.
uint64_t call_register(const morix::DecodedEvent& ev, unsigned i);

// The arguments of a raw-call event by its row, as parameters of their
// kinds (a descriptor as PARAM_FD, flags named by their table, ...).
void call_args(const CallRow& row, const morix::DecodedEvent& ev, std::vector<morix::DecodedParam>& out);

// Writes raw-call events by their rows for a LineRenderer (set_call_writer):
// text "name(arg, ...) = result", JSON ",\"args\":{name: value, ...}".
// Descriptors are named by namer when fd_detail asks for it.
class RawCallWriter {
 public:
  // color: the call's name bold and an error red, as the library's lines.
  RawCallWriter(morix::Arch arch, int fd_detail, bool color, morix::FdNamer namer)
      : arch_(arch), fd_detail_(fd_detail), color_(color), namer_(std::move(namer)) {}
  bool write(std::string& out, const morix::DecodedEvent& ev, bool json);

 private:
  void fd_name(std::string& out, int64_t tid, int64_t fd, bool result);

  morix::Arch arch_;
  int fd_detail_;
  bool color_;
  morix::FdNamer namer_;
  std::vector<morix::DecodedParam> args_;  // reused from call to call
};

}  // namespace morixdump
