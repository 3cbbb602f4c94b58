// SPDX-License-Identifier: GPL-2.0-only OR MIT
// morixdump's runs: a capture from the devices, or a capture file read back.
#include "tools/morixdump_core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include <fmt/core.h>
#include <fmt/format.h>

#include "lib/capture_file.h"
#include "lib/decoder.h"
#include "lib/loss.h"
#include "lib/merge.h"
#include "tools/morixdump_printer.h"

extern "C" {
#include "uapi/morix_routing.h"
#include "schema/schema.h"
}

namespace morixdump {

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

SignalState current_signal_state() {
  SignalState s;
  sigprocmask(SIG_SETMASK, nullptr, &s.mask);
  for (int sig = 1; sig < NSIG; sig++) s.have[sig] = sigaction(sig, nullptr, &s.actions[sig]) == 0;
  return s;
}

void restore_signal_state(const SignalState& s) {
  for (int sig = 1; sig < NSIG; sig++)
    if (s.have[sig] && sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &s.actions[sig], nullptr);
  sigprocmask(SIG_SETMASK, &s.mask, nullptr);
}

namespace {

void error_line(const Io& io, const std::string& what, const morix::Error& e) {
  std::string hint;
  switch (e.kind) {
    case morix::ErrorKind::kModuleNotLoaded: hint = " (is the morix module loaded? try: modprobe morix)"; break;
    case morix::ErrorKind::kPermissionDenied: hint = " (the devices open read-write: capturing needs root, CAP_DAC_OVERRIDE while they are mode 0400, or write access a udev rule gives a group)";
      break;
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

// shown: the events that passed the filters; written says they went to a
// capture file only.
void loss_summary(const Io& io, morix::LossTracker& losses, const morix::DecoderStats& ds, uint64_t shown,
                  bool written = false) {
  morix::RingCounters t = losses.total();
  std::string s = fmt::format("morixdump: {} events {}, {} lost", shown, written ? "written" : "shown", t.dropped());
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

// The calls the sets of -e select on the capture's processor: parse_args()
// took names some processor has, maybe not this one.
bool calls_of(const Options& o, const Io& io, morix::Arch arch, std::set<uint32_t>* out) {
  for (const std::string& set : o.syscalls) {
    std::string err;
    if (!select_calls(set, arch, out, &err)) {
      fmt::print(io.err, "morixdump: {}\n", err);
      return false;
    }
  }
  return true;
}

bool any_process_exists(const std::string& proc_root, const std::vector<int64_t>& pids);

int run_file(const Options& o, const Io& io) {
  auto reader = morix::CaptureReader::open(o.read_file);
  if (!reader) {
    error_line(io, "read " + o.read_file, reader.error());
    return exit_code_of(reader.error());
  }
  // The file's numbers are those of the processor it was made on.
  const morix::Arch arch = reader->header().arch;
  std::set<uint32_t> wanted;
  if (!calls_of(o, io, arch, &wanted)) return kExitUsage;
  Printer printer(o, io, false, arch);
  if (!printer.open_output()) return kExitFile;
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
    if (entry.kind == morix::CaptureEntry::Kind::kFd) {
      printer.procs().fd_put(entry.fd.pid, entry.fd.fd, entry.fd.info);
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
  std::FILE* f = std::fopen((dir / "stat").c_str(), "re");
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

bool any_process_exists(const std::string& proc_root, const std::vector<int64_t>& pids) {
  return std::any_of(pids.begin(), pids.end(), [&](int64_t p) { return process_exists(proc_root, p); });
}

// The processes and every process below them now, as procfs's PPid lines
// tell: -p takes in the children its processes already have.
std::vector<int64_t> with_descendants(const std::string& proc_root, const std::vector<int64_t>& pids) {
  std::vector<int64_t> out = pids;
  if (proc_root.empty()) return out;
  std::multimap<int64_t, int64_t> children;  // parent -> process
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(proc_root, ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::FILE* f = std::fopen((e.path() / "status").c_str(), "re");
    if (!f) continue;
    char line[256];
    int64_t tgid = -1, ppid = -1;
    while (std::fgets(line, sizeof line, f)) {
      std::sscanf(line, "Tgid: %" SCNd64, &tgid);
      std::sscanf(line, "PPid: %" SCNd64, &ppid);
    }
    std::fclose(f);
    int64_t pid = std::stoll(name);
    if (tgid == pid && ppid > 0) children.emplace(ppid, pid);
  }
  std::set<int64_t> seen(out.begin(), out.end());
  for (size_t i = 0; i < out.size(); i++) {
    auto [first, last] = children.equal_range(out[i]);
    for (auto it = first; it != last; ++it)
      if (seen.insert(it->second).second) out.push_back(it->second);
  }
  return out;
}

// A command started stopped at a gate: it runs exec once released.
struct Child {
  pid_t pid = -1;
  int gate = -1;
};

/*
 * The command starts as it would without morixdump: the gate's read end is
 * close-on-exec, as is every descriptor the tool opens, so exec leaves the
 * command with the descriptors morixdump was given; the signal state goes
 * back to what morixdump was started with; the environment is untouched.
 */
Child spawn_gated(const std::vector<std::string>& cmd, const Io& io) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  // Built before fork: the child only makes async-signal-safe calls.
  std::vector<char*> argv;
  for (const std::string& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(fds[0]);
    close(fds[1]);
    errno = err;
    return {};
  }
  if (pid == 0) {
    close(fds[1]);
    char c;
    ssize_t n;
    do n = read(fds[0], &c, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) _exit(127);
    if (io.start_signals) restore_signal_state(*io.start_signals);
    execvp(argv[0], argv.data());
    int err = errno;
    fmt::print(io.err, "morixdump: cannot run {}: {}\n", cmd[0], std::strerror(err));
    std::fflush(io.err);
    _exit(127);
  }
  close(fds[0]);
  return {pid, fds[1]};
}

/*
 * The module selects the processes of -p, of a command and of --cgroup, so
 * that the others cost little and fill no ring. Where it cannot (a module
 * older than API 10.1, more processes than its set holds, a cgroup not found
 * under the cgroup v2 root) the printer's filter, which runs in any case,
 * does it alone; that is said once.
 */
class KernelSelection {
 public:
  KernelSelection(morix::Device& device, const Io& io) : device_(device), io_(io) {}

  // The processes (with their children) are selected from now on.
  void processes(const std::vector<int64_t>& pids) {
    if (!usable_) return;
    for (int64_t pid : pids) {
      morix::Status s = device_.select_process(pid);
      if (!s) {
        (void)device_.clear_processes();
        fall_back(s.error().sys_errno == ENOSPC
                      ? fmt::format("the module selects at most {} processes", MORIX_SELECT_TGIDS_MAX)
                      : s.error().message);
        return;
      }
    }
    if (morix::Status s = device_.set_follow_children(true); !s) {
      (void)device_.clear_processes();
      fall_back(s.error().message);
      return;
    }
    processes_ = true;
  }
  void cgroup(const std::string& root, const std::string& group) {
    if (!usable_) return;
    if (root.empty()) return;
    struct stat st {};
    std::string dir = root + (group == "/" ? "" : group);
    if (::stat(dir.c_str(), &st) != 0) {
      fall_back(fmt::format("cgroup {} is not under {}: {}", group, root, std::strerror(errno)));
      return;
    }
    if (morix::Status s = device_.select_cgroup(uint64_t(st.st_ino)); !s) fall_back(s.error().message);
  }
  // Says how many new processes the module's full set left out.
  void report() {
    if (!processes_) return;
    morix::Expected<uint64_t> full = device_.selection_full();
    if (full && *full)
      fmt::print(io_.err, "morixdump: {} new process{} found the module's selection full ({} processes) and "
                          "{} not captured\n",
                 *full, *full > 1 ? "es" : "", MORIX_SELECT_TGIDS_MAX, *full > 1 ? "were" : "was");
  }

 private:
  void fall_back(const std::string& why) {
    if (!said_)
      fmt::print(io_.err, "morixdump: {}: selecting processes in user space, the others are captured too\n",
                 why);
    said_ = true;
    if (why.find("API") != std::string::npos) usable_ = false;
  }
  morix::Device& device_;
  const Io& io_;
  bool usable_ = true;
  bool said_ = false;
  bool processes_ = false;
};

}  // namespace

int run(const Options& o, morix::Device* device, const Io& io) {
  if (!o.read_file.empty()) return run_file(o, io);
  if (!o.proc_root.empty()) {
    for (int64_t pid : o.pids) {
      if (!process_exists(o.proc_root, pid)) {
        fmt::print(io.err, "morixdump: no process {}\n", pid);
        return kExitUsage;
      }
    }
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
  const morix::Arch arch = device->arch();
  if (!calls_of(o, io, arch, &wanted)) return kExitUsage;
  // -y names descriptors by the calls that make and change them: the module
  // reports those too, and the printer leaves out what -e did not name.
  if ((o.fd_detail || !o.paths.empty()) && !o.syscalls.empty()) {
    for (std::string_view n : morix::ProcTable::fd_event_names()) {
      std::vector<uint32_t> nrs = syscall_numbers(std::string(n), arch);
      wanted.insert(nrs.begin(), nrs.end());
    }
  }
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
    bool on = o.syscalls.empty() || wanted.count(nr);
    morix::Status s = on ? device->enable_syscall(nr) : device->disable_syscall(nr);
    if (!configure(std::move(s), fmt::format("set system call {}", nr))) return kExitFailure;
  }
  std::vector<uint32_t> tps;
  if (o.tracepoints.empty()) {
    // The process lifecycle comes along: forks and execs name the threads.
    tps = {TP_SYS_ENTER, TP_SYS_EXIT, TP_SCHED_PROCESS_EXIT, TP_SCHED_PROC_FORK,
           TP_SCHED_PROC_EXEC};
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
  // Successful calls only: the module leaves the failed ones out, and the
  // enter halves are left out here.
  bool drop_failed = o.drop_failed || o.status == kStatusSuccessful;
  if (drop_failed && !configure(device->set_drop_failed(true), "set drop-failed")) return kExitFailure;
  // The calls without events of their own with their arguments and result;
  // an older module reports them as the generic event, and that is said once.
  if (o.raw_calls) {
    morix::Status s = device->set_raw_calls(true);
    if (!s && s.error().kind == morix::ErrorKind::kUnsupported)
      fmt::print(io.err, "morixdump: {}: calls without events of their own show without their arguments\n",
                 s.error().message);
    else if (!configure(std::move(s), "turn raw calls on"))
      return kExitFailure;
  }

  KernelSelection selection(*device, io);
  if (!o.pids.empty()) selection.processes(with_descendants(o.proc_root, o.pids));
  if (!o.cgroup.empty()) selection.cgroup(o.cgroup_root, o.cgroup);

  std::optional<morix::CaptureWriter> writer;
  if (!o.write_file.empty()) {
    morix::DriverVersions v;
    if (auto vv = device->versions(); vv) v = *vv;
    auto w = morix::CaptureWriter::create(o.write_file, morix::CaptureHeader::of(v, device->possible_cpus(), arch));
    if (!w) {
      error_line(io, "write " + o.write_file, w.error());
      return kExitFile;
    }
    writer.emplace(std::move(*w));
  }

  Printer printer(o, io, true, arch);
  if (!printer.open_output()) return kExitFile;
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
  // The descriptors open now, for -y here and for a file read with -y later.
  if (!o.proc_root.empty() && (o.fd_detail || !o.paths.empty() || writer)) {
    printer.procs().seed_fds_from_proc(o.proc_root);
    for (const morix::ProcFd& f : printer.procs().fd_snapshot()) {
      if (!writer || write_failed) break;
      if (morix::Status s = writer->write_fd(f); !s) {
        error_line(io, "write " + o.write_file, s.error());
        write_failed = true;
      }
    }
  }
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
    selection.processes({int64_t(child.pid)});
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
      // The file keeps what the filters pass, as tcpdump's does, and what
      // cannot be decoded here (another reader may know better). A thread
      // looked up for the record went into the file before it.
      bool decoded = decoder.decode_into(rec.record.bytes, rec.cpu, ev) == morix::DecodeStatus::kOk;
      bool kept = decoded ? printer.event(ev) : true;
      // With -y, what names descriptors too: -r -y reads the file as this.
      if (decoded && !kept && (o.fd_detail || !o.paths.empty()) && morix::ProcTable::changes_fds(ev)) kept = true;
      if (writer && kept) {
        if (morix::Status s = writer->write_record(rec.cpu, rec.record.bytes); !s) {
          error_line(io, "write " + o.write_file, s.error());
          rc = kExitFile;
          writer.reset();
          break;
        }
      }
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
    if (!o.pids.empty() && !o.proc_root.empty() && !any_process_exists(o.proc_root, o.pids)) {
      fmt::print(io.err, "morixdump: process{} {} {} ended\n", o.pids.size() > 1 ? "es" : "",
                 fmt::join(o.pids, ", "), o.pids.size() > 1 ? "have" : "has");
      target_gone = true;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  poll_losses();
  selection.report();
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
  loss_summary(io, losses, decoder.stats(), printer.shown(), printer.quiet());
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
