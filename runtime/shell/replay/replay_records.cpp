#include "shell/replay/replay_records.hpp"

#include <set>
#include <utility>

#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace tesmar::shell::replay {
namespace {

using json::Error;
using json::RecordReader;
using json::Value;
using json::Writer;
template <typename T>
using Read = std::expected<T, Error>;

struct SummaryCount {
  std::string_view key;
  std::uint64_t ReplaySummary::*field;
};
// The unsigned members between `fixture` and `revision_digest`, in key order.
constexpr SummaryCount kSummaryCounts[] = {
    {"observation_count", &ReplaySummary::observation_count},
    {"mapper_run_count", &ReplaySummary::mapper_run_count},
    {"atom_count", &ReplaySummary::atom_count},
    {"fact_count", &ReplaySummary::fact_count},
    {"intent_count", &ReplaySummary::intent_count},
    {"contradiction_count", &ReplaySummary::contradiction_count},
    {"provenance_edge_count", &ReplaySummary::provenance_edge_count},
    {"invariant_violation_count", &ReplaySummary::invariant_violation_count},
    {"fact_delta_count", &ReplaySummary::fact_delta_count},
    {"intent_delta_count", &ReplaySummary::intent_delta_count},
    {"contradiction_delta_count", &ReplaySummary::contradiction_delta_count},
    {"provenance_delta_count", &ReplaySummary::provenance_delta_count},
    {"checkpoint_observation_id", &ReplaySummary::checkpoint_observation_id},
    {"replayed_observation_count", &ReplaySummary::replayed_observation_count},
};

template <typename T>
void write_list(Writer& w, std::string_view key, const std::vector<T>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) evaluator::write_json(w, item);
  w.end_array();
}

template <typename T, typename ReadOne>
Read<std::vector<T>> read_list(const RecordReader& r, std::string_view key, ReadOne read_one) {
  auto array = TESMAR_TRY(r.array(key));
  std::vector<T> out;
  out.reserve((array)->size());
  for (const auto& item : *array) {
    auto one = TESMAR_TRY(read_one(item));
    out.push_back(std::move(one));
  }
  return out;
}

template <typename T, typename KeyOf>
void collect_changes(const std::vector<T>& from, const std::vector<T>& against, KeyOf key_of, std::vector<T>& out) {
  std::set<std::string, std::less<>> keys;
  for (const auto& item : against) keys.insert(key_of(item));
  for (const auto& item : from) {
    if (!keys.contains(key_of(item))) out.push_back(item);
  }
}

}  // namespace

void ReplaySummary::write_json(Writer& w) const {
  w.begin_object();
  w.member("fixture", fixture);
  for (const auto& c : kSummaryCounts) {
    w.key(c.key);
    w.unsigned_integer(this->*c.field);
  }
  w.member("revision_digest", revision_digest);
  w.key("duration_ms");
  w.unsigned_integer(duration_ms);
  w.end_object();
}

std::string ReplaySummary::to_json(json::Layout layout) const {
  Writer w(layout);
  write_json(w);
  return w.take_text();
}

Value ReplaySummary::to_json_value() const {
  Writer w = Writer::tree();
  write_json(w);
  return w.take_value();
}

Read<ReplaySummary> ReplaySummary::from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct ReplaySummary"));
  ReplaySummary s;
  auto fixture = TESMAR_TRY(r.string("fixture"));
  s.fixture = std::move(fixture);
  for (const auto& c : kSummaryCounts) {
    auto n = TESMAR_TRY(r.u64(c.key));
    s.*c.field = n;
  }
  auto digest = TESMAR_TRY(r.string("revision_digest"));
  s.revision_digest = std::move(digest);
  auto duration = TESMAR_TRY(r.u64("duration_ms"));
  s.duration_ms = duration;
  return s;
}

bool EvaluationDelta::empty() const {
  return facts_added.empty() && facts_removed.empty() && intents_added.empty() && intents_removed.empty() &&
         contradictions_added.empty() && contradictions_removed.empty() && provenance_added.empty() &&
         provenance_removed.empty();
}

void EvaluationDelta::write_json(Writer& w) const {
  w.begin_object();
  write_list(w, "facts_added", facts_added);
  write_list(w, "facts_removed", facts_removed);
  write_list(w, "intents_added", intents_added);
  write_list(w, "intents_removed", intents_removed);
  write_list(w, "contradictions_added", contradictions_added);
  write_list(w, "contradictions_removed", contradictions_removed);
  write_list(w, "provenance_added", provenance_added);
  write_list(w, "provenance_removed", provenance_removed);
  w.end_object();
}

std::string EvaluationDelta::to_json(json::Layout layout) const {
  Writer w(layout);
  write_json(w);
  return w.take_text();
}

Value EvaluationDelta::to_json_value() const {
  Writer w = Writer::tree();
  write_json(w);
  return w.take_value();
}

Read<EvaluationDelta> EvaluationDelta::from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct EvaluationDelta"));
  EvaluationDelta d;
  auto fa = TESMAR_TRY(read_list<MaterializedFact>(r, "facts_added", evaluator::fact_from_json_value));
  auto fr = TESMAR_TRY(read_list<MaterializedFact>(r, "facts_removed", evaluator::fact_from_json_value));
  auto ia = TESMAR_TRY(read_list<MaterializedFact>(r, "intents_added", evaluator::fact_from_json_value));
  auto ir = TESMAR_TRY(read_list<MaterializedFact>(r, "intents_removed", evaluator::fact_from_json_value));
  auto ca = TESMAR_TRY(
      read_list<MaterializedContradiction>(r, "contradictions_added", evaluator::contradiction_from_json_value));
  auto cr = TESMAR_TRY(
      read_list<MaterializedContradiction>(r, "contradictions_removed", evaluator::contradiction_from_json_value));
  auto pa = TESMAR_TRY(read_list<ProvenanceEdge>(r, "provenance_added", evaluator::edge_from_json_value));
  auto pr = TESMAR_TRY(read_list<ProvenanceEdge>(r, "provenance_removed", evaluator::edge_from_json_value));
  d.facts_added = std::move(fa);
  d.facts_removed = std::move(fr);
  d.intents_added = std::move(ia);
  d.intents_removed = std::move(ir);
  d.contradictions_added = std::move(ca);
  d.contradictions_removed = std::move(cr);
  d.provenance_added = std::move(pa);
  d.provenance_removed = std::move(pr);
  return d;
}

void EvaluatorReplayResult::write_json(Writer& w) const {
  w.begin_object();
  w.key("summary");
  summary.write_json(w);
  w.key("state");
  state.write_json(w);
  w.key("delta");
  delta.write_json(w);
  w.key("diagnostics");
  diagnostics.write_json(w);
  w.end_object();
}

std::string EvaluatorReplayResult::to_json(json::Layout layout) const {
  Writer w(layout);
  write_json(w);
  return w.take_text();
}

Value EvaluatorReplayResult::to_json_value() const {
  Writer w = Writer::tree();
  write_json(w);
  return w.take_value();
}

Read<EvaluatorReplayResult> EvaluatorReplayResult::from_json(std::string_view text) {
  auto value = TESMAR_TRY(json::parse(text));
  return from_json_value(value);
}

Read<EvaluatorReplayResult> EvaluatorReplayResult::from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct EvaluatorReplayResult"));
  auto summary_value = TESMAR_TRY(r.required("summary"));
  auto summary = TESMAR_TRY(ReplaySummary::from_json_value(*summary_value));
  auto state_value = TESMAR_TRY(r.required("state"));
  auto state = TESMAR_TRY(EvaluatorCheckpointState::from_json_value(*state_value));
  auto delta_value = TESMAR_TRY(r.required("delta"));
  auto delta = TESMAR_TRY(EvaluationDelta::from_json_value(*delta_value));
  auto diagnostics_value = TESMAR_TRY(r.required("diagnostics"));
  auto diagnostics = TESMAR_TRY(EvaluatorRuntimeDiagnostics::from_json_value(*diagnostics_value));
  return EvaluatorReplayResult{std::move(summary), std::move(state), std::move(delta), std::move(diagnostics)};
}

std::string provenance_edge_identity(const ProvenanceEdge& edge) {
  std::string key = edge.derived_id;
  key += ':';
  key += edge.source_kind;
  key += ':';
  key += edge.source_id;
  key += ':';
  if (edge.justification_id) key += *edge.justification_id;
  return key;
}

EvaluationDelta diff_results(const EvaluatorCheckpointState& previous, const EvaluatorCheckpointState& next) {
  const auto fact_key = [](const MaterializedFact& f) { return f.fact_id; };
  const auto contradiction_key = [](const MaterializedContradiction& c) { return c.contradiction_id; };
  EvaluationDelta d;
  collect_changes(next.facts, previous.facts, fact_key, d.facts_added);
  collect_changes(previous.facts, next.facts, fact_key, d.facts_removed);
  collect_changes(next.intents, previous.intents, fact_key, d.intents_added);
  collect_changes(previous.intents, next.intents, fact_key, d.intents_removed);
  collect_changes(next.contradictions, previous.contradictions, contradiction_key, d.contradictions_added);
  collect_changes(previous.contradictions, next.contradictions, contradiction_key, d.contradictions_removed);
  collect_changes(next.provenance_edges, previous.provenance_edges, provenance_edge_identity, d.provenance_added);
  collect_changes(previous.provenance_edges, next.provenance_edges, provenance_edge_identity, d.provenance_removed);
  return d;
}

std::string message(const ReplayError& e) {
  struct Visitor {
    std::string operator()(const store::ObservationStoreError& x) const { return store::message(x); }
    std::string operator()(const mapper::MapperRuntimeError& x) const { return mapper::message(x); }
    std::string operator()(const evaluator::EvaluatorReplayError& x) const { return evaluator::message(x); }
    std::string operator()(const InvalidCheckpointThreshold&) const {
      return "checkpoint threshold must be greater than zero";
    }
    std::string operator()(const InvalidObservedAt& x) const {
      return "observation '" + x.observation_ref + "' has invalid observed_at value '" + x.value + "': " + x.detail;
    }
    std::string operator()(const TooManyObservations&) const {
      return "lineage contains too many observations to summarize";
    }
  };
  return std::visit(Visitor{}, e.error);
}

}  // namespace tesmar::shell::replay
