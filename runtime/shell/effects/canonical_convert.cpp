#include "shell/effects/canonical_convert.hpp"

#include "core/text/utf8.hpp"

namespace tesmar::shell::effects {

std::expected<core::json::Value, EffectDriverError> canonical_to_json_value(const CanonicalValue& value) {
  // Every canonical value has a JSON form (it holds no NaN or infinity), so this cannot fail.
  return value.to_json_value();
}

std::expected<void, EffectDriverError> validate_http_capture_field(std::string_view field, std::string_view value) {
  if (core::text::is_blank(value)) return std::unexpected(EffectDriverError{std::string(field) + " must not be blank"});
  return {};
}

}  // namespace tesmar::shell::effects
