// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "lib/proc_table.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace morix {
namespace {

namespace fs = std::filesystem;

std::optional<int64_t> parse_id(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || v < 0) return std::nullopt;
  return v;
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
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

// The number after "Key:" in a status file.
std::optional<int64_t> status_field(std::string_view status, std::string_view key) {
  size_t pos = 0;
  while (pos < status.size()) {
    size_t eol = status.find('\n', pos);
    std::string_view line = status.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
    pos = eol == std::string_view::npos ? status.size() : eol + 1;
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
      continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return parse_id(line);
  }
  return std::nullopt;
}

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
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (std::optional<int64_t> id = parse_id(it->path().filename().string())) out.push_back(*id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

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
    if (std::find(tids.begin(), tids.end(), pid) == tids.end()) tids.push_back(pid);
    for (int64_t tid : tids) {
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

const ProcInfo* ProcTable::load_from_proc(int64_t tid, const std::string& root) {
  if (const ProcInfo* known = find(tid)) return known;
  if (tid <= 0 || missing_.count(tid)) return nullptr;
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
                        ForkKind kind) {
  missing_.erase(child_tid);
  ProcInfo child;
  child.tid = child_tid;
  auto parent = threads_.find(parent_tid);
  if (parent != threads_.end()) {
    const ProcInfo& p = parent->second;
    child.comm = comm.empty() ? p.comm : std::string(comm);
    child.exe = p.exe;
    child.tgid = kind == ForkKind::kThread ? p.tgid : child_tid;
    child.ppid = kind == ForkKind::kThread ? p.ppid : p.tgid;
  } else {
    child.comm = std::string(comm);
    child.tgid = kind == ForkKind::kThread ? parent_tid : child_tid;
    child.ppid = kind == ForkKind::kThread ? 0 : parent_tid;
  }
  threads_[child_tid] = std::move(child);
}

void ProcTable::on_exec(int64_t tid, std::string_view comm, std::string_view exe) {
  auto it = threads_.find(tid);
  if (it == threads_.end()) {
    ProcInfo p;
    p.tid = p.tgid = tid;
    it = threads_.emplace(tid, std::move(p)).first;
  }
  ProcInfo& p = it->second;
  p.comm = std::string(comm);
  p.exe = std::string(exe);
  int64_t tgid = p.tgid;
  std::erase_if(threads_, [&](const auto& entry) {
    return entry.first != tid && entry.second.tgid == tgid;
  });
  // After exec the process is the thread alone: it is its leader.
  it = threads_.find(tid);
  it->second.tgid = tid;
}

void ProcTable::on_exit(int64_t tid) { threads_.erase(tid); }

void ProcTable::put(ProcInfo thread) {
  missing_.erase(thread.tid);
  threads_[thread.tid] = std::move(thread);
}

const ProcInfo* ProcTable::find(int64_t tid) const {
  auto it = threads_.find(tid);
  return it == threads_.end() ? nullptr : &it->second;
}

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

std::optional<std::string> ProcTable::fd_path(int64_t, int64_t) const { return std::nullopt; }

}  // namespace morix
