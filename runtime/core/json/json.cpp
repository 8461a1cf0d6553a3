#include "core/json/json.hpp"

#include <limits>

namespace tesmar::core::json {

std::optional<std::int64_t> Value::as_i64() const {
  if (kind() == Kind::Int) return std::get<std::int64_t>(v_);
  if (kind() == Kind::UInt) {
    std::uint64_t u = std::get<std::uint64_t>(v_);
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (kind() == Kind::UInt) return std::get<std::uint64_t>(v_);
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  switch (kind()) {
    case Kind::Int: return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::UInt: return static_cast<double>(std::get<std::uint64_t>(v_));
    case Kind::Float: return std::get<double>(v_);
    default: return std::nullopt;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::Int: return std::get<std::int64_t>(a.v_) == std::get<std::int64_t>(b.v_);
    case Kind::UInt: return std::get<std::uint64_t>(a.v_) == std::get<std::uint64_t>(b.v_);
    case Kind::Float: return a.as_float() == b.as_float();
    case Kind::String: return a.as_string() == b.as_string();
    case Kind::Array: return a.as_array() == b.as_array();
    case Kind::Object: return a.as_object() == b.as_object();
  }
  return false;
}

std::string message(const Error& e) {
  if (e.line == 0) return e.text;
  return e.text + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
}

}  // namespace tesmar::core::json
