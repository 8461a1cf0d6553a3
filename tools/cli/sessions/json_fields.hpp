// Small writers for the session receipts: optional members written as null when absent, and
// conversions between the request's JSON values and the store's canonical values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::sessions {

inline void nullable_member(core::json::Writer& w, std::string_view key, const std::optional<std::string>& text) {
  w.key(key);
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

inline void nullable_member(core::json::Writer& w, std::string_view key, const std::optional<std::uint64_t>& n) {
  w.key(key);
  if (n) {
    w.unsigned_integer(*n);
  } else {
    w.null();
  }
}

inline void bool_member(core::json::Writer& w, std::string_view key, bool b) {
  w.key(key);
  w.boolean(b);
}

inline void u64_member(core::json::Writer& w, std::string_view key, std::uint64_t n) {
  w.key(key);
  w.unsigned_integer(n);
}

inline core::json::Value nullable(const std::optional<std::string>& text) {
  return text ? core::json::Value(*text) : core::json::Value();
}

// The member of an object, or nullptr.
inline const core::json::Value* member(const core::json::Value& v, std::string_view key) {
  return v.is_object() ? v.find(key) : nullptr;
}

inline std::optional<std::string> string_member(const core::json::Value& v, std::string_view key) {
  const auto* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

inline bool is_text(const core::canonical::CanonicalValue& v) {
  return v.kind() == core::canonical::CanonicalValue::Kind::String;
}
inline bool is_list(const core::canonical::CanonicalValue& v) {
  return v.kind() == core::canonical::CanonicalValue::Kind::Array;
}

}  // namespace tesmar::cli::sessions
