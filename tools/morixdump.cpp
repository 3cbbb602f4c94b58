// SPDX-License-Identifier: GPL-2.0-only OR MIT
// morixdump: prints the events the morix module captures.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>

#include "lib/device.h"
#include "tools/morixdump_core.h"

namespace {
std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop.store(true); }
}  // namespace

int main(int argc, char** argv) {
  morixdump::ParseResult parsed = morixdump::parse_args(argc, argv);
  if (!parsed.options) {
    std::fputs(parsed.message.c_str(), parsed.exit_code == 0 ? stdout : stderr);
    return parsed.exit_code;
  }
  // Before the handlers below: a followed command gets it back.
  static const morixdump::SignalState start_signals = morixdump::current_signal_state();
  bool tty = isatty(STDOUT_FILENO);
  if (!tty) setvbuf(stdout, nullptr, _IOLBF, 0);

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  morixdump::Io io;
  io.stop = &g_stop;
  io.out_is_tty = tty;
  io.exclude_self = true;
  io.start_signals = &start_signals;
  morix::Device device;
  try {
    return morixdump::run(*parsed.options, &device, io);
  } catch (const std::exception& e) {
    // Nothing on the way is meant to throw; if something does, say what
    // rather than abort, and let the devices close as the stack unwinds.
    std::fprintf(stderr, "morixdump: %s\n", e.what());
    return morixdump::kExitFailure;
  }
}
