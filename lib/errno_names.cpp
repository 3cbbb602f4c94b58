// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "lib/errno_names.h"

#include <array>

namespace morix {
namespace {

// Indexed by the error number; the numbering is the same on every
// architecture morix runs on.
constexpr std::array<std::string_view, kMaxErrno + 1> kErrnoNames{
    "",                 // 0
    "EPERM",            // 1
    "ENOENT",           // 2
    "ESRCH",            // 3
    "EINTR",            // 4
    "EIO",              // 5
    "ENXIO",            // 6
    "E2BIG",            // 7
    "ENOEXEC",          // 8
    "EBADF",            // 9
    "ECHILD",           // 10
    "EAGAIN",           // 11
    "ENOMEM",           // 12
    "EACCES",           // 13
    "EFAULT",           // 14
    "ENOTBLK",          // 15
    "EBUSY",            // 16
    "EEXIST",           // 17
    "EXDEV",            // 18
    "ENODEV",           // 19
    "ENOTDIR",          // 20
    "EISDIR",           // 21
    "EINVAL",           // 22
    "ENFILE",           // 23
    "EMFILE",           // 24
    "ENOTTY",           // 25
    "ETXTBSY",          // 26
    "EFBIG",            // 27
    "ENOSPC",           // 28
    "ESPIPE",           // 29
    "EROFS",            // 30
    "EMLINK",           // 31
    "EPIPE",            // 32
    "EDOM",             // 33
    "ERANGE",           // 34
    "EDEADLK",          // 35
    "ENAMETOOLONG",     // 36
    "ENOLCK",           // 37
    "ENOSYS",           // 38
    "ENOTEMPTY",        // 39
    "ELOOP",            // 40
    "",                 // 41: EWOULDBLOCK is EAGAIN
    "ENOMSG",           // 42
    "EIDRM",            // 43
    "ECHRNG",           // 44
    "EL2NSYNC",         // 45
    "EL3HLT",           // 46
    "EL3RST",           // 47
    "ELNRNG",           // 48
    "EUNATCH",          // 49
    "ENOCSI",           // 50
    "EL2HLT",           // 51
    "EBADE",            // 52
    "EBADR",            // 53
    "EXFULL",           // 54
    "ENOANO",           // 55
    "EBADRQC",          // 56
    "EBADSLT",          // 57
    "",                 // 58: EDEADLOCK is EDEADLK
    "EBFONT",           // 59
    "ENOSTR",           // 60
    "ENODATA",          // 61
    "ETIME",            // 62
    "ENOSR",            // 63
    "ENONET",           // 64
    "ENOPKG",           // 65
    "EREMOTE",          // 66
    "ENOLINK",          // 67
    "EADV",             // 68
    "ESRMNT",           // 69
    "ECOMM",            // 70
    "EPROTO",           // 71
    "EMULTIHOP",        // 72
    "EDOTDOT",          // 73
    "EBADMSG",          // 74
    "EOVERFLOW",        // 75
    "ENOTUNIQ",         // 76
    "EBADFD",           // 77
    "EREMCHG",          // 78
    "ELIBACC",          // 79
    "ELIBBAD",          // 80
    "ELIBSCN",          // 81
    "ELIBMAX",          // 82
    "ELIBEXEC",         // 83
    "EILSEQ",           // 84
    "ERESTART",         // 85
    "ESTRPIPE",         // 86
    "EUSERS",           // 87
    "ENOTSOCK",         // 88
    "EDESTADDRREQ",     // 89
    "EMSGSIZE",         // 90
    "EPROTOTYPE",       // 91
    "ENOPROTOOPT",      // 92
    "EPROTONOSUPPORT",  // 93
    "ESOCKTNOSUPPORT",  // 94
    "EOPNOTSUPP",       // 95
    "EPFNOSUPPORT",     // 96
    "EAFNOSUPPORT",     // 97
    "EADDRINUSE",       // 98
    "EADDRNOTAVAIL",    // 99
    "ENETDOWN",         // 100
    "ENETUNREACH",      // 101
    "ENETRESET",        // 102
    "ECONNABORTED",     // 103
    "ECONNRESET",       // 104
    "ENOBUFS",          // 105
    "EISCONN",          // 106
    "ENOTCONN",         // 107
    "ESHUTDOWN",        // 108
    "ETOOMANYREFS",     // 109
    "ETIMEDOUT",        // 110
    "ECONNREFUSED",     // 111
    "EHOSTDOWN",        // 112
    "EHOSTUNREACH",     // 113
    "EALREADY",         // 114
    "EINPROGRESS",      // 115
    "ESTALE",           // 116
    "EUCLEAN",          // 117
    "ENOTNAM",          // 118
    "ENAVAIL",          // 119
    "EISNAM",           // 120
    "EREMOTEIO",        // 121
    "EDQUOT",           // 122
    "ENOMEDIUM",        // 123
    "EMEDIUMTYPE",      // 124
    "ECANCELED",        // 125
    "ENOKEY",           // 126
    "EKEYEXPIRED",      // 127
    "EKEYREVOKED",      // 128
    "EKEYREJECTED",     // 129
    "EOWNERDEAD",       // 130
    "ENOTRECOVERABLE",  // 131
    "ERFKILL",          // 132
    "EHWPOISON",        // 133
};

}  // namespace

// Takes the positive error number, so a caller holding a kernel-style result such as -2 negates it
// first: 2 gives "ENOENT", while -2 itself gives an empty view. Empty is the one answer for
// everything without a name, whether zero, negative, past the table or a gap inside it, so callers
// that need text must supply their own fallback. The names are string literals, so the returned
// view stays valid for the life of the program and nothing is allocated.
std::string_view errno_name(int64_t errnum) {
  // The range is tested on the full 64-bit value, before any conversion. Narrowing to 32 bits
  // first would turn 4294967298 into 2 and name it "ENOENT", and a negative number cast to size_t
  // would become a huge index, which the array's operator[] does not check. The view returned here
  // has a null data pointer, unlike that of a blank row, so test the result with empty().
  if (errnum < 1 || errnum > kMaxErrno) return {};
  // The number is the index with no offset, which is why the table starts with a blank row for 0:
  // 2 picks the third row, "ENOENT". Rows 41 and 58 are blank but must stay, as removing either
  // would shift every later name down by one. The array's size is fixed by kMaxErrno: a row too
  // many does not compile, but a row too few does, leaving the last number with an empty name.
  return kErrnoNames[static_cast<size_t>(errnum)];
}

}  // namespace morix
