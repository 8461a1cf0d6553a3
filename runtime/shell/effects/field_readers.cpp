#include "shell/effects/field_readers.hpp"

#include "core/text/utf8.hpp"

namespace tesmar::shell::effects {
namespace {

std::string_view member_name(std::string_view path) {
  const auto dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

const CanonicalValue* member(const CanonicalValue::Object& value, std::string_view path) {
  auto it = value.find(member_name(path));
  return it == value.end() ? nullptr : &it->second;
}

std::expected<std::string, EffectDriverError> text_member(const CanonicalValue& v, std::string_view path) {
  if (v.kind() != CanonicalValue::Kind::String)
    return std::unexpected(EffectDriverError{std::string(path) + " must be a string"});
  auto t = core::text::trim(v.as_string());
  if (t.empty()) return std::unexpected(EffectDriverError{std::string(path) + " must not be blank"});
  return std::string(t);
}

}  // namespace

std::expected<std::string, EffectDriverError> object_required_string(const CanonicalValue::Object& value,
                                                                     std::string_view path) {
  const auto* v = member(value, path);
  if (v == nullptr) return std::unexpected(EffectDriverError{std::string(path) + " must be present"});
  return text_member(*v, path);
}

std::expected<std::optional<std::string>, EffectDriverError> object_optional_string(const CanonicalValue::Object& value,
                                                                                    std::string_view path) {
  const auto* v = member(value, path);
  if (v == nullptr) return std::optional<std::string>();
  auto t = TESMAR_TRY(text_member(*v, path));
  return std::optional<std::string>(std::move(t));
}

std::expected<CanonicalValue::Object, EffectDriverError> object_optional_object(const CanonicalValue::Object& value,
                                                                                std::string_view path) {
  const auto* v = member(value, path);
  if (v == nullptr) return CanonicalValue::Object{};
  if (v->kind() != CanonicalValue::Kind::Object)
    return std::unexpected(EffectDriverError{std::string(path) + " must be an object"});
  return v->as_object();
}

std::expected<std::optional<bool>, EffectDriverError> object_optional_bool(const CanonicalValue::Object& value,
                                                                           std::string_view path) {
  const auto* v = member(value, path);
  if (v == nullptr) return std::optional<bool>();
  if (v->kind() != CanonicalValue::Kind::Bool)
    return std::unexpected(EffectDriverError{std::string(path) + " must be a boolean"});
  return std::optional<bool>(v->as_bool());
}

}  // namespace tesmar::shell::effects
