// Reading helpers shared by the identity and report readers of this module (not used elsewhere):
// an enumeration from its JSON text, and a list of texts.
#pragma once

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/try.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace tesmar::shell::runtime_version::detail {

// The enumerator whose position in `names` holds the text; an unknown text lists every name.
template <class E, std::size_t N>
std::expected<E, core::json::Error> enum_from(const core::json::Value& v,
                                              const std::array<std::string_view, N>& names) {
  if (!v.is_string()) return std::unexpected(core::json::invalid_type(v, "a string"));
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == v.as_string()) return static_cast<E>(i);
  }
  return std::unexpected(core::json::unknown_variant(v.as_string(), std::span<const std::string_view>(names)));
}

inline std::expected<std::vector<std::string>, core::json::Error> string_list(const core::json::Value& v) {
  if (!v.is_array()) return std::unexpected(core::json::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : v.as_array()) out.push_back(TESMAR_TRY(core::json::read_string(item)));
  return out;
}

}  // namespace tesmar::shell::runtime_version::detail
