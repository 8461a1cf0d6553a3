// The authoritative effect loop of `run`: round after round, the intents of the current replay go
// to the intent lifecycle, which admits, executes and completes their effects; a round that
// changed anything is followed by a fresh replay and another round, until the lineage is
// quiescent or waits (timers, retries, blocks, reconciliation) or a round or effect limit is
// reached. The store is opened for each step and closed after it, so that other writers'
// appends are seen by the next read.
#include <algorithm>
#include <limits>
#include <map>

#include "cli/app/projection_visibility.hpp"
#include "cli/app/run.hpp"
#include "shell/effects/builtin_effect_runner.hpp"
#include "shell/effects/intent_lifecycle.hpp"
#include "shell/ledger/ledger.hpp"
#include "shell/redaction/credentials.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;
namespace store = shell::store;
namespace effects = shell::effects;
namespace ledger = shell::ledger;
using core::canonical::CanonicalValue;

std::expected<store::ObservationStore, AppCommandError> open_store(const fs::path& app_dir) {
  auto s = store::ObservationStore::open_app(app_dir);
  if (!s) return std::unexpected(store_error(std::move(s.error())));
  return std::move(*s);
}

std::uint64_t now_ms() {
  const auto ms = unix_timestamp_millis();
  return ms > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                        : static_cast<std::uint64_t>(ms);
}

// The replay's intents, a positional value of a declared intent relation turned into an object
// of its field names (drivers read intent members by name).
std::vector<shell::evaluator::MaterializedFact> round_intents(const shell::evaluator::EvaluatorCheckpointState& state,
                                                              const DeclaredRelationFields& intent_fields) {
  std::vector<shell::evaluator::MaterializedFact> out;
  out.reserve(state.intents.size());
  for (const auto& intent : state.intents) {
    auto fields = intent_fields.find(intent.relation);
    if (fields == intent_fields.end() || intent.value.kind() != CanonicalValue::Kind::Array ||
        intent.value.as_array().size() != fields->second.size()) {
      out.push_back(intent);
      continue;
    }
    CanonicalValue::Object object;
    const auto& elements = intent.value.as_array();
    for (std::size_t i = 0; i < elements.size(); ++i) object.insert_or_assign(fields->second[i], elements[i]);
    out.push_back({intent.fact_id, intent.relation, CanonicalValue(std::move(object))});
  }
  return out;
}

// What the lineage waits for after a round, first match wins: reconciliation, a blocked request,
// a timer not yet due, a retry not yet due; quiescent otherwise.
std::expected<RunStatus, AppCommandError> classify_pending_work(store::ObservationStore& s, const std::string& lineage,
                                                                const std::string& evaluator_digest,
                                                                std::uint64_t clock) {
  auto pending = ledger::pending_effect_work(s, lineage, evaluator_digest, clock);
  if (!pending) return std::unexpected(store_error(std::move(pending.error())));
  if (pending->reconcile_required) return RunStatus::ReconciliationRequired;
  if (pending->blocked) return RunStatus::Blocked;
  if (pending->timers) return RunStatus::IdlePendingTimers;
  if (pending->retries) return RunStatus::IdlePendingRetries;
  return RunStatus::Quiescent;
}

AppCommandError lifecycle_error(const effects::IntentLifecycleError& e) {
  const std::string text = effects::message(e);
  // A model call that had to replay and found nothing recorded has its own stable code.
  if (e.kind == effects::IntentLifecycleError::Kind::DriverExecution &&
      e.detail.find("provider.replay_miss") != std::string::npos)
    return coded(CommandErrorCode::ProviderReplayMiss, text);
  return AppCommandError{AppCommandError::IntentLifecycle{text}};
}

bool made_progress(const effects::IntentLifecycleRound& r) {
  return r.requests_recorded != 0 || r.requests_blocked != 0 || r.interrupted_attempts != 0 ||
         r.attempted_effects != 0 || r.appended_observations != 0;
}

}  // namespace

std::expected<AuthoritativeRunOutcome, AppCommandError> execute_authoritative_run(
    const fs::path& app_dir, const AppSnapshot& snapshot, const RunCommand& command,
    shell::replay::EvaluatorReplayResult first_replay) {
  const auto& manifest = snapshot.manifest.manifest();
  const effects::BuiltinEffectRunner runner(shell::redaction::resolve_manifest_credentials(manifest));
  const std::uint32_t round_limit = std::max<std::uint32_t>(command.max_rounds, 1);
  const std::uint64_t max_effects = command.max_effects;

  const DeclaredRelationFields intent_fields = declared_relation_fields(snapshot.program);

  std::uint64_t attempted = 0;
  std::uint64_t appended = 0;
  std::uint32_t rounds = 0;
  shell::replay::EvaluatorReplayResult current = std::move(first_replay);
  RunStatus status = RunStatus::Quiescent;
  auto replay = [&]() -> std::expected<void, AppCommandError> {
    auto next = snapshot.replay_lineage_result(command.lineage, command.lineage);
    if (!next) return std::unexpected(std::move(next.error()));
    current = std::move(*next);
    return {};
  };

  for (;;) {
    if (!current.state.invariant_violations.empty()) {
      status = RunStatus::Blocked;
      break;
    }
    const std::uint64_t budget = max_effects > attempted ? max_effects - attempted : 0;
    const auto intents = round_intents(current.state, intent_fields);

    effects::IntentLifecycleOptions options;
    options.package_digest = snapshot.package_digest;
    options.prompt_bundle_digest = snapshot.prompt_bundle_digest;
    options.prompt_bundle = snapshot.prompt_bundle;
    // Model turns see what the run's projection lets them see, else the evaluated state's facts.
    if (command.model_context_projection) {
      auto visibility =
          materialize_projection_visibility(snapshot, command.lineage, current, *command.model_context_projection);
      if (!visibility) return std::unexpected(std::move(visibility.error()));
      options.world_facts = std::move(visibility->facts);
      options.projection_receipt = std::move(visibility->receipt);
    } else {
      options.world_facts = current.state.facts;
    }
    options.app_dir = app_dir;
    options.retry_policies = manifest.retry_policies;
    options.ready_attempt_limit = static_cast<std::size_t>(budget);

    effects::IntentLifecycleRound round;
    std::uint64_t round_head = 0;
    RunStatus pending = RunStatus::Quiescent;
    {
      auto s = open_store(app_dir);
      if (!s) return std::unexpected(std::move(s.error()));
      auto advanced =
          effects::advance_intent_lifecycle(*s, command.lineage, snapshot.evaluator_digest, intents,
                                            manifest.capabilities, manifest.resources, runner, std::move(options));
      if (!advanced) return std::unexpected(lifecycle_error(advanced.error()));
      round = *advanced;
      auto lineage = s->lineage(command.lineage);
      if (!lineage) return std::unexpected(store_error(std::move(lineage.error())));
      round_head = lineage->head_observation_id;
      auto classified = classify_pending_work(*s, command.lineage, snapshot.evaluator_digest, now_ms());
      if (!classified) return std::unexpected(std::move(classified.error()));
      pending = *classified;
    }
    attempted += round.interrupted_attempts + round.attempted_effects;
    appended += round.appended_observations;

    if (attempted >= max_effects) {
      auto s = open_store(app_dir);
      if (!s) return std::unexpected(std::move(s.error()));
      auto due = ledger::list_ready_effect_attempts(*s, command.lineage, snapshot.evaluator_digest, now_ms(), 1);
      if (!due) return std::unexpected(store_error(std::move(due.error())));
      if (!due->empty()) {
        status = RunStatus::MaxEffectsExceeded;
        break;
      }
    }
    if (command.once) {
      status = pending;
      if (round_head != current.state.observation_head) {
        if (auto ok = replay(); !ok) return std::unexpected(std::move(ok.error()));
      }
      break;
    }
    if (!made_progress(round)) {
      status = pending;
      break;
    }
    if (auto ok = replay(); !ok) return std::unexpected(std::move(ok.error()));
    if (++rounds == round_limit) {
      status = RunStatus::MaxRoundsExceeded;
      break;
    }
  }

  std::uint64_t head = 0;
  {
    auto s = open_store(app_dir);
    if (!s) return std::unexpected(std::move(s.error()));
    auto lineage = s->lineage(command.lineage);
    if (!lineage) return std::unexpected(store_error(std::move(lineage.error())));
    head = lineage->head_observation_id;
  }
  if (head != current.state.observation_head) {
    if (auto ok = replay(); !ok) return std::unexpected(std::move(ok.error()));
    head = current.state.observation_head;
  }
  return AuthoritativeRunOutcome{current.summary.revision_digest, head, attempted, appended, status};
}

}  // namespace tesmar::cli::app
