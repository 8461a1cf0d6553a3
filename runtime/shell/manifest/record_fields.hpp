// The field builders of the manifest's record readers: each binds a key of a TOML table to
// the member it fills, for `toml_read::read_record`. Shared by the readers of every table.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/manifest/toml_reader.hpp"

namespace tesmar::shell::manifest::record_fields {

using toml_read::Field;
using toml_read::Read;
using toml_read::RecordShape;
using toml_read::Status;

inline RecordShape shape(std::string_view type_name, std::size_t positional_min = 0) {
  RecordShape s;
  s.type_name = type_name;
  s.positional_min = positional_min;
  return s;
}

// Field builders: each binds a key to the member it fills.
inline Field text(std::string_view name, std::string& out, bool required = true) {
  return {name, required, [&out](const toml::node& n, const std::string& p) -> Status {
            auto v = toml_read::read_string(n, p);
            if (!v) return std::unexpected(v.error());
            out = std::move(*v);
            return {};
          }};
}

inline Field optional_text(std::string_view name, std::optional<std::string>& out) {
  return {name, false, [&out](const toml::node& n, const std::string& p) -> Status {
            auto v = toml_read::read_string(n, p);
            if (!v) return std::unexpected(v.error());
            out = std::move(*v);
            return {};
          }};
}

inline Field texts(std::string_view name, std::vector<std::string>& out) {
  return {name, false, [&out](const toml::node& n, const std::string& p) -> Status {
            auto v = toml_read::read_string_list(n, p);
            if (!v) return std::unexpected(v.error());
            out = std::move(*v);
            return {};
          }};
}

inline Field flag(std::string_view name, bool& out) {
  return {name, false, [&out](const toml::node& n, const std::string& p) -> Status {
            auto v = toml_read::read_bool(n, p);
            if (!v) return std::unexpected(v.error());
            out = *v;
            return {};
          }};
}

template <class T>
inline Field optional_u64(std::string_view name, std::optional<T>& out) {
  return {name, false, [&out](const toml::node& n, const std::string& p) -> Status {
            if constexpr (sizeof(T) == 4) {
              auto v = toml_read::read_u32(n, p);
              if (!v) return std::unexpected(v.error());
              out = *v;
            } else {
              auto v = toml_read::read_u64(n, p);
              if (!v) return std::unexpected(v.error());
              out = *v;
            }
            return {};
          }};
}

template <class E, std::size_t N>
inline Field enumeration(std::string_view name, std::optional<E>& out, std::string_view type_name,
                         const std::array<std::string_view, N>& variants, bool required = false) {
  return {name, required, [&out, type_name, &variants](const toml::node& n, const std::string& p) -> Status {
            auto v = toml_read::read_enum(n, p, type_name, variants);
            if (!v) return std::unexpected(v.error());
            out = static_cast<E>(*v);
            return {};
          }};
}

template <class T>
inline Field record(std::string_view name, T& out, Read<T> (*reader)(const toml::node&, const std::string&),
                    bool required = false) {
  return {name, required, [&out, reader](const toml::node& n, const std::string& p) -> Status {
            auto v = reader(n, p);
            if (!v) return std::unexpected(v.error());
            out = std::move(*v);
            return {};
          }};
}

template <class T>
inline Field optional_record(std::string_view name, std::optional<T>& out,
                             Read<T> (*reader)(const toml::node&, const std::string&)) {
  return {name, false, [&out, reader](const toml::node& n, const std::string& p) -> Status {
            auto v = reader(n, p);
            if (!v) return std::unexpected(v.error());
            out = std::move(*v);
            return {};
          }};
}

template <class T>
inline Field list_of(std::string_view name, std::vector<T>& out,
                     Read<T> (*reader)(const toml::node&, const std::string&)) {
  return {name, false, [&out, reader](const toml::node& n, const std::string& p) -> Status {
            auto v = toml_read::read_list<T>(n, p, reader);
            if (!v) return std::unexpected(v.error());
            out = std::move(*v);
            return {};
          }};
}

template <class T>
inline Field map_of(std::string_view name, std::map<std::string, T, std::less<>>& out,
                    Read<T> (*reader)(const toml::node&, const std::string&)) {
  return {name, false, [&out, reader](const toml::node& n, const std::string& p) -> Status {
            auto v = toml_read::read_map<T>(n, p, reader);
            if (!v) return std::unexpected(v.error());
            out = std::move(*v);
            return {};
          }};
}

// The same field, taking its default when the array form of its record stops short of it.
inline Field defaulted(Field f) {
  f.positional_default = true;
  return f;
}

}  // namespace tesmar::shell::manifest::record_fields
