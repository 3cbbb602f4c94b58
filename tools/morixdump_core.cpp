// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "tools/morixdump_core.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/capture_file.h"
#include "lib/decoder.h"
#include "lib/loss.h"
#include "lib/merge.h"
#include "lib/proc_table.h"
#include "lib/schema_info.h"

extern "C" {
#include "capture/routing.h"
#include "capture/syscall_names.h"
#include "schema/schema.h"
}

namespace morixdump {
namespace {


struct TracepointName {
  const char* name;
  uint32_t tp;
};
constexpr TracepointName kTracepoints[] = {
    {"sys_enter", TP_SYS_ENTER},
    {"sys_exit", TP_SYS_EXIT},
    {"sched_process_exit", TP_SCHED_PROCESS_EXIT},
    {"sched_switch", TP_SCHED_SWITCH},
    {"page_fault_user", TP_PAGE_FAULT_USER},
    {"page_fault_kernel", TP_PAGE_FAULT_KERNEL},
    {"signal_deliver", TP_SIGNAL_DELIVER},
    {"sched_process_fork", TP_SCHED_PROC_FORK},
    {"sched_process_exec", TP_SCHED_PROC_EXEC},
};


}  // namespace

bool is_generic_call(uint32_t nr) {
  return nr < SYSCALL_TABLE_SIZE && !(g_syscall_table[nr].flags & UF_USED);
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
std::optional<std::vector<uint32_t>> class_numbers(const std::string& name) {
  for (const ClassName& c : kClasses) {
    if (name != c.name) continue;
    std::vector<uint32_t> out;
    for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
      const syscall_route& r = g_syscall_table[nr];
      if (!(r.flags & UF_USED) || r.exit_event >= PPM_EVENT_MAX) continue;
      uint32_t cls = g_event_info[r.exit_event].category & kClassMask;
      if (cls >= c.first && cls <= c.last) out.push_back(nr);
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::vector<uint32_t> syscall_numbers(const std::string& name) {
  if (std::optional<std::vector<uint32_t>> members = class_numbers(name)) return *members;
  std::vector<uint32_t> out;
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
    const syscall_route& r = g_syscall_table[nr];
    const char* native = syscall_name(nr);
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

int exit_code_of(const morix::Error& error) {
  using morix::ErrorKind;
  switch (error.kind) {
    case ErrorKind::kModuleNotLoaded:
    case ErrorKind::kNoDevice: return kExitModuleNotLoaded;
    case ErrorKind::kPermissionDenied: return kExitPermission;
    case ErrorKind::kBusy: return kExitBusy;
    case ErrorKind::kTooManyConsumers: return kExitTooManyConsumers;
    case ErrorKind::kSchemaMismatch: return kExitSchema;
    case ErrorKind::kNotFound:
    case ErrorKind::kCorrupt: return kExitFile;
    default: return kExitFailure;
  }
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
}  // namespace

ParseResult parse_args(int argc, const char* const* argv) {
  Options o;
  CLI::App app{"morixdump: print the system activity the morix module captures"};
  app.name("morixdump");
  std::vector<std::string> syscalls;
  app.add_option("-e,--syscalls", syscalls,
                 "system calls to trace, by name or class (%file, %net, %process, ...; comma separated)")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  std::optional<int64_t> pid;
  app.add_option("-p,--pid", pid, "show only this process")->check(CLI::PositiveNumber);
  std::optional<uint32_t> snaplen;
  app.add_option("-s,--snaplen", snaplen, "bytes of buffers captured");
  app.add_flag("--dynamic-snaplen", o.dynamic_snaplen, "let the module choose larger snaplens");
  std::optional<uint32_t> sampling;
  app.add_option("--sampling", sampling, "keep 1 of every RATIO seconds (power of two up to 128)")
      ->check(CLI::IsMember({1, 2, 4, 8, 16, 32, 64, 128}));
  app.add_flag("--drop-failed", o.drop_failed, "drop failed system calls");
  std::vector<std::string> tps;
  app.add_option("--tracepoints", tps, "tracepoints to attach (comma separated)")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  std::optional<uint64_t> count;
  app.add_option("-n,--count", count, "stop after COUNT events")->check(CLI::PositiveNumber);
  std::optional<double> duration;
  app.add_option("-d,--duration", duration, "stop after SECONDS")->check(CLI::PositiveNumber);
  app.add_flag("-c,--summary", o.summary, "print a summary table per event type instead");
  app.add_flag("-j,--json", o.json, "print JSON lines");
  app.add_option("-w,--write", o.write_file, "write the capture to FILE");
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
  } catch (const CLI::ParseError& e) {
    res.exit_code = kExitUsage;
    res.message = fmt::format("morixdump: {}\nRun with --help for the options.\n", e.what());
    return res;
  }
  syscalls = split_commas(syscalls);
  tps = split_commas(tps);
  for (const std::string& s : syscalls) {
    if (syscall_numbers(s).empty()) {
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

namespace {

bool has_prefix_name(std::string_view n, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), n) != names.end();
}

int64_t int_of(const morix::DecodedParam* p) {
  if (!p) return 0;
  if (auto* v = std::get_if<int64_t>(&p->value)) return *v;
  if (auto* v = std::get_if<uint64_t>(&p->value)) return int64_t(*v);
  if (auto* v = std::get_if<morix::ErrnoValue>(&p->value)) return v->value;
  return 0;
}

std::string str_of(const morix::DecodedParam* p) {
  if (!p) return {};
  if (auto* v = std::get_if<std::string>(&p->value)) return *v;
  return {};
}

// The native call a generic syscall event reports; nullptr for other events
// and numbers of no call.
const char* generic_call_name(const morix::DecodedEvent& ev) {
  if (ev.name != std::string_view("syscall")) return nullptr;
  const morix::DecodedParam* nr = ev.param("nativeID");
  return nr ? syscall_name(unsigned(int_of(nr))) : nullptr;
}

// Of a clone-family exit: a thread of the caller's process, or a process.
morix::ForkKind fork_kind(const morix::DecodedEvent& ev) {
  if (const morix::DecodedParam* f = ev.param("flags"))
    if (auto* fv = std::get_if<morix::FlagsValue>(&f->value))
      for (std::string_view n : fv->names)
        if (n == "CLONE_THREAD") return morix::ForkKind::kThread;
  return morix::ForkKind::kProcess;
}

// Of a clone-family exit in the child: whom the new task comes from. ptid
// is the parent of the new task, which for a thread is the parent of its
// whole process; a thread comes from its process, pid.
int64_t fork_parent(const morix::DecodedEvent& ev) {
  return int_of(ev.param(fork_kind(ev) == morix::ForkKind::kThread ? "pid" : "ptid"));
}

bool is_syscall_event(const morix::DecodedEvent& ev) {
  return ev.type < PPM_EVENT_MAX && (g_event_info[ev.type].category & CAT_SRC_SYSCALL);
}

// An exit event of a system call whose first parameter is the call's
// result; the generic event carries the call's code instead.
bool has_result(const morix::DecodedEvent& ev) {
  return ev.dir == 'X' && is_syscall_event(ev) && !ev.params.empty() && ev.name != std::string_view("syscall");
}

// NO_COLOR set to anything but the empty text.
bool no_color() {
  const char* v = std::getenv("NO_COLOR");
  return v && *v;
}

struct SummaryRow {
  uint64_t calls = 0;
  uint64_t errors = 0;
  uint64_t timed = 0;
  uint64_t total_ns = 0;
};

class Printer {
 public:
  // live: the events happen now, so threads unknown to the table can be
  // looked up under o.proc_root.
  Printer(const Options& o, const Io& io, bool live) : o_(o), io_(io) {
    if (live) live_root_ = o.proc_root;
    // A followed command is shown with its process tree, -p PID alone.
    follow_children_ = !o.command.empty();
    bool color = o.color == ColorMode::kAlways ||
                 (o.color == ColorMode::kAuto && io.out_is_tty && !no_color());
    color_ = color && !o.json;
    for (const std::string& s : o.syscalls) {
      for (uint32_t nr : syscall_numbers(s)) {
        if (is_generic_call(nr)) generic_.insert(nr);
        else names_.insert(g_event_info[g_syscall_table[nr].exit_event].name);
      }
    }
    if (o.pid) tracked_.insert(*o.pid);
  }

  void track(int64_t pid) { tracked_.insert(pid); }
  // The tool's own process: its polling is not shown.
  void exclude(int64_t pid) { self_ = pid; }
  morix::ProcTable& procs() { return procs_; }
  // Looks tid up, as printing its events would.
  void know(int64_t tid) { (void)lookup(tid); }
  // Called with each thread looked up in procfs during a live capture.
  void on_learnt(std::function<void(const morix::ProcInfo&)> f) { on_learnt_ = std::move(f); }
  uint64_t shown() const { return shown_; }
  bool done() const { return (o_.count && shown_ >= *o_.count) || out_errno_; }
  // The errno of a failed write to the output; 0 while writes succeed.
  int output_errno() const { return out_errno_; }

  // One decoded event: bookkeeping, filters, printing.
  void event(const morix::DecodedEvent& ev) {
    bool show = selected(ev);
    learn(ev);
    if (show) {
      shown_++;
      if (o_.summary) {
        count(ev);
      } else if (o_.json) {
        json_line(ev);
      } else {
        text_line(ev);
      }
    }
    // After its line, which names the thread.
    if (ev.name == std::string_view("procexit")) procs_.on_exit(ev.tid);
  }

  void loss(const morix::LossNotice& n) {
    if (o_.summary) return;  // the summary at exit has them
    if (o_.json) {
      nlohmann::ordered_json lost = nlohmann::ordered_json::object();
      for (const morix::CounterDelta& d : n.deltas) lost[std::string(d.name())] = d.delta;
      nlohmann::ordered_json j;
      j["lost"] = lost;
      j["cpu"] = n.cpu;
      put(j.dump() + "\n");
    } else {
      fmt::print(io_.err, "morixdump: lost events: {}\n", n.describe());
    }
  }

  void flush() {
    if (std::fflush(io_.out) != 0 && !out_errno_) out_errno_ = errno ? errno : EIO;
  }

  void print_summary() {
    if (!o_.summary || out_errno_) return;
    std::vector<std::pair<std::string, SummaryRow>> rows(summary_.begin(), summary_.end());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second.calls > b.second.calls; });
    put(fmt::format("{:>10} {:>8} {:>14} {:>12}  {}\n", "calls", "errors", "total usecs", "usecs/call",
                    "event"));
    uint64_t calls = 0, errors = 0, total = 0;
    for (const auto& [name, r] : rows) {
      std::string tot = r.timed ? fmt::format("{}", r.total_ns / 1000) : "-";
      std::string avg = r.timed ? fmt::format("{}", r.total_ns / r.timed / 1000) : "-";
      put(fmt::format("{:>10} {:>8} {:>14} {:>12}  {}\n", r.calls, r.errors, tot, avg, name));
      calls += r.calls;
      errors += r.errors;
      total += r.total_ns;
    }
    put(fmt::format("{:>10} {:>8} {:>14} {:>12}  {}\n", calls, errors, total / 1000, "", "total"));
  }

 private:

  bool selected(const morix::DecodedEvent& ev) {
    if (self_ > 0) {
      const morix::ProcInfo* me = lookup(ev.tid);
      if (ev.tid == self_ || (me && me->tgid == self_)) return false;
    }
    if (!names_.empty() && is_syscall_event(ev)) {
      if (ev.name == std::string_view("syscall")) {
        if (!generic_.count(uint32_t(int_of(ev.param("nativeID"))))) return false;
      } else if (!names_.count(std::string(ev.name))) {
        return false;
      }
    }
    if (tracked_.empty() && !o_.pid && o_.command.empty()) return true;
    if (tracked_.count(ev.tid)) return true;
    const morix::ProcInfo* p = lookup(ev.tid);
    if (p && (tracked_.count(p->tgid) ||
              (follow_children_ && p->ppid > 0 && tracked_.count(p->ppid)))) {
      // A thread of a tracked process, or a child process of one.
      tracked_.insert(ev.tid);
      tracked_.insert(p->tgid);
      return true;
    }
    // A new thread or process of a tracked one, seen in the child first.
    if (ev.dir == 'X' && has_prefix_name(ev.name, {"clone", "fork", "vfork", "clone3"}) &&
        int_of(ev.param("res")) == 0 && (follow_children_ || fork_kind(ev) == morix::ForkKind::kThread)) {
      int64_t parent = fork_parent(ev);
      const morix::ProcInfo* pp = procs_.find(parent);
      if (tracked_.count(parent) || (pp && tracked_.count(pp->tgid))) {
        tracked_.insert(ev.tid);
        return true;
      }
    }
    return false;
  }

  void learn(const morix::DecodedEvent& ev) {
    if (ev.dir != 'X') return;
    if (has_prefix_name(ev.name, {"clone", "fork", "vfork", "clone3"})) {
      int64_t res = int_of(ev.param("res"));
      if (res == 0) {
        procs_.on_fork(fork_parent(ev), ev.tid, str_of(ev.param("comm")), fork_kind(ev));
      } else if (res > 0 && tracked_.count(ev.tid) &&
                 (follow_children_ || fork_kind(ev) == morix::ForkKind::kThread)) {
        tracked_.insert(res);
      }
    } else if (has_prefix_name(ev.name, {"execve", "execveat"}) && int_of(ev.param("res")) == 0) {
      // The program's path: as the kernel resolved it, else as asked for,
      // else the first argument.
      std::string exe = str_of(ev.param("trusted_exepath"));
      if (exe.empty()) exe = str_of(ev.param("filename"));
      if (exe.empty()) exe = str_of(ev.param("exe"));
      procs_.on_exec(ev.tid, str_of(ev.param("comm")), exe);
    }
  }

  // The table's entry of tid; in a live capture, what procfs says of a
  // thread the table does not know.
  const morix::ProcInfo* lookup(int64_t tid) {
    if (const morix::ProcInfo* p = procs_.find(tid)) return p;
    if (live_root_.empty()) return nullptr;
    const morix::ProcInfo* p = procs_.load_from_proc(tid, live_root_);
    if (p && on_learnt_) on_learnt_(*p);
    return p;
  }

  std::string comm_of(int64_t tid) {
    const morix::ProcInfo* p = lookup(tid);
    return !p || p->comm.empty() ? std::string("?") : p->comm;
  }

  void text_line(const morix::DecodedEvent& ev) {
    std::string line;
    append_time(line, ev.timestamp_ns);
    fmt::format_to(std::back_inserter(line), " {} {} {} {} ", ev.cpu, comm_of(ev.tid), ev.tid,
                   ev.dir == 'E' ? '>' : '<');
    bool result = has_result(ev);
    if (color_) line += "\x1b[1m";
    line += ev.name;
    if (color_) line += "\x1b[0m";
    line += '(';
    bool first = true;
    for (size_t i = result ? 1 : 0; i < ev.params.size(); i++) {
      if (!first) line += ", ";
      first = false;
      line += ev.params[i].name;
      line += '=';
      morix::append_value_text(line, ev.params[i]);
    }
    if (const char* call = generic_call_name(ev)) fmt::format_to(std::back_inserter(line), " /* {} */", call);
    line += ')';
    if (result) {
      line += " = ";
      const morix::DecodedParam& r = ev.params[0];
      auto* e = std::get_if<morix::ErrnoValue>(&r.value);
      if (e && e->value < 0) {
        if (color_) line += "\x1b[31m";
        line += fmt::format("{} {}", e->value, e->name.empty() ? std::string_view("E?") : e->name);
        if (color_) line += "\x1b[0m";
      } else {
        morix::append_value_text(line, r);
      }
    }
    line += '\n';
    put(line);
  }

  void put(const std::string& line) {
    if (std::fputs(line.c_str(), io_.out) < 0 || std::ferror(io_.out)) {
      out_errno_ = errno ? errno : EIO;
    }
  }

  // The time field of a text line.
  void append_time(std::string& line, uint64_t ts) {
    uint64_t sec = ts / 1000000000u, ns = ts % 1000000000u;
    switch (o_.time) {
      case TimeFormat::kEpoch: fmt::format_to(std::back_inserter(line), "{}.{:09}", sec, ns); return;
      case TimeFormat::kRelative: {
        if (!first_ts_) first_ts_ = ts;
        uint64_t d = ts >= *first_ts_ ? ts - *first_ts_ : 0;
        fmt::format_to(std::back_inserter(line), "{}.{:09}", d / 1000000000u, d % 1000000000u);
        return;
      }
      case TimeFormat::kClock:
        if (sec != clock_sec_ || clock_text_.empty()) {
          time_t t = time_t(sec);
          struct tm tm {};
          localtime_r(&t, &tm);
          clock_sec_ = sec;
          clock_text_ = fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
        }
        fmt::format_to(std::back_inserter(line), "{}.{:06}", clock_text_, ns / 1000u);
        return;
    }
  }

  void json_line(const morix::DecodedEvent& ev) {
    std::string line = fmt::format("{{\"ts\":{},\"cpu\":{},\"tid\":{},\"comm\":{},\"type\":{},\"name\":{},"
                                   "\"dir\":\"{}\",\"params\":{{",
                                   ev.timestamp_ns, ev.cpu, ev.tid, nlohmann::json(comm_of(ev.tid)).dump(),
                                   ev.type, nlohmann::json(std::string(ev.name)).dump(), ev.dir);
    bool first = true;
    for (const morix::DecodedParam& p : ev.params) {
      if (!first) line += ',';
      first = false;
      line += nlohmann::json(std::string(p.name)).dump();
      line += ':';
      morix::append_json(line, p);
    }
    line += '}';
    if (const char* call = generic_call_name(ev)) line += fmt::format(",\"syscall\":\"{}\"", call);
    line += "}\n";
    put(line);
  }

  void count(const morix::DecodedEvent& ev) {
    // The generic event stands for many calls: a row for each.
    const char* call = generic_call_name(ev);
    std::string name = call ? fmt::format("syscall:{}", call) : std::string(ev.name);
    SummaryRow& r = summary_[name];
    if (ev.dir == 'E') {
      enters_[ev.tid] = {ev.type, ev.timestamp_ns};
      // Calls are counted at their exits; an enter without exit events counts here.
      bool has_exit = ev.type + 1u < PPM_EVENT_MAX && g_event_info[ev.type + 1].name == name;
      if (!has_exit) r.calls++;
      return;
    }
    r.calls++;
    if (has_result(ev)) {
      if (auto* e = std::get_if<morix::ErrnoValue>(&ev.params[0].value); e && e->value < 0) r.errors++;
    }
    auto it = enters_.find(ev.tid);
    if (it != enters_.end() && it->second.first + 1u == ev.type && it->second.second <= ev.timestamp_ns) {
      r.timed++;
      r.total_ns += ev.timestamp_ns - it->second.second;
      enters_.erase(it);
    }
  }

  const Options& o_;
  const Io& io_;
  bool color_ = false;
  std::set<std::string> names_;
  int64_t self_ = 0;
  std::set<uint32_t> generic_;  // numbers of named calls without events of their own
  std::unordered_set<int64_t> tracked_;
  morix::ProcTable procs_;
  uint64_t shown_ = 0;
  std::map<std::string, SummaryRow> summary_;
  std::string live_root_;  // empty: do not look threads up
  std::function<void(const morix::ProcInfo&)> on_learnt_;
  bool follow_children_ = false;
  int out_errno_ = 0;
  std::optional<uint64_t> first_ts_;  // of the first line, for relative times
  uint64_t clock_sec_ = 0;            // the second clock_text_ shows
  std::string clock_text_;
  std::unordered_map<int64_t, std::pair<uint32_t, uint64_t>> enters_;
};

void error_line(const Io& io, const std::string& what, const morix::Error& e) {
  std::string hint;
  switch (e.kind) {
    case morix::ErrorKind::kModuleNotLoaded: hint = " (is the morix module loaded? try: modprobe morix)"; break;
    case morix::ErrorKind::kPermissionDenied: hint = " (capturing needs root or CAP_SYS_ADMIN)"; break;
    case morix::ErrorKind::kTooManyConsumers:
      hint = " (other capture programs hold every consumer: stop one, or load the module with a larger max_consumers)";
      break;
    default: break;
  }
  fmt::print(io.err, "morixdump: {}: {}{}\n", what, e.describe(), hint);
}

// A write to the output failed: a reader that went away (EPIPE) ends the
// run quietly, anything else is an error.
int output_failure(const Io& io, int err) {
  if (err == 0 || err == EPIPE) return kExitOk;
  fmt::print(io.err, "morixdump: write the output: {}\n", std::strerror(err));
  return kExitFailure;
}

void loss_summary(const Io& io, morix::LossTracker& losses, const morix::DecoderStats& ds, uint64_t shown) {
  morix::RingCounters t = losses.total();
  std::string s = fmt::format("morixdump: {} events shown, {} lost", shown, t.dropped());
  if (t.dropped()) {
    s += " (";
    bool first = true;
    for (size_t i = 0; i < morix::kCounterCount; i++) {
      auto c = morix::Counter(i);
      if (!morix::is_loss_counter(c) || t[c] == 0) continue;
      if (!first) s += ' ';
      first = false;
      s += fmt::format("{} {}", morix::counter_name(c), t[c]);
    }
    s += ')';
  }
  if (ds.malformed_total()) s += fmt::format(", {} malformed records", ds.malformed_total());
  fmt::print(io.err, "{}\n", s);
}

int run_file(const Options& o, const Io& io) {
  auto reader = morix::CaptureReader::open(o.read_file);
  if (!reader) {
    error_line(io, "read " + o.read_file, reader.error());
    return exit_code_of(reader.error());
  }
  Printer printer(o, io, false);
  morix::Decoder decoder;
  morix::LossTracker losses;
  morix::CaptureEntry entry;
  morix::DecodedEvent ev;
  int rc = kExitOk;
  while (!(io.stop && io.stop->load()) && !printer.done()) {
    auto more = reader->next(&entry);
    if (!more) {
      error_line(io, "read " + o.read_file, more.error());
      rc = exit_code_of(more.error());
      break;
    }
    if (!*more) break;
    if (entry.kind == morix::CaptureEntry::Kind::kThread) {
      printer.procs().put(entry.thread);
      continue;
    }
    if (entry.kind == morix::CaptureEntry::Kind::kLoss) {
      losses.account(entry.loss);
      printer.loss(entry.loss);
      continue;
    }
    if (decoder.decode_into(entry.record.bytes, entry.cpu, ev) != morix::DecodeStatus::kOk) continue;
    printer.event(ev);
  }
  printer.print_summary();
  printer.flush();
  if (rc == kExitOk) rc = output_failure(io, printer.output_errno());
  loss_summary(io, losses, decoder.stats(), printer.shown());
  return rc;
}

// The process is there and has not exited: a zombie, which waits for its
// parent to reap it, has ended.
bool process_exists(const std::string& proc_root, int64_t pid) {
  std::filesystem::path dir = std::filesystem::path(proc_root) / std::to_string(pid);
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return false;
  std::FILE* f = std::fopen((dir / "stat").c_str(), "r");
  if (!f) return true;  // no state to tell
  char buf[512];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string_view stat(buf, n);
  // "pid (comm) S ...": the comm may hold ") ", the state follows the last.
  size_t close = stat.rfind(") ");
  if (close == std::string_view::npos || close + 2 >= stat.size()) return true;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

// A command started stopped at a gate: it runs exec once released.
struct Child {
  pid_t pid = -1;
  int gate = -1;
};

Child spawn_gated(const std::vector<std::string>& cmd, const Io& io) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (pid == 0) {
    close(fds[1]);
    char c;
    if (read(fds[0], &c, 1) != 1) _exit(127);
    // What the tool changed for itself is not the command's.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    std::vector<char*> argv;
    for (const std::string& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    fmt::print(io.err, "morixdump: cannot run {}: {}\n", cmd[0], std::strerror(errno));
    _exit(127);
  }
  close(fds[0]);
  return {pid, fds[1]};
}

}  // namespace

int run(const Options& o, morix::Device* device, const Io& io) {
  if (!o.read_file.empty()) return run_file(o, io);
  if (o.pid && !o.proc_root.empty() && !process_exists(o.proc_root, *o.pid)) {
    fmt::print(io.err, "morixdump: no process {}\n", *o.pid);
    return kExitUsage;
  }
  if (!device) {
    fmt::print(io.err, "morixdump: no device\n");
    return kExitFailure;
  }
  if (morix::Status s = device->open(); !s) {
    error_line(io, "open the devices", s.error());
    return exit_code_of(s.error());
  }
  struct Closer {
    morix::Device* d;
    ~Closer() { d->close(); }
  } closer{device};

  if (auto v = device->versions(); v) {
    if (morix::Status s = morix::check_driver_versions(*v); !s) {
      error_line(io, "module", s.error());
      return exit_code_of(s.error());
    }
  }

  auto configure = [&](morix::Status s, std::string_view what) {
    if (!s) error_line(io, std::string(what), s.error());
    return s.ok();
  };
  // System calls: the named ones, or all.
  std::set<uint32_t> wanted;
  for (const std::string& n : o.syscalls) {
    std::vector<uint32_t> nrs = syscall_numbers(n);
    if (nrs.empty()) {
      fmt::print(io.err, "morixdump: unknown system call '{}'\n", n);
      return kExitUsage;
    }
    wanted.insert(nrs.begin(), nrs.end());
  }
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
    bool on = o.syscalls.empty() || wanted.count(nr);
    morix::Status s = on ? device->enable_syscall(nr) : device->disable_syscall(nr);
    if (!configure(std::move(s), fmt::format("set system call {}", nr))) return kExitFailure;
  }
  std::vector<uint32_t> tps;
  if (o.tracepoints.empty()) {
    tps = {TP_SYS_ENTER, TP_SYS_EXIT, TP_SCHED_PROCESS_EXIT};
  } else {
    for (const std::string& t : o.tracepoints) {
      auto tp = tracepoint_by_name(t);
      if (!tp) {
        fmt::print(io.err, "morixdump: unknown tracepoint '{}'\n", t);
        return kExitUsage;
      }
      tps.push_back(*tp);
    }
  }
  for (uint32_t tp : tps)
    if (!configure(device->enable_tracepoint(tp), fmt::format("attach tracepoint {}", tp))) return kExitFailure;
  if (o.snaplen && !configure(device->set_snaplen(*o.snaplen), "set the snaplen")) return kExitUsage;
  if (o.dynamic_snaplen && !configure(device->set_dynamic_snaplen(true), "set dynamic snaplen")) return kExitFailure;
  if (o.sampling && !configure(device->enable_dropping_mode(*o.sampling), "set sampling")) return kExitUsage;
  if (o.drop_failed && !configure(device->set_drop_failed(true), "set drop-failed")) return kExitFailure;

  std::optional<morix::CaptureWriter> writer;
  if (!o.write_file.empty()) {
    morix::DriverVersions v;
    if (auto vv = device->versions(); vv) v = *vv;
    auto w = morix::CaptureWriter::create(o.write_file, morix::CaptureHeader::of(v, device->possible_cpus()));
    if (!w) {
      error_line(io, "write " + o.write_file, w.error());
      return kExitFile;
    }
    writer.emplace(std::move(*w));
  }

  Printer printer(o, io, true);
  if (!o.proc_root.empty()) (void)printer.procs().seed_from_proc(o.proc_root);
  // The file names the threads, so that it reads back with command names
  // elsewhere: those known now, and those looked up later.
  bool write_failed = false;
  auto write_thread = [&](const morix::ProcInfo& t) {
    if (!writer || write_failed) return;
    if (morix::Status s = writer->write_thread(t); !s) {
      error_line(io, "write " + o.write_file, s.error());
      write_failed = true;
    }
  };
  for (const morix::ProcInfo& t : printer.procs().snapshot()) write_thread(t);
  printer.on_learnt(write_thread);
  if (io.exclude_self) printer.exclude(getpid());

  Child child;
  if (!o.command.empty()) {
    child = spawn_gated(o.command, io);
    if (child.pid < 0) {
      fmt::print(io.err, "morixdump: cannot start {}: {}\n", o.command[0], std::strerror(errno));
      return kExitFailure;
    }
    printer.track(child.pid);
    // Released once the capture is set up, so its first calls are seen.
    bool released = write(child.gate, "x", 1) == 1;
    close(child.gate);
    if (!released) fmt::print(io.err, "morixdump: cannot release {}: {}\n", o.command[0], std::strerror(errno));
  }

  if (io.on_ready) io.on_ready();
  morix::RingMerger merger(*device);
  morix::LossTracker losses(device->rings());
  morix::Decoder decoder;
  morix::DecodedEvent ev;
  auto start = std::chrono::steady_clock::now();
  int rc = kExitOk;
  bool child_done = false;
  bool target_gone = false;
  constexpr auto kLossPollInterval = std::chrono::milliseconds(250);
  auto last_loss_poll = std::chrono::steady_clock::now() - kLossPollInterval;
  int child_status = 0;

  auto poll_losses = [&] {
    for (const morix::LossNotice& n : losses.poll()) {
      printer.loss(n);
      if (writer) (void)writer->write_loss(n);
    }
  };

  while (!printer.done()) {
    if (io.stop && io.stop->load()) break;
    if (o.duration && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= *o.duration)
      break;
    morix::MergedRecord rec;
    morix::MergeStatus st = merger.next(&rec);
    if (st == morix::MergeStatus::kRecord) {
      if (writer) {
        // A thread looked up for this record goes into the file before it.
        printer.know(rec.record.header.thread_id);
        if (morix::Status s = writer->write_record(rec.cpu, rec.record.bytes); !s) {
          error_line(io, "write " + o.write_file, s.error());
          rc = kExitFile;
          writer.reset();
          break;
        }
      }
      if (decoder.decode_into(rec.record.bytes, rec.cpu, ev) == morix::DecodeStatus::kOk) printer.event(ev);
      merger.consume();
      continue;
    }
    if (st == morix::MergeStatus::kCorrupt) {
      fmt::print(io.err, "morixdump: ring of cpu {} is corrupt ({}), left out\n", merger.corrupt_cpu(),
                 merger.corrupt_reason());
      continue;
    }
    // Losses are looked at while idle, a few times a second: each notice
    // sums what moved since the one before.
    if (auto now = std::chrono::steady_clock::now(); now - last_loss_poll >= kLossPollInterval) {
      poll_losses();
      last_loss_poll = now;
    }
    if (child_done || target_gone || io.stop_when_drained) break;
    if (child.pid > 0) {
      pid_t w = waitpid(child.pid, &child_status, WNOHANG);
      if (w == child.pid) {
        child_done = true;  // one more pass to drain what it left
        continue;
      }
    }
    // -p: the capture ends with the process, as strace's does.
    if (o.pid && !o.proc_root.empty() && !process_exists(o.proc_root, *o.pid)) {
      fmt::print(io.err, "morixdump: process {} has ended\n", *o.pid);
      target_gone = true;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  poll_losses();
  printer.print_summary();
  printer.flush();
  if (rc == kExitOk) rc = output_failure(io, printer.output_errno());
  if (write_failed) rc = kExitFile;
  if (writer) {
    if (morix::Status s = writer->close(); !s) {
      error_line(io, "write " + o.write_file, s.error());
      rc = kExitFile;
    }
  }
  loss_summary(io, losses, decoder.stats(), printer.shown());
  if (child.pid > 0) {
    if (!child_done) {
      kill(child.pid, SIGTERM);
      waitpid(child.pid, &child_status, 0);
    }
    if (rc == kExitOk) {
      if (WIFEXITED(child_status)) rc = WEXITSTATUS(child_status);
      else if (WIFSIGNALED(child_status)) rc = 128 + WTERMSIG(child_status);
    }
  }
  return rc;
}

}  // namespace morixdump
