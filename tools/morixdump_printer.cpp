// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "tools/morixdump_printer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// Decides which decoded events are shown, prints them as lines or counts them into a table, and
// keeps the process knowledge both need. event() runs in a fixed order: note the time of an enter,
// select, copy the descriptors the line will name, let learn() update the process table, then
// time, count and print, and last drop the state of a thread that exits. Selection and the copy
// come before learn() because they need the state from before the call. Much of the state is keyed
// by thread id. Failed writes are kept in out_errno_ instead of being thrown.
bool has_prefix_name(std::string_view n, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), n) != names.end();
}

// Empty for a missing parameter and for one that holds no text, so callers can chain fallbacks
// without checking either.
std::string str_of(const morix::DecodedParam* p) {
  if (!p) return {};
  if (auto* v = std::get_if<std::string>(&p->value)) return *v;
  return {};
}

// Of a clone-family exit: a thread of the caller's process, or a process.
morix::ForkKind fork_kind(const morix::DecodedEvent& ev) {
  // Judged by the decoded flag names. An event without a flags parameter counts as a new process.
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
  // The thread case matters for tracking: ptid would name the parent of the whole process, and a
  // new thread of a tracked process could be missed.
  return morix::int_value(ev.param(fork_kind(ev) == morix::ForkKind::kThread ? "pid" : "ptid"));
}

// NO_COLOR set to anything but the empty text.
bool no_color() {
  const char* v = std::getenv("NO_COLOR");
  return v && *v;
}

}  // namespace

// Sets up the filters and the renderers. The lambdas given away here capture this, so the object
// must stay at its address for as long as they are used.
Printer::Printer(const Options& o, const Io& io, bool live, morix::Arch arch) : o_(o), io_(io) {
  // Stays empty when reading a file, which keeps lookup() from asking /proc about ids that belong
  // to another time or machine.
  if (live) live_root_ = o.proc_root;
  // A followed command and -p PID are shown with their process trees.
  follow_children_ = !o.command.empty() || !o.pids.empty();
  // As tcpdump -w: the capture goes to the file, not to the screen.
  quiet_ = !o.write_file.empty() && !o.print;
  // "always" wins over NO_COLOR and over a file; "auto" needs a terminal, no -o and no NO_COLOR.
  // JSON is not coloured in either case, as the next statement sees to.
  bool color = o.color == ColorMode::kAlways ||
               (o.color == ColorMode::kAuto && io.out_is_tty && o.output_file.empty() && !no_color());
  lines_ = morix::LineRenderer(
      {.json = o.json, .time = o.time, .color = color && !o.json, .arch = arch, .fd_detail = o.fd_detail});
  morix::FdNamer namer;
  if (o.fd_detail) {
    namer = [this](int64_t tid, int64_t fd, bool result) -> std::optional<morix::FdName> {
      const morix::FdInfo* f = nullptr;
      if (result) {
        f = procs_.fd(tid, fd);
      } else {
        // Parameters are named from the copy event() made before learn(), so close can still name
        // what it closed. A descriptor that was unknown then stays unnamed.
        for (const auto& [n, info] : fds_before_)
          if (n == fd) f = info ? &*info : nullptr;
      }
      if (!f) return std::nullopt;
      return morix::FdName{f->name, f->ino};
    };
    lines_.set_fd_namer(namer);
  }
  // The namer is moved away here, so lines_ must have received its copy first. lines_ must also be
  // built already, since its colour setting is read.
  raw_calls_.emplace(arch, o.fd_detail, lines_.options().color, std::move(namer));
  lines_.set_call_writer([this](std::string& out, const morix::DecodedEvent& ev, bool json) {
    return raw_calls_->write(out, ev, json);
  });
  // Kept apart from the sets below: with "none" they are empty, yet the filter is on and hides
  // each call.
  filter_calls_ = !o.syscalls.empty();
  std::set<uint32_t> calls;
  for (const std::string& s : o.syscalls) {
    std::string err;
    (void)select_calls(s, arch, &calls, &err);  // run() checked them
  }
  for (uint32_t nr : calls) {
    const syscall_route* r = syscall_route_of(arch, nr);
    if (!r) continue;
    // A call without events of its own is told apart by its number. A routed one is matched by
    // event type, so calls that share its events are selected along with it.
    if (!(r->flags & UF_USED)) {
      generic_.insert(nr);
    } else {
      if (r->enter_event < PPM_EVENT_MAX) types_.insert(r->enter_event);
      if (r->exit_event < PPM_EVENT_MAX) types_.insert(r->exit_event);
    }
  }
  for (const std::string& p : o.paths) {
    paths_.push_back(p);
    // As the calls may name it: resolved, where it resolves here.
    if (live) {
      std::error_code ec;
      std::filesystem::path c = std::filesystem::canonical(p, ec);
      // Both spellings are kept, the one given and the resolved one, as a call may use either. A
      // path that does not resolve is no error.
      if (!ec && c.string() != p) paths_.push_back(c.string());
    }
  }
  for (int64_t pid : o.pids) tracked_.insert(pid);
  out_ = io.out;
}

// Closes what was opened here; the stream handed in through Io stays open.
Printer::~Printer() {
  if (out_ && out_ != io_.out) std::fclose(out_);
  for (auto& [tid, f] : files_) std::fclose(f);
}

// Opens the -o file and must run before the first event, or lines go to the stream from Io. With a
// file per thread there is nothing to open yet: out_of() does that at a thread's first line.
bool Printer::open_output() {
  if (o_.output_file.empty() || o_.per_process) return true;
  // The e asks for close-on-exec, so that a command started later does not inherit the file.
  out_ = std::fopen(o_.output_file.c_str(), "we");
  if (!out_) {
    fmt::print(io_.err, "morixdump: cannot write {}: {}\n", o_.output_file, std::strerror(errno));
    return false;
  }
  // Line by line, as standard output into a pipe: the file can be followed.
  setvbuf(out_, nullptr, _IOLBF, 0);
  return true;
}

// The stream for a thread's lines, opened on first use with -ff. Null means the file could not be
// opened, and the caller drops the line.
std::FILE* Printer::out_of(int64_t tid) {
  if (!o_.per_process) return out_;
  auto it = files_.find(tid);
  if (it != files_.end()) return it->second;
  // A thread id used again after its thread ended goes on in the same file.
  std::string name = fmt::format("{}.{}", o_.output_file, tid);
  // insert() reports whether the id is new: the first opening truncates an old file, later ones
  // append.
  std::FILE* f = std::fopen(name.c_str(), opened_.insert(tid).second ? "we" : "ae");
  if (!f) {
    // The message appears for the first error only, so that a full disk or a descriptor limit does
    // not repeat it for each event.
    if (!out_errno_) {
      out_errno_ = errno ? errno : EIO;
      fmt::print(io_.err, "morixdump: cannot write {}: {}\n", name, std::strerror(out_errno_));
    }
    return nullptr;
  }
  files_.emplace(tid, f);
  return f;
}

// Time between a thread's recorded enter and this exit, or no value when the two do not belong
// together. It reads the enter without removing it; event() does that afterwards.
std::optional<uint64_t> Printer::call_time(const morix::DecodedEvent& ev) const {
  if (ev.dir != 'X') return std::nullopt;
  auto it = enters_.find(ev.tid);
  // An enter stamped later than the exit is refused, which also keeps the unsigned subtraction
  // below from wrapping.
  if (it == enters_.end() || it->second.ts > ev.timestamp_ns) return std::nullopt;
  // A raw call ends what the generic enter began.
  const bool raw_end = it->second.type == PPME_SYSCALL_E && morix::is_raw_call(ev);
  // An exit type is its enter type plus one, so anything else means that the enter was of a
  // different call.
  if (it->second.type + 1u != ev.type && !raw_end) return std::nullopt;
  // Generic enters share one type, so the call number must agree too. It is -1 for other events,
  // which skips the test.
  if (it->second.native >= 0 && it->second.native != morix::int_value(ev.param("nativeID"))) return std::nullopt;
  return ev.timestamp_ns - it->second.ts;
}

// Takes one event through selection, learning and output, and returns whether it was selected,
// even when -w or -c keeps its line from being printed. Events that are not selected still update
// the tables.
bool Printer::event(const morix::DecodedEvent& ev) {
  bool call = morix::is_syscall_event(ev.type);
  if (call && ev.dir == 'E' && (o_.durations || o_.summary)) {
    const morix::DecodedParam* native = ev.name == std::string_view("syscall") ? ev.param("nativeID") : nullptr;
    // Recorded before selection, so that an exit can be timed even where its enter is filtered
    // out, for example by status=successful.
    enters_[ev.tid] = {ev.type, ev.timestamp_ns, native ? morix::int_value(native) : -1};
  }
  bool show = selected(ev);
  // A line names the call's descriptors as they were before it (close's
  // descriptor, dup2's new one) and its result as the call left it.
  fds_before_.clear();
  if (show && o_.fd_detail && !o_.json) {
    auto before = [&](int64_t fd) {
      const morix::FdInfo* f = procs_.fd(ev.tid, fd);
      // A copy, because learn() may change or remove the table's entry before the line is written.
      fds_before_.emplace_back(fd, f ? std::optional<morix::FdInfo>(*f) : std::nullopt);
    };
    each_fd_param(ev, before);
  }
  learn(ev);
  bool timing = o_.durations || o_.summary;
  std::optional<uint64_t> took = timing && call ? call_time(ev) : std::nullopt;
  // Removed after the lookup, so that one enter times at most one exit.
  if (timing && call && ev.dir == 'X') enters_.erase(ev.tid);
  if (show) {
    shown_++;
    if (o_.summary) count(ev, took);
    if ((!o_.summary || o_.summary_and_lines) && !quiet_) {
      line_.clear();
      lines_.append(line_, ev, comm_of(ev.tid));
      if (o_.durations && took && !line_.empty() && line_.back() == '\n') {
        line_.pop_back();
        if (o_.json && !line_.empty() && line_.back() == '}') {
          line_.pop_back();
          // The duration goes inside the object, so the closing brace was taken off and is put
          // back here.
          line_ += fmt::format(",\"duration_ns\":{}}}", *took);
        } else {
          // Cut to microseconds, not rounded: 1234567890 ns prints as <1.234567>.
          line_ += fmt::format(" <{}.{:06}>", *took / 1'000'000'000, *took % 1'000'000'000 / 1000);
        }
        line_ += '\n';
      }
      if (std::FILE* f = out_of(ev.tid)) put(line_, f);
    }
  }
  // After its line, which names the thread.
  if (ev.name == std::string_view("procexit")) {
    procs_.on_exit(ev.tid);
    // Linux uses thread ids again, so a leftover enter could be paired with a call of a later
    // thread.
    path_enters_.erase(ev.tid);
    enters_.erase(ev.tid);
    if (auto it = files_.find(ev.tid); it != files_.end()) {
      // Closing writes what is still buffered, so a full disk may show up only here.
      if (std::fclose(it->second) != 0 && !out_errno_) out_errno_ = errno ? errno : EIO;
      files_.erase(it);
    }
  }
  return show;
}

void Printer::loss(const morix::LossNotice& n) {
  if ((o_.summary && !o_.summary_and_lines) || quiet_) return;  // the summary at exit has them
  // With a file per thread there is no common stream for a JSON line, so the notice goes to the
  // error stream as text.
  if (o_.json && !o_.per_process) {
    line_.clear();
    morix::LineRenderer::append_json_loss(line_, n);
    put(line_);
  } else {
    fmt::print(io_.err, "morixdump: lost events: {}\n", n.describe());
  }
}

// The first error is the one kept, while the remaining files are still flushed.
void Printer::flush() {
  if (std::fflush(out_) != 0 && !out_errno_) out_errno_ = errno ? errno : EIO;
  for (auto& [tid, f] : files_)
    if (std::fflush(f) != 0 && !out_errno_) out_errno_ = errno ? errno : EIO;
}

// Prints the table once the events are through. It is skipped after a write error, when the output
// is incomplete anyway.
void Printer::print_summary() {
  if (!o_.summary || out_errno_) return;
  std::vector<std::pair<std::string, SummaryRow>> rows(summary_.begin(), summary_.end());
  auto by = [&](auto key) {
    // Largest first; the stable sort leaves equal rows in name order.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return key(a.second) > key(b.second); });
  };
  // Rows come in name order; the others sort on, ties staying in it.
  switch (o_.sort) {
    case SortKey::kTime: by([](const SummaryRow& r) { return std::pair(r.total_ns, r.calls); }); break;
    // A call that was not timed sorts as 0, which also avoids dividing by zero. Equal averages go
    // by the number of calls.
    case SortKey::kAvgTime:
      by([](const SummaryRow& r) { return std::pair(r.timed ? r.total_ns / r.timed : 0, r.calls); });
      break;
    case SortKey::kCalls: by([](const SummaryRow& r) { return r.calls; }); break;
    case SortKey::kErrors: by([](const SummaryRow& r) { return r.errors; }); break;
    case SortKey::kName:
    case SortKey::kNothing: break;
  }
  // With a file per thread no common file exists, so the table goes to the error stream.
  std::FILE* to = o_.per_process ? io_.err : out_;
  const std::string rule = "------ ----------- ----------- --------- --------- ----------------\n";
  put(fmt::format("{:>6} {:>11} {:>11} {:>9} {:>9} {:<16} {}\n", "% time", "seconds", "usecs/call", "calls",
                  "errors", "syscall", "errors by name"),
      to);
  put(rule, to);
  uint64_t calls = 0, errors = 0, total = 0, timed = 0;
  // A pass of its own, because each row's percentage needs the total.
  for (const auto& [name, r] : rows) total += r.total_ns;
  for (const auto& [name, r] : rows) {
    std::string pct = total ? fmt::format("{:.2f}", 100.0 * double(r.total_ns) / double(total)) : "-";
    std::string secs = r.timed ? fmt::format("{}.{:06}", r.total_ns / 1'000'000'000, r.total_ns % 1'000'000'000 / 1000) : "-";
    // Nanoseconds over the timed calls, then cut to whole microseconds: 9000 ns over 2 calls gives
    // 4. A dash tells "not timed" from a time of zero.
    std::string avg = r.timed ? fmt::format("{}", r.total_ns / r.timed / 1000) : "-";
    std::string errs = r.errors ? fmt::format("{}", r.errors) : "";
    std::vector<std::string> names;
    for (const auto& [e, n] : r.error_names) names.push_back(fmt::format("{}:{}", e, n));
    std::string line = fmt::format("{:>6} {:>11} {:>11} {:>9} {:>9} {:<16} {}", pct, secs, avg, r.calls, errs, name,
                                   fmt::join(names, " "));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    put(line + "\n", to);
    calls += r.calls;
    errors += r.errors;
    timed += r.timed;
  }
  put(rule, to);
  std::string secs = fmt::format("{}.{:06}", total / 1'000'000'000, total % 1'000'000'000 / 1000);
  // Divided by the timed calls, not by the calls column, since many calls have no enter to time.
  std::string avg = timed ? fmt::format("{}", total / timed / 1000) : "-";
  put(fmt::format("{:>6} {:>11} {:>11} {:>9} {:>9} {}\n", total ? "100.00" : "-", secs, avg, calls,
                  errors ? fmt::format("{}", errors) : "", "total"),
      to);
}

// Generic and raw events cover many calls, so they are looked up by number; other calls are looked
// up by event type in the set the constructor built.
bool Printer::call_selected(const morix::DecodedEvent& ev) {
  if (!filter_calls_) return true;
  if (ev.name == std::string_view("syscall") || morix::is_raw_call(ev))
    return generic_.count(uint32_t(morix::int_value(ev.param("nativeID")))) > 0;
  return types_.count(ev.type) > 0;
}

// An enter passes only when unfinished calls are wanted. An exit counts as failed when its result
// is a negative errno value; one without such a result counts as successful.
bool Printer::status_selected(const morix::DecodedEvent& ev) const {
  if (o_.status == kStatusAll) return true;
  if (ev.dir == 'E') return o_.status & kStatusUnfinished;
  bool failed = false;
  if (const morix::DecodedParam* r = morix::call_result(ev))
    if (auto* e = std::get_if<morix::ErrnoValue>(&r->value)) failed = e->value < 0;
  return o_.status & (failed ? kStatusFailed : kStatusSuccessful);
}

// True when the call names one of the -P paths, in a path parameter or through a descriptor. It
// remembers a matching enter, so calling it twice for one event can give different answers.
bool Printer::path_selected(const morix::DecodedEvent& ev) {
  if (paths_.empty()) return true;
  if (ev.dir == 'X') {
    auto it = path_enters_.find(ev.tid);
    if (it != path_enters_.end()) {
      // The exit of a matched enter is shown even if it does not repeat the path. The entry is
      // erased whether or not the types fit, so a stale one cannot match a later call.
      bool same_call = it->second + 1u == ev.type;
      path_enters_.erase(it);
      if (same_call) return true;
    }
  }
  const morix::ProcInfo* p = lookup(ev.tid);
  // Descriptors belong to the process, so they are looked up by its id, or by the thread's where
  // the process is unknown.
  int64_t pid = p ? p->tgid : ev.tid;
  bool hit = false;
  auto fd_hit = [&](int64_t fd) {
    if (std::optional<std::string> path = procs_.fd_path(pid, fd))
      hit = hit || std::find(paths_.begin(), paths_.end(), *path) != paths_.end();
  };
  // A raw call names no path the printer can read: its descriptors only.
  if (morix::is_raw_call(ev)) {
    each_fd_param(ev, fd_hit);
    return hit;
  }
  for (const morix::DecodedParam& prm : ev.params) {
    if (prm.type == PARAM_PATH || prm.type == PARAM_RELPATH) {
      if (auto* v = std::get_if<std::string>(&prm.value))
        hit = std::find(paths_.begin(), paths_.end(), *v) != paths_.end();
    } else if (prm.type == PARAM_FD && prm.name != std::string_view("res")) {
      // The result is left out above: this runs before learn(), so the table would still tell what
      // that number referred to before the call.
      if (auto* v = std::get_if<int64_t>(&prm.value))
        if (std::optional<std::string> path = procs_.fd_path(pid, *v))
          hit = std::find(paths_.begin(), paths_.end(), *path) != paths_.end();
    }
    if (hit) break;
  }
  if (hit && ev.dir == 'E') path_enters_[ev.tid] = ev.type;
  return hit;
}

// Real user id and cgroup of a process, read from /proc once and then cached. A process that is
// gone leaves both unset, and that is cached too. learn() drops the entry on exec.
const Printer::ProcFacts& Printer::facts_of(int64_t tgid) {
  auto it = facts_.find(tgid);
  if (it != facts_.end()) return it->second;
  ProcFacts f;
  std::string dir = fmt::format("{}/{}/", live_root_, tgid);
  if (std::FILE* s = std::fopen((dir + "status").c_str(), "re")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, s)) {
      unsigned long uid = 0;
      // The first number on the Uid line is the real user id; the effective one follows it.
      if (std::sscanf(buf, "Uid: %lu", &uid) == 1) {
        f.uid = uint32_t(uid);
        break;
      }
    }
    std::fclose(s);
  }
  if (std::FILE* c = std::fopen((dir + "cgroup").c_str(), "re")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, c)) {
      std::string_view l(buf);
      // The cgroup v2 line starts with "0::", so "0::/user.slice" gives "/user.slice". Lines of v1
      // hierarchies carry other numbers and are passed over.
      if (!l.starts_with("0::")) continue;
      l.remove_prefix(3);
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
      f.cgroup = std::string(l);
    }
    std::fclose(c);
  }
  return facts_.emplace(tgid, std::move(f)).first->second;
}

bool Printer::process_selected(const morix::DecodedEvent& ev) {
  if (!o_.comms.empty()) {
    std::string_view comm = procs_.comm(ev.tid);
    if (comm.empty()) comm = comm_of(ev.tid);
    if (std::find(o_.comms.begin(), o_.comms.end(), comm) == o_.comms.end()) return false;
  }
  if (o_.uids.empty() && o_.cgroup.empty()) return true;
  // Without /proc neither the user id nor the cgroup can be found, so nothing passes these
  // filters.
  if (live_root_.empty()) return false;
  const morix::ProcInfo* p = lookup(ev.tid);
  const ProcFacts& f = facts_of(p ? p->tgid : ev.tid);
  if (!o_.uids.empty() && (!f.uid || std::find(o_.uids.begin(), o_.uids.end(), *f.uid) == o_.uids.end()))
    return false;
  if (!o_.cgroup.empty()) {
    const std::string& want = o_.cgroup;
    // The slash test keeps to whole components: "/a" takes in "/a" and "/a/b" but not "/ab".
    bool under = want == "/" || f.cgroup == want || (f.cgroup.starts_with(want) && f.cgroup[want.size()] == '/');
    if (f.cgroup.empty() || !under) return false;
  }
  return true;
}

// Applies the filters and then the process tree. It may add to tracked_, so that later events of
// the same thread take the short way.
bool Printer::selected(const morix::DecodedEvent& ev) {
  if (self_ > 0) {
    const morix::ProcInfo* me = lookup(ev.tid);
    // Keeps out events of the process whose id is in self_, whichever of its threads they come
    // from.
    if (ev.tid == self_ || (me && me->tgid == self_)) return false;
  }
  if (morix::is_syscall_event(ev.type)) {
    if (!call_selected(ev) || !status_selected(ev) || !path_selected(ev)) return false;
  } else if (!paths_.empty()) {
    return false;  // -P shows calls only, as strace's does
  }
  if (!process_selected(ev)) return false;
  // Without -p or a command there is no tree to follow, and what passed the filters is shown.
  if (tracked_.empty() && o_.pids.empty() && o_.command.empty()) return true;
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
      morix::int_value(ev.param("res")) == 0 && (follow_children_ || fork_kind(ev) == morix::ForkKind::kThread)) {
    // A result of 0 is the child's side of the call. learn() has not run for it yet, so the parent
    // comes from the event itself.
    int64_t parent = fork_parent(ev);
    const morix::ProcInfo* pp = procs_.find(parent);
    if (tracked_.count(parent) || (pp && tracked_.count(pp->tgid))) {
      tracked_.insert(ev.tid);
      return true;
    }
  }
  return false;
}

template <typename F>
void Printer::each_fd_param(const morix::DecodedEvent& ev, F&& f) {
  // A raw call has registers in place of typed parameters, and its row tells which of them are
  // descriptors. Each is cut to 32 bits and taken as signed, so 0xffffff9c becomes -100.
  if (const CallRow* row = call_row_of(ev, lines_.options().arch)) {
    for (unsigned i = 0; i < row->given(); i++)
      if (row->args[i].kind == ArgKind::kFD)
        f(int64_t(int32_t(uint32_t(call_register(ev, i)))));
    return;
  }
  for (const morix::DecodedParam& p : ev.params) {
    if (const auto* fd = std::get_if<int64_t>(&p.value); fd && p.type == PARAM_FD) f(*fd);
    // A parameter may also hold a list of descriptors, and f is called for each entry.
    if (const auto* l = std::get_if<morix::FdList>(&p.value))
      for (const morix::FdEntry& e : l->entries) f(e.fd);
  }
}

void Printer::learn(const morix::DecodedEvent& ev) {
  // An enter has changed nothing yet; the outcome is known at the exit.
  if (ev.dir != 'X') return;
  learn_thread(ev);
  // A descriptor belongs to the thread's process: know which it is.
  if (o_.fd_detail) (void)lookup(ev.tid);
  if (has_prefix_name(ev.name, {"clone", "fork", "vfork", "clone3"})) {
    int64_t res = morix::int_value(ev.param("res"));
    if (res == 0) {
      procs_.on_fork(fork_parent(ev), ev.tid, str_of(ev.param("comm")), fork_kind(ev), shares_files(ev));
    } else if (res > 0 && tracked_.count(ev.tid) &&
               (follow_children_ || fork_kind(ev) == morix::ForkKind::kThread)) {
      // The parent's side knows the child's id, so the child is tracked even if its own first
      // event is not a clone exit. If the child's side comes first, selected() does the same.
      tracked_.insert(res);
    }
  } else if (has_prefix_name(ev.name, {"execve", "execveat"}) && morix::int_value(ev.param("res")) == 0) {
    // The program's path: as the kernel resolved it, else as asked for,
    // else the first argument.
    std::string exe = str_of(ev.param("trusted_exepath"));
    if (exe.empty()) exe = str_of(ev.param("filename"));
    if (exe.empty()) exe = str_of(ev.param("exe"));
    procs_.on_exec(ev.tid, str_of(ev.param("comm")), exe);
    // A set-user-id program runs as another user.
    if (const morix::ProcInfo* p = procs_.find(ev.tid)) facts_.erase(p->tgid);
    facts_.erase(ev.tid);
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
  // The snapshot must be of this very thread, and one already in the table is left alone, so older
  // knowledge is not overwritten.
  if (!comm || morix::int_value(ev.param("tid")) != ev.tid || procs_.find(ev.tid)) return;
  morix::ProcInfo t;
  t.tid = ev.tid;
  t.tgid = morix::int_value(ev.param("pid"));
  t.ppid = morix::int_value(ev.param("ptid"));
  t.comm = str_of(comm);
  procs_.put(std::move(t));
}

// The table first, then /proc in a live capture. on_learnt_ is told just of processes found
// through /proc, since those did not come from an event. The result is null when neither knows the
// thread.
const morix::ProcInfo* Printer::lookup(int64_t tid) {
  if (const morix::ProcInfo* p = procs_.find(tid)) return p;
  if (live_root_.empty()) return nullptr;
  const morix::ProcInfo* p = procs_.load_from_proc(tid, live_root_);
  if (p && on_learnt_) on_learnt_(*p);
  return p;
}

// A question mark stands for an unknown or empty name. Otherwise the view points into the process
// table and should be used before that changes.
std::string_view Printer::comm_of(int64_t tid) {
  const morix::ProcInfo* p = lookup(tid);
  return !p || p->comm.empty() ? std::string_view("?") : std::string_view(p->comm);
}

// Writes to the given stream, or to out_ when none is given. A failure is noted in out_errno_,
// with EIO where errno is not set.
void Printer::put(const std::string& line, std::FILE* to) {
  if (!to) to = out_;
  if (std::fwrite(line.data(), 1, line.size(), to) != line.size() || std::ferror(to)) {
    out_errno_ = errno ? errno : EIO;
  }
}

// Adds one shown call to its row in the summary. took is empty for a call that could not be timed,
// which keeps it out of the time columns but not out of the count.
void Printer::count(const morix::DecodedEvent& ev, std::optional<uint64_t> took) {
  if (!morix::is_syscall_event(ev.type)) return;  // a table of calls
  // The generic event stands for many calls: a row for each.
  const char* call = morix::generic_call_name(ev, lines_.options().arch);
  std::string name = call ? std::string(call) : std::string(ev.name);
  if (ev.dir == 'E') {
    // Calls are counted at their exits; an enter without exit events counts here.
    bool has_exit = ev.type + 1u < PPM_EVENT_MAX && g_event_info[ev.type + 1].name == std::string_view(ev.name);
    if (!has_exit) summary_[name].calls++;
    return;
  }
  SummaryRow& r = summary_[name];
  r.calls++;
  if (const morix::DecodedParam* res = morix::call_result(ev)) {
    if (auto* e = std::get_if<morix::ErrnoValue>(&res->value); e && e->value < 0) {
      r.errors++;
      // An error without a known name gets its own row by number, as "errno 600" for a result of
      // -600.
      r.error_names[e->name.empty() ? fmt::format("errno {}", -e->value) : std::string(e->name)]++;
    }
  }
  if (took) {
    r.timed++;
    r.total_ns += *took;
  }
}

}  // namespace morixdump
