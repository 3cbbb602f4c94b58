// SPDX-License-Identifier: GPL-2.0-only OR MIT
#include "lib/schema_info.h"

#include <array>

namespace morix {
namespace {

struct TypeName {
  uint32_t code;
  std::string_view name;
  uint32_t width;  // 0: variable or not written by the module
};

constexpr std::array kTypes{
    TypeName{PARAM_NONE, "NONE", 0},
    TypeName{PARAM_INT8, "INT8", 1},
    TypeName{PARAM_INT16, "INT16", 2},
    TypeName{PARAM_INT32, "INT32", 4},
    TypeName{PARAM_INT64, "INT64", 8},
    TypeName{PARAM_UINT8, "UINT8", 1},
    TypeName{PARAM_UINT16, "UINT16", 2},
    TypeName{PARAM_UINT32, "UINT32", 4},
    TypeName{PARAM_UINT64, "UINT64", 8},
    TypeName{PARAM_STRING, "STRING", 0},
    TypeName{PARAM_BYTES, "BYTES", 0},
    TypeName{PARAM_ERRNO, "ERRNO", 8},
    TypeName{PARAM_SOCKADDR, "SOCKADDR", 0},
    TypeName{PARAM_SOCKTUPLE, "SOCKTUPLE", 0},
    TypeName{PARAM_FD, "FD", 8},
    TypeName{PARAM_PID, "PID", 8},
    TypeName{PARAM_FDLIST, "FDLIST", 0},
    TypeName{PARAM_PATH, "PATH", 0},
    TypeName{PARAM_SYSCALL_ID, "SYSCALL_ID", 2},
    TypeName{PARAM_SIGNAL, "SIGNAL", 1},
    TypeName{PARAM_RELTIME, "RELTIME", 8},
    TypeName{PARAM_ABSTIME, "ABSTIME", 8},
    TypeName{PARAM_PORT, "PORT", 0},
    TypeName{PARAM_IPV4_ADDR, "IPV4_ADDR", 0},
    TypeName{PARAM_DYNAMIC, "DYNAMIC", 0},
    TypeName{PARAM_FLAGS8, "FLAGS8", 1},
    TypeName{PARAM_FLAGS16, "FLAGS16", 2},
    TypeName{PARAM_FLAGS32, "FLAGS32", 4},
    TypeName{PARAM_UID, "UID", 4},
    TypeName{PARAM_GID, "GID", 4},
    TypeName{PARAM_SIGSET, "SIGSET", 4},
    TypeName{PARAM_STRING_ARRAY, "STRING_ARRAY", 0},
    TypeName{PARAM_STRING_PAIR_ARRAY, "STRING_PAIR_ARRAY", 0},
    TypeName{PARAM_IPV6_ADDR, "IPV6_ADDR", 0},
    TypeName{PARAM_MODE, "MODE", 4},
    TypeName{PARAM_RELPATH, "RELPATH", 0},
    TypeName{PARAM_ENUM8, "ENUM8", 1},
    TypeName{PARAM_ENUM16, "ENUM16", 2},
    TypeName{PARAM_ENUM32, "ENUM32", 4},
    TypeName{PARAM_FD32, "FD32", 0},
    TypeName{PARAM_PID32, "PID32", 0},
};

const TypeName* find_type(uint32_t code) {
  for (const auto& t : kTypes)
    if (t.code == code) return &t;
  return nullptr;
}

}  // namespace

std::string_view param_type_name(uint32_t type) {
  const TypeName* t = find_type(type);
  return t ? t->name : std::string_view{};
}

std::optional<uint32_t> param_type_width(uint32_t type) {
  const TypeName* t = find_type(type);
  if (!t || t->width == 0) return std::nullopt;
  return t->width;
}

std::string_view param_info_name(const param_desc& param) {
  if (!param.info) return {};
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
