// Mapping before appending. Appending derives nothing, so an observation that a mapper of the app
// cannot take (a payload that is not what the mapper parses, one over the mapper's payload limit,
// a field of the wrong type) would be stored, and every later replay of its lineage, and of every
// fork taken after it, would fail on it for good. Observe, the fixture replay and the development
// server therefore run each new observation through the snapshot's mappers, as the next replay
// will, and append nothing when a mapper refuses one. A mapper that maps a kind to no atoms takes
// it, so a kind that no mapper handles is accepted.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "cli/app/app_command_error.hpp"
#include "cli/app/snapshot.hpp"
#include "core/canonical/observation.hpp"

namespace tesmar::cli::app {

struct MapperRefusal {
  std::size_t index = 0;  // of the refused observation in the list checked
  std::string mapper;     // the refusing mapper's name
  std::string message;    // the mapper's error
};

// The first observation of the list that a mapper refuses (observations in list order, mappers in
// the snapshot's order), or none when every mapper takes every observation.
std::optional<MapperRefusal> find_mapper_refusal(const AppSnapshot& snapshot,
                                                 std::span<const core::canonical::Observation> observations);

// The refusal of an append whose observations a mapper does not take: "mapper '{mapper}' rejected
// observation '{ref}': {error}; nothing was appended", preceded by "{where}: " when `where` names
// the observation's place (such as "line 3 of fixtures/x.jsonl").
std::expected<void, AppCommandError> check_observations_mappable(
    const AppSnapshot& snapshot, std::span<const core::canonical::Observation> observations,
    const std::function<std::string(std::size_t index)>& where = {});

}  // namespace tesmar::cli::app
