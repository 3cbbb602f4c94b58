// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "lib/schema_info.h"

extern "C" {
#include "schema/wire_types.h"
}

namespace morix {

std::string_view param_type_name(uint32_t type) {
  // A type without a name has a null pointer here, and building a string_view from null is
  // undefined, so it becomes an empty view.
  const char* name = wire_type_of(type)->name;
  return name ? std::string_view(name) : std::string_view{};
}

std::optional<uint32_t> param_type_width(uint32_t type) {
  const wire_type* w = wire_type_of(type);
  if (w->encoding != WIRE_FIXED) return std::nullopt;
  return w->width;
}

std::string_view param_info_name(const param_desc& param) {
  if (!param.info) return {};
  // The type decides what info points to: the entries of a dynamic parameter or the rows of a
  // value table. Both are matched by address, so a copy with equal contents finds no name.
  if (param.type == PARAM_DYNAMIC) {
    for (const auto& d : g_dynamic_params)
      if (d.entries == param.info) return d.name;
    return {};
  }
  for (const auto& t : g_value_tables)
    if (t.rows == param.info) return t.name;
  return {};
}

const value_table_ref* find_value_table(std::string_view name) {
  // By reference, since the address of the table's own element is returned; a copy would dangle.
  for (const auto& t : g_value_tables)
    if (name == t.name) return &t;
  return nullptr;
}

const dynamic_param_ref* find_dynamic_param(std::string_view name) {
  for (const auto& d : g_dynamic_params)
    if (name == d.name) return &d;
  return nullptr;
}

}  // namespace morix
