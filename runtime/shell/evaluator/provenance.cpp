#include "shell/evaluator/provenance.hpp"

#include <algorithm>

#include "core/json/writer.hpp"
#include "shell/evaluator/ids.hpp"

namespace tesmar::shell::evaluator {
namespace {

std::string relation_value_key(std::string_view relation, const CanonicalValue& value) {
  json::Writer w(json::Layout::Compact);
  w.begin_array();
  w.string(relation);
  value.write_json(w);
  w.end_array();
  return w.take_text();
}

// The kind and source id of the edge a witness gives.
std::pair<std::string_view, const std::string*> witness_source(const ProvenanceWitnessDetail& detail) {
  switch (detail.index()) {
    case 0:
      return {"fact", &std::get<RelationWitness>(detail).fact_id};
    case 1:
      return {"atom_row", &std::get<AtomRowWitness>(detail).atom_id};
    case 2:
      return {"atom_batch", &std::get<AtomWitness>(detail).batch_id};
    case 3:
      return {"negation", &std::get<NegatedRelationWitness>(detail).negation_id};
    case 4:
      return {"negation", &std::get<NegatedAtomWitness>(detail).negation_id};
    case 5:
      return {"helper", &std::get<HelperCallWitness>(detail).helper_id};
    default:
      return {"aggregate", &std::get<AggregateWitness>(detail).aggregate_id};
  }
}

std::string support_key(std::string_view relation, std::string_view tuple) {
  std::string key(relation);
  key += ':';
  key += tuple;
  return key;
}

// The supports one support refers to, and the observation references it names directly.
struct Reach {
  std::vector<std::pair<std::string, std::string>> children;  // (relation, tuple key)
  std::set<std::string> refs;
};

Reach reach_of(const RelationSupports& supports, const std::string& relation, const std::string& key) {
  Reach reach;
  auto entry = supports.find(relation);
  if (entry == supports.end()) return reach;
  auto support = entry->second.find(key);
  if (support == entry->second.end()) return reach;
  auto tuple_of = [](const CanonicalValue& v) { return Tuple(v.as_array().begin(), v.as_array().end()); };
  for (const auto& [id, justification] : support->second.justifications) {
    for (const auto& witness : justification.clause_witnesses) {
      const auto& d = witness.detail;
      if (const auto* r = std::get_if<RelationWitness>(&d)) {
        if (r->tuple.kind() == CanonicalValue::Kind::Array)
          reach.children.emplace_back(r->relation, tuple_key(tuple_of(r->tuple)));
      } else if (const auto* row = std::get_if<AtomRowWitness>(&d)) {
        reach.refs.insert(row->observation_ref);
      } else if (const auto* atom = std::get_if<AtomWitness>(&d)) {
        reach.refs.insert(atom->observation_ref);
      } else if (const auto* aggregate = std::get_if<AggregateWitness>(&d)) {
        for (const auto& t : aggregate->contributing_tuples) {
          if (t.kind() == CanonicalValue::Kind::Array)
            reach.children.emplace_back(aggregate->relation, tuple_key(tuple_of(t)));
        }
      }
    }
  }
  return reach;
}

}  // namespace

Eval<std::vector<ProvenanceEdge>> materialize_provenance(const RelationSupports& visible,
                                                         const std::vector<MaterializedContradiction>& contradictions,
                                                         const std::vector<MutationRecord>& assertions,
                                                         const std::vector<MutationRecord>& retractions) {
  std::map<std::string, std::string> asserted;
  for (const auto& a : assertions) asserted[relation_value_key(a.relation, a.value)] = a.mutation_id;
  std::map<std::string, std::string> retracted;
  for (const auto& r : retractions) retracted[relation_value_key(r.relation, r.value)] = r.mutation_id;
  std::vector<ProvenanceEdge> edges;
  for (const auto& [relation, entry] : visible) {
    for (const auto& [key, support] : entry) {
      const std::string derived = fact_id(relation, support.tuple);
      for (const auto& [id, justification] : support.justifications) {
        edges.push_back({derived, 0, "rule", justification.rule_id, id, justification});
        for (const auto& witness : justification.clause_witnesses) {
          auto [kind, source] = witness_source(witness.detail);
          edges.push_back({derived, 0, std::string(kind), *source, id, std::nullopt});
        }
      }
    }
  }
  for (const auto& c : contradictions) {
    const std::string key = relation_value_key(c.relation, c.value);
    if (auto it = asserted.find(key); it != asserted.end()) {
      edges.push_back({c.contradiction_id, 0, "assertion", it->second, std::nullopt, std::nullopt});
    }
    if (auto it = retracted.find(key); it != retracted.end()) {
      edges.push_back({c.contradiction_id, 0, "retraction", it->second, std::nullopt, std::nullopt});
    }
  }
  return edges;
}

std::vector<ProvenanceRuleJustification> materialize_provenance_justifications(const RelationSupports& supports) {
  std::vector<ProvenanceRuleJustification> all;
  for (const auto& [relation, entry] : supports) {
    for (const auto& [key, support] : entry) {
      for (const auto& [id, justification] : support.justifications) all.push_back(justification);
    }
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.justification_id < b.justification_id; });
  all.erase(std::unique(all.begin(), all.end(),
                        [](const auto& a, const auto& b) { return a.justification_id == b.justification_id; }),
            all.end());
  return all;
}

Eval<std::vector<std::string>> collect_support_observation_refs(const std::string& relation, const std::string& key,
                                                                const RelationSupports& supports,
                                                                ObservationRefMemo& memo,
                                                                std::set<std::string, std::less<>>& visiting) {
  // One frame per support being collected; a child is visited when its parent reaches it,
  // exactly as a depth-first recursion would, so memo and cycle answers are the same.
  struct Frame {
    std::string key;
    Reach reach;
    std::size_t next = 0;
  };
  const std::string root = support_key(relation, key);
  if (auto it = memo.find(root); it != memo.end()) return it->second;
  if (!visiting.insert(root).second) return std::vector<std::string>{};
  std::vector<Frame> stack;
  stack.push_back({root, reach_of(supports, relation, key)});
  std::vector<std::string> result;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next < frame.reach.children.size()) {
      const auto& [child_relation, child_tuple] = frame.reach.children[frame.next++];
      std::string child = support_key(child_relation, child_tuple);
      if (auto it = memo.find(child); it != memo.end()) {
        frame.reach.refs.insert(it->second.begin(), it->second.end());
        continue;
      }
      if (!visiting.insert(child).second) continue;
      Reach reach = reach_of(supports, child_relation, child_tuple);
      stack.push_back({std::move(child), std::move(reach)});
      continue;
    }
    std::vector<std::string> refs(frame.reach.refs.begin(), frame.reach.refs.end());
    visiting.erase(frame.key);
    memo[frame.key] = refs;
    stack.pop_back();
    if (stack.empty()) {
      result = std::move(refs);
    } else {
      stack.back().reach.refs.insert(refs.begin(), refs.end());
    }
  }
  return result;
}

json::Value ProvenanceGraphExport::to_json_value() const {
  json::Writer w = json::Writer::tree();
  auto list = [&](std::string_view key, const auto& items) {
    w.key(key);
    w.begin_array();
    for (const auto& item : items) write_json(w, item);
    w.end_array();
  };
  w.begin_object();
  w.key("observation_head");
  w.unsigned_integer(observation_head);
  list("facts", facts);
  list("intents", intents);
  list("contradictions", contradictions);
  list("assertions", assertions);
  list("retractions", retractions);
  list("edges", edges);
  w.end_object();
  return w.take_value();
}

ProvenanceGraphExport provenance_graph_export(const EvaluatorCheckpointState& state) {
  return {state.observation_head, state.facts,       state.intents,         state.contradictions,
          state.assertions,       state.retractions, state.provenance_edges};
}

}  // namespace tesmar::shell::evaluator
