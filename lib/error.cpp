// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "lib/error.h"

#include <cerrno>
#include <cstring>

namespace morix {

// Turns failures into Error values: a kind for callers to branch on, a message for people and the
// errno behind it. Callers that hold an errno go through device_errno_error or file_errno_error,
// which choose the kind by where the number came from and share errno_error for the text. EBUSY
// from an open goes to busy_open_error instead, because the number alone cannot tell its two
// causes apart. describe() later puts the name of the kind before the message.
std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kModuleNotLoaded: return "module not loaded";
    case ErrorKind::kPermissionDenied: return "permission denied";
    case ErrorKind::kBusy: return "device busy";
    case ErrorKind::kTooManyConsumers: return "maximum consumers reached";
    case ErrorKind::kNoDevice: return "no device";
    case ErrorKind::kNotOpen: return "not open";
    case ErrorKind::kInvalid: return "invalid";
    case ErrorKind::kUnsupported: return "unsupported";
    case ErrorKind::kNoMemory: return "out of memory";
    case ErrorKind::kNotFound: return "not found";
    case ErrorKind::kIo: return "i/o error";
    case ErrorKind::kCorrupt: return "corrupt";
    case ErrorKind::kSchemaMismatch: return "schema mismatch";
  }
  // The switch has no default, so a compiler can warn about a kind without a name; a value cast
  // from outside the enum still ends here.
  return "unknown error";
}

std::string Error::describe() const {
  std::string out(error_kind_name(kind));
  if (!message.empty()) out += ": " + message;
  return out;
}

namespace {

Error errno_error(ErrorKind kind, int err, std::string what) {
  Error e;
  e.kind = kind;
  e.sys_errno = err;
  e.message = std::move(what) + ": " + strerrordesc_np(err);
  return e;
}

}  // namespace

Error make_error(ErrorKind kind, std::string message) {
  Error e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

Error device_errno_error(int err, std::string what) {
  ErrorKind kind;
  switch (err) {
    case ENOENT:
    case ENXIO: kind = ErrorKind::kModuleNotLoaded; break;
    case EACCES:
    case EPERM: kind = ErrorKind::kPermissionDenied; break;
    case EBUSY: kind = ErrorKind::kBusy; break;
    case ENODEV: kind = ErrorKind::kNoDevice; break;
    case EINVAL: kind = ErrorKind::kInvalid; break;
    // ENOTTY is the kernel's usual answer to an ioctl a driver does not know; it has nothing to do
    // with terminals here.
    case ENOTTY: kind = ErrorKind::kUnsupported; break;
    case ENOMEM: kind = ErrorKind::kNoMemory; break;
    default: kind = ErrorKind::kIo; break;
  }
  return errno_error(kind, err, std::move(what));
}

Error busy_open_error(const std::string& path, bool first_of_session, bool held_already,
                      std::optional<std::string> max_consumers) {
  Error e;
  e.sys_errno = EBUSY;
  if (first_of_session && !held_already) {
    e.kind = ErrorKind::kTooManyConsumers;
    e.message = "open " + path;
    // The text may still end in the newline of the file it was read from, so "16\n" is trimmed to
    // read "is 16)". Without a value the message ends after the path.
    if (max_consumers) {
      while (!max_consumers->empty() && max_consumers->back() == '\n') max_consumers->pop_back();
      e.message += " (module parameter max_consumers is " + *max_consumers + ")";
    }
  } else {
    e.kind = ErrorKind::kBusy;
    e.message = "open " + path + ": this process has it open already";
  }
  return e;
}

Error file_errno_error(int err, std::string what) {
  ErrorKind kind;
  switch (err) {
    // Unlike for devices, a missing path is an ordinary kNotFound here, and ENXIO or EBUSY have no
    // case of their own and become kIo.
    case ENOENT: kind = ErrorKind::kNotFound; break;
    case EACCES:
    case EPERM: kind = ErrorKind::kPermissionDenied; break;
    case ENOMEM: kind = ErrorKind::kNoMemory; break;
    default: kind = ErrorKind::kIo; break;
  }
  return errno_error(kind, err, std::move(what));
}

}  // namespace morix
