// SPDX-License-Identifier: GPL-2.0-only OR MIT
// A small consumer of the morix library: opens the devices, maps the rings,
// asks for every system call, merges the CPUs' rings in time order, decodes
// each record and counts the events by type for a few seconds.
//
//   count_events [SECONDS]     (2 by default; needs the module and root)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "lib/decoder.h"
#include "lib/device.h"
#include "lib/merge.h"

extern "C" {
#include "uapi/morix_abi.h"
}

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: count_events [SECONDS]\n");
    return 2;
  }

  morix::Device device;
  if (morix::Status s = device.open(); !s) {
    std::fprintf(stderr, "count_events: %s\n", s.error().describe().c_str());
    return s.error().kind == morix::ErrorKind::kModuleNotLoaded ? 3 : 1;
  }
  // Every system call's entry and exit, and process exits.
  for (uint32_t tp : {TP_SYS_ENTER, TP_SYS_EXIT, TP_SCHED_PROCESS_EXIT})
    if (morix::Status s = device.enable_tracepoint(tp); !s) {
      std::fprintf(stderr, "count_events: %s\n", s.error().describe().c_str());
      return 1;
    }
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
    if (!device.enable_syscall(nr)) return 1;

  morix::RingMerger merger(device);
  morix::Decoder decoder;
  std::map<std::string, uint64_t> counts;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    morix::MergedRecord r;
    morix::MergeStatus status = merger.next(&r);
    if (status == morix::MergeStatus::kEmpty) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (status == morix::MergeStatus::kCorrupt) {
      std::fprintf(stderr, "count_events: ring %u: %s\n", merger.corrupt_cpu(), merger.corrupt_reason().c_str());
      continue;
    }
    auto event = decoder.decode(r.record.bytes, r.cpu);
    counts[event ? std::string(event->name) : "(undecodable)"]++;
    merger.consume();
  }

  for (const auto& [name, n] : counts) std::printf("%10llu %s\n", (unsigned long long)n, name.c_str());
  return 0;
}
