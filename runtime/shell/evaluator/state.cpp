#include "shell/evaluator/state.hpp"

#include <algorithm>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "shell/evaluator/ids.hpp"
#include "shell/evaluator/try.hpp"

namespace tesmar::shell::evaluator {
namespace {

// Stable sort by key, then drop every record whose identity equals the one kept before it.
template <typename T, typename Key, typename Same>
void sort_and_dedup(std::vector<T>& items, Key key, Same same) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(key(items[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> out;
  out.reserve(items.size());
  for (const auto& [k, index] : keys) {
    if (!out.empty() && same(out.back(), items[index])) continue;
    out.push_back(std::move(items[index]));
  }
  items = std::move(out);
}

template <typename T, typename Write>
void write_list(json::Writer& w, std::string_view key, const std::vector<T>& items, Write write) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) write(w, item);
  w.end_array();
}

template <typename T, typename ReadOne>
std::expected<std::vector<T>, json::Error> read_optional_list(const json::RecordReader& r, std::string_view key,
                                                              ReadOne read_one) {
  std::vector<T> out;
  const json::Value* v = r.find(key);
  if (!v) return out;
  if (!v->is_array()) return std::unexpected(json::invalid_type(*v, "a sequence"));
  for (const auto& item : v->as_array()) {
    EVAL_TRY(one, read_one(item));
    out.push_back(std::move(*one));
  }
  return out;
}

}  // namespace

void EvaluatorCheckpointState::canonicalize() {
  sort_and_dedup(atom_batches, checkpoint_batch_sort_key,
                 [](const auto& a, const auto& b) { return a.batch_id == b.batch_id; });
  auto fact_key = [](const MaterializedFact& f) { return f.sort_key(); };
  auto same_fact = [](const MaterializedFact& a, const MaterializedFact& b) { return a.fact_id == b.fact_id; };
  sort_and_dedup(facts, fact_key, same_fact);
  sort_and_dedup(intents, fact_key, same_fact);
  sort_and_dedup(contradictions, contradiction_sort_key,
                 [](const auto& a, const auto& b) { return a.contradiction_id == b.contradiction_id; });
  auto same_mutation = [](const MutationRecord& a, const MutationRecord& b) { return a.mutation_id == b.mutation_id; };
  sort_and_dedup(assertions, mutation_record_sort_key, same_mutation);
  sort_and_dedup(retractions, mutation_record_sort_key, same_mutation);
  sort_and_dedup(invariant_violations, invariant_violation_sort_key,
                 [](const auto& a, const auto& b) { return a.violation_id == b.violation_id; });
  sort_and_dedup(
      provenance_edges, [](const ProvenanceEdge& e) { return e.canonical_sort_key(); },
      [](const ProvenanceEdge& a, const ProvenanceEdge& b) {
        return a.derived_id == b.derived_id && a.source_kind == b.source_kind && a.source_id == b.source_id &&
               a.justification_id == b.justification_id;
      });
  std::uint32_t counter = 0;
  for (std::size_t i = 0; i < provenance_edges.size(); ++i) {
    if (i == 0 || provenance_edges[i].derived_id != provenance_edges[i - 1].derived_id) counter = 0;
    provenance_edges[i].edge_ordinal = counter;
    if (counter != 0xFFFFFFFFu) ++counter;
  }
}

Eval<std::string> EvaluatorCheckpointState::revision_digest() const { return hash_bytes(tag::kRevision, to_json()); }

std::uint64_t EvaluatorCheckpointState::atom_count() const {
  std::uint64_t count = 0;
  for (const auto& batch : atom_batches) count += batch.atoms.size();
  return count;
}

void EvaluatorCheckpointState::write_json(json::Writer& w) const {
  auto each = [](json::Writer& out, const auto& record) { evaluator::write_json(out, record); };
  w.begin_object();
  w.key("observation_head");
  w.unsigned_integer(observation_head);
  write_list(w, "atom_batches", atom_batches, each);
  write_list(w, "facts", facts, each);
  write_list(w, "intents", intents, each);
  write_list(w, "contradictions", contradictions, each);
  write_list(w, "assertions", assertions, each);
  write_list(w, "retractions", retractions, each);
  write_list(w, "invariant_violations", invariant_violations, each);
  write_list(w, "provenance_edges", provenance_edges, each);
  w.end_object();
}

std::string EvaluatorCheckpointState::to_json(json::Layout layout) const {
  json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

json::Value EvaluatorCheckpointState::to_json_value() const {
  json::Writer w = json::Writer::tree();
  write_json(w);
  return w.take_value();
}

std::expected<EvaluatorCheckpointState, json::Error> EvaluatorCheckpointState::from_json_value(
    const json::Value& value) {
  EVAL_TRY(r, json::RecordReader::open(value, "struct EvaluatorCheckpointState"));
  EvaluatorCheckpointState s;
  EVAL_TRY(head, r->u64("observation_head"));
  s.observation_head = *head;
  EVAL_TRY(batches, read_optional_list<CheckpointAtomBatch>(*r, "atom_batches", batch_from_json_value));
  EVAL_TRY(facts, read_optional_list<MaterializedFact>(*r, "facts", fact_from_json_value));
  EVAL_TRY(intents, read_optional_list<MaterializedFact>(*r, "intents", fact_from_json_value));
  EVAL_TRY(contradictions,
           read_optional_list<MaterializedContradiction>(*r, "contradictions", contradiction_from_json_value));
  EVAL_TRY(assertions, read_optional_list<MutationRecord>(*r, "assertions", mutation_record_from_json_value));
  EVAL_TRY(retractions, read_optional_list<MutationRecord>(*r, "retractions", mutation_record_from_json_value));
  EVAL_TRY(violations, read_optional_list<InvariantViolation>(*r, "invariant_violations", violation_from_json_value));
  EVAL_TRY(edges, read_optional_list<ProvenanceEdge>(*r, "provenance_edges", edge_from_json_value));
  s.atom_batches = std::move(*batches);
  s.facts = std::move(*facts);
  s.intents = std::move(*intents);
  s.contradictions = std::move(*contradictions);
  s.assertions = std::move(*assertions);
  s.retractions = std::move(*retractions);
  s.invariant_violations = std::move(*violations);
  s.provenance_edges = std::move(*edges);
  return s;
}

std::expected<EvaluatorCheckpointState, json::Error> EvaluatorCheckpointState::from_json(std::string_view text) {
  json::ReadOptions options;
  options.duplicates = json::DuplicateKeys::Refuse;
  EVAL_TRY(value, json::parse(text, options));
  return from_json_value(*value);
}

}  // namespace tesmar::shell::evaluator
