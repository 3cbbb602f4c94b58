// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Names of Linux's generic error numbers (1 to 133), as system calls return
// them negated.
#pragma once

#include <cstdint>
#include <string_view>

namespace morix {

inline constexpr int64_t kMaxErrno = 133;

// "ENOENT" for 2; empty for numbers outside 1..kMaxErrno and for the two
// unused numbers 41 and 58 (whose names are aliases of 11 and 35).
std::string_view errno_name(int64_t errnum);

}  // namespace morix
