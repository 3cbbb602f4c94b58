// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Consistency of the event table and the value tables that consumers decode with.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/schema_info.h"
#include "schema/wire_types.h"

namespace {

bool is_flags_or_enum(uint32_t t) {
  return t == PARAM_FLAGS8 || t == PARAM_FLAGS16 || t == PARAM_FLAGS32 || t == PARAM_ENUM8 ||
         t == PARAM_ENUM16 || t == PARAM_ENUM32;
}

size_t rows_with_flag(uint32_t bit) {
  size_t n = 0;
  for (uint32_t id = 0; id < PPM_EVENT_MAX; ++id)
    if (g_event_info[id].flags & bit) ++n;
  return n;
}

TEST(EventTable, EveryRowIsWellFormed) {
  for (uint32_t id = 0; id < PPM_EVENT_MAX; ++id) {
    SCOPED_TRACE(id);
    const event_desc& e = g_event_info[id];
    ASSERT_GT(std::strlen(e.name), 0u);
    ASSERT_LE(e.nparams, uint32_t{PPM_MAX_EVENT_PARAMS});
    for (uint32_t i = 0; i < PPM_MAX_EVENT_PARAMS; ++i) {
      const param_desc& p = e.params[i];
      if (i >= e.nparams) {
        EXPECT_EQ(p.name[0], '\0');
        EXPECT_EQ(p.type, 0u);
        EXPECT_EQ(p.info, nullptr);
        continue;
      }
      EXPECT_GT(std::strlen(p.name), 0u);
      EXPECT_FALSE(morix::param_type_name(p.type).empty()) << p.type;
      // A text limit of its own is a text's, and leaves a byte and its NUL.
      if (p.text_max != 0) {
        EXPECT_EQ(wire_type_of(p.type)->encoding, WIRE_TEXT) << p.name;
        EXPECT_GT(p.text_max, 1u) << p.name;
      }
      EXPECT_TRUE(p.fmt == FMT_NA || p.fmt == FMT_DEC || p.fmt == FMT_HEX || p.fmt == FMT_OCT);
      if (p.type == PARAM_DYNAMIC) {
        const auto* d = morix::find_dynamic_param(morix::param_info_name(p));
        ASSERT_NE(d, nullptr) << p.name;
        EXPECT_EQ(p.ninfo, d->nentries);
      } else if (is_flags_or_enum(p.type) || p.type == PARAM_MODE) {
        // Mode bits may be named by a table; flags and enumerations must be.
        if (p.info || p.type != PARAM_MODE) {
          EXPECT_NE(morix::find_value_table(morix::param_info_name(p)), nullptr) << p.name;
        }
        EXPECT_EQ(p.ninfo, 0);
      } else {
        EXPECT_EQ(p.info, nullptr) << p.name;
      }
    }
  }
}

TEST(EventTable, PlaceholderRows) {
  size_t na = 0;
  for (uint32_t id = 0; id < PPM_EVENT_MAX; ++id) {
    const event_desc& e = g_event_info[id];
    if (std::string_view(e.name) != "NA") continue;
    ++na;
    EXPECT_EQ(e.category, 0u) << id;
    EXPECT_EQ(e.flags, uint32_t{EVF_UNUSED}) << id;
    // Slot 269 keeps the parameter list of the event that once lived there.
    EXPECT_EQ(e.nparams, id == 269 ? 3u : 0u) << id;
  }
  EXPECT_EQ(na, 35u);
  EXPECT_EQ(rows_with_flag(EVF_UNUSED), 35u);
}

TEST(EventTable, FlagBitsCarriedByTheDocumentedNumberOfRows) {
  EXPECT_EQ(rows_with_flag(EVF_OLD_VERSION), 223u);
  EXPECT_EQ(rows_with_flag(EVF_CONSUMER_MARK_B), 224u);
  EXPECT_EQ(rows_with_flag(EVF_MODIFIES_STATE), 182u);
  std::set<uint32_t> mark_a;
  for (uint32_t id = 0; id < PPM_EVENT_MAX; ++id)
    if (g_event_info[id].flags & EVF_CONSUMER_MARK_A) mark_a.insert(id);
  std::set<std::string> names;
  for (uint32_t id : mark_a) names.insert(g_event_info[id].name);
  EXPECT_EQ(names, (std::set<std::string>{"asyncevent", "container", "pluginevent"}));
  EXPECT_TRUE(mark_a.count(324));
}

struct RowCase {
  uint32_t id;
  const char* name;
  uint32_t nparams;
  uint32_t category;
  uint32_t flags;
};

class EventRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(EventRows, Matches) {
  const RowCase& c = GetParam();
  const event_desc& e = g_event_info[c.id];
  EXPECT_STREQ(e.name, c.name);
  EXPECT_EQ(e.nparams, c.nparams);
  EXPECT_EQ(e.category, c.category);
  EXPECT_EQ(e.flags, c.flags);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EventRows,
    ::testing::Values(RowCase{0, "syscall", 2, 0x201, 0x1200}, RowCase{1, "syscall", 2, 0x201, 0x1000},
                      RowCase{12, "execve", 0, 0x206, 0x1220}, RowCase{148, "drop", 1, 0x1100, 0x100},
                      RowCase{149, "drop", 1, 0x1100, 0x100},
                      RowCase{244, "cpu_hotplug", 2, 0x1008, 0x120},
                      RowCase{293, "execve", 31, 0x206, 0x1020},
                      RowCase{306, "openat", 4, 0x202, 0x1021}, RowCase{307, "openat", 7, 0x202, 0x1021},
                      RowCase{430, "task", 32, 0x2006, 0x20}, RowCase{450, "NA", 0, 0, 0x40},
                      RowCase{453, "keyctl", 6, 0x201, 0x0}));

TEST(EventTable, DynamicSelectorArrays) {
  struct Case {
    const char* name;
    std::vector<uint32_t> types;
  };
  const Case cases[] = {
      {"sockopt_dynamic_param",
       {PARAM_BYTES, PARAM_ERRNO, PARAM_UINT32, PARAM_UINT64, PARAM_RELTIME}},
      {"ptrace_dynamic_param", {PARAM_UINT64, PARAM_SIGNAL}},
      {"bpf_dynamic_param", {PARAM_FD, PARAM_ERRNO}},
      {"keyctl_dynamic_param", {PARAM_INT64, PARAM_STRING}},
  };
  for (const Case& c : cases) {
    const auto* d = morix::find_dynamic_param(c.name);
    ASSERT_NE(d, nullptr) << c.name;
    ASSERT_EQ(d->nentries, c.types.size()) << c.name;
    for (size_t i = 0; i < c.types.size(); ++i) EXPECT_EQ(d->entries[i].type, c.types[i]);
  }
}

TEST(ValueTables, TerminatedAndDistinctlyNamed) {
  std::set<std::string_view> names;
  for (const value_table_ref& t : g_value_tables) {
    SCOPED_TRACE(t.name);
    EXPECT_TRUE(names.insert(t.name).second);
    ASSERT_GT(t.nrows, 0u);
    for (const name_value& r : morix::value_rows(t)) EXPECT_NE(r.name, nullptr);
    EXPECT_EQ(t.rows[t.nrows].name, nullptr);
    EXPECT_EQ(t.rows[t.nrows].value, 0u);
  }
  EXPECT_EQ(names.size(), size_t{PPM_NUM_VALUE_TABLES});
}

// Consumers match values against rows in order, so duplicates must stay.
TEST(ValueTables, DuplicatesAreKept) {
  auto values_of = [](const char* table, std::string_view name) {
    std::vector<uint32_t> v;
    for (const name_value& r : morix::value_rows(*morix::find_value_table(table)))
      if (name == r.name) v.push_back(r.value);
    return v;
  };
  EXPECT_EQ(values_of("socket_families", "AF_UNIX"), std::vector<uint32_t>{0x1});
  EXPECT_EQ(values_of("socket_families", "AF_LOCAL"), std::vector<uint32_t>{0x1});
  EXPECT_EQ(values_of("socket_families", "AF_NETLINK"), std::vector<uint32_t>{0x10});
  EXPECT_EQ(values_of("socket_families", "AF_ROUTE"), std::vector<uint32_t>{0x10});
  EXPECT_EQ(values_of("bpf_commands", "BPF_PROG_TEST_RUN"), std::vector<uint32_t>{0xa});
  EXPECT_EQ(values_of("bpf_commands", "BPF_PROG_RUN"), std::vector<uint32_t>{0xa});
  EXPECT_EQ(values_of("prctl_options", "PR_MCE_KILL").size(), 2u);
  EXPECT_EQ(values_of("execveat_flags", "AT_EMPTY_PATH"), std::vector<uint32_t>{0x1});
  EXPECT_EQ(values_of("fchownat_flags", "AT_EMPTY_PATH"), std::vector<uint32_t>{0x1000});
}

TEST(ValueTables, EncodingsThatDifferFromTheKernel) {
  struct Case {
    const char* table;
    const char* name;
    uint32_t value;
  };
  const Case cases[] = {
      {"file_flags", "O_RDONLY", 0x1},     {"file_flags", "O_WRONLY", 0x2},
      {"file_flags", "O_RDWR", 0x3},       {"file_flags", "O_F_CREATED", 0x4000},
      {"file_flags", "FD_UPPER_LAYER", 0x8000}, {"file_flags", "FD_LOWER_LAYER", 0x10000},
      {"prot_flags", "PROT_NONE", 0x0},    {"access_flags", "F_OK", 0x0},
      {"clone_flags", "CLONE_INVERTED", 0x10000}, {"clone_flags", "NAME_CHANGED", 0x20000},
      {"clone_flags", "CLOSED", 0x40000},  {"clone_flags", "CLONE_CHILD_IN_PIDNS", 0x20000000},
      {"rlimit_resources", "RLIMIT_UNKNOWN", 0xff}, {"shutdown_how", "SHUT_UNKNOWN", 0xffff},
      {"sockopt_levels", "UNKNOWN", 0x0},
      {"anon_inode_fd_types", "ANON_INODE_FD_TYPE_UNKNOWN", 0x0},
  };
  for (const Case& c : cases) {
    const value_table_ref* t = morix::find_value_table(c.table);
    ASSERT_NE(t, nullptr) << c.table;
    auto rows = morix::value_rows(*t);
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const name_value& r) { return std::string_view(r.name) == c.name; });
    ASSERT_NE(it, rows.end()) << c.table << "." << c.name;
    EXPECT_EQ(it->value, c.value) << c.table << "." << c.name;
  }
}

TEST(ValueTables, DescendingTablesKeepTheirOrder) {
  for (const char* name : {"ptrace_requests", "sockopt_options", "fcntl_commands", "socket_families",
                           "rlimit_resources", "shutdown_how", "lseek_whence", "futex_operations"}) {
    auto rows = morix::value_rows(*morix::find_value_table(name));
    EXPECT_GT(rows.front().value, rows.back().value) << name;
  }
}

TEST(ValueTables, EveryTableButPollFlagsIsReferenced) {
  std::set<std::string_view> used;
  for (uint32_t id = 0; id < PPM_EVENT_MAX; ++id)
    for (const param_desc& p : morix::event_params(id))
      if (p.info && p.type != PARAM_DYNAMIC) used.insert(morix::param_info_name(p));
  for (const value_table_ref& t : g_value_tables)
    EXPECT_EQ(used.count(t.name), std::string_view(t.name) == "poll_flags" ? 0u : 1u) << t.name;
}

nlohmann::json run_schema_tool(const char* what) {
  std::string cmd = std::string(MORIX_SCHEMA_TOOL) + " " + what;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return nlohmann::json::parse(out);
}

TEST(SchemaTool, EventsAsJson) {
  nlohmann::json ev = run_schema_tool("events");
  ASSERT_EQ(ev.size(), size_t{PPM_EVENT_MAX});
  const auto& openat = ev[307];
  EXPECT_EQ(openat["id"], 307);
  EXPECT_EQ(openat["name"], "openat");
  EXPECT_EQ(openat["dir"], "X");
  EXPECT_EQ(openat["category"], 514);
  EXPECT_EQ(openat["flags"], 4129);
  ASSERT_EQ(openat["params"].size(), 7u);
  EXPECT_EQ(openat["params"][0],
            nlohmann::json::parse(R"({"name": "fd", "type": "FD", "info": null, "fmt": 1})"));
  EXPECT_EQ(openat["params"][3]["info"], "file_flags");
  EXPECT_EQ(openat["params"][3]["type"], "FLAGS32");
  EXPECT_EQ(ev[306]["dir"], "E");
  EXPECT_EQ(ev[297]["params"][0]["info"], "bpf_dynamic_param");
  EXPECT_EQ(ev[297]["params"][0]["type"], "DYNAMIC");
}

TEST(SchemaTool, TablesAsJson) {
  nlohmann::json t = run_schema_tool("tables");
  ASSERT_EQ(t.size(), size_t{PPM_NUM_VALUE_TABLES});
  ASSERT_EQ(t["file_flags"].size(), 19u);
  EXPECT_EQ(t["file_flags"][0], nlohmann::json::parse(R"(["O_LARGEFILE", 2048])"));
  EXPECT_EQ(t["close_range_flags"],
            nlohmann::json::parse(R"([["CLOSE_RANGE_UNSHARE", 2], ["CLOSE_RANGE_CLOEXEC", 4]])"));
}

}  // namespace
