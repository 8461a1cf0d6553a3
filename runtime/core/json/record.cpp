#include "core/json/record.hpp"

#include "core/json/writer.hpp"

namespace tesmar::core::json {

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Int:
      return "integer `" + std::to_string(*v.as_i64()) + "`";
    case Kind::UInt:
      return "integer `" + std::to_string(*v.as_u64()) + "`";
    case Kind::Float:
      return "floating point `" + float_text(v.as_float()) + "`";
    case Kind::String:
      return "string " + quote(v.as_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

Error missing_field(std::string_view key) { return Error{"missing field `" + std::string(key) + "`"}; }
Error duplicate_field(std::string_view key) { return Error{"duplicate field `" + std::string(key) + "`"}; }
Error invalid_type(const Value& found, std::string_view expected) {
  return Error{"invalid type: " + describe(found) + ", expected " + std::string(expected)};
}
Error invalid_value(const Value& found, std::string_view expected) {
  return Error{"invalid value: " + describe(found) + ", expected " + std::string(expected)};
}

Error unknown_variant(std::string_view found, std::initializer_list<std::string_view> variants) {
  return unknown_variant(found, std::span<const std::string_view>(variants.begin(), variants.size()));
}

Error unknown_variant(std::string_view found, std::span<const std::string_view> variants) {
  std::string text = "unknown variant `" + std::string(found) + "`, expected ";
  std::size_t n = variants.size(), i = 0;
  if (n == 0) return Error{"unknown variant `" + std::string(found) + "`, there are no variants"};
  if (n > 2) text += "one of ";
  for (std::string_view v : variants) {
    if (i > 0) text += n == 2 ? " or " : ", ";
    text += "`" + std::string(v) + "`";
    ++i;
  }
  return Error{std::move(text)};
}

std::expected<std::string, Error> read_string(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.as_string();
}

std::expected<std::uint64_t, Error> read_u64(const Value& v) {
  if (auto u = v.as_u64()) return *u;
  if (v.kind() == Kind::Int) return std::unexpected(invalid_value(v, "u64"));
  return std::unexpected(invalid_type(v, "u64"));
}

std::expected<std::int64_t, Error> read_i64(const Value& v) {
  if (auto i = v.as_i64()) return *i;
  if (v.kind() == Kind::UInt) return std::unexpected(invalid_value(v, "i64"));
  return std::unexpected(invalid_type(v, "i64"));
}

std::expected<RecordReader, Error> RecordReader::open(const Value& v, std::string_view expected) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, expected));
  return RecordReader(&v);
}

std::expected<const Value*, Error> RecordReader::required(std::string_view key) const {
  const Value* v = find(key);
  if (!v) return std::unexpected(missing_field(key));
  return v;
}

std::expected<std::string, Error> RecordReader::string(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  return read_string(**v);
}

std::expected<std::optional<std::string>, Error> RecordReader::optional_string(std::string_view key) const {
  const Value* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  auto s = read_string(*v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

std::expected<std::uint64_t, Error> RecordReader::u64(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  return read_u64(**v);
}

std::expected<std::int64_t, Error> RecordReader::i64(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  return read_i64(**v);
}

std::expected<bool, Error> RecordReader::boolean(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_bool()) return std::unexpected(invalid_type(**v, "a boolean"));
  return (*v)->as_bool();
}

std::expected<const Array*, Error> RecordReader::array(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_array()) return std::unexpected(invalid_type(**v, "a sequence"));
  return &(*v)->as_array();
}

}  // namespace tesmar::core::json
