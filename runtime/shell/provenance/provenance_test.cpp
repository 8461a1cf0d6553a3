#include "shell/provenance/extractor.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/replay/replay_test_support.hpp"

namespace tesmar::shell::provenance {
namespace {

using evaluator::EvaluatorCheckpointState;
using replay::testing::order;
using replay::testing::refund;
using replay::testing::TempDir;
using EdgeKind = ProvenanceNeighborhoodEdgeKind;

// A replayed lineage of the "seen" program: customer.seen(c) from each order, and
// intent.welcome(c) for a seen customer without a refund.
struct Replayed {
  EvaluatorCheckpointState state;
  std::vector<store::StoredObservation> stored;

  std::string fact_id(std::string_view relation, std::string_view customer, bool intent = false) const {
    const auto& list = intent ? state.intents : state.facts;
    for (const auto& f : list) {
      if (f.relation == relation && f.value.to_json() == "[\"" + std::string(customer) + "\"]") return f.fact_id;
    }
    ADD_FAILURE() << relation << " " << customer;
    return {};
  }
  std::string batch_id(std::string_view ref, std::string_view mapper) const {
    for (const auto& b : state.atom_batches) {
      if (b.observation_ref == ref && b.mapper_name == mapper) return b.batch_id;
    }
    ADD_FAILURE() << ref;
    return {};
  }
};

Replayed replay_seen(const std::vector<core::canonical::Observation>& observations,
                     const std::string& program = "seen_program.json") {
  TempDir dir;
  auto s = replay::testing::open_store(dir);
  replay::testing::OrdersApp app(std::string(TESMAR_PROVENANCE_TESTDATA) + "/" + program);
  EXPECT_TRUE(s.append_observations("default", observations));
  auto r = replay::replay_evaluator_lineage(s, "default", "sha256:e", "t", app.mappers, *app.runtime, 1000);
  EXPECT_TRUE(r) << replay::message(r.error());
  auto stored = s.read_lineage("default");
  EXPECT_TRUE(stored);
  return {std::move(r->state), std::move(*stored)};
}

std::vector<std::string> node_ids(const ProvenanceNeighborhood& n) {
  std::vector<std::string> out;
  for (const auto& node : n.nodes) out.push_back(node.node_id);
  return out;
}

const ProvenanceNeighborhoodNode* node(const ProvenanceNeighborhood& n, std::string_view id) {
  for (const auto& x : n.nodes) {
    if (x.node_id == id) return &x;
  }
  return nullptr;
}

bool has_edge(const ProvenanceNeighborhood& n, std::string_view from, std::string_view to, EdgeKind kind) {
  return std::any_of(n.edges.begin(), n.edges.end(),
                     [&](const auto& e) { return e.from == from && e.to == to && e.kind == kind; });
}

constexpr std::string_view kTime = "2026-01-01T00:00:00.000Z";
const std::string kOrdersMapper = "mappings/orders.rhai";
const std::string kStarterMapper = "mappings/basic_inbound.rhai";

TEST(Neighborhood, FactAtRadiusZeroIsItsUpstreamClosure) {
  const auto r = replay_seen({order("o1", "ada", 60), order("o2", "bob", 5), refund("o3", "bob")});
  const std::string fact = "fact:" + r.fact_id("customer.seen", "ada");
  const std::string batch = "atom_batch:" + r.batch_id("o1", kOrdersMapper);
  auto n = extract_neighborhood(r.state, r.stored, {},
                                ProvenanceNeighborhoodSeed::fact(r.fact_id("customer.seen", "ada")), 0);
  ASSERT_TRUE(n) << message(n.error());
  EXPECT_EQ(n->center_node_id, fact);
  ASSERT_EQ(n->nodes.size(), 4u);
  EXPECT_TRUE(std::is_sorted(n->nodes.begin(), n->nodes.end(),
                             [](const auto& a, const auto& b) { return a.node_id < b.node_id; }));
  ASSERT_NE(node(*n, "observation:o1"), nullptr);
  ASSERT_NE(node(*n, batch), nullptr);
  std::string justification;
  for (const auto& x : n->nodes) {
    if (std::holds_alternative<JustificationNode>(x.detail)) justification = x.node_id;
  }
  ASSERT_FALSE(justification.empty());
  ASSERT_EQ(n->edges.size(), 3u);
  EXPECT_TRUE(has_edge(*n, "observation:o1", batch, EdgeKind::ObservationSource));
  EXPECT_TRUE(has_edge(*n, batch, justification, EdgeKind::ClauseWitness));
  EXPECT_TRUE(has_edge(*n, justification, fact, EdgeKind::Justifies));
  for (const auto& e : n->edges) {
    EXPECT_EQ(e.clause_ordinal.has_value(), e.kind == EdgeKind::ClauseWitness);
    if (e.kind == EdgeKind::ClauseWitness) {
      EXPECT_EQ(*e.clause_ordinal, 0u);
    }
  }
  const auto* f = node(*n, fact);
  ASSERT_TRUE(f && f->time);
  EXPECT_EQ(f->time->first_observed_at, kTime);
  EXPECT_EQ(f->time->latest_observed_at, kTime);
  EXPECT_EQ(f->time->source_observation_count, 1u);
  EXPECT_FALSE(f->time->observed_at_span);
  const auto& o = std::get<ObservationNode>(node(*n, "observation:o1")->detail);
  EXPECT_EQ(o.lineage_id, "default");
  EXPECT_EQ(o.observation_id, 1u);
  EXPECT_EQ(o.observation_address, "default#1");
  EXPECT_EQ(o.observation_kind, "order.placed");
  EXPECT_EQ(o.observed_at, std::string(kTime));
  EXPECT_EQ(o.source, "test");
}

TEST(Neighborhood, RadiusWidensFromTheWholeClosure) {
  const auto r = replay_seen({order("o1", "ada", 60), order("o2", "bob", 5), refund("o3", "bob")});
  const auto seed = ProvenanceNeighborhoodSeed::fact(r.fact_id("customer.seen", "ada"));
  const std::string intent = "intent:" + r.fact_id("intent.welcome", "ada", true);
  const std::string empty_batch = "atom_batch:" + r.batch_id("o1", kStarterMapper);
  auto one = extract_neighborhood(r.state, r.stored, {}, seed, 1);
  ASSERT_TRUE(one);
  // One hop: the intent's justification (fed by the fact) and the other batch of o1.
  EXPECT_EQ(one->nodes.size(), 6u);
  EXPECT_NE(node(*one, empty_batch), nullptr);
  EXPECT_EQ(node(*one, intent), nullptr);
  auto two = extract_neighborhood(r.state, r.stored, {}, seed, 2);
  ASSERT_TRUE(two);
  // Two hops: the intent and the negation beside the fact in its justification.
  EXPECT_NE(node(*two, intent), nullptr);
  EXPECT_EQ(two->nodes.size(), 8u);
  EXPECT_EQ(node(*two, "observation:o2"), nullptr);
  for (const auto& e : two->edges) {
    EXPECT_NE(node(*two, e.from), nullptr) << e.from;
    EXPECT_NE(node(*two, e.to), nullptr) << e.to;
  }
  // Edges come sorted by from, to, kind and ordinal.
  EXPECT_TRUE(std::is_sorted(two->edges.begin(), two->edges.end(), [](const auto& a, const auto& b) {
    return std::tie(a.from, a.to) < std::tie(b.from, b.to);
  }));
}

TEST(Neighborhood, IntentSeedReachesTheNegationAndTheFactBehindIt) {
  const auto r = replay_seen({order("o1", "ada", 60)});
  auto n = extract_neighborhood(r.state, r.stored, {},
                                ProvenanceNeighborhoodSeed::intent(r.fact_id("intent.welcome", "ada", true)), 0);
  ASSERT_TRUE(n) << message(n.error());
  EXPECT_EQ(n->nodes.size(), 7u);  // intent, 2 justifications, fact, negation, batch, observation
  const ProvenanceNeighborhoodNode* negation = nullptr;
  for (const auto& x : n->nodes) {
    if (x.node_id.starts_with("negation:")) negation = &x;
  }
  ASSERT_NE(negation, nullptr);
  const auto& d = std::get<NegatedRelationNode>(negation->detail);
  EXPECT_EQ(d.relation, "source.refund");
  EXPECT_TRUE(d.blocking_fact_ids.empty());
  EXPECT_FALSE(negation->time);  // nothing observed lies behind a negation
  bool witness = false;
  for (const auto& e : n->edges) {
    if (e.from == negation->node_id) witness = e.kind == EdgeKind::ClauseWitness && e.clause_ordinal == 1u;
  }
  EXPECT_TRUE(witness);
}

TEST(Neighborhood, ObservationSeedAtRadiusZeroIsTheObservationAlone) {
  const auto r = replay_seen({order("o1", "ada", 60), order("o2", "bob", 5)});
  auto n = extract_neighborhood(r.state, r.stored, {}, ProvenanceNeighborhoodSeed::observation("o2"), 0);
  ASSERT_TRUE(n) << message(n.error());
  EXPECT_EQ(node_ids(*n), std::vector<std::string>{"observation:o2"});
  EXPECT_TRUE(n->edges.empty());
}

TEST(Neighborhood, TimeCountsDistinctObservedAtTexts) {
  const auto apart =
      replay_seen({order("o1", "ada", 1, "2026-01-01T00:00:01Z"), order("o2", "ada", 2, "2026-01-01T00:00:02Z")});
  auto n = extract_neighborhood(apart.state, apart.stored, {},
                                ProvenanceNeighborhoodSeed::fact(apart.fact_id("customer.seen", "ada")), 0);
  ASSERT_TRUE(n);
  const auto& t = *node(*n, n->center_node_id)->time;
  EXPECT_EQ(t.first_observed_at, "2026-01-01T00:00:01.000Z");
  EXPECT_EQ(t.latest_observed_at, "2026-01-01T00:00:02.000Z");
  EXPECT_EQ(t.source_observation_count, 2u);
  ASSERT_TRUE(t.observed_at_span);
  EXPECT_EQ(t.observed_at_span->start, t.first_observed_at);
  EXPECT_EQ(t.observed_at_span->end, t.latest_observed_at);

  const auto same = replay_seen({order("o1", "ada", 1), order("o2", "ada", 2)});
  auto m = extract_neighborhood(same.state, same.stored, {},
                                ProvenanceNeighborhoodSeed::fact(same.fact_id("customer.seen", "ada")), 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(node(*m, m->center_node_id)->time->source_observation_count, 1u);
  EXPECT_FALSE(node(*m, m->center_node_id)->time->observed_at_span);
}

TEST(Neighborhood, AggregateWitnessBecomesANode) {
  const auto r =
      replay_seen({order("o1", "ada", 60), order("o2", "ada", 70)}, "../../evaluator/testdata/orders_program.json");
  std::string total;
  for (const auto& f : r.state.facts) {
    if (f.relation == "customer.total") total = f.fact_id;
  }
  ASSERT_FALSE(total.empty());
  auto n = extract_neighborhood(r.state, r.stored, {}, ProvenanceNeighborhoodSeed::fact(total), 0);
  ASSERT_TRUE(n) << message(n.error());
  const ProvenanceNeighborhoodNode* aggregate = nullptr;
  for (const auto& x : n->nodes) {
    if (x.node_id.starts_with("aggregate:")) aggregate = &x;
  }
  ASSERT_NE(aggregate, nullptr);
  EXPECT_EQ(std::get<AggregateNode>(aggregate->detail).op, evaluator::OntologyAggregateOp::Sum);
  EXPECT_EQ(aggregate->to_json_value().find("op")->as_string(), "sum");
}

TEST(Neighborhood, UnknownSeedsFailWithTheirTexts) {
  const auto r = replay_seen({order("o1", "ada", 60)});
  const std::string fact = r.fact_id("customer.seen", "ada");
  const std::string intent = r.fact_id("intent.welcome", "ada", true);
  struct Case {
    ProvenanceNeighborhoodSeed seed;
    std::string want;
  };
  const Case cases[] = {
      {ProvenanceNeighborhoodSeed::intent(fact), "intent '" + fact + "' does not exist in the committed worldview"},
      {ProvenanceNeighborhoodSeed::fact(intent), "fact '" + intent + "' does not exist in the committed worldview"},
      {ProvenanceNeighborhoodSeed::contradiction("c1"), "contradiction 'c1' does not exist in the committed worldview"},
      {ProvenanceNeighborhoodSeed::invariant("v1"),
       "invariant violation 'v1' does not exist in the committed worldview"},
      {ProvenanceNeighborhoodSeed::observation("o9"), "observation 'o9' does not exist in the committed lineage"},
  };
  for (const auto& c : cases) {
    auto n = extract_neighborhood(r.state, r.stored, {}, c.seed, 0);
    ASSERT_FALSE(n) << c.want;
    EXPECT_EQ(message(n.error()), c.want);
  }
  // A stored observation that no batch or mutation refers to is no seed either.
  auto bare =
      extract_neighborhood(EvaluatorCheckpointState{}, r.stored, {}, ProvenanceNeighborhoodSeed::observation("o1"), 0);
  ASSERT_FALSE(bare);
  EXPECT_EQ(message(bare.error()), "observation 'o1' does not exist in the committed lineage");
}

// Hand-built states for what a small program does not produce.
evaluator::MaterializedFact fact(std::string id, std::string relation) {
  return {std::move(id), std::move(relation),
          CanonicalValue::from_json_value(json::Value(json::Array{json::Value("x")}))};
}

evaluator::ProvenanceEdge justified(std::string derived, std::string justification_id,
                                    std::vector<evaluator::ProvenanceClauseWitness> witnesses) {
  evaluator::ProvenanceRuleJustification j;
  j.justification_id = justification_id;
  j.rule_id = "rule:r";
  j.head_relation = "r";
  j.clause_witnesses = std::move(witnesses);
  evaluator::ProvenanceEdge e;
  e.derived_id = std::move(derived);
  e.source_kind = "rule";
  e.source_id = "rule:r";
  e.justification_id = justification_id;
  e.rule_justification = std::move(j);
  return e;
}

evaluator::ProvenanceEdge plain(std::string derived, std::string kind, std::string source) {
  evaluator::ProvenanceEdge e;
  e.derived_id = std::move(derived);
  e.source_kind = std::move(kind);
  e.source_id = std::move(source);
  return e;
}

TEST(Neighborhood, ContradictionSeedCollectsItsMutationsAndObservations) {
  EvaluatorCheckpointState s;
  s.facts = {fact("f1", "a")};
  s.contradictions.push_back({"c1", "a", CanonicalValue{}, {}, {}, {}, {}});
  s.assertions.push_back({"m1", "a", CanonicalValue{}, evaluator::OntologyMutation::Assert, {}, {"ghost"}});
  s.retractions.push_back({"m2", "a", CanonicalValue{}, evaluator::OntologyMutation::Retract, {"rule:x"}, {"ghost"}});
  s.provenance_edges = {plain("c1", "assertion", "m1"), plain("c1", "retraction", "m2"),
                        plain("c1", "retraction", "m1"), plain("f1", "assertion", "m1"), justified("c1", "j1", {})};
  auto n = extract_neighborhood(s, {}, {}, ProvenanceNeighborhoodSeed::contradiction("c1"), 0);
  ASSERT_TRUE(n) << message(n.error());
  EXPECT_EQ(node_ids(*n),
            (std::vector<std::string>{"assertion:m1", "contradiction:c1", "observation:ghost", "retraction:m2"}));
  EXPECT_EQ(n->edges.size(), 4u);
  EXPECT_TRUE(has_edge(*n, "assertion:m1", "contradiction:c1", EdgeKind::ContradictionSupport));
  EXPECT_TRUE(has_edge(*n, "retraction:m2", "contradiction:c1", EdgeKind::ContradictionSupport));
  EXPECT_TRUE(has_edge(*n, "observation:ghost", "assertion:m1", EdgeKind::ObservationSource));
  // An empty list is left out; an observation that no stored row has writes no detail.
  EXPECT_EQ(node(*n, "assertion:m1")->to_json(),
            R"({"node_id":"assertion:m1","stable_id":"m1","kind":"assertion","relation":"a","value":null,)"
            R"("observation_refs":["ghost"]})");
  EXPECT_EQ(json::write_compact(node(*n, "observation:ghost")->to_json_value()),
            R"({"kind":"observation","node_id":"observation:ghost","stable_id":"ghost"})");
  // The justification whose derived id is a contradiction gets no edge into it.
  auto wide = extract_neighborhood(s, {}, {}, ProvenanceNeighborhoodSeed::contradiction("c1"), 3);
  ASSERT_TRUE(wide);
  EXPECT_EQ(node(*wide, "fact:f1"), nullptr);
}

TEST(Neighborhood, SharedIdsMakeOneNodeAndNoDuplicateEdges) {
  using evaluator::ProvenanceClauseWitness;
  EvaluatorCheckpointState s;
  s.facts = {fact("f1", "a"), fact("f2", "b")};
  const ProvenanceClauseWitness by_fact{0, evaluator::RelationWitness{"b", {}, "f2", {}}};
  const ProvenanceClauseWitness negated{1, evaluator::NegatedRelationWitness{"n", "neg1", {}, {"f2", "unknown"}}};
  const ProvenanceClauseWitness negated_atom{2, evaluator::NegatedAtomWitness{"p", "neg1", {}, {}, {"no-batch"}}};
  const ProvenanceClauseWitness helper{3, evaluator::HelperCallWitness{"h", "help1", {}, {}}};
  s.provenance_edges = {justified("f1", "j1", {by_fact, negated, negated_atom, helper}),
                        justified("f1", "j1", {by_fact, negated, negated_atom, helper}),
                        justified("missing", "j2", {by_fact})};
  auto n = extract_neighborhood(s, {}, {}, ProvenanceNeighborhoodSeed::fact("f1"), 0);
  ASSERT_TRUE(n);
  EXPECT_EQ(node_ids(*n),
            (std::vector<std::string>{"fact:f1", "fact:f2", "helper_call:help1", "justification:j1", "negation:neg1"}));
  EXPECT_TRUE(std::holds_alternative<NegatedRelationNode>(node(*n, "negation:neg1")->detail));
  // f2 -> j1 (clause 0), neg1 -> j1 (clauses 1 and 2), help1 -> j1, f2 -> neg1, j1 -> f1.
  EXPECT_EQ(n->edges.size(), 6u);
  EXPECT_TRUE(has_edge(*n, "fact:f2", "negation:neg1", EdgeKind::NegationBlocker));
  // The edges keep the justification j2 (derived id unknown) out of f1's closure, but f2 feeds it.
  auto wide = extract_neighborhood(s, {}, {}, ProvenanceNeighborhoodSeed::fact("f1"), 1);
  ASSERT_TRUE(wide);
  EXPECT_NE(node(*wide, "justification:j2"), nullptr);
  // Edges between selected nodes are kept even when not walked.
  EXPECT_TRUE(has_edge(*wide, "fact:f2", "justification:j2", EdgeKind::ClauseWitness));
}

TEST(Neighborhood, InvariantSupportsTurnIntoEdges) {
  EvaluatorCheckpointState s;
  s.facts = {fact("f1", "a")};
  s.intents = {fact("i1", "intent.x")};
  s.invariant_violations.push_back({"v1", "no_x", CanonicalValue{}});
  const InvariantSupports supports = {{"v1", {"f1", "i1", "nope"}}, {"v-unknown", {"f1"}}};
  auto n = extract_neighborhood(s, {}, supports, ProvenanceNeighborhoodSeed::invariant("v1"), 0);
  ASSERT_TRUE(n) << message(n.error());
  EXPECT_EQ(node_ids(*n), (std::vector<std::string>{"fact:f1", "intent:i1", "invariant:v1"}));
  EXPECT_EQ(n->edges.size(), 2u);
  EXPECT_TRUE(has_edge(*n, "intent:i1", "invariant:v1", EdgeKind::InvariantSupport));
  const auto& d = std::get<InvariantNode>(node(*n, "invariant:v1")->detail);
  EXPECT_EQ(d.invariant, "no_x");
}

TEST(Neighborhood, DeepChainsDoNotExhaustTheStack) {
  EvaluatorCheckpointState s;
  constexpr int kDepth = 1500;
  for (int i = 0; i < kDepth; ++i) s.facts.push_back(fact("f" + std::to_string(i), "a"));
  for (int i = 1; i < kDepth; ++i) {
    s.provenance_edges.push_back(
        justified("f" + std::to_string(i), "j" + std::to_string(i),
                  {{0, evaluator::RelationWitness{"a", {}, "f" + std::to_string(i - 1), {}}}}));
  }
  auto n = extract_neighborhood(s, {}, {}, ProvenanceNeighborhoodSeed::fact("f" + std::to_string(kDepth - 1)), 0);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->nodes.size(), 2u * kDepth - 1);
}

TEST(NeighborhoodJson, ReadsBackWhatItWrites) {
  const auto r = replay_seen({order("o1", "ada", 60), refund("o2", "ada")});
  for (std::uint32_t radius : {0u, 2u}) {
    auto n = extract_neighborhood(r.state, r.stored, {},
                                  ProvenanceNeighborhoodSeed::fact(r.fact_id("customer.seen", "ada")), radius);
    ASSERT_TRUE(n);
    auto back = ProvenanceNeighborhood::from_json(n->to_json());
    ASSERT_TRUE(back) << json::message(back.error());
    EXPECT_EQ(*back, *n);
    // A document built as a JSON value (keys sorted) reads back the same.
    auto sorted = ProvenanceNeighborhood::from_json_value(n->to_json_value());
    ASSERT_TRUE(sorted);
    EXPECT_EQ(*sorted, *n);
  }
  const std::string head =
      R"({"radius":1,"seed":{"kind":"observation","observation_ref":"o1"},"center_node_id":"observation:o1",)";
  auto n =
      ProvenanceNeighborhood::from_json(head + R"("nodes":[],"edges":[{"from":"a","to":"b","kind":"justifies"}]})");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->seed, ProvenanceNeighborhoodSeed::observation("o1"));
  EXPECT_EQ(n->to_json(), head + R"("nodes":[],"edges":[{"from":"a","to":"b","kind":"justifies"}]})");
}

TEST(NeighborhoodJson, ObservationNodeAcceptsTimestamp) {
  auto a = ProvenanceNeighborhoodNode::from_json_value(
      *json::parse(R"({"node_id":"observation:o","stable_id":"o","kind":"observation","timestamp":"t","extra":1})"));
  auto b = ProvenanceNeighborhoodNode::from_json_value(
      *json::parse(R"({"node_id":"observation:o","stable_id":"o","kind":"observation","observed_at":"t"})"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  auto assertion = ProvenanceNeighborhoodNode::from_json_value(
      *json::parse(R"({"node_id":"assertion:m","stable_id":"m","kind":"assertion","relation":"a","value":1})"));
  ASSERT_TRUE(assertion);
  EXPECT_TRUE(std::get<AssertionNode>(assertion->detail).rule_ids.empty());
}

TEST(NeighborhoodJson, UnknownKindsAndMissingFieldsAreNamed) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {R"({"from":"a","to":"b","kind":"x"})",
       "unknown variant `x`, expected one of `justifies`, `clause_witness`, `observation_source`, "
       "`aggregate_contribution`, `negation_blocker`, `invariant_support`, `contradiction_support`"},
      {R"({"from":"a","kind":"justifies"})", "missing field `to`"},
  };
  for (const auto& c : kCases) {
    auto e = ProvenanceNeighborhoodEdge::from_json_value(*json::parse(c.text));
    ASSERT_FALSE(e) << c.text;
    EXPECT_EQ(json::message(e.error()), c.want);
  }
  auto seed = ProvenanceNeighborhoodSeed::from_json_value(*json::parse(R"({"kind":"rule","id":"x"})"));
  ASSERT_FALSE(seed);
  EXPECT_EQ(json::message(seed.error()),
            "unknown variant `rule`, expected one of `fact`, `intent`, `contradiction`, `invariant`, `observation`");
  auto node =
      ProvenanceNeighborhoodNode::from_json_value(*json::parse(R"({"node_id":"a","stable_id":"a","kind":"rule"})"));
  ASSERT_FALSE(node);
  EXPECT_TRUE(json::message(node.error()).starts_with("unknown variant `rule`, expected one of `fact`, `intent`"));
  auto fact_node =
      ProvenanceNeighborhoodNode::from_json_value(*json::parse(R"({"node_id":"a","stable_id":"a","kind":"fact"})"));
  ASSERT_FALSE(fact_node);
  EXPECT_EQ(json::message(fact_node.error()), "missing field `relation`");
}

}  // namespace
}  // namespace tesmar::shell::provenance
