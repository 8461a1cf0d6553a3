#include "shell/evaluator/state.hpp"

#include <algorithm>
#include <cstring>

#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "shell/evaluator/ids.hpp"

namespace tesmar::shell::evaluator {
namespace {

// Leading parts of records' sort keys, all written into one text: each record's part ends
// where its key stops being cheap to write (before the record's whole JSON).
struct KeyPrefixes {
  std::string text;
  std::vector<std::size_t> ends;  // ends[i] is where prefix i stops; prefix i starts at ends[i-1]
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
};

// Stable sort by key, then drop every record whose identity equals the one kept before it.
// Records are ordered by their key prefixes where those differ before either ends, and by the
// whole keys otherwise, so the order is exactly that of the keys without writing most of them.
template <typename T, typename Prefix, typename Key, typename Same>
std::vector<std::size_t> canonical_indices(const std::vector<T>& items, Prefix prefix, Key key, Same same) {
  const std::size_t n = items.size();
  KeyPrefixes prefixes;
  prefixes.ends.reserve(n);
  for (const auto& item : items) {
    prefix(item, prefixes.text);
    prefixes.ends.push_back(prefixes.text.size());
  }
  std::vector<std::string> keys(n);
  auto full = [&](std::size_t i) -> const std::string& {
    if (keys[i].empty()) keys[i] = key(items[i]);
    return keys[i];
  };
  auto less = [&](std::size_t a, std::size_t b) {
    const std::string_view pa = prefixes[a];
    const std::string_view pb = prefixes[b];
    const std::size_t common = std::min(pa.size(), pb.size());
    if (const int c = std::memcmp(pa.data(), pb.data(), common); c != 0) return c < 0;
    return full(a) < full(b);
  };
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  bool sorted = true;
  for (std::size_t i = 1; i < n && sorted; ++i) sorted = !less(i, i - 1);
  if (!sorted) std::stable_sort(order.begin(), order.end(), less);
  std::vector<std::size_t> kept;
  kept.reserve(n);
  for (std::size_t index : order) {
    if (!kept.empty() && same(items[kept.back()], items[index])) continue;
    kept.push_back(index);
  }
  return kept;
}

template <typename T, typename Prefix, typename Key, typename Same>
void sort_and_dedup(std::vector<T>& items, Prefix prefix, Key key, Same same) {
  const std::vector<std::size_t> kept = canonical_indices(items, prefix, key, same);
  bool identity = kept.size() == items.size();
  for (std::size_t i = 0; i < kept.size() && identity; ++i) identity = kept[i] == i;
  if (identity) return;
  std::vector<T> out;
  out.reserve(kept.size());
  for (std::size_t index : kept) out.push_back(std::move(items[index]));
  items = std::move(out);
}

// The lead of a sort key, a colon, then the opening of the record's JSON up to its first member.
void lead_prefix(std::string& out, std::string_view lead, std::string_view opening, std::string_view first_value) {
  out += lead;
  out += opening;
  json::append_quoted(out, first_value);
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
    auto one = TESMAR_TRY(read_one(item));
    out.push_back(std::move(one));
  }
  return out;
}

void batch_prefix(const CheckpointAtomBatch& b, std::string& out) {
  const std::string id = std::to_string(b.observation_id);
  if (id.size() < 20) out.append(20 - id.size(), '0');
  lead_prefix(out, id, ":{\"batch_id\":", b.batch_id);
}

bool same_batch(const CheckpointAtomBatch& a, const CheckpointAtomBatch& b) { return a.batch_id == b.batch_id; }

}  // namespace

std::vector<std::size_t> canonical_batch_order(const std::vector<CheckpointAtomBatch>& batches) {
  return canonical_indices(batches, batch_prefix, checkpoint_batch_sort_key, same_batch);
}

void EvaluatorCheckpointState::canonicalize() {
  sort_and_dedup(atom_batches, batch_prefix, checkpoint_batch_sort_key, same_batch);
  auto fact_prefix = [](const MaterializedFact& f, std::string& out) {
    lead_prefix(out, f.relation, ":{\"fact_id\":", f.fact_id);
  };
  auto fact_key = [](const MaterializedFact& f) { return f.sort_key(); };
  auto same_fact = [](const MaterializedFact& a, const MaterializedFact& b) { return a.fact_id == b.fact_id; };
  sort_and_dedup(facts, fact_prefix, fact_key, same_fact);
  sort_and_dedup(intents, fact_prefix, fact_key, same_fact);
  sort_and_dedup(
      contradictions,
      [](const MaterializedContradiction& c, std::string& out) {
        lead_prefix(out, c.relation, ":{\"contradiction_id\":", c.contradiction_id);
      },
      contradiction_sort_key, [](const auto& a, const auto& b) { return a.contradiction_id == b.contradiction_id; });
  auto mutation_prefix = [](const MutationRecord& m, std::string& out) {
    lead_prefix(out, m.relation, ":{\"mutation_id\":", m.mutation_id);
  };
  auto same_mutation = [](const MutationRecord& a, const MutationRecord& b) { return a.mutation_id == b.mutation_id; };
  sort_and_dedup(assertions, mutation_prefix, mutation_record_sort_key, same_mutation);
  sort_and_dedup(retractions, mutation_prefix, mutation_record_sort_key, same_mutation);
  sort_and_dedup(
      invariant_violations,
      [](const InvariantViolation& v, std::string& out) {
        lead_prefix(out, v.invariant, ":{\"violation_id\":", v.violation_id);
      },
      invariant_violation_sort_key, [](const auto& a, const auto& b) { return a.violation_id == b.violation_id; });
  sort_and_dedup(
      provenance_edges,
      [](const ProvenanceEdge& e, std::string& out) {
        out += e.derived_id;
        out += ':';
        out += e.source_kind;
        out += ':';
        out += e.source_id;
        out += ':';
        if (e.justification_id) out += *e.justification_id;
        out += ':';
      },
      [](const ProvenanceEdge& e) { return e.canonical_sort_key(); },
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
  auto r = TESMAR_TRY(json::RecordReader::open(value, "struct EvaluatorCheckpointState"));
  EvaluatorCheckpointState s;
  auto head = TESMAR_TRY(r.u64("observation_head"));
  s.observation_head = head;
  auto batches = TESMAR_TRY(read_optional_list<CheckpointAtomBatch>(r, "atom_batches", batch_from_json_value));
  auto facts = TESMAR_TRY(read_optional_list<MaterializedFact>(r, "facts", fact_from_json_value));
  auto intents = TESMAR_TRY(read_optional_list<MaterializedFact>(r, "intents", fact_from_json_value));
  auto contradictions =
      TESMAR_TRY(read_optional_list<MaterializedContradiction>(r, "contradictions", contradiction_from_json_value));
  auto assertions = TESMAR_TRY(read_optional_list<MutationRecord>(r, "assertions", mutation_record_from_json_value));
  auto retractions = TESMAR_TRY(read_optional_list<MutationRecord>(r, "retractions", mutation_record_from_json_value));
  auto violations =
      TESMAR_TRY(read_optional_list<InvariantViolation>(r, "invariant_violations", violation_from_json_value));
  auto edges = TESMAR_TRY(read_optional_list<ProvenanceEdge>(r, "provenance_edges", edge_from_json_value));
  s.atom_batches = std::move(batches);
  s.facts = std::move(facts);
  s.intents = std::move(intents);
  s.contradictions = std::move(contradictions);
  s.assertions = std::move(assertions);
  s.retractions = std::move(retractions);
  s.invariant_violations = std::move(violations);
  s.provenance_edges = std::move(edges);
  return s;
}

std::expected<EvaluatorCheckpointState, json::Error> EvaluatorCheckpointState::from_json(std::string_view text) {
  json::ReadOptions options;
  options.duplicates = json::DuplicateKeys::Refuse;
  auto value = TESMAR_TRY(json::parse(text, options));
  return from_json_value(value);
}

}  // namespace tesmar::shell::evaluator
