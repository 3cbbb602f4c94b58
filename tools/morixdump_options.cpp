// SPDX-License-Identifier: GPL-2.0-only OR MIT
// morixdump's options, and the names it takes for system calls, classes of
// them and tracepoints.
#include <algorithm>
#include <charconv>
#include <regex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <fmt/format.h>

#include "tools/morixdump_core.h"

extern "C" {
#include "uapi/morix_abi.h"
#include "uapi/morix_routing.h"
#include "uapi/morix_syscall_names.h"
#include "schema/schema.h"
}

namespace morixdump {
namespace {

// Turns the command line into Options, and the names of calls, classes and tracepoints into
// numbers. parse_args lets CLI11 gather raw text into locals, then checks and converts it; a
// helper that dislikes a value throws Refusal, which parse_args catches and returns as a message
// with the usage exit code. select_calls takes one SET apart and asks syscall_numbers for each
// plain name, which tries the class tables before the event and native names, and
// closest_call_names supplies the hint for an unknown one. Numbers differ between processors, so
// these helpers take the architecture, and parse_args keeps the sets as text once some
// architecture accepts them.
struct TracepointName {
  const char* name;
  // The id column of the module's tracepoint list; the macro above drops the number that stands
  // between id and name.
  uint32_t tp;
};
// As the module attaches them: "sys_enter", "sched_switch", ...
constexpr TracepointName kTracepoints[] = {
#define MORIX_TP_NAME(id, nr, name) {name, id},
    MORIX_TRACEPOINTS(MORIX_TP_NAME)
#undef MORIX_TP_NAME
};

}  // namespace

// True for a call that has a route but no events of its own, so that it reaches the capture as the
// generic event. A number without a route is not generic either.
bool is_generic_call(uint32_t nr, morix::Arch arch) {
  const syscall_route* r = syscall_route_of(arch, nr);
  return r && !(r->flags & UF_USED);
}

namespace {

// The event table's own categories, taken as classes of the calls whose
// exit event is of them.
struct CategoryClass {
  const char* name;
  // Both ends belong to the range, so %io depends on the order of the enum's values from
  // CAT_IO_READ to CAT_IO_OTHER.
  uint32_t first, last;  // the event category class values it takes
};
// Ranges may overlap: a call whose exit event is of CAT_IO_READ is in %read and in %io.
constexpr CategoryClass kCategoryClasses[] = {
    {"%io", CAT_IO_READ, CAT_IO_OTHER},
    {"%read", CAT_IO_READ, CAT_IO_READ},
    {"%write", CAT_IO_WRITE, CAT_IO_WRITE},
    {"%user", CAT_USER, CAT_USER},
    {"%sleep", CAT_SLEEP, CAT_SLEEP},
    {"%system", CAT_SYSTEM, CAT_SYSTEM},
    {"%time", CAT_TIME, CAT_TIME},
    {"%wait", CAT_WAIT, CAT_WAIT},
    {"%other", CAT_OTHER, CAT_OTHER},
};
// The class bits of a category, without its source bits.
constexpr uint32_t kClassMask = 0xff;

// strace's classes, by call name (tools/morixdump_classes.def).
enum : uint32_t {
  // One bit for each class, so that a call can be in several at once. A new class needs a free bit
  // here and a row in kStraceClasses, or no name selects it.
  K_FILE = 1u << 0,
  K_PROCESS = 1u << 1,
  K_NET = 1u << 2,
  K_SIGNAL = 1u << 3,
  K_IPC = 1u << 4,
  K_DESC = 1u << 5,
  K_MEMORY = 1u << 6,
  K_CREDS = 1u << 7,
  K_CLOCK = 1u << 8,
  K_STAT = 1u << 9,
  K_LSTAT = 1u << 10,
  K_FSTAT = 1u << 11,
  // Selected by %%stat, with two percent signs, and independent of the bit behind %stat.
  K_STAT_LIKE = 1u << 12,
  K_STATFS = 1u << 13,
  K_FSTATFS = 1u << 14,
  K_STATFS_LIKE = 1u << 15,
  K_PURE = 1u << 16,
};

#include "tools/morixdump_classes.def"

// One row of the class table: a call's native name and the K_ bits it carries, or-ed together.
struct CallClasses {
  const char* call;
  uint32_t classes;
};
// The call is turned into text by the # operator, so the table lists bare identifiers.
// class_bits_of takes the first row that fits, so a second row for the same call would have no
// effect.
constexpr CallClasses kCallClasses[] = {
#define MORIX_CALL_CLASS_ROW(call, classes) {#call, classes},
    MORIX_CALL_CLASSES(MORIX_CALL_CLASS_ROW)
#undef MORIX_CALL_CLASS_ROW
};

// Ties a class name, as typed with its percent sign, to one K_ bit.
struct StraceClass {
  const char* name;
  uint32_t bit;
};
// Two names may share a bit: %net and %network select the same calls, and both appear in the lists
// made from this table.
constexpr StraceClass kStraceClasses[] = {
    {"%file", K_FILE},       {"%process", K_PROCESS},     {"%net", K_NET},
    {"%network", K_NET},     {"%signal", K_SIGNAL},       {"%ipc", K_IPC},
    {"%desc", K_DESC},       {"%memory", K_MEMORY},       {"%creds", K_CREDS},
    {"%clock", K_CLOCK},     {"%stat", K_STAT},           {"%lstat", K_LSTAT},
    {"%fstat", K_FSTAT},     {"%%stat", K_STAT_LIKE},     {"%statfs", K_STATFS},
    {"%fstatfs", K_FSTATFS}, {"%%statfs", K_STATFS_LIKE}, {"%pure", K_PURE},
};

// The K_ bits of a call by its exact native name. A call without a row gives 0, which callers read
// as being in no strace class.
uint32_t class_bits_of(std::string_view call) {
  for (const CallClasses& c : kCallClasses)
    if (call == c.call) return c.classes;
  return 0;
}

}  // namespace

// The strace classes come first, then the event categories. The views point at string literals, so
// they stay valid after the vector is gone. select_calls uses the list to tell a class without
// members from an unknown name.
std::vector<std::string_view> syscall_class_names() {
  std::vector<std::string_view> out;
  for (const StraceClass& c : kStraceClasses) out.push_back(c.name);
  for (const CategoryClass& c : kCategoryClasses) out.push_back(c.name);
  return out;
}

// Covers the classes that go by call name; the category classes are left out, since they depend on
// the route of a number on one architecture. A call with K_NET yields both %net and %network, and
// an unknown call an empty list.
std::vector<std::string_view> strace_classes_of(std::string_view call) {
  std::vector<std::string_view> out;
  uint32_t bits = class_bits_of(call);
  for (const StraceClass& c : kStraceClasses)
    if (bits & c.bit) out.push_back(c.name);
  return out;
}

// The names in table order, one for each row, with no check that an architecture has the call.
std::vector<std::string_view> class_table_calls() {
  std::vector<std::string_view> out;
  for (const CallClasses& c : kCallClasses) out.push_back(c.call);
  return out;
}

namespace {

// The numbers of a class on one architecture. No value means that the name is not a class, while
// an empty vector means a class without calls there; syscall_numbers relies on the difference to
// decide whether to go on and search by call name.
std::optional<std::vector<uint32_t>> class_numbers(const std::string& name, morix::Arch arch) {
  for (const StraceClass& c : kStraceClasses) {
    if (name != c.name) continue;
    std::vector<uint32_t> out;
    for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
      const char* native = syscall_name_of(arch, nr);
      // Membership goes by the native name, so the same class gives different numbers on different
      // architectures. Numbers without a name are skipped.
      if (native && (class_bits_of(native) & c.bit)) out.push_back(nr);
    }
    return out;
  }
  for (const CategoryClass& c : kCategoryClasses) {
    if (name != c.name) continue;
    std::vector<uint32_t> out;
    for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
      // The route is used without a null check, which leans on nr staying below
      // SYSCALL_TABLE_SIZE.
      const syscall_route& r = *syscall_route_of(arch, nr);
      // A call without events of its own has no category to judge by, and an exit event at or past
      // PPM_EVENT_MAX would index beyond g_event_info.
      if (!(r.flags & UF_USED) || r.exit_event >= PPM_EVENT_MAX) continue;
      // The source bits have to go before the comparison, or the value would fall outside the
      // class ranges.
      uint32_t cls = g_event_info[r.exit_event].category & kClassMask;
      if (cls >= c.first && cls <= c.last) out.push_back(nr);
    }
    return out;
  }
  return std::nullopt;
}

// A number the capture can name: a call with events of its own or a native name.
bool is_call(uint32_t nr, morix::Arch arch) {
  const syscall_route* r = syscall_route_of(arch, nr);
  // Either sign is enough: a call may have a name but no events, or events but no name in this
  // table. "all" and the complement of a negated set are drawn from these numbers, so holes in the
  // table are not selected.
  return (r && (r->flags & UF_USED)) || syscall_name_of(arch, nr);
}

// Cuts at each separator and drops empty parts: ",a,,b," gives a and b, and an empty text gives no
// parts.
std::vector<std::string> split_on(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  // The bound includes s.size() so that a text ending in a separator takes one last, empty round.
  // For "a,b" pos goes 0, 2, 4, and 4 is past the size of 3, which ends the loop.
  while (pos <= s.size()) {
    size_t end = s.find(sep, pos);
    if (end == std::string_view::npos) end = s.size();
    if (end > pos) out.emplace_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// The number of single-letter insertions, deletions and replacements that turn a into b, worked
// out with one row of the usual table. Two swapped letters count as two: "opne" is 2 away from
// "open".
size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  // Reaching the first j letters of b from an empty text takes j insertions.
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    // diag carries the value up and to the left, which the single row no longer holds once its
    // slot is overwritten.
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      // Saved before the slot changes, because the next column needs it as its diagonal.
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

// Numbers that a class, event or native call name stands for on this architecture. Several numbers
// can share one event, hence a vector. An empty result means an unknown name or a class without
// members, and select_calls tells the two apart.
std::vector<uint32_t> syscall_numbers(const std::string& name, morix::Arch arch) {
  if (std::optional<std::vector<uint32_t>> members = class_numbers(name, arch)) return *members;
  std::vector<uint32_t> out;
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
    const syscall_route& r = *syscall_route_of(arch, nr);
    const char* native = syscall_name_of(arch, nr);
    if (!(r.flags & UF_USED)) {
      // Reported through the generic event, which carries the number.
      if (native && name == native) out.push_back(nr);
      continue;
    }
    // Keeps the index into g_event_info in bounds. A call left out here cannot be selected by its
    // native name either.
    if (r.exit_event >= PPM_EVENT_MAX) continue;
    // The event's name and the processor's own name for the call may differ, and either one
    // selects it.
    if (name == g_event_info[r.exit_event].name || (native && name == native)) out.push_back(nr);
  }
  return out;
}

// Up to three names to suggest for a mistyped one, nearest first. Candidates come from each
// architecture and from the classes, so a suggestion need not exist on the processor being
// captured.
std::vector<std::string> closest_call_names(std::string_view name) {
  // A set keeps a name shared by several architectures from being suggested twice, and gives the
  // alphabetical order that ties fall back to.
  std::set<std::string> names;
  for (const morix::ArchInfo& a : morix::kArches) {
    for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
      if (const char* n = syscall_name_of(a.arch, nr)) names.insert(n);
      const syscall_route& r = *syscall_route_of(a.arch, nr);
      if ((r.flags & UF_USED) && r.exit_event < PPM_EVENT_MAX) names.insert(g_event_info[r.exit_event].name);
    }
  }
  for (std::string_view c : syscall_class_names()) names.emplace(c);
  // Longer names may be further off: 5 letters allow a distance of 2, 12 letters allow 4.
  size_t limit = std::max<size_t>(2, name.size() / 3);
  std::vector<std::pair<size_t, std::string>> near;
  for (const std::string& n : names) {
    size_t d = edit_distance(name, n);
    // A name that starts the same way is as near as one letter off.
    if (n.size() > name.size() && n.starts_with(name)) d = std::min<size_t>(d, 1);
    if (d <= limit) near.emplace_back(d, n);
  }
  // A stable sort by distance alone, so that equally near names keep the set's alphabetical order.
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (size_t i = 0; i < near.size() && i < 3; i++) out.push_back(near[i].second);
  return out;
}

// Adds the calls of one SET to *out, which is not cleared, so that several sets can be united by
// calling this in turn. On failure it returns false with *error set and leaves *out as it was; on
// success *error is not touched.
bool select_calls(const std::string& set, morix::Arch arch, std::set<uint32_t>* out, std::string* error) {
  std::string_view body = set;
  bool negate = false;
  // The marks in front apply to the whole list: "!read,write" is everything but those two. A
  // second mark cancels the first.
  while (body.starts_with('!')) {
    negate = !negate;
    body.remove_prefix(1);
  }
  // Gathered apart from *out, so that a negation turns round this set alone and not what earlier
  // sets have added.
  std::set<uint32_t> picked;
  for (const std::string& tok : split_on(body, ',')) {
    if (tok == "all") {
      for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
        if (is_call(nr, arch)) picked.insert(nr);
      continue;
    }
    // Adds nothing, but is accepted as a name, so "!none" comes to mean each call that is_call
    // knows.
    if (tok == "none") continue;
    // The list has been split already, so a comma in an expression would end it. There is no
    // closing slash: what follows the first one is the expression.
    if (tok.starts_with('/')) {
      std::regex re;
      try {
        // nosubs because only the fact of a match matters here. A bad expression makes the
        // constructor throw, which becomes an ordinary error for the caller.
        re = std::regex(tok.substr(1), std::regex::extended | std::regex::nosubs);
      } catch (const std::regex_error& e) {
        *error = fmt::format("'{}' is not a regular expression: {}", tok, e.what());
        return false;
      }
      bool any = false;
      for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
        const char* native = syscall_name_of(arch, nr);
        // A search, not a full match: "/open" also finds openat, unless the expression is
        // anchored. Only native names are tried, not event names.
        if (native && std::regex_search(native, re)) {
          picked.insert(nr);
          any = true;
        }
      }
      // An expression that finds nothing is refused as a likely mistake, unlike a known class
      // without members.
      if (!any) {
        *error = fmt::format("no system call on {} matches '{}'", morix::arch_name(arch), tok);
        return false;
      }
      continue;
    }
    // The mark makes an unknown name acceptable: it adds nothing instead of failing the set, so
    // one list can serve several architectures.
    bool optional = tok.starts_with('?');
    std::string name = optional ? tok.substr(1) : tok;
    std::vector<uint32_t> nrs = syscall_numbers(name, arch);
    std::vector<std::string_view> classes = syscall_class_names();
    // A class may have no call on this processor (%stat on arm64): it selects none.
    bool a_class = std::find(classes.begin(), classes.end(), name) != classes.end();
    if (nrs.empty() && !optional && !a_class) {
      if (name.starts_with('%')) {
        *error = fmt::format("unknown class of system calls '{}' (classes: {})", name,
                             fmt::join(syscall_class_names(), " "));
      } else if (std::any_of(std::begin(morix::kArches), std::end(morix::kArches), [&](const morix::ArchInfo& a) {
                   // A name that another architecture has is spelled correctly, so the message
                   // names the processor instead of suggesting other spellings.
                   return !syscall_numbers(name, a.arch).empty();
                 })) {
        *error = fmt::format("unknown system call '{}' on {}", name, morix::arch_name(arch));
      } else {
        // Left until the name has failed everywhere, since the search compares it with the names
        // of each architecture.
        std::vector<std::string> near = closest_call_names(name);
        *error = near.empty() ? fmt::format("unknown system call '{}'", name)
                              : fmt::format("unknown system call '{}' (did you mean {}?)", name,
                                            fmt::join(near, ", "));
      }
      return false;
    }
    picked.insert(nrs.begin(), nrs.end());
  }
  if (negate) {
    // The complement is taken among the numbers is_call accepts: "!all" selects nothing, and
    // unnamed, unrouted slots stay out.
    for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
      if (is_call(nr, arch) && !picked.count(nr)) out->insert(nr);
  } else {
    out->insert(picked.begin(), picked.end());
  }
  return true;
}

namespace {
// The calls whose enter the module records before they run, the events of
// the filler table's enter policy (the morixdump test holds the two
// together): only they have both halves for -T and -c to time.
constexpr std::string_view kCallsWithEnter[] = {"connect", "openat"};
}  // namespace

// A copy of the list for callers outside this file; the -T help text is built from the same array,
// so the two agree.
std::vector<std::string_view> calls_with_enter_events() {
  return {std::begin(kCallsWithEnter), std::end(kCallsWithEnter)};
}

// Exact, case-sensitive match. No value means an unknown name, which parse_args turns into a
// refusal.
std::optional<uint32_t> tracepoint_by_name(const std::string& name) {
  for (const TracepointName& t : kTracepoints)
    if (name == t.name) return t.tp;
  return std::nullopt;
}

namespace {
// "a,b" "c" -> a b c
std::vector<std::string> split_commas(const std::vector<std::string>& in) {
  // Flattens repeated and comma-joined values in the order given. Empty parts vanish, so "1,,2" is
  // the same as "1,2".
  std::vector<std::string> out;
  for (const std::string& s : in)
    for (std::string& part : split_on(s, ',')) out.push_back(std::move(part));
  return out;
}

// An option that takes a value each time it is given: -e a -e b,c.
CLI::Option* add_list_option(CLI::App& app, const char* names, std::vector<std::string>& into,
                             const char* help) {
  // One value for each use, without extra arguments, keeps "-e a b" from swallowing b, which may
  // be the command. TakeAll collects repeated uses instead of refusing them. CLI11 writes to the
  // bound vector during the parse, so it must live until then.
  return app.add_option(names, into, help)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// The largest thread id Linux hands out (PID_MAX_LIMIT on 64-bit machines).
constexpr uint64_t kMaxPid = 4194304;

// Thrown by the checks under parse_args and caught at its end. It is not a std::exception, so a
// handler for those would miss it. The text has no program name; the handler puts it in front.
struct Refusal {
  std::string text;
};

// A whole number from lo to hi, else a refusal that says so in words.
uint64_t bounded(const std::string& opt, const std::string& text, uint64_t lo, uint64_t hi, const char* what) {
  uint64_t v = 0;
  // from_chars takes no leading space or plus sign, and no minus for an unsigned type. A value too
  // large for 64 bits is reported through ec.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end must be reached: in "12x" parsing succeeds and stops at x, and the position gives it
  // away.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
    throw Refusal{fmt::format("{} {}: {} is a whole number from {} to {}", opt, text, what, lo, hi)};
  return v;
}

// A -e status= set: successful, failed, unfinished, all, none; ! negates.
uint32_t status_set(const std::string& text) {
  // Works like select_calls: leading marks negate the whole list, and a second one cancels the
  // first.
  std::string_view body = text;
  bool negate = false;
  while (body.starts_with('!')) {
    negate = !negate;
    body.remove_prefix(1);
  }
  uint32_t bits = 0;
  for (const std::string& tok : split_on(body, ',')) {
    if (tok == "successful") bits |= kStatusSuccessful;
    else if (tok == "failed") bits |= kStatusFailed;
    else if (tok == "unfinished") bits |= kStatusUnfinished;
    else if (tok == "all") bits |= kStatusAll;
    else if (tok == "none") continue;
    // Whole-system capture detaches from nothing and always has the result.
    else if (tok == "unavailable" || tok == "detached") continue;
    else
      throw Refusal{fmt::format("-e status={}: '{}' is none of successful, failed, unfinished, all, none",
                                text, tok)};
  }
  // "!failed" leaves the other states and "!none" gives all of them; the mask keeps bits outside
  // kStatusAll from being set by the complement.
  return negate ? kStatusAll & ~bits : bits;
}

// The sort order for a -S word, several of which are aliases of one key. No value for an unknown
// word leaves the wording of the refusal to parse_args.
std::optional<SortKey> sort_key(const std::string& k) {
  static const std::pair<const char*, SortKey> keys[] = {
      {"time", SortKey::kTime},       {"time-total", SortKey::kTime},   {"total-time", SortKey::kTime},
      {"avg-time", SortKey::kAvgTime}, {"time-avg", SortKey::kAvgTime}, {"calls", SortKey::kCalls},
      {"count", SortKey::kCalls},     {"errors", SortKey::kErrors},     {"error", SortKey::kErrors},
      {"name", SortKey::kName},       {"syscall", SortKey::kName},      {"syscall-name", SortKey::kName},
      {"nothing", SortKey::kNothing}, {"none", SortKey::kNothing},
  };
  for (const auto& [name, key] : keys)
    if (k == name) return key;
  return std::nullopt;
}

// The cgroup as /proc/PID/cgroup names it: below the cgroup v2 root.
std::string cgroup_path(std::string p) {
  constexpr std::string_view kRoot = "/sys/fs/cgroup";
  // The prefix goes only where it ends at a path component: "/sys/fs/cgroup/a" becomes "/a", while
  // "/sys/fs/cgroup2/a" stays whole.
  if (p.starts_with(kRoot) && (p.size() == kRoot.size() || p[kRoot.size()] == '/')) p.erase(0, kRoot.size());
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Naming the root itself leaves an empty text, which becomes "/" here; a relative "a" becomes
  // "/a". Printer::process_selected compares with paths of this form.
  if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
  return p;
}

}  // namespace

// Parses and checks in three stages: CLI11 fills the locals, the second try block converts them
// and tests combinations, and the end moves them into the result. Help, version and errors come
// back early with exit_code and message set, so nothing is printed here.
ParseResult parse_args(int argc, const char* const* argv) {
  Options o;
  CLI::App app{"morixdump: print the system activity the morix module captures, as strace prints calls"};
  app.name("morixdump");
  app.footer("Run a command with: morixdump [OPTIONS] -- COMMAND ARGS...\n"
             "The options of strace and perf trace against morixdump's: docs/morixdump.md");
  app.get_formatter()->column_width(34);

  // Tracing: whom.
  const char* kTracing = "Tracing";
  // Kept as text, since one value may hold several ids; they are split and range-checked after the
  // parse.
  std::vector<std::string> pids;
  add_list_option(app, "-p,--attach,--pid", pids,
                  "show only process PID (repeated, or PID,PID...), its threads and its children, until "
                  "they end")
      ->type_name("PID")
      ->group(kTracing);
  // A count, not a bool: two or more, as in -ff, ask for a file per thread when -o is given too.
  int follow = 0;
  app.add_flag("-f,--follow-forks", follow,
               "follow children: always done, for a command and for -p alike (-ff: see -o)")
      ->group(kTracing);
  std::vector<std::string> command;
  app.add_option("command", command, "command to run and follow (after --)")->type_name("COMMAND")
      ->group(kTracing);

  // Filtering: which events.
  const char* kFiltering = "Filtering";
  std::vector<std::string> exprs;
  add_list_option(app, "-e,--trace,--syscalls", exprs,
                  "trace=SET or SET: the calls to show, by name, %class (%file %process %net %desc "
                  "%memory %signal %ipc %creds %clock %%stat ...), /regex, ?name, all, none; "
                  "!SET for every other call. status=SET: successful, failed, unfinished")
      ->type_name("SET")
      ->group(kFiltering);
  std::vector<std::string> status;
  add_list_option(app, "--status", status, "as -e status=SET")->type_name("SET")
      ->group(kFiltering);
  bool successful = false, failed = false;
  app.add_flag("-z,--successful-only", successful, "show only calls that succeeded (as -e status=successful)")
      ->group(kFiltering);
  app.add_flag("-Z,--failed-only", failed, "show only calls that failed (as -e status=failed)")->group(kFiltering);
  // Bound to the options directly and not split later, because a path may contain a comma.
  add_list_option(app, "-P,--trace-path", o.paths,
                  "show only calls whose path parameters, or whose descriptor, refer to PATH (repeatable)")
      ->type_name("PATH")
      ->group(kFiltering);
  std::vector<std::string> uids;
  add_list_option(app, "--uid", uids, "show only processes of this real user id (live capture)")->type_name("UID")
      ->group(kFiltering);
  // These are bound directly as well, but split at commas after the parse.
  add_list_option(app, "--comm", o.comms, "show only threads of this command name (repeatable)")
      ->type_name("NAME")
      ->group(kFiltering);
  app.add_option("--cgroup", o.cgroup,
                 "show only processes in this cgroup v2 or below it (/sys/fs/cgroup/... or as in "
                 "/proc/PID/cgroup; live capture)")
      ->type_name("PATH")
      ->group(kFiltering);
  std::vector<std::string> tps;
  add_list_option(app, "--tracepoints", tps,
                  "tracepoints to attach (comma separated; default sys_enter,sys_exit and the process "
                  "lifecycle)")
      ->type_name("LIST")
      ->group(kFiltering);

  // Output format.
  const char* kOutput = "Output format";
  app.add_option("-o,--output", o.output_file, "write the lines to FILE (the command keeps standard output); with -ff, a file FILE.TID per thread")
      ->type_name("FILE")
      ->group(kOutput);
  // Built from kCallsWithEnter so that the help follows the table.
  const std::string timed_help = fmt::format(
      "after each exit line, the time spent in the call, for the calls that have both an enter and an "
      "exit event ({}; with sys_enter attached); other calls show none",
      fmt::join(kCallsWithEnter, ", "));
  app.add_flag("-T,--syscall-times", o.durations, timed_help)
      ->group(kOutput);
  app.add_flag("-j,--json", o.json, "print JSON lines")->group(kOutput);
  app.add_flag("-y,--decode-fds", o.fd_detail,
               "print what each descriptor refers to: 3</etc/hosts>, sockets as 3<TCP:[a:p->b:p]>; "
               "-yy adds the inode where known")
      ->group(kOutput);
  // IsMember limits the words, so the conversion at the end can treat whatever is neither epoch
  // nor relative as clock.
  std::string time = "clock";
  app.add_option("--time", time,
                 "time of text lines: clock (local time of day), epoch (seconds since 1970) or relative "
                 "(seconds since the first line)")
      ->check(CLI::IsMember({"clock", "epoch", "relative"}))
      ->type_name("FORMAT")
      ->group(kOutput);
  std::string color = "auto";
  app.add_option("--color", color, "colour: auto, always or never")
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->type_name("WHEN")
      ->group(kOutput);

  // Statistics.
  const char* kStats = "Statistics";
  bool summary_only = false, summary_too = false;
  app.add_flag("-c,--summary-only,--summary", summary_only,
               "count time, calls and errors (by name) of each call, and print a table at the end instead "
               "of the lines")
      ->group(kStats);
  app.add_flag("-C,--summary-and-lines", summary_too, "print the lines, and the table of -c at the end")
      ->group(kStats);
  std::string sort = "time";
  app.add_option("-S,--summary-sort-by", sort, "order of the table: time, avg-time, calls, errors, name, nothing")
      ->type_name("KEY")
      ->group(kStats);

  // Capture: what the module records, and where it goes.
  const char* kCapture = "Capture";
  // Numbers are read as text, so that empty can mean not given and a bad value gets the wording of
  // bounded() rather than the library's.
  std::string snaplen;
  app.add_option("-s,--snaplen", snaplen,
                 fmt::format("bytes of buffers captured, 0 to {}", PPM_MAX_SNAPLEN))
      ->type_name("BYTES")
      ->group(kCapture);
  app.add_flag("--dynamic-snaplen", o.dynamic_snaplen, "let the module choose larger snaplens")->group(kCapture);
  // Optional, to keep "not given" apart from an explicit ratio of 1.
  std::optional<uint32_t> sampling;
  app.add_option("--sampling", sampling,
                 "record the first 1/RATIO of each second and drop the rest, but for calls the "
                 "module always keeps (RATIO a power of two up to 128)")
      ->check(CLI::IsMember({1, 2, 4, 8, 16, 32, 64, 128}))
      ->type_name("RATIO")
      ->group(kCapture);
  app.add_flag("--drop-failed", o.drop_failed, "drop failed system calls in the module")->group(kCapture);
  bool no_raw_calls = false;
  app.add_flag("--no-raw-calls", no_raw_calls,
               "show the calls without events of their own as the generic event, without their arguments "
               "and result")
      ->group(kCapture);
  app.add_option("-w,--write", o.write_file, "write the capture to FILE instead of printing it")->type_name("FILE")
      ->group(kCapture);
  app.add_flag("--print", o.print, "with -w, print the events as well")->group(kCapture);
  app.add_option("-r,--read", o.read_file, "read a capture FILE instead of the devices")->type_name("FILE")
      ->group(kCapture);
  std::string count;
  app.add_option("-n,--count", count, "stop after COUNT events")->type_name("COUNT")
      ->group(kCapture);
  std::string duration;
  app.add_option("-d,--duration", duration, "stop after SECONDS")->type_name("SECONDS")
      ->group(kCapture);

  app.set_version_flag("--version", "morixdump " MORIX_DRIVER_VERSION ", for module API " MORIX_API_VERSION_TEXT
                                    " and schema " MORIX_SCHEMA_VERSION_TEXT)
      ->group("Miscellaneous");
  app.set_help_flag("-h,--help", "print this help and exit")->group("Miscellaneous");
  app.allow_extras(false);
  // Once the command's first word is seen, what follows belongs to the command, even where it
  // looks like an option of morixdump.
  app.positionals_at_end(true);

  ParseResult res;
  try {
    // The library reports help and version by exceptions derived from ParseError, so their
    // handlers must come before the general one, or both would end as usage errors.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    res.exit_code = kExitOk;
    res.message = app.help();
    return res;
  } catch (const CLI::CallForVersion& v) {
    res.exit_code = kExitOk;
    res.message = std::string(v.what()) + "\n";
    return res;
  } catch (const CLI::ParseError& e) {
    res.exit_code = kExitUsage;
    res.message = fmt::format("morixdump: {}\nRun with --help for the options.\n", e.what());
    return res;
  }
  try {
    std::vector<std::string> sets;
    // Unset means that no status option was given, and all states are shown. A given set may be
    // empty: status=none yields 0 and selects no state.
    std::optional<uint32_t> status_bits;
    for (const std::string& e : exprs) {
      // Splits at the first equals sign. Without one the whole text is a set of calls, so "-e
      // read" means the same as "-e trace=read".
      size_t eq = e.find('=');
      std::string key = eq == std::string::npos ? "" : e.substr(0, eq);
      std::string value = eq == std::string::npos ? e : e.substr(eq + 1);
      if (key.empty() || key == "trace" || key == "t") {
        if (value.empty()) throw Refusal{fmt::format("-e {}: an empty set of calls", e)};
        sets.push_back(value);
      } else if (key == "status") {
        // Status options add up: "-e status=failed" together with -z shows failed and successful
        // calls.
        status_bits = status_bits.value_or(0) | status_set(value);
      } else {
        throw Refusal{fmt::format("-e {}: morixdump selects by trace= and status= only", e)};
      }
    }
    for (const std::string& s : status) status_bits = status_bits.value_or(0) | status_set(s);
    if (successful) status_bits = status_bits.value_or(0) | kStatusSuccessful;
    if (failed) status_bits = status_bits.value_or(0) | kStatusFailed;
    o.status = status_bits.value_or(kStatusAll);
    // Which processor's calls the names are of is known once the capture or
    // the file is open (run() checks again): here a name of any will do.
    for (const std::string& set : sets) {
      // If no architecture accepts the set, the message of the first one tried is shown.
      std::string first_error;
      bool known = false;
      for (const morix::ArchInfo& a : morix::kArches) {
        // Thrown away after the check, since these numbers hold for one architecture only.
        std::set<uint32_t> nrs;
        std::string err;
        if (select_calls(set, a.arch, &nrs, &err)) known = true;
        else if (first_error.empty()) first_error = err;
      }
      if (!known) throw Refusal{first_error};
    }
    // The text is kept, not the numbers; the Printer resolves it again for the architecture of its
    // capture.
    o.syscalls = std::move(sets);
    for (const std::string& p : split_commas(pids))
      o.pids.push_back(int64_t(bounded("-p", p, 1, kMaxPid, "a process id")));
    // The top is one below the largest 32-bit value, which Linux uses to mean no user id.
    for (const std::string& u : split_commas(uids))
      o.uids.push_back(uint32_t(bounded("--uid", u, 0, 4294967294u, "a user id")));
    o.comms = split_commas(o.comms);
    if (!o.cgroup.empty()) o.cgroup = cgroup_path(o.cgroup);
    // Where no text was given, the default in Options stays. The same holds for the count and the
    // duration below.
    if (!snaplen.empty()) o.snaplen = uint32_t(bounded("-s", snaplen, 0, PPM_MAX_SNAPLEN, "a snapshot length in bytes"));
    if (!count.empty()) o.count = bounded("-n", count, 1, UINT64_MAX, "a count of events");
    if (!duration.empty()) {
      double d = 0;
      auto [end, ec] = std::from_chars(duration.data(), duration.data() + duration.size(), d);
      // Written as !(d > 0) so that "nan", which from_chars accepts, is refused too; "inf" falls
      // to the upper bound.
      if (ec != std::errc() || end != duration.data() + duration.size() || !(d > 0) || d > 31536000)
        throw Refusal{fmt::format("-d {}: a duration is a number of seconds above 0, at most a year (31536000)",
                                  duration)};
      o.duration = d;
    }
    std::optional<SortKey> key = sort_key(sort);
    if (!key) throw Refusal{fmt::format("-S {}: sort by time, avg-time, calls, errors, name or nothing", sort)};
    o.sort = *key;
    // Either flag turns the table on, and -C also keeps the lines, so -c with -C behaves as -C.
    o.summary = summary_only || summary_too;
    o.raw_calls = !no_raw_calls;
    o.summary_and_lines = summary_too;
    // -ff without -o has no file name to build on and changes nothing.
    o.per_process = follow >= 2 && !o.output_file.empty();
    tps = split_commas(tps);
    // Checked here, but stored as names further down.
    for (const std::string& t : tps)
      if (!tracepoint_by_name(t)) throw Refusal{fmt::format("unknown tracepoint '{}'", t)};
    if (!o.pids.empty() && !command.empty()) throw Refusal{"-p and a command exclude each other"};
    if (!o.read_file.empty() && (!command.empty() || !o.write_file.empty()))
      throw Refusal{"-r does not go with -w or a command"};
    if (!o.read_file.empty() && (!o.uids.empty() || !o.cgroup.empty()))
      throw Refusal{"--uid and --cgroup look the processes up while they run: not with -r"};
    // A file per thread without lines would stay empty, so -c alone is refused while -C may be
    // combined.
    if (o.per_process && o.summary && !o.summary_and_lines)
      throw Refusal{"-ff writes the lines of each process, -c prints none: use -C"};
  } catch (const Refusal& r) {
    res.exit_code = kExitUsage;
    res.message = fmt::format("morixdump: {}\n", r.text);
    return res;
  }
  o.sampling = sampling;
  o.tracepoints = std::move(tps);
  o.command = std::move(command);
  o.time = time == "epoch" ? TimeFormat::kEpoch : time == "relative" ? TimeFormat::kRelative : TimeFormat::kClock;
  o.color = color == "always" ? ColorMode::kAlways : color == "never" ? ColorMode::kNever : ColorMode::kAuto;
  // The options are filled in on this path alone, after each check has passed.
  res.options = std::move(o);
  return res;
}

}  // namespace morixdump
