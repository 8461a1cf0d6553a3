// The snapshot's replays: a stored lineage through the checkpointed replay, a lineage pinned at
// an earlier head, an observation list or scenario file in memory, and a fixture appended to a
// lineage and replayed. Each opens its own store handle and closes it before returning.
#include <filesystem>

#include <charconv>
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
    if (!state.invariant_violations.empty()) {
      std::set<std::string> contradictions, violations;
      for (const auto& c : state.contradictions) contradictions.insert(c.contradiction_id);
      for (const auto& v : state.invariant_violations) violations.insert(v.violation_id);
      // The facts the app's invariants tie to each violation.
      std::set<std::string> facts;
      for (const auto& v : state.invariant_violations) {
        for (const auto& invariant : snapshot.program.invariants) {
          if (invariant.name != v.invariant) continue;
          for (auto& id : supporting_fact_ids_for_invariant_violation(invariant, v, state.facts))
            facts.insert(std::move(id));
          break;
        }
      }
      input.seed_context.fact_ids.assign(facts.begin(), facts.end());
      input.seed_context.contradiction_ids.assign(contradictions.begin(), contradictions.end());
      input.seed_context.invariant_violation_ids.assign(violations.begin(), violations.end());
    }
    input.state = std::move(attempt.state);
    if (auto stored = shell::ledger::upsert_attempt_report(s, lineage_id, snapshot.evaluator_digest, input); !stored) {
      return std::unexpected(store_error(std::move(stored.error())));
    }
  }
  return {};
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
  if (!result) return std::unexpected(record_rejected_replay(*s, lineage_id, *this, std::move(result.error())));
  if (auto recorded = record_attempts(*s, *this, lineage_id, label); !recorded)
    return std::unexpected(recorded.error());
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
