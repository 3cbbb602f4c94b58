// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "tools/morixdump_printer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/schema_info.h"

extern "C" {
#include "uapi/morix_routing.h"
#include "uapi/morix_syscall_names.h"
#include "schema/schema.h"
}

namespace morixdump {
namespace {

template <class T>
void append_int(std::string& out, T v) {
  fmt::format_int f(v);
  out.append(f.data(), f.size());
}

// v with at least width digits, zeros in front.
void append_padded(std::string& out, uint64_t v, size_t width) {
  fmt::format_int f(v);
  if (f.size() < width) out.append(width - f.size(), '0');
  out.append(f.data(), f.size());
}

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

}  // namespace

Printer::Printer(const Options& o, const Io& io, bool live) : o_(o), io_(io) {
  if (live) live_root_ = o.proc_root;
  // A followed command is shown with its process tree, -p PID alone.
  follow_children_ = !o.command.empty();
  // As tcpdump -w: the capture goes to the file, not to the screen.
  quiet_ = !o.write_file.empty() && !o.print;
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

bool Printer::event(const morix::DecodedEvent& ev) {
  bool show = selected(ev);
  learn(ev);
  if (show) {
    shown_++;
    if (o_.summary) {
      count(ev);
    } else if (!quiet_) {
      if (o_.json) json_line(ev);
      else text_line(ev);
    }
  }
  // After its line, which names the thread.
  if (ev.name == std::string_view("procexit")) procs_.on_exit(ev.tid);
  return show;
}

void Printer::loss(const morix::LossNotice& n) {
  if (o_.summary || quiet_) return;  // the summary at exit has them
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

void Printer::flush() {
  if (std::fflush(io_.out) != 0 && !out_errno_) out_errno_ = errno ? errno : EIO;
}

void Printer::print_summary() {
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

bool Printer::selected(const morix::DecodedEvent& ev) {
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

void Printer::learn(const morix::DecodedEvent& ev) {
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

const morix::ProcInfo* Printer::lookup(int64_t tid) {
  if (const morix::ProcInfo* p = procs_.find(tid)) return p;
  if (live_root_.empty()) return nullptr;
  const morix::ProcInfo* p = procs_.load_from_proc(tid, live_root_);
  if (p && on_learnt_) on_learnt_(*p);
  return p;
}

std::string_view Printer::comm_of(int64_t tid) {
  const morix::ProcInfo* p = lookup(tid);
  return !p || p->comm.empty() ? std::string_view("?") : std::string_view(p->comm);
}

void Printer::text_line(const morix::DecodedEvent& ev) {
  std::string& line = line_;
  line.clear();
  append_time(line, ev.timestamp_ns);
  line += ' ';
  append_int(line, ev.cpu);
  line += ' ';
  line += comm_of(ev.tid);
  line += ' ';
  append_int(line, ev.tid);
  line += ev.dir == 'E' ? " > " : " < ";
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
  if (const char* call = generic_call_name(ev)) {
    line += " /* ";
    line += call;
    line += " */";
  }
  line += ')';
  if (result) {
    line += " = ";
    const morix::DecodedParam& r = ev.params[0];
    auto* e = std::get_if<morix::ErrnoValue>(&r.value);
    if (e && e->value < 0) {
      if (color_) line += "\x1b[31m";
      append_int(line, e->value);
      line += ' ';
      line += e->name.empty() ? std::string_view("E?") : e->name;
      if (color_) line += "\x1b[0m";
    } else {
      morix::append_value_text(line, r);
    }
  }
  line += '\n';
  put(line);
}

void Printer::put(const std::string& line) {
  if (std::fwrite(line.data(), 1, line.size(), io_.out) != line.size() || std::ferror(io_.out)) {
    out_errno_ = errno ? errno : EIO;
  }
}

void Printer::append_time(std::string& line, uint64_t ts) {
  uint64_t sec = ts / 1000000000u, ns = ts % 1000000000u;
  switch (o_.time) {
    case TimeFormat::kEpoch:
      append_int(line, sec);
      line += '.';
      append_padded(line, ns, 9);
      return;
    case TimeFormat::kRelative: {
      if (!first_ts_) first_ts_ = ts;
      uint64_t d = ts >= *first_ts_ ? ts - *first_ts_ : 0;
      append_int(line, d / 1000000000u);
      line += '.';
      append_padded(line, d % 1000000000u, 9);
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
      line += clock_text_;
      line += '.';
      append_padded(line, ns / 1000u, 6);
      return;
  }
}

void Printer::json_line(const morix::DecodedEvent& ev) {
  std::string& line = line_;
  line.clear();
  line += "{\"ts\":";
  append_int(line, ev.timestamp_ns);
  line += ",\"cpu\":";
  append_int(line, ev.cpu);
  line += ",\"tid\":";
  append_int(line, ev.tid);
  line += ",\"comm\":";
  morix::append_json_string(line, comm_of(ev.tid));
  line += ",\"type\":";
  append_int(line, ev.type);
  line += ",\"name\":";
  morix::append_json_string(line, ev.name);
  line += ev.dir == 'E' ? ",\"dir\":\"E\",\"params\":{" : ",\"dir\":\"X\",\"params\":{";
  bool first = true;
  for (const morix::DecodedParam& p : ev.params) {
    if (!first) line += ',';
    first = false;
    morix::append_json_string(line, p.name);
    line += ':';
    morix::append_json(line, p);
  }
  line += '}';
  if (const char* call = generic_call_name(ev)) {
    line += ",\"syscall\":";
    morix::append_json_string(line, call);
  }
  line += "}\n";
  put(line);
}

void Printer::count(const morix::DecodedEvent& ev) {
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

}  // namespace morixdump
