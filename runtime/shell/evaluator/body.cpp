#include "shell/evaluator/body.hpp"

#include <algorithm>

#include "core/error/try.hpp"
#include "core/json/writer.hpp"
#include "shell/evaluator/ids.hpp"
#include "shell/evaluator/planning.hpp"
#include "shell/evaluator/seeded.hpp"

namespace tesmar::shell::evaluator {
namespace {

using VK = CanonicalValue::Kind;

CanonicalValue array_of(const Tuple& tuple) {
  return CanonicalValue(CanonicalValue::Array(tuple.begin(), tuple.end()));
}

Eval<CanonicalValue> operand_value(const BodyContext& context, const Bindings& bindings,
                                   const OntologyComparisonOperand& operand) {
  if (const auto* term = std::get_if<OntologyTerm>(&operand)) return resolve_term(context.rule_id, bindings, *term);
  auto outcome = TESMAR_TRY(evaluate_helper_call(context.rule_id, false, 0, bindings,
                                                 std::get<OntologyHelperCall>(operand), context.helpers));
  return std::move(outcome.value);
}

Eval<bool> blocks_tuple(std::string_view rule_id, const Bindings& bindings, const std::vector<OntologyTerm>& terms,
                        const Tuple& tuple) {
  if (tuple.size() != terms.size()) return false;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    auto matches = TESMAR_TRY(matches_term_pattern(rule_id, bindings, terms[i], tuple[i]));
    if (!matches) return false;
  }
  return true;
}

Eval<CanonicalValue> aggregate_value(std::string_view rule_id, const OntologyAggregateExpr& aggregate,
                                     std::uint64_t count, const std::vector<CanonicalValue>& values) {
  const auto& relation = aggregate.source.relation;
  switch (aggregate.op) {
    case OntologyAggregateOp::Count:
      return CanonicalValue(static_cast<long long>(count > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : count));
    case OntologyAggregateOp::Sum: {
      std::int64_t int_sum = 0;
      double float_sum = 0.0;
      bool any_float = false;
      for (const auto& v : values) {
        if (v.kind() == VK::Integer) {
          std::int64_t next = 0;
          if (__builtin_add_overflow(int_sum, v.as_integer(), &next)) next = v.as_integer() > 0 ? INT64_MAX : INT64_MIN;
          int_sum = next;
          float_sum += static_cast<double>(v.as_integer());
        } else if (v.kind() == VK::Float) {
          any_float = true;
          float_sum += v.as_float();
        } else {
          return std::unexpected(EvaluatorReplayError::make(EvaluatorReplayError::Kind::NonNumericAggregate,
                                                            {std::string(rule_id), relation}));
        }
      }
      return any_float ? CanonicalValue(float_sum) : CanonicalValue(static_cast<long long>(int_sum));
    }
    case OntologyAggregateOp::Min:
    case OntologyAggregateOp::Max: {
      if (values.empty()) {
        return std::unexpected(
            EvaluatorReplayError::make(EvaluatorReplayError::Kind::InvalidAggregate, {std::string(rule_id), relation}));
      }
      const CanonicalValue* current = &values.front();
      const auto want =
          aggregate.op == OntologyAggregateOp::Min ? std::strong_ordering::less : std::strong_ordering::greater;
      for (std::size_t i = 1; i < values.size(); ++i) {
        auto ordering = TESMAR_TRY(compare_ordering(values[i], *current));
        if (ordering == want) current = &values[i];
      }
      return *current;
    }
  }
  return CanonicalValue();
}

// Relations this small are scanned: an index would cost more than it saves.
constexpr std::size_t kIndexedRelationSize = 8;

bool holds_float(const CanonicalValue& value) {
  std::vector<const CanonicalValue*> stack{&value};
  while (!stack.empty()) {
    const CanonicalValue* v = stack.back();
    stack.pop_back();
    if (v->kind() == VK::Float) return true;
    if (v->kind() == VK::Array) {
      for (const auto& item : v->as_array()) stack.push_back(&item);
    } else if (v->kind() == VK::Object) {
      for (const auto& [key, item] : v->as_object()) stack.push_back(&item);
    }
  }
  return false;
}

// A cell value that must match and whose canonical text every equal value shares. Floats are
// left out: 0.0 equals -0.0 under a different text.
std::optional<std::pair<std::size_t, CanonicalValue>> exact_seed(const Bindings& bindings,
                                                                 const std::vector<OntologyTerm>& terms) {
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const OntologyTerm& term = terms[i];
    std::optional<CanonicalValue> value;
    if (term.kind == OntologyTermKind::Variable) {
      if (auto it = bindings.find(term.name); it != bindings.end()) value = it->second;
    } else if (term.kind == OntologyTermKind::Literal) {
      if (auto literal = literal_to_value(term.value)) value = std::move(*literal);
    }
    if (value && !holds_float(*value)) return std::pair{i, std::move(*value)};
  }
  return std::nullopt;
}

// The tuple keys of `relation` whose cell at the seed position has the seed's text, or nullptr
// when the relation is scanned instead.
const std::vector<std::string>* indexed_candidates(JoinIndexes* indexes, const std::string& relation,
                                                   const RelationTuples& tuples, const Bindings& bindings,
                                                   const std::vector<OntologyTerm>& terms, bool& no_candidates) {
  no_candidates = false;
  if (!indexes || tuples.size() <= kIndexedRelationSize) return nullptr;
  auto seed = exact_seed(bindings, terms);
  if (!seed) return nullptr;
  auto& per_relation = indexes->positions[relation];
  auto it = per_relation.find(seed->first);
  if (it == per_relation.end()) {
    it = per_relation.emplace(seed->first, build_relation_position_index(tuples, seed->first)).first;
  }
  auto hit = it->second.find(canonical_lookup_key_lossy(seed->second));
  if (hit == it->second.end()) {
    no_candidates = true;
    return nullptr;
  }
  return &hit->second;
}

}  // namespace

EvaluatorReplayError not_materialized(std::string_view rule_id, std::string_view relation) {
  return EvaluatorReplayError::make(EvaluatorReplayError::Kind::NotMaterialized,
                                    {std::string(rule_id), std::string(relation)});
}

Eval<ProvenanceWitnessDetail> relation_witness_detail(const OntologyRelationAtom& atom, const Tuple& tuple,
                                                      const AtomRowOccurrences* occurrences, const Bindings& bindings) {
  const std::string key = tuple_key(tuple);
  Bindings clause_bindings;
  for (const auto& name : variables_in_terms(atom.terms)) {
    if (auto it = bindings.find(name); it != bindings.end()) clause_bindings.emplace(name, it->second);
  }
  if (occurrences) {
    if (auto it = occurrences->find({atom.name, key}); it != occurrences->end()) {
      const auto& o = it->second;
      return AtomRowWitness{
          o.relation,        o.atom_id,        o.observation_ref,         o.mapper, o.mapper_output_digest, o.batch_id,
          array_of(o.tuple), o.field_cell_ids, std::move(clause_bindings)};
    }
  }
  return RelationWitness{atom.name, array_of(tuple), fact_id(atom.name, tuple), std::move(clause_bindings)};
}

Bindings bindings_for_atom(const Bindings& bindings, const OntologyAtomBuiltin& atom) {
  Bindings out;
  for (const OntologyTerm* term : {&atom.observation, &atom.value}) {
    if (!term->is_variable()) continue;
    if (auto it = bindings.find(term->name); it != bindings.end()) out.emplace(term->name, it->second);
  }
  return out;
}

Eval<std::optional<EvalRow>> join_relation_tuple(const BodyContext& context, std::uint32_t ordinal,
                                                 const OntologyRelationAtom& atom, const EvalRow& row,
                                                 const Tuple& tuple) {
  if (tuple.size() != atom.terms.size()) return std::nullopt;
  Bindings bindings = row.bindings;
  if (!unify_terms_in_place(bindings, atom.terms, tuple)) return std::nullopt;
  auto detail = TESMAR_TRY(relation_witness_detail(atom, tuple, &context.occurrences, bindings));
  EvalRow next{row.clause_witnesses, std::move(bindings)};
  next.clause_witnesses.push_back({ordinal, std::move(detail)});
  return next;
}

std::optional<EvalRow> join_atom_occurrence(std::uint32_t ordinal, const OntologyAtomBuiltin& atom, const EvalRow& row,
                                            const AtomOccurrence& occurrence) {
  Bindings bindings = row.bindings;
  const std::vector<OntologyTerm> terms{atom.observation, atom.value};
  const std::vector<CanonicalValue> cells{CanonicalValue(occurrence.observation_ref), occurrence.value};
  if (!unify_terms_in_place(bindings, terms, cells)) return std::nullopt;
  EvalRow next{row.clause_witnesses, {}};
  next.clause_witnesses.push_back({ordinal, AtomWitness{atom.predicate, occurrence.observation_ref, occurrence.value,
                                                        occurrence.batch_id, bindings_for_atom(bindings, atom)}});
  next.bindings = std::move(bindings);
  return next;
}

Eval<std::vector<EvalRow>> evaluate_clause(const BodyContext& context, std::uint32_t ordinal,
                                           const OntologyClause& clause, std::vector<EvalRow> rows) {
  std::vector<EvalRow> next;
  if (const auto* atom = std::get_if<OntologyRelationAtom>(&clause)) {
    auto relation = context.values.find(atom->name);
    if (relation == context.values.end()) return std::unexpected(not_materialized(context.rule_id, atom->name));
    const RelationTuples& tuples = relation->second;
    for (const auto& row : rows) {
      bool none = false;
      if (const auto* keys = indexed_candidates(context.indexes, atom->name, tuples, row.bindings, atom->terms, none)) {
        for (const auto& key : *keys) {
          auto joined = TESMAR_TRY(join_relation_tuple(context, ordinal, *atom, row, tuples.find(key)->second));
          if (joined) next.push_back(std::move(*joined));
        }
        continue;
      }
      if (none) continue;
      for (const auto& [key, tuple] : tuples) {
        auto joined = TESMAR_TRY(join_relation_tuple(context, ordinal, *atom, row, tuple));
        if (joined) next.push_back(std::move(*joined));
      }
    }
    return next;
  }
  if (const auto* builtin = std::get_if<OntologyAtomBuiltin>(&clause)) {
    auto occurrences = context.atoms.find(builtin->predicate);
    if (occurrences == context.atoms.end()) return next;
    for (const auto& row : rows) {
      for (const auto& occurrence : occurrences->second) {
        if (auto joined = join_atom_occurrence(ordinal, *builtin, row, occurrence)) next.push_back(std::move(*joined));
      }
    }
    return next;
  }
  if (const auto* negated = std::get_if<OntologyNegatedRelation>(&clause)) {
    return evaluate_negated_relation_clause(context, ordinal, rows, *negated);
  }
  if (const auto* negated_atom = std::get_if<OntologyNegatedAtomBuiltin>(&clause)) {
    return evaluate_negated_atom_clause(context, ordinal, rows, *negated_atom);
  }
  if (const auto* assignment = std::get_if<OntologyAssignment>(&clause)) {
    return evaluate_assignment_clause(context, ordinal, rows, *assignment);
  }
  if (const auto* aggregate = std::get_if<OntologyAggregateComparison>(&clause)) {
    return evaluate_aggregate_comparison_clause(context, ordinal, rows, *aggregate);
  }
  return evaluate_comparison_clause(context, rows, std::get<OntologyComparison>(clause));
}

Eval<std::vector<EvalRow>> evaluate_body_rows(const BodyContext& context, const std::vector<OntologyClause>& body) {
  std::vector<EvalRow> rows(1);
  for (std::size_t i = 0; i < body.size(); ++i) {
    auto next = TESMAR_TRY(evaluate_clause(context, static_cast<std::uint32_t>(i), body[i], std::move(rows)));
    rows = std::move(next);
    if (rows.empty()) break;
  }
  return rows;
}

Eval<std::vector<EvalRow>> evaluate_rule_rows(const CompiledRule& rule, const RelationValues& values,
                                              const AtomIndex& atoms, const AtomRowOccurrences& occurrences,
                                              const HelperRegistry& helpers, JoinIndexes* indexes) {
  const BodyContext context{rule.rule_id, values, atoms, occurrences, helpers, indexes};
  if (std::holds_alternative<UnplannedPlan>(rule.plan)) return evaluate_body_rows(context, rule.body);
  return evaluate_seeded_rows(context, rule.body, rule.plan);
}

Eval<std::vector<EvalRow>> evaluate_negated_relation_clause(const BodyContext& context, std::uint32_t ordinal,
                                                            const std::vector<EvalRow>& rows,
                                                            const OntologyNegatedRelation& clause) {
  const auto& atom = clause.atom;
  auto relation = context.values.find(atom.name);
  if (relation == context.values.end()) return std::unexpected(not_materialized(context.rule_id, atom.name));
  std::vector<EvalRow> next;
  const RelationTuples& tuples = relation->second;
  for (const auto& row : rows) {
    // Only when no term can fail to match does the walk order not matter, so only then is it
    // narrowed to the indexed candidates.
    const bool resolvable = std::all_of(atom.terms.begin(), atom.terms.end(), [&](const OntologyTerm& term) {
      if (term.kind == OntologyTermKind::Variable) return row.bindings.contains(term.name);
      if (term.kind == OntologyTermKind::Literal) return literal_to_value(term.value).has_value();
      return true;
    });
    bool none = false;
    const std::vector<std::string>* keys =
        resolvable ? indexed_candidates(context.indexes, atom.name, tuples, row.bindings, atom.terms, none) : nullptr;
    bool blocked = false;
    if (keys) {
      for (const auto& key : *keys) {
        auto blocks = TESMAR_TRY(blocks_tuple(context.rule_id, row.bindings, atom.terms, tuples.find(key)->second));
        if (blocks) {
          blocked = true;
          break;
        }
      }
    } else if (!none) {
      for (const auto& [key, tuple] : tuples) {
        auto blocks = TESMAR_TRY(blocks_tuple(context.rule_id, row.bindings, atom.terms, tuple));
        if (blocks) {
          blocked = true;
          break;
        }
      }
    }
    if (blocked) continue;
    NegatedRelationWitness witness{atom.name, {}, {}, {}};
    core::json::Writer w(core::json::Layout::Compact);
    w.begin_array();
    w.string(atom.name);
    w.begin_array();
    for (const auto& term : atom.terms) {
      auto pattern = TESMAR_TRY(pattern_for_term(context.rule_id, row.bindings, term));
      write_json(w, pattern);
      witness.pattern.push_back(std::move(pattern));
    }
    w.end_array();
    w.end_array();
    witness.negation_id = hash_bytes(tag::kNegation, w.take_text());
    EvalRow out = row;
    out.clause_witnesses.push_back({ordinal, std::move(witness)});
    next.push_back(std::move(out));
  }
  return next;
}

Eval<std::vector<EvalRow>> evaluate_negated_atom_clause(const BodyContext& context, std::uint32_t ordinal,
                                                        const std::vector<EvalRow>& rows,
                                                        const OntologyNegatedAtomBuiltin& clause) {
  static const std::vector<AtomOccurrence> kNone;
  const auto& atom = clause.atom;
  auto found = context.atoms.find(atom.predicate);
  const auto& occurrences = found == context.atoms.end() ? kNone : found->second;
  std::vector<EvalRow> next;
  for (const auto& row : rows) {
    bool blocked = false;
    for (const auto& occurrence : occurrences) {
      auto observation = TESMAR_TRY(matches_term_pattern(context.rule_id, row.bindings, atom.observation,
                                                         CanonicalValue(occurrence.observation_ref)));
      if (!observation) continue;
      auto value = TESMAR_TRY(matches_term_pattern(context.rule_id, row.bindings, atom.value, occurrence.value));
      if (value) {
        blocked = true;
        break;
      }
    }
    if (blocked) continue;
    auto observation_pattern = TESMAR_TRY(pattern_for_term(context.rule_id, row.bindings, atom.observation));
    auto value_pattern = TESMAR_TRY(pattern_for_term(context.rule_id, row.bindings, atom.value));
    core::json::Writer w(core::json::Layout::Compact);
    w.begin_array();
    w.string(atom.predicate);
    write_json(w, observation_pattern);
    write_json(w, value_pattern);
    w.end_array();
    NegatedAtomWitness witness{atom.predicate,
                               hash_bytes(tag::kNegatedAtom, w.take_text()),
                               std::move(observation_pattern),
                               std::move(value_pattern),
                               {}};
    EvalRow out = row;
    out.clause_witnesses.push_back({ordinal, std::move(witness)});
    next.push_back(std::move(out));
  }
  return next;
}

Eval<std::vector<EvalRow>> evaluate_comparison_clause(const BodyContext& context, const std::vector<EvalRow>& rows,
                                                      const OntologyComparison& clause) {
  std::vector<EvalRow> next;
  for (const auto& row : rows) {
    auto left = TESMAR_TRY(operand_value(context, row.bindings, clause.left));
    auto right = TESMAR_TRY(operand_value(context, row.bindings, clause.right));
    auto holds = TESMAR_TRY(compare_values(left, right, clause.comparator));
    if (holds) next.push_back(row);
  }
  return next;
}

Eval<std::vector<EvalRow>> evaluate_assignment_clause(const BodyContext& context, std::uint32_t ordinal,
                                                      const std::vector<EvalRow>& rows,
                                                      const OntologyAssignment& clause) {
  std::vector<EvalRow> next;
  for (const auto& row : rows) {
    if (const auto* term = std::get_if<OntologyTerm>(&clause.expression)) {
      auto value = TESMAR_TRY(resolve_term(context.rule_id, row.bindings, *term));
      if (auto bound = bind_variable(row, clause.variable, std::move(value), std::nullopt))
        next.push_back(std::move(*bound));
    } else if (const auto* call = std::get_if<OntologyHelperCall>(&clause.expression)) {
      auto outcome =
          TESMAR_TRY(evaluate_helper_call(context.rule_id, true, ordinal, row.bindings, *call, context.helpers));
      if (auto bound = bind_variable(row, clause.variable, std::move(outcome.value), std::move(outcome.witness))) {
        next.push_back(std::move(*bound));
      }
    } else {
      auto groups = TESMAR_TRY(evaluate_aggregate_rows(context.rule_id, ordinal, row,
                                                       std::get<OntologyAggregateExpr>(clause.expression),
                                                       context.values, context.occurrences, context.indexes));
      for (auto& group : groups) {
        if (auto bound = bind_variable(group.row, clause.variable, std::move(group.value), std::move(group.witness))) {
          next.push_back(std::move(*bound));
        }
      }
    }
  }
  return next;
}

Eval<std::vector<EvalRow>> evaluate_aggregate_comparison_clause(const BodyContext& context, std::uint32_t ordinal,
                                                                const std::vector<EvalRow>& rows,
                                                                const OntologyAggregateComparison& clause) {
  std::vector<EvalRow> next;
  for (const auto& row : rows) {
    auto groups = TESMAR_TRY(evaluate_aggregate_rows(context.rule_id, ordinal, row, clause.left, context.values,
                                                     context.occurrences, context.indexes));
    for (auto& group : groups) {
      auto right = TESMAR_TRY(operand_value(context, group.row.bindings, clause.right));
      auto holds = TESMAR_TRY(compare_values(group.value, right, clause.comparator));
      if (!holds) continue;
      group.row.clause_witnesses.push_back(std::move(group.witness));
      next.push_back(std::move(group.row));
    }
  }
  return next;
}

Eval<HelperCallOutcome> evaluate_helper_call(std::string_view rule_id, bool record_ordinal, std::uint32_t ordinal,
                                             const Bindings& bindings, const OntologyHelperCall& call,
                                             const HelperRegistry& helpers) {
  std::vector<CanonicalValue> arguments;
  arguments.reserve(call.arguments.size());
  for (const auto& term : call.arguments) {
    auto value = TESMAR_TRY(resolve_term(rule_id, bindings, term));
    arguments.push_back(std::move(value));
  }
  auto result = helpers.call(call.name, arguments);
  if (!result) return std::unexpected(EvaluatorReplayError::helper(result.error()));
  core::json::Writer w(core::json::Layout::Compact);
  w.begin_array();
  w.string(call.name);
  w.string(result->source_digest);
  w.begin_array();
  for (const auto& a : arguments) a.write_json(w);
  w.end_array();
  result->output.write_json(w);
  w.end_array();
  HelperCallWitness witness{call.name, hash_bytes(tag::kHelper, w.take_text()), std::move(arguments), result->output};
  return HelperCallOutcome{std::move(result->output), {record_ordinal ? ordinal : 0u, std::move(witness)}};
}

ProvenanceClauseWitness aggregate_witness(std::uint32_t ordinal, const OntologyAggregateExpr& aggregate,
                                          Bindings group_bindings, CanonicalValue value,
                                          std::vector<std::string> fact_ids, std::vector<CanonicalValue> tuples,
                                          std::vector<CanonicalValue> values) {
  core::json::Writer w(core::json::Layout::Compact);
  w.begin_array();
  w.string(word(aggregate.op));
  w.string(aggregate.source.relation);
  write_json(w, group_bindings);
  value.write_json(w);
  w.begin_array();
  for (const auto& id : fact_ids) w.string(id);
  w.end_array();
  w.begin_array();
  for (const auto& t : tuples) t.write_json(w);
  w.end_array();
  w.begin_array();
  for (const auto& v : values) v.write_json(w);
  w.end_array();
  w.end_array();
  return {ordinal, AggregateWitness{hash_bytes(tag::kAggregate, w.take_text()), aggregate.op, aggregate.source.relation,
                                    std::move(group_bindings), std::move(value), std::move(fact_ids), std::move(tuples),
                                    std::move(values)}};
}

Eval<std::vector<AggregateRow>> evaluate_aggregate_rows(std::string_view rule_id, std::uint32_t ordinal,
                                                        const EvalRow& row, const OntologyAggregateExpr& aggregate,
                                                        const RelationValues& values,
                                                        const AtomRowOccurrences& occurrences, JoinIndexes* indexes) {
  const auto& source = aggregate.source;
  auto relation = values.find(source.relation);
  if (relation == values.end()) return std::unexpected(not_materialized(rule_id, source.relation));
  BoundSet group_variables = variables_in_terms(source.terms);
  if (source.value_variable) group_variables.erase(*source.value_variable);

  struct Group {
    Bindings bindings;
    std::uint64_t count = 0;
    std::vector<std::string> fact_ids;
    std::vector<CanonicalValue> tuples;
    std::vector<CanonicalValue> values;
  };
  std::map<std::string, Group> groups;
  // The tuples to walk, in tuple-key order: all of them, or those an input binding selects.
  const RelationTuples& all = relation->second;
  bool none = false;
  const std::vector<std::string>* keys =
      indexed_candidates(indexes, source.relation, all, row.bindings, source.terms, none);
  std::vector<const std::pair<const std::string, Tuple>*> walk;
  if (keys) {
    for (const auto& k : *keys) walk.push_back(&*all.find(k));
  } else if (!none) {
    for (const auto& entry : all) walk.push_back(&entry);
  }
  for (const auto* entry : walk) {
    const auto& [key, tuple] = *entry;
    if (tuple.size() != source.terms.size()) continue;
    Bindings extended = row.bindings;
    if (!unify_terms_in_place(extended, source.terms, tuple)) continue;
    Bindings group_bindings;
    for (const auto& name : group_variables) {
      if (auto it = extended.find(name); it != extended.end()) group_bindings.emplace(name, it->second);
    }
    core::json::Writer w(core::json::Layout::Compact);
    write_json(w, group_bindings);
    Group& group = groups[w.take_text()];
    if (group.count == 0 && group.tuples.empty()) group.bindings = std::move(group_bindings);
    if (group.count != UINT64_MAX) ++group.count;
    group.tuples.push_back(array_of(tuple));
    if (auto it = occurrences.find({source.relation, key}); it != occurrences.end()) {
      group.fact_ids.push_back(it->second.atom_id);
    } else {
      group.fact_ids.push_back(fact_id(source.relation, tuple));
    }
    if (source.value_variable) {
      auto it = extended.find(*source.value_variable);
      if (it == extended.end()) {
        return std::unexpected(EvaluatorReplayError::make(EvaluatorReplayError::Kind::InvalidAggregate,
                                                          {std::string(rule_id), source.relation}));
      }
      group.values.push_back(it->second);
    }
  }

  std::vector<AggregateRow> out;
  if (groups.empty()) {
    if (aggregate.op != OntologyAggregateOp::Count) return out;
    Bindings group_bindings;
    for (const auto& name : group_variables) {
      auto it = row.bindings.find(name);
      if (it == row.bindings.end()) return out;
      group_bindings.emplace(name, it->second);
    }
    CanonicalValue zero(0);
    auto witness = aggregate_witness(ordinal, aggregate, std::move(group_bindings), zero, {}, {}, {});
    out.push_back({row, std::move(zero), std::move(witness)});
    return out;
  }
  for (auto& [key, group] : groups) {
    auto value = TESMAR_TRY(aggregate_value(rule_id, aggregate, group.count, group.values));
    EvalRow grown{row.clause_witnesses, row.bindings};
    for (const auto& [name, v] : group.bindings) grown.bindings.insert_or_assign(name, v);
    auto witness = aggregate_witness(ordinal, aggregate, std::move(group.bindings), value, std::move(group.fact_ids),
                                     std::move(group.tuples), std::move(group.values));
    out.push_back({std::move(grown), std::move(value), std::move(witness)});
  }
  return out;
}

}  // namespace tesmar::shell::evaluator
