// The evaluation driver: checks, strata, compilation, the per-stratum fixpoint with
// assertion and retraction rules, and the canonical result.
#include "shadow/evaluator/evaluator.hpp"

namespace tesmar::shadow::evaluator {
namespace {

using namespace syntax;
using Origins = std::map<std::string, RelationOrigin, std::less<>>;

constexpr std::uint64_t kRoundLimit = 257;

struct CompiledStratum {
  std::vector<std::string> relations;
  std::vector<std::size_t> rules;
};

const AggregateExpr* aggregate_of(const Clause& c) {
  if (auto* as = std::get_if<clause::Assignment>(&c)) return std::get_if<AggregateExpr>(&as->expression);
  if (auto* ac = std::get_if<clause::AggregateComparison>(&c)) return &ac->left;
  return nullptr;
}

Result<Tuple> head_tuple(const CompiledRule& rule, const EvalRow& row) {
  Tuple out;
  for (const auto& t : rule.head.terms) {
    if (auto* lit = std::get_if<term::Literal>(&t)) {
      out.push_back(literal_value(lit->value));
    } else if (auto* v = std::get_if<term::Variable>(&t)) {
      const auto it = row.bindings.find(v->name);
      if (it == row.bindings.end()) return std::unexpected(EvaluationError::unbound(rule.id, v->name));
      out.push_back(it->second);
    } else {
      return std::unexpected(EvaluationError::of(EvaluationError::Kind::WildcardInHead, rule.head.name));
    }
  }
  return out;
}

// Evaluates one rule against `view` and files its tuples and justifications in `into`.
Result<void> fire_rule(const CompiledRule& rule, const RelationValues& view, const AtomIndex& atoms,
                       const HelperRegistry& helpers, SupportMap& into) {
  auto rows = evaluate_body_rows(rule.id, rule.body, view, atoms, helpers);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const auto& row : *rows) {
    auto head = head_tuple(rule, row);
    if (!head) return std::unexpected(std::move(head.error()));
    auto key = tuple_key(*head);
    if (!key) return std::unexpected(std::move(key.error()));
    auto justification = build_rule_justification(rule, *head, row);
    TupleMap& tuples = into[rule.head.name];
    auto it = tuples.find(*key);
    if (it == tuples.end()) it = tuples.emplace(*key, TupleSupport{*head, {}}).first;
    std::string jkey = provenance_key(justification);
    it->second.justifications.insert_or_assign(std::move(jkey), std::move(justification));
  }
  return {};
}

SupportMap empty_supports(const std::vector<std::string>& relations) {
  SupportMap out;
  for (const auto& r : relations) out.emplace(r, TupleMap{});
  return out;
}

}  // namespace

Result<EvaluationResult> evaluate_atom_inputs_with_helpers(const std::vector<AtomInput>& atom_inputs,
                                                           const std::vector<TypedAtomRow>& rows,
                                                           const Program& program, const HelperRegistry& helpers) {
  using K = EvaluationError::Kind;
  // 1. Relation declarations.
  ArityMap arity;
  Origins origins;
  std::vector<std::string> names;
  for (const auto& d : program.relations) {
    if (d.origin == RelationOrigin::Derived && d.name.starts_with("atom.")) {
      return std::unexpected(EvaluationError::of(K::InvalidAtomRelation, d.name,
                                                 "runtime atom metadata must be declared as an atom relation"));
    }
    if (d.origin == RelationOrigin::Atom) {
      const std::string_view n = d.name;
      if (!n.starts_with("source.") && !n.starts_with("candidate.") && !n.starts_with("proposal.") &&
          !n.starts_with("atom.")) {
        return std::unexpected(EvaluationError::of(
            K::InvalidAtomRelation, d.name,
            "atom relations must use source.*, candidate.*, proposal.*, or reserved runtime atom.*"));
      }
      if (d.fields.empty() || d.fields[0].name != "atom_id" || d.fields[0].ty != ScalarType::Text) {
        return std::unexpected(
            EvaluationError::of(K::InvalidAtomRelation, d.name, "first field must be atom_id: text"));
      }
    }
    if (!arity.emplace(d.name, d.fields.size()).second) {
      return std::unexpected(EvaluationError::of(K::DuplicateRelation, d.name));
    }
    origins.emplace(d.name, d.origin);
    names.push_back(d.name);
  }
  // 2. Helper references.
  const auto check_helpers = [&](const std::vector<Clause>& body) -> Result<void> {
    for (const auto& name : helper_references_from_clauses(body)) {
      if (!helpers.contains(name)) {
        return std::unexpected(
            EvaluationError::of_helper(helper::HelperError{helper::HelperError::Kind::NotRegistered, name, {}}));
      }
    }
    return {};
  };
  for (const auto& r : program.rules) {
    if (auto ok = check_helpers(r.body); !ok) return std::unexpected(std::move(ok.error()));
  }
  for (const auto& i : program.invariants) {
    if (auto ok = check_helpers(i.body); !ok) return std::unexpected(std::move(ok.error()));
  }
  // 3, 4. Rule heads and bodies, invariant bodies.
  for (const auto& r : program.rules) {
    if (auto ok = validate_relation_atom(r.head, arity, "rule head '" + r.head.name + "'"); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    for (const auto& c : r.body) {
      if (auto ok = validate_clause_signature(c, arity, r.head.name); !ok)
        return std::unexpected(std::move(ok.error()));
    }
    if (origins.find(r.head.name)->second == RelationOrigin::Atom) {
      return std::unexpected(
          EvaluationError::of(K::InvalidAtomRelation, r.head.name,
                              "atom relations are mapper/runtime EDB inputs and cannot be rule heads"));
    }
  }
  for (const auto& inv : program.invariants) {
    for (const auto& c : inv.body) {
      if (auto ok = validate_clause_signature(c, arity, "invariant '" + inv.name + "'"); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
    }
  }
  // 5. Dependency edges.
  std::vector<DependencyEdge> edges;
  for (const auto& r : program.rules) {
    for (const auto& c : r.body) {
      if (auto* rel = std::get_if<clause::Relation>(&c)) {
        edges.push_back({r.head.name, rel->atom.name, DependencyEdge::Kind::Positive});
      } else if (auto* neg = std::get_if<clause::NegatedRelation>(&c)) {
        edges.push_back({r.head.name, neg->atom.name, DependencyEdge::Kind::Negated});
      } else if (const AggregateExpr* agg = aggregate_of(c)) {
        edges.push_back({r.head.name, agg->source.relation, DependencyEdge::Kind::Aggregated});
      }
    }
  }
  // 6. No aggregate may reach its own rule's head over positive and aggregate edges.
  Graph graph;
  for (const auto& e : edges) {
    if (e.kind != DependencyEdge::Kind::Negated) graph[e.head].push_back(e.body);
  }
  for (const auto& e : edges) {
    if (e.kind != DependencyEdge::Kind::Aggregated) continue;
    std::vector<std::string> stack{e.body};
    std::set<std::string, std::less<>> visited;
    while (!stack.empty()) {
      std::string top = std::move(stack.back());
      stack.pop_back();
      if (top == e.head) return std::unexpected(EvaluationError::of(K::RecursiveAggregate, e.head, e.body));
      if (!visited.insert(top).second) continue;
      if (auto it = graph.find(top); it != graph.end()) {
        for (const auto& s : it->second) stack.push_back(s);
      }
    }
  }
  // 7, 8. Strata and compilation.
  auto strata = compute_relation_strata(arity, edges);
  if (!strata) return std::unexpected(std::move(strata.error()));
  auto compiled = compile_rules(program.rules, *strata);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  const auto invariants = compile_invariants(program.invariants);
  // 9. Strata in ascending number.
  std::map<std::uint64_t, CompiledStratum> grouped;
  for (const auto& n : names) {
    if (origins.find(n)->second == RelationOrigin::Atom) continue;
    if (auto s = strata->find(n); s != strata->end()) grouped[s->second].relations.push_back(n);
  }
  for (std::size_t i = 0; i < compiled->size(); ++i) grouped[(*compiled)[i].stratum].rules.push_back(i);
  // 10. Atom index.
  AtomIndex atoms;
  for (const auto& a : atom_inputs) atoms[a.predicate].push_back(AtomOccurrence{a.observation_ref, a.value});
  // 11. Typed atom rows.
  SupportMap atom_supports;
  for (const auto& n : names) {
    if (origins.find(n)->second == RelationOrigin::Atom) atom_supports.emplace(n, TupleMap{});
  }
  for (const auto& row : rows) {
    const auto o = origins.find(row.relation);
    if (o == origins.end())
      return std::unexpected(EvaluationError::of(K::UndeclaredRelation, "typed atom input", row.relation));
    if (o->second == RelationOrigin::Derived) {
      return std::unexpected(
          EvaluationError::of(K::InvalidAtomRelation, row.relation, "typed atom input targets a derived relation"));
    }
    auto key = tuple_key(row.values);
    if (!key) return std::unexpected(std::move(key.error()));
    atom_supports[row.relation].try_emplace(*key, TupleSupport{row.values, {}});
  }
  // 12. Support maps.
  SupportMap relation_supports = empty_supports(names);
  apply_relation_supports(relation_supports, atom_supports);
  SupportMap working = empty_supports(names);
  SupportMap assertion_supports = empty_supports(names);
  SupportMap retraction_supports = empty_supports(names);
  // 13. Strata, each to its fixpoint.
  std::uint64_t stratum_index = 0;
  for (const auto& [number, stratum] : grouped) {
    std::uint64_t round = 1;
    while (true) {
      SupportMap fresh = empty_supports(stratum.relations);
      const RelationValues view = relation_values_for_stratum(relation_supports, working, stratum.relations);
      for (const std::size_t i : stratum.rules) {
        const CompiledRule& rule = (*compiled)[i];
        if (rule.mutation) continue;
        if (auto ok = fire_rule(rule, view, atoms, helpers, fresh); !ok) return std::unexpected(std::move(ok.error()));
      }
      SupportMap previous;
      for (const auto& r : stratum.relations) {
        if (auto it = working.find(r); it != working.end()) previous.emplace(r, it->second);
      }
      const bool converged = fresh == previous;
      apply_relation_supports(working, fresh);
      if (converged) break;
      if (++round == kRoundLimit) return std::unexpected(EvaluationError::non_convergence(stratum_index, kRoundLimit));
    }
    const RelationValues view = relation_values_for_stratum(relation_supports, working, stratum.relations);
    SupportMap asserted = empty_supports(stratum.relations);
    SupportMap retracted = empty_supports(stratum.relations);
    for (const std::size_t i : stratum.rules) {
      const CompiledRule& rule = (*compiled)[i];
      if (!rule.mutation) continue;
      SupportMap& into = *rule.mutation == Mutation::Assert ? asserted : retracted;
      if (auto ok = fire_rule(rule, view, atoms, helpers, into); !ok) return std::unexpected(std::move(ok.error()));
    }
    const SupportMap visible = merge_visible_supports(working, asserted, retracted, stratum.relations);
    apply_relation_supports(relation_supports, visible);
    apply_relation_supports(assertion_supports, asserted);
    apply_relation_supports(retraction_supports, retracted);
    ++stratum_index;
  }
  // 14. Result.
  EvaluationResult result;
  const SupportMap merged = merge_provenance_supports(relation_supports, assertion_supports, retraction_supports);
  const RelationValues final_view = supports_to_relation_values(relation_supports);
  result.facts = materialize_facts(relation_supports, origins, false);
  result.intents = materialize_facts(relation_supports, origins, true);
  result.rejected_attempts = materialize_rejected_attempts(assertion_supports, retraction_supports);
  auto assertions = materialize_mutations(assertion_supports, merged, Mutation::Assert);
  if (!assertions) return std::unexpected(std::move(assertions.error()));
  result.assertions = std::move(*assertions);
  auto retractions = materialize_mutations(retraction_supports, merged, Mutation::Retract);
  if (!retractions) return std::unexpected(std::move(retractions.error()));
  result.retractions = std::move(*retractions);
  auto violations = evaluate_invariants(invariants, final_view, atoms, helpers);
  if (!violations) return std::unexpected(std::move(violations.error()));
  result.invariant_violations = std::move(*violations);
  result.justifications = materialize_provenance_justifications(relation_supports);
  result.relation_strata = *strata;
  canonicalize_result(result);
  return result;
}

Result<EvaluationResult> evaluate_typed_atom_rows(const std::vector<TypedAtomRow>& rows, const Program& program) {
  static const HelperRegistry kEmpty;
  return evaluate_atom_inputs_with_helpers({}, rows, program, kEmpty);
}

}  // namespace tesmar::shadow::evaluator
