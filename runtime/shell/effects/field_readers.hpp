// Readers of intent value members shared by the built-in effect drivers. Each takes the intent
// value object and a field path ("intent.value.method"), looks up the member named by the path's
// last segment and quotes the whole path in its messages. A member holding null has the wrong type.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/canonical/canonical_value.hpp"
#include "shell/effects/error.hpp"

namespace tesmar::shell::effects {

using core::canonical::CanonicalValue;

// The trimmed text; absent, non-text and blank members are errors.
[[nodiscard]] std::expected<std::string, EffectDriverError> object_required_string(const CanonicalValue::Object& value,
                                                                                   std::string_view path);
// The trimmed text, or nothing when absent.
[[nodiscard]] std::expected<std::optional<std::string>, EffectDriverError> object_optional_string(
    const CanonicalValue::Object& value, std::string_view path);
// A copy of the member object; an empty object when absent.
[[nodiscard]] std::expected<CanonicalValue::Object, EffectDriverError> object_optional_object(
    const CanonicalValue::Object& value, std::string_view path);
// The boolean, or nothing when absent.
[[nodiscard]] std::expected<std::optional<bool>, EffectDriverError> object_optional_bool(
    const CanonicalValue::Object& value, std::string_view path);

}  // namespace tesmar::shell::effects
