// SPDX-License-Identifier: GPL-2.0-only OR MIT
// morixdump's logic, apart from main(): option parsing, the capture loop
// over a Device or a capture file, and the printing of events.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/arch.h"
#include "lib/device.h"
#include "lib/render.h"

namespace morixdump {

// Exit codes; a followed command's own status otherwise.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,         // anything else that went wrong
  kExitUsage = 2,           // a bad option or value
  kExitModuleNotLoaded = 3,
  kExitPermission = 4,
  kExitBusy = 5,            // a device this process has open already
  kExitFile = 6,            // a capture file that cannot be read or written
  kExitSchema = 7,          // module or file of another event table
  kExitTooManyConsumers = 8,  // the module serves its maximum of consumers
};

enum class ColorMode { kAuto, kAlways, kNever };
// --time: clock (the default), epoch or relative, as the library renders them.
using TimeFormat = morix::TimeFormat;

// -e status=: which calls are shown by how they ended.
enum StatusBits : uint32_t {
  kStatusSuccessful = 1u << 0,   // returned 0 or more (or no result at all)
  kStatusFailed = 1u << 1,       // returned an error
  kStatusUnfinished = 1u << 2,   // the enter half, shown on its own line
  kStatusAll = kStatusSuccessful | kStatusFailed | kStatusUnfinished,
};

// -S: the order of the -c table.
enum class SortKey { kTime, kAvgTime, kCalls, kErrors, kName, kNothing };

struct Options {
  // -e trace=SET / -e SET, each as given: names, %classes, /regexes, with
  // a leading ! negating the whole set. Several add up.
  std::vector<std::string> syscalls;
  uint32_t status = kStatusAll;          // -e status=, -z, -Z
  std::vector<std::string> paths;        // -P
  std::vector<int64_t> pids;             // -p, each with its children
  std::vector<uint32_t> uids;            // --uid
  std::vector<std::string> comms;        // --comm
  std::string cgroup;                    // --cgroup, as under the cgroup v2 root
  std::vector<std::string> command;      // -- CMD ARGS...
  std::optional<uint32_t> snaplen;       // -s
  bool dynamic_snaplen = false;
  std::optional<uint32_t> sampling;      // --sampling
  bool drop_failed = false;
  // The calls without events of their own with their arguments and result
  // (the module's raw calls); --no-raw-calls: as the generic event.
  bool raw_calls = true;
  std::vector<std::string> tracepoints;  // --tracepoints (empty: defaults)
  std::optional<uint64_t> count;         // -n
  std::optional<double> duration;        // -d
  bool summary = false;                  // -c or -C
  bool summary_and_lines = false;        // -C
  SortKey sort = SortKey::kTime;         // -S
  bool durations = false;                // -T
  bool json = false;                     // -j
  std::string output_file;               // -o
  bool per_process = false;              // -ff with -o: FILE.TID
  int fd_detail = 0;                     // -y: 1, -yy: 2
  std::string write_file;                // -w
  bool print = false;                    // --print: lines as well with -w
  std::string read_file;                 // -r
  ColorMode color = ColorMode::kAuto;
  TimeFormat time = TimeFormat::kClock;
  std::string proc_root = "/proc";       // empty: do not seed the process table
  // Where --cgroup's group is looked up for the module's selection (its
  // directory's inode number is the cgroup's id); empty: --cgroup filters in
  // user space only.
  std::string cgroup_root = "/sys/fs/cgroup";
};

struct ParseResult {
  std::optional<Options> options;  // nullopt: exit with exit_code
  int exit_code = kExitOk;
  std::string message;             // for stdout (help) or stderr (errors)
};

// argv as main() gets it.
ParseResult parse_args(int argc, const char* const* argv);

// The native numbers on arch of the system call name: those whose routing row
// reports through an exit event of that name, or of calls reported through
// the generic event by their native names. A name starting with % is a class
// of calls: strace's classes (%file, %process, %net, %desc, ...) by call
// name, or the event table's categories (%io, %read, %write, %user, ...).
// Empty when there is none.
std::vector<uint32_t> syscall_numbers(const std::string& name, morix::Arch arch);
// "%file", "%net", ...
std::vector<std::string_view> syscall_class_names();
// The strace-style classes of a call name ("%file", "%desc"); empty for a
// name of no class.
std::vector<std::string_view> strace_classes_of(std::string_view call);
// Every call name of the class table, for its checks.
std::vector<std::string_view> class_table_calls();

// The native numbers one -e trace= set selects on arch ("openat,%net",
// "!read", "/^sen"). false with *error set for a name, class or regex of no
// call; "?name" ignores a name unknown there.
bool select_calls(const std::string& set, morix::Arch arch, std::set<uint32_t>* out, std::string* error);

// The calls that have an enter event as well as an exit event, which -T
// and -c time.
std::vector<std::string_view> calls_with_enter_events();

// The names closest to a mistyped call name, at most three.
std::vector<std::string> closest_call_names(std::string_view name);

// The call has no events of its own: the module reports it through the
// generic event, whose nativeID is the number. syscall_numbers() knows the
// names of a few such calls.
bool is_generic_call(uint32_t nr, morix::Arch arch);

// The tracepoint enum value of "sys_enter", "sched_switch", ...
std::optional<uint32_t> tracepoint_by_name(const std::string& name);

// The signal state a process was started with: every disposition and the
// mask. morixdump takes it before it sets its own handlers, so that a
// followed command starts with what morixdump itself was given.
struct SignalState {
  sigset_t mask;
  struct sigaction actions[NSIG];
  bool have[NSIG] = {};  // actions[sig] was read
};
SignalState current_signal_state();
// Sets every disposition and the mask to those of state; async-signal-safe,
// for the child between fork and exec.
void restore_signal_state(const SignalState& state);

// Where a run prints, and when it stops besides its own limits.
struct Io {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Set from outside (a signal handler) to stop.
  const std::atomic<bool>* stop = nullptr;
  // Stop once every ring is empty (tests: events fired before the run).
  bool stop_when_drained = false;
  // Leave out the events of this process (the tool's own polling).
  bool exclude_self = false;
  // Called once the capture is configured, before the first read (tests:
  // fire the system calls to be seen).
  std::function<void()> on_ready;
  // Colour when asked for with kAuto (out is a terminal, NO_COLOR unset).
  bool out_is_tty = false;
  // What a followed command gets back before exec; nullptr: the caller left
  // its signal state as it was given, and the command inherits it as it is.
  const SignalState* start_signals = nullptr;
};

// The exit code of an error of the library.
int exit_code_of(const morix::Error& error);

// A capture from device (which run() opens), or, with options.read_file,
// from that file (device unused, may be nullptr). Returns the exit code.
int run(const Options& options, morix::Device* device, const Io& io);

}  // namespace morixdump
