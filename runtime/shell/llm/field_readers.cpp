#include "shell/llm/field_readers.hpp"

#include "core/text/utf8.hpp"

namespace tesmar::shell::llm {
namespace {

LlmError at(std::string_view field, std::string_view what) { return LlmError{std::string(field) + std::string(what)}; }

}  // namespace

std::expected<std::string, LlmError> required_string(std::string_view field, const std::optional<std::string>& value) {
  if (!value) return std::unexpected(at(field, " must be present"));
  if (core::text::is_blank(*value)) return std::unexpected(at(field, " must not be blank"));
  return *value;
}

std::expected<void, LlmError> validate_non_blank(std::string_view field, std::string_view value) {
  if (core::text::is_blank(value)) return std::unexpected(at(field, " must not be blank"));
  return {};
}

std::expected<std::string, LlmError> object_required_string(const CanonicalValue::Object& object,
                                                            std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view key = dot == std::string_view::npos ? path : path.substr(dot + 1);
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(at(path, " must be present"));
  if (it->second.kind() != CanonicalValue::Kind::String) return std::unexpected(at(path, " must be a string"));
  if (core::text::is_blank(it->second.as_string())) return std::unexpected(at(path, " must not be blank"));
  return it->second.as_string();
}

std::expected<std::optional<std::string>, LlmError> object_optional_string(const CanonicalValue::Object& object) {
  constexpr std::string_view kPath = "normalized_request.structured_output_schema_ref";
  auto it = object.find("structured_output_schema_ref");
  if (it == object.end() || it->second.is_null()) return std::optional<std::string>{};
  if (it->second.kind() != CanonicalValue::Kind::String) return std::unexpected(at(kPath, " must be a string"));
  if (core::text::is_blank(it->second.as_string())) return std::unexpected(at(kPath, " must not be blank"));
  return std::optional<std::string>(it->second.as_string());
}

std::expected<LlmContextProjectionReceipt, LlmError> decode_canonical_value(const CanonicalValue& value) {
  // The canonical value always has a JSON form, so the encoding half cannot fail here.
  auto receipt = LlmContextProjectionReceipt::from_json_value(value.to_json_value());
  if (!receipt) {
    return std::unexpected(LlmError{"failed to decode normalized_request.model_context_projection: " +
                                    core::json::message(receipt.error())});
  }
  return std::move(*receipt);
}

}  // namespace tesmar::shell::llm
