// Rule justifications: why a head tuple holds. One per distinct derivation (rule, stratum,
// head, all bindings, sorted clause witnesses), identified by the digest of that content, so
// the same derivation found again in a later round collapses into the same record.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/evaluator/binding.hpp"
#include "shell/evaluator/compile.hpp"
#include "shell/evaluator/witness.hpp"

namespace tesmar::shell::evaluator {

struct ProvenanceRuleJustification {
  std::string justification_id;
  std::string rule_id;
  std::uint64_t stratum = 0;
  Bindings bindings;
  std::string head_relation;
  CanonicalValue head_tuple;  // always an array
  std::vector<ProvenanceClauseWitness> clause_witnesses;
  friend bool operator==(const ProvenanceRuleJustification&, const ProvenanceRuleJustification&) = default;
};

void write_json(core::json::Writer& w, const ProvenanceRuleJustification& justification);
std::string to_json(const ProvenanceRuleJustification& justification,
                    core::json::Layout layout = core::json::Layout::Compact);
std::expected<ProvenanceRuleJustification, core::json::Error> justification_from_json_value(
    const core::json::Value& value);

// The ordinal with at least four digits, a colon, and the witness's compact text.
std::string clause_witness_sort_key(const ProvenanceClauseWitness& witness);
void sort_clause_witnesses(std::vector<ProvenanceClauseWitness>& witnesses);

Eval<ProvenanceRuleJustification> build_rule_justification(const CompiledRule& rule,
                                                           const std::vector<CanonicalValue>& head, const EvalRow& row);

}  // namespace tesmar::shell::evaluator
