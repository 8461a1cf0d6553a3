#include "shell/provenance/neighborhood.hpp"

#include <array>
#include <utility>

#include "core/error/try.hpp"
#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "shell/evaluator/ontology_json.hpp"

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

Read<CanonicalValue> read_value(const RecordReader& r, std::string_view key) {
  auto v = TESMAR_TRY(r.required(key));
  return CanonicalValue::from_json_value(*v);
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
    auto one = TESMAR_TRY(read_one(item));
    out.push_back(std::move(one));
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
  auto v = TESMAR_TRY(r.required(key));
  return evaluator::bindings_from_json_value(*v);
}
Read<ProvenancePatternValue> read_pattern(const RecordReader& r, std::string_view key) {
  auto v = TESMAR_TRY(r.required(key));
  return evaluator::pattern_from_json_value(*v);
}
Read<std::optional<std::uint64_t>> read_optional_u64(const RecordReader& r, std::string_view key) {
  const Value* v = r.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>{};
  auto n = TESMAR_TRY(json::read_u64(*v));
  return std::optional<std::uint64_t>{n};
}

template <std::size_t N>
Read<std::size_t> read_kind(const RecordReader& r, const std::array<std::string_view, N>& names,
                            std::initializer_list<std::string_view> expected) {
  auto kind = TESMAR_TRY(r.string("kind"));
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == kind) return i;
  }
  return std::unexpected(json::unknown_variant(kind, expected));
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
    json::write_unless_empty(w, "contributing_fact_ids", d.contributing_fact_ids);
    write_values(w, "contributing_tuples", d.contributing_tuples, true);
    write_values(w, "contributing_values", d.contributing_values, true);
  }
  void operator()(const NegatedRelationNode& d) const {
    w.member("relation", d.relation);
    w.key("pattern");
    w.begin_array();
    for (const auto& p : d.pattern) evaluator::write_json(w, p);
    w.end_array();
    json::write_unless_empty(w, "blocking_fact_ids", d.blocking_fact_ids);
  }
  void operator()(const NegatedAtomNode& d) const {
    w.member("predicate", d.predicate);
    w.key("observation_pattern");
    evaluator::write_json(w, d.observation_pattern);
    w.key("value_pattern");
    evaluator::write_json(w, d.value_pattern);
    json::write_unless_empty(w, "blocking_batch_ids", d.blocking_batch_ids);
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
    json::write_present(w, "lineage_id", d.lineage_id);
    json::write_present(w, "observation_id", d.observation_id);
    json::write_present(w, "observation_address", d.observation_address);
    json::write_present(w, "observation_kind", d.observation_kind);
    json::write_present(w, "observed_at", d.observed_at);
    json::write_present(w, "source", d.source);
  }

  void relation_value(const std::string& relation, const CanonicalValue& value) const {
    w.member("relation", relation);
    write_value(w, "value", value);
  }
  void mutation(const std::string& relation, const CanonicalValue& value, const std::vector<std::string>& rule_ids,
                const std::vector<std::string>& refs) const {
    relation_value(relation, value);
    json::write_unless_empty(w, "rule_ids", rule_ids);
    json::write_unless_empty(w, "observation_refs", refs);
  }
};

template <typename T>
Read<ProvenanceNeighborhoodNodeDetail> read_relation_value(const RecordReader& r) {
  auto relation = TESMAR_TRY(r.string("relation"));
  auto value = TESMAR_TRY(read_value(r, "value"));
  return ProvenanceNeighborhoodNodeDetail{T{std::move(relation), std::move(value)}};
}

template <typename T>
Read<ProvenanceNeighborhoodNodeDetail> read_mutation(const RecordReader& r) {
  auto relation = TESMAR_TRY(r.string("relation"));
  auto value = TESMAR_TRY(read_value(r, "value"));
  auto rule_ids = TESMAR_TRY(read_strings(r, "rule_ids", true));
  auto refs = TESMAR_TRY(read_strings(r, "observation_refs", true));
  return ProvenanceNeighborhoodNodeDetail{
      T{std::move(relation), std::move(value), std::move(rule_ids), std::move(refs)}};
}

Read<ProvenanceNeighborhoodNodeDetail> read_detail(const RecordReader& r) {
  auto index = TESMAR_TRY(
      read_kind(r, kNodeKinds,
                {"fact", "intent", "contradiction", "assertion", "retraction", "invariant", "justification",
                 "aggregate", "negated_relation", "negated_atom", "helper_call", "atom_batch", "observation"}));
  switch (index) {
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
      auto name = TESMAR_TRY(r.string("invariant"));
      auto parameters = TESMAR_TRY(read_value(r, "parameters"));
      return ProvenanceNeighborhoodNodeDetail{InvariantNode{std::move(name), std::move(parameters)}};
    }
    case 6: {
      JustificationNode d;
      auto rule_id = TESMAR_TRY(r.string("rule_id"));
      auto stratum = TESMAR_TRY(r.u64("stratum"));
      auto bindings = TESMAR_TRY(read_bindings(r, "bindings"));
      auto head_relation = TESMAR_TRY(r.string("head_relation"));
      auto head_tuple = TESMAR_TRY(read_value(r, "head_tuple"));
      d.rule_id = std::move(rule_id);
      d.stratum = stratum;
      d.bindings = std::move(bindings);
      d.head_relation = std::move(head_relation);
      d.head_tuple = std::move(head_tuple);
      return ProvenanceNeighborhoodNodeDetail{std::move(d)};
    }
    case 7: {
      AggregateNode d;
      auto op_value = TESMAR_TRY(r.required("op"));
      auto op = TESMAR_TRY(evaluator::aggregate_op_from_json_value(*op_value));
      auto relation = TESMAR_TRY(r.string("relation"));
      auto group = TESMAR_TRY(read_bindings(r, "group_bindings"));
      auto value = TESMAR_TRY(read_value(r, "value"));
      auto ids = TESMAR_TRY(read_strings(r, "contributing_fact_ids", true));
      auto tuples = TESMAR_TRY(read_values(r, "contributing_tuples", true));
      auto values = TESMAR_TRY(read_values(r, "contributing_values", true));
      d.op = op;
      d.relation = std::move(relation);
      d.group_bindings = std::move(group);
      d.value = std::move(value);
      d.contributing_fact_ids = std::move(ids);
      d.contributing_tuples = std::move(tuples);
      d.contributing_values = std::move(values);
      return ProvenanceNeighborhoodNodeDetail{std::move(d)};
    }
    case 8: {
      auto relation = TESMAR_TRY(r.string("relation"));
      auto pattern =
          TESMAR_TRY(read_list<ProvenancePatternValue>(r, "pattern", false, evaluator::pattern_from_json_value));
      auto blocking = TESMAR_TRY(read_strings(r, "blocking_fact_ids", true));
      return ProvenanceNeighborhoodNodeDetail{
          NegatedRelationNode{std::move(relation), std::move(pattern), std::move(blocking)}};
    }
    case 9: {
      auto predicate = TESMAR_TRY(r.string("predicate"));
      auto observation_pattern = TESMAR_TRY(read_pattern(r, "observation_pattern"));
      auto value_pattern = TESMAR_TRY(read_pattern(r, "value_pattern"));
      auto blocking = TESMAR_TRY(read_strings(r, "blocking_batch_ids", true));
      return ProvenanceNeighborhoodNodeDetail{NegatedAtomNode{std::move(predicate), std::move(observation_pattern),
                                                              std::move(value_pattern), std::move(blocking)}};
    }
    case 10: {
      auto helper = TESMAR_TRY(r.string("helper"));
      auto arguments = TESMAR_TRY(read_values(r, "arguments", false));
      auto output = TESMAR_TRY(read_value(r, "output"));
      return ProvenanceNeighborhoodNodeDetail{
          HelperCallNode{std::move(helper), std::move(arguments), std::move(output)}};
    }
    case 11: {
      auto ref = TESMAR_TRY(r.string("observation_ref"));
      auto mapper = TESMAR_TRY(r.string("mapper_name"));
      auto digest = TESMAR_TRY(r.string("mapper_output_digest"));
      auto atoms = TESMAR_TRY(read_list<CanonicalAtom>(r, "atoms", false, CanonicalAtom::from_json_value));
      return ProvenanceNeighborhoodNodeDetail{
          AtomBatchNode{std::move(ref), std::move(mapper), std::move(digest), std::move(atoms)}};
    }
    default: {
      ObservationNode d;
      auto lineage = TESMAR_TRY(r.optional_string("lineage_id"));
      auto id = TESMAR_TRY(read_optional_u64(r, "observation_id"));
      auto address = TESMAR_TRY(r.optional_string("observation_address"));
      auto kind = TESMAR_TRY(r.optional_string("observation_kind"));
      auto observed_at = TESMAR_TRY(r.optional_string("observed_at"));
      if (!observed_at) {
        auto timestamp = TESMAR_TRY(r.optional_string("timestamp"));
        observed_at = std::move(timestamp);
      }
      auto source = TESMAR_TRY(r.optional_string("source"));
      d.lineage_id = std::move(lineage);
      d.observation_id = id;
      d.observation_address = std::move(address);
      d.observation_kind = std::move(kind);
      d.observed_at = std::move(observed_at);
      d.source = std::move(source);
      return ProvenanceNeighborhoodNodeDetail{std::move(d)};
    }
  }
}

Read<ProvenanceTimeMetadata> read_time(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct ProvenanceTimeMetadata"));
  ProvenanceTimeMetadata t;
  auto first = TESMAR_TRY(r.string("first_observed_at"));
  auto latest = TESMAR_TRY(r.string("latest_observed_at"));
  auto count = TESMAR_TRY(r.u64("source_observation_count"));
  t.first_observed_at = std::move(first);
  t.latest_observed_at = std::move(latest);
  t.source_observation_count = count;
  if (const Value* span = r.find("observed_at_span"); span != nullptr && !span->is_null()) {
    auto s = TESMAR_TRY(RecordReader::open(*span, "struct ObservedAtSpan"));
    auto start = TESMAR_TRY(s.string("start"));
    auto end = TESMAR_TRY(s.string("end"));
    t.observed_at_span = ObservedAtSpan{std::move(start), std::move(end)};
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
  auto r = TESMAR_TRY(RecordReader::open(value, "enum ProvenanceNeighborhoodSeed"));
  auto index = TESMAR_TRY(read_kind(r, kSeedKinds, {"fact", "intent", "contradiction", "invariant", "observation"}));
  auto id = TESMAR_TRY(r.string(kSeedIdKeys[index]));
  return ProvenanceNeighborhoodSeed{static_cast<Kind>(index), std::move(id)};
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
  auto r = TESMAR_TRY(RecordReader::open(value, "struct ProvenanceNeighborhoodEdge"));
  auto from = TESMAR_TRY(r.string("from"));
  auto to = TESMAR_TRY(r.string("to"));
  auto index = TESMAR_TRY(read_kind(r, kEdgeKinds,
                                    {"justifies", "clause_witness", "observation_source", "aggregate_contribution",
                                     "negation_blocker", "invariant_support", "contradiction_support"}));
  auto ordinal = TESMAR_TRY(read_optional_u64(r, "clause_ordinal"));
  ProvenanceNeighborhoodEdge e{std::move(from), std::move(to), static_cast<ProvenanceNeighborhoodEdgeKind>(index),
                               std::nullopt};
  if (ordinal) {
    if (*ordinal > 0xFFFFFFFFull) return std::unexpected(json::invalid_value(*r.find("clause_ordinal"), "u32"));
    e.clause_ordinal = static_cast<std::uint32_t>(*ordinal);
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
  auto r = TESMAR_TRY(RecordReader::open(value, "struct ProvenanceNeighborhoodNode"));
  ProvenanceNeighborhoodNode n;
  auto node_id = TESMAR_TRY(r.string("node_id"));
  auto stable_id = TESMAR_TRY(r.string("stable_id"));
  n.node_id = std::move(node_id);
  n.stable_id = std::move(stable_id);
  if (const Value* t = r.find("time"); t != nullptr && !t->is_null()) {
    auto time = TESMAR_TRY(read_time(*t));
    n.time = std::move(time);
  }
  auto detail = TESMAR_TRY(read_detail(r));
  n.detail = std::move(detail);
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
  auto value = TESMAR_TRY(json::parse(text));
  return from_json_value(value);
}

Read<ProvenanceNeighborhood> ProvenanceNeighborhood::from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct ProvenanceNeighborhood"));
  ProvenanceNeighborhood n;
  auto radius = TESMAR_TRY(r.u64("radius"));
  if (radius > 0xFFFFFFFFull) return std::unexpected(json::invalid_value(*r.find("radius"), "u32"));
  n.radius = static_cast<std::uint32_t>(radius);
  auto seed_value = TESMAR_TRY(r.required("seed"));
  auto seed = TESMAR_TRY(ProvenanceNeighborhoodSeed::from_json_value(*seed_value));
  n.seed = std::move(seed);
  auto center = TESMAR_TRY(r.string("center_node_id"));
  n.center_node_id = std::move(center);
  auto nodes =
      TESMAR_TRY(read_list<ProvenanceNeighborhoodNode>(r, "nodes", false, ProvenanceNeighborhoodNode::from_json_value));
  auto edges =
      TESMAR_TRY(read_list<ProvenanceNeighborhoodEdge>(r, "edges", false, ProvenanceNeighborhoodEdge::from_json_value));
  n.nodes = std::move(nodes);
  n.edges = std::move(edges);
  return n;
}

}  // namespace tesmar::shell::provenance
