// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Consistency of the event table and the value tables that consumers decode with.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/schema_info.h"
#include "schema/wire_types.h"
#include "uapi/morix_abi.h"

namespace {

bool is_flags_or_enum(uint32_t t) {
  return t == PARAM_FLAGS8 || t == PARAM_FLAGS16 || t == PARAM_FLAGS32 || t == PARAM_ENUM8 ||
         t == PARAM_ENUM16 || t == PARAM_ENUM32;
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

// A placeholder row is unused and of no category; its slot may keep the
// parameter list of the event that once lived there.
TEST(EventTable, PlaceholderRowsAreUnused) {
  for (uint32_t id = 0; id < PPM_EVENT_MAX; ++id) {
    const event_desc& e = g_event_info[id];
    const bool placeholder = std::string_view(e.name) == "NA";
    EXPECT_EQ(placeholder, (e.flags & EVF_UNUSED) != 0) << id;
    if (!placeholder) continue;
    EXPECT_EQ(e.category, 0u) << id;
    EXPECT_EQ(e.flags, uint32_t{EVF_UNUSED}) << id;
  }
}

// Consumers find a parameter by its name, and pair an enter event with the
// exit event after it by theirs.
TEST(EventTable, NamesConsumersLookUp) {
  for (uint32_t id = 0; id < PPM_EVENT_MAX; ++id) {
    SCOPED_TRACE(id);
    std::set<std::string_view> names;
    for (const param_desc& p : morix::event_params(id))
      EXPECT_TRUE(names.insert(p.name).second) << "two parameters named " << p.name;
  }
  for (uint32_t id = 0; id + 1 < PPM_EVENT_MAX; id += 2) {
    const std::string_view enter = g_event_info[id].name, exit = g_event_info[id + 1].name;
    if (enter != "NA" && exit != "NA") {
      EXPECT_EQ(enter, exit) << "events " << id << " and " << id + 1;
    }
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

TEST(ValueTables, EveryTableButPollFlagsIsReferenced) {
  std::set<std::string_view> used;
  for (uint32_t id = 0; id < PPM_EVENT_MAX; ++id)
    for (const param_desc& p : morix::event_params(id))
      if (p.info && p.type != PARAM_DYNAMIC) used.insert(morix::param_info_name(p));
  for (const value_table_ref& t : g_value_tables)
    EXPECT_EQ(used.count(t.name), std::string_view(t.name) == "poll_flags" ? 0u : 1u) << t.name;
}

std::string run_schema_tool(const char* what) {
  std::string cmd = std::string(MORIX_SCHEMA_TOOL) + " " + what;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return in ? s.str() : std::string();
}

const std::string kGolden = std::string(MORIX_GOLDEN_DIR) + "/schema.json";
const std::string kRegenerate = std::string(MORIX_SCHEMA_TOOL) + " all > " + kGolden;

// The first few places where the schema differs from the golden file.
std::string differences(const nlohmann::json& golden, const nlohmann::json& now) {
  const nlohmann::json patch = nlohmann::json::diff(golden, now);
  std::string out;
  size_t shown = 0;
  for (const auto& op : patch) {
    if (shown++ == 8) {
      out += "\n  ... " + std::to_string(patch.size() - 8) + " more";
      break;
    }
    out += "\n  " + op["op"].get<std::string>() + " " + op["path"].get<std::string>();
  }
  return out;
}

// The whole schema as the tool prints it, against the golden file made for
// its version. A change to the event table, a value table or a selector
// array without a new version would give old captures a new meaning.
TEST(SchemaTool, OutputIsTheGoldenOfItsVersion) {
  const std::string text = run_schema_tool("all");
  const nlohmann::json now = nlohmann::json::parse(text);
  ASSERT_EQ(now["schema_version"], MORIX_SCHEMA_VERSION_TEXT);

  const std::string golden_text = read_file(kGolden);
  ASSERT_FALSE(golden_text.empty()) << kGolden << " is missing: make it with\n  " << kRegenerate;
  const nlohmann::json golden = nlohmann::json::parse(golden_text, nullptr, false);
  ASSERT_FALSE(golden.is_discarded()) << kGolden << " is not JSON: regenerate it with\n  "
                                      << kRegenerate;
  const nlohmann::json made_for = golden.value("schema_version", nlohmann::json());
  if (made_for != now["schema_version"]) {
    FAIL() << kGolden << " was made for schema " << made_for << ", the schema is "
           << now["schema_version"] << ": regenerate it with\n  " << kRegenerate;
  }
  if (golden != now) {
    FAIL() << "schema changed: bump the version (MORIX_SCHEMA_VERSION in uapi/morix_abi.h) and "
              "regenerate with\n  "
           << kRegenerate << "\nwhere it differs from " << kGolden << ":"
           << differences(golden, now);
  }
  // The file is the tool's output as it is, so that a regenerated one
  // shows in a diff only what changed.
  EXPECT_EQ(golden_text, text) << "regenerate " << kGolden << " with\n  " << kRegenerate;
}

// The events and tables the tool prints alone are those of the whole.
TEST(SchemaTool, PartsAreThoseOfTheWhole) {
  const nlohmann::json all = nlohmann::json::parse(run_schema_tool("all"));
  const nlohmann::json events = nlohmann::json::parse(run_schema_tool("events"));
  EXPECT_EQ(events, all["events"]);
  EXPECT_EQ(nlohmann::json::parse(run_schema_tool("tables")), all["tables"]);
  ASSERT_EQ(events.size(), size_t{PPM_EVENT_MAX});
  for (uint32_t id = 0; id < PPM_EVENT_MAX; ++id) {
    EXPECT_EQ(events[id]["id"], id);
    EXPECT_EQ(events[id]["dir"], id % 2 ? "X" : "E");
  }
  EXPECT_EQ(all["tables"].size(), size_t{PPM_NUM_VALUE_TABLES});
  EXPECT_EQ(all["selectors"].size(), size_t{PPM_NUM_DYNAMIC_PARAMS});
}

}  // namespace
