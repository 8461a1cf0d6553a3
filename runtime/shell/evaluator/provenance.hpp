// Provenance: the edges that tie facts, intents and contradictions to the rules, witnesses
// and mutations behind them; the flat justification list of the shadow replay; the
// observation references that support a mutated tuple (followed transitively through the
// supports, with an explicit stack so long chains cannot exhaust the native one); and the
// provenance graph export of a checkpoint state.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/evaluator/records.hpp"
#include "shell/evaluator/state.hpp"
#include "shell/evaluator/supports.hpp"

namespace tesmar::shell::evaluator {

// "relation:tuple key" to the sorted observation references of that support.
using ObservationRefMemo = std::map<std::string, std::vector<std::string>, std::less<>>;

Eval<std::vector<ProvenanceEdge>> materialize_provenance(const RelationSupports& visible,
                                                         const std::vector<MaterializedContradiction>& contradictions,
                                                         const std::vector<MutationRecord>& assertions,
                                                         const std::vector<MutationRecord>& retractions);
std::vector<ProvenanceRuleJustification> materialize_provenance_justifications(const RelationSupports& supports);
Eval<std::vector<std::string>> collect_support_observation_refs(const std::string& relation, const std::string& key,
                                                                const RelationSupports& supports,
                                                                ObservationRefMemo& memo,
                                                                std::set<std::string, std::less<>>& visiting);

struct ProvenanceGraphExport {
  std::uint64_t observation_head = 0;
  std::vector<MaterializedFact> facts;
  std::vector<MaterializedFact> intents;
  std::vector<MaterializedContradiction> contradictions;
  std::vector<MutationRecord> assertions;
  std::vector<MutationRecord> retractions;
  std::vector<ProvenanceEdge> edges;
  friend bool operator==(const ProvenanceGraphExport&, const ProvenanceGraphExport&) = default;

  // A generic JSON value: every object's keys in ascending order.
  json::Value to_json_value() const;
};

ProvenanceGraphExport provenance_graph_export(const EvaluatorCheckpointState& state);

}  // namespace tesmar::shell::evaluator
