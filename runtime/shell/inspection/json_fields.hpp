// Shared helpers of the inspection records: reading 32-bit counts and optional members with the
// JSON reader's standard messages, and writing optional members as null or leaving them out.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace tesmar::shell::inspection {

using JsonValue = core::json::Value;
using JsonError = core::json::Error;
template <typename T>
using JsonResult = std::expected<T, JsonError>;

#define INSPECTION_TRY(expr)                                   \
  ({                                                           \
    auto _r = (expr);                                          \
    if (!_r) return std::unexpected(std::move(_r).error());    \
    std::move(*_r);                                            \
  })

inline JsonResult<std::uint32_t> read_u32(const JsonValue& v) {
  if (!v.is_integer()) return std::unexpected(core::json::invalid_type(v, "u32"));
  auto u = v.as_u64();
  if (!u || *u > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(core::json::invalid_value(v, "u32"));
  return static_cast<std::uint32_t>(*u);
}

inline JsonResult<std::uint32_t> read_u32(const core::json::RecordReader& r, std::string_view key) {
  const JsonValue* v = INSPECTION_TRY(r.required(key));
  return read_u32(*v);
}

// A string member written as null when absent.
inline void write_nullable(core::json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) w.string(*v); else w.null();
}
// A string member left out when absent.
inline void write_present(core::json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  if (v) w.member(key, *v);
}

// Parses one JSON document that must hold exactly one record (duplicate members refused).
inline JsonResult<JsonValue> parse_record_text(std::string_view text) { return core::json::parse(text); }

}  // namespace tesmar::shell::inspection
