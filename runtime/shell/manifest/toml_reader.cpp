#include "shell/manifest/toml_reader.hpp"

#include <algorithm>
#include <sstream>

#include "core/json/writer.hpp"
#include "shell/manifest/toml_depth.hpp"

namespace tesmar::shell::manifest::toml_read {
namespace {

struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend auto operator<=>(const Position&, const Position&) = default;
};

constexpr std::string_view kPrivateDatetimeKey = "$__toml_private_datetime";

Position position_of(const toml::source_region& region) { return {region.begin.line, region.begin.column}; }

std::string node_text(const toml::node& node) {
  std::ostringstream out;
  node.visit([&](const auto& v) { out << v; });
  return out.str();
}

}  // namespace

std::string message(const ReadError& e) {
  std::string out = e.text;
  if (!e.path.empty()) out += " for key `" + e.path + "`";
  if (e.line != 0) out += " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
  return out;
}

Read<std::shared_ptr<toml::table>> parse_document(std::string_view text) {
  if (auto bounded = check_toml_depth(text); !bounded) return std::unexpected(std::move(bounded.error()));
  try {
    return std::make_shared<toml::table>(toml::parse(text));
  } catch (const toml::parse_error& e) {
    ReadError err;
    err.text = std::string(e.description());
    err.line = e.source().begin.line;
    err.column = e.source().begin.column;
    return std::unexpected(std::move(err));
  } catch (const std::exception& e) {
    return std::unexpected(ReadError{e.what(), {}, 0, 0});
  }
}

ReadError error_at(const toml::node& node, std::string path, std::string text) {
  const Position p = position_of(node.source());
  return ReadError{std::move(text), std::move(path), p.line, p.column};
}

std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + core::json::quote(*node.value<std::string>());
    case toml::node_type::integer:
      return "integer `" + std::to_string(*node.value<std::int64_t>()) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + node_text(node) + "`";
    case toml::node_type::boolean:
      return std::string("boolean `") + (*node.value<bool>() ? "true" : "false") + "`";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    case toml::node_type::date:
      return "date `" + node_text(node) + "`";
    case toml::node_type::time:
      return "time `" + node_text(node) + "`";
    case toml::node_type::date_time:
      return "datetime `" + node_text(node) + "`";
    case toml::node_type::none:
      break;
  }
  return "value";
}

ReadError invalid_type(const toml::node& node, std::string path, std::string_view expected) {
  return error_at(node, std::move(path), "invalid type: " + describe(node) + ", expected " + std::string(expected));
}

std::string child_path(std::string_view path, std::string_view key) {
  std::string k(key);
  const bool bare = !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  if (!bare) k = core::json::quote(k);
  return path.empty() ? k : std::string(path) + "." + k;
}

std::string index_path(std::string_view path, std::size_t index) {
  return std::string(path) + "[" + std::to_string(index) + "]";
}

std::string expected_names(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no fields";
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

Read<std::string> read_string(const toml::node& node, const std::string& path) {
  if (auto v = node.value_exact<std::string>()) return *v;
  return std::unexpected(invalid_type(node, path, "a string"));
}

Read<bool> read_bool(const toml::node& node, const std::string& path) {
  if (auto v = node.value_exact<bool>()) return *v;
  return std::unexpected(invalid_type(node, path, "a boolean"));
}

Read<std::uint64_t> read_u64(const toml::node& node, const std::string& path) {
  if (auto v = node.value_exact<std::int64_t>()) {
    if (*v < 0) return std::unexpected(error_at(node, path, "invalid value: " + describe(node) + ", expected u64"));
    return static_cast<std::uint64_t>(*v);
  }
  return std::unexpected(invalid_type(node, path, "u64"));
}

Read<std::uint32_t> read_u32(const toml::node& node, const std::string& path) {
  if (auto v = node.value_exact<std::int64_t>()) {
    if (*v < 0 || *v > 4294967295LL) {
      return std::unexpected(error_at(node, path, "invalid value: " + describe(node) + ", expected u32"));
    }
    return static_cast<std::uint32_t>(*v);
  }
  return std::unexpected(invalid_type(node, path, "u32"));
}

Read<std::vector<std::string>> read_string_list(const toml::node& node, const std::string& path) {
  return read_list<std::string>(node, path,
                                [](const toml::node& n, const std::string& p) { return read_string(n, p); });
}

Read<std::size_t> read_enum(const toml::node& node, const std::string& path, std::string_view type_name,
                            std::span<const std::string_view> variants) {
  std::string name;
  if (auto v = node.value_exact<std::string>()) {
    name = *v;
  } else if (const toml::table* t = node.as_table();
             t && t->size() == 1 &&
             ((t->begin()->second.is_table() && t->begin()->second.as_table()->empty()) ||
              (t->begin()->second.is_array() && t->begin()->second.as_array()->empty()))) {
    name = std::string(t->begin()->first.str());
  } else {
    return std::unexpected(invalid_type(node, path, "enum " + std::string(type_name)));
  }
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == name) return i;
  }
  std::string text = "unknown variant `" + name + "`, expected ";
  text += variants.size() == 0 ? "no variants" : expected_names(variants);
  return std::unexpected(error_at(node, path, std::move(text)));
}

core::json::Value to_json_value(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return core::json::Value(*node.value<std::string>());
    case toml::node_type::integer:
      return core::json::Value(*node.value<std::int64_t>());
    case toml::node_type::floating_point:
      return core::json::Value(*node.value<double>());
    case toml::node_type::boolean:
      return core::json::Value(*node.value<bool>());
    case toml::node_type::array: {
      core::json::Array out;
      for (const auto& item : *node.as_array()) out.push_back(to_json_value(item));
      return core::json::Value(std::move(out));
    }
    case toml::node_type::table: {
      core::json::Object out;
      for (const auto& [key, value] : *node.as_table()) out.emplace(std::string(key.str()), to_json_value(value));
      return core::json::Value(std::move(out));
    }
    default:
      return core::json::Value(node_text(node));
  }
}

Status read_record(const toml::node& node, const std::string& path, const RecordShape& shape,
                   std::span<const Field> fields) {
  const std::string struct_name = "struct " + std::string(shape.type_name);
  std::vector<bool> seen(fields.size(), false);

  if (const toml::array* array = node.as_array()) {
    if (shape.positional_by_field) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i >= array->size()) {
          if (fields[i].positional_default) continue;
          return std::unexpected(error_at(node, path,
                                          "invalid length " + std::to_string(i) + ", expected " + struct_name +
                                              " with " + std::to_string(fields.size()) + " elements"));
        }
        if (auto r = fields[i].read(*array->get(i), index_path(path, i)); !r) return r;
      }
      return {};
    }
    if (array->size() < shape.positional_min) {
      return std::unexpected(error_at(node, path,
                                      "invalid length " + std::to_string(array->size()) + ", expected " + struct_name +
                                          " with " + std::to_string(fields.size()) + " elements"));
    }
    for (std::size_t i = 0; i < fields.size() && i < array->size(); ++i) {
      if (auto r = fields[i].read(*array->get(i), index_path(path, i)); !r) return r;
    }
    return {};
  }

  // The TOML reading model presents a date or time value as a table holding one private key,
  // so a record refuses it as that unknown key.
  if (shape.datetime_as_private_key && (node.is_date() || node.is_time() || node.is_date_time())) {
    std::vector<std::string_view> names;
    for (const auto& f : fields) names.push_back(f.name);
    return std::unexpected(error_at(
        node, path,
        std::string("unknown field `") + std::string(kPrivateDatetimeKey) + "`, expected " + expected_names(names)));
  }
  const toml::table* table = node.as_table();
  if (!table) return std::unexpected(invalid_type(node, path, struct_name));

  // Keys in the order they are written, so that the first offending key is the one reported.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, value] : *table) entries.emplace_back(&key, &value);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const Position pa = position_of(a.first->source());
    const Position pb = position_of(b.first->source());
    return pa != pb ? pa < pb : a.first->str() < b.first->str();
  });

  std::vector<std::string_view> names;
  for (const auto& f : fields) {
    names.push_back(f.name);
    if (!shape.alias_from.empty() && f.name == shape.alias_to) names.push_back(shape.alias_from);
  }

  for (const auto& [key, value] : entries) {
    std::string_view name = key->str();
    if (!shape.alias_from.empty() && name == shape.alias_from) name = shape.alias_to;
    const auto it = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; });
    const Position kp = position_of(key->source());
    if (it == fields.end()) {
      if (shape.ignore_unknown) continue;
      return std::unexpected(
          ReadError{"unknown field `" + std::string(key->str()) + "`, expected " + expected_names(names), path, kp.line,
                    kp.column});
    }
    const std::size_t index = static_cast<std::size_t>(it - fields.begin());
    if (seen[index]) {
      return std::unexpected(ReadError{"duplicate field `" + std::string(name) + "`", path, kp.line, kp.column});
    }
    seen[index] = true;
    if (auto r = it->read(*value, child_path(path, key->str())); !r) return r;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) {
      return std::unexpected(error_at(node, path, "missing field `" + std::string(fields[i].name) + "`"));
    }
  }
  return {};
}

}  // namespace tesmar::shell::manifest::toml_read
