// SPDX-License-Identifier: GPL-2.0-only OR MIT
// morix-schema: prints the module's event schema as JSON.
//   morix-schema events   one object per event type, in id order
//   morix-schema tables   each value table's rows in stored order
//   morix-schema all      the schema version, the events, the tables and the
//                         selector arrays of dynamic parameters, as one object
#include <cstdio>
#include <iostream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/schema_info.h"
#include "uapi/morix_abi.h"

namespace {

using Json = nlohmann::ordered_json;

Json param_json(const param_desc& p) {
  std::string_view info = morix::param_info_name(p);
  Json out = {{"name", p.name},
              {"type", morix::param_type_name(p.type)},
              {"info", info.empty() ? Json(nullptr) : Json(info)},
              {"fmt", p.fmt}};
  // A text's own limit, where it has one.
  if (p.text_max) out["text_max"] = p.text_max;
  return out;
}

Json events_json() {
  Json out = Json::array();
  for (uint32_t id = 0; id < PPM_EVENT_MAX; ++id) {
    const event_desc& e = morix::event_info(id);
    Json params = Json::array();
    for (const param_desc& p : morix::event_params(id)) params.push_back(param_json(p));
    out.push_back({{"id", id},
                   {"name", e.name},
                   {"dir", morix::is_enter_event(id) ? "E" : "X"},
                   {"category", e.category},
                   {"flags", e.flags},
                   {"params", std::move(params)}});
  }
  return out;
}

Json tables_json() {
  Json out = Json::object();
  for (const value_table_ref& t : g_value_tables) {
    Json rows = Json::array();
    for (const name_value& r : morix::value_rows(t)) rows.push_back({r.name, r.value});
    out[t.name] = std::move(rows);
  }
  return out;
}

// What a dynamic parameter's selector picks, by array.
Json selectors_json() {
  Json out = Json::object();
  for (const dynamic_param_ref& d : g_dynamic_params) {
    Json entries = Json::array();
    for (uint32_t i = 0; i < d.nentries; ++i) entries.push_back(param_json(d.entries[i]));
    out[d.name] = std::move(entries);
  }
  return out;
}

Json all_json() {
  return {{"schema_version", MORIX_SCHEMA_VERSION_TEXT},
          {"events", events_json()},
          {"tables", tables_json()},
          {"selectors", selectors_json()}};
}

int usage() {
  std::fputs("usage: morix-schema events|tables|all\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return usage();
  std::string_view what = argv[1];
  Json out;
  if (what == "events")
    out = events_json();
  else if (what == "tables")
    out = tables_json();
  else if (what == "all")
    out = all_json();
  else
    return usage();
  std::cout << out.dump(1) << '\n';
  return std::cout.good() ? 0 : 1;
}
