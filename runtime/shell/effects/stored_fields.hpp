// Readers of the members of plans and receipts that drivers stored as canonical objects. Messages
// name the member; callers prefix what they were decoding. Unknown members are ignored.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/canonical/canonical_value.hpp"
#include "shell/effects/error.hpp"

namespace tesmar::shell::effects::stored {

using core::canonical::CanonicalValue;

[[nodiscard]] inline std::expected<std::uint64_t, EffectDriverError> u64(const CanonicalValue::Object& o,
                                                                         std::string_view key) {
  auto it = o.find(key);
  if (it == o.end()) return std::unexpected(EffectDriverError{"missing field `" + std::string(key) + "`"});
  if (it->second.kind() != CanonicalValue::Kind::Integer || it->second.as_integer() < 0)
    return std::unexpected(EffectDriverError{"invalid type for `" + std::string(key) + "`, expected u64"});
  return static_cast<std::uint64_t>(it->second.as_integer());
}

// A required text, or an optional one (absent or null gives none).
[[nodiscard]] inline std::expected<std::optional<std::string>, EffectDriverError> text(const CanonicalValue::Object& o,
                                                                                       std::string_view key,
                                                                                       bool required) {
  auto it = o.find(key);
  if (it == o.end() || (!required && it->second.is_null())) {
    if (required) return std::unexpected(EffectDriverError{"missing field `" + std::string(key) + "`"});
    return std::optional<std::string>();
  }
  if (it->second.kind() != CanonicalValue::Kind::String)
    return std::unexpected(EffectDriverError{"invalid type for `" + std::string(key) + "`, expected a string"});
  return std::optional<std::string>(it->second.as_string());
}

// Absent or null gives an empty object.
[[nodiscard]] inline std::expected<CanonicalValue::Object, EffectDriverError> object(const CanonicalValue::Object& o,
                                                                                     std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->second.is_null()) return CanonicalValue::Object{};
  if (it->second.kind() != CanonicalValue::Kind::Object)
    return std::unexpected(EffectDriverError{"invalid type for `" + std::string(key) + "`, expected a map"});
  return it->second.as_object();
}

// Absent or null gives false.
[[nodiscard]] inline std::expected<bool, EffectDriverError> flag(const CanonicalValue::Object& o,
                                                                 std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->second.is_null()) return false;
  if (it->second.kind() != CanonicalValue::Kind::Bool)
    return std::unexpected(EffectDriverError{"invalid type for `" + std::string(key) + "`, expected a boolean"});
  return it->second.as_bool();
}

}  // namespace tesmar::shell::effects::stored
