// Provenance neighbourhood commands: why a fact, intent, contradiction, invariant violation or
// observation holds, as the neighbourhood of the provenance graph around it, for a stored
// lineage (replayed to its head first, which records what every replay records) or for
// observations replayed in memory (a scenario fixture; nothing is written). Also the facts that
// support an invariant violation, which the extractor needs to link violations to facts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/app/snapshot.hpp"
#include "cli/lang/ir.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/provenance/extractor.hpp"
#include "shell/provenance/neighborhood.hpp"

namespace tesmar::cli::app {

// The ids of the facts that match a positive relation clause or an aggregate's source of the
// invariant under the violation's parameter bindings; ascending, without repeats.
std::vector<std::string> supporting_fact_ids_for_invariant_violation(
    const lang::ir::Invariant& invariant, const shell::evaluator::InvariantViolation& violation,
    const std::vector<shell::evaluator::MaterializedFact>& facts);

// Violation id to supporting fact ids, for every violation of the state (empty for a violation
// whose invariant the program no longer declares).
shell::provenance::InvariantSupports invariant_supports(const lang::ir::Program& program,
                                                        const shell::evaluator::EvaluatorCheckpointState& state);

// The neighbourhood in the lineage's committed state, after replaying the lineage.
std::expected<shell::provenance::ProvenanceNeighborhood, AppCommandError> extract_provenance_neighborhood(
    const AppSnapshot& snapshot, const std::string& lineage_id, shell::provenance::ProvenanceNeighborhoodSeed seed,
    std::uint32_t radius);
// The neighbourhood of observations replayed in memory, numbered 1, 2, ... under the lineage id.
std::expected<shell::provenance::ProvenanceNeighborhood, AppCommandError>
extract_observation_replay_provenance_neighborhood(const AppSnapshot& snapshot, const std::string& label,
                                                   const std::string& lineage_id,
                                                   const std::vector<core::canonical::Observation>& observations,
                                                   shell::provenance::ProvenanceNeighborhoodSeed seed,
                                                   std::uint32_t radius);
// The same for a scenario fixture file (relative to the app directory unless absolute).
std::expected<shell::provenance::ProvenanceNeighborhood, AppCommandError> extract_scenario_provenance_neighborhood(
    const AppSnapshot& snapshot, const std::filesystem::path& scenario, const std::string& lineage_id,
    shell::provenance::ProvenanceNeighborhoodSeed seed, std::uint32_t radius);

// Loads the app found from `start` and extracts on the named lineage, or "default". A call
// that names no lineage is first offered to a running `dev` session, which extracts on its own
// lineage.
std::expected<shell::provenance::ProvenanceNeighborhood, AppCommandError> execute_extract_provenance_neighborhood(
    const std::filesystem::path& start, shell::provenance::ProvenanceNeighborhoodSeed seed, std::uint32_t radius,
    const std::optional<std::string>& lineage_id);

}  // namespace tesmar::cli::app
