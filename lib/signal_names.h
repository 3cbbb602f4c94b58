// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Names of the Linux signal numbers 1 to 64 as arm64 (and the generic
// numbering) has them; the real-time ones counted from the kernel's SIGRTMIN.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace morix {

// Maps a signal number to its name by direct indexing: the number itself is the position in a
// fixed table, so the order of the rows is the only key. This constant both sizes that table and
// bounds the lookup, which keeps the index inside the array whatever number is passed in.
inline constexpr uint64_t kMaxSignal = 64;

// "SIGTERM" for 15, "SIGRTMIN+2" for 34; empty for 0 and above kMaxSignal.
inline std::string_view signal_name(uint64_t sig) {
  // One table built at compile time and shared by all callers; the views returned point at string
  // literals, so they stay valid for the whole run. The empty row 0 makes index and signal number
  // equal. Leaving out a row would shift each later name by one and leave the last slot empty
  // without a compile error.
  static constexpr std::array<std::string_view, kMaxSignal + 1> kNames{
    "",              // 0
    "SIGHUP",        // 1
    "SIGINT",        // 2
    "SIGQUIT",       // 3
    "SIGILL",        // 4
    "SIGTRAP",       // 5
    "SIGABRT",       // 6
    "SIGBUS",        // 7
    "SIGFPE",        // 8
    "SIGKILL",       // 9
    "SIGUSR1",       // 10
    "SIGSEGV",       // 11
    "SIGUSR2",       // 12
    "SIGPIPE",       // 13
    "SIGALRM",       // 14
    "SIGTERM",       // 15
    "SIGSTKFLT",     // 16
    "SIGCHLD",       // 17
    "SIGCONT",       // 18
    "SIGSTOP",       // 19
    "SIGTSTP",       // 20
    "SIGTTIN",       // 21
    "SIGTTOU",       // 22
    "SIGURG",        // 23
    "SIGXCPU",       // 24
    "SIGXFSZ",       // 25
    "SIGVTALRM",     // 26
    "SIGPROF",       // 27
    "SIGWINCH",      // 28
    "SIGIO",         // 29
    "SIGPWR",        // 30
    "SIGSYS",        // 31
    "SIGRTMIN",      // 32
    "SIGRTMIN+1",    // 33
    "SIGRTMIN+2",    // 34
    "SIGRTMIN+3",    // 35
    "SIGRTMIN+4",    // 36
    "SIGRTMIN+5",    // 37
    "SIGRTMIN+6",    // 38
    "SIGRTMIN+7",    // 39
    "SIGRTMIN+8",    // 40
    "SIGRTMIN+9",    // 41
    "SIGRTMIN+10",   // 42
    "SIGRTMIN+11",   // 43
    "SIGRTMIN+12",   // 44
    "SIGRTMIN+13",   // 45
    "SIGRTMIN+14",   // 46
    "SIGRTMIN+15",   // 47
    "SIGRTMIN+16",   // 48
    "SIGRTMIN+17",   // 49
    "SIGRTMIN+18",   // 50
    "SIGRTMIN+19",   // 51
    "SIGRTMIN+20",   // 52
    "SIGRTMIN+21",   // 53
    "SIGRTMIN+22",   // 54
    "SIGRTMIN+23",   // 55
    "SIGRTMIN+24",   // 56
    "SIGRTMIN+25",   // 57
    "SIGRTMIN+26",   // 58
    "SIGRTMIN+27",   // 59
    "SIGRTMIN+28",   // 60
    "SIGRTMIN+29",   // 61
    "SIGRTMIN+30",   // 62
    "SIGRTMIN+31",   // 63
    "SIGRTMAX",      // 64
  };
  // The bound is tested before indexing. 64 gives "SIGRTMAX" and 65 an empty view; a negative int
  // converted to the unsigned parameter becomes huge and also ends up empty.
  return sig <= kMaxSignal ? kNames[sig] : std::string_view{};
}

}  // namespace morix
