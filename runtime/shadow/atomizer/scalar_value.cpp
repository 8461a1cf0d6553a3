#include "shadow/atomizer/scalar_value.hpp"

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "shadow/syntax/syntax.hpp"

namespace tesmar::shadow::atomizer {
namespace {

namespace json = tesmar::core::json;

constexpr std::string_view kVariants = "`Null`, `Bool`, `Integer`, `Float`, `Text`, `Timestamp`";

std::expected<ScalarValue, ReadError> from_tree(const json::Value& v) {
  if (v.is_string()) {
    const std::string& name = v.as_string();
    if (name == "Null") return ScalarValue::null();
    if (name == "Bool" || name == "Integer" || name == "Float" || name == "Text" || name == "Timestamp") {
      return std::unexpected(ReadError{"invalid type: unit variant, expected newtype variant"});
    }
    return std::unexpected(ReadError{"unknown variant `" + name + "`, expected one of " + std::string(kVariants)});
  }
  if (!v.is_object()) return std::unexpected(ReadError{"invalid type: expected a scalar value"});
  const auto& obj = v.as_object();
  if (obj.size() != 1) return std::unexpected(ReadError{"invalid length: expected an object with one member"});
  const auto& [name, inner] = *obj.begin();
  if (name == "Null") {
    if (inner.is_null()) return ScalarValue::null();
    return std::unexpected(ReadError{"invalid type: expected null"});
  }
  if (name == "Bool") {
    if (inner.is_bool()) return ScalarValue::of_bool(inner.as_bool());
    return std::unexpected(ReadError{"invalid type: expected a boolean"});
  }
  if (name == "Integer") {
    if (inner.is_integer()) {
      if (auto i = inner.as_i64()) return ScalarValue::of_integer(*i);
    }
    return std::unexpected(ReadError{"invalid type: expected i64"});
  }
  if (name == "Float" || name == "Text" || name == "Timestamp") {
    if (!inner.is_string()) return std::unexpected(ReadError{"invalid type: expected a string"});
    if (name == "Float") return ScalarValue::of_float(inner.as_string());
    if (name == "Text") return ScalarValue::of_text(inner.as_string());
    return ScalarValue::of_timestamp(inner.as_string());
  }
  return std::unexpected(ReadError{"unknown variant `" + name + "`, expected one of " + std::string(kVariants)});
}

}  // namespace

void write_json(std::string& out, const ScalarValue& v) {
  switch (v.kind) {
    case ScalarValue::Kind::Null:
      out += "\"Null\"";
      return;
    case ScalarValue::Kind::Bool:
      out += v.boolean ? "{\"Bool\":true}" : "{\"Bool\":false}";
      return;
    case ScalarValue::Kind::Integer:
      out += "{\"Integer\":";
      out += std::to_string(v.integer);
      out += '}';
      return;
    case ScalarValue::Kind::Float:
      out += "{\"Float\":";
      break;
    case ScalarValue::Kind::Text:
      out += "{\"Text\":";
      break;
    case ScalarValue::Kind::Timestamp:
      out += "{\"Timestamp\":";
      break;
  }
  syntax::append_json_string(out, v.text);
  out += '}';
}

void write_json(std::string& out, const std::vector<ScalarValue>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    write_json(out, values[i]);
  }
  out += ']';
}

std::string to_json(const ScalarValue& v) {
  std::string out;
  write_json(out, v);
  return out;
}

std::string message(const ReadError& e) { return e.text; }

std::expected<ScalarValue, ReadError> scalar_from_json(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::unexpected(ReadError{json::message(tree.error())});
  return from_tree(*tree);
}

std::expected<std::vector<ScalarValue>, ReadError> scalars_from_json(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::unexpected(ReadError{json::message(tree.error())});
  if (!tree->is_array()) return std::unexpected(ReadError{"invalid type: expected a sequence"});
  std::vector<ScalarValue> out;
  for (const auto& item : tree->as_array()) {
    auto v = from_tree(item);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

std::string message(const AtomizerError& e) {
  switch (e.kind) {
    case AtomizerError::Kind::ReadFile:
      return "failed to read '" + e.path + "': " + e.detail;
    case AtomizerError::Kind::ParseObservation:
      return "failed to parse observation at '" + e.path + ":" + std::to_string(e.line) + "': " + e.detail;
    case AtomizerError::Kind::ParseAtom:
      return "failed to parse atom at '" + e.path + ":" + std::to_string(e.line) + "': " + e.detail;
    case AtomizerError::Kind::Other:
      return e.detail;
  }
  return e.detail;
}

}  // namespace tesmar::shadow::atomizer
