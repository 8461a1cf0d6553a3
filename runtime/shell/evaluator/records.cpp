#include "shell/evaluator/records.hpp"

#include "core/error/try.hpp"
#include "core/json/record.hpp"
#include "shell/evaluator/ontology_json.hpp"

namespace tesmar::shell::evaluator {
namespace {

using json::Error;
using json::RecordReader;
using json::Value;
using json::Writer;
template <typename T>
using Read = std::expected<T, Error>;

void write_strings(Writer& w, std::string_view key, const std::vector<std::string>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) w.string(item);
  w.end_array();
}

Read<std::vector<std::string>> read_strings(const RecordReader& r, std::string_view key) {
  auto array = TESMAR_TRY(r.array(key));
  std::vector<std::string> out;
  for (const auto& item : *array) {
    auto s = TESMAR_TRY(json::read_string(item));
    out.push_back(std::move(s));
  }
  return out;
}

Read<CanonicalValue> read_value(const RecordReader& r, std::string_view key) {
  auto v = TESMAR_TRY(r.required(key));
  return CanonicalValue::from_json_value(*v);
}

template <typename T, typename ReadOne>
Read<std::vector<T>> read_list(const RecordReader& r, std::string_view key, ReadOne read_one) {
  auto array = TESMAR_TRY(r.array(key));
  std::vector<T> out;
  for (const auto& item : *array) {
    auto one = TESMAR_TRY(read_one(item));
    out.push_back(std::move(one));
  }
  return out;
}

std::string keyed(std::string_view lead, std::string json) {
  std::string key(lead);
  key += ':';
  key += json;
  return key;
}

}  // namespace

void write_json(Writer& w, const CheckpointAtomBatch& b) {
  w.begin_object();
  w.member("batch_id", b.batch_id);
  w.key("observation_id");
  w.unsigned_integer(b.observation_id);
  w.member("observation_ref", b.observation_ref);
  w.member("observed_at", b.observed_at);
  w.member("mapper_name", b.mapper_name);
  w.member("mapper_output_digest", b.mapper_output_digest);
  w.key("atoms");
  w.begin_array();
  for (const auto& atom : b.atoms) atom.write_json(w);
  w.end_array();
  w.end_object();
}

void write_json(Writer& w, const MaterializedFact& f) {
  w.begin_object();
  w.member("fact_id", f.fact_id);
  w.member("relation", f.relation);
  w.key("value");
  f.value.write_json(w);
  w.end_object();
}

void write_json(Writer& w, const ProvenanceEdge& e) {
  w.begin_object();
  w.member("derived_id", e.derived_id);
  w.key("edge_ordinal");
  w.unsigned_integer(e.edge_ordinal);
  w.member("source_kind", e.source_kind);
  w.member("source_id", e.source_id);
  if (e.justification_id) w.member("justification_id", *e.justification_id);
  if (e.rule_justification) {
    w.key("rule_justification");
    write_json(w, *e.rule_justification);
  }
  w.end_object();
}

void write_json(Writer& w, const MutationRecord& m) {
  w.begin_object();
  w.member("mutation_id", m.mutation_id);
  w.member("relation", m.relation);
  w.key("value");
  m.value.write_json(w);
  w.member("mutation", word(m.mutation));
  write_strings(w, "rule_ids", m.rule_ids);
  write_strings(w, "observation_refs", m.observation_refs);
  w.end_object();
}

void write_json(Writer& w, const MaterializedContradiction& c) {
  w.begin_object();
  w.member("contradiction_id", c.contradiction_id);
  w.member("relation", c.relation);
  w.key("value");
  c.value.write_json(w);
  write_strings(w, "rule_ids", c.rule_ids);
  write_strings(w, "observation_refs", c.observation_refs);
  w.key("assertions");
  w.begin_array();
  for (const auto& m : c.assertions) write_json(w, m);
  w.end_array();
  w.key("retractions");
  w.begin_array();
  for (const auto& m : c.retractions) write_json(w, m);
  w.end_array();
  w.end_object();
}

void write_json(Writer& w, const InvariantViolation& v) {
  w.begin_object();
  w.member("violation_id", v.violation_id);
  w.member("invariant", v.invariant);
  w.key("parameters");
  v.parameters.write_json(w);
  w.end_object();
}

Read<CheckpointAtomBatch> batch_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct CheckpointAtomBatch"));
  CheckpointAtomBatch b;
  auto batch_id = TESMAR_TRY(r.string("batch_id"));
  auto observation_id = TESMAR_TRY(r.u64("observation_id"));
  auto observation_ref = TESMAR_TRY(r.string("observation_ref"));
  auto observed_at = TESMAR_TRY(r.string("observed_at"));
  auto mapper_name = TESMAR_TRY(r.string("mapper_name"));
  auto digest = TESMAR_TRY(r.string("mapper_output_digest"));
  auto atoms = TESMAR_TRY(
      read_list<CanonicalAtom>(r, "atoms", [](const Value& v) { return CanonicalAtom::from_json_value(v); }));
  return CheckpointAtomBatch{std::move(batch_id),    observation_id,         std::move(observation_ref),
                             std::move(observed_at), std::move(mapper_name), std::move(digest),
                             std::move(atoms)};
}

Read<MaterializedFact> fact_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct MaterializedFact"));
  auto fact_id = TESMAR_TRY(r.string("fact_id"));
  auto relation = TESMAR_TRY(r.string("relation"));
  auto v = TESMAR_TRY(read_value(r, "value"));
  return MaterializedFact{std::move(fact_id), std::move(relation), std::move(v)};
}

Read<ProvenanceEdge> edge_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct ProvenanceEdge"));
  auto derived_id = TESMAR_TRY(r.string("derived_id"));
  auto ordinal = TESMAR_TRY(r.u64("edge_ordinal"));
  if (ordinal > 0xFFFFFFFFull) return std::unexpected(json::invalid_value(r.find("edge_ordinal"), "u32"));
  auto source_kind = TESMAR_TRY(r.string("source_kind"));
  auto source_id = TESMAR_TRY(r.string("source_id"));
  auto justification_id = TESMAR_TRY(r.optional_string("justification_id"));
  ProvenanceEdge e{std::move(derived_id), static_cast<std::uint32_t>(ordinal), std::move(source_kind),
                   std::move(source_id),  std::move(justification_id),         std::nullopt};
  if (const Value* j = r.find("rule_justification"); j && !j->is_null()) {
    auto justification = TESMAR_TRY(justification_from_json_value(*j));
    e.rule_justification = std::move(justification);
  }
  return e;
}

Read<MutationRecord> mutation_record_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct MutationRecord"));
  auto id = TESMAR_TRY(r.string("mutation_id"));
  auto relation = TESMAR_TRY(r.string("relation"));
  auto v = TESMAR_TRY(read_value(r, "value"));
  auto mutation_value = TESMAR_TRY(r.required("mutation"));
  auto mutation = TESMAR_TRY(mutation_from_json_value(*mutation_value));
  auto rule_ids = TESMAR_TRY(read_strings(r, "rule_ids"));
  auto refs = TESMAR_TRY(read_strings(r, "observation_refs"));
  return MutationRecord{std::move(id), std::move(relation), std::move(v),
                        mutation,      std::move(rule_ids), std::move(refs)};
}

Read<MaterializedContradiction> contradiction_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct MaterializedContradiction"));
  auto id = TESMAR_TRY(r.string("contradiction_id"));
  auto relation = TESMAR_TRY(r.string("relation"));
  auto v = TESMAR_TRY(read_value(r, "value"));
  auto rule_ids = TESMAR_TRY(read_strings(r, "rule_ids"));
  auto refs = TESMAR_TRY(read_strings(r, "observation_refs"));
  auto assertions = TESMAR_TRY(read_list<MutationRecord>(r, "assertions", mutation_record_from_json_value));
  auto retractions = TESMAR_TRY(read_list<MutationRecord>(r, "retractions", mutation_record_from_json_value));
  return MaterializedContradiction{std::move(id),   std::move(relation),   std::move(v),          std::move(rule_ids),
                                   std::move(refs), std::move(assertions), std::move(retractions)};
}

Read<InvariantViolation> violation_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct InvariantViolation"));
  auto id = TESMAR_TRY(r.string("violation_id"));
  auto invariant = TESMAR_TRY(r.string("invariant"));
  auto parameters = TESMAR_TRY(read_value(r, "parameters"));
  return InvariantViolation{std::move(id), std::move(invariant), std::move(parameters)};
}

std::string MaterializedFact::sort_key() const { return keyed(relation, record_json(*this)); }

std::string ProvenanceEdge::canonical_sort_key() const {
  std::string key = derived_id;
  key += ':';
  key += source_kind;
  key += ':';
  key += source_id;
  key += ':';
  if (justification_id) key += *justification_id;
  key += ':';
  if (rule_justification) key += to_json(*rule_justification);
  return key;
}

std::string checkpoint_batch_sort_key(const CheckpointAtomBatch& batch) {
  std::string lead = std::to_string(batch.observation_id);
  if (lead.size() < 20) lead.insert(0, 20 - lead.size(), '0');
  return keyed(lead, record_json(batch));
}

std::string mutation_record_sort_key(const MutationRecord& record) {
  return keyed(record.relation, record_json(record));
}

std::string contradiction_sort_key(const MaterializedContradiction& contradiction) {
  return keyed(contradiction.relation, record_json(contradiction));
}

std::string invariant_violation_sort_key(const InvariantViolation& violation) {
  return keyed(violation.invariant, record_json(violation));
}

}  // namespace tesmar::shell::evaluator
