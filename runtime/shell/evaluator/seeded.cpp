#include "shell/evaluator/seeded.hpp"

#include <set>

#include "core/error/try.hpp"
#include "shell/evaluator/planning.hpp"

namespace tesmar::shell::evaluator {
namespace {

const RelationPositionIndex& position_index(ShapeAwareLookupCache& cache, const std::string& relation,
                                            const RelationTuples& tuples, std::size_t position) {
  auto& per_relation = cache.relation_position_indexes[relation];
  auto it = per_relation.find(position);
  if (it == per_relation.end())
    it = per_relation.emplace(position, build_relation_position_index(tuples, position)).first;
  return it->second;
}

const LookupIndex& atom_index_for(TextMap<LookupIndex>& indexes, const std::string& predicate,
                                  const std::vector<AtomOccurrence>& occurrences, bool observation) {
  auto it = indexes.find(predicate);
  if (it == indexes.end()) {
    it = indexes
             .emplace(predicate,
                      observation ? build_atom_observation_index(occurrences) : build_atom_value_index(occurrences))
             .first;
  }
  return it->second;
}

Eval<std::vector<EvalRow>> join_relation(const BodyContext& context, std::uint32_t ordinal,
                                         const OntologyRelationAtom& atom, const std::vector<EvalRow>& rows,
                                         const std::optional<std::string>& preferred, ShapeAwareLookupCache& cache) {
  auto relation = context.values.find(atom.name);
  if (relation == context.values.end()) return std::unexpected(not_materialized(context.rule_id, atom.name));
  const RelationTuples& tuples = relation->second;
  std::vector<EvalRow> next;
  for (const auto& row : rows) {
    auto seed = TESMAR_TRY(relation_lookup_seed(row.bindings, atom.terms, preferred));
    if (!seed) {
      for (const auto& [key, tuple] : tuples) {
        auto joined = TESMAR_TRY(join_relation_tuple(context, ordinal, atom, row, tuple));
        if (joined) next.push_back(std::move(*joined));
      }
      continue;
    }
    const auto& index = position_index(cache, atom.name, tuples, (seed)->first);
    auto hit = index.find(canonical_lookup_key_lossy((seed)->second));
    if (hit == index.end()) continue;
    for (const auto& key : hit->second) {
      auto joined = TESMAR_TRY(join_relation_tuple(context, ordinal, atom, row, tuples.find(key)->second));
      if (joined) next.push_back(std::move(*joined));
    }
  }
  return next;
}

Eval<std::vector<EvalRow>> join_atoms(const BodyContext& context, std::uint32_t ordinal,
                                      const OntologyAtomBuiltin& atom, const std::vector<EvalRow>& rows,
                                      const std::optional<std::string>& preferred, ShapeAwareLookupCache& cache) {
  std::vector<EvalRow> next;
  auto found = context.atoms.find(atom.predicate);
  if (found == context.atoms.end()) return next;
  const auto& occurrences = found->second;
  const std::vector<OntologyTerm> terms{atom.observation, atom.value};
  for (const auto& row : rows) {
    auto seed = TESMAR_TRY(relation_lookup_seed(row.bindings, terms, preferred));
    if (!seed) {
      for (const auto& occurrence : occurrences) {
        if (auto joined = join_atom_occurrence(ordinal, atom, row, occurrence)) next.push_back(std::move(*joined));
      }
      continue;
    }
    const bool observation = (seed)->first == 0;
    auto& indexes = observation ? cache.atom_observation_indexes : cache.atom_value_indexes;
    const auto& index = atom_index_for(indexes, atom.predicate, occurrences, observation);
    auto hit = index.find(canonical_lookup_key_lossy((seed)->second));
    if (hit == index.end()) continue;
    for (std::size_t position : hit->second) {
      if (auto joined = join_atom_occurrence(ordinal, atom, row, occurrences[position]))
        next.push_back(std::move(*joined));
    }
  }
  return next;
}

// The number of candidates of a seed clause; none when it cannot seed.
std::optional<std::size_t> seed_size(const BodyContext& context, const OntologyClause& clause) {
  if (const auto* atom = std::get_if<OntologyRelationAtom>(&clause)) {
    auto it = context.values.find(atom->name);
    if (it == context.values.end()) return std::nullopt;
    return it->second.size();
  }
  if (const auto* builtin = std::get_if<OntologyAtomBuiltin>(&clause)) {
    auto it = context.atoms.find(builtin->predicate);
    return it == context.atoms.end() ? 0 : it->second.size();
  }
  return std::nullopt;
}

Eval<std::vector<EvalRow>> evaluate_star_query(const BodyContext& context, const std::vector<OntologyClause>& body,
                                               const StarQueryPlan& plan) {
  std::uint32_t seed = plan.seed_candidates.front();
  std::optional<std::size_t> best;
  for (std::uint32_t candidate : plan.seed_candidates) {
    auto size = seed_size(context, body[candidate]);
    if (size && (!best || *size < *best)) {
      best = size;
      seed = candidate;
    }
  }
  std::vector<std::uint32_t> order{seed};
  BoundSet bound = clause_bound_vars(body[seed]);
  std::vector<std::uint32_t> remaining;
  for (std::uint32_t i = 0; i < body.size(); ++i) {
    if (i != seed) remaining.push_back(i);
  }
  while (!remaining.empty()) {
    std::size_t pick = 0;
    for (std::size_t i = 0; i < remaining.size(); ++i) {
      if (clause_is_ready(body[remaining[i]], bound)) {
        pick = i;
        break;
      }
    }
    order.push_back(remaining[pick]);
    bound.merge(clause_bound_vars(body[remaining[pick]]));
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(pick));
  }

  std::vector<CanonicalValue> keys;
  std::set<std::string, std::less<>> seen;
  auto take_key = [&](const Bindings& bindings) {
    auto it = bindings.find(plan.key_variable);
    if (it != bindings.end() && seen.insert(it->second.to_json()).second) keys.push_back(it->second);
  };
  if (const auto* atom = std::get_if<OntologyRelationAtom>(&body[seed])) {
    auto relation = context.values.find(atom->name);
    if (relation == context.values.end()) return std::unexpected(not_materialized(context.rule_id, atom->name));
    for (const auto& [key, tuple] : relation->second) {
      if (auto bindings = unify_terms({}, atom->terms, tuple)) take_key(*bindings);
    }
  } else if (const auto* builtin = std::get_if<OntologyAtomBuiltin>(&body[seed])) {
    if (auto found = context.atoms.find(builtin->predicate); found != context.atoms.end()) {
      for (const auto& occurrence : found->second) {
        auto bindings = unify_term({}, builtin->observation, CanonicalValue(occurrence.observation_ref));
        if (bindings) bindings = unify_term(*bindings, builtin->value, occurrence.value);
        if (bindings) take_key(*bindings);
      }
    }
  }
  std::vector<EvalRow> out;
  ShapeAwareLookupCache cache;
  for (auto& key : keys) {
    std::vector<EvalRow> rows(1);
    rows[0].bindings.emplace(plan.key_variable, std::move(key));
    auto found = TESMAR_TRY(
        evaluate_body_rows_shape_aware_with_seeds(context, body, order, std::move(rows), plan.key_variable, cache));
    for (auto& row : found) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

std::optional<LookupSeed> variable_lookup_seed(const Bindings& bindings, const std::vector<OntologyTerm>& terms,
                                               const std::optional<std::string>& name) {
  if (terms.empty() || bindings.empty()) return std::nullopt;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (!terms[i].is_variable() || (name && terms[i].name != *name)) continue;
    if (auto it = bindings.find(terms[i].name); it != bindings.end()) return LookupSeed{i, it->second};
  }
  return std::nullopt;
}

Eval<std::optional<LookupSeed>> relation_lookup_seed(const Bindings& bindings, const std::vector<OntologyTerm>& terms,
                                                     const std::optional<std::string>& preferred) {
  if (preferred) {
    if (auto seed = variable_lookup_seed(bindings, terms, preferred)) return seed;
  }
  if (auto seed = variable_lookup_seed(bindings, terms, std::nullopt)) return seed;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (terms[i].kind != OntologyTermKind::Literal) continue;
    auto value = TESMAR_TRY(literal_to_value(terms[i].value));
    return std::optional<LookupSeed>(LookupSeed{i, std::move(value)});
  }
  return std::optional<LookupSeed>();
}

Eval<std::vector<EvalRow>> evaluate_body_rows_shape_aware_with_seeds(
    const BodyContext& context, const std::vector<OntologyClause>& body, const std::vector<std::uint32_t>& order,
    std::vector<EvalRow> rows, const std::optional<std::string>& preferred, ShapeAwareLookupCache& cache) {
  for (std::uint32_t position : order) {
    const OntologyClause& clause = body[position];
    Eval<std::vector<EvalRow>> next;
    if (const auto* atom = std::get_if<OntologyRelationAtom>(&clause)) {
      next = join_relation(context, position, *atom, rows, preferred, cache);
    } else if (const auto* builtin = std::get_if<OntologyAtomBuiltin>(&clause)) {
      next = join_atoms(context, position, *builtin, rows, preferred, cache);
    } else {
      next = evaluate_clause(context, position, clause, std::move(rows));
    }
    if (!next) return std::unexpected(std::move(next.error()));
    rows = std::move(*next);
    if (rows.empty()) break;
  }
  return rows;
}

Eval<std::vector<EvalRow>> evaluate_seeded_rows(const BodyContext& context, const std::vector<OntologyClause>& body,
                                                const CompiledRulePlan& plan) {
  if (const auto* star = std::get_if<StarQueryPlan>(&plan)) return evaluate_star_query(context, body, *star);
  if (const auto* guarded = std::get_if<GuardedPlan>(&plan)) {
    ShapeAwareLookupCache cache;
    auto guard_rows = TESMAR_TRY(evaluate_body_rows_shape_aware_with_seeds(
        context, body, {guarded->guard}, std::vector<EvalRow>(1), std::nullopt, cache));
    if (guard_rows.empty()) return std::vector<EvalRow>{};
    return evaluate_body_rows_shape_aware_with_seeds(context, body, guarded->rest, std::move(guard_rows), std::nullopt,
                                                     cache);
  }
  return evaluate_body_rows(context, body);
}

}  // namespace tesmar::shell::evaluator
