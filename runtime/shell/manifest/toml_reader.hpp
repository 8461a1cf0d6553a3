// The boundary around the TOML library: parsing turns its exceptions into values, and the
// record-reading helpers give the manifest's reading rules (undeclared, missing and repeated
// keys, type mismatches, the positional form of tables) their messages, with the key path and
// the position in the file. Used by the manifest decoder only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "core/json/json.hpp"

namespace tesmar::shell::manifest::toml_read {

struct ReadError {
  std::string text;        // "unknown field `x`, expected ..."
  std::string path;        // "paths.ontology" (empty at the top level)
  std::uint32_t line = 0;  // 0: no position
  std::uint32_t column = 0;
};
std::string message(const ReadError& e);

template <class T>
using Read = std::expected<T, ReadError>;
using Status = std::expected<void, ReadError>;

// Parses a whole document. Errors carry the library's own description and position.
[[nodiscard]] Read<std::shared_ptr<toml::table>> parse_document(std::string_view text);

ReadError error_at(const toml::node& node, std::string path, std::string text);
// "string \"x\"", "integer `5`", "boolean `true`", "sequence", "map", ...
std::string describe(const toml::node& node);
ReadError invalid_type(const toml::node& node, std::string path, std::string_view expected);
std::string child_path(std::string_view path, std::string_view key);
std::string index_path(std::string_view path, std::size_t index);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string expected_names(std::span<const std::string_view> names);

[[nodiscard]] Read<std::string> read_string(const toml::node& node, const std::string& path);
[[nodiscard]] Read<bool> read_bool(const toml::node& node, const std::string& path);
[[nodiscard]] Read<std::uint64_t> read_u64(const toml::node& node, const std::string& path);
[[nodiscard]] Read<std::uint32_t> read_u32(const toml::node& node, const std::string& path);
[[nodiscard]] Read<std::vector<std::string>> read_string_list(const toml::node& node, const std::string& path);
// A string naming one of `variants` (or a one-key table whose value is an empty table or array);
// gives the variant's index. `type_name` is e.g. "TesmarProjectionProvenancePolicy".
[[nodiscard]] Read<std::size_t> read_enum(const toml::node& node, const std::string& path, std::string_view type_name,
                                          std::span<const std::string_view> variants);
// Any TOML value as a JSON value tree (dates and times as their TOML text).
core::json::Value to_json_value(const toml::node& node);

// One field of a record: its key and how its value is read.
struct Field {
  std::string_view name;
  bool required = false;
  std::function<Status(const toml::node&, const std::string& path)> read;
  // In the array form of a record read field by field (`RecordShape::positional_by_field`), a
  // field the array stops short of takes its default instead of failing the read.
  bool positional_default = false;
};

struct RecordShape {
  std::string_view type_name;      // "TesmarPathConfig": messages say "struct TesmarPathConfig"
  std::size_t positional_min = 0;  // elements the array form must hold
  // The array form stops at the first field it lacks that has no positional default, and the
  // invalid-length message names that field's index (positional_min is then not used).
  bool positional_by_field = false;
  // A date or time value in place of the record is refused as the one private key under which
  // the TOML reading model presents it, instead of as a value of the wrong type.
  bool datetime_as_private_key = false;
  bool ignore_unknown = false;  // undeclared keys are skipped instead of refused
  std::string_view alias_from;  // a second name of the field `alias_to`, if any
  std::string_view alias_to;
};

// Reads a table (keys in the order written) or, by position, an array into the fields.
Status read_record(const toml::node& node, const std::string& path, const RecordShape& shape,
                   std::span<const Field> fields);

// Reads a table of named entries (keys kept in byte order).
template <class T, class F>
[[nodiscard]] Read<std::map<std::string, T, std::less<>>> read_map(const toml::node& node, const std::string& path,
                                                                   F&& read_entry) {
  const toml::table* table = node.as_table();
  if (!table) return std::unexpected(invalid_type(node, path, "a map"));
  std::map<std::string, T, std::less<>> out;
  for (const auto& [key, value] : *table) {
    const std::string entry_path = child_path(path, key.str());
    auto entry = read_entry(value, entry_path);
    if (!entry) return std::unexpected(std::move(entry.error()));
    out.emplace(std::string(key.str()), std::move(*entry));
  }
  return out;
}

// Reads an array of entries.
template <class T, class F>
[[nodiscard]] Read<std::vector<T>> read_list(const toml::node& node, const std::string& path, F&& read_entry) {
  const toml::array* array = node.as_array();
  if (!array) return std::unexpected(invalid_type(node, path, "a sequence"));
  std::vector<T> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto entry = read_entry(*array->get(i), index_path(path, i));
    if (!entry) return std::unexpected(std::move(entry.error()));
    out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace tesmar::shell::manifest::toml_read
