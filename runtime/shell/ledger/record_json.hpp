// Strict readers shared by the JSON forms of the audit records (reports and plane rows), on top of
// the core record reader; not part of the module's interface.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/canonical/canonical_value.hpp"
#include "core/json/record.hpp"

namespace tesmar::shell::ledger::detail {

namespace json = core::json;

// An optional list of strings: absent or null reads as empty.
[[nodiscard]] inline std::expected<std::vector<std::string>, json::Error> string_list(const json::Value& object,
                                                                                      std::string_view key) {
  std::vector<std::string> out;
  const auto* v = object.find(key);
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_array()) return std::unexpected(json::invalid_type(*v, "a sequence"));
  for (const auto& item : v->as_array()) {
    auto s = json::read_string(item);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// An optional list of unsigned integers: absent or null reads as empty.
[[nodiscard]] inline std::expected<std::vector<std::uint64_t>, json::Error> u64_list(const json::Value& object,
                                                                                     std::string_view key) {
  std::vector<std::uint64_t> out;
  const auto* v = object.find(key);
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_array()) return std::unexpected(json::invalid_type(*v, "a sequence"));
  for (const auto& item : v->as_array()) {
    auto n = json::read_u64(item);
    if (!n) return std::unexpected(n.error());
    out.push_back(*n);
  }
  return out;
}

// The index of `text` among `variants`, or the unknown-variant error.
[[nodiscard]] inline std::expected<std::size_t, json::Error> variant_index(
    const std::string& text, std::initializer_list<std::string_view> variants) {
  std::size_t i = 0;
  for (auto v : variants) {
    if (v == text) return i;
    ++i;
  }
  return std::unexpected(json::unknown_variant(text, variants));
}

[[nodiscard]] inline std::expected<core::canonical::CanonicalValue, json::Error> canonical_member(
    const json::Value& object, std::string_view key) {
  const auto* v = object.find(key);
  if (v == nullptr) return std::unexpected(json::missing_field(key));
  return core::canonical::CanonicalValue::from_json_value(*v);
}

}  // namespace tesmar::shell::ledger::detail
