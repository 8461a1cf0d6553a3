#include "shell/replay/replay.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <utility>

#include "core/json/writer.hpp"
#include "core/time/timestamp.hpp"
#include "shell/evaluator/ids.hpp"

namespace tesmar::shell::replay {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

ReplayError wrap(store::ObservationStoreError e) { return ReplayError{std::move(e)}; }
ReplayError wrap(evaluator::EvaluatorReplayError e) { return ReplayError{std::move(e)}; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string batch_identity_json(std::uint64_t observation_id, const std::string& mapper_name,
                                const std::string& output_digest,
                                const std::vector<core::canonical::CanonicalAtom>& atoms) {
  json::Writer w(json::Layout::Compact);
  w.begin_array();
  w.unsigned_integer(observation_id);
  w.string(mapper_name);
  w.string(output_digest);
  w.begin_array();
  for (const auto& atom : atoms) atom.write_json(w);
  w.end_array();
  w.end_array();
  return w.take_text();
}

// Evaluate, diff against `previous`, canonicalize and digest: the common tail of every replay.
struct Evaluated {
  EvaluatorCheckpointState state;
  EvaluatorRuntimeDiagnostics diagnostics;
  EvaluationDelta delta;
  std::string revision_digest;
};

ReplayResult<Evaluated> evaluate_and_digest(const EvaluatorRuntime& runtime, EvaluatorCheckpointState state,
                                            const EvaluatorCheckpointState& previous) {
  auto evaluated = runtime.evaluate(std::move(state));
  if (!evaluated) return std::unexpected(wrap(std::move(evaluated.error())));
  Evaluated out{std::move(evaluated->first), std::move(evaluated->second), {}, {}};
  out.delta = diff_results(previous, out.state);
  out.state.canonicalize();
  auto digest = out.state.revision_digest();
  if (!digest) return std::unexpected(wrap(std::move(digest.error())));
  out.revision_digest = std::move(*digest);
  return out;
}

}  // namespace

ReplaySummary summarize(std::string_view label, const EvaluatorCheckpointState& state, const EvaluationDelta& delta) {
  ReplaySummary s;
  s.fixture = std::string(label);
  s.observation_count = state.observation_head;
  s.atom_count = state.atom_count();
  s.fact_count = state.facts.size();
  s.intent_count = state.intents.size();
  s.contradiction_count = state.contradictions.size();
  s.provenance_edge_count = state.provenance_edges.size();
  s.invariant_violation_count = state.invariant_violations.size();
  s.fact_delta_count = delta.facts_added.size() + delta.facts_removed.size();
  s.intent_delta_count = delta.intents_added.size() + delta.intents_removed.size();
  s.contradiction_delta_count = delta.contradictions_added.size() + delta.contradictions_removed.size();
  s.provenance_delta_count = delta.provenance_added.size() + delta.provenance_removed.size();
  return s;
}

ReplayResult<void> append_observation_atoms(EvaluatorCheckpointState& state, std::uint64_t observation_id,
                                            const Observation& observation, MapperList mappers,
                                            std::uint64_t& mapper_run_count) {
  for (const auto& entry : mappers) {
    auto invoked = entry.runtime->invoke(observation);
    if (!invoked) return std::unexpected(ReplayError{std::move(invoked.error())});
    ++mapper_run_count;
    auto millis = core::time::parse_time_millis(observation.observed_at);
    if (!millis) {
      return std::unexpected(ReplayError{
          InvalidObservedAt{observation.ref, observation.observed_at, core::time::message(millis.error())}});
    }
    auto& atoms = invoked->mapper_export.atom_rows;
    const std::string identity = batch_identity_json(observation_id, entry.name, invoked->mapper_output_digest, atoms);
    evaluator::CheckpointAtomBatch batch;
    batch.batch_id = evaluator::hash_bytes(evaluator::tag::kAtomBatch, identity);
    batch.observation_id = observation_id;
    batch.observation_ref = observation.ref;
    batch.observed_at = core::time::format_time_millis_utc(*millis);
    batch.mapper_name = entry.name;
    batch.mapper_output_digest = std::move(invoked->mapper_output_digest);
    batch.atoms = std::move(atoms);
    state.atom_batches.push_back(std::move(batch));
  }
  state.observation_head = observation_id;
  return {};
}

ReplayResult<EvaluatorReplayResult> replay_evaluator_lineage(store::ObservationStore& store,
                                                             std::string_view lineage_id,
                                                             std::string_view evaluator_digest, std::string_view label,
                                                             MapperList mappers, const EvaluatorRuntime& runtime,
                                                             std::uint64_t checkpoint_threshold) {
  if (checkpoint_threshold == 0) return std::unexpected(ReplayError{InvalidCheckpointThreshold{}});
  const auto start = Clock::now();

  auto checkpoint = store.latest_checkpoint_json(lineage_id, evaluator_digest);
  if (!checkpoint) return std::unexpected(wrap(std::move(checkpoint.error())));
  EvaluatorCheckpointState base;
  std::uint64_t checkpoint_head = 0;
  bool rewrite = false;
  if (checkpoint->has_value()) {
    const auto& row = **checkpoint;
    auto decoded = EvaluatorCheckpointState::from_json(row.state);
    if (!decoded) {
      return std::unexpected(
          wrap(store::ObservationStoreError::checkpoint_decode(std::string(lineage_id), std::string(evaluator_digest),
                                                               row.observation_head, json::message(decoded.error()))));
    }
    base = std::move(*decoded);
    checkpoint_head = row.observation_head;
    rewrite = row.schema_version != kCheckpointSchemaVersion;
  }
  const EvaluatorCheckpointState previous = base;

  auto observations = store.read_lineage_since(lineage_id, checkpoint_head);
  if (!observations) return std::unexpected(wrap(std::move(observations.error())));
  std::uint64_t mapper_runs = 0;
  for (const auto& stored : *observations) {
    auto appended = append_observation_atoms(base, stored.observation_id, stored.observation, mappers, mapper_runs);
    if (!appended) return std::unexpected(std::move(appended.error()));
  }

  auto evaluated = evaluate_and_digest(runtime, std::move(base), previous);
  if (!evaluated) return std::unexpected(std::move(evaluated.error()));

  const std::uint64_t new_head = evaluated->state.observation_head;
  const std::uint64_t advanced = new_head > checkpoint_head ? new_head - checkpoint_head : 0;
  if (rewrite || (new_head != 0 && (checkpoint_head == 0 || advanced >= checkpoint_threshold))) {
    auto saved = store.save_checkpoint_json(lineage_id, evaluator_digest, new_head, evaluated->revision_digest,
                                            kCheckpointSchemaVersion, evaluated->state.to_json());
    if (!saved) return std::unexpected(wrap(std::move(saved.error())));
  }

  EvaluatorReplayResult result;
  result.summary = summarize(label, evaluated->state, evaluated->delta);
  result.summary.mapper_run_count = mapper_runs;
  result.summary.checkpoint_observation_id = checkpoint_head;
  result.summary.replayed_observation_count = observations->size();
  result.summary.revision_digest = std::move(evaluated->revision_digest);
  result.state = std::move(evaluated->state);
  result.delta = std::move(evaluated->delta);
  result.diagnostics = std::move(evaluated->diagnostics);
  result.summary.duration_ms = elapsed_ms(start);
  return result;
}

ReplayResult<std::vector<Observation>> normalize_direct_replay_observations(
    const std::vector<Observation>& observations) {
  std::vector<Observation> out;
  out.reserve(observations.size());
  std::int64_t running = 0;
  bool first = true;
  for (const auto& observation : observations) {
    auto parsed = core::time::parse_time_millis(observation.observed_at);
    if (!parsed) {
      return std::unexpected(ReplayError{
          InvalidObservedAt{observation.ref, observation.observed_at, core::time::message(parsed.error())}});
    }
    const std::string canonical = core::time::format_time_millis_utc(*parsed);
    auto reparsed = core::time::parse_time_millis(canonical);
    if (!reparsed) {
      return std::unexpected(
          ReplayError{InvalidObservedAt{observation.ref, canonical, core::time::message(reparsed.error())}});
    }
    running = first ? *reparsed : std::max(running, *reparsed);
    first = false;
    Observation normalized = observation;
    normalized.observed_at = core::time::format_time_millis_utc(running);
    out.push_back(std::move(normalized));
  }
  return out;
}

ReplayResult<EvaluatorReplayResult> replay_evaluator_observations(std::string_view label,
                                                                  const std::vector<Observation>& observations,
                                                                  MapperList mappers, const EvaluatorRuntime& runtime) {
  const auto start = Clock::now();
  auto normalized = normalize_direct_replay_observations(observations);
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  const EvaluatorCheckpointState previous;
  EvaluatorCheckpointState state;
  std::uint64_t mapper_runs = 0;
  std::uint64_t next_id = 0;
  for (const auto& observation : *normalized) {
    auto appended = append_observation_atoms(state, ++next_id, observation, mappers, mapper_runs);
    if (!appended) return std::unexpected(std::move(appended.error()));
  }
  auto evaluated = evaluate_and_digest(runtime, std::move(state), previous);
  if (!evaluated) return std::unexpected(std::move(evaluated.error()));

  EvaluatorReplayResult result;
  result.summary = summarize(label, evaluated->state, evaluated->delta);
  result.summary.observation_count = normalized->size();
  result.summary.replayed_observation_count = normalized->size();
  result.summary.mapper_run_count = mapper_runs;
  result.summary.checkpoint_observation_id = 0;
  result.summary.revision_digest = std::move(evaluated->revision_digest);
  result.state = std::move(evaluated->state);
  result.delta = std::move(evaluated->delta);
  result.diagnostics = std::move(evaluated->diagnostics);
  result.summary.duration_ms = elapsed_ms(start);
  return result;
}

ReplayResult<std::vector<EvaluatorReplayResult>> replay_evaluator_attempts(
    std::string_view label, EvaluatorCheckpointState base, const std::vector<store::StoredObservation>& observations,
    MapperList mappers, const EvaluatorRuntime& runtime) {
  std::vector<EvaluatorReplayResult> results;
  if (observations.empty()) return results;
  const std::uint64_t checkpoint_head = base.observation_head;
  EvaluatorCheckpointState previous = base;
  EvaluatorCheckpointState current = std::move(base);
  std::uint64_t mapper_runs = 0;
  std::uint64_t replayed = 0;
  results.reserve(observations.size());
  for (const auto& stored : observations) {
    const auto start = Clock::now();
    replayed = saturating_add(replayed, 1);
    auto appended = append_observation_atoms(current, stored.observation_id, stored.observation, mappers, mapper_runs);
    if (!appended) return std::unexpected(std::move(appended.error()));
    auto evaluated = evaluate_and_digest(runtime, std::move(current), previous);
    if (!evaluated) return std::unexpected(std::move(evaluated.error()));

    EvaluatorReplayResult step;
    step.summary = summarize(label, evaluated->state, evaluated->delta);
    step.summary.mapper_run_count = mapper_runs;
    step.summary.replayed_observation_count = replayed;
    step.summary.checkpoint_observation_id = checkpoint_head;
    step.summary.revision_digest = std::move(evaluated->revision_digest);
    step.state = evaluated->state;
    step.delta = std::move(evaluated->delta);
    step.diagnostics = std::move(evaluated->diagnostics);
    step.summary.duration_ms = elapsed_ms(start);
    previous = evaluated->state;
    current = std::move(evaluated->state);
    results.push_back(std::move(step));
  }
  return results;
}

namespace {

// Compares "relation:" then id: the order of facts, intents and contradictions in a canonical
// state (their sort keys lead with the relation and a colon, then the record's JSON, which opens
// with the id).
int compare_relation_then_id(std::string_view ra, std::string_view ia, std::string_view rb, std::string_view ib) {
  const std::size_t n = std::min(ra.size(), rb.size());
  if (const int c = ra.compare(0, n, rb, 0, n); c != 0) return c;
  if (ra.size() != rb.size()) {
    const unsigned char next =
        ra.size() < rb.size() ? static_cast<unsigned char>(rb[n]) : static_cast<unsigned char>(ra[n]);
    const bool a_shorter = ra.size() < rb.size();
    // The shorter relation continues with ':'.
    if (next != ':') return (a_shorter ? (':' < next) : (next < ':')) ? -1 : 1;
    return a_shorter ? -1 : 1;
  }
  return ia.compare(ib);
}

// What `after` gained and lost against `before`, by id. Both are canonical, so one merge walk
// finds it; a list out of that order (a state written by hand) is matched through a set instead.
template <typename T, typename Relation, typename Id>
void list_changes(const std::vector<T>& before, const std::vector<T>& after, Relation relation, Id id,
                  std::vector<const T*>& added, std::vector<const T*>& removed) {
  auto ordered = [&](const std::vector<T>& items) {
    for (std::size_t i = 1; i < items.size(); ++i) {
      if (compare_relation_then_id(relation(items[i - 1]), id(items[i - 1]), relation(items[i]), id(items[i])) > 0)
        return false;
    }
    return true;
  };
  if (!ordered(before) || !ordered(after)) {
    std::set<std::string_view> in_before, in_after;
    for (const auto& x : before) in_before.insert(id(x));
    for (const auto& x : after) in_after.insert(id(x));
    for (const auto& x : after)
      if (!in_before.contains(id(x))) added.push_back(&x);
    for (const auto& x : before)
      if (!in_after.contains(id(x))) removed.push_back(&x);
    return;
  }
  std::size_t i = 0, j = 0;
  while (i < before.size() || j < after.size()) {
    if (i == before.size()) {
      added.push_back(&after[j++]);
    } else if (j == after.size()) {
      removed.push_back(&before[i++]);
    } else {
      const int c = compare_relation_then_id(relation(before[i]), id(before[i]), relation(after[j]), id(after[j]));
      if (c < 0) {
        removed.push_back(&before[i++]);
      } else if (c > 0) {
        added.push_back(&after[j++]);
      } else {
        ++i;
        ++j;
      }
    }
  }
}

// The derived lists of a state, held aside while the state is evaluated again. The edges stay:
// the evaluation takes them over (moving on those that do not change) and leaves them as they
// were when it fails.
struct DerivedLists {
  std::vector<MaterializedFact> facts;
  std::vector<MaterializedFact> intents;
  std::vector<MaterializedContradiction> contradictions;
  std::vector<evaluator::MutationRecord> assertions;
  std::vector<evaluator::MutationRecord> retractions;
  std::vector<evaluator::InvariantViolation> invariant_violations;

  static DerivedLists take(EvaluatorCheckpointState& s) {
    return {std::move(s.facts),      std::move(s.intents),     std::move(s.contradictions),
            std::move(s.assertions), std::move(s.retractions), std::move(s.invariant_violations)};
  }
  void restore(EvaluatorCheckpointState& s) {
    s.facts = std::move(facts);
    s.intents = std::move(intents);
    s.contradictions = std::move(contradictions);
    s.assertions = std::move(assertions);
    s.retractions = std::move(retractions);
    s.invariant_violations = std::move(invariant_violations);
  }
};

}  // namespace

ReplayResult<void> replay_evaluator_attempts_streaming(std::string_view label, EvaluatorCheckpointState& state,
                                                       const std::vector<store::StoredObservation>& observations,
                                                       MapperList mappers, const EvaluatorRuntime& runtime,
                                                       bool keep_last_json, const AttemptSink& sink,
                                                       std::optional<std::uint64_t>* failed_observation) {
  const std::uint64_t checkpoint_head = state.observation_head;
  std::uint64_t mapper_runs = 0;
  std::uint64_t replayed = 0;
  const auto relation = [](const auto& x) -> std::string_view { return x.relation; };
  const auto fact_id = [](const MaterializedFact& f) -> std::string_view { return f.fact_id; };
  const auto contradiction_id = [](const MaterializedContradiction& c) -> std::string_view {
    return c.contradiction_id;
  };
  // Every observation is mapped before the first is evaluated, as the checkpointed replay maps
  // them: a mapper that fails ends the call before any step.
  std::vector<std::vector<evaluator::CheckpointAtomBatch>> mapped(observations.size());
  std::vector<std::uint64_t> runs_after(observations.size(), 0);
  {
    EvaluatorCheckpointState scratch;
    for (std::size_t k = 0; k < observations.size(); ++k) {
      const auto& stored = observations[k];
      auto appended =
          append_observation_atoms(scratch, stored.observation_id, stored.observation, mappers, mapper_runs);
      if (!appended) {
        if (failed_observation) *failed_observation = stored.observation_id;
        return std::unexpected(std::move(appended.error()));
      }
      mapped[k] = std::move(scratch.atom_batches);
      scratch.atom_batches.clear();
      runs_after[k] = mapper_runs;
    }
  }
  // Each attempt's state is the one before it plus one observation: what an evaluation made of
  // the records that did not change is carried to the next.
  evaluator::EvaluationCarry carry;
  for (std::size_t k = 0; k < observations.size(); ++k) {
    const auto& stored = observations[k];
    const auto start = Clock::now();
    replayed = saturating_add(replayed, 1);
    // The state before this observation, held aside so that a failure leaves it as it was.
    const std::uint64_t head_before = state.observation_head;
    const std::size_t batches_before = state.atom_batches.size();
    DerivedLists before = DerivedLists::take(state);
    auto fail = [&](ReplayError e) -> ReplayResult<void> {
      state.atom_batches.resize(batches_before);
      state.observation_head = head_before;
      before.restore(state);
      if (failed_observation) *failed_observation = stored.observation_id;
      return std::unexpected(std::move(e));
    };
    for (auto& batch : mapped[k]) state.atom_batches.push_back(std::move(batch));
    mapped[k].clear();
    state.observation_head = stored.observation_id;
    const bool last = k + 1 == observations.size();
    auto evaluated = runtime.evaluate_revision_in_place(state, keep_last_json && last, &carry);
    if (!evaluated) return fail(wrap(std::move(evaluated.error())));

    AttemptStep step;
    step.summary.fixture = std::string(label);
    step.summary.observation_count = state.observation_head;
    step.summary.mapper_run_count = runs_after[k];
    step.summary.atom_count = state.atom_count();
    step.summary.fact_count = state.facts.size();
    step.summary.intent_count = state.intents.size();
    step.summary.contradiction_count = state.contradictions.size();
    step.summary.provenance_edge_count = state.provenance_edges.size();
    step.summary.invariant_violation_count = state.invariant_violations.size();
    step.summary.checkpoint_observation_id = checkpoint_head;
    step.summary.replayed_observation_count = replayed;
    step.summary.revision_digest = std::move(evaluated->revision_digest);
    step.diagnostics = std::move(evaluated->diagnostics);
    step.state = &state;
    if (evaluated->state_json) step.state_json = &*evaluated->state_json;
    step.last = last;
    list_changes(before.facts, state.facts, relation, fact_id, step.facts_added, step.facts_removed);
    list_changes(before.intents, state.intents, relation, fact_id, step.intents_added, step.intents_removed);
    list_changes(before.contradictions, state.contradictions, relation, contradiction_id, step.contradictions_added,
                 step.contradictions_removed);
    step.summary.fact_delta_count = step.facts_added.size() + step.facts_removed.size();
    step.summary.intent_delta_count = step.intents_added.size() + step.intents_removed.size();
    step.summary.contradiction_delta_count = step.contradictions_added.size() + step.contradictions_removed.size();
    step.summary.duration_ms = elapsed_ms(start);
    if (auto sunk = sink(step); !sunk) return std::unexpected(std::move(sunk.error()));
  }
  return {};
}

}  // namespace tesmar::shell::replay
