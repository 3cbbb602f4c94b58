// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Names and lookups over the module's schema tables, for consumers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

extern "C" {
#include "schema/schema.h"
}

namespace morix {

// Type name without the PARAM_ prefix ("FD", "BYTES"); empty for unknown codes.
std::string_view param_type_name(uint32_t type);

// Bytes a value of the type occupies in a record; nullopt for variable-width
// types and for types the module never writes.
std::optional<uint32_t> param_type_width(uint32_t type);

// The name of the value table or selector array a parameter refers to.
std::string_view param_info_name(const param_desc& param);

const value_table_ref* find_value_table(std::string_view name);
const dynamic_param_ref* find_dynamic_param(std::string_view name);

inline const event_desc& event_info(uint32_t type) { return g_event_info[type]; }
inline bool is_enter_event(uint32_t type) { return (type & 1u) == 0; }
// An event of a system call (rather than of a tracepoint or the recorder).
inline bool is_syscall_event(uint32_t type) {
  return type < PPM_EVENT_MAX && (g_event_info[type].category & CAT_SRC_SYSCALL);
}

inline std::span<const param_desc> event_params(uint32_t type) {
  const event_desc& e = g_event_info[type];
  return {e.params, e.nparams};
}

inline std::span<const name_value> value_rows(const value_table_ref& t) {
  return {t.rows, t.nrows};
}

}  // namespace morix
