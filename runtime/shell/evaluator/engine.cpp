#include "shell/evaluator/engine.hpp"

#include <algorithm>
#include <numeric>

#include "shell/evaluator/engine_internal.hpp"
#include "shell/evaluator/supports.hpp"

namespace tesmar::shell::evaluator::engine {

Engine::Engine(const ProgramPlan& plan, const CompiledProgram& program, const HelperRegistry& helpers, Carry* carry)
    : plan_(plan),
      program_(program),
      helpers_(helpers),
      own_carry_(carry ? nullptr : std::make_unique<Carry>()),
      carry_(carry ? *carry : *own_carry_),
      values_(carry_.values),
      tuples_(carry_.tuples),
      helper_names_(carry_.helper_names),
      helper_results_(carry_.helper_results),
      helper_memo_(carry_.helper_memo) {
  if (carry_.fact_ids.size() < plan.relations.size()) carry_.fact_ids.resize(plan.relations.size());
  relations_.resize(plan.relations.size());
  predicate_occurrences_.resize(plan.predicates.size());
  predicate_indexes_.resize(plan.predicates.size());
  star_orders_.resize(plan.rules.size());
  literal_ids_.reserve(plan.literals.size());
  for (const auto& literal : plan.literals) literal_ids_.push_back(literal ? values_.intern(*literal) : kNone);
}

Outcome Engine::load_atoms(const std::vector<CheckpointAtomBatch>& batches) {
  std::unordered_map<std::string_view, std::uint32_t> predicates;
  for (std::uint32_t p = 0; p < plan_.predicates.size(); ++p) predicates.emplace(plan_.predicates[p], p);
  std::vector<ValueId> cells;
  std::vector<const core::canonical::CanonicalAtomField*> ordered;
  std::string predicate;
  auto insert = [&](std::uint32_t relation, TupleId tuple, std::uint32_t occurrence) {
    RelationStore& r = relations_[relation];
    std::uint32_t& row = r.row_of.at(tuple, kNone);
    if (row == kNone) {
      row = static_cast<std::uint32_t>(r.rows.size());
      r.rows.push_back(tuple);
      r.derived.emplace_back();
      r.atom.push_back(occurrence);
    } else {
      r.atom[row] = occurrence;
    }
  };
  for (const auto& batch : batches) {
    for (const auto& atom : batch.atoms) {
      auto found = plan_.relation_index.find(atom.relation);
      if (found == plan_.relation_index.end()) return Outcome::HandOver;
      const std::uint32_t relation = found->second;
      const RelationPlan& decl = plan_.relations[relation];
      if (!decl.atom || program_.relations.at(atom.relation).runtime_metadata) return Outcome::HandOver;
      ordered.clear();
      for (const auto& field : atom.fields) ordered.push_back(&field);
      std::stable_sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->ordinal < b->ordinal; });
      cells.clear();
      cells.push_back(values_.intern_string(atom.atom_id));
      for (const auto* field : ordered) cells.push_back(values_.intern(field->value));
      const std::size_t n = std::min(decl.types.size(), cells.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (!values_.fits(cells[i], decl.types[i])) return Outcome::HandOver;
      }
      const TupleId tuple = tuples_.intern(cells);
      occurrences_.push_back({relation, &batch, &atom, nullptr, tuple});
      insert(relation, tuple, static_cast<std::uint32_t>(occurrences_.size() - 1));
      if (!predicates.empty()) {
        const ValueId observation = values_.intern_string(atom.observation_ref);
        for (const auto& field : atom.fields) {
          predicate = atom.relation;
          predicate += '.';
          predicate += field.name;
          if (auto p = predicates.find(predicate); p != predicates.end()) {
            predicate_occurrences_[p->second].push_back({observation, values_.intern(field.value), &batch});
          }
        }
      }
      if (plan_.observed_at == kNone || atom.relation.starts_with("atom.")) continue;
      const RelationPlan& observed = plan_.relations[plan_.observed_at];
      const ValueId at = values_.intern_string(batch.observed_at);
      const ValueId row[2] = {cells[0], at};
      for (std::size_t i = 0; i < std::min<std::size_t>(2, observed.types.size()); ++i) {
        if (!values_.fits(row[i], observed.types[i])) return Outcome::HandOver;
      }
      const TupleId observed_tuple = tuples_.intern(row);
      occurrences_.push_back({plan_.observed_at, &batch, nullptr, &atom, observed_tuple});
      insert(plan_.observed_at, observed_tuple, static_cast<std::uint32_t>(occurrences_.size() - 1));
    }
  }
  return values_.exotic() ? Outcome::HandOver : Outcome::Done;
}

Outcome Engine::rule_order(const RulePlan& rule, const Ranges& ranges, std::vector<std::uint32_t>& order) {
  if (rule.shape == RulePlan::Shape::Fixed || rule.pure) {
    if (rule.shape == RulePlan::Shape::Fixed) {
      order = rule.order;
    } else {
      order.resize(rule.clauses.size());
      std::iota(order.begin(), order.end(), 0u);
    }
    return Outcome::Done;
  }
  // The star query seeds from its smallest candidate clause, as the reference does per round.
  const CompiledRule& compiled = program_.rules[rule.index];
  std::uint32_t seed = rule.seed_candidates.front();
  std::optional<std::size_t> best;
  for (auto candidate : rule.seed_candidates) {
    const Clause& c = rule.clauses[candidate];
    std::size_t size = 0;
    if (c.kind == Clause::Kind::Relation) {
      size = ranges.in_stratum[c.relation] ? ranges.full_end[c.relation] : relations_[c.relation].rows.size();
    } else if (c.kind == Clause::Kind::Atom) {
      // The reference counts the occurrences of the predicate over all atoms.
      size = predicate_occurrences_[c.predicate].size();
    } else {
      continue;
    }
    if (!best || size < *best) {
      best = size;
      seed = candidate;
    }
  }
  order = star_order(rule, compiled, seed);
  // A different order than in the previous round must give the same rows, or the derivations of
  // earlier rounds would no longer be those the reference keeps.
  auto& previous = star_orders_[rule.index];
  if (!previous.empty() && previous != order) {
    const auto a = order_facts(rule.clauses, previous, rule.slot_names.size(), plan_);
    const auto b = order_facts(rule.clauses, order, rule.slot_names.size(), plan_);
    auto position = [](const std::vector<std::uint32_t>& o, std::uint32_t clause) {
      return static_cast<std::size_t>(std::find(o.begin(), o.end(), clause) - o.begin());
    };
    for (std::uint32_t p = 0; p < rule.clauses.size(); ++p) {
      const Clause& c = rule.clauses[p];
      if (c.is_join()) continue;
      const std::size_t pa = position(previous, p);
      const std::size_t pb = position(order, p);
      if (a.fails[pa] || b.fails[pb]) return Outcome::HandOver;
      if (c.kind == Clause::Kind::AssignAggregate || c.kind == Clause::Kind::AggregateCompare) {
        for (const auto& t : c.aggregate.terms) {
          if (t.kind == Term::Kind::Variable && a.bound_before[pa][t.id] != b.bound_before[pb][t.id])
            return Outcome::HandOver;
        }
      }
    }
  }
  previous = order;
  return Outcome::Done;
}

void Engine::commit(std::vector<Pending>& pending, Target target) {
  for (const Pending& p : pending) {
    const RulePlan& rule = plan_.rules[p.rule];
    RelationStore& r = relations_[rule.head_relation];
    const auto id = static_cast<std::uint32_t>(derivations_.size());
    derivations_.push_back({p.rule, p.data, kNone});
    Chain* chain = nullptr;
    if (target == Target::Derived) {
      std::uint32_t& row = r.row_of.at(p.tuple, kNone);
      if (row == kNone) {
        row = static_cast<std::uint32_t>(r.rows.size());
        r.rows.push_back(p.tuple);
        r.derived.emplace_back();
        r.sorted_valid = false;
      }
      chain = &r.derived[row];
    } else {
      chain = &(target == Target::Asserted ? r.asserted : r.retracted)[p.tuple];
    }
    if (chain->last == kNone) {
      chain->first = id;
    } else {
      derivations_[chain->last].next = id;
    }
    chain->last = id;
  }
  pending.clear();
}

void Engine::apply_mutations(std::size_t s) {
  for (const auto& name : program_.strata[s].relations) {
    const std::uint32_t relation = plan_.relation_index.at(name);
    RelationStore& r = relations_[relation];
    if (r.asserted.empty() && r.retracted.empty()) continue;
    r.mutated = true;
    std::vector<TupleId> rows;
    std::vector<Chain> chains;
    for (std::size_t row = 0; row < r.rows.size(); ++row) {
      r.derived_of.emplace(r.rows[row], r.derived[row]);
      if (r.retracted.contains(r.rows[row])) continue;
      rows.push_back(r.rows[row]);
      chains.push_back(r.derived[row]);
    }
    std::vector<TupleId> asserted;
    for (const auto& [tuple, chain] : r.asserted) {
      if (!r.retracted.contains(tuple) && !r.derived_of.contains(tuple)) asserted.push_back(tuple);
    }
    std::sort(asserted.begin(), asserted.end());
    for (TupleId t : asserted) {
      rows.push_back(t);
      chains.emplace_back();
    }
    r.rows = std::move(rows);
    r.derived = std::move(chains);
    r.row_of.clear();
    for (std::uint32_t row = 0; row < r.rows.size(); ++row) r.row_of.at(r.rows[row], row);
    r.indexes.clear();
    r.sorted_valid = false;
  }
}

Outcome Engine::run_stratum(std::size_t s) {
  const CompiledStratum& stratum = program_.strata[s];
  Ranges ranges;
  ranges.in_stratum.assign(relations_.size(), false);
  ranges.old_end.assign(relations_.size(), 0);
  ranges.full_end.assign(relations_.size(), 0);
  std::vector<std::uint32_t> own;
  for (const auto& name : stratum.relations) {
    const std::uint32_t relation = plan_.relation_index.at(name);
    ranges.in_stratum[relation] = true;
    own.push_back(relation);
  }
  // Rules that read the stratum's own relations, and where.
  std::vector<const RulePlan*> derive;
  std::vector<const RulePlan*> mutate;
  for (std::size_t index : stratum.rules) {
    const RulePlan& rule = plan_.rules[index];
    (rule.mutation ? mutate : derive).push_back(&rule);
    for (const auto& c : rule.clauses) {
      const bool reads_own =
          (c.kind == Clause::Kind::NegatedRelation || c.kind == Clause::Kind::AssignAggregate ||
           c.kind == Clause::Kind::AggregateCompare) &&
          ranges.in_stratum[c.kind == Clause::Kind::NegatedRelation ? c.relation : c.aggregate.relation];
      if (reads_own) return Outcome::HandOver;
    }
  }
  std::vector<Pending> pending;
  std::vector<std::uint32_t> order;
  for (std::size_t round = 1;; ++round) {
    bool changed = false;
    for (const RulePlan* rule : derive) {
      if (rule_order(*rule, ranges, order) == Outcome::HandOver) return Outcome::HandOver;
      if (round == 1) {
        if (evaluate_rule(*rule, order, kNone, ranges, pending) == Outcome::HandOver) return Outcome::HandOver;
        continue;
      }
      for (auto p : order) {
        const Clause& c = rule->clauses[p];
        if (c.kind != Clause::Kind::Relation || !ranges.in_stratum[c.relation]) continue;
        if (ranges.old_end[c.relation] == ranges.full_end[c.relation]) continue;
        if (evaluate_rule(*rule, order, p, ranges, pending) == Outcome::HandOver) return Outcome::HandOver;
      }
    }
    changed = !pending.empty();
    // The round's rows become visible together, to the next round.
    for (auto relation : own) ranges.old_end[relation] = ranges.full_end[relation];
    commit(pending, Target::Derived);
    for (auto relation : own) ranges.full_end[relation] = static_cast<std::uint32_t>(relations_[relation].rows.size());
    if (!changed) {
      diagnostics_.stratum_iterations.push_back({s, round});
      break;
    }
    if (round + 1 == kStratumRoundLimit) {
      no_fixed_point_stratum_ = s;
      return Outcome::NoFixedPoint;
    }
  }
  for (std::size_t i = 0; i < star_orders_.size(); ++i) star_orders_[i].clear();
  // Assert and retract rules, once, over the stratum's derived tuples.
  for (const RulePlan* rule : mutate) {
    if (rule_order(*rule, ranges, order) == Outcome::HandOver) return Outcome::HandOver;
    if (evaluate_rule(*rule, order, kNone, ranges, pending) == Outcome::HandOver) return Outcome::HandOver;
    commit(pending, *rule->mutation == OntologyMutation::Assert ? Target::Asserted : Target::Retracted);
  }
  apply_mutations(s);
  return Outcome::Done;
}

Outcome Engine::run(const std::vector<CheckpointAtomBatch>& batches) {
  if (load_atoms(batches) == Outcome::HandOver) return Outcome::HandOver;
  for (std::size_t s = 0; s < program_.strata.size(); ++s) {
    if (const Outcome o = run_stratum(s); o != Outcome::Done) return o;
  }
  diagnostics_.convergence_status = "converged";
  return values_.exotic() ? Outcome::HandOver : Outcome::Done;
}

}  // namespace tesmar::shell::evaluator::engine
