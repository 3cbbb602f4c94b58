// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "tools/morixdump_printer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <fmt/format.h>

#include "lib/schema_info.h"

extern "C" {
#include "uapi/morix_routing.h"
#include "schema/schema.h"
}

namespace morixdump {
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

// Of a clone-family exit: a thread of the caller's process, or a process.
morix::ForkKind fork_kind(const morix::DecodedEvent& ev) {
  if (const morix::DecodedParam* f = ev.param("flags"))
    if (auto* fv = std::get_if<morix::FlagsValue>(&f->value))
      for (std::string_view n : fv->names)
        if (n == "CLONE_THREAD") return morix::ForkKind::kThread;
  return morix::ForkKind::kProcess;
}

// Of a clone-family exit: the child shares the caller's descriptor table.
bool shares_files(const morix::DecodedEvent& ev) {
  if (const morix::DecodedParam* f = ev.param("flags"))
    if (auto* fv = std::get_if<morix::FlagsValue>(&f->value))
      for (std::string_view n : fv->names)
        if (n == "CLONE_FILES") return true;
  return false;
}

// Of a clone-family exit in the child: whom the new task comes from. ptid
// is the parent of the new task, which for a thread is the parent of its
// whole process; a thread comes from its process, pid.
int64_t fork_parent(const morix::DecodedEvent& ev) {
  return int_of(ev.param(fork_kind(ev) == morix::ForkKind::kThread ? "pid" : "ptid"));
}

// NO_COLOR set to anything but the empty text.
bool no_color() {
  const char* v = std::getenv("NO_COLOR");
  return v && *v;
}

}  // namespace

Printer::Printer(const Options& o, const Io& io, bool live, morix::Arch arch) : o_(o), io_(io) {
  if (live) live_root_ = o.proc_root;
  // A followed command and -p PID are shown with their process trees.
  follow_children_ = !o.command.empty() || o.pid;
  // As tcpdump -w: the capture goes to the file, not to the screen.
  quiet_ = !o.write_file.empty() && !o.print;
  bool color = o.color == ColorMode::kAlways ||
               (o.color == ColorMode::kAuto && io.out_is_tty && !no_color());
  lines_ = morix::LineRenderer(
      {.json = o.json, .time = o.time, .color = color && !o.json, .arch = arch, .fd_detail = o.fd_detail});
  if (o.fd_detail) {
    lines_.set_fd_namer([this](int64_t tid, int64_t fd, bool result) -> std::optional<morix::FdName> {
      const morix::FdInfo* f = nullptr;
      if (result) {
        f = procs_.fd(tid, fd);
      } else {
        for (const auto& [n, info] : fds_before_)
          if (n == fd) f = info ? &*info : nullptr;
      }
      if (!f) return std::nullopt;
      return morix::FdName{f->name, f->ino};
    });
  }
  for (const std::string& s : o.syscalls) {
    for (uint32_t nr : syscall_numbers(s, arch)) {
      if (is_generic_call(nr, arch)) generic_.insert(nr);
      else names_.insert(g_event_info[syscall_route_of(arch, nr)->exit_event].name);
    }
  }
  if (o.pid) tracked_.insert(*o.pid);
}

bool Printer::event(const morix::DecodedEvent& ev) {
  bool show = selected(ev);
  // A line names the call's descriptors as they were before it (close's
  // descriptor, dup2's new one) and its result as the call left it.
  fds_before_.clear();
  if (show && o_.fd_detail && !o_.json) {
    auto before = [&](int64_t fd) {
      const morix::FdInfo* f = procs_.fd(ev.tid, fd);
      fds_before_.emplace_back(fd, f ? std::optional<morix::FdInfo>(*f) : std::nullopt);
    };
    for (const morix::DecodedParam& p : ev.params) {
      if (const auto* fd = std::get_if<int64_t>(&p.value); fd && p.type == PARAM_FD) before(*fd);
      if (const auto* l = std::get_if<morix::FdList>(&p.value))
        for (const morix::FdEntry& e : l->entries) before(e.fd);
    }
  }
  learn(ev);
  if (show) {
    shown_++;
    if (o_.summary) {
      count(ev);
    } else if (!quiet_) {
      line_.clear();
      lines_.append(line_, ev, comm_of(ev.tid));
      put(line_);
    }
  }
  // After its line, which names the thread.
  if (ev.name == std::string_view("procexit")) procs_.on_exit(ev.tid);
  return show;
}

void Printer::loss(const morix::LossNotice& n) {
  if (o_.summary || quiet_) return;  // the summary at exit has them
  if (o_.json) {
    line_.clear();
    morix::LineRenderer::append_json_loss(line_, n);
    put(line_);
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
  // -e of generic calls alone leaves names_ empty but selects all the same.
  if ((!names_.empty() || !generic_.empty()) && morix::is_syscall_event(ev.type)) {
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
  learn_thread(ev);
  // A descriptor belongs to the thread's process: know which it is.
  if (o_.fd_detail) (void)lookup(ev.tid);
  if (has_prefix_name(ev.name, {"clone", "fork", "vfork", "clone3"})) {
    int64_t res = int_of(ev.param("res"));
    if (res == 0) {
      procs_.on_fork(fork_parent(ev), ev.tid, str_of(ev.param("comm")), fork_kind(ev), shares_files(ev));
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
    // The working directory, that relative paths are named by.
    if (std::string cwd = str_of(ev.param("cwd")); cwd.starts_with('/'))
      procs_.fd_put(ev.tid, morix::kCwdFd, {std::move(cwd), 0, false});
  } else {
    procs_.on_event_fds(ev);
  }
}

// A process snapshot of the thread itself (the parent's clone, a failed
// exec) names a thread the table does not know yet.
void Printer::learn_thread(const morix::DecodedEvent& ev) {
  const morix::DecodedParam* comm = ev.param("comm");
  if (!comm || int_of(ev.param("tid")) != ev.tid || procs_.find(ev.tid)) return;
  morix::ProcInfo t;
  t.tid = ev.tid;
  t.tgid = int_of(ev.param("pid"));
  t.ppid = int_of(ev.param("ptid"));
  t.comm = str_of(comm);
  procs_.put(std::move(t));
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

void Printer::put(const std::string& line) {
  if (std::fwrite(line.data(), 1, line.size(), io_.out) != line.size() || std::ferror(io_.out)) {
    out_errno_ = errno ? errno : EIO;
  }
}

void Printer::count(const morix::DecodedEvent& ev) {
  // The generic event stands for many calls: a row for each.
  const char* call = morix::generic_call_name(ev, lines_.options().arch);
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
  if (morix::has_result(ev)) {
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
