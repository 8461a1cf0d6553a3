#include "cli/workbench/checkpoint_state.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "cli/app/snapshot.hpp"
#include "cli/serve/store_access.hpp"

namespace tesmar::cli::workbench {
namespace {

using serve::ServeError;
using shell::evaluator::EvaluatorCheckpointState;

struct Checkpoint {
  std::uint64_t head = 0;
  EvaluatorCheckpointState state;
};

std::expected<std::optional<Checkpoint>, ServeError> latest(shell::store::ObservationStore& store,
                                                            const std::string& lineage_id,
                                                            const std::string& evaluator_digest) {
  auto raw = serve::from_store(store.latest_checkpoint_json(lineage_id, evaluator_digest));
  if (!raw) return std::unexpected(raw.error());
  if (!*raw) return std::optional<Checkpoint>{};
  auto state = EvaluatorCheckpointState::from_json((*raw)->state);
  if (!state) {
    return std::unexpected(serve::store_error(shell::store::ObservationStoreError::checkpoint_decode(
        lineage_id, evaluator_digest, (*raw)->observation_head, core::json::message(state.error()))));
  }
  return std::optional(Checkpoint{(*raw)->observation_head, std::move(*state)});
}

std::expected<EvaluatorCheckpointState, ServeError> replayed_state(const std::filesystem::path& app_dir,
                                                                   const std::string& lineage_id) {
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(app_dir, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(serve::app_error(std::move(snapshot.error())));
  auto result = snapshot->replay_lineage_result(lineage_id, lineage_id);
  if (!result) return std::unexpected(serve::app_error(std::move(result.error())));
  return std::move(result->state);
}

}  // namespace

std::expected<EvaluatorCheckpointState, ServeError> current_checkpoint_state_for_lineage(
    const std::filesystem::path& app_dir, shell::store::ObservationStore& store, const std::string& lineage_id,
    const std::string& evaluator_digest, std::uint64_t head) {
  auto checkpoint = latest(store, lineage_id, evaluator_digest);
  if (!checkpoint) return std::unexpected(checkpoint.error());
  if (*checkpoint && (*checkpoint)->head >= head) return std::move((*checkpoint)->state);
  return replayed_state(app_dir, lineage_id);
}

std::expected<std::vector<shell::evaluator::CheckpointAtomBatch>, ServeError> current_atom_batches_for_lineage(
    const std::filesystem::path& app_dir, shell::store::ObservationStore& store, const std::string& lineage_id) {
  auto record = serve::from_store(store.lineage(lineage_id));
  if (!record) return std::unexpected(record.error());
  std::set<std::string> digests;
  auto activation = serve::from_store(store.committed_activation(lineage_id));
  if (!activation) return std::unexpected(activation.error());
  if (*activation) digests.insert((*activation)->evaluator_digest);
  auto runs = serve::from_store(store.list_run_invocations(lineage_id));
  if (!runs) return std::unexpected(runs.error());
  for (const auto& run : *runs) digests.insert(run.evaluator_digest);

  std::optional<Checkpoint> current;
  for (const auto& digest : digests) {
    auto found = latest(store, lineage_id, digest);
    if (!found) return std::unexpected(found.error());
    if (*found && (!current || (*found)->head > current->head)) current = std::move(*found);
  }
  if (current && record->head_observation_id <= current->head) return std::move(current->state.atom_batches);
  auto state = replayed_state(app_dir, lineage_id);
  if (!state) return std::unexpected(state.error());
  return std::move(state->atom_batches);
}

std::expected<core::json::Value, ServeError> atom_row_tuple_json(const core::canonical::CanonicalAtom& atom) {
  std::vector<const core::canonical::CanonicalAtomField*> fields;
  for (const auto& f : atom.fields) fields.push_back(&f);
  std::stable_sort(fields.begin(), fields.end(), [](const auto* a, const auto* b) { return a->ordinal < b->ordinal; });
  core::json::Array tuple;
  tuple.emplace_back(atom.relation);
  for (const auto* f : fields) tuple.push_back(f->value.to_json_value());
  return core::json::Value(std::move(tuple));
}

}  // namespace tesmar::cli::workbench
