#include "shell/provenance/neighborhood.hpp"

#include <array>
#include <utility>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "shell/evaluator/ontology_json.hpp"
#include "shell/evaluator/try.hpp"

namespace tesmar::shell::provenance {
namespace {

using json::Error;
using json::RecordReader;
using json::Value;
using json::Writer;
template <typename T>
using Read = std::expected<T, Error>;

constexpr std::array<std::string_view, 5> kSeedKinds = {"fact", "intent", "contradiction", "invariant", "observation"};
constexpr std::array<std::string_view, 5> kSeedIdKeys = {"fact_id", "fact_id", "contradiction_id", "violation_id",
                                                         "observation_ref"};
constexpr std::array<std::string_view, 7> kEdgeKinds = {
    "justifies",        "clause_witness",    "observation_source",   "aggregate_contribution",
    "negation_blocker", "invariant_support", "contradiction_support"};
constexpr std::array<std::string_view, 13> kNodeKinds = {
    "fact",      "intent",           "contradiction", "assertion",   "retraction", "invariant",  "justification",
    "aggregate", "negated_relation", "negated_atom",  "helper_call", "atom_batch", "observation"};

void write_strings(Writer& w, std::string_view key, const std::vector<std::string>& items, bool omit_empty) {
  if (omit_empty && items.empty()) return;
  w.key(key);
  w.begin_array();
  for (const auto& s : items) w.string(s);
  w.end_array();
}

void write_values(Writer& w, std::string_view key, const std::vector<CanonicalValue>& items, bool omit_empty) {
  if (omit_empty && items.empty()) return;
  w.key(key);
  w.begin_array();
  for (const auto& v : items) v.write_json(w);
  w.end_array();
}

void write_value(Writer& w, std::string_view key, const CanonicalValue& v) {
  w.key(key);
  v.write_json(w);
}

void write_bindings(Writer& w, std::string_view key, const Bindings& b) {
  w.key(key);
  evaluator::write_json(w, b);
}

template <typename T>
void write_optional(Writer& w, std::string_view key, const std::optional<T>& v) {
  if (!v) return;
  w.key(key);
  if constexpr (std::is_same_v<T, std::string>) {
    w.string(*v);
  } else {
    w.unsigned_integer(*v);
  }
}

Read<CanonicalValue> read_value(const RecordReader& r, std::string_view key) {
  EVAL_TRY(v, r.required(key));
  return CanonicalValue::from_json_value(**v);
}

// A list that may be left out: absent (or null) reads as empty.
template <typename T, typename ReadOne>
Read<std::vector<T>> read_list(const RecordReader& r, std::string_view key, bool optional, ReadOne read_one) {
  const Value* v = r.find(key);
  if (v == nullptr || (optional && v->is_null())) {
    if (optional) return std::vector<T>{};
    return std::unexpected(json::missing_field(key));
  }
  if (!v->is_array()) return std::unexpected(json::invalid_type(*v, "a sequence"));
  std::vector<T> out;
  for (const auto& item : v->as_array()) {
    EVAL_TRY(one, read_one(item));
    out.push_back(std::move(*one));
  }
  return out;
}

Read<std::vector<std::string>> read_strings(const RecordReader& r, std::string_view key, bool optional) {
  return read_list<std::string>(r, key, optional, [](const Value& v) { return json::read_string(v); });
}
Read<std::vector<CanonicalValue>> read_values(const RecordReader& r, std::string_view key, bool optional) {
  return read_list<CanonicalValue>(
      r, key, optional, [](const Value& v) -> Read<CanonicalValue> { return CanonicalValue::from_json_value(v); });
}
Read<Bindings> read_bindings(const RecordReader& r, std::string_view key) {
  EVAL_TRY(v, r.required(key));
  return evaluator::bindings_from_json_value(**v);
}
Read<ProvenancePatternValue> read_pattern(const RecordReader& r, std::string_view key) {
  EVAL_TRY(v, r.required(key));
  return evaluator::pattern_from_json_value(**v);
}
Read<std::optional<std::uint64_t>> read_optional_u64(const RecordReader& r, std::string_view key) {
  const Value* v = r.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>{};
  EVAL_TRY(n, json::read_u64(*v));
  return std::optional<std::uint64_t>{*n};
}

template <std::size_t N>
Read<std::size_t> read_kind(const RecordReader& r, const std::array<std::string_view, N>& names,
                            std::initializer_list<std::string_view> expected) {
  EVAL_TRY(kind, r.string("kind"));
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == *kind) return i;
  }
  return std::unexpected(json::unknown_variant(*kind, expected));
}

struct DetailWriter {
  Writer& w;
  void operator()(const FactNode& d) const { relation_value(d.relation, d.value); }
  void operator()(const IntentNode& d) const { relation_value(d.relation, d.value); }
  void operator()(const ContradictionNode& d) const { relation_value(d.relation, d.value); }
  void operator()(const AssertionNode& d) const { mutation(d.relation, d.value, d.rule_ids, d.observation_refs); }
  void operator()(const RetractionNode& d) const { mutation(d.relation, d.value, d.rule_ids, d.observation_refs); }
  void operator()(const InvariantNode& d) const {
    w.member("invariant", d.invariant);
    write_value(w, "parameters", d.parameters);
  }
  void operator()(const JustificationNode& d) const {
    w.member("rule_id", d.rule_id);
    w.key("stratum");
    w.unsigned_integer(d.stratum);
    write_bindings(w, "bindings", d.bindings);
    w.member("head_relation", d.head_relation);
    write_value(w, "head_tuple", d.head_tuple);
  }
  void operator()(const AggregateNode& d) const {
    w.member("op", std::string(evaluator::word(d.op)));
    w.member("relation", d.relation);
    write_bindings(w, "group_bindings", d.group_bindings);
    write_value(w, "value", d.value);
    write_strings(w, "contributing_fact_ids", d.contributing_fact_ids, true);
    write_values(w, "contributing_tuples", d.contributing_tuples, true);
    write_values(w, "contributing_values", d.contributing_values, true);
  }
  void operator()(const NegatedRelationNode& d) const {
    w.member("relation", d.relation);
    w.key("pattern");
    w.begin_array();
    for (const auto& p : d.pattern) evaluator::write_json(w, p);
    w.end_array();
    write_strings(w, "blocking_fact_ids", d.blocking_fact_ids, true);
  }
  void operator()(const NegatedAtomNode& d) const {
    w.member("predicate", d.predicate);
    w.key("observation_pattern");
    evaluator::write_json(w, d.observation_pattern);
    w.key("value_pattern");
    evaluator::write_json(w, d.value_pattern);
    write_strings(w, "blocking_batch_ids", d.blocking_batch_ids, true);
  }
  void operator()(const HelperCallNode& d) const {
    w.member("helper", d.helper);
    write_values(w, "arguments", d.arguments, false);
    write_value(w, "output", d.output);
  }
  void operator()(const AtomBatchNode& d) const {
    w.member("observation_ref", d.observation_ref);
    w.member("mapper_name", d.mapper_name);
    w.member("mapper_output_digest", d.mapper_output_digest);
    w.key("atoms");
    w.begin_array();
    for (const auto& a : d.atoms) a.write_json(w);
    w.end_array();
  }
  void operator()(const ObservationNode& d) const {
    write_optional(w, "lineage_id", d.lineage_id);
    write_optional(w, "observation_id", d.observation_id);
    write_optional(w, "observation_address", d.observation_address);
    write_optional(w, "observation_kind", d.observation_kind);
    write_optional(w, "observed_at", d.observed_at);
    write_optional(w, "source", d.source);
  }

  void relation_value(const std::string& relation, const CanonicalValue& value) const {
    w.member("relation", relation);
    write_value(w, "value", value);
  }
  void mutation(const std::string& relation, const CanonicalValue& value, const std::vector<std::string>& rule_ids,
                const std::vector<std::string>& refs) const {
    relation_value(relation, value);
    write_strings(w, "rule_ids", rule_ids, true);
    write_strings(w, "observation_refs", refs, true);
  }
};

template <typename T>
Read<ProvenanceNeighborhoodNodeDetail> read_relation_value(const RecordReader& r) {
  EVAL_TRY(relation, r.string("relation"));
  EVAL_TRY(value, read_value(r, "value"));
  return ProvenanceNeighborhoodNodeDetail{T{std::move(*relation), std::move(*value)}};
}

template <typename T>
Read<ProvenanceNeighborhoodNodeDetail> read_mutation(const RecordReader& r) {
  EVAL_TRY(relation, r.string("relation"));
  EVAL_TRY(value, read_value(r, "value"));
  EVAL_TRY(rule_ids, read_strings(r, "rule_ids", true));
  EVAL_TRY(refs, read_strings(r, "observation_refs", true));
  return ProvenanceNeighborhoodNodeDetail{
      T{std::move(*relation), std::move(*value), std::move(*rule_ids), std::move(*refs)}};
}

Read<ProvenanceNeighborhoodNodeDetail> read_detail(const RecordReader& r) {
  EVAL_TRY(index,
           read_kind(r, kNodeKinds,
                     {"fact", "intent", "contradiction", "assertion", "retraction", "invariant", "justification",
                      "aggregate", "negated_relation", "negated_atom", "helper_call", "atom_batch", "observation"}));
  switch (*index) {
    case 0:
      return read_relation_value<FactNode>(r);
    case 1:
      return read_relation_value<IntentNode>(r);
    case 2:
      return read_relation_value<ContradictionNode>(r);
    case 3:
      return read_mutation<AssertionNode>(r);
    case 4:
      return read_mutation<RetractionNode>(r);
    case 5: {
      EVAL_TRY(name, r.string("invariant"));
      EVAL_TRY(parameters, read_value(r, "parameters"));
      return ProvenanceNeighborhoodNodeDetail{InvariantNode{std::move(*name), std::move(*parameters)}};
    }
    case 6: {
      JustificationNode d;
      EVAL_TRY(rule_id, r.string("rule_id"));
      EVAL_TRY(stratum, r.u64("stratum"));
      EVAL_TRY(bindings, read_bindings(r, "bindings"));
      EVAL_TRY(head_relation, r.string("head_relation"));
      EVAL_TRY(head_tuple, read_value(r, "head_tuple"));
      d.rule_id = std::move(*rule_id);
      d.stratum = *stratum;
      d.bindings = std::move(*bindings);
      d.head_relation = std::move(*head_relation);
      d.head_tuple = std::move(*head_tuple);
      return ProvenanceNeighborhoodNodeDetail{std::move(d)};
    }
    case 7: {
      AggregateNode d;
      EVAL_TRY(op_value, r.required("op"));
      EVAL_TRY(op, evaluator::aggregate_op_from_json_value(**op_value));
      EVAL_TRY(relation, r.string("relation"));
      EVAL_TRY(group, read_bindings(r, "group_bindings"));
      EVAL_TRY(value, read_value(r, "value"));
      EVAL_TRY(ids, read_strings(r, "contributing_fact_ids", true));
      EVAL_TRY(tuples, read_values(r, "contributing_tuples", true));
      EVAL_TRY(values, read_values(r, "contributing_values", true));
      d.op = *op;
      d.relation = std::move(*relation);
      d.group_bindings = std::move(*group);
      d.value = std::move(*value);
      d.contributing_fact_ids = std::move(*ids);
      d.contributing_tuples = std::move(*tuples);
      d.contributing_values = std::move(*values);
      return ProvenanceNeighborhoodNodeDetail{std::move(d)};
    }
    case 8: {
      EVAL_TRY(relation, r.string("relation"));
      EVAL_TRY(pattern, read_list<ProvenancePatternValue>(r, "pattern", false, evaluator::pattern_from_json_value));
      EVAL_TRY(blocking, read_strings(r, "blocking_fact_ids", true));
      return ProvenanceNeighborhoodNodeDetail{
          NegatedRelationNode{std::move(*relation), std::move(*pattern), std::move(*blocking)}};
    }
    case 9: {
      EVAL_TRY(predicate, r.string("predicate"));
      EVAL_TRY(observation_pattern, read_pattern(r, "observation_pattern"));
      EVAL_TRY(value_pattern, read_pattern(r, "value_pattern"));
      EVAL_TRY(blocking, read_strings(r, "blocking_batch_ids", true));
      return ProvenanceNeighborhoodNodeDetail{NegatedAtomNode{std::move(*predicate), std::move(*observation_pattern),
                                                              std::move(*value_pattern), std::move(*blocking)}};
    }
    case 10: {
      EVAL_TRY(helper, r.string("helper"));
      EVAL_TRY(arguments, read_values(r, "arguments", false));
      EVAL_TRY(output, read_value(r, "output"));
      return ProvenanceNeighborhoodNodeDetail{
          HelperCallNode{std::move(*helper), std::move(*arguments), std::move(*output)}};
    }
    case 11: {
      EVAL_TRY(ref, r.string("observation_ref"));
      EVAL_TRY(mapper, r.string("mapper_name"));
      EVAL_TRY(digest, r.string("mapper_output_digest"));
      EVAL_TRY(atoms, read_list<CanonicalAtom>(r, "atoms", false, CanonicalAtom::from_json_value));
      return ProvenanceNeighborhoodNodeDetail{
          AtomBatchNode{std::move(*ref), std::move(*mapper), std::move(*digest), std::move(*atoms)}};
    }
    default: {
      ObservationNode d;
      EVAL_TRY(lineage, r.optional_string("lineage_id"));
      EVAL_TRY(id, read_optional_u64(r, "observation_id"));
      EVAL_TRY(address, r.optional_string("observation_address"));
      EVAL_TRY(kind, r.optional_string("observation_kind"));
      EVAL_TRY(observed_at, r.optional_string("observed_at"));
      if (!*observed_at) {
        EVAL_TRY(timestamp, r.optional_string("timestamp"));
        *observed_at = std::move(*timestamp);
      }
      EVAL_TRY(source, r.optional_string("source"));
      d.lineage_id = std::move(*lineage);
      d.observation_id = *id;
      d.observation_address = std::move(*address);
      d.observation_kind = std::move(*kind);
      d.observed_at = std::move(*observed_at);
      d.source = std::move(*source);
      return ProvenanceNeighborhoodNodeDetail{std::move(d)};
    }
  }
}

Read<ProvenanceTimeMetadata> read_time(const Value& value) {
  EVAL_TRY(r, RecordReader::open(value, "struct ProvenanceTimeMetadata"));
  ProvenanceTimeMetadata t;
  EVAL_TRY(first, r->string("first_observed_at"));
  EVAL_TRY(latest, r->string("latest_observed_at"));
  EVAL_TRY(count, r->u64("source_observation_count"));
  t.first_observed_at = std::move(*first);
  t.latest_observed_at = std::move(*latest);
  t.source_observation_count = *count;
  if (const Value* span = r->find("observed_at_span"); span != nullptr && !span->is_null()) {
    EVAL_TRY(s, RecordReader::open(*span, "struct ObservedAtSpan"));
    EVAL_TRY(start, s->string("start"));
    EVAL_TRY(end, s->string("end"));
    t.observed_at_span = ObservedAtSpan{std::move(*start), std::move(*end)};
  }
  return t;
}

void write_time(Writer& w, const ProvenanceTimeMetadata& t) {
  w.begin_object();
  w.member("first_observed_at", t.first_observed_at);
  w.member("latest_observed_at", t.latest_observed_at);
  w.key("source_observation_count");
  w.unsigned_integer(t.source_observation_count);
  if (t.observed_at_span) {
    w.key("observed_at_span");
    w.begin_object();
    w.member("start", t.observed_at_span->start);
    w.member("end", t.observed_at_span->end);
    w.end_object();
  }
  w.end_object();
}

}  // namespace

std::string_view seed_kind_name(ProvenanceNeighborhoodSeed::Kind kind) {
  return kSeedKinds[static_cast<std::size_t>(kind)];
}

std::string_view edge_kind_name(ProvenanceNeighborhoodEdgeKind kind) {
  return kEdgeKinds[static_cast<std::size_t>(kind)];
}

std::string_view node_kind_name(const ProvenanceNeighborhoodNodeDetail& detail) { return kNodeKinds[detail.index()]; }

void ProvenanceNeighborhoodSeed::write_json(Writer& w) const {
  w.begin_object();
  w.member("kind", std::string(seed_kind_name(kind)));
  w.member(kSeedIdKeys[static_cast<std::size_t>(kind)], id);
  w.end_object();
}

Read<ProvenanceNeighborhoodSeed> ProvenanceNeighborhoodSeed::from_json_value(const Value& value) {
  EVAL_TRY(r, RecordReader::open(value, "enum ProvenanceNeighborhoodSeed"));
  EVAL_TRY(index, read_kind(*r, kSeedKinds, {"fact", "intent", "contradiction", "invariant", "observation"}));
  EVAL_TRY(id, r->string(kSeedIdKeys[*index]));
  return ProvenanceNeighborhoodSeed{static_cast<Kind>(*index), std::move(*id)};
}

void ProvenanceNeighborhoodEdge::write_json(Writer& w) const {
  w.begin_object();
  w.member("from", from);
  w.member("to", to);
  w.member("kind", std::string(edge_kind_name(kind)));
  if (clause_ordinal) {
    w.key("clause_ordinal");
    w.unsigned_integer(*clause_ordinal);
  }
  w.end_object();
}

Read<ProvenanceNeighborhoodEdge> ProvenanceNeighborhoodEdge::from_json_value(const Value& value) {
  EVAL_TRY(r, RecordReader::open(value, "struct ProvenanceNeighborhoodEdge"));
  EVAL_TRY(from, r->string("from"));
  EVAL_TRY(to, r->string("to"));
  EVAL_TRY(index, read_kind(*r, kEdgeKinds,
                            {"justifies", "clause_witness", "observation_source", "aggregate_contribution",
                             "negation_blocker", "invariant_support", "contradiction_support"}));
  EVAL_TRY(ordinal, read_optional_u64(*r, "clause_ordinal"));
  ProvenanceNeighborhoodEdge e{std::move(*from), std::move(*to), static_cast<ProvenanceNeighborhoodEdgeKind>(*index),
                               std::nullopt};
  if (*ordinal) {
    if (**ordinal > 0xFFFFFFFFull) return std::unexpected(json::invalid_value(*r->find("clause_ordinal"), "u32"));
    e.clause_ordinal = static_cast<std::uint32_t>(**ordinal);
  }
  return e;
}

void ProvenanceNeighborhoodNode::write_json(Writer& w) const {
  w.begin_object();
  w.member("node_id", node_id);
  w.member("stable_id", stable_id);
  if (time) {
    w.key("time");
    write_time(w, *time);
  }
  w.member("kind", std::string(node_kind_name(detail)));
  std::visit(DetailWriter{w}, detail);
  w.end_object();
}

std::string ProvenanceNeighborhoodNode::to_json(json::Layout layout) const {
  Writer w(layout);
  write_json(w);
  return w.take_text();
}

Value ProvenanceNeighborhoodNode::to_json_value() const {
  Writer w = Writer::tree();
  write_json(w);
  return w.take_value();
}

Read<ProvenanceNeighborhoodNode> ProvenanceNeighborhoodNode::from_json_value(const Value& value) {
  EVAL_TRY(r, RecordReader::open(value, "struct ProvenanceNeighborhoodNode"));
  ProvenanceNeighborhoodNode n;
  EVAL_TRY(node_id, r->string("node_id"));
  EVAL_TRY(stable_id, r->string("stable_id"));
  n.node_id = std::move(*node_id);
  n.stable_id = std::move(*stable_id);
  if (const Value* t = r->find("time"); t != nullptr && !t->is_null()) {
    EVAL_TRY(time, read_time(*t));
    n.time = std::move(*time);
  }
  EVAL_TRY(detail, read_detail(*r));
  n.detail = std::move(*detail);
  return n;
}

void ProvenanceNeighborhood::write_json(Writer& w) const {
  w.begin_object();
  w.key("radius");
  w.unsigned_integer(radius);
  w.key("seed");
  seed.write_json(w);
  w.member("center_node_id", center_node_id);
  w.key("nodes");
  w.begin_array();
  for (const auto& n : nodes) n.write_json(w);
  w.end_array();
  w.key("edges");
  w.begin_array();
  for (const auto& e : edges) e.write_json(w);
  w.end_array();
  w.end_object();
}

std::string ProvenanceNeighborhood::to_json(json::Layout layout) const {
  Writer w(layout);
  write_json(w);
  return w.take_text();
}

Value ProvenanceNeighborhood::to_json_value() const {
  Writer w = Writer::tree();
  write_json(w);
  return w.take_value();
}

Read<ProvenanceNeighborhood> ProvenanceNeighborhood::from_json(std::string_view text) {
  EVAL_TRY(value, json::parse(text));
  return from_json_value(*value);
}

Read<ProvenanceNeighborhood> ProvenanceNeighborhood::from_json_value(const Value& value) {
  EVAL_TRY(r, RecordReader::open(value, "struct ProvenanceNeighborhood"));
  ProvenanceNeighborhood n;
  EVAL_TRY(radius, r->u64("radius"));
  if (*radius > 0xFFFFFFFFull) return std::unexpected(json::invalid_value(*r->find("radius"), "u32"));
  n.radius = static_cast<std::uint32_t>(*radius);
  EVAL_TRY(seed_value, r->required("seed"));
  EVAL_TRY(seed, ProvenanceNeighborhoodSeed::from_json_value(**seed_value));
  n.seed = std::move(*seed);
  EVAL_TRY(center, r->string("center_node_id"));
  n.center_node_id = std::move(*center);
  EVAL_TRY(nodes,
           read_list<ProvenanceNeighborhoodNode>(*r, "nodes", false, ProvenanceNeighborhoodNode::from_json_value));
  EVAL_TRY(edges,
           read_list<ProvenanceNeighborhoodEdge>(*r, "edges", false, ProvenanceNeighborhoodEdge::from_json_value));
  n.nodes = std::move(*nodes);
  n.edges = std::move(*edges);
  return n;
}

}  // namespace tesmar::shell::provenance
