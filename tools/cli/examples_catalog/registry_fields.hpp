// Field readers shared by the example and template registries: each stores a TOML value of the
// expected type into the record field it was made for.
#pragma once

#include <string>
#include <vector>

#include "shell/manifest/toml_reader.hpp"

namespace tesmar::cli::examples_catalog {

inline auto text_field(std::string& out) {
  namespace tr = shell::manifest::toml_read;
  return [&out](const toml::node& n, const std::string& p) -> tr::Status {
    auto v = tr::read_string(n, p);
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
  };
}

inline auto text_list_field(std::vector<std::string>& out) {
  namespace tr = shell::manifest::toml_read;
  return [&out](const toml::node& n, const std::string& p) -> tr::Status {
    auto v = tr::read_string_list(n, p);
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
  };
}

}  // namespace tesmar::cli::examples_catalog
