#include "shell/mapper/json_values.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include "core/json/reader.hpp"
#include "shell/mapper/sandbox_values.hpp"

namespace tesmar::shell::mapper {

namespace json = core::json;

namespace {

std::string depth_message(std::size_t depth) {
  return "nesting of " + std::to_string(depth) + " levels exceeds the " + std::to_string(kMaxValueDepth) +
         "-level limit";
}

struct WalkFrame {
  const json::Value* container;
  json::Array::const_iterator item;
  json::Object::const_iterator entry;
};

std::expected<rhai::Value, std::string> to_dynamic(const json::Value& v, std::size_t depth) {
  switch (v.kind()) {
    case json::Kind::Null:
      return rhai::Value();
    case json::Kind::Bool:
      return rhai::Value::boolean(v.as_bool());
    case json::Kind::Int:
    case json::Kind::UInt:
      if (auto i = v.as_i64()) return rhai::Value::integer(*i);
      return rhai::Value::floating(*v.as_f64());
    case json::Kind::Float:
      return rhai::Value::floating(v.as_float());
    case json::Kind::String:
      return rhai::Value::string(v.as_string());
    case json::Kind::Array: {
      if (depth + 1 > kMaxValueDepth) return std::unexpected(depth_message(depth + 1));
      rhai::Array out;
      out.reserve(v.as_array().size());
      for (const json::Value& item : v.as_array()) {
        auto x = to_dynamic(item, depth + 1);
        if (!x) return x;
        out.push_back(std::move(*x));
      }
      return rhai::Value::array(std::move(out));
    }
    case json::Kind::Object: {
      if (depth + 1 > kMaxValueDepth) return std::unexpected(depth_message(depth + 1));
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

}  // namespace

std::expected<void, MapperRuntimeError> enforce_json_value_limits(const json::Value& value,
                                                                  const MapperResourceLimits& limits) {
  auto fail = [](std::string text) {
    return std::unexpected(MapperRuntimeError::unsupported_atom_value(std::move(text)));
  };
  std::vector<WalkFrame> stack;
  // Checks one value at nesting `depth` (counting the containers around it); a container that
  // passes is pushed so that its children are walked next.
  auto visit = [&](const json::Value& v, std::size_t depth) -> std::expected<void, MapperRuntimeError> {
    switch (v.kind()) {
      case json::Kind::String:
        if (v.as_string().size() > limits.max_string_size) {
          return fail("string of " + std::to_string(v.as_string().size()) + " bytes exceeds the " +
                      std::to_string(limits.max_string_size) + "-byte limit");
        }
        return {};
      case json::Kind::Array:
        if (depth + 1 > kMaxValueDepth) return fail(depth_message(depth + 1));
        if (v.as_array().size() > limits.max_array_size) {
          return fail("array of " + std::to_string(v.as_array().size()) + " items exceeds the " +
                      std::to_string(limits.max_array_size) + "-item limit");
        }
        stack.push_back(WalkFrame{&v, v.as_array().begin(), {}});
        return {};
      case json::Kind::Object:
        if (depth + 1 > kMaxValueDepth) return fail(depth_message(depth + 1));
        stack.push_back(WalkFrame{&v, {}, v.as_object().begin()});
        return {};
      default:
        return {};
    }
  };
  if (auto r = visit(value, 0); !r) return r;
  while (!stack.empty()) {
    WalkFrame& f = stack.back();
    const std::size_t depth = stack.size();
    if (f.container->is_array()) {
      if (f.item == f.container->as_array().end()) {
        stack.pop_back();
        continue;
      }
      const json::Value& item = *f.item++;
      if (auto r = visit(item, depth); !r) return r;
    } else {
      if (f.entry == f.container->as_object().end()) {
        stack.pop_back();
        continue;
      }
      const auto& [key, item] = *f.entry++;
      if (key.size() > limits.max_string_size) {
        return fail("object key of " + std::to_string(key.size()) + " bytes exceeds the " +
                    std::to_string(limits.max_string_size) + "-byte limit");
      }
      if (auto r = visit(item, depth); !r) return r;
    }
  }
  return {};
}

std::expected<rhai::Value, std::string> json_to_dynamic(const json::Value& value) { return to_dynamic(value, 0); }

std::expected<rhai::Value, rhai::EvalError> parse_json_dynamic(std::string_view text,
                                                               const MapperResourceLimits& limits, bool optional) {
  json::ReadOptions options;
  options.duplicates = json::DuplicateKeys::LaterWins;
  auto parsed = json::parse(text, options);
  if (!parsed) {
    if (optional) return rhai::Value();
    return std::unexpected(native_failure(NativeRuntimeFailure::Kind::InvalidJson, json::message(parsed.error())));
  }
  if (auto ok = enforce_json_value_limits(*parsed, limits); !ok) {
    return std::unexpected(native_failure(NativeRuntimeFailure::Kind::InvalidValue, ok.error().detail));
  }
  auto converted = json_to_dynamic(*parsed);
  if (!converted) {
    return std::unexpected(
        rhai::EvalError::runtime(rhai::Value::string("parse_json conversion failed: " + converted.error())));
  }
  return std::move(*converted);
}

}  // namespace tesmar::shell::mapper
