#include "shell/evaluator/materialize.hpp"

#include <algorithm>
#include <set>

#include "core/error/try.hpp"
#include "core/json/writer.hpp"
#include "shell/evaluator/ids.hpp"
#include "shell/evaluator/provenance.hpp"

namespace tesmar::shell::evaluator {
namespace {

CanonicalValue array_of(const Tuple& tuple) {
  return CanonicalValue(CanonicalValue::Array(tuple.begin(), tuple.end()));
}

std::vector<std::string> sorted_unique(std::vector<std::string> items) {
  std::stable_sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

// ["relation", value]: the key pairing a mutation with its counterpart.
std::string relation_value_key(std::string_view relation, const CanonicalValue& value) {
  core::json::Writer w(core::json::Layout::Compact);
  w.begin_array();
  w.string(relation);
  value.write_json(w);
  w.end_array();
  return w.take_text();
}

}  // namespace

Eval<Tuple> materialize_head_tuple(std::string_view rule_id, std::string_view relation, const FieldDecls& fields,
                                   const std::vector<OntologyTerm>& terms, const EvalRow& row) {
  Tuple tuple;
  tuple.reserve(terms.size());
  for (const auto& term : terms) {
    switch (term.kind) {
      case OntologyTermKind::Variable: {
        auto it = row.bindings.find(term.name);
        if (it == row.bindings.end()) return std::unexpected(unbound_variable(rule_id, term.name));
        tuple.push_back(it->second);
        break;
      }
      case OntologyTermKind::Wildcard:
        return std::unexpected(EvaluatorReplayError::make(EvaluatorReplayError::Kind::WildcardInHead,
                                                          {std::string(rule_id), std::string(relation)}));
      case OntologyTermKind::Literal: {
        auto value = TESMAR_TRY(literal_to_value(term.value));
        tuple.push_back(std::move(value));
        break;
      }
    }
  }
  auto declared = fields.find(relation);
  if (declared == fields.end()) return std::unexpected(not_materialized(rule_id, relation));
  TESMAR_TRY(validate_relation_tuple(rule_id, relation, declared->second, tuple));
  return tuple;
}

Eval<std::vector<MaterializedFact>> materialize_facts(const RelationSupports& visible, const RelationDecls& relations,
                                                      bool intents) {
  std::vector<MaterializedFact> out;
  for (const auto& [name, entry] : visible) {
    auto decl = relations.find(name);
    if (decl == relations.end() || decl->second.origin == OntologyRelationOrigin::Atom) continue;
    if (name.starts_with("intent.") != intents) continue;
    for (const auto& [key, support] : entry)
      out.push_back({fact_id(name, support.tuple), name, array_of(support.tuple)});
  }
  return out;
}

Eval<std::vector<MutationRecord>> materialize_mutations(const RelationSupports& supports,
                                                        const RelationSupports& provenance, OntologyMutation kind) {
  ObservationRefMemo memo;
  std::vector<MutationRecord> out;
  for (const auto& [name, entry] : supports) {
    for (const auto& [key, support] : entry) {
      MutationRecord record;
      record.value = array_of(support.tuple);
      std::vector<std::string> rule_ids;
      for (const auto& [id, justification] : support.justifications) rule_ids.push_back(justification.rule_id);
      record.rule_ids = sorted_unique(std::move(rule_ids));
      std::string text = "[";
      text += json::quote(word(kind));
      text += ',';
      json::append_quoted(text, name);
      text += ',';
      text += tuple_key(support.tuple);
      text += ']';
      record.mutation_id = hash_bytes(tag::kMutation, text);
      record.relation = name;
      record.mutation = kind;
      std::set<std::string, std::less<>> visiting;
      auto refs =
          TESMAR_TRY(collect_support_observation_refs(name, tuple_key(support.tuple), provenance, memo, visiting));
      record.observation_refs = std::move(refs);
      out.push_back(std::move(record));
    }
  }
  return out;
}

Eval<std::vector<MaterializedContradiction>> materialize_contradictions(
    const std::vector<MutationRecord>& assertions, const std::vector<MutationRecord>& retractions) {
  std::map<std::string, const MutationRecord*> retracted;
  for (const auto& r : retractions) retracted[relation_value_key(r.relation, r.value)] = &r;
  std::vector<MaterializedContradiction> out;
  for (const auto& a : assertions) {
    const std::string key = relation_value_key(a.relation, a.value);
    auto it = retracted.find(key);
    if (it == retracted.end()) continue;
    const MutationRecord& r = *it->second;
    MaterializedContradiction c;
    c.contradiction_id = hash_bytes(tag::kContradiction, key);
    c.relation = a.relation;
    c.value = a.value;
    std::vector<std::string> rule_ids = a.rule_ids;
    rule_ids.insert(rule_ids.end(), r.rule_ids.begin(), r.rule_ids.end());
    c.rule_ids = sorted_unique(std::move(rule_ids));
    std::vector<std::string> refs = a.observation_refs;
    refs.insert(refs.end(), r.observation_refs.begin(), r.observation_refs.end());
    c.observation_refs = sorted_unique(std::move(refs));
    c.assertions = {a};
    c.retractions = {r};
    out.push_back(std::move(c));
  }
  return out;
}

Eval<std::string> invariant_parameter_value(const std::vector<std::string>& parameters, const Bindings& bindings) {
  core::json::Writer w(core::json::Layout::Compact);
  w.begin_array();
  for (const auto& name : parameters) {
    auto it = bindings.find(name);
    if (it == bindings.end()) return std::unexpected(unbound_variable("invariant", name));
    it->second.write_json(w);
  }
  w.end_array();
  return w.take_text();
}

Eval<std::vector<InvariantViolation>> evaluate_invariants(const std::vector<CompiledInvariant>& invariants,
                                                          const RelationValues& values, const AtomIndex& atoms,
                                                          const AtomRowOccurrences& occurrences,
                                                          const HelperRegistry& helpers) {
  std::vector<InvariantViolation> out;
  JoinIndexes indexes;
  for (const auto& invariant : invariants) {
    std::set<std::string> candidates;
    if (invariant.parameters.empty()) {
      candidates.insert("[]");
    } else {
      for (const auto& clause : invariant.body) {
        const std::string* relation = nullptr;
        const std::vector<OntologyTerm>* terms = nullptr;
        if (const auto* atom = std::get_if<OntologyRelationAtom>(&clause)) {
          relation = &atom->name;
          terms = &atom->terms;
        } else if (const auto* assignment = std::get_if<OntologyAssignment>(&clause)) {
          if (const auto* aggregate = std::get_if<OntologyAggregateExpr>(&assignment->expression)) {
            relation = &aggregate->source.relation;
            terms = &aggregate->source.terms;
          }
        } else if (const auto* comparison = std::get_if<OntologyAggregateComparison>(&clause)) {
          relation = &comparison->left.source.relation;
          terms = &comparison->left.source.terms;
        }
        if (!relation) continue;
        auto tuples = values.find(*relation);
        if (tuples == values.end()) continue;
        for (const auto& [key, tuple] : tuples->second) {
          auto bindings = unify_terms({}, *terms, tuple);
          if (!bindings) continue;
          auto candidate = TESMAR_TRY(invariant_parameter_value(invariant.parameters, *bindings));
          candidates.insert(std::move(candidate));
        }
      }
    }
    const BodyContext context{invariant.invariant_id, values, atoms, occurrences, helpers, &indexes};
    auto rows = TESMAR_TRY(evaluate_body_rows(context, invariant.body));
    std::set<std::string> satisfied;
    for (const auto& row : rows) {
      auto key = TESMAR_TRY(invariant_parameter_value(invariant.parameters, row.bindings));
      satisfied.insert(std::move(key));
    }
    for (const auto& candidate : candidates) {
      if (satisfied.contains(candidate)) continue;
      auto parameters = CanonicalValue::from_json(candidate);
      if (!parameters) return std::unexpected(EvaluatorReplayError::encode(json::message(parameters.error())));
      std::string text = "[";
      json::append_quoted(text, invariant.name);
      text += ',';
      text += parameters->to_json();
      text += ']';
      out.push_back({hash_bytes(tag::kInvariantViolation, text), invariant.name, std::move(*parameters)});
    }
  }
  return out;
}

}  // namespace tesmar::shell::evaluator
