// Rule bodies as compiled steps walked depth first: joins through indexes over the round's
// views, then the filters and assignments in the body's own order; rows of rules and of
// invariants come out of the same walk.
#include <algorithm>
#include <set>

#include "shell/evaluator/binding.hpp"
#include "shell/evaluator/engine_internal.hpp"
#include "shell/evaluator/ids.hpp"

namespace tesmar::shell::evaluator::engine {

std::vector<Engine::Step> Engine::compile_steps(const std::vector<Clause>& clauses, std::size_t slot_count,
                                                const std::vector<std::uint32_t>& base, std::uint32_t delta) const {
  // Within each run of join clauses, start from the delta clause, then prefer clauses that share a
  // bound variable or hold a literal; joins commute, so the rows are the same.
  std::vector<std::uint32_t> order;
  std::vector<bool> bound(slot_count, false);
  auto joined = [&](std::uint32_t p) {
    for (const auto& t : clauses[p].terms)
      if (t.kind == Term::Kind::Variable) bound[t.id] = true;
  };
  auto narrows = [&](std::uint32_t p) {
    for (const auto& t : clauses[p].terms) {
      if (t.kind == Term::Kind::Literal || (t.kind == Term::Kind::Variable && bound[t.id])) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < base.size();) {
    if (!clauses[base[i]].is_join()) {
      const Clause& c = clauses[base[i]];
      order.push_back(base[i]);
      if (c.kind == Clause::Kind::AssignTerm || c.kind == Clause::Kind::AssignHelper) bound[c.target] = true;
      if (c.kind == Clause::Kind::AssignAggregate) bound[c.target] = true;
      if (c.kind == Clause::Kind::AssignAggregate || c.kind == Clause::Kind::AggregateCompare) {
        for (auto s : c.aggregate.group_slots) bound[s] = true;
      }
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < base.size() && clauses[base[j]].is_join()) ++j;
    std::vector<std::uint32_t> run(base.begin() + static_cast<std::ptrdiff_t>(i),
                                   base.begin() + static_cast<std::ptrdiff_t>(j));
    if (auto d = std::find(run.begin(), run.end(), delta); d != run.end()) {
      order.push_back(*d);
      joined(*d);
      run.erase(d);
    }
    while (!run.empty()) {
      std::size_t pick = 0;
      for (std::size_t k = 0; k < run.size(); ++k) {
        if (narrows(run[k])) {
          pick = k;
          break;
        }
      }
      order.push_back(run[pick]);
      joined(run[pick]);
      run.erase(run.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    i = j;
  }
  // The rank of each stratum clause in the base order decides its view in a delta variant.
  std::vector<std::uint32_t> rank(clauses.size(), 0);
  for (std::uint32_t i = 0; i < base.size(); ++i) rank[base[i]] = i;
  const std::uint32_t delta_rank = delta == kNone ? kNone : rank[delta];

  const OrderFacts facts = order_facts(clauses, order, slot_count, plan_);
  std::vector<Step> steps;
  steps.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Clause& c = clauses[order[i]];
    Step step;
    step.clause = &c;
    step.bound_before = facts.bound_before[i];
    step.fails = facts.fails[i];
    if (c.is_join()) {
      if (delta_rank != kNone && c.kind == Clause::Kind::Relation) {
        const std::uint32_t rk = rank[order[i]];
        step.view = rk < delta_rank ? Step::View::Old : rk == delta_rank ? Step::View::Delta : Step::View::Full;
      }
      std::vector<bool> now = step.bound_before;
      for (std::uint32_t t = 0; t < c.terms.size(); ++t) {
        const Term& term = c.terms[t];
        if (term.kind == Term::Kind::Wildcard) {
          step.actions.push_back(kSkip);
        } else if (term.kind == Term::Kind::Literal) {
          step.actions.push_back(literal(term.id) == kNone ? kNever : kConst);
          if (literal(term.id) != kNone) step.columns.push_back(t);
        } else if (now[term.id]) {
          step.actions.push_back(kCheck);
          if (step.bound_before[term.id]) step.columns.push_back(t);
        } else {
          step.actions.push_back(kBind);
          now[term.id] = true;
          step.binds.push_back(term.id);
        }
      }
    } else {
      if (c.target != kNone && !step.bound_before[c.target]) step.binds.push_back(c.target);
      if (c.kind == Clause::Kind::AssignAggregate || c.kind == Clause::Kind::AggregateCompare) {
        for (auto s : c.aggregate.group_slots) {
          if (!step.bound_before[s] && std::find(step.binds.begin(), step.binds.end(), s) == step.binds.end())
            step.binds.push_back(s);
        }
        step.zero_group = c.aggregate.op == OntologyAggregateOp::Count &&
                          std::all_of(c.aggregate.group_slots.begin(), c.aggregate.group_slots.end(),
                                      [&](auto s) { return step.bound_before[s]; });
      }
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// Walks the steps depth first with an explicit stack; `emit` receives every complete row.
template <typename Emit>
Outcome Engine::execute(const std::vector<Clause>& clauses, std::size_t slot_count, const std::vector<Step>& steps,
                        const Ranges& ranges, std::vector<ValueId>& slots, std::vector<std::uint32_t>& payload,
                        Emit&& emit) {
  (void)clauses;
  slots.assign(slot_count, kNone);
  if (steps.empty()) return emit();
  struct Frame {
    std::uint32_t cursor = 0;
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    bool chain = false;
    bool done = false;
    const std::vector<std::uint32_t>* groups = nullptr;
    const Index* index = nullptr;
  };
  std::vector<Frame> frames(steps.size());
  std::vector<ValueId> probe;

  auto unbind = [&](const Step& step) {
    for (auto s : step.binds) slots[s] = kNone;
  };

  // Prepares the candidates of a step for the current bindings.
  auto open = [&](std::size_t level) -> Outcome {
    const Step& step = steps[level];
    Frame& f = frames[level];
    f = Frame{};
    if (step.fails) return Outcome::HandOver;
    const Clause& c = *step.clause;
    if (c.kind == Clause::Kind::Relation) {
      const RelationStore& r = relations_[c.relation];
      std::uint32_t lo = 0;
      std::uint32_t hi = static_cast<std::uint32_t>(r.rows.size());
      if (ranges.in_stratum[c.relation]) {
        hi = ranges.full_end[c.relation];
        if (step.view == Step::View::Old) hi = ranges.old_end[c.relation];
        if (step.view == Step::View::Delta) lo = ranges.old_end[c.relation];
      }
      f.lo = lo;
      f.hi = hi;
      if (step.columns.empty() || hi - lo <= 4) {
        f.cursor = lo;
        return Outcome::Done;
      }
      probe.assign(c.terms.size(), kNone);
      for (auto col : step.columns) {
        const Term& t = c.terms[col];
        probe[col] = t.kind == Term::Kind::Literal ? literal(t.id) : slots[t.id];
      }
      Index& idx = index(c.relation, step.columns);
      f.chain = true;
      f.index = &idx;
      f.cursor = idx.heads.find(key_hash(step.columns, probe));
      return Outcome::Done;
    }
    if (c.kind == Clause::Kind::Atom) {
      const auto& occurrences = predicate_occurrences_[c.predicate];
      f.hi = static_cast<std::uint32_t>(occurrences.size());
      if (step.columns.empty() || occurrences.size() <= 4) return Outcome::Done;
      probe.assign(2, kNone);
      for (auto col : step.columns) {
        const Term& t = c.terms[col];
        probe[col] = t.kind == Term::Kind::Literal ? literal(t.id) : slots[t.id];
      }
      Index& idx = predicate_index(c.predicate, step.columns);
      f.chain = true;
      f.index = &idx;
      f.cursor = idx.heads.find(key_hash(step.columns, probe));
      return Outcome::Done;
    }
    if (c.kind == Clause::Kind::AssignAggregate || c.kind == Clause::Kind::AggregateCompare) {
      return aggregate(c, slots, step.bound_before, f.groups);
    }
    return Outcome::Done;
  };

  // Binds the next candidate of a step; false when there is none.
  auto next = [&](std::size_t level, Outcome& outcome) -> bool {
    const Step& step = steps[level];
    Frame& f = frames[level];
    const Clause& c = *step.clause;
    unbind(step);
    auto match = [&](std::span<const ValueId> cells) {
      if (cells.size() != c.terms.size()) return false;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        switch (step.actions[i]) {
          case kSkip:
            break;
          case kCheck:
            if (slots[c.terms[i].id] != cells[i]) return false;
            break;
          case kBind:
            slots[c.terms[i].id] = cells[i];
            break;
          case kConst:
            if (literal(c.terms[i].id) != cells[i]) return false;
            break;
          default:
            return false;
        }
      }
      return true;
    };
    switch (c.kind) {
      case Clause::Kind::Relation: {
        const RelationStore& r = relations_[c.relation];
        while (true) {
          std::uint32_t row = 0;
          if (f.chain) {
            if (f.cursor == kNone) return false;
            row = f.cursor;
            f.cursor = f.index->next[row];
            if (row >= f.hi) continue;
            if (row < f.lo) {
              f.cursor = kNone;
              return false;
            }
          } else {
            if (f.cursor >= f.hi) return false;
            row = f.cursor++;
          }
          const TupleId tuple = r.rows[row];
          if (!match(tuples_.cells(tuple))) {
            unbind(step);
            continue;
          }
          payload[c.witness] = tuple;
          return true;
        }
      }
      case Clause::Kind::Atom: {
        const auto& occurrences = predicate_occurrences_[c.predicate];
        while (true) {
          std::uint32_t i = 0;
          if (f.chain) {
            if (f.cursor == kNone) return false;
            i = f.cursor;
            f.cursor = f.index->next[i];
          } else {
            if (f.cursor >= f.hi) return false;
            i = f.cursor++;
          }
          const ValueId cells[2] = {occurrences[i].observation, occurrences[i].value};
          if (!match(cells)) {
            unbind(step);
            continue;
          }
          payload[c.witness] = i;
          return true;
        }
      }
      case Clause::Kind::NegatedRelation: {
        if (f.done) return false;
        f.done = true;
        const RelationStore& r = relations_[c.relation];
        std::vector<std::uint32_t> columns;
        probe.assign(c.terms.size(), kNone);
        for (std::uint32_t i = 0; i < c.terms.size(); ++i) {
          const Term& t = c.terms[i];
          if (t.kind == Term::Kind::Wildcard) continue;
          probe[i] = t.kind == Term::Kind::Literal ? literal(t.id) : slots[t.id];
          columns.push_back(i);
        }
        auto blocks = [&](std::uint32_t row) {
          const auto cells = tuples_.cells(r.rows[row]);
          if (cells.size() != c.terms.size()) return false;
          for (auto col : columns) {
            if (cells[col] != probe[col]) return false;
          }
          return true;
        };
        const auto end = static_cast<std::uint32_t>(r.rows.size());
        if (columns.empty() || end <= 4) {
          for (std::uint32_t row = 0; row < end; ++row) {
            if (blocks(row)) return false;
          }
        } else {
          Index& idx = index(c.relation, columns);
          for (std::uint32_t row = idx.heads.find(key_hash(columns, probe)); row != kNone; row = idx.next[row]) {
            if (row < end && blocks(row)) return false;
          }
        }
        payload[c.witness] = 0;
        return true;
      }
      case Clause::Kind::NegatedAtom: {
        if (f.done) return false;
        f.done = true;
        const auto& occurrences = predicate_occurrences_[c.predicate];
        ValueId want[2] = {kNone, kNone};
        for (int i = 0; i < 2; ++i) {
          const Term& t = c.terms[i];
          if (t.kind == Term::Kind::Variable) want[i] = slots[t.id];
          if (t.kind == Term::Kind::Literal) want[i] = literal(t.id);
        }
        for (const auto& o : occurrences) {
          if ((want[0] == kNone || want[0] == o.observation) && (want[1] == kNone || want[1] == o.value)) return false;
        }
        payload[c.witness] = 0;
        return true;
      }
      case Clause::Kind::Compare: {
        if (f.done) return false;
        f.done = true;
        ValueId left = kNone;
        ValueId right = kNone;
        if (operand(c.left, slots, left) == Outcome::HandOver || operand(c.right, slots, right) == Outcome::HandOver) {
          outcome = Outcome::HandOver;
          return false;
        }
        if (c.comparator == OntologyComparator::Eq) return left == right;
        if (c.comparator == OntologyComparator::NotEq) return left != right;
        auto holds = compare_values(values_.value(left), values_.value(right), c.comparator);
        if (!holds) {
          outcome = Outcome::HandOver;
          return false;
        }
        return *holds;
      }
      case Clause::Kind::AssignTerm: {
        if (f.done) return false;
        f.done = true;
        const ValueId v = c.term.kind == Term::Kind::Variable  ? slots[c.term.id]
                          : c.term.kind == Term::Kind::Literal ? literal(c.term.id)
                                                               : kNone;
        if (v == kNone) {
          outcome = Outcome::HandOver;
          return false;
        }
        if (step.bound_before[c.target]) return slots[c.target] == v;
        slots[c.target] = v;
        return true;
      }
      case Clause::Kind::AssignHelper: {
        if (f.done) return false;
        f.done = true;
        std::uint32_t result = 0;
        if (call_helper(c.helper, slots, result) == Outcome::HandOver) {
          outcome = Outcome::HandOver;
          return false;
        }
        const ValueId v = helper_results_[result].output;
        if (step.bound_before[c.target] && slots[c.target] != v) return false;
        slots[c.target] = v;
        payload[c.witness] = result;
        return true;
      }
      case Clause::Kind::AssignAggregate:
      case Clause::Kind::AggregateCompare: {
        const auto& groups = *f.groups;
        while (f.cursor < groups.size()) {
          const AggregateGroup& g = groups_[groups[f.cursor++]];
          unbind(step);
          for (std::size_t i = 0; i < c.aggregate.group_slots.size(); ++i) {
            slots[c.aggregate.group_slots[i]] = g.group_values[i];
          }
          if (c.kind == Clause::Kind::AssignAggregate) {
            if (slots[c.target] != kNone && slots[c.target] != g.value) continue;
            slots[c.target] = g.value;
          } else {
            ValueId right = kNone;
            if (operand(c.right, slots, right) == Outcome::HandOver) {
              outcome = Outcome::HandOver;
              return false;
            }
            bool holds = false;
            if (c.comparator == OntologyComparator::Eq) {
              holds = g.value == right;
            } else if (c.comparator == OntologyComparator::NotEq) {
              holds = g.value != right;
            } else {
              auto compared = compare_values(values_.value(g.value), values_.value(right), c.comparator);
              if (!compared) {
                outcome = Outcome::HandOver;
                return false;
              }
              holds = *compared;
            }
            if (!holds) continue;
          }
          payload[c.witness] = groups[f.cursor - 1];
          return true;
        }
        unbind(step);
        return false;
      }
    }
    return false;
  };

  std::size_t level = 0;
  if (open(0) == Outcome::HandOver) return Outcome::HandOver;
  while (true) {
    Outcome outcome = Outcome::Done;
    if (next(level, outcome)) {
      if (level + 1 == steps.size()) {
        if (emit() == Outcome::HandOver) return Outcome::HandOver;
        continue;
      }
      ++level;
      if (open(level) == Outcome::HandOver) return Outcome::HandOver;
      continue;
    }
    if (outcome == Outcome::HandOver) return Outcome::HandOver;
    unbind(steps[level]);
    if (level == 0) return Outcome::Done;
    --level;
  }
}

Outcome Engine::evaluate_rule(const RulePlan& rule, const std::vector<std::uint32_t>& order, std::uint32_t delta,
                              const Ranges& ranges, std::vector<Pending>& out) {
  const std::vector<Step> steps = compile_steps(rule.clauses, rule.slot_names.size(), order, delta);
  const std::size_t slot_count = rule.slot_names.size();
  std::vector<ValueId> slots;
  std::vector<std::uint32_t> payload(rule.witness_count, 0);
  std::vector<ValueId> head;
  const RelationPlan& head_plan = plan_.relations[rule.head_relation];
  auto emit = [&]() -> Outcome {
    head.clear();
    for (const auto& t : rule.head) {
      ValueId v = kNone;
      if (t.kind == Term::Kind::Variable) v = slots[t.id];
      if (t.kind == Term::Kind::Literal) v = literal(t.id);
      if (v == kNone) return Outcome::HandOver;
      head.push_back(v);
    }
    const std::size_t n = std::min(head.size(), head_plan.types.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!values_.fits(head[i], head_plan.types[i])) return Outcome::HandOver;
    }
    const auto data = static_cast<std::uint32_t>(data_.size());
    data_.insert(data_.end(), slots.begin(), slots.end());
    data_.insert(data_.end(), payload.begin(), payload.end());
    out.push_back({rule.index, tuples_.intern(head), data});
    return Outcome::Done;
  };
  return execute(rule.clauses, slot_count, steps, ranges, slots, payload, emit);
}

Outcome Engine::evaluate_invariants(std::vector<InvariantViolation>& out) {
  Ranges ranges;
  ranges.in_stratum.assign(relations_.size(), false);
  ranges.old_end.assign(relations_.size(), 0);
  ranges.full_end.assign(relations_.size(), 0);
  auto parameters_text = [&](const InvariantPlan& inv, const std::vector<ValueId>& bindings,
                             std::string& text) -> Outcome {
    text.assign(1, '[');
    for (std::size_t i = 0; i < inv.parameters.size(); ++i) {
      const auto slot = inv.parameters[i];
      if (slot == kNone || bindings[slot] == kNone) return Outcome::HandOver;
      if (i > 0) text += ',';
      text += values_.text(bindings[slot]);
    }
    text += ']';
    return Outcome::Done;
  };
  for (const auto& inv : plan_.invariants) {
    std::set<std::string> candidates;
    std::string text;
    std::vector<ValueId> bindings(inv.slot_names.size(), kNone);
    if (inv.parameters.empty()) {
      candidates.insert("[]");
    } else {
      for (const auto& c : inv.clauses) {
        const std::vector<Term>* terms = nullptr;
        std::uint32_t relation = kNone;
        if (c.kind == Clause::Kind::Relation) {
          terms = &c.terms;
          relation = c.relation;
        } else if (c.kind == Clause::Kind::AssignAggregate || c.kind == Clause::Kind::AggregateCompare) {
          terms = &c.aggregate.terms;
          relation = c.aggregate.relation;
        }
        if (!terms) continue;
        for (TupleId tuple : relations_[relation].rows) {
          const auto cells = tuples_.cells(tuple);
          if (cells.size() != terms->size()) continue;
          std::fill(bindings.begin(), bindings.end(), kNone);
          bool match = true;
          for (std::size_t i = 0; i < cells.size() && match; ++i) {
            const Term& t = (*terms)[i];
            if (t.kind == Term::Kind::Literal) match = literal(t.id) != kNone && literal(t.id) == cells[i];
            if (t.kind != Term::Kind::Variable) continue;
            if (bindings[t.id] == kNone) {
              bindings[t.id] = cells[i];
            } else {
              match = bindings[t.id] == cells[i];
            }
          }
          if (!match) continue;
          if (parameters_text(inv, bindings, text) == Outcome::HandOver) return Outcome::HandOver;
          candidates.insert(text);
        }
      }
    }
    std::set<std::string> satisfied;
    const std::vector<Step> steps = compile_steps(inv.clauses, inv.slot_names.size(), inv.order, kNone);
    std::vector<ValueId> slots;
    std::vector<std::uint32_t> payload(inv.clauses.size(), 0);
    const std::vector<Clause>& clauses = inv.clauses;
    auto emit = [&]() -> Outcome {
      if (parameters_text(inv, slots, text) == Outcome::HandOver) return Outcome::HandOver;
      satisfied.insert(text);
      return Outcome::Done;
    };
    if (execute(clauses, inv.slot_names.size(), steps, ranges, slots, payload, emit) == Outcome::HandOver)
      return Outcome::HandOver;
    for (const auto& candidate : candidates) {
      if (satisfied.contains(candidate)) continue;
      auto parameters = CanonicalValue::from_json(candidate);
      if (!parameters) return Outcome::HandOver;
      std::string id_text = "[";
      json::append_quoted(id_text, inv.name);
      id_text += ',';
      id_text += parameters->to_json();
      id_text += ']';
      out.push_back({hash_bytes(tag::kInvariantViolation, id_text), inv.name, std::move(*parameters)});
    }
  }
  return Outcome::Done;
}

}  // namespace tesmar::shell::evaluator::engine
