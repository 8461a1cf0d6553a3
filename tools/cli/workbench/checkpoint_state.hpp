// The current evaluator state of a stored lineage as the Studio reads and the agent-session
// routes need it: the newest checkpoint when it reaches the lineage's head, else a replay of the
// lineage (which records what every replay records: checkpoint and attempt report). Also the
// JSON array form of one mapper atom row.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/serve/serve_error.hpp"
#include "core/canonical/atom.hpp"
#include "core/json/json.hpp"
#include "shell/evaluator/state.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::workbench {

// The newest checkpoint of (lineage, digest) when its head is at least `head`, else the state of
// a replay of the lineage with the app's current evaluator.
std::expected<shell::evaluator::EvaluatorCheckpointState, serve::ServeError> current_checkpoint_state_for_lineage(
    const std::filesystem::path& app_dir, shell::store::ObservationStore& store, const std::string& lineage_id,
    const std::string& evaluator_digest, std::uint64_t head);

// The atom batches of the lineage's current state: the newest checkpoint among the digests of
// its committed activation and its runs (the smaller digest on equal heads) when it reaches the
// lineage's head, else those of a replay.
std::expected<std::vector<shell::evaluator::CheckpointAtomBatch>, serve::ServeError> current_atom_batches_for_lineage(
    const std::filesystem::path& app_dir, shell::store::ObservationStore& store, const std::string& lineage_id);

// [relation, field values by ordinal...]; the field values in their canonical JSON form.
std::expected<core::json::Value, serve::ServeError> atom_row_tuple_json(const core::canonical::CanonicalAtom& atom);

}  // namespace tesmar::cli::workbench
