#include "shell/evaluator/witness.hpp"

#include <array>

#include "core/error/try.hpp"
#include "core/json/reader.hpp"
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

constexpr std::array<std::string_view, 7> kKinds = {"relation",     "atom_row",    "atom",     "negated_relation",
                                                    "negated_atom", "helper_call", "aggregate"};

void write_strings(Writer& w, std::string_view key, const std::vector<std::string>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) w.string(item);
  w.end_array();
}

void write_values(Writer& w, std::string_view key, const std::vector<CanonicalValue>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) item.write_json(w);
  w.end_array();
}

void write_value(Writer& w, std::string_view key, const CanonicalValue& value) {
  w.key(key);
  value.write_json(w);
}

void write_bindings(Writer& w, std::string_view key, const Bindings& bindings) {
  w.key(key);
  write_json(w, bindings);
}

void write_detail(Writer& w, const RelationWitness& d) {
  w.member("relation", d.relation);
  write_value(w, "tuple", d.tuple);
  w.member("fact_id", d.fact_id);
  write_bindings(w, "bindings", d.bindings);
}

void write_detail(Writer& w, const AtomRowWitness& d) {
  w.member("relation", d.relation);
  w.member("atom_id", d.atom_id);
  w.member("observation_ref", d.observation_ref);
  w.member("mapper", d.mapper);
  w.member("mapper_output_digest", d.mapper_output_digest);
  w.member("batch_id", d.batch_id);
  write_value(w, "tuple", d.tuple);
  write_strings(w, "field_cell_ids", d.field_cell_ids);
  write_bindings(w, "bindings", d.bindings);
}

void write_detail(Writer& w, const AtomWitness& d) {
  w.member("predicate", d.predicate);
  w.member("observation_ref", d.observation_ref);
  write_value(w, "value", d.value);
  w.member("batch_id", d.batch_id);
  write_bindings(w, "bindings", d.bindings);
}

void write_detail(Writer& w, const NegatedRelationWitness& d) {
  w.member("relation", d.relation);
  w.member("negation_id", d.negation_id);
  w.key("pattern");
  w.begin_array();
  for (const auto& p : d.pattern) write_json(w, p);
  w.end_array();
  write_strings(w, "blocking_fact_ids", d.blocking_fact_ids);
}

void write_detail(Writer& w, const NegatedAtomWitness& d) {
  w.member("predicate", d.predicate);
  w.member("negation_id", d.negation_id);
  w.key("observation_pattern");
  write_json(w, d.observation_pattern);
  w.key("value_pattern");
  write_json(w, d.value_pattern);
  write_strings(w, "blocking_batch_ids", d.blocking_batch_ids);
}

void write_detail(Writer& w, const HelperCallWitness& d) {
  w.member("helper", d.helper);
  w.member("helper_id", d.helper_id);
  write_values(w, "arguments", d.arguments);
  write_value(w, "output", d.output);
}

void write_detail(Writer& w, const AggregateWitness& d) {
  w.member("aggregate_id", d.aggregate_id);
  w.member("op", word(d.op));
  w.member("relation", d.relation);
  write_bindings(w, "group_bindings", d.group_bindings);
  write_value(w, "value", d.value);
  write_strings(w, "contributing_fact_ids", d.contributing_fact_ids);
  write_values(w, "contributing_tuples", d.contributing_tuples);
  write_values(w, "contributing_values", d.contributing_values);
}

// A tag given as text or as its index among `words`.
template <std::size_t N>
Read<std::size_t> read_tag(const Value& v, const std::array<std::string_view, N>& words, std::string_view index_text) {
  if (v.is_string()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (words[i] == v.as_string()) return i;
    }
    if constexpr (N == 2) {
      return std::unexpected(json::unknown_variant(v.as_string(), {words[0], words[1]}));
    } else {
      return std::unexpected(
          json::unknown_variant(v.as_string(), {words[0], words[1], words[2], words[3], words[4], words[5], words[6]}));
    }
  }
  if (v.kind() == json::Kind::UInt) {
    const auto index = *v.as_u64();
    if (index < N) return static_cast<std::size_t>(index);
    return std::unexpected(json::invalid_value(v, index_text));
  }
  return std::unexpected(json::invalid_type(v, "variant identifier"));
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

Read<std::vector<CanonicalValue>> read_values(const RecordReader& r, std::string_view key) {
  auto array = TESMAR_TRY(r.array(key));
  std::vector<CanonicalValue> out;
  for (const auto& item : *array) out.push_back(CanonicalValue::from_json_value(item));
  return out;
}

Read<Bindings> read_bindings(const RecordReader& r, std::string_view key) {
  auto v = TESMAR_TRY(r.required(key));
  return bindings_from_json_value(*v);
}

Read<ProvenancePatternValue> read_pattern(const RecordReader& r, std::string_view key) {
  auto v = TESMAR_TRY(r.required(key));
  return pattern_from_json_value(*v);
}

// Fields are looked up in table order, so the first absent one is the one reported.
Read<ProvenanceWitnessDetail> read_detail(const RecordReader& r, std::size_t kind) {
  switch (kind) {
    case 0: {
      auto relation = TESMAR_TRY(r.string("relation"));
      auto tuple = TESMAR_TRY(read_value(r, "tuple"));
      auto fact_id = TESMAR_TRY(r.string("fact_id"));
      auto bindings = TESMAR_TRY(read_bindings(r, "bindings"));
      return RelationWitness{std::move(relation), std::move(tuple), std::move(fact_id), std::move(bindings)};
    }
    case 1: {
      auto relation = TESMAR_TRY(r.string("relation"));
      auto atom_id = TESMAR_TRY(r.string("atom_id"));
      auto observation_ref = TESMAR_TRY(r.string("observation_ref"));
      auto mapper = TESMAR_TRY(r.string("mapper"));
      auto digest = TESMAR_TRY(r.string("mapper_output_digest"));
      auto batch_id = TESMAR_TRY(r.string("batch_id"));
      auto tuple = TESMAR_TRY(read_value(r, "tuple"));
      auto cells = TESMAR_TRY(read_strings(r, "field_cell_ids"));
      auto bindings = TESMAR_TRY(read_bindings(r, "bindings"));
      return AtomRowWitness{std::move(relation), std::move(atom_id), std::move(observation_ref),
                            std::move(mapper),   std::move(digest),  std::move(batch_id),
                            std::move(tuple),    std::move(cells),   std::move(bindings)};
    }
    case 2: {
      auto predicate = TESMAR_TRY(r.string("predicate"));
      auto observation_ref = TESMAR_TRY(r.string("observation_ref"));
      auto value = TESMAR_TRY(read_value(r, "value"));
      auto batch_id = TESMAR_TRY(r.string("batch_id"));
      auto bindings = TESMAR_TRY(read_bindings(r, "bindings"));
      return AtomWitness{std::move(predicate), std::move(observation_ref), std::move(value), std::move(batch_id),
                         std::move(bindings)};
    }
    case 3: {
      auto relation = TESMAR_TRY(r.string("relation"));
      auto negation_id = TESMAR_TRY(r.string("negation_id"));
      auto array = TESMAR_TRY(r.array("pattern"));
      std::vector<ProvenancePatternValue> pattern;
      for (const auto& item : *array) {
        auto p = TESMAR_TRY(pattern_from_json_value(item));
        pattern.push_back(std::move(p));
      }
      auto blocking = TESMAR_TRY(read_strings(r, "blocking_fact_ids"));
      return NegatedRelationWitness{std::move(relation), std::move(negation_id), std::move(pattern),
                                    std::move(blocking)};
    }
    case 4: {
      auto predicate = TESMAR_TRY(r.string("predicate"));
      auto negation_id = TESMAR_TRY(r.string("negation_id"));
      auto observation_pattern = TESMAR_TRY(read_pattern(r, "observation_pattern"));
      auto value_pattern = TESMAR_TRY(read_pattern(r, "value_pattern"));
      auto blocking = TESMAR_TRY(read_strings(r, "blocking_batch_ids"));
      return NegatedAtomWitness{std::move(predicate), std::move(negation_id), std::move(observation_pattern),
                                std::move(value_pattern), std::move(blocking)};
    }
    case 5: {
      auto helper = TESMAR_TRY(r.string("helper"));
      auto helper_id = TESMAR_TRY(r.string("helper_id"));
      auto arguments = TESMAR_TRY(read_values(r, "arguments"));
      auto output = TESMAR_TRY(read_value(r, "output"));
      return HelperCallWitness{std::move(helper), std::move(helper_id), std::move(arguments), std::move(output)};
    }
    default: {
      auto aggregate_id = TESMAR_TRY(r.string("aggregate_id"));
      auto op_value = TESMAR_TRY(r.required("op"));
      auto op = TESMAR_TRY(aggregate_op_from_json_value(*op_value));
      auto relation = TESMAR_TRY(r.string("relation"));
      auto groups = TESMAR_TRY(read_bindings(r, "group_bindings"));
      auto value = TESMAR_TRY(read_value(r, "value"));
      auto fact_ids = TESMAR_TRY(read_strings(r, "contributing_fact_ids"));
      auto tuples = TESMAR_TRY(read_values(r, "contributing_tuples"));
      auto values = TESMAR_TRY(read_values(r, "contributing_values"));
      return AggregateWitness{std::move(aggregate_id), op,
                              std::move(relation),     std::move(groups),
                              std::move(value),        std::move(fact_ids),
                              std::move(tuples),       std::move(values)};
    }
  }
}

json::ReadOptions strict() {
  json::ReadOptions options;
  options.duplicates = json::DuplicateKeys::Refuse;
  return options;
}

}  // namespace

void write_json(Writer& w, const Bindings& bindings) {
  w.begin_object();
  for (const auto& [name, value] : bindings) {
    w.key(name);
    value.write_json(w);
  }
  w.end_object();
}

void write_json(Writer& w, const ProvenancePatternValue& pattern) {
  w.begin_object();
  if (pattern.kind == ProvenancePatternValue::Kind::Any) {
    w.member("pattern_kind", "any");
  } else {
    w.member("pattern_kind", "exact");
    write_value(w, "value", pattern.value);
  }
  w.end_object();
}

void write_json(Writer& w, const ProvenanceClauseWitness& witness) {
  w.begin_object();
  w.key("clause_ordinal");
  w.unsigned_integer(witness.clause_ordinal);
  w.member("kind", kKinds[witness.detail.index()]);
  std::visit([&](const auto& d) { write_detail(w, d); }, witness.detail);
  w.end_object();
}

std::string to_json(const ProvenancePatternValue& pattern, json::Layout layout) {
  Writer w(layout);
  write_json(w, pattern);
  return w.take_text();
}

std::string to_json(const ProvenanceClauseWitness& witness, json::Layout layout) {
  Writer w(layout);
  write_json(w, witness);
  return w.take_text();
}

Value to_json_value(const ProvenanceClauseWitness& witness) {
  Writer w = Writer::tree();
  write_json(w, witness);
  return w.take_value();
}

Read<Bindings> bindings_from_json_value(const Value& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "a map"));
  Bindings bindings;
  for (const auto& [name, v] : value.as_object()) bindings.emplace(name, CanonicalValue::from_json_value(v));
  return bindings;
}

Read<ProvenancePatternValue> pattern_from_json_value(const Value& value) {
  constexpr std::array<std::string_view, 2> kPatternKinds = {"any", "exact"};
  constexpr std::string_view kIndex = "variant index 0 <= i < 2";
  if (value.is_array()) {
    const auto& items = value.as_array();
    if (items.empty()) return std::unexpected(json::missing_field("pattern_kind"));
    auto kind = TESMAR_TRY(read_tag(items[0], kPatternKinds, kIndex));
    const std::size_t want = kind == 0 ? 1 : 2;
    if (items.size() < want) {
      return std::unexpected(
          Error{"invalid length 1, expected struct variant ProvenancePatternValue::Exact with 1 element", 0, 0});
    }
    if (items.size() > want) {
      return std::unexpected(
          Error{"invalid length " + std::to_string(items.size()) + ", expected fewer elements in array", 0, 0});
    }
    if (kind == 0) return ProvenancePatternValue::any();
    return ProvenancePatternValue::exact(CanonicalValue::from_json_value(items[1]));
  }
  auto r = TESMAR_TRY(RecordReader::open(value, "internally tagged enum ProvenancePatternValue"));
  auto tag = TESMAR_TRY(r.required("pattern_kind"));
  auto kind = TESMAR_TRY(read_tag(*tag, kPatternKinds, kIndex));
  if (kind == 0) return ProvenancePatternValue::any();
  auto v = TESMAR_TRY(read_value(r, "value"));
  return ProvenancePatternValue::exact(std::move(v));
}

Read<ProvenanceClauseWitness> witness_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct ProvenanceClauseWitness"));
  auto ordinal_value = TESMAR_TRY(r.required("clause_ordinal"));
  auto ordinal = TESMAR_TRY(json::read_u64(*ordinal_value));
  if (ordinal > 0xFFFFFFFFull) return std::unexpected(json::invalid_value(*ordinal_value, "u32"));
  auto tag = TESMAR_TRY(r.required("kind"));
  auto kind = TESMAR_TRY(read_tag(*tag, kKinds, "variant index 0 <= i < 7"));
  auto detail = TESMAR_TRY(read_detail(r, kind));
  return ProvenanceClauseWitness{static_cast<std::uint32_t>(ordinal), std::move(detail)};
}

Read<ProvenanceClauseWitness> witness_from_json(std::string_view text) {
  auto value = TESMAR_TRY(json::parse(text, strict()));
  return witness_from_json_value(value);
}

}  // namespace tesmar::shell::evaluator
