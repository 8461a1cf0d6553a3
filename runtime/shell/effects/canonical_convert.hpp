// Conversions between canonical values and the typed records of the effect drivers, through the
// records' JSON form, with the message texts every driver and the model effect share; and the
// one blank check of captured fields.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"
#include "shell/effects/error.hpp"

namespace tesmar::shell::effects {

using core::canonical::CanonicalValue;

// Fails with "failed to encode canonical value as JSON: {}".
[[nodiscard]] std::expected<core::json::Value, EffectDriverError> canonical_to_json_value(const CanonicalValue& value);

// Accepts a value that is not blank after trimming; else "{field} must not be blank".
[[nodiscard]] std::expected<void, EffectDriverError> validate_http_capture_field(std::string_view field,
                                                                                 std::string_view value);

// A record read from a canonical value: `Record::from_json_value` over the value's JSON form.
// Failures: "failed to encode {label}: {}" and "failed to decode {label}: {}".
template <typename Record>
[[nodiscard]] std::expected<Record, EffectDriverError> decode_canonical_value(const CanonicalValue& value,
                                                                              std::string_view label) {
  auto json = TESMAR_TRY(
      core::map_error(canonical_to_json_value(value), prefixed("failed to encode " + std::string(label) + ": ")));
  auto record = Record::from_json_value(json);
  if (!record)
    return std::unexpected(
        EffectDriverError{"failed to decode " + std::string(label) + ": " + message(record.error())});
  return std::move(*record);
}

// A record written as a canonical value through `Record::to_json_value`.
// Failures: "failed to encode effect payload: {}" and "failed to canonicalize effect payload: {}".
template <typename Record>
[[nodiscard]] std::expected<CanonicalValue, EffectDriverError> encode_canonical_value(const Record& record) {
  return CanonicalValue::from_json_value(record.to_json_value());
}

}  // namespace tesmar::shell::effects
