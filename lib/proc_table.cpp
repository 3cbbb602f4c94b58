// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "lib/proc_table.h"

#include "lib/decoder.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace morix {
namespace {

namespace fs = std::filesystem;

// Keeps what is known of threads and of the descriptors of their processes, filled from procfs and
// then kept current by events. Threads are found by tid, descriptor tables by the tgid that
// tgid_of() takes from the thread's entry, so threads should be known before their descriptors are
// touched. on_fork, on_exec and on_exit keep both maps in step. on_event_fds looks an exit event
// up by name in kFdCalls and turns it into changes of one table; where a descriptor's new meaning
// is unknown, the old entry is usually dropped rather than left to mislead.
std::optional<int64_t> parse_id(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be one number: "42" gives 42, while "", "42x", "-1" and values too large
  // for int64_t give nullopt. This is also what drops names such as "self" from a listing of
  // /proc.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || v < 0) return std::nullopt;
  return v;
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Copies until the end of the file instead of asking for its size, which procfs reports as 0. An
  // empty file gives an empty string, not nullopt.
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// comm files end with a newline.
std::string comm_text(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// What follows "Key:" on its line of a procfs file of such lines (status,
// fdinfo), without the blanks around it; nullopt when no line has the key.
std::optional<std::string_view> key_value(std::string_view text, std::string_view key) {
  // With the key "PPid", the line "PPid:\t12" gives "12". The result is a view into text, which
  // has to outlive it.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string_view line = text.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
    pos = eol == std::string_view::npos ? text.size() : eol + 1;
    // The length is checked first so that line[key.size()] exists; the colon must follow at once,
    // so a longer key that merely starts the same does not match.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
      continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
  }
  return std::nullopt;
}

// The number after "Key:" in a status file.
std::optional<int64_t> status_field(std::string_view status, std::string_view key) {
  std::optional<std::string_view> v = key_value(status, key);
  return v ? parse_id(*v) : std::nullopt;
}

// An empty string stands for every failure: the link is gone, may not be read, or has no target,
// as with the exe of a kernel thread.
std::string read_link(const fs::path& path) {
  std::error_code ec;
  fs::path target = fs::read_symlink(path, ec);
  return ec ? std::string() : target.string();
}

// The numbered entries of a directory; nothing when it cannot be read.
std::vector<int64_t> numbered_entries(const fs::path& dir, std::error_code* error = nullptr) {
  std::vector<int64_t> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (error) *error = ec;
    return out;
  }
  // Entries of procfs can vanish during the walk, so errors come back in ec rather than as
  // exceptions. An error here just ends the list; only a failure to open the directory reaches the
  // caller.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (std::optional<int64_t> id = parse_id(it->path().filename().string())) out.push_back(*id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Fails only when root itself cannot be listed. Threads found replace their entries in threads_;
// entries for other threads are left as they are.
Status ProcTable::seed_from_proc(const std::string& root) {
  std::error_code ec;
  std::vector<int64_t> pids = numbered_entries(root, &ec);
  if (ec) return file_errno_error(ec.value(), "read " + root);

  for (int64_t pid : pids) {
    fs::path dir = fs::path(root) / std::to_string(pid);
    std::optional<std::string> status = read_small_file(dir / "status");
    if (!status) continue;  // gone meanwhile
    ProcInfo proc;
    proc.tid = pid;
    proc.tgid = status_field(*status, "Tgid").value_or(pid);
    proc.ppid = status_field(*status, "PPid").value_or(0);
    proc.comm = comm_text(read_small_file(dir / "comm").value_or(""));
    proc.exe = read_link(dir / "exe");

    std::vector<int64_t> tids = numbered_entries(dir / "task");
    // The task directory may be unreadable or gone by now; the process still gets an entry for its
    // leader.
    if (std::find(tids.begin(), tids.end(), pid) == tids.end()) tids.push_back(pid);
    for (int64_t tid : tids) {
      // Threads take tgid, ppid and exe from their process; only tid and comm are their own.
      ProcInfo t = proc;
      t.tid = tid;
      if (tid != pid) {
        std::optional<std::string> comm =
            read_small_file(dir / "task" / std::to_string(tid) / "comm");
        if (!comm) continue;  // the thread is gone
        t.comm = comm_text(*comm);
      }
      threads_[tid] = std::move(t);
    }
  }
  return {};
}

// A thread already known is returned as it stands, without another look at procfs. The pointer
// leads into threads_ and is no good once that entry is erased.
const ProcInfo* ProcTable::load_from_proc(int64_t tid, const std::string& root) {
  if (const ProcInfo* known = find(tid)) return known;
  // missing_ remembers failed lookups so that a thread long gone does not cost file reads on every
  // event. on_fork and put clear the mark, since the kernel uses numbers again.
  if (tid <= 0 || missing_.count(tid)) return nullptr;
  // procfs opens the directory of any thread by its tid, even though a listing shows only the
  // leaders.
  fs::path dir = fs::path(root) / std::to_string(tid);
  std::optional<std::string> status = read_small_file(dir / "status");
  std::optional<std::string> comm = read_small_file(dir / "comm");
  if (!status || !comm) {
    missing_.insert(tid);
    return nullptr;
  }
  ProcInfo t;
  t.tid = tid;
  t.tgid = status_field(*status, "Tgid").value_or(tid);
  t.ppid = status_field(*status, "PPid").value_or(0);
  t.comm = comm_text(*comm);
  t.exe = read_link(fs::path(root) / std::to_string(t.tgid) / "exe");
  return &(threads_[tid] = std::move(t));
}

void ProcTable::on_fork(int64_t parent_tid, int64_t child_tid, std::string_view comm,
                        ForkKind kind, bool share_files) {
  missing_.erase(child_tid);
  // A new process gets its own copy of the parent's table, or the same table when files are
  // shared, so that a change made by one shows in the other. With no table for the parent,
  // anything left under the child's number by an earlier process is erased. A thread needs nothing
  // here: its tgid leads to the table of its process.
  if (kind == ForkKind::kProcess) {
    auto parent_fds = fds_.find(tgid_of(parent_tid));
    if (parent_fds != fds_.end())
      fds_[child_tid] = share_files ? parent_fds->second : std::make_shared<FdTable>(*parent_fds->second);
    else
      fds_.erase(child_tid);
  }
  ProcInfo child;
  child.tid = child_tid;
  auto parent = threads_.find(parent_tid);
  // Say thread 101 of process 100 creates 200. As a process, 200 gets tgid 200 and ppid 100; as a
  // thread, it gets tgid 100 and the ppid of process 100.
  if (parent != threads_.end()) {
    const ProcInfo& p = parent->second;
    child.comm = comm.empty() ? p.comm : std::string(comm);
    child.exe = p.exe;
    child.tgid = kind == ForkKind::kThread ? p.tgid : child_tid;
    child.ppid = kind == ForkKind::kThread ? p.ppid : p.tgid;
  } else {
    // With the parent unknown, its tid is taken for its tgid as well, which holds when the parent
    // is a leader.
    child.comm = std::string(comm);
    child.tgid = kind == ForkKind::kThread ? parent_tid : child_tid;
    child.ppid = kind == ForkKind::kThread ? 0 : parent_tid;
  }
  threads_[child_tid] = std::move(child);
}

void ProcTable::on_exec(int64_t tid, std::string_view comm, std::string_view exe) {
  auto it = threads_.find(tid);
  // A thread first seen at its exec is entered as the leader of its own process.
  if (it == threads_.end()) {
    ProcInfo p;
    p.tid = p.tgid = tid;
    it = threads_.emplace(tid, std::move(p)).first;
  }
  ProcInfo& p = it->second;
  p.comm = std::string(comm);
  p.exe = std::string(exe);
  // Kept aside because the entry's tgid is overwritten at the end, while the old one is needed to
  // find the table and the other threads.
  int64_t tgid = p.tgid;
  // exec unshares the table and closes what is close-on-exec.
  if (auto f = fds_.find(tgid); f != fds_.end()) {
    // Builds a new table rather than erasing in the old one, which another process may share and
    // still use in full.
    auto kept = std::make_shared<FdTable>();
    for (const auto& [n, info] : *f->second)
      if (!info.cloexec) kept->emplace(n, info);
    fds_.erase(f);
    // Filed under tid, the number that becomes the tgid below, so tgid_of(tid) still leads to it.
    fds_[tid] = std::move(kept);
  }
  // The kernel ends all other threads of the process in an exec, so their entries go too.
  std::erase_if(threads_, [&](const auto& entry) {
    return entry.first != tid && entry.second.tgid == tgid;
  });
  // After exec the process is the thread alone: it is its leader.
  it = threads_.find(tid);
  it->second.tgid = tid;
}

void ProcTable::on_exit(int64_t tid) {
  // Has to come before the erase: for thread 101 of process 100, tgid_of would afterwards fall
  // back to 101 and the table under 100 would never be found.
  int64_t tgid = tgid_of(tid);
  threads_.erase(tid);
  // The table goes with the last thread of its process.
  if (!fds_.count(tgid)) return;
  for (const auto& [t, p] : threads_)
    if (p.tgid == tgid) return;
  // Drops only this process's hold on the table; a process that shares it keeps it alive.
  fds_.erase(tgid);
}

void ProcTable::put(ProcInfo thread) {
  // An earlier failed lookup must not block this number in load_from_proc once the thread has come
  // and gone.
  missing_.erase(thread.tid);
  threads_[thread.tid] = std::move(thread);
}

const ProcInfo* ProcTable::find(int64_t tid) const {
  auto it = threads_.find(tid);
  return it == threads_.end() ? nullptr : &it->second;
}

// Gives an empty view both for an unknown thread and for one without a name. The view points into
// the entry, so copy it before changing the table.
std::string_view ProcTable::comm(int64_t tid) const {
  const ProcInfo* p = find(tid);
  return p ? std::string_view(p->comm) : std::string_view();
}

std::vector<ProcInfo> ProcTable::snapshot() const {
  std::vector<ProcInfo> out;
  out.reserve(threads_.size());
  for (const auto& [tid, p] : threads_) out.push_back(p);
  std::sort(out.begin(), out.end(), [](const ProcInfo& a, const ProcInfo& b) { return a.tid < b.tid; });
  return out;
}

// ---- descriptors -----------------------------------------------------------

int64_t ProcTable::tgid_of(int64_t tid) const {
  // A thread that is unknown, or has no tgid, counts as the leader of its own process, so
  // descriptor events can be followed before anything is known of the thread.
  const ProcInfo* p = find(tid);
  return p && p->tgid > 0 ? p->tgid : tid;
}

// Never creates a table, so closing or marking a descriptor of an unknown process leaves no trace;
// table_for is the one that creates.
ProcTable::FdTable* ProcTable::table_of(int64_t tid) {
  auto it = fds_.find(tgid_of(tid));
  return it == fds_.end() ? nullptr : it->second.get();
}

ProcTable::FdTable& ProcTable::table_for(int64_t tid) {
  std::shared_ptr<FdTable>& t = fds_[tgid_of(tid)];
  if (!t) t = std::make_shared<FdTable>();
  return *t;
}

void ProcTable::fd_put(int64_t tid, int64_t fd, FdInfo info) {
  // Refuses negative numbers, among them the -1 that int_param gives for a missing parameter.
  // kCwdFd is the one exception: the working directory is kept in the same table under that key.
  if (fd < 0 && fd != kCwdFd) return;
  table_for(tid)[fd] = std::move(info);
}

void ProcTable::fd_close(int64_t tid, int64_t fd) {
  if (FdTable* t = table_of(tid)) t->erase(fd);
}

void ProcTable::fd_close_range(int64_t tid, uint64_t first, uint64_t last, bool cloexec_only) {
  FdTable* t = table_of(tid);
  // A first beyond INT64_MAX would turn negative in the cast below and match the wrong keys.
  if (!t || first > last || first > uint64_t(INT64_MAX)) return;
  auto begin = t->lower_bound(int64_t(first));
  // Both ends are included: 3 to 5 covers 3, 4 and 5. A last at or beyond INT64_MAX means up to
  // the end of the table.
  auto end = last >= uint64_t(INT64_MAX) ? t->end() : t->upper_bound(int64_t(last));
  if (!cloexec_only) {
    t->erase(begin, end);
    return;
  }
  // The descriptors stay open and usable; on_exec drops them later because of this mark.
  for (auto it = begin; it != end; ++it) it->second.cloexec = true;
}

void ProcTable::fd_dup(int64_t tid, int64_t oldfd, int64_t newfd, bool cloexec) {
  if (newfd < 0) return;
  FdTable& t = table_for(tid);
  auto old = t.find(oldfd);
  // The source is unknown, but newfd no longer means what it did, so its old entry goes.
  if (old == t.end()) {
    t.erase(newfd);
    return;
  }
  // Close-on-exec belongs to the descriptor and not to the open file, so the copy takes the
  // caller's value instead of the one of oldfd.
  FdInfo info = old->second;
  info.cloexec = cloexec;
  t[newfd] = std::move(info);
}

void ProcTable::fd_set_cloexec(int64_t tid, int64_t fd, bool on) {
  if (FdTable* t = table_of(tid))
    if (auto it = t->find(fd); it != t->end()) it->second.cloexec = on;
}

const FdInfo* ProcTable::fd(int64_t tid, int64_t fd) const {
  auto it = fds_.find(tgid_of(tid));
  if (it == fds_.end()) return nullptr;
  auto f = it->second->find(fd);
  return f == it->second->end() ? nullptr : &f->second;
}

std::optional<std::string> ProcTable::fd_path(int64_t pid, int64_t fd) const {
  const FdInfo* f = this->fd(pid, fd);
  if (!f) return std::nullopt;
  return f->name;
}

// A table shared by several processes is listed once under each of them. The result is sorted by
// pid and then by number.
std::vector<ProcFd> ProcTable::fd_snapshot() const {
  std::vector<ProcFd> out;
  for (const auto& [pid, table] : fds_)
    for (const auto& [n, info] : *table) out.push_back({pid, n, info});
  std::sort(out.begin(), out.end(), [](const ProcFd& a, const ProcFd& b) {
    return a.pid != b.pid ? a.pid < b.pid : a.fd < b.fd;
  });
  return out;
}

namespace {

// An fdinfo file's "flags:" (octal) and "ino:" fields.
constexpr uint64_t kOpenCloexec = 02000000;  // O_CLOEXEC in fdinfo's flags, every processor

// Unlike parse_id this accepts text after the digits. The base matters: flags are printed in octal
// and the inode in decimal.
std::optional<uint64_t> fdinfo_field(std::string_view text, std::string_view key, int base) {
  std::optional<std::string_view> line = key_value(text, key);
  if (!line) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(line->data(), line->data() + line->size(), v, base);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// "socket:[123]", "pipe:[123]": the inode in the brackets of a link.
uint64_t bracket_inode(std::string_view link) {
  size_t open = link.find(":[");
  if (open == std::string_view::npos || link.back() != ']') return 0;
  uint64_t v = 0;
  // For "pipe:[123]" the match is at 4 and the size is 10, so this takes 3 characters from 6:
  // "123". Names such as "anon_inode:[eventfd]" have no number there and give 0.
  std::string_view digits = link.substr(open + 2, link.size() - open - 3);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return ec == std::errc() && end == digits.data() + digits.size() ? v : 0;
}

}  // namespace

// Run it after seed_from_proc, whose entries tell threads from processes. A table that could be
// read replaces the old one whole; a process that shows neither descriptors nor a working
// directory keeps what it had.
void ProcTable::seed_fds_from_proc(const std::string& root) {
  std::vector<int64_t> pids = numbered_entries(root);
  for (int64_t pid : pids) {
    fs::path dir = fs::path(root) / std::to_string(pid);
    // A thread's directory shows its process's table: only processes count.
    if (const ProcInfo* p = find(pid); p && p->tgid != pid) continue;
    std::error_code ec;
    std::vector<int64_t> fds = numbered_entries(dir / "fd", &ec);  // none when it cannot be read
    auto table = std::make_shared<FdTable>();
    for (int64_t n : fds) {
      FdInfo info;
      info.name = read_link(dir / "fd" / std::to_string(n));
      if (info.name.empty()) continue;  // closed meanwhile
      std::optional<std::string> text = read_small_file(dir / "fdinfo" / std::to_string(n));
      // Without fdinfo the descriptor is still kept by name, with cloexec left at its default.
      if (text) {
        info.cloexec = fdinfo_field(*text, "flags", 8).value_or(0) & kOpenCloexec;
        info.ino = fdinfo_field(*text, "ino", 10).value_or(0);
      }
      // Sockets and pipes carry their inode in the link itself, which serves when fdinfo gave
      // none.
      if (!info.ino) info.ino = bracket_inode(info.name);
      table->emplace(n, std::move(info));
    }
    if (std::string cwd = read_link(dir / "cwd"); !cwd.empty()) table->emplace(kCwdFd, FdInfo{cwd, 0, false});
    if (!table->empty()) fds_[pid] = std::move(table);
  }
}

// ---- the descriptor changes of events ----------------------------------------

namespace {

// Gives -1 for a parameter that is missing or holds no number, so callers cannot tell that from a
// real -1. Unsigned values above INT64_MAX come out negative.
int64_t int_param(const DecodedParam* p) {
  if (!p) return -1;
  if (auto* v = std::get_if<int64_t>(&p->value)) return *v;
  if (auto* v = std::get_if<uint64_t>(&p->value)) return int64_t(*v);
  if (auto* v = std::get_if<ErrnoValue>(&p->value)) return v->value;
  if (auto* v = std::get_if<EnumValue>(&p->value)) return int64_t(v->value);
  if (auto* v = std::get_if<FlagsValue>(&p->value)) return int64_t(v->value);
  return -1;
}

std::string text_param(const DecodedParam* p) {
  if (!p) return {};
  if (auto* v = std::get_if<std::string>(&p->value)) return *v;
  return {};
}

bool has_flag(const DecodedParam* p, std::string_view name) {
  if (!p) return false;
  if (auto* v = std::get_if<FlagsValue>(&p->value))
    return std::find(v->names.begin(), v->names.end(), name) != v->names.end();
  return false;
}

// The result of an exit event: its first parameter.
int64_t result_of(const DecodedEvent& ev) {
  return ev.params.empty() ? -1 : int_param(&ev.params[0]);
}

std::string endpoint(uint8_t family, const std::string& addr, uint16_t port) {
  if (family == kAfInet6) return "[" + addr + "]:" + std::to_string(port);
  return addr + ":" + std::to_string(port);
}

// The protocol a socket's name starts with: of its socket() call, else
// of the address family.
std::string socket_label(const FdInfo* known, uint8_t family) {
  static constexpr std::string_view kLabels[] = {"TCP", "UDP", "TCPv6", "UDPv6", "UNIX", "RAW", "RAWv6",
                                                 "NETLINK"};
  if (known) {
    std::string_view n = known->name;
    std::string_view label = n.substr(0, n.find(':'));
    for (std::string_view l : kLabels)
      if (l == label) return std::string(label);
  }
  switch (family) {
    case kAfInet: return "INET";
    case kAfInet6: return "INET6";
    case kAfUnix: return "UNIX";
    default: return "socket";
  }
}

std::string socket_name_of_call(int64_t domain, int64_t type) {
  constexpr int64_t kStream = 1, kDgram = 2, kRaw = 3;
  constexpr int64_t kAfNetlink = 16;
  // The low four bits are the socket type; flags such as SOCK_CLOEXEC are passed in the bits above
  // and would spoil the comparisons.
  int64_t t = type & 0xf;
  switch (domain) {
    case kAfInet: return t == kStream ? "TCP" : t == kDgram ? "UDP" : t == kRaw ? "RAW" : "INET";
    case kAfInet6: return t == kStream ? "TCPv6" : t == kDgram ? "UDPv6" : t == kRaw ? "RAWv6" : "INET6";
    case kAfUnix: return "UNIX";
    case kAfNetlink: return "NETLINK";
    default: return "socket";
  }
}

// Both ends of a socket, local first: inbound tuples (accept, receives)
// name the remote end first.
std::string tuple_text(const SockTuple& t, bool inbound) {
  // A UNIX socket has one path for both ends, so there is nothing to order.
  if (t.family == kAfUnix) return t.path;
  std::string local = endpoint(t.family, t.src_addr, t.src_port);
  std::string remote = endpoint(t.family, t.dst_addr, t.dst_port);
  if (inbound) std::swap(local, remote);
  return local + "->" + remote;
}

// name below the directory dir refers to; name alone when dir is unknown
// or no path.
std::string joined(const FdInfo* dir, const std::string& name) {
  if (!dir || dir->name.empty() || dir->name[0] != '/') return name;
  // Below "/tmp", "./a" becomes "/tmp/a" and "." becomes "/tmp"; below "/", "a" becomes "/a"
  // without a second slash. A ".." is kept in the text and not resolved.
  std::string_view rest = name;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  if (rest == ".") return dir->name;
  return dir->name + (dir->name.back() == '/' ? "" : "/") + std::string(rest);
}

std::string bracketed(const std::string& label, const std::string& inner) {
  // A socket without an address, such as an unnamed UNIX one, shows its label alone instead of
  // empty brackets.
  return inner.empty() ? label : label + ":[" + inner + "]";
}

// Groups the calls by how on_event_fds treats them, so that several events can share one case.
enum class FdCall {
  kOpen,         // fd, name or path, flags, ino
  kOpenAt,       // fd, dirfd, a name relative to it
  kSocket,
  kSocketPair,
  kBind,
  kConnect,
  kAccept,
  kPipe,
  kDup,          // res, oldfd, newfd, flags
  kFcntl,
  kClose,
  kCloseRange,
  kAnon,         // a new descriptor of an anonymous inode
  kSignalfd,     // a new one, or the one it was given
  kMemfd,
  kChdir,        // the working directory, by path
  kFchdir,       // the working directory, by descriptor
};

struct FdCallRow {
  std::string_view event;
  FdCall call;
  std::string_view anon = {};  // kAnon: what the kernel names its inode
};

// The exit events that change descriptors, by name.
constexpr FdCallRow kFdCalls[] = {
    {"open", FdCall::kOpen},
    {"creat", FdCall::kOpen},
    {"open_by_handle_at", FdCall::kOpen},
    {"openat", FdCall::kOpenAt},
    {"openat2", FdCall::kOpenAt},
    {"socket", FdCall::kSocket},
    {"socketpair", FdCall::kSocketPair},
    {"bind", FdCall::kBind},
    {"connect", FdCall::kConnect},
    {"accept", FdCall::kAccept},
    {"accept4", FdCall::kAccept},
    {"pipe", FdCall::kPipe},
    {"pipe2", FdCall::kPipe},
    {"dup", FdCall::kDup},
    {"dup2", FdCall::kDup},
    {"dup3", FdCall::kDup},
    {"fcntl", FdCall::kFcntl},
    {"close", FdCall::kClose},
    {"close_range", FdCall::kCloseRange},
    {"eventfd", FdCall::kAnon, "anon_inode:[eventfd]"},
    {"eventfd2", FdCall::kAnon, "anon_inode:[eventfd]"},
    {"timerfd_create", FdCall::kAnon, "anon_inode:[timerfd]"},
    {"epoll_create", FdCall::kAnon, "anon_inode:[eventpoll]"},
    {"epoll_create1", FdCall::kAnon, "anon_inode:[eventpoll]"},
    {"inotify_init", FdCall::kAnon, "anon_inode:inotify"},
    {"inotify_init1", FdCall::kAnon, "anon_inode:inotify"},
    {"pidfd_open", FdCall::kAnon, "anon_inode:[pidfd]"},
    {"userfaultfd", FdCall::kAnon, "anon_inode:[userfaultfd]"},
    {"signalfd", FdCall::kSignalfd},
    {"signalfd4", FdCall::kSignalfd},
    {"memfd_create", FdCall::kMemfd},
    {"chdir", FdCall::kChdir},
    {"fchdir", FdCall::kFchdir},
};

const FdCallRow* fd_call(std::string_view name) {
  for (const FdCallRow& r : kFdCalls)
    if (r.event == name) return &r;
  return nullptr;
}

}  // namespace

const std::vector<std::string_view>& ProcTable::fd_event_names() {
  static const std::vector<std::string_view> names = [] {
    // These have no row in kFdCalls: they affect tables through on_fork and on_exec, but whoever
    // selects events by this list needs them as well.
    std::vector<std::string_view> out = {"clone", "fork", "vfork", "clone3", "execve", "execveat"};
    for (const FdCallRow& r : kFdCalls) out.push_back(r.event);
    return out;
  }();
  return names;
}

bool ProcTable::changes_fds(const DecodedEvent& ev) {
  const std::vector<std::string_view>& names = fd_event_names();
  return std::find(names.begin(), names.end(), std::string_view(ev.name)) != names.end();
}

void ProcTable::on_event_fds(const DecodedEvent& ev) {
  // Only an exit event carries the result, and without it nothing is known to have changed.
  if (ev.dir != 'X' || ev.params.empty()) return;
  const int64_t tid = ev.tid;
  const int64_t res = result_of(ev);
  const FdCallRow* row = fd_call(ev.name);
  if (!row) {
    // Any other call that made a descriptor: whatever the number named
    // before is gone.
    if (res >= 0 && ev.params[0].type == PARAM_FD && (event_info(ev.type).flags & EVF_CREATES_FD))
      fd_close(tid, res);
    return;
  }
  // The -1 of a missing inode becomes 0, the value used for an unknown one.
  auto ino_of = [&] {
    int64_t ino = int_param(ev.param("ino"));
    return ino < 0 ? uint64_t{0} : uint64_t(ino);
  };
  switch (row->call) {
    case FdCall::kOpen:
    case FdCall::kOpenAt: {
      if (res < 0) return;
      std::string name = text_param(ev.param("name"));
      // Some events give the file under "path" instead of "name". A relative one is then joined to
      // the directory of dirfd for the openat calls and to the working directory for the others;
      // if that directory is unknown, the name stays relative.
      if (name.empty()) name = text_param(ev.param("path"));
      if (!name.empty() && name[0] != '/')
        name = joined(fd(tid, row->call == FdCall::kOpenAt ? int_param(ev.param("dirfd")) : kCwdFd), name);
      // The call did open something, so the number's old name is wrong even though no new one is
      // known.
      if (name.empty()) {
        fd_close(tid, res);
        return;
      }
      bool cloexec = has_flag(ev.param("flags"), "O_CLOEXEC");
      fd_put(tid, res, {std::move(name), ino_of(), cloexec});
      return;
    }
    case FdCall::kSocket:
      if (res >= 0)
        fd_put(tid, res, {socket_name_of_call(int_param(ev.param("domain")), int_param(ev.param("type"))), 0,
                          has_flag(ev.param("flags"), "O_CLOEXEC")});
      return;
    case FdCall::kSocketPair: {
      if (res < 0) return;
      // socketpair has no flags argument of its own: SOCK_CLOEXEC comes in with the type.
      constexpr int64_t kSockCloexec = 02000000;
      bool cloexec = int_param(ev.param("type")) & kSockCloexec;
      std::string name = socket_name_of_call(int_param(ev.param("domain")), int_param(ev.param("type")));
      fd_put(tid, int_param(ev.param("fd1")), {name, 0, cloexec});
      fd_put(tid, int_param(ev.param("fd2")), {name, 0, cloexec});
      return;
    }
    case FdCall::kBind: {
      if (res != 0) return;
      int64_t n = int_param(ev.param("fd"));
      const DecodedParam* a = ev.param("addr");
      const SockAddr* addr = a ? std::get_if<SockAddr>(&a->value) : nullptr;
      FdTable* t = table_of(tid);
      auto it = t ? t->find(n) : FdTable::iterator();
      // Only a known socket is renamed; bind alone does not create an entry. Without a table the
      // iterator is a placeholder, and testing t first keeps it from being compared.
      if (!addr || !t || it == t->end()) return;
      std::string inner = addr->family == kAfUnix ? addr->path : endpoint(addr->family, addr->address, addr->port);
      it->second.name = bracketed(socket_label(&it->second, addr->family), inner);
      return;
    }
    case FdCall::kConnect: {
      // A non-blocking connect returns this while it goes on in the background. Its peer is
      // settled already and no second connect event need follow, so the name is set now.
      constexpr int64_t kEinprogress = -115;
      if (res != 0 && res != kEinprogress) return;
      int64_t n = int_param(ev.param("fd"));
      const DecodedParam* tp = ev.param("tuple");
      const SockTuple* tuple = tp ? std::get_if<SockTuple>(&tp->value) : nullptr;
      if (!tuple || tuple->family == 0) return;
      const FdInfo* known = fd(tid, n);
      // Starts from the known entry so that inode and cloexec survive; only the name changes. A
      // socket not seen before gets an entry here.
      FdInfo info = known ? *known : FdInfo{};
      info.name = bracketed(socket_label(known, tuple->family), tuple_text(*tuple, false));
      fd_put(tid, n, std::move(info));
      return;
    }
    case FdCall::kAccept: {
      if (res < 0) return;
      const DecodedParam* tp = ev.param("tuple");
      const SockTuple* tuple = tp ? std::get_if<SockTuple>(&tp->value) : nullptr;
      constexpr int64_t kSockCloexec = 02000000;
      // accept has no flags, and the -1 int_param gives for them has every bit set, so the sign is
      // tested before the bit.
      bool cloexec = int_param(ev.param("flags")) > 0 && (int_param(ev.param("flags")) & kSockCloexec);
      // Without addresses the new socket cannot be named, but whatever the number meant before is
      // over.
      if (!tuple || tuple->family == 0) {
        fd_close(tid, res);
        return;
      }
      std::string label = tuple->family == kAfInet ? "TCP" : tuple->family == kAfInet6 ? "TCPv6" : "UNIX";
      fd_put(tid, res, {bracketed(label, tuple_text(*tuple, true)), 0, cloexec});
      return;
    }
    case FdCall::kPipe: {
      if (res != 0) return;
      uint64_t ino = ino_of();
      // The same form as the link in procfs, so pipes seen by event and pipes seeded from there
      // look alike. Both ends share one inode and so one name.
      std::string name = "pipe:[" + std::to_string(ino) + "]";
      bool cloexec = has_flag(ev.param("flags"), "O_CLOEXEC");
      fd_put(tid, int_param(ev.param("fd1")), {name, ino, cloexec});
      fd_put(tid, int_param(ev.param("fd2")), {name, ino, cloexec});
      return;
    }
    case FdCall::kDup: {
      if (res < 0) return;
      const DecodedParam* old = ev.param("oldfd");
      if (!old) {
        fd_close(tid, res);  // an old event without the descriptor it copied
        return;
      }
      // Uses the result as the new number, which also works for dup, where the kernel chooses it.
      fd_dup(tid, int_param(old), res, has_flag(ev.param("flags"), "O_CLOEXEC"));
      return;
    }
    case FdCall::kFcntl: {
      if (res < 0) return;
      const DecodedParam* cmd = ev.param("cmd");
      const EnumValue* c = cmd ? std::get_if<EnumValue>(&cmd->value) : nullptr;
      if (!c) return;
      int64_t n = int_param(ev.param("fd"));
      // For these commands the result is the new descriptor; the argument is only the lowest
      // number allowed.
      if (c->name == "F_DUPFD" || c->name == "F_DUPFD_CLOEXEC") {
        fd_dup(tid, n, res, c->name == "F_DUPFD_CLOEXEC");
      } else if (c->name == "F_SETFD") {
        // FD_CLOEXEC is the one bit looked at, so an argument of 0 clears the mark.
        constexpr int64_t kFdCloexec = 1;
        fd_set_cloexec(tid, n, int_param(ev.param("arg")) & kFdCloexec);
      }
      return;
    }
    case FdCall::kClose: {
      // Linux frees the number even when close reports another error such as EINTR or EIO. Only
      // EBADF means there was nothing to close.
      constexpr int64_t kEbadf = -9;
      if (res != kEbadf) fd_close(tid, int_param(ev.param("fd")));
      return;
    }
    // The casts undo the sign int_param gave: a last of UINT64_MAX arrives as -1 and turns back
    // into the largest value, which fd_close_range takes as open-ended.
    case FdCall::kCloseRange:
      if (res == 0)
        fd_close_range(tid, uint64_t(int_param(ev.param("first"))), uint64_t(int_param(ev.param("last"))),
                       has_flag(ev.param("flags"), "CLOSE_RANGE_CLOEXEC"));
      return;
    case FdCall::kAnon: {
      if (res < 0) return;
      // The epoll calls have their own name for the flag, so both names are tried.
      bool cloexec = has_flag(ev.param("flags"), "O_CLOEXEC") || has_flag(ev.param("flags"), "EPOLL_CLOEXEC");
      fd_put(tid, res, {std::string(row->anon), 0, cloexec});
      return;
    }
    case FdCall::kSignalfd: {
      if (res < 0) return;
      if (int_param(ev.param("fd")) == res) return;  // the mask of one it had
      fd_put(tid, res, {"anon_inode:[signalfd]", 0, has_flag(ev.param("flags"), "O_CLOEXEC")});
      return;
    }
    case FdCall::kChdir: {
      std::string path = text_param(ev.param("path"));
      if (res != 0 || path.empty()) return;
      if (path[0] != '/') {
        const FdInfo* cwd = fd(tid, kCwdFd);
        // After a symbolic link, ".." can lead somewhere the text does not show, so such a path is
        // not joined. The test is coarse and also catches a name like "a..b"; the cost is only
        // that later relative names stay relative.
        if (!cwd || path.find("..") != std::string::npos) {
          fd_close(tid, kCwdFd);  // not known well enough to name paths by
          return;
        }
        path = joined(cwd, path);
      }
      // The working directory survives an exec, which is why its entry is never marked cloexec.
      fd_put(tid, kCwdFd, {std::move(path), 0, false});
      return;
    }
    case FdCall::kFchdir: {
      if (res != 0) return;
      const FdInfo* dir = fd(tid, int_param(ev.param("fd")));
      // Copies the name as it is now, so closing the descriptor later does not affect the working
      // directory.
      if (dir) fd_put(tid, kCwdFd, {dir->name, dir->ino, false});
      else fd_close(tid, kCwdFd);
      return;
    }
    // Builds the name procfs shows for such a file: "buf" becomes "/memfd:buf (deleted)", the same
    // as a seeded entry would have.
    case FdCall::kMemfd:
      if (res >= 0)
        fd_put(tid, res, {"/memfd:" + text_param(ev.param("name")) + " (deleted)", 0,
                          has_flag(ev.param("flags"), "MFD_CLOEXEC")});
      return;
  }
}

}  // namespace morix
