// SPDX-License-Identifier: GPL-2.0-only OR MIT
// morixdump's options, and the names it takes for system calls, classes of
// them and tracepoints.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <fmt/format.h>

#include "tools/morixdump_core.h"

extern "C" {
#include "uapi/morix_abi.h"
#include "uapi/morix_routing.h"
#include "uapi/morix_syscall_names.h"
#include "schema/schema.h"
}

namespace morixdump {
namespace {

struct TracepointName {
  const char* name;
  uint32_t tp;
};
// As the module attaches them: "sys_enter", "sched_switch", ...
constexpr TracepointName kTracepoints[] = {
#define MORIX_TP_NAME(id, nr, name) {name, id},
    MORIX_TRACEPOINTS(MORIX_TP_NAME)
#undef MORIX_TP_NAME
};

}  // namespace

bool is_generic_call(uint32_t nr, morix::Arch arch) {
  const syscall_route* r = syscall_route_of(arch, nr);
  return r && !(r->flags & UF_USED);
}

namespace {

// Classes of system calls, named as strace names its own: %file, %net...
struct ClassName {
  const char* name;
  uint32_t first, last;  // the event category class values it takes
};
constexpr ClassName kClasses[] = {
    {"%file", CAT_FILE, CAT_FILE},
    {"%net", CAT_NET, CAT_NET},
    {"%network", CAT_NET, CAT_NET},
    {"%ipc", CAT_IPC, CAT_IPC},
    {"%memory", CAT_MEMORY, CAT_MEMORY},
    {"%process", CAT_PROCESS, CAT_PROCESS},
    {"%sleep", CAT_SLEEP, CAT_SLEEP},
    {"%system", CAT_SYSTEM, CAT_SYSTEM},
    {"%signal", CAT_SIGNAL, CAT_SIGNAL},
    {"%user", CAT_USER, CAT_USER},
    {"%time", CAT_TIME, CAT_TIME},
    {"%io", CAT_IO_READ, CAT_IO_OTHER},
    {"%read", CAT_IO_READ, CAT_IO_READ},
    {"%write", CAT_IO_WRITE, CAT_IO_WRITE},
    {"%wait", CAT_WAIT, CAT_WAIT},
    {"%other", CAT_OTHER, CAT_OTHER},
};
// The class bits of a category, without its source bits.
constexpr uint32_t kClassMask = 0xff;

}  // namespace

std::vector<std::string_view> syscall_class_names() {
  std::vector<std::string_view> out;
  for (const ClassName& c : kClasses) out.push_back(c.name);
  return out;
}

namespace {

// The calls of a class: those whose exit event is of it.
std::optional<std::vector<uint32_t>> class_numbers(const std::string& name, morix::Arch arch) {
  for (const ClassName& c : kClasses) {
    if (name != c.name) continue;
    std::vector<uint32_t> out;
    for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
      const syscall_route& r = *syscall_route_of(arch, nr);
      if (!(r.flags & UF_USED) || r.exit_event >= PPM_EVENT_MAX) continue;
      uint32_t cls = g_event_info[r.exit_event].category & kClassMask;
      if (cls >= c.first && cls <= c.last) out.push_back(nr);
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::vector<uint32_t> syscall_numbers(const std::string& name, morix::Arch arch) {
  if (std::optional<std::vector<uint32_t>> members = class_numbers(name, arch)) return *members;
  std::vector<uint32_t> out;
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
    const syscall_route& r = *syscall_route_of(arch, nr);
    const char* native = syscall_name_of(arch, nr);
    if (!(r.flags & UF_USED)) {
      // Reported through the generic event, which carries the number.
      if (native && name == native) out.push_back(nr);
      continue;
    }
    if (r.exit_event >= PPM_EVENT_MAX) continue;
    if (name == g_event_info[r.exit_event].name || (native && name == native)) out.push_back(nr);
  }
  return out;
}

std::optional<uint32_t> tracepoint_by_name(const std::string& name) {
  for (const TracepointName& t : kTracepoints)
    if (name == t.name) return t.tp;
  return std::nullopt;
}

namespace {
// "a,b" "c" -> a b c
std::vector<std::string> split_commas(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const std::string& s : in) {
    size_t pos = 0;
    while (pos <= s.size()) {
      size_t comma = s.find(',', pos);
      if (comma == std::string::npos) comma = s.size();
      if (comma > pos) out.push_back(s.substr(pos, comma - pos));
      pos = comma + 1;
    }
  }
  return out;
}

// An option that takes a value each time it is given: -e a -e b,c.
CLI::Option* add_list_option(CLI::App& app, const char* names, std::vector<std::string>& into,
                             const char* help) {
  return app.add_option(names, into, help)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace

ParseResult parse_args(int argc, const char* const* argv) {
  Options o;
  CLI::App app{"morixdump: print the system activity the morix module captures"};
  app.name("morixdump");
  app.set_version_flag("--version", "morixdump " MORIX_DRIVER_VERSION ", for module API " MORIX_API_VERSION_TEXT
                                    " and schema " MORIX_SCHEMA_VERSION_TEXT);
  std::vector<std::string> syscalls;
  add_list_option(app, "-e,--syscalls", syscalls,
                  "system calls to trace, by name or class (%file, %net, %process, ...; comma separated)");
  std::optional<int64_t> pid;
  app.add_option("-p,--pid", pid, "show only this process and its threads, until it ends")->check(CLI::PositiveNumber);
  std::optional<uint32_t> snaplen;
  app.add_option("-s,--snaplen", snaplen, "bytes of buffers captured");
  app.add_flag("--dynamic-snaplen", o.dynamic_snaplen, "let the module choose larger snaplens");
  std::optional<uint32_t> sampling;
  app.add_option("--sampling", sampling,
                 "record the first 1/RATIO of each second and drop the rest, but for calls the "
                 "module always keeps (RATIO a power of two up to 128)")
      ->check(CLI::IsMember({1, 2, 4, 8, 16, 32, 64, 128}));
  app.add_flag("--drop-failed", o.drop_failed, "drop failed system calls");
  std::vector<std::string> tps;
  add_list_option(app, "--tracepoints", tps, "tracepoints to attach (comma separated)");
  std::optional<uint64_t> count;
  app.add_option("-n,--count", count, "stop after COUNT events")->check(CLI::PositiveNumber);
  std::optional<double> duration;
  app.add_option("-d,--duration", duration, "stop after SECONDS")->check(CLI::PositiveNumber);
  app.add_flag("-c,--summary", o.summary, "print a summary table per event type instead");
  app.add_flag("-j,--json", o.json, "print JSON lines");
  app.add_flag("-y", o.fd_detail,
               "print what each descriptor refers to: 3</etc/hosts>; -yy adds the inode where known");
  app.add_option("-w,--write", o.write_file, "write the capture to FILE instead of printing it");
  app.add_flag("--print", o.print, "with -w, print the events as well");
  app.add_option("-r,--read", o.read_file, "read a capture FILE instead of the devices");
  std::string time = "clock";
  app.add_option("--time", time,
                 "time of text lines: clock (local time of day), epoch (seconds since 1970) or relative "
                 "(seconds since the first line)")
      ->check(CLI::IsMember({"clock", "epoch", "relative"}));
  std::string color = "auto";
  app.add_option("--color", color, "colour: auto, always or never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  std::vector<std::string> command;
  app.add_option("command", command, "command to run and follow (after --)");
  app.allow_extras(false);
  app.positionals_at_end(true);

  ParseResult res;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    res.exit_code = kExitOk;
    res.message = app.help();
    return res;
  } catch (const CLI::CallForVersion& v) {
    res.exit_code = kExitOk;
    res.message = std::string(v.what()) + "\n";
    return res;
  } catch (const CLI::ParseError& e) {
    res.exit_code = kExitUsage;
    res.message = fmt::format("morixdump: {}\nRun with --help for the options.\n", e.what());
    return res;
  }
  syscalls = split_commas(syscalls);
  tps = split_commas(tps);
  // Which processor's calls the names are of is known once the capture or
  // the file is open (run() checks again): here a name of any will do.
  for (const std::string& s : syscalls) {
    bool known = false;
    for (const morix::ArchInfo& a : morix::kArches) known = known || !syscall_numbers(s, a.arch).empty();
    if (!known) {
      res.exit_code = kExitUsage;
      res.message = s.starts_with('%')
                        ? fmt::format("morixdump: unknown class of system calls '{}' (classes: {})\n", s,
                                      fmt::join(syscall_class_names(), " "))
                        : fmt::format("morixdump: unknown system call '{}' (or one without events of its own)\n", s);
      return res;
    }
  }
  for (const std::string& t : tps) {
    if (!tracepoint_by_name(t)) {
      res.exit_code = kExitUsage;
      res.message = fmt::format("morixdump: unknown tracepoint '{}'\n", t);
      return res;
    }
  }
  if (pid && !command.empty()) {
    res.exit_code = kExitUsage;
    res.message = "morixdump: -p and a command exclude each other\n";
    return res;
  }
  if (!o.read_file.empty() && (!command.empty() || !o.write_file.empty())) {
    res.exit_code = kExitUsage;
    res.message = "morixdump: -r does not go with -w or a command\n";
    return res;
  }
  o.syscalls = std::move(syscalls);
  o.pid = pid;
  o.snaplen = snaplen;
  o.sampling = sampling;
  o.tracepoints = std::move(tps);
  o.count = count;
  o.duration = duration;
  o.command = std::move(command);
  o.time = time == "epoch" ? TimeFormat::kEpoch : time == "relative" ? TimeFormat::kRelative : TimeFormat::kClock;
  o.color = color == "always" ? ColorMode::kAlways : color == "never" ? ColorMode::kNever : ColorMode::kAuto;
  res.options = std::move(o);
  return res;
}

}  // namespace morixdump
