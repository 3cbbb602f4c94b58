// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The threads of the system by thread id: seeded from /proc and kept up to
// date from the events of a capture.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/device.h"

namespace morix {

struct ProcInfo {
  int64_t tid = 0;
  int64_t tgid = 0;  // the process: its leader's tid
  int64_t ppid = 0;  // the parent process
  std::string comm;
  std::string exe;   // empty when unknown

  bool operator==(const ProcInfo&) const = default;
};

// What a descriptor refers to, as -y shows it: "/etc/hosts", "pipe:[4711]",
// "TCP:[127.0.0.1:8080->127.0.0.1:41234]", "anon_inode:[eventfd]".
struct FdInfo {
  std::string name;
  uint64_t ino = 0;      // 0 when unknown
  bool cloexec = false;  // closed by exec

  bool operator==(const FdInfo&) const = default;
};

// A descriptor of a process, as a capture file keeps it.
struct ProcFd {
  int64_t pid = 0;
  int64_t fd = 0;
  FdInfo info;

  bool operator==(const ProcFd&) const = default;
};

struct DecodedEvent;

// The number the *at calls take for the working directory (AT_FDCWD): the
// descriptor table keeps the directory under it.
inline constexpr int64_t kCwdFd = -100;

enum class ForkKind {
  kProcess,  // fork, vfork, clone without CLONE_THREAD: a process of its own
  kThread,   // clone with CLONE_THREAD: another thread of the parent's process
};

/*
 * The tool feeds it plain facts taken from the events:
 *   clone / fork / vfork / clone3 exit in the child  -> on_fork
 *   execve / execveat exit with success              -> on_exec
 *   process exit                                     -> on_exit
 * and the descriptor changes of every other exit event -> on_event_fds.
 *
 * Each process (thread group) has a descriptor table; processes made with
 * CLONE_FILES share one, other forks copy their parent's, exec drops the
 * close-on-exec descriptors, and the table goes when its last thread exits.
 */
class ProcTable {
 public:
  /*
   * Adds every thread found under root (a procfs: root/<pid>/task/<tid>/),
   * comm from each thread's comm file, tgid and ppid from the process's
   * status, exe from the process's exe link when it can be read. Processes
   * that vanish while being read are left out. Fails only when root itself
   * cannot be read.
   */
  Status seed_from_proc(const std::string& root = "/proc");

  /*
   * The thread tid as root/<tid>/ shows it now (procfs serves every thread
   * id there, listed or not), added to the table; nullptr when it is not
   * there. A miss is remembered until the id appears in a fork.
   */
  const ProcInfo* load_from_proc(int64_t tid, const std::string& root = "/proc");

  // A new thread, with the parent's exe and, unless known, comm.
  // share_files: the child shares the parent's descriptor table
  // (CLONE_FILES); a thread of the parent's process always does.
  void on_fork(int64_t parent_tid, int64_t child_tid, std::string_view comm,
               ForkKind kind = ForkKind::kProcess, bool share_files = false);
  // A new program in the process of tid. The kernel ends every other thread
  // of the process, and the thread that called exec takes the leader's id.
  void on_exec(int64_t tid, std::string_view comm, std::string_view exe);
  void on_exit(int64_t tid);
  // The thread as someone else knew it (a capture file), replacing any entry.
  void put(ProcInfo thread);

  const ProcInfo* find(int64_t tid) const;
  // The thread's comm; empty when the thread is unknown.
  std::string_view comm(int64_t tid) const;
  size_t size() const { return threads_.size(); }
  // Every thread, by thread id.
  std::vector<ProcInfo> snapshot() const;

  // ---- descriptors, by the thread that uses them ----
  /*
   * The descriptors of every process seeded: root/<pid>/fd/<n> read as
   * links, close-on-exec and inode from root/<pid>/fdinfo/<n>. Processes
   * and descriptors that vanish meanwhile are left out.
   */
  void seed_fds_from_proc(const std::string& root = "/proc");
  // The descriptor changes an exit event makes: the open family, sockets,
  // pipes, dup, fcntl, close, the anonymous-inode creators, ... A call that
  // made a descriptor this table cannot name forgets what the number was.
  void on_event_fds(const DecodedEvent& ev);
  // The exit events on_event_fds() follows, and those of fork and exec: a
  // capture of a few calls that names descriptors needs them as well.
  static const std::vector<std::string_view>& fd_event_names();
  // An event of one of those names.
  static bool changes_fds(const DecodedEvent& ev);

  void fd_put(int64_t tid, int64_t fd, FdInfo info);
  void fd_close(int64_t tid, int64_t fd);
  // close_range: every descriptor from first to last; with cloexec_only
  // they are marked close-on-exec instead.
  void fd_close_range(int64_t tid, uint64_t first, uint64_t last, bool cloexec_only);
  // newfd refers to what oldfd does (forgotten when oldfd is unknown).
  void fd_dup(int64_t tid, int64_t oldfd, int64_t newfd, bool cloexec);
  void fd_set_cloexec(int64_t tid, int64_t fd, bool on);
  // nullptr when unknown.
  const FdInfo* fd(int64_t tid, int64_t fd) const;
  // What descriptor fd of process (or thread) pid refers to, when known.
  // AT_FDCWD (-100) stands for the working directory, kept in the table
  // under that number (seeded from root/<pid>/cwd, set by chdir, fchdir
  // and exec), so that paths relative to it are named in full.
  std::optional<std::string> fd_path(int64_t pid, int64_t fd) const;
  // Every known descriptor, by process and number.
  std::vector<ProcFd> fd_snapshot() const;
  // Processes with a descriptor table.
  size_t fd_tables() const { return fds_.size(); }

 private:
  using FdTable = std::map<int64_t, FdInfo>;
  int64_t tgid_of(int64_t tid) const;
  FdTable* table_of(int64_t tid);
  FdTable& table_for(int64_t tid);  // made when missing

  std::unordered_map<int64_t, ProcInfo> threads_;
  // By process id; shared by processes made with CLONE_FILES.
  std::unordered_map<int64_t, std::shared_ptr<FdTable>> fds_;
  std::unordered_set<int64_t> missing_;  // not found by load_from_proc
};

}  // namespace morix
