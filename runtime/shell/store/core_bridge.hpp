// The core services the store uses, under the short names its files share: the JSON value with
// its strict reader and compact writer, SHA-256 digests, canonical timestamps and text helpers.
// Everything here forwards to runtime/core; nothing is implemented twice.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/digest/sha256.hpp"
#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::shell::store {

using JsonValue = core::json::Value;
using JsonObject = core::json::Object;
using JsonArray = core::json::Array;

// Strict JSON text to value (duplicate keys refused); the error is the reader's message.
[[nodiscard]] inline std::expected<JsonValue, std::string> parse_json(std::string_view text) {
  auto v = core::json::parse(text);
  if (!v) return std::unexpected(core::json::message(v.error()));
  return std::move(*v);
}

// Compact JSON text, object keys in byte order.
inline std::string write_json(const JsonValue& value) { return core::json::write_compact(value); }

inline std::string sha256_digest(std::string_view bytes) { return core::digest::sha256_digest(bytes); }
inline std::string sha256_hex(std::string_view bytes) { return core::digest::sha256_hex(bytes); }

inline std::string format_time_millis_utc(std::int64_t millis) { return core::time::format_time_millis_utc(millis); }

[[nodiscard]] inline std::expected<std::int64_t, std::string> parse_time_millis(std::string_view text) {
  auto v = core::time::parse_time_millis(text);
  if (!v) return std::unexpected(core::time::message(v.error()));
  return *v;
}

[[nodiscard]] inline std::expected<std::string, std::string> normalize_timestamp_utc_millis(std::string_view text) {
  auto v = core::time::normalize_timestamp_utc_millis(text);
  if (!v) return std::unexpected(core::time::message(v.error()));
  return std::move(*v);
}

[[nodiscard]] inline std::expected<void, std::string> validate_canonical_timestamp(std::string_view text) {
  auto v = core::time::validate_canonical_timestamp(text);
  if (!v) return std::unexpected(core::time::message(v.error()));
  return {};
}

// The current time as canonical UTC text (the epoch when the clock reads before 1970).
inline std::string system_timestamp_utc_millis() { return core::time::system_timestamp_utc_millis(); }

// Whether the bytes are well-formed UTF-8; the error names the first ill-formed sequence.
[[nodiscard]] inline std::expected<void, std::string> check_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = core::text::utf8_sequence_length(bytes.substr(i));
    if (n == 0) return std::unexpected("invalid utf-8 sequence from index " + std::to_string(i));
    i += n;
  }
  return {};
}

inline std::string_view trim_white_space(std::string_view text) { return core::text::trim(text); }
inline bool is_blank(std::string_view text) { return core::text::is_blank(text); }

}  // namespace tesmar::shell::store
