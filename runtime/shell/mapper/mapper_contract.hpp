// A mapper's relay requirement: which observation classes must relay which atom relations
// (by name prefix) through the "candidate" or "proposal" namespace. The script declares them
// in its optional `mapper_contract()` function; compilation reads the answer strictly, trims,
// checks, sorts and de-duplicates it. The app loader collects the requirements of all mappers
// for the atom type contract and the rule validator; atom extraction uses them to give rows
// their relay namespace.
#pragma once

#include <compare>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/canonical/atom.hpp"
#include "rhai/value/value.hpp"
#include "shell/mapper/mapper_error.hpp"

namespace tesmar::shell::mapper {

using core::canonical::MapperRelayNamespace;

struct MapperAcceptanceClass {
  std::string observation_class;
  std::vector<std::string> predicate_prefixes;
  MapperRelayNamespace relay_namespace = MapperRelayNamespace::Candidate;

  // By observation class, then prefixes element by element, then namespace (candidate first).
  friend auto operator<=>(const MapperAcceptanceClass&, const MapperAcceptanceClass&) = default;
  friend bool operator==(const MapperAcceptanceClass&, const MapperAcceptanceClass&) = default;
};

// What `mapper_contract()` answered, as read.
struct MapperContract {
  std::vector<MapperAcceptanceClass> requires_relay;
};

// Reads the script's answer: an object map whose only allowed key is "requires_relay" (absent
// means none), each entry an object map with exactly "observation_class", "predicate_prefixes"
// and "relay_namespace". The error is the reader's text ("unknown field `x`, expected ...",
// "missing field `x`", "invalid type: ..., expected ...").
[[nodiscard]] std::expected<MapperContract, std::string> read_mapper_contract(const rhai::Value& value);

// A relay namespace from a script value: the word, or a map with the word as its single key and
// unit as its value.
[[nodiscard]] std::expected<MapperRelayNamespace, std::string> relay_namespace_from_script(const rhai::Value& value);

// Trims the class and the prefixes, refuses empty ones, sorts and de-duplicates the prefixes,
// then sorts and de-duplicates the requirements. Errors are InvalidContract of `mapper`.
[[nodiscard]] std::expected<std::vector<MapperAcceptanceClass>, MapperRuntimeError> normalize_mapper_contract(
    const std::string& mapper, std::vector<MapperAcceptanceClass> requirements);

}  // namespace tesmar::shell::mapper
