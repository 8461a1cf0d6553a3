// Program compilation: checks the relation declarations and every relation a rule reads,
// stratifies the relation dependency graph (positive cycles collapse into one component;
// negation and aggregation through a cycle are refused), and compiles each rule (id, clause
// order, seeded-join plan) and invariant. The runtime compiles each app's program once.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/evaluator/error.hpp"
#include "shell/evaluator/ontology.hpp"
#include "shell/evaluator/planning.hpp"

namespace tesmar::shell::evaluator {

enum class DependencyKind { Positive, Negative, Aggregate };

struct DependencyEdge {
  std::string from;  // the rule's head relation
  std::string to;    // the relation the clause reads
  DependencyKind kind = DependencyKind::Positive;
};

struct CompiledRule {
  std::string rule_id;
  OntologyRelationAtom head;
  std::vector<OntologyClause> body;
  CompiledRulePlan plan;
  std::uint32_t stratum = 0;
  std::optional<OntologyMutation> mutation;
  std::optional<EvaluatorRuleShape> shape;
};

struct CompiledInvariant {
  std::string invariant_id;
  std::string name;
  std::vector<std::string> parameters;
  std::vector<OntologyClause> body;
};

struct CompiledStratum {
  std::vector<std::string> relations;  // derived relations, in declaration order
  std::vector<std::size_t> rules;      // indexes into CompiledProgram::rules, ascending
};

using ArityMap = std::map<std::string, std::size_t, std::less<>>;

struct CompiledProgram {
  std::vector<std::string> relation_names;
  std::vector<CompiledRule> rules;
  std::vector<CompiledInvariant> invariants;
  std::vector<CompiledStratum> strata;
  std::map<std::string, OntologyRelationDecl, std::less<>> relations;
  std::map<std::string, std::vector<OntologyFieldDecl>, std::less<>> relation_fields;
  std::map<std::string, std::uint32_t, std::less<>> relation_strata;

  static std::expected<CompiledProgram, EvaluatorBuildError> compile_with_options(
      OntologyProgram program, bool plan_bodies, const std::vector<EvaluatorRuleShape>& rule_shapes);
};

std::expected<void, EvaluatorBuildError> validate_head_arity(const ArityMap& arities, std::string_view relation,
                                                             std::size_t arity);

}  // namespace tesmar::shell::evaluator
