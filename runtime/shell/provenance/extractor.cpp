#include "shell/provenance/extractor.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <utility>

namespace tesmar::shell::provenance {
namespace {

using EdgeKind = ProvenanceNeighborhoodEdgeKind;

std::string node_id_of(std::string_view prefix, std::string_view stable_id) {
  std::string id(prefix);
  id += ':';
  id += stable_id;
  return id;
}

std::string edge_sort_text(const ProvenanceNeighborhoodEdge& e) {
  std::string text = e.from;
  text += ':';
  text += e.to;
  text += ':';
  text += edge_kind_name(e.kind);
  text += ':';
  text += std::to_string(e.clause_ordinal.value_or(0));
  return text;
}

}  // namespace

std::string message(const ProvenanceNeighborhoodError& e) {
  using K = ProvenanceNeighborhoodError::Kind;
  switch (e.kind) {
    case K::MissingFact:
      return "fact '" + e.id + "' does not exist in the committed worldview";
    case K::MissingIntent:
      return "intent '" + e.id + "' does not exist in the committed worldview";
    case K::MissingContradiction:
      return "contradiction '" + e.id + "' does not exist in the committed worldview";
    case K::MissingInvariantViolation:
      return "invariant violation '" + e.id + "' does not exist in the committed worldview";
    case K::MissingObservation:
      return "observation '" + e.id + "' does not exist in the committed lineage";
  }
  return {};
}

ProvenanceNeighborhoodExtractor::ProvenanceNeighborhoodExtractor(
    const evaluator::EvaluatorCheckpointState& state, const std::vector<store::StoredObservation>& observations,
    const InvariantSupports& invariant_supports) {
  // A later observation with the same reference wins.
  for (const auto& stored : observations) stored_by_ref_[stored.observation.ref] = &stored;

  for (const auto& f : state.facts) {
    fact_nodes_[f.fact_id] = register_node("fact", f.fact_id, FactNode{f.relation, f.value});
  }
  for (const auto& f : state.intents) {
    intent_nodes_[f.fact_id] = register_node("intent", f.fact_id, IntentNode{f.relation, f.value});
  }
  for (const auto& c : state.contradictions) {
    contradiction_nodes_[c.contradiction_id] =
        register_node("contradiction", c.contradiction_id, ContradictionNode{c.relation, c.value});
  }
  for (const auto& v : state.invariant_violations) {
    invariant_nodes_[v.violation_id] =
        register_node("invariant", v.violation_id, InvariantNode{v.invariant, v.parameters});
  }
  for (const auto& b : state.atom_batches) {
    const std::string id = register_node(
        "atom_batch", b.batch_id, AtomBatchNode{b.observation_ref, b.mapper_name, b.mapper_output_digest, b.atoms});
    atom_batch_nodes_[b.batch_id] = id;
    push_edge(ensure_observation_node(b.observation_ref), id, EdgeKind::ObservationSource);
  }
  for (const auto& m : state.assertions) {
    const std::string id = register_mutation_node("assertion", m, true);
    assertion_nodes_[m.mutation_id] = id;
    connect_mutation_observations(m.observation_refs, id);
  }
  for (const auto& m : state.retractions) {
    const std::string id = register_mutation_node("retraction", m, false);
    retraction_nodes_[m.mutation_id] = id;
    connect_mutation_observations(m.observation_refs, id);
  }
  for (const auto& edge : state.provenance_edges) {
    if (edge.rule_justification) {
      add_justification(edge, *edge.rule_justification);
      continue;
    }
    const auto contradiction = contradiction_nodes_.find(edge.derived_id);
    if (contradiction == contradiction_nodes_.end()) continue;
    const IdMap* sources = edge.source_kind == "assertion"    ? &assertion_nodes_
                           : edge.source_kind == "retraction" ? &retraction_nodes_
                                                              : nullptr;
    if (sources == nullptr) continue;
    if (auto source = sources->find(edge.source_id); source != sources->end()) {
      push_edge(source->second, contradiction->second, EdgeKind::ContradictionSupport);
    }
  }
  for (const auto& [violation_id, supporting_ids] : invariant_supports) {
    const auto violation = invariant_nodes_.find(violation_id);
    if (violation == invariant_nodes_.end()) continue;
    for (const auto& id : supporting_ids) {
      if (auto node = lookup_node_for_fact_like(id)) push_edge(*node, violation->second, EdgeKind::InvariantSupport);
    }
  }
  // The observations were only needed to fill observation nodes; keep no pointers into them.
  stored_by_ref_.clear();
}

void ProvenanceNeighborhoodExtractor::add_justification(const evaluator::ProvenanceEdge& edge,
                                                        const evaluator::ProvenanceRuleJustification& j) {
  const std::string justification =
      register_node("justification", j.justification_id,
                    JustificationNode{j.rule_id, j.stratum, j.bindings, j.head_relation, j.head_tuple});
  if (auto derived = lookup_node_for_fact_like(edge.derived_id))
    push_edge(justification, *derived, EdgeKind::Justifies);
  for (const auto& witness : j.clause_witnesses) {
    const std::uint32_t c = witness.clause_ordinal;
    std::visit(
        [&](const auto& w) {
          using W = std::decay_t<decltype(w)>;
          if constexpr (std::is_same_v<W, evaluator::RelationWitness>) {
            if (auto node = lookup_node_for_fact_like(w.fact_id))
              push_edge(*node, justification, EdgeKind::ClauseWitness, c);
          } else if constexpr (std::is_same_v<W, evaluator::AtomRowWitness> ||
                               std::is_same_v<W, evaluator::AtomWitness>) {
            if (auto batch = atom_batch_nodes_.find(w.batch_id); batch != atom_batch_nodes_.end()) {
              push_edge(batch->second, justification, EdgeKind::ClauseWitness, c);
            }
          } else if constexpr (std::is_same_v<W, evaluator::NegatedRelationWitness>) {
            const std::string negation = register_node("negation", w.negation_id,
                                                       NegatedRelationNode{w.relation, w.pattern, w.blocking_fact_ids});
            push_edge(negation, justification, EdgeKind::ClauseWitness, c);
            for (const auto& id : w.blocking_fact_ids) {
              if (auto node = lookup_node_for_fact_like(id)) push_edge(*node, negation, EdgeKind::NegationBlocker);
            }
          } else if constexpr (std::is_same_v<W, evaluator::NegatedAtomWitness>) {
            const std::string negation = register_node(
                "negation", w.negation_id,
                NegatedAtomNode{w.predicate, w.observation_pattern, w.value_pattern, w.blocking_batch_ids});
            push_edge(negation, justification, EdgeKind::ClauseWitness, c);
            for (const auto& id : w.blocking_batch_ids) {
              if (auto batch = atom_batch_nodes_.find(id); batch != atom_batch_nodes_.end()) {
                push_edge(batch->second, negation, EdgeKind::NegationBlocker);
              }
            }
          } else if constexpr (std::is_same_v<W, evaluator::HelperCallWitness>) {
            const std::string helper =
                register_node("helper_call", w.helper_id, HelperCallNode{w.helper, w.arguments, w.output});
            push_edge(helper, justification, EdgeKind::ClauseWitness, c);
          } else {
            static_assert(std::is_same_v<W, evaluator::AggregateWitness>);
            const std::string aggregate =
                register_node("aggregate", w.aggregate_id,
                              AggregateNode{w.op, w.relation, w.group_bindings, w.value, w.contributing_fact_ids,
                                            w.contributing_tuples, w.contributing_values});
            push_edge(aggregate, justification, EdgeKind::ClauseWitness, c);
            for (const auto& id : w.contributing_fact_ids) {
              if (auto node = lookup_node_for_fact_like(id))
                push_edge(*node, aggregate, EdgeKind::AggregateContribution);
            }
          }
        },
        witness.detail);
  }
}

std::string ProvenanceNeighborhoodExtractor::register_node(std::string_view prefix, const std::string& stable_id,
                                                           ProvenanceNeighborhoodNodeDetail detail) {
  std::string id = node_id_of(prefix, stable_id);
  // The first registration of an id wins; later details are dropped.
  if (!nodes_.contains(id))
    nodes_.emplace(id, ProvenanceNeighborhoodNode{id, stable_id, std::nullopt, std::move(detail)});
  return id;
}

std::string ProvenanceNeighborhoodExtractor::register_mutation_node(std::string_view prefix,
                                                                    const evaluator::MutationRecord& m,
                                                                    bool assertion) {
  if (assertion)
    return register_node(prefix, m.mutation_id, AssertionNode{m.relation, m.value, m.rule_ids, m.observation_refs});
  return register_node(prefix, m.mutation_id, RetractionNode{m.relation, m.value, m.rule_ids, m.observation_refs});
}

void ProvenanceNeighborhoodExtractor::push_edge(const std::string& from, const std::string& to, EdgeKind kind,
                                                std::optional<std::uint32_t> clause_ordinal) {
  EdgeKey key{from, to, static_cast<int>(kind), clause_ordinal ? static_cast<std::int64_t>(*clause_ordinal) : -1};
  if (edge_index_.contains(key)) return;
  const std::size_t index = edges_.size();
  edges_.push_back({from, to, kind, clause_ordinal});
  edge_index_.emplace(std::move(key), index);
  incoming_edges_[to].push_back(index);
  adjacent_edges_[from].push_back(index);
  adjacent_edges_[to].push_back(index);
}

std::string ProvenanceNeighborhoodExtractor::ensure_observation_node(const std::string& observation_ref) {
  if (auto found = observation_nodes_.find(observation_ref); found != observation_nodes_.end()) return found->second;
  ObservationNode detail;
  if (auto stored = stored_by_ref_.find(observation_ref); stored != stored_by_ref_.end()) {
    const store::StoredObservation& s = *stored->second;
    detail.lineage_id = s.lineage_id;
    detail.observation_id = s.observation_id;
    detail.observation_address = s.lineage_id + "#" + std::to_string(s.observation_id);
    detail.observation_kind = s.observation.kind;
    detail.observed_at = s.observation.observed_at;
    detail.source = s.observation.source;
  }
  std::string id = register_node("observation", observation_ref, std::move(detail));
  observation_nodes_[observation_ref] = id;
  return id;
}

void ProvenanceNeighborhoodExtractor::connect_mutation_observations(const std::vector<std::string>& observation_refs,
                                                                    const std::string& node_id) {
  for (const auto& ref : observation_refs)
    push_edge(ensure_observation_node(ref), node_id, EdgeKind::ObservationSource);
}

std::optional<std::string> ProvenanceNeighborhoodExtractor::lookup_node_for_fact_like(std::string_view id) const {
  if (auto f = fact_nodes_.find(id); f != fact_nodes_.end()) return f->second;
  if (auto i = intent_nodes_.find(id); i != intent_nodes_.end()) return i->second;
  return std::nullopt;
}

ProvenanceNeighborhoodExtractor::NumberedGraph ProvenanceNeighborhoodExtractor::number_graph() const {
  NumberedGraph g;
  g.incoming.resize(nodes_.size());
  g.observed_at.resize(nodes_.size(), nullptr);
  std::size_t i = 0;
  for (const auto& [id, node] : nodes_) {
    g.number.emplace(id, i);
    if (const auto* o = std::get_if<ObservationNode>(&node.detail); o != nullptr && o->observed_at) {
      g.observed_at[i] = &*o->observed_at;
    }
    ++i;
  }
  for (const auto& e : edges_) {
    const auto from = g.number.find(e.from);
    const auto to = g.number.find(e.to);
    if (from != g.number.end() && to != g.number.end()) g.incoming[to->second].push_back(from->second);
  }
  return g;
}

std::vector<std::string> ProvenanceNeighborhoodExtractor::collect_observed_at_values(const NumberedGraph& graph,
                                                                                     std::size_t node,
                                                                                     std::vector<std::uint32_t>& stamp,
                                                                                     std::uint32_t generation) const {
  std::set<std::string_view> times;
  std::vector<std::size_t> work{node};
  stamp[node] = generation;
  while (!work.empty()) {
    const std::size_t current = work.back();
    work.pop_back();
    if (graph.observed_at[current] != nullptr) times.insert(*graph.observed_at[current]);
    for (std::size_t from : graph.incoming[current]) {
      if (stamp[from] != generation) {
        stamp[from] = generation;
        work.push_back(from);
      }
    }
  }
  return {times.begin(), times.end()};
}

std::expected<ProvenanceNeighborhood, ProvenanceNeighborhoodError>
ProvenanceNeighborhoodExtractor::extract_neighborhood(ProvenanceNeighborhoodSeed seed, std::uint32_t radius) const {
  using SeedKind = ProvenanceNeighborhoodSeed::Kind;
  using ErrorKind = ProvenanceNeighborhoodError::Kind;
  const IdMap* map = nullptr;
  ErrorKind missing = ErrorKind::MissingFact;
  switch (seed.kind) {
    case SeedKind::Fact:
      map = &fact_nodes_;
      missing = ErrorKind::MissingFact;
      break;
    case SeedKind::Intent:
      map = &intent_nodes_;
      missing = ErrorKind::MissingIntent;
      break;
    case SeedKind::Contradiction:
      map = &contradiction_nodes_;
      missing = ErrorKind::MissingContradiction;
      break;
    case SeedKind::Invariant:
      map = &invariant_nodes_;
      missing = ErrorKind::MissingInvariantViolation;
      break;
    case SeedKind::Observation:
      map = &observation_nodes_;
      missing = ErrorKind::MissingObservation;
      break;
  }
  const auto centre = map->find(seed.id);
  if (centre == map->end()) return std::unexpected(ProvenanceNeighborhoodError{missing, seed.id});
  const std::string center_node_id = centre->second;

  // Upstream closure: every node from which the centre can be reached.
  std::set<std::string, std::less<>> selected{center_node_id};
  std::vector<std::string> work{center_node_id};
  while (!work.empty()) {
    const std::string current = std::move(work.back());
    work.pop_back();
    if (auto in = incoming_edges_.find(current); in != incoming_edges_.end()) {
      for (std::size_t index : in->second) {
        const std::string& from = edges_[index].from;
        if (selected.insert(from).second) work.push_back(from);
      }
    }
  }

  // Widen by `radius` hops in either direction, measured from the whole closure.
  std::deque<std::pair<std::string, std::uint32_t>> queue;
  for (const auto& id : selected) queue.emplace_back(id, 0);
  while (!queue.empty()) {
    auto [current, depth] = std::move(queue.front());
    queue.pop_front();
    if (depth >= radius) continue;
    auto adjacent = adjacent_edges_.find(current);
    if (adjacent == adjacent_edges_.end()) continue;
    for (std::size_t index : adjacent->second) {
      const auto& e = edges_[index];
      const std::string& other = e.from == current ? e.to : e.from;
      if (selected.insert(other).second) queue.emplace_back(other, depth + 1);
    }
  }

  std::set<std::size_t> edge_indexes;
  for (const auto& id : selected) {
    auto adjacent = adjacent_edges_.find(id);
    if (adjacent == adjacent_edges_.end()) continue;
    for (std::size_t index : adjacent->second) {
      if (selected.contains(edges_[index].from) && selected.contains(edges_[index].to)) edge_indexes.insert(index);
    }
  }

  const NumberedGraph graph = number_graph();
  std::vector<std::uint32_t> stamp(nodes_.size(), 0);
  std::uint32_t generation = 0;

  ProvenanceNeighborhood out;
  out.radius = radius;
  out.seed = std::move(seed);
  out.center_node_id = center_node_id;
  for (const auto& id : selected) {
    auto node = nodes_.find(id);
    if (node == nodes_.end()) continue;
    ProvenanceNeighborhoodNode copy = node->second;
    const auto times = collect_observed_at_values(graph, graph.number.find(id)->second, stamp, ++generation);
    if (!times.empty()) {
      ProvenanceTimeMetadata t;
      t.first_observed_at = times.front();
      t.latest_observed_at = times.back();
      t.source_observation_count = times.size();
      if (t.first_observed_at != t.latest_observed_at) t.observed_at_span = ObservedAtSpan{times.front(), times.back()};
      copy.time = std::move(t);
    }
    out.nodes.push_back(std::move(copy));
  }
  // Insertion order first, then a stable sort by the edge text: equal texts keep insertion order.
  for (std::size_t index : edge_indexes) out.edges.push_back(edges_[index]);
  std::stable_sort(out.edges.begin(), out.edges.end(),
                   [](const auto& a, const auto& b) { return edge_sort_text(a) < edge_sort_text(b); });
  return out;
}

std::expected<ProvenanceNeighborhood, ProvenanceNeighborhoodError> extract_neighborhood(
    const evaluator::EvaluatorCheckpointState& state, const std::vector<store::StoredObservation>& observations,
    const InvariantSupports& invariant_supports, ProvenanceNeighborhoodSeed seed, std::uint32_t radius) {
  const ProvenanceNeighborhoodExtractor extractor(state, observations, invariant_supports);
  return extractor.extract_neighborhood(std::move(seed), radius);
}

}  // namespace tesmar::shell::provenance
