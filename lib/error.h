// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The errors of the library and the result type it returns instead of
// throwing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace morix {

// ---- errors ----------------------------------------------------------------

enum class ErrorKind {
  kModuleNotLoaded,   // no device nodes, or nodes no driver serves
  kPermissionDenied,  // EACCES / EPERM
  kBusy,              // EBUSY: a device this session has open already
  kTooManyConsumers,  // EBUSY: the module has its maximum of consumers
  kNoDevice,          // no ring to capture from (every CPU offline)
  kNotOpen,           // a command on a closed device
  kInvalid,           // a value the module or the library refuses
  kUnsupported,       // a command the module does not know, a newer file format
  kNoMemory,
  kNotFound,          // a file that is not there
  kIo,                // any other failure of a system call
  kCorrupt,           // bytes that are not what they claim to be
  kSchemaMismatch,    // records of an event table other than the library's
};

// "module not loaded", "permission denied", ...
std::string_view error_kind_name(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::kIo;
  std::string message;            // what failed, for people
  int sys_errno = 0;              // the errno behind it, 0 when none
  std::optional<uint64_t> offset; // where in a file, for kCorrupt

  // "permission denied: open /dev/morix0: Permission denied"
  std::string describe() const;
};

Error make_error(ErrorKind kind, std::string message);

// Errors of the devices: ENOENT / ENXIO mean the module is not there.
Error device_errno_error(int err, std::string what);
// Errors of ordinary files: ENOENT is kNotFound.
Error file_errno_error(int err, std::string what);

// EBUSY from opening the device at path tells two things apart only with what
// the opener knows: a first open of a new session (no device of it open yet,
// held_already false) was refused because the module has its maximum of
// consumers (max_consumers: the parameter's text, when readable); any other
// open found the device open already in this session.
Error busy_open_error(const std::string& path, bool first_of_session, bool held_already,
                      std::optional<std::string> max_consumers);

/*
 * A value or the error there is instead. The library's calls give an Error
 * (a kind and a message for people); the decoder, which refuses records at
 * millions a second, gives a DecodeStatus: Expected<DecodedEvent, DecodeStatus>.
 */
template <class T, class E = Error>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // Only when !ok().
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : error_(std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

using Status = Expected<void>;

}  // namespace morix
