// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The threads of the system by thread id: seeded from /proc and kept up to
// date from the events of a capture.
#pragma once

#include <cstdint>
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

enum class ForkKind {
  kProcess,  // fork, vfork, clone without CLONE_THREAD: a process of its own
  kThread,   // clone with CLONE_THREAD: another thread of the parent's process
};

/*
 * The tool feeds it plain facts taken from the events:
 *   clone / fork / vfork / clone3 exit in the child  -> on_fork
 *   execve / execveat exit with success              -> on_exec
 *   process exit                                     -> on_exit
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
  void on_fork(int64_t parent_tid, int64_t child_tid, std::string_view comm,
               ForkKind kind = ForkKind::kProcess);
  // A new program in the process of tid. The kernel ends every other thread
  // of the process, and the thread that called exec takes the leader's id.
  void on_exec(int64_t tid, std::string_view comm, std::string_view exe);
  void on_exit(int64_t tid);
  // The thread as someone else knew it (a capture file), replacing any entry.
  void put(ProcInfo thread);

  const ProcInfo* find(int64_t tid) const;
  // The path the descriptor fd of process pid refers to, when the table
  // knows it; nullopt otherwise (no descriptors are kept yet).
  std::optional<std::string> fd_path(int64_t pid, int64_t fd) const;
  // The thread's comm; empty when the thread is unknown.
  std::string_view comm(int64_t tid) const;
  size_t size() const { return threads_.size(); }
  // Every thread, by thread id.
  std::vector<ProcInfo> snapshot() const;

 private:
  std::unordered_map<int64_t, ProcInfo> threads_;
  std::unordered_set<int64_t> missing_;  // not found by load_from_proc
};

}  // namespace morix
