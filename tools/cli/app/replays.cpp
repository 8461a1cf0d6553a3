// The snapshot's replays: a stored lineage through the checkpointed replay, a lineage pinned at
// an earlier head, an observation list or scenario file in memory, and a fixture appended to a
// lineage and replayed. Each opens its own store handle and closes it before returning.
#include <filesystem>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <set>

#include "cli/app/observation_admission.hpp"
#include "cli/app/provenance.hpp"
#include "cli/app/snapshot.hpp"
#include "core/json/writer.hpp"
#include "shell/ledger/attempt_reports.hpp"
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

// The compact JSON array of (stratum, iterations) entries kept in attempt diagnostics.
std::string stratum_iterations_json(const std::vector<shell::evaluator::EvaluatorStratumIteration>& entries) {
  core::json::Writer w;
  w.begin_array();
  for (const auto& e : entries) {
    w.begin_object();
    w.key("stratum");
    w.unsigned_integer(e.stratum);
    w.key("iterations");
    w.unsigned_integer(e.iterations);
    w.end_object();
  }
  w.end_array();
  return w.take_text();
}

std::string string_array_json(const std::vector<std::string>& items) {
  core::json::Writer w;
  w.begin_array();
  for (const auto& item : items) w.string(item);
  w.end_array();
  return w.take_text();
}

// The program's rule-shape and monotonicity counts, kept with every attempt report.
shell::ledger::RuleShapeLintSummary attempt_rule_shape_summary(const analysis::RuleShapeSummary& s) {
  shell::ledger::RuleShapeLintSummary out;
  out.total_rules = s.total_rules;
  out.guarded_count = s.guarded_count;
  out.frontier_guarded_count = s.frontier_guarded_count;
  out.acyclic_count = s.acyclic_count;
  out.star_join_friendly_count = s.star_join_friendly_count;
  out.unconstrained_count = s.unconstrained_count;
  for (const auto& r : s.unconstrained_rules) out.unconstrained_rules.emplace_back(r);
  return out;
}

shell::ledger::AttemptMonotonicitySummary attempt_monotonicity_summary(const analysis::MonotonicitySummary& m) {
  return {m.monotonic_rules, m.non_monotonic_rules, m.monotonic_strata.size(), m.non_monotonic_strata.size()};
}

// A failed replay leaves one rejected report at the lineage's head (creating the lineage when
// it did not exist).
AppCommandError record_rejected_replay(store::ObservationStore& s, const std::string& lineage_id,
                                       const AppSnapshot& snapshot, replay::ReplayError error) {
  const std::string& evaluator_digest = snapshot.evaluator_digest;
  auto lineage = s.ensure_lineage(lineage_id);
  if (!lineage) return store_error(std::move(lineage.error()));
  shell::ledger::AttemptReportInput input;
  input.attempted_head = lineage->head_observation_id;
  input.outcome = shell::ledger::AttemptOutcome::Rejected;
  input.rule_shape_summary = attempt_rule_shape_summary(snapshot.analysis.rule_shape_summary);
  input.monotonicity_summary = attempt_monotonicity_summary(snapshot.analysis.monotonicity_summary);
  input.diagnostics.push_back({"evaluation_error", replay::message(error)});
  if (const auto* e = error.get<shell::evaluator::EvaluatorReplayError>();
      e != nullptr && e->kind == shell::evaluator::EvaluatorReplayError::Kind::NoFixedPoint && e->parts.size() == 2) {
    input.diagnostics.push_back({"convergence_status", "non_converging"});
    shell::evaluator::EvaluatorStratumIteration entry;
    std::from_chars(e->parts[0].data(), e->parts[0].data() + e->parts[0].size(), entry.stratum);
    std::from_chars(e->parts[1].data(), e->parts[1].data() + e->parts[1].size(), entry.iterations);
    input.diagnostics.push_back({"stratum_iterations", stratum_iterations_json({entry})});
  }
  if (auto stored = shell::ledger::upsert_attempt_report(s, lineage_id, evaluator_digest, input); !stored) {
    return store_error(std::move(stored.error()));
  }
  return replay_error(std::move(error));
}

// What a rejected attempt's report is seeded with: its contradictions, its invariant violations
// and the facts the app's invariants tie to each violation.
shell::ledger::AttemptReportContext rejection_context(const AppSnapshot& snapshot,
                                                      const shell::evaluator::EvaluatorCheckpointState& state) {
  shell::ledger::AttemptReportContext context;
  std::set<std::string> contradictions, violations, facts;
  for (const auto& c : state.contradictions) contradictions.insert(c.contradiction_id);
  for (const auto& v : state.invariant_violations) {
    violations.insert(v.violation_id);
    for (const auto& invariant : snapshot.program.invariants) {
      if (invariant.name != v.invariant) continue;
      for (auto& id : supporting_fact_ids_for_invariant_violation(invariant, v, state.facts))
        facts.insert(std::move(id));
      break;
    }
  }
  context.fact_ids.assign(facts.begin(), facts.end());
  context.contradiction_ids.assign(contradictions.begin(), contradictions.end());
  context.invariant_violation_ids.assign(violations.begin(), violations.end());
  return context;
}

// One report per observation after the newest report, each evaluated on its own.
std::expected<void, AppCommandError> record_attempts(store::ObservationStore& s, const AppSnapshot& snapshot,
                                                     const std::string& lineage_id, const std::string& label) {
  auto latest = shell::ledger::latest_attempt_report_snapshot(s, lineage_id, snapshot.evaluator_digest);
  if (!latest) return std::unexpected(store_error(std::move(latest.error())));
  shell::evaluator::EvaluatorCheckpointState base;
  if (*latest && (*latest)->state) base = *(*latest)->state;
  auto observations = s.read_lineage_since(lineage_id, base.observation_head);
  if (!observations) return std::unexpected(store_error(std::move(observations.error())));
  if (observations->empty()) return {};
  auto attempts = replay::replay_evaluator_attempts(label, std::move(base), *observations, snapshot.mapper_list(),
                                                    snapshot.evaluator);
  if (!attempts) return std::unexpected(replay_error(std::move(attempts.error())));
  for (auto& attempt : *attempts) {
    const auto& state = attempt.state;
    shell::ledger::AttemptReportInput input;
    input.attempted_head = state.observation_head;
    input.outcome = state.invariant_violations.empty() ? shell::ledger::AttemptOutcome::Committed
                                                       : shell::ledger::AttemptOutcome::Rejected;
    input.revision_digest = attempt.summary.revision_digest;
    input.rule_shape_summary = attempt_rule_shape_summary(snapshot.analysis.rule_shape_summary);
    input.monotonicity_summary = attempt_monotonicity_summary(snapshot.analysis.monotonicity_summary);
    input.diagnostics = {
        {"evaluation_time_ms", std::to_string(attempt.summary.duration_ms)},
        {"convergence_status", attempt.diagnostics.convergence_status},
        {"stratum_iterations", stratum_iterations_json(attempt.diagnostics.stratum_iterations)},
        {"skipped_rules", string_array_json(attempt.diagnostics.skipped_rule_ids)},
        {"checkpoint_resume", "replayed " + std::to_string(attempt.summary.replayed_observation_count) +
                                  " observations after checkpoint " +
                                  std::to_string(attempt.summary.checkpoint_observation_id)},
    };
    if (!state.invariant_violations.empty()) input.seed_context = rejection_context(snapshot, state);
    input.state = std::move(attempt.state);
    if (auto stored = shell::ledger::upsert_attempt_report(s, lineage_id, snapshot.evaluator_digest, input); !stored) {
      return std::unexpected(store_error(std::move(stored.error())));
    }
  }
  return {};
}

// The checkpointed replay, then one attempt report per observation after the newest report, each
// evaluated on its own: the two passes as the replay step describes them. The shared pass below
// gives the same results; this one decides what a failing pass reports.
std::expected<replay::EvaluatorReplayResult, AppCommandError> replay_separately(store::ObservationStore& s,
                                                                                const AppSnapshot& snapshot,
                                                                                const std::string& lineage_id,
                                                                                const std::string& label) {
  auto result =
      replay::replay_evaluator_lineage(s, lineage_id, snapshot.evaluator_digest, label, snapshot.mapper_list(),
                                       snapshot.evaluator, replay::kCheckpointThreshold);
  if (!result) {
    return std::unexpected(record_rejected_replay(s, lineage_id, snapshot, std::move(result.error())));
  }
  if (auto recorded = record_attempts(s, snapshot, lineage_id, label); !recorded)
    return std::unexpected(recorded.error());
  return std::move(*result);
}

// What the planes of the next committed report move by: the changes of the steps since the last
// committed one, composed (a fact that came and went again is in neither list).
struct PendingPlanes {
  std::map<std::string, shell::evaluator::MaterializedFact> facts_added, facts_removed, intents_added, intents_removed;
  std::map<std::string, shell::evaluator::MaterializedContradiction> contradictions_added, contradictions_removed;

  template <typename T>
  static void fold(std::map<std::string, T>& added, std::map<std::string, T>& removed,
                   const std::vector<const T*>& came, const std::vector<const T*>& went, auto id) {
    for (const T* x : came) {
      if (removed.erase(id(*x)) == 0) added.insert_or_assign(id(*x), *x);
    }
    for (const T* x : went) {
      if (added.erase(id(*x)) == 0) removed.insert_or_assign(id(*x), *x);
    }
  }
  void add(const replay::AttemptStep& step) {
    auto fact_id = [](const shell::evaluator::MaterializedFact& f) { return f.fact_id; };
    auto contradiction_id = [](const shell::evaluator::MaterializedContradiction& c) { return c.contradiction_id; };
    fold(facts_added, facts_removed, step.facts_added, step.facts_removed, fact_id);
    fold(intents_added, intents_removed, step.intents_added, step.intents_removed, fact_id);
    fold(contradictions_added, contradictions_removed, step.contradictions_added, step.contradictions_removed,
         contradiction_id);
  }
  template <typename T>
  static std::vector<const T*> list(const std::map<std::string, T>& items) {
    std::vector<const T*> out;
    for (const auto& [id, x] : items) out.push_back(&x);
    return out;
  }
  void clear() { *this = PendingPlanes{}; }
};

std::vector<shell::ledger::AttemptDiagnostic> attempt_diagnostics(
    const replay::ReplaySummary& summary, const shell::evaluator::EvaluatorRuntimeDiagnostics& d) {
  return {
      {"evaluation_time_ms", std::to_string(summary.duration_ms)},
      {"convergence_status", d.convergence_status},
      {"stratum_iterations", stratum_iterations_json(d.stratum_iterations)},
      {"skipped_rules", string_array_json(d.skipped_rule_ids)},
      {"checkpoint_resume", "replayed " + std::to_string(summary.replayed_observation_count) +
                                " observations after checkpoint " + std::to_string(summary.checkpoint_observation_id)},
  };
}

// The checkpointed replay and the attempt reports from one pass of evaluations. The attempt pass
// resumes from the newest report's state and writes each observation's report as soon as it is
// evaluated; its last state is the lineage's state at its head, which is exactly what the
// checkpointed replay evaluates, so the replay's result (its delta against the newest checkpoint,
// and a new checkpoint when one is due) comes from it. Nothing when the pass cannot start (the
// separate passes then run and report what they meet); a failing step decides between the
// rejected report of a failing checkpointed replay and the attempt's own error as before.
std::optional<std::expected<replay::EvaluatorReplayResult, AppCommandError>> replay_with_reports(
    store::ObservationStore& s, const AppSnapshot& snapshot, const std::string& lineage_id, const std::string& label) {
  using Result = std::expected<replay::EvaluatorReplayResult, AppCommandError>;
  using shell::evaluator::EvaluatorCheckpointState;
  namespace ledger = shell::ledger;
  const auto start = std::chrono::steady_clock::now();
  const std::string& digest = snapshot.evaluator_digest;
  if (!s.lineage(lineage_id)) return std::nullopt;
  auto checkpoint = s.latest_checkpoint_json(lineage_id, digest);
  if (!checkpoint) return std::nullopt;
  EvaluatorCheckpointState at_checkpoint;
  std::uint64_t checkpoint_head = 0;
  bool rewrite = false;
  if (checkpoint->has_value()) {
    auto decoded = EvaluatorCheckpointState::from_json((*checkpoint)->state);
    if (!decoded) return std::nullopt;
    at_checkpoint = std::move(*decoded);
    checkpoint_head = (*checkpoint)->observation_head;
    rewrite = (*checkpoint)->schema_version != replay::kCheckpointSchemaVersion;
  }
  checkpoint->reset();
  auto latest = ledger::latest_attempt_report_snapshot(s, lineage_id, digest);
  if (!latest) return std::nullopt;
  EvaluatorCheckpointState state;
  std::optional<std::uint64_t> plane_base;
  if (*latest && (*latest)->state) {
    state = std::move(*(*latest)->state);
    if ((*latest)->record.outcome == ledger::AttemptOutcome::Committed) plane_base = (*latest)->record.attempted_head;
  }
  const std::uint64_t base_head = state.observation_head;
  auto observations = s.read_lineage_since(lineage_id, base_head);
  if (!observations) return std::nullopt;
  const std::uint64_t new_head = observations->empty() ? base_head : observations->back().observation_id;
  const std::uint64_t advanced = new_head > checkpoint_head ? new_head - checkpoint_head : 0;
  const bool save = rewrite || (new_head != 0 && (checkpoint_head == 0 || advanced >= replay::kCheckpointThreshold));

  std::optional<shell::evaluator::EvaluatorRuntimeDiagnostics> diagnostics;
  std::string revision_digest;
  std::optional<std::string> final_json;
  std::optional<std::uint64_t> last_stored;  // a report of this pass stored without its state
  PendingPlanes pending;
  auto sink = [&](const replay::AttemptStep& step) -> replay::ReplayResult<void> {
    const EvaluatorCheckpointState& st = *step.state;
    const bool rejected = !st.invariant_violations.empty();
    pending.add(step);
    ledger::AttemptReportStep report;
    report.attempted_head = st.observation_head;
    report.outcome = rejected ? ledger::AttemptOutcome::Rejected : ledger::AttemptOutcome::Committed;
    report.revision_digest = step.summary.revision_digest;
    report.diagnostics = attempt_diagnostics(step.summary, step.diagnostics);
    if (rejected) report.seed_context = rejection_context(snapshot, st);
    report.rule_shape_summary = attempt_rule_shape_summary(snapshot.analysis.rule_shape_summary);
    report.monotonicity_summary = attempt_monotonicity_summary(snapshot.analysis.monotonicity_summary);
    report.state = &st;
    std::optional<std::string> json;
    if (rejected && !step.state_json) json = st.to_json();
    report.state_json = step.state_json ? step.state_json : json ? &*json : nullptr;
    const auto facts = ledger::FactPlaneDelta{
        PendingPlanes::list(pending.facts_added), PendingPlanes::list(pending.facts_removed),
        PendingPlanes::list(pending.contradictions_added), PendingPlanes::list(pending.contradictions_removed)};
    const auto entered = PendingPlanes::list(pending.intents_added);
    const auto exited = PendingPlanes::list(pending.intents_removed);
    report.plane_base = plane_base;
    report.facts_delta = &facts;
    report.intents_entered = &entered;
    report.intents_exited = &exited;
    auto stored = ledger::record_attempt_report(s, lineage_id, digest, report);
    if (!stored) return std::unexpected(replay::ReplayError{std::move(stored.error())});
    last_stored = *stored && !report.state_json ? std::optional<std::uint64_t>(report.attempted_head) : std::nullopt;
    if (!rejected) {
      plane_base = report.attempted_head;
      pending.clear();
    }
    if (step.last) {
      diagnostics = step.diagnostics;
      revision_digest = step.summary.revision_digest;
      if (step.state_json) final_json = *step.state_json;
    }
    return {};
  };
  std::optional<std::uint64_t> failed;
  auto passed = replay::replay_evaluator_attempts_streaming(label, state, *observations, snapshot.mapper_list(),
                                                            snapshot.evaluator, true, sink, &failed);
  if (!passed) {
    // The newest report of the pass takes its state, so that the next replay resumes from it.
    if (last_stored) (void)ledger::keep_attempt_report_state(s, lineage_id, digest, *last_stored, state.to_json());
    if (!failed) return Result(std::unexpected(replay_error(std::move(passed.error()))));
    const bool mapping =
        passed.error().is<shell::mapper::MapperRuntimeError>() || passed.error().is<replay::InvalidObservedAt>();
    if (mapping || *failed == new_head) {
      // The checkpointed replay maps and evaluates the same observations: it fails alike.
      return Result(std::unexpected(record_rejected_replay(s, lineage_id, snapshot, std::move(passed.error()))));
    }
    auto whole = replay::replay_evaluator_lineage(s, lineage_id, digest, label, snapshot.mapper_list(),
                                                  snapshot.evaluator, replay::kCheckpointThreshold);
    if (!whole)
      return Result(std::unexpected(record_rejected_replay(s, lineage_id, snapshot, std::move(whole.error()))));
    return Result(std::unexpected(replay_error(std::move(passed.error()))));
  }
  if (!diagnostics) {
    // No new observation: the newest report's state is the lineage's; evaluate it for the result.
    auto evaluated = snapshot.evaluator.evaluate_revision_in_place(state, save);
    if (!evaluated) {
      return Result(std::unexpected(
          record_rejected_replay(s, lineage_id, snapshot, replay::ReplayError{std::move(evaluated.error())})));
    }
    diagnostics = std::move(evaluated->diagnostics);
    revision_digest = std::move(evaluated->revision_digest);
    final_json = std::move(evaluated->state_json);
  }
  if (save) {
    if (!final_json) final_json = state.to_json();
    auto saved = s.save_checkpoint_json(lineage_id, digest, new_head, revision_digest, replay::kCheckpointSchemaVersion,
                                        *final_json);
    if (!saved) return Result(std::unexpected(store_error(std::move(saved.error()))));
  }
  // The observations the checkpointed replay reads: those after the checkpoint's head.
  std::uint64_t replayed = 0;
  if (checkpoint_head == base_head) {
    replayed = observations->size();
  } else {
    auto since = s.read_lineage_since(lineage_id, checkpoint_head);
    if (!since) return Result(std::unexpected(store_error(std::move(since.error()))));
    replayed = since->size();
  }
  replay::EvaluatorReplayResult result;
  result.delta = replay::diff_results(at_checkpoint, state);
  result.summary = replay::summarize(label, state, result.delta);
  auto& summary = result.summary;
  summary.mapper_run_count = replayed * snapshot.mappers.size();
  summary.checkpoint_observation_id = checkpoint_head;
  summary.replayed_observation_count = replayed;
  summary.revision_digest = std::move(revision_digest);
  result.state = std::move(state);
  result.diagnostics = std::move(*diagnostics);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  summary.duration_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, ms.count()));
  return Result(std::move(result));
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
  if (auto shared = replay_with_reports(*s, *this, lineage_id, label)) return std::move(*shared);
  return replay_separately(*s, *this, lineage_id, label);
}

std::expected<replay::EvaluatorReplayResult, AppCommandError> AppSnapshot::replay_lineage_result_in_two_passes(
    const std::string& lineage_id, const std::string& label) const {
  auto s = open_store(manifest.app_dir());
  if (!s) return std::unexpected(s.error());
  return replay_separately(*s, *this, lineage_id, label);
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
    return std::unexpected(
        coded(CommandErrorCode::ProjectionInvalid,
              "projection import could not replay lineage '" + lineage_id + "' at head " + std::to_string(head)));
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
    auto read = store::parse_observation_jsonl_lines(file);
    if (!read) return std::unexpected(store_error(std::move(read.error())));
    // The fixture is appended whole, and only when every mapper takes every observation of it.
    const auto where = [&](std::size_t i) {
      return "line " + std::to_string(read->lines[i]) + " of " + fixture.string();
    };
    if (auto mappable = check_observations_mappable(*this, read->observations, where); !mappable) {
      return std::unexpected(mappable.error());
    }
    auto s = open_store(manifest.app_dir());
    if (!s) return std::unexpected(s.error());
    if (auto imported = s->import_observations(lineage_id, read->observations); !imported) {
      return std::unexpected(store_error(std::move(imported.error())));
    }
  }
  return replay_lineage(lineage_id, shell::manifest::render_relative_path(manifest.app_dir(), file.string()));
}

}  // namespace tesmar::cli::app
