#include "shell/mapper/script_value.hpp"

#include <string>

#include "shell/mapper/json_values.hpp"

namespace tesmar::shell::mapper {

namespace canonical = core::canonical;
namespace json = core::json;

namespace {

constexpr const char* kNoVariant = "data did not match any variant of untagged enum CanonicalValue";

MapperRuntimeError too_deep(std::size_t depth) {
  return MapperRuntimeError::unsupported_atom_value("nesting of " + std::to_string(depth) + " levels exceeds the " +
                                                    std::to_string(kMaxValueDepth) + "-level limit");
}

// The recursions below stop at kMaxValueDepth, so their native stack use is bounded.
std::expected<rhai::Value, MapperRuntimeError> to_dynamic(const canonical::CanonicalValue& v, std::size_t depth) {
  using K = canonical::CanonicalValue::Kind;
  switch (v.kind()) {
    case K::Null:
      return rhai::Value();
    case K::Bool:
      return rhai::Value::boolean(v.as_bool());
    case K::Integer:
      return rhai::Value::integer(v.as_integer());
    case K::Float:
      return rhai::Value::floating(v.as_float());
    case K::String:
      return rhai::Value::string(v.as_string());
    case K::Array: {
      if (depth + 1 > kMaxValueDepth) return std::unexpected(too_deep(depth + 1));
      rhai::Array out;
      out.reserve(v.as_array().size());
      for (const auto& item : v.as_array()) {
        auto x = to_dynamic(item, depth + 1);
        if (!x) return x;
        out.push_back(std::move(*x));
      }
      return rhai::Value::array(std::move(out));
    }
    case K::Object: {
      if (depth + 1 > kMaxValueDepth) return std::unexpected(too_deep(depth + 1));
      rhai::Map out;
      for (const auto& [key, item] : v.as_object()) {
        auto x = to_dynamic(item, depth + 1);
        if (!x) return x;
        out.emplace_hint(out.end(), key, std::move(*x));
      }
      return rhai::Value::make_map(std::move(out));
    }
  }
  return rhai::Value();
}

std::expected<canonical::CanonicalValue, MapperRuntimeError> to_canonical(const rhai::Value& value, std::size_t depth) {
  const rhai::Value& v = value.deref();
  switch (v.type()) {
    case rhai::Type::Unit:
      return canonical::CanonicalValue();
    case rhai::Type::Bool:
      return canonical::CanonicalValue(v.as_bool());
    case rhai::Type::Int:
      return canonical::CanonicalValue(static_cast<long long>(v.as_int()));
    case rhai::Type::Float:
      return canonical::CanonicalValue(v.as_float());
    case rhai::Type::String:
      return canonical::CanonicalValue(v.str());
    case rhai::Type::Array: {
      if (depth + 1 > kMaxValueDepth) return std::unexpected(too_deep(depth + 1));
      canonical::CanonicalValue::Array out;
      out.reserve(v.arr().size());
      for (const rhai::Value& item : v.arr()) {
        auto x = to_canonical(item, depth + 1);
        if (!x) return x;
        out.push_back(std::move(*x));
      }
      return canonical::CanonicalValue(std::move(out));
    }
    case rhai::Type::Map: {
      if (depth + 1 > kMaxValueDepth) return std::unexpected(too_deep(depth + 1));
      canonical::CanonicalValue::Object out;
      for (const auto& [key, item] : v.map()) {
        auto x = to_canonical(item, depth + 1);
        if (!x) return x;
        out.emplace_hint(out.end(), key, std::move(*x));
      }
      return canonical::CanonicalValue(std::move(out));
    }
    default:
      return std::unexpected(MapperRuntimeError::unsupported_atom_value(kNoVariant));
  }
}

std::expected<json::Value, MapperRuntimeError> to_json(const rhai::Value& value, std::size_t depth) {
  const rhai::Value& v = value.deref();
  switch (v.type()) {
    case rhai::Type::Unit:
      return json::Value();
    case rhai::Type::Bool:
      return json::Value(v.as_bool());
    case rhai::Type::Int:
      return json::Value(static_cast<long long>(v.as_int()));
    case rhai::Type::Float:
      return json::Value(v.as_float());
    case rhai::Type::String:
      return json::Value(v.str());
    case rhai::Type::Array: {
      if (depth + 1 > kMaxValueDepth) return std::unexpected(too_deep(depth + 1));
      json::Array out;
      out.reserve(v.arr().size());
      for (const rhai::Value& item : v.arr()) {
        auto x = to_json(item, depth + 1);
        if (!x) return x;
        out.push_back(std::move(*x));
      }
      return json::Value(std::move(out));
    }
    case rhai::Type::Map: {
      if (depth + 1 > kMaxValueDepth) return std::unexpected(too_deep(depth + 1));
      json::Object out;
      for (const auto& [key, item] : v.map()) {
        auto x = to_json(item, depth + 1);
        if (!x) return x;
        out.emplace_hint(out.end(), key, std::move(*x));
      }
      return json::Value(std::move(out));
    }
    default:
      return std::unexpected(MapperRuntimeError::unsupported_atom_value(std::string(v.type_name())));
  }
}

}  // namespace

std::expected<rhai::Value, MapperRuntimeError> canonical_to_dynamic(const canonical::CanonicalValue& value) {
  return to_dynamic(value, 0);
}

std::expected<canonical::CanonicalValue, MapperRuntimeError> dynamic_to_canonical(const rhai::Value& value) {
  return to_canonical(value, 0);
}

std::expected<json::Value, MapperRuntimeError> dynamic_to_json_value(const rhai::Value& value) {
  return to_json(value, 0);
}

}  // namespace tesmar::shell::mapper
