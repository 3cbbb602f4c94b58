// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The processors whose native system-call numbers the library names, and
// the one this library is built for. Records carry native numbers (the
// generic event's nativeID, the numbers the session's settings take), which
// mean different calls on different processors: a capture is read by the
// table of the processor it was made on.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

extern "C" {
#include "uapi/morix_routing.h"
}

namespace morix {

using Arch = morix_syscall_arch;

// The processor this library is built for: a live capture's, as the module
// runs on the same machine. The only place user space asks the compiler.
#if defined(__aarch64__)
inline constexpr Arch kBuildArch = MORIX_SYSCALLS_ARM64;
#elif defined(__x86_64__)
inline constexpr Arch kBuildArch = MORIX_SYSCALLS_X86_64;
#else
#error "the morix library knows the system calls of arm64 and x86_64 only"
#endif

// Each processor once: its name as `uname -m` says it and its ELF machine
// number (the e_machine of its programs), which capture files store.
struct ArchInfo {
  Arch arch;
  std::string_view name;
  uint16_t elf_machine;
};
inline constexpr ArchInfo kArches[] = {
    {MORIX_SYSCALLS_ARM64, "arm64", 183},
    {MORIX_SYSCALLS_X86_64, "x86_64", 62},
};

inline std::string_view arch_name(Arch a) {
  for (const ArchInfo& i : kArches)
    if (i.arch == a) return i.name;
  return "?";
}

inline uint16_t arch_elf_machine(Arch a) {
  for (const ArchInfo& i : kArches)
    if (i.arch == a) return i.elf_machine;
  return 0;
}

inline std::optional<Arch> arch_of_elf_machine(uint16_t machine) {
  for (const ArchInfo& i : kArches)
    if (i.elf_machine == machine) return i.arch;
  return std::nullopt;
}

}  // namespace morix
