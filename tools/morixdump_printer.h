// SPDX-License-Identifier: GPL-2.0-only OR MIT
// morixdump's printing of decoded events: which are shown (-e, -p, a
// followed command), the process table that names their threads, the lines
// (rendered by the library, lib/render.h) and the summary table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/decoder.h"
#include "lib/loss.h"
#include "lib/proc_table.h"
#include "lib/render.h"
#include "tools/morixdump_calls.h"
#include "tools/morixdump_core.h"

namespace morixdump {

struct SummaryRow {
  uint64_t calls = 0;
  uint64_t errors = 0;
  uint64_t timed = 0;
  uint64_t total_ns = 0;
  std::map<std::string, uint64_t> error_names;  // "ENOENT" -> failures
};

class Printer {
 public:
  // live: the events happen now, so threads unknown to the table can be
  // looked up under o.proc_root. arch: the capture's processor, by whose
  // table -e names calls and lines name generic calls.
  Printer(const Options& o, const Io& io, bool live, morix::Arch arch);
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // Opens the file of -o (with -ff, files open per thread as they come);
  // false, said on the error stream, when it cannot be written.
  bool open_output();

  void track(int64_t pid) { tracked_.insert(pid); }
  // The tool's own process: its polling is not shown.
  void exclude(int64_t pid) { self_ = pid; }
  morix::ProcTable& procs() { return procs_; }
  // Called with each thread looked up in procfs during a live capture.
  void on_learnt(std::function<void(const morix::ProcInfo&)> f) { on_learnt_ = std::move(f); }
  // Events that passed the filters: printed, or with -w alone written.
  uint64_t shown() const { return shown_; }
  bool quiet() const { return quiet_; }
  bool done() const { return (o_.count && shown_ >= *o_.count) || out_errno_; }
  // The errno of a failed write to the output; 0 while writes succeed.
  int output_errno() const { return out_errno_; }

  // One decoded event: bookkeeping, filters, printing. Whether it passed
  // the filters.
  bool event(const morix::DecodedEvent& ev);

  void loss(const morix::LossNotice& n);

  void flush();

  void print_summary();

 private:
  bool selected(const morix::DecodedEvent& ev);
  bool call_selected(const morix::DecodedEvent& ev);
  bool status_selected(const morix::DecodedEvent& ev) const;
  bool path_selected(const morix::DecodedEvent& ev);
  bool process_selected(const morix::DecodedEvent& ev);
  // What procfs says of a process now, for --uid and --cgroup.
  struct ProcFacts {
    std::optional<uint32_t> uid;
    std::string cgroup;
  };
  const ProcFacts& facts_of(int64_t tgid);

  // The enter half of a call, remembered for -T and -c.
  struct Enter {
    uint32_t type = 0;
    uint64_t ts = 0;
    int64_t native = -1;  // the generic event's nativeID
  };
  // The time of an exit's call since its enter, when the enter was seen.
  std::optional<uint64_t> call_time(const morix::DecodedEvent& ev) const;
  // The file of the thread's lines.
  std::FILE* out_of(int64_t tid);

  // The descriptors an event names as parameters (for a raw call, the
  // arguments its row calls descriptors), each given to f.
  template <typename F>
  void each_fd_param(const morix::DecodedEvent& ev, F&& f);

  void learn(const morix::DecodedEvent& ev);
  void learn_thread(const morix::DecodedEvent& ev);

  // The table's entry of tid; in a live capture, what procfs says of a
  // thread the table does not know.
  const morix::ProcInfo* lookup(int64_t tid);

  // Valid until the table changes.
  std::string_view comm_of(int64_t tid);

  void put(const std::string& line, std::FILE* to = nullptr);

  void count(const morix::DecodedEvent& ev, std::optional<uint64_t> took);

  const Options& o_;
  const Io& io_;
  int64_t self_ = 0;
  bool filter_calls_ = false;   // -e trace= given
  std::unordered_set<uint32_t> types_;  // event types of the selected calls with events of their own
  std::set<uint32_t> generic_;  // numbers of selected calls without events of their own
  std::unordered_map<int64_t, uint32_t> path_enters_;  // tid -> enter type that named a -P path
  std::vector<std::string> paths_;  // -P, as given and as resolved
  std::unordered_map<int64_t, ProcFacts> facts_;
  std::FILE* out_ = nullptr;    // the lines' stream (-o FILE, else io.out)
  std::unordered_map<int64_t, std::FILE*> files_;  // -ff: by thread
  std::unordered_set<int64_t> opened_;  // -ff: threads whose file was started

  std::unordered_set<int64_t> tracked_;
  morix::ProcTable procs_;
  uint64_t shown_ = 0;
  std::map<std::string, SummaryRow> summary_;
  std::string live_root_;  // empty: do not look threads up
  std::function<void(const morix::ProcInfo&)> on_learnt_;
  bool follow_children_ = false;
  bool quiet_ = false;  // -w without --print: events are counted, not printed
  int out_errno_ = 0;
  morix::LineRenderer lines_;
  std::optional<RawCallWriter> raw_calls_;  // the arguments of raw-call events
  std::string line_;  // the line being built, its room kept from line to line
  std::unordered_map<int64_t, Enter> enters_;
  // -y: the descriptor parameters of the event being printed as they were
  // before the event changed the table.
  std::vector<std::pair<int64_t, std::optional<morix::FdInfo>>> fds_before_;
};

}  // namespace morixdump
