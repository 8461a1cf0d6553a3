// The snapshot's replays: a stored lineage through the checkpointed replay, a lineage pinned at
// an earlier head, an observation list or scenario file in memory, and a fixture appended to a
// lineage and replayed. Each opens its own store handle and closes it before returning.
#include <filesystem>

#include "cli/app/snapshot.hpp"
#include "shell/manifest/manifest.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;
namespace replay = shell::replay;
namespace store = shell::store;

std::expected<store::ObservationStore, AppCommandError> open_store(const std::string& app_dir) {
  auto s = store::ObservationStore::open_app(app_dir);
  if (!s) return std::unexpected(store_error(std::move(s.error())));
  return std::move(*s);
}

fs::path resolve(const std::string& app_dir, const fs::path& path) {
  return path.is_absolute() ? path : fs::path(app_dir) / path;
}

}  // namespace

AppCommandError replay_error(replay::ReplayError error) {
  if (auto* s = std::get_if<store::ObservationStoreError>(&error.error)) return store_error(std::move(*s));
  return AppCommandError{AppCommandError::EvaluatorReplay{replay::message(error)}};
}

std::vector<replay::MapperEntry> AppSnapshot::mapper_list() const {
  std::vector<replay::MapperEntry> list;
  for (const auto& m : mappers) list.push_back({m.name, &m.runtime});
  return list;
}

std::expected<replay::EvaluatorReplayResult, AppCommandError> AppSnapshot::replay_lineage_result(
    const std::string& lineage_id, const std::string& label) const {
  auto s = open_store(manifest.app_dir());
  if (!s) return std::unexpected(s.error());
  const auto list = mapper_list();
  auto result = replay::replay_evaluator_lineage(*s, lineage_id, evaluator_digest, label, list, evaluator,
                                                 replay::kCheckpointThreshold);
  if (!result) return std::unexpected(replay_error(std::move(result.error())));
  return std::move(*result);
}

std::expected<replay::ReplaySummary, AppCommandError> AppSnapshot::replay_lineage(const std::string& lineage_id,
                                                                                 const std::string& label) const {
  auto result = replay_lineage_result(lineage_id, label);
  if (!result) return std::unexpected(result.error());
  return std::move(result->summary);
}

std::expected<replay::EvaluatorReplayResult, AppCommandError> AppSnapshot::replay_lineage_result_at_head(
    const std::string& lineage_id, const std::string& label, std::uint64_t head) const {
  auto s = open_store(manifest.app_dir());
  if (!s) return std::unexpected(s.error());
  auto record = s->lineage(lineage_id);
  if (!record) return std::unexpected(store_error(std::move(record.error())));
  if (record->head_observation_id < head) {
    return std::unexpected(coded(CommandErrorCode::ProjectionInvalid,
                                 "projection import pins lineage '" + lineage_id + "' at head " + std::to_string(head) +
                                     ", but the lineage head is " + std::to_string(record->head_observation_id)));
  }
  const auto list = mapper_list();
  if (head == 0) {
    auto result = replay::replay_evaluator_observations(label, {}, list, evaluator);
    if (!result) return std::unexpected(replay_error(std::move(result.error())));
    return std::move(*result);
  }
  auto stored = s->read_lineage_since(lineage_id, 0);
  if (!stored) return std::unexpected(store_error(std::move(stored.error())));
  std::vector<store::StoredObservation> kept;
  for (auto& o : *stored) {
    if (o.observation_id <= head) kept.push_back(std::move(o));
  }
  const std::uint64_t last = kept.empty() ? 0 : kept.back().observation_id;
  if (last < head) {
    return std::unexpected(coded(CommandErrorCode::ProjectionInvalid,
                                 "projection import pins lineage '" + lineage_id + "' at head " + std::to_string(head) +
                                     ", but only head " + std::to_string(last) + " is available for replay"));
  }
  auto attempts = replay::replay_evaluator_attempts(label, {}, kept, list, evaluator);
  if (!attempts) return std::unexpected(replay_error(std::move(attempts.error())));
  if (attempts->empty()) {
    return std::unexpected(coded(CommandErrorCode::ProjectionInvalid, "projection import could not replay lineage '" +
                                                                          lineage_id + "' at head " +
                                                                          std::to_string(head)));
  }
  return std::move(attempts->back());
}

std::expected<AppSnapshot::ObservationReplay, AppCommandError> AppSnapshot::replay_observations_result(
    const std::string& label, const std::string& lineage_id,
    const std::vector<core::canonical::Observation>& observations) const {
  ObservationReplay out;
  std::uint64_t id = 0;
  for (const auto& o : observations) out.observations.push_back(store::StoredObservation{lineage_id, ++id, o});
  auto result = replay::replay_evaluator_observations(label, observations, mapper_list(), evaluator);
  if (!result) return std::unexpected(replay_error(std::move(result.error())));
  out.result = std::move(*result);
  return out;
}

std::expected<AppSnapshot::ObservationReplay, AppCommandError> AppSnapshot::replay_scenario_result(
    const fs::path& path, const std::string& lineage_id) const {
  const fs::path file = resolve(manifest.app_dir(), path);
  auto observations = store::parse_observation_jsonl(file);
  if (!observations) return std::unexpected(store_error(std::move(observations.error())));
  return replay_observations_result(shell::manifest::render_relative_path(manifest.app_dir(), file.string()),
                                    lineage_id, *observations);
}

std::expected<replay::ReplaySummary, AppCommandError> AppSnapshot::replay_fixture(const fs::path& fixture,
                                                                                 const std::string& lineage_id) const {
  const fs::path file = resolve(manifest.app_dir(), fixture);
  {
    auto s = open_store(manifest.app_dir());
    if (!s) return std::unexpected(s.error());
    if (auto imported = s->import_jsonl_file(lineage_id, file); !imported) {
      return std::unexpected(store_error(std::move(imported.error())));
    }
  }
  return replay_lineage(lineage_id, shell::manifest::render_relative_path(manifest.app_dir(), file.string()));
}

}  // namespace tesmar::cli::app
