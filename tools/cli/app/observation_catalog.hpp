// The observation catalog: which observation kinds an app accepts and what is known of each
// (where it comes from: write policies, agent interfaces, mapper sources and relay contracts,
// fixtures; a sample payload; the fixture lines that show it; the atom relations its mappers
// produce; whether it must be relayed; which targets may receive it), with the app's schema
// files and mappers. Reads the mapper sources and fixtures at every call, dry-runs the mappers
// over the fixture observations, and writes nothing.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/app/snapshot.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::app {

struct ObservationCatalogEntryAccumulator {
  std::vector<core::json::Value> fixture_examples;
  std::optional<core::json::Value> sample_payload;
  std::set<std::string> sources;
  std::map<std::string, core::json::Value> mapper_refs;
  std::set<std::string> mapper_atom_relation_outputs;
  std::set<std::string> relay_namespaces;
  std::set<std::string> relay_atom_relation_prefixes;
  std::set<std::string> diagnostics;
  bool requires_relay = false;
};

// The text between the first two double quotes after the first `marker`, when not blank.
std::optional<std::string> extract_quoted_after(std::string_view line, std::string_view marker);

core::json::Value observation_catalog_entry_json(const std::string& kind, ObservationCatalogEntryAccumulator entry,
                                                 const shell::mapper::MapperAtomTypeContract& contract);

std::expected<core::json::Value, AppCommandError> observation_catalog(const AppSnapshot& snapshot);

}  // namespace tesmar::cli::app
