#include "shell/evaluator/engine_plan.hpp"

#include <algorithm>
#include <map>

#include "shell/evaluator/binding.hpp"
#include "shell/evaluator/planning.hpp"

namespace tesmar::shell::evaluator::engine {
namespace {

// Numbers a body's variables as they first appear.
class SlotNames {
 public:
  std::uint32_t slot(const std::string& name) {
    auto it = index_.find(name);
    if (it != index_.end()) return it->second;
    const auto s = static_cast<std::uint32_t>(names_.size());
    names_.push_back(name);
    index_.emplace(name, s);
    return s;
  }
  std::vector<std::string> take() { return std::move(names_); }

 private:
  std::vector<std::string> names_;
  std::map<std::string, std::uint32_t> index_;
};

class Builder {
 public:
  explicit Builder(ProgramPlan& plan) : plan_(plan) {}

  Term term(const OntologyTerm& t, SlotNames& slots) {
    switch (t.kind) {
      case OntologyTermKind::Wildcard:
        return {Term::Kind::Wildcard, 0};
      case OntologyTermKind::Variable:
        return {Term::Kind::Variable, slots.slot(t.name)};
      case OntologyTermKind::Literal: {
        auto value = literal_to_value(t.value);
        plan_.literals.push_back(value ? std::optional<CanonicalValue>(std::move(*value)) : std::nullopt);
        return {Term::Kind::Literal, static_cast<std::uint32_t>(plan_.literals.size() - 1)};
      }
    }
    return {};
  }

  std::vector<Term> terms(const std::vector<OntologyTerm>& ts, SlotNames& slots) {
    std::vector<Term> out;
    out.reserve(ts.size());
    for (const auto& t : ts) out.push_back(term(t, slots));
    return out;
  }

  std::uint32_t relation(const std::string& name) {
    auto it = plan_.relation_index.find(name);
    return it == plan_.relation_index.end() ? kNone : it->second;
  }

  std::uint32_t predicate(const std::string& name) {
    auto it = std::find(plan_.predicates.begin(), plan_.predicates.end(), name);
    if (it != plan_.predicates.end()) return static_cast<std::uint32_t>(it - plan_.predicates.begin());
    plan_.predicates.push_back(name);
    return static_cast<std::uint32_t>(plan_.predicates.size() - 1);
  }

  Operand operand(const OntologyComparisonOperand& o, SlotNames& slots) {
    Operand out;
    if (const auto* t = std::get_if<OntologyTerm>(&o)) {
      out.term = term(*t, slots);
    } else {
      const auto& call = std::get<OntologyHelperCall>(o);
      out.helper = true;
      out.call = {call.name, terms(call.arguments, slots)};
    }
    return out;
  }

  AggregatePlan aggregate(const OntologyAggregateExpr& a, SlotNames& slots) {
    AggregatePlan out;
    out.op = a.op;
    out.relation = relation(a.source.relation);
    out.terms = terms(a.source.terms, slots);
    BoundSet group = variables_in_terms(a.source.terms);
    if (a.source.value_variable) {
      const bool present = group.erase(*a.source.value_variable) > 0;
      out.value_slot = slots.slot(*a.source.value_variable);
      out.missing_value_variable = !present;
    }
    for (const auto& name : group) out.group_slots.push_back(slots.slot(name));
    return out;
  }

  Clause clause(const OntologyClause& c, std::uint32_t ordinal, SlotNames& slots) {
    Clause out;
    out.ordinal = ordinal;
    if (const auto* atom = std::get_if<OntologyRelationAtom>(&c)) {
      out.kind = Clause::Kind::Relation;
      out.relation = relation(atom->name);
      out.terms = terms(atom->terms, slots);
    } else if (const auto* builtin = std::get_if<OntologyAtomBuiltin>(&c)) {
      out.kind = Clause::Kind::Atom;
      out.predicate = predicate(builtin->predicate);
      out.terms = {term(builtin->observation, slots), term(builtin->value, slots)};
    } else if (const auto* negated = std::get_if<OntologyNegatedRelation>(&c)) {
      out.kind = Clause::Kind::NegatedRelation;
      out.relation = relation(negated->atom.name);
      out.terms = terms(negated->atom.terms, slots);
    } else if (const auto* negated_atom = std::get_if<OntologyNegatedAtomBuiltin>(&c)) {
      out.kind = Clause::Kind::NegatedAtom;
      out.predicate = predicate(negated_atom->atom.predicate);
      out.terms = {term(negated_atom->atom.observation, slots), term(negated_atom->atom.value, slots)};
    } else if (const auto* assignment = std::get_if<OntologyAssignment>(&c)) {
      if (const auto* t = std::get_if<OntologyTerm>(&assignment->expression)) {
        out.kind = Clause::Kind::AssignTerm;
        out.term = term(*t, slots);
      } else if (const auto* call = std::get_if<OntologyHelperCall>(&assignment->expression)) {
        out.kind = Clause::Kind::AssignHelper;
        out.helper = {call->name, terms(call->arguments, slots)};
      } else {
        out.kind = Clause::Kind::AssignAggregate;
        out.aggregate = aggregate(std::get<OntologyAggregateExpr>(assignment->expression), slots);
        out.memo = plan_.memo_count++;
      }
      out.target = slots.slot(assignment->variable);
    } else if (const auto* comparison = std::get_if<OntologyAggregateComparison>(&c)) {
      out.kind = Clause::Kind::AggregateCompare;
      out.aggregate = aggregate(comparison->left, slots);
      out.comparator = comparison->comparator;
      out.right = operand(comparison->right, slots);
      out.memo = plan_.memo_count++;
    } else {
      const auto& plain = std::get<OntologyComparison>(c);
      out.kind = Clause::Kind::Compare;
      out.left = operand(plain.left, slots);
      out.comparator = plain.comparator;
      out.right = operand(plain.right, slots);
    }
    return out;
  }

  std::vector<Clause> body(const std::vector<OntologyClause>& body, SlotNames& slots, std::uint32_t& witnesses) {
    std::vector<Clause> out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
      Clause c = clause(body[i], static_cast<std::uint32_t>(i), slots);
      switch (c.kind) {
        case Clause::Kind::Compare:
        case Clause::Kind::AssignTerm:
          break;
        default:
          c.witness = witnesses++;
      }
      out.push_back(std::move(c));
    }
    return out;
  }

 private:
  ProgramPlan& plan_;
};

std::string padded(std::uint32_t ordinal) {
  std::string key = std::to_string(ordinal);
  if (key.size() < 4) key.insert(0, 4 - key.size(), '0');
  key += ':';
  return key;
}

std::vector<std::uint32_t> by_name(const std::vector<std::string>& names) {
  std::vector<std::uint32_t> slots(names.size());
  for (std::uint32_t i = 0; i < slots.size(); ++i) slots[i] = i;
  std::sort(slots.begin(), slots.end(), [&](auto a, auto b) { return names[a] < names[b]; });
  return slots;
}

}  // namespace

ProgramPlan ProgramPlan::build(const CompiledProgram& program) {
  ProgramPlan plan;
  for (const auto& name : program.relation_names) {
    const auto& decl = program.relations.at(name);
    RelationPlan r;
    r.name = name;
    r.atom = decl.origin == OntologyRelationOrigin::Atom;
    r.intent = name.starts_with("intent.");
    for (const auto& f : decl.fields) r.types.push_back(f.ty);
    if (auto it = program.relation_strata.find(name); it != program.relation_strata.end() && !r.atom)
      r.stratum = it->second;
    plan.relation_index.emplace(name, static_cast<std::uint32_t>(plan.relations.size()));
    plan.relations.push_back(std::move(r));
  }
  if (auto it = program.relations.find("atom.observed_at"); it != program.relations.end() &&
                                                            it->second.origin == OntologyRelationOrigin::Atom &&
                                                            it->second.runtime_metadata) {
    plan.observed_at = plan.relation_index.at("atom.observed_at");
  }
  Builder builder(plan);
  for (std::size_t i = 0; i < program.rules.size(); ++i) {
    const CompiledRule& compiled = program.rules[i];
    RulePlan rule;
    rule.rule_id = compiled.rule_id;
    rule.index = static_cast<std::uint32_t>(i);
    rule.stratum = compiled.stratum;
    rule.mutation = compiled.mutation;
    SlotNames slots;
    rule.clauses = builder.body(compiled.body, slots, rule.witness_count);
    rule.head_relation = builder.relation(compiled.head.name);
    rule.head = builder.terms(compiled.head.terms, slots);
    rule.slot_names = slots.take();
    rule.slots_by_name = by_name(rule.slot_names);
    for (const auto& c : rule.clauses) {
      if (c.witness != kNone) rule.witness_order.push_back(c.ordinal);
      rule.pure = rule.pure && c.is_join();
    }
    std::stable_sort(rule.witness_order.begin(), rule.witness_order.end(),
                     [](auto a, auto b) { return padded(a) < padded(b); });
    if (const auto* star = std::get_if<StarQueryPlan>(&compiled.plan)) {
      rule.shape = RulePlan::Shape::Star;
      rule.key_variable = star->key_variable;
      rule.seed_candidates = star->seed_candidates;
    } else if (const auto* guarded = std::get_if<GuardedPlan>(&compiled.plan)) {
      rule.order.push_back(guarded->guard);
      rule.order.insert(rule.order.end(), guarded->rest.begin(), guarded->rest.end());
    } else {
      for (std::uint32_t p = 0; p < rule.clauses.size(); ++p) rule.order.push_back(p);
    }
    plan.rules.push_back(std::move(rule));
  }
  for (const auto& compiled : program.invariants) {
    InvariantPlan inv;
    inv.name = compiled.name;
    SlotNames slots;
    std::uint32_t witnesses = 0;
    inv.clauses = builder.body(compiled.body, slots, witnesses);
    for (std::uint32_t p = 0; p < inv.clauses.size(); ++p) inv.order.push_back(p);
    inv.slot_names = slots.take();
    for (const auto& name : compiled.parameters) {
      auto it = std::find(inv.slot_names.begin(), inv.slot_names.end(), name);
      inv.parameters.push_back(it == inv.slot_names.end() ? kNone
                                                          : static_cast<std::uint32_t>(it - inv.slot_names.begin()));
    }
    plan.invariants.push_back(std::move(inv));
  }
  return plan;
}

OrderFacts order_facts(const std::vector<Clause>& clauses, const std::vector<std::uint32_t>& order,
                       std::size_t slot_count, const ProgramPlan& program) {
  OrderFacts facts;
  std::vector<bool> bound(slot_count, false);
  auto readable = [&](const Term& t) {
    if (t.kind == Term::Kind::Wildcard) return false;
    if (t.kind == Term::Kind::Variable) return static_cast<bool>(bound[t.id]);
    return program.literals[t.id].has_value();
  };
  auto readable_operand = [&](const Operand& o) {
    if (!o.helper) return readable(o.term);
    return std::all_of(o.call.arguments.begin(), o.call.arguments.end(), readable);
  };
  // Negations read variables and literals; a wildcard matches anything.
  auto matchable = [&](const std::vector<Term>& ts) {
    return std::all_of(ts.begin(), ts.end(),
                       [&](const Term& t) { return t.kind == Term::Kind::Wildcard || readable(t); });
  };
  for (std::uint32_t position : order) {
    const Clause& c = clauses[position];
    facts.bound_before.push_back(bound);
    bool fails = false;
    switch (c.kind) {
      case Clause::Kind::Relation:
      case Clause::Kind::Atom:
        for (const auto& t : c.terms)
          if (t.kind == Term::Kind::Variable) bound[t.id] = true;
        break;
      case Clause::Kind::NegatedRelation:
      case Clause::Kind::NegatedAtom:
        fails = !matchable(c.terms);
        break;
      case Clause::Kind::Compare:
        fails = !readable_operand(c.left) || !readable_operand(c.right);
        break;
      case Clause::Kind::AssignTerm:
        fails = !readable(c.term);
        bound[c.target] = true;
        break;
      case Clause::Kind::AssignHelper:
        fails = !std::all_of(c.helper.arguments.begin(), c.helper.arguments.end(), readable);
        bound[c.target] = true;
        break;
      case Clause::Kind::AssignAggregate:
        for (auto s : c.aggregate.group_slots) bound[s] = true;
        bound[c.target] = true;
        break;
      case Clause::Kind::AggregateCompare:
        for (auto s : c.aggregate.group_slots) bound[s] = true;
        fails = !readable_operand(c.right);
        break;
    }
    facts.fails.push_back(fails);
  }
  facts.bound_after = std::move(bound);
  return facts;
}

std::vector<std::uint32_t> star_order(const RulePlan& rule, const CompiledRule& compiled, std::uint32_t seed) {
  const auto& body = compiled.body;
  std::vector<std::uint32_t> order{seed};
  BoundSet bound = clause_bound_vars(body[seed]);
  std::vector<std::uint32_t> remaining;
  for (std::uint32_t i = 0; i < rule.clauses.size(); ++i) {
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
  return order;
}

}  // namespace tesmar::shell::evaluator::engine
