// Shared helpers of the inspection records: reading 32-bit counts and optional members with the
// JSON reader's standard messages. Members are written with the record codec's write_member
// (an absent optional as null) and write_present (an absent optional left out).
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/try.hpp"
#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace tesmar::shell::inspection {

using JsonValue = core::json::Value;
using JsonError = core::json::Error;
template <typename T>
using JsonResult = std::expected<T, JsonError>;

[[nodiscard]] inline JsonResult<std::uint32_t> read_u32(const JsonValue& v) {
  if (!v.is_integer()) return std::unexpected(core::json::invalid_type(v, "u32"));
  auto u = v.as_u64();
  if (!u || *u > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(core::json::invalid_value(v, "u32"));
  return static_cast<std::uint32_t>(*u);
}

[[nodiscard]] inline JsonResult<std::uint32_t> read_u32(const core::json::RecordReader& r, std::string_view key) {
  const JsonValue* v = TESMAR_TRY(r.required(key));
  return read_u32(*v);
}

[[nodiscard]] inline JsonResult<std::vector<std::string>> read_strings(const core::json::RecordReader& r,
                                                                       std::string_view key) {
  const core::json::Array* a = TESMAR_TRY(r.array(key));
  std::vector<std::string> out;
  for (const auto& e : *a) out.push_back(TESMAR_TRY(core::json::read_string(e)));
  return out;
}

// A text member that must be one of `names`.
[[nodiscard]] inline JsonResult<std::string> read_name(const core::json::RecordReader& r, std::string_view key,
                                                       std::initializer_list<std::string_view> names) {
  std::string v = TESMAR_TRY(r.string(key));
  for (auto n : names) {
    if (n == v) return v;
  }
  return std::unexpected(core::json::unknown_variant(v, names));
}
[[nodiscard]] inline JsonResult<std::optional<std::string>> read_optional_name(
    const core::json::RecordReader& r, std::string_view key, std::initializer_list<std::string_view> names) {
  const JsonValue* v = r.find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return read_name(r, key, names);
}

// A member that any JSON value fills; missing is an error.
[[nodiscard]] inline JsonResult<JsonValue> read_any(const core::json::RecordReader& r, std::string_view key) {
  const JsonValue* v = TESMAR_TRY(r.required(key));
  return *v;
}

// Reads a list of records with `read` (from_json_value of the element type).
template <typename T, typename Read>
[[nodiscard]] JsonResult<std::vector<T>> read_list(const core::json::RecordReader& r, std::string_view key, Read read) {
  const core::json::Array* a = TESMAR_TRY(r.array(key));
  std::vector<T> out;
  out.reserve(a->size());
  for (const auto& e : *a) out.push_back(TESMAR_TRY(read(e)));
  return out;
}

[[nodiscard]] inline JsonResult<std::optional<std::uint64_t>> read_optional_u64(const core::json::RecordReader& r,
                                                                                std::string_view key) {
  const JsonValue* v = r.find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return core::json::read_u64(*v);
}

// A record member that may be missing or null.
template <typename Read>
auto read_optional_record(const core::json::RecordReader& r, std::string_view key, Read read)
    -> JsonResult<std::optional<typename decltype(read(std::declval<const JsonValue&>()))::value_type>> {
  const JsonValue* v = r.find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return TESMAR_TRY(read(*v));
}

// Parses one JSON document that must hold exactly one record (duplicate members refused).
[[nodiscard]] inline JsonResult<JsonValue> parse_record_text(std::string_view text) { return core::json::parse(text); }

}  // namespace tesmar::shell::inspection
