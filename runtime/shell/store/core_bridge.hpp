// The store's single doorway to the portable core: digests, canonical timestamps, the JSON
// value with its strict reader and compact writer, and the clock. Every other store file goes
// through these names, so the core's own types are named in one place only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tesmar::shell::store {

// TEMPORARY until runtime/core lands: a JSON value with sorted object keys.
using JsonValue = nlohmann::json;

// Strict JSON text to value; the error is the reader's message.
std::expected<JsonValue, std::string> parse_json(std::string_view text);
// Compact JSON text (no white space, object keys in sorted order).
std::string write_json(const JsonValue& value);

// "sha256:" and the 64 lower-case hexadecimal digits of the SHA-256 of the bytes.
std::string sha256_digest(std::string_view bytes);
// The 64 lower-case hexadecimal digits only.
std::string sha256_hex(std::string_view bytes);

std::string format_time_millis_utc(std::int64_t millis);
std::expected<std::int64_t, std::string> parse_time_millis(std::string_view text);
std::expected<std::string, std::string> normalize_timestamp_utc_millis(std::string_view text);
std::expected<void, std::string> validate_canonical_timestamp(std::string_view text);

// Milliseconds since the Unix epoch; 0 when the clock reads before 1970 or overflows.
std::int64_t now_millis();
// The current time as canonical UTC text.
std::string system_timestamp_utc_millis();

// Removes Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);
bool is_blank(std::string_view text);
// Whether the bytes are well-formed UTF-8; the error describes the first bad sequence.
std::expected<void, std::string> check_utf8(std::string_view bytes);

}  // namespace tesmar::shell::store
