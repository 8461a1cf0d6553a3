// Body rows: the nested-loop evaluation of a planned rule or invariant body, with helper
// calls and aggregates, and the facts and intents of the final relation contents.
#include <limits>
#include "shadow/evaluator/evaluator.hpp"

namespace tesmar::shadow::evaluator {
namespace {

using namespace syntax;

struct HelperOutcome {
  ScalarValue output;
  ClauseWitness witness;
};

Result<HelperOutcome> evaluate_helper_call(const std::string& context, std::uint32_t ordinal, const Bindings& b,
                                           const HelperCall& call, const HelperRegistry& helpers) {
  Tuple args;
  for (const auto& t : call.arguments) {
    auto v = resolve_term(t, b, context);
    if (!v) return std::unexpected(std::move(v.error()));
    args.push_back(std::move(*v));
  }
  auto out = helpers.call(call.name, args);
  if (!out) return std::unexpected(EvaluationError::of_helper(std::move(out.error())));
  ClauseWitness w;
  w.clause_ordinal = ordinal;
  w.kind = ClauseWitness::Kind::HelperCall;
  w.name = call.name;
  w.tuple = std::move(args);
  w.value = *out;
  return HelperOutcome{std::move(*out), std::move(w)};
}

Result<ScalarValue> operand_value(const std::string& context, const ComparisonOperand& o, const Bindings& b,
                                  const HelperRegistry& helpers) {
  if (auto* t = std::get_if<Term>(&o)) return resolve_term(*t, b, context);
  auto h = evaluate_helper_call(context, 0, b, *std::get_if<HelperCall>(&o), helpers);
  if (!h) return std::unexpected(std::move(h.error()));
  return std::move(h->output);
}

Result<bool> matches_term_pattern(const std::string& context, const Bindings& b, const Term& t, const ScalarValue& v) {
  if (std::holds_alternative<term::Wildcard>(t)) return true;
  auto want = resolve_term(t, b, context);
  if (!want) return std::unexpected(std::move(want.error()));
  return *want == v;
}

struct AggregateRow {
  EvalRow row;
  ClauseWitness witness;
  ScalarValue value;
};

struct Group {
  Bindings bindings;
  std::uint64_t count = 0;
  std::vector<Tuple> tuples;
  Tuple values;
};

Result<std::vector<AggregateRow>> evaluate_aggregate_rows(const std::string& context, std::uint32_t ordinal,
                                                          const EvalRow& current, const AggregateExpr& agg,
                                                          const RelationValues& relations) {
  const auto& src = agg.source;
  const auto rel = relations.find(src.relation);
  if (rel == relations.end()) {
    return std::unexpected(EvaluationError::of(EvaluationError::Kind::UndeclaredRelation, context, src.relation));
  }
  auto group_vars = variables_in_terms(src.terms);
  if (src.value_variable) group_vars.erase(*src.value_variable);
  std::map<std::string, Group, std::less<>> groups;
  for (const auto& [key, tuple] : rel->second) {
    auto unified = unify_terms(current.bindings, src.terms, tuple);
    if (!unified) continue;
    Bindings gb;
    for (const auto& v : group_vars) gb.emplace(v, unified->find(v)->second);
    std::string gkey;
    write_json(gkey, gb);
    Group& g = groups[gkey];
    if (g.count == 0 && g.tuples.empty()) g.bindings = gb;
    if (g.count != std::numeric_limits<std::uint64_t>::max()) ++g.count;
    g.tuples.push_back(tuple);
    if (src.value_variable) {
      const auto vv = unified->find(*src.value_variable);
      if (vv == unified->end()) {
        return std::unexpected(EvaluationError::of(EvaluationError::Kind::InvalidAggregate, context, src.relation));
      }
      g.values.push_back(vv->second);
    }
  }
  std::vector<AggregateRow> out;
  const auto make_row = [&](const Bindings& gb, ScalarValue value, std::vector<Tuple> tuples, Tuple values) {
    AggregateRow ar;
    ar.row = current;
    for (const auto& [k, v] : gb) ar.row.bindings.insert_or_assign(k, v);
    ar.witness.clause_ordinal = ordinal;
    ar.witness.kind = ClauseWitness::Kind::Aggregate;
    ar.witness.op = agg.op;
    ar.witness.name = src.relation;
    ar.witness.bindings = gb;
    ar.witness.value = value;
    ar.witness.contributing_tuples = std::move(tuples);
    ar.witness.contributing_values = std::move(values);
    ar.value = std::move(value);
    return ar;
  };
  if (groups.empty()) {
    if (agg.op != AggregateOp::Count) return out;
    Bindings gb;
    for (const auto& v : group_vars) {
      const auto it = current.bindings.find(v);
      if (it == current.bindings.end()) return out;
      gb.emplace(v, it->second);
    }
    out.push_back(make_row(gb, ScalarValue::of_integer(0), {}, {}));
    return out;
  }
  for (auto& [gkey, g] : groups) {
    ScalarValue value;
    switch (agg.op) {
      case AggregateOp::Count:
        value = ScalarValue::of_integer(g.count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                            ? std::numeric_limits<std::int64_t>::max()
                                            : static_cast<std::int64_t>(g.count));
        break;
      case AggregateOp::Sum: {
        std::int64_t isum = 0;
        double fsum = 0;
        bool any_float = false;
        for (const auto& v : g.values) {
          if (v.kind == ScalarValue::Kind::Integer) {
            std::int64_t r;
            if (__builtin_add_overflow(isum, v.integer, &r)) {
              r = v.integer > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
            }
            isum = r;
            fsum += static_cast<double>(v.integer);
          } else if (v.kind == ScalarValue::Kind::Float) {
            auto d = helper::parse_decimal_float(v.text);
            if (!d) {
              return std::unexpected(
                  EvaluationError::of(EvaluationError::Kind::NonNumericAggregate, context, src.relation));
            }
            fsum += *d;
            any_float = true;
          } else {
            return std::unexpected(
                EvaluationError::of(EvaluationError::Kind::NonNumericAggregate, context, src.relation));
          }
        }
        value = any_float ? ScalarValue::of_float(helper::float_result_text(fsum)) : ScalarValue::of_integer(isum);
        break;
      }
      case AggregateOp::Min:
      case AggregateOp::Max: {
        if (g.values.empty()) {
          return std::unexpected(EvaluationError::of(EvaluationError::Kind::InvalidAggregate, context, src.relation));
        }
        value = g.values.front();
        for (std::size_t i = 1; i < g.values.size(); ++i) {
          auto o = compare_ordering(g.values[i], value, context);
          if (!o) return std::unexpected(std::move(o.error()));
          if ((agg.op == AggregateOp::Min && *o < 0) || (agg.op == AggregateOp::Max && *o > 0)) value = g.values[i];
        }
        break;
      }
    }
    out.push_back(make_row(g.bindings, std::move(value), std::move(g.tuples), std::move(g.values)));
  }
  return out;
}

Bindings clause_bindings(const Bindings& all, const std::set<std::string, std::less<>>& names) {
  Bindings out;
  for (const auto& n : names) {
    if (auto it = all.find(n); it != all.end()) out.emplace(n, it->second);
  }
  return out;
}

}  // namespace

Result<std::vector<EvalRow>> evaluate_body_rows(const std::string& context, const std::vector<Clause>& clauses,
                                                const RelationValues& relations, const AtomIndex& atoms,
                                                const HelperRegistry& helpers) {
  std::vector<EvalRow> rows(1);
  static const std::vector<AtomOccurrence> kNoAtoms;
  for (std::size_t index = 0; index < clauses.size(); ++index) {
    if (index > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(EvaluationError::incompatible("ordinal overflow"));
    }
    const auto ordinal = static_cast<std::uint32_t>(index);
    const Clause& c = clauses[index];
    std::vector<EvalRow> next;
    for (const EvalRow& row : rows) {
      if (auto* r = std::get_if<clause::Relation>(&c)) {
        const auto rel = relations.find(r->atom.name);
        if (rel == relations.end()) {
          return std::unexpected(
              EvaluationError::of(EvaluationError::Kind::UndeclaredRelation, "relation clause", r->atom.name));
        }
        const auto names = variables_in_terms(r->atom.terms);
        for (const auto& [key, tuple] : rel->second) {
          auto unified = unify_terms(row.bindings, r->atom.terms, tuple);
          if (!unified) continue;
          EvalRow out{std::move(*unified), row.witnesses};
          ClauseWitness w;
          w.clause_ordinal = ordinal;
          w.kind = ClauseWitness::Kind::Relation;
          w.name = r->atom.name;
          w.tuple = tuple;
          w.bindings = clause_bindings(out.bindings, names);
          out.witnesses.push_back(std::move(w));
          next.push_back(std::move(out));
        }
      } else if (auto* a = std::get_if<clause::AtomBuiltin>(&c)) {
        const auto it = atoms.find(a->atom.predicate);
        const auto& occurrences = it == atoms.end() ? kNoAtoms : it->second;
        auto names = variables_in_terms(std::vector<Term>{a->atom.observation, a->atom.value});
        for (const auto& occ : occurrences) {
          auto b1 = unify_term(row.bindings, a->atom.observation, ScalarValue::of_text(occ.observation_ref));
          if (!b1) continue;
          auto b2 = unify_term(*b1, a->atom.value, occ.value);
          if (!b2) continue;
          EvalRow out{std::move(*b2), row.witnesses};
          ClauseWitness w;
          w.clause_ordinal = ordinal;
          w.kind = ClauseWitness::Kind::Atom;
          w.name = a->atom.predicate;
          w.observation_ref = occ.observation_ref;
          w.value = occ.value;
          w.bindings = clause_bindings(out.bindings, names);
          out.witnesses.push_back(std::move(w));
          next.push_back(std::move(out));
        }
      } else if (auto* n = std::get_if<clause::NegatedRelation>(&c)) {
        const auto rel = relations.find(n->atom.name);
        if (rel == relations.end()) {
          return std::unexpected(EvaluationError::of(EvaluationError::Kind::UndeclaredRelation, context, n->atom.name));
        }
        bool found = false;
        for (const auto& [key, tuple] : rel->second) {
          if (tuple.size() != n->atom.terms.size()) continue;
          bool all = true;
          for (std::size_t i = 0; i < tuple.size() && all; ++i) {
            auto m = matches_term_pattern(context, row.bindings, n->atom.terms[i], tuple[i]);
            if (!m) return std::unexpected(std::move(m.error()));
            all = *m;
          }
          if (all) {
            found = true;
            break;
          }
        }
        if (found) continue;
        ClauseWitness w;
        w.clause_ordinal = ordinal;
        w.kind = ClauseWitness::Kind::NegatedRelation;
        w.name = n->atom.name;
        for (const auto& t : n->atom.terms) {
          auto p = pattern_for_term(context, row.bindings, t);
          if (!p) return std::unexpected(std::move(p.error()));
          w.pattern.push_back(std::move(*p));
        }
        EvalRow out = row;
        out.witnesses.push_back(std::move(w));
        next.push_back(std::move(out));
      } else if (auto* na = std::get_if<clause::NegatedAtomBuiltin>(&c)) {
        const auto it = atoms.find(na->atom.predicate);
        const auto& occurrences = it == atoms.end() ? kNoAtoms : it->second;
        bool found = false;
        for (const auto& occ : occurrences) {
          auto m1 = matches_term_pattern(context, row.bindings, na->atom.observation,
                                         ScalarValue::of_text(occ.observation_ref));
          if (!m1) return std::unexpected(std::move(m1.error()));
          if (!*m1) continue;
          auto m2 = matches_term_pattern(context, row.bindings, na->atom.value, occ.value);
          if (!m2) return std::unexpected(std::move(m2.error()));
          if (*m2) {
            found = true;
            break;
          }
        }
        if (found) continue;
        ClauseWitness w;
        w.clause_ordinal = ordinal;
        w.kind = ClauseWitness::Kind::NegatedAtom;
        w.name = na->atom.predicate;
        for (const Term* t : {&na->atom.observation, &na->atom.value}) {
          auto p = pattern_for_term(context, row.bindings, *t);
          if (!p) return std::unexpected(std::move(p.error()));
          w.pattern.push_back(std::move(*p));
        }
        EvalRow out = row;
        out.witnesses.push_back(std::move(w));
        next.push_back(std::move(out));
      } else if (auto* as = std::get_if<clause::Assignment>(&c)) {
        if (auto* t = std::get_if<Term>(&as->expression)) {
          auto v = resolve_term(*t, row.bindings, context);
          if (!v) return std::unexpected(std::move(v.error()));
          if (auto out = bind_variable(row, as->variable, *v, nullptr)) next.push_back(std::move(*out));
        } else if (auto* h = std::get_if<HelperCall>(&as->expression)) {
          auto outcome = evaluate_helper_call(context, ordinal, row.bindings, *h, helpers);
          if (!outcome) return std::unexpected(std::move(outcome.error()));
          if (auto out = bind_variable(row, as->variable, outcome->output, &outcome->witness)) {
            next.push_back(std::move(*out));
          }
        } else if (auto* ag = std::get_if<AggregateExpr>(&as->expression)) {
          auto agg_rows = evaluate_aggregate_rows(context, ordinal, row, *ag, relations);
          if (!agg_rows) return std::unexpected(std::move(agg_rows.error()));
          for (auto& ar : *agg_rows) {
            if (auto out = bind_variable(ar.row, as->variable, ar.value, &ar.witness)) next.push_back(std::move(*out));
          }
        }
      } else if (auto* ac = std::get_if<clause::AggregateComparison>(&c)) {
        auto agg_rows = evaluate_aggregate_rows(context, ordinal, row, ac->left, relations);
        if (!agg_rows) return std::unexpected(std::move(agg_rows.error()));
        for (auto& ar : *agg_rows) {
          auto right = operand_value(context, ac->right, ar.row.bindings, helpers);
          if (!right) return std::unexpected(std::move(right.error()));
          auto holds = compare_values(ar.value, *right, ac->comparator, context);
          if (!holds) return std::unexpected(std::move(holds.error()));
          if (!*holds) continue;
          ar.row.witnesses.push_back(std::move(ar.witness));
          next.push_back(std::move(ar.row));
        }
      } else if (auto* cm = std::get_if<clause::Comparison>(&c)) {
        auto left = operand_value(context, cm->left, row.bindings, helpers);
        if (!left) return std::unexpected(std::move(left.error()));
        auto right = operand_value(context, cm->right, row.bindings, helpers);
        if (!right) return std::unexpected(std::move(right.error()));
        auto holds = compare_values(*left, *right, cm->comparator, context);
        if (!holds) return std::unexpected(std::move(holds.error()));
        if (*holds) next.push_back(row);
      }
    }
    rows = std::move(next);
    if (rows.empty()) return rows;
  }
  return rows;
}

std::vector<CommittedFact> materialize_facts(const SupportMap& supports,
                                             const std::map<std::string, RelationOrigin, std::less<>>& origins,
                                             bool intents) {
  std::vector<CommittedFact> out;
  for (const auto& [relation, tuples] : supports) {
    const auto o = origins.find(relation);
    if (o != origins.end() && o->second == RelationOrigin::Atom) continue;
    const bool is_intent = relation.starts_with("intent.");
    if (is_intent != intents) continue;
    for (const auto& [key, support] : tuples) out.push_back(CommittedFact{relation, support.values});
  }
  return out;
}

}  // namespace tesmar::shadow::evaluator
