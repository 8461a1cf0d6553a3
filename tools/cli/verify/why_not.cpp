#include "cli/verify/why_not.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "cli/analysis/canonical_rule_id.hpp"

namespace tesmar::cli::verify {
namespace {

namespace ir = lang::ir;
using Bindings = std::map<std::string, CanonicalValue, std::less<>>;

std::string bindings_key(const Bindings& b) {
  Writer w;
  w.begin_object();
  for (const auto& [k, v] : b) {
    w.key(k);
    v.write_json(w);
  }
  w.end_object();
  return w.take_text();
}

void sort_dedup(std::vector<Bindings>& list) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(bindings_key(list[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Bindings> out;
  const std::string* last = nullptr;
  for (const auto& [k, i] : keys) {
    if (last != nullptr && *last == k) continue;
    out.push_back(std::move(list[i]));
    last = &k;
  }
  list = std::move(out);
}

CanonicalValue literal_value(const ir::Literal& l) {
  switch (l.kind) {
    case ir::LiteralKind::Integer:
      return CanonicalValue(static_cast<long long>(l.integer));
    case ir::LiteralKind::Float: {
      char* end = nullptr;
      const double d = std::strtod(l.text.c_str(), &end);
      return CanonicalValue((end != nullptr && *end == '\0' && !l.text.empty()) ? d : 0.0);
    }
    case ir::LiteralKind::Boolean:
      return CanonicalValue(l.boolean);
    case ir::LiteralKind::Text:
    case ir::LiteralKind::Timestamp:
      break;
  }
  return CanonicalValue(l.text);
}

std::optional<Bindings> bind_term(Bindings b, const ir::Term& term, const CanonicalValue& value) {
  switch (term.kind) {
    case ir::TermKind::Wildcard:
      return b;
    case ir::TermKind::Variable: {
      auto it = b.find(term.name);
      if (it == b.end()) {
        b.emplace(term.name, value);
        return b;
      }
      if (it->second == value) return b;
      return std::nullopt;
    }
    case ir::TermKind::Literal:
      if (literal_value(term.value) == value) return b;
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Bindings> bind_terms(const Bindings& base, const std::vector<ir::Term>& terms,
                                   const CanonicalValue& value) {
  std::vector<std::pair<const ir::Term*, const CanonicalValue*>> pairs;
  if (value.kind() == CanonicalValue::Kind::Array && value.as_array().size() == terms.size()) {
    for (std::size_t i = 0; i < terms.size(); ++i) pairs.emplace_back(&terms[i], &value.as_array()[i]);
  } else if (terms.size() == 1) {
    pairs.emplace_back(&terms[0], &value);
  } else {
    return std::nullopt;
  }
  std::optional<Bindings> b = base;
  for (const auto& [t, v] : pairs) {
    b = bind_term(std::move(*b), *t, *v);
    if (!b) return std::nullopt;
  }
  return b;
}

std::optional<CanonicalValue> operand_value(const ir::ComparisonOperand& operand, const Bindings& b) {
  const auto* term = std::get_if<ir::Term>(&operand);
  if (term == nullptr) return std::nullopt;
  if (term->kind == ir::TermKind::Literal) return literal_value(term->value);
  if (term->kind == ir::TermKind::Variable) {
    if (auto it = b.find(term->name); it != b.end()) return it->second;
  }
  return std::nullopt;
}

bool is_number(const CanonicalValue& v) {
  return v.kind() == CanonicalValue::Kind::Integer || v.kind() == CanonicalValue::Kind::Float;
}
double number(const CanonicalValue& v) {
  return v.kind() == CanonicalValue::Kind::Integer ? static_cast<double>(v.as_integer()) : v.as_float();
}

// True, false, or nothing when the comparator cannot order the pair.
std::optional<bool> compare(ir::Comparator c, const CanonicalValue& a, const CanonicalValue& b) {
  if (c == ir::Comparator::Eq) return a == b;
  if (c == ir::Comparator::NotEq) return !(a == b);
  int order = 0;
  if (is_number(a) && is_number(b)) {
    const double x = number(a), y = number(b);
    if (x != x || y != y) return std::nullopt;
    order = x < y ? -1 : (x > y ? 1 : 0);
  } else if (a.kind() == CanonicalValue::Kind::String && b.kind() == CanonicalValue::Kind::String) {
    const int r = a.as_string().compare(b.as_string());
    order = r < 0 ? -1 : (r > 0 ? 1 : 0);
  } else {
    return std::nullopt;
  }
  switch (c) {
    case ir::Comparator::Lt:
      return order < 0;
    case ir::Comparator::LtEq:
      return order <= 0;
    case ir::Comparator::Gt:
      return order > 0;
    case ir::Comparator::GtEq:
      return order >= 0;
    default:
      return std::nullopt;
  }
}

struct ClauseOutcome {
  std::vector<Bindings> bindings;
  WhyNotClauseReport report;
};

template <class Each>
void for_each_fact(const shell::evaluator::EvaluatorCheckpointState& state, Each each) {
  for (const auto& f : state.facts) each(f);
  for (const auto& f : state.intents) each(f);
}

template <class Each>
void for_each_atom_value(const shell::evaluator::EvaluatorCheckpointState& state, const std::string& predicate,
                         Each each) {
  for (const auto& batch : state.atom_batches) {
    for (const auto& atom : batch.atoms) {
      for (const auto& field : atom.fields) {
        if (atom.relation + "." + field.name == predicate) each(batch.observation_ref, field.value);
      }
    }
  }
}

ClauseOutcome explain_clause(const ir::Clause& clause, const std::vector<Bindings>& input,
                             const shell::evaluator::EvaluatorCheckpointState& state) {
  ClauseOutcome out;
  auto& r = out.report;
  r.source_span = span_report(ir::clause_span(clause));
  if (const auto* atom = std::get_if<ir::RelationAtom>(&clause)) {
    r.kind = "relation";
    r.relation = atom->name;
    for (const auto& b : input) {
      for_each_fact(state, [&](const shell::evaluator::MaterializedFact& f) {
        if (f.relation != atom->name) return;
        if (auto bound = bind_terms(b, atom->terms, f.value)) out.bindings.push_back(std::move(*bound));
      });
    }
    sort_dedup(out.bindings);
    r.status = out.bindings.empty() ? "missing" : "satisfied";
    r.detail =
        out.bindings.empty()
            ? "No committed `" + atom->name + "` tuple matched this body clause under the head bindings."
            : std::to_string(out.bindings.size()) + " binding(s) satisfied the `" + atom->name + "` body clause.";
  } else if (const auto* builtin = std::get_if<ir::AtomBuiltin>(&clause)) {
    r.kind = "atom";
    r.predicate = builtin->predicate;
    std::set<std::string> refs;
    for (const auto& b : input) {
      for_each_atom_value(state, builtin->predicate, [&](const std::string& ref, const CanonicalValue& value) {
        auto bound = bind_term(b, builtin->observation, CanonicalValue(ref));
        if (bound) bound = bind_term(std::move(*bound), builtin->value, value);
        if (!bound) return;
        out.bindings.push_back(std::move(*bound));
        refs.insert(ref);
      });
    }
    sort_dedup(out.bindings);
    r.observation_refs.assign(refs.begin(), refs.end());
    r.status = out.bindings.empty() ? "missing" : "satisfied";
    r.detail = out.bindings.empty()
                   ? "No atom `" + builtin->predicate + "` matched this body clause under the head bindings."
                   : std::to_string(out.bindings.size()) + " atom binding(s) satisfied `" + builtin->predicate + "`.";
  } else if (const auto* negated = std::get_if<ir::NegatedRelation>(&clause)) {
    r.kind = "negated_relation";
    r.relation = negated->atom.name;
    std::set<std::string> blockers;
    for (const auto& b : input) {
      bool blocked = false;
      for_each_fact(state, [&](const shell::evaluator::MaterializedFact& f) {
        if (f.relation != negated->atom.name) return;
        if (bind_terms(b, negated->atom.terms, f.value)) {
          blocked = true;
          blockers.insert(f.fact_id);
        }
      });
      if (!blocked) out.bindings.push_back(b);
    }
    sort_dedup(out.bindings);
    r.blocking_fact_ids.assign(blockers.begin(), blockers.end());
    r.status = out.bindings.empty() ? "blocked" : "satisfied";
    r.detail = blockers.empty() ? "No `" + negated->atom.name + "` tuple blocked this negated clause."
                                : std::to_string(blockers.size()) + " `" + negated->atom.name +
                                      "` tuple(s) blocked this negated clause.";
  } else if (const auto* negated_atom = std::get_if<ir::NegatedAtomBuiltin>(&clause)) {
    r.kind = "negated_atom";
    r.predicate = negated_atom->atom.predicate;
    std::set<std::string> refs;
    for (const auto& b : input) {
      bool blocked = false;
      for_each_atom_value(state, negated_atom->atom.predicate,
                          [&](const std::string& ref, const CanonicalValue& value) {
                            auto bound = bind_term(b, negated_atom->atom.observation, CanonicalValue(ref));
                            if (bound) bound = bind_term(std::move(*bound), negated_atom->atom.value, value);
                            if (!bound) return;
                            blocked = true;
                            refs.insert(ref);
                          });
      if (!blocked) out.bindings.push_back(b);
    }
    sort_dedup(out.bindings);
    r.observation_refs.assign(refs.begin(), refs.end());
    r.status = out.bindings.empty() ? "blocked" : "satisfied";
    r.detail = refs.empty() ? "No atom `" + negated_atom->atom.predicate + "` blocked this negated clause."
                            : std::to_string(refs.size()) + " observation(s) blocked this negated atom clause.";
  } else if (const auto* comparison = std::get_if<ir::Comparison>(&clause)) {
    r.kind = "comparison";
    bool unresolvable = false;
    for (const auto& b : input) {
      auto left = operand_value(comparison->left, b);
      auto right = operand_value(comparison->right, b);
      std::optional<bool> holds;
      if (left && right) holds = compare(comparison->comparator, *left, *right);
      if (!holds) {
        unresolvable = true;
        continue;
      }
      if (*holds) out.bindings.push_back(b);
    }
    sort_dedup(out.bindings);
    if (unresolvable) {
      r.status = "unsupported";
      r.detail = "The comparison depends on an unbound value or helper call that V1 why-not cannot evaluate yet.";
    } else if (!out.bindings.empty()) {
      r.status = "satisfied";
      r.detail = std::to_string(out.bindings.size()) + " binding(s) satisfied the comparison.";
    } else {
      r.status = "blocked";
      r.detail = "The comparison evaluated false under the available bindings.";
    }
  } else {
    r.kind = std::holds_alternative<ir::Assignment>(clause) ? "assignment" : "aggregate_comparison";
    r.status = "unsupported";
    r.detail = "This clause kind is not yet explainable by the V1 why-not verifier.";
  }
  return out;
}

WhyNotRuleReport explain_rule(const ir::Rule& rule, const Bindings& head,
                              const shell::evaluator::EvaluatorCheckpointState& state, std::uint64_t budget) {
  WhyNotRuleReport report;
  report.rule_id = analysis::canonical_rule_id(rule);
  report.head_relation = rule.head.name;
  report.source_span = span_report(rule.span);
  report.status = "satisfied_but_tuple_absent";
  std::vector<Bindings> bindings{head};
  for (std::size_t i = 0; i < rule.body.size() && !bindings.empty(); ++i) {
    auto outcome = explain_clause(rule.body[i], bindings, state);
    outcome.report.clause_ordinal = i;
    if (outcome.report.status == "unsupported") report.status = "unsupported";
    if (outcome.bindings.size() > budget) {
      // A join that outgrows the budget is not followed further: the explanation stops here.
      outcome.report.status = "unsupported";
      outcome.report.detail += " The explanation stopped: more than " + std::to_string(budget) +
                               " bindings exceed the verification work budget.";
      report.status = "unsupported";
      if (outcome.report.status == "satisfied") ++report.satisfied_clause_count;
      report.clauses.push_back(std::move(outcome.report));
      break;
    }
    if (outcome.report.status == "satisfied") ++report.satisfied_clause_count;
    report.clauses.push_back(std::move(outcome.report));
    if (outcome.bindings.empty() && report.status != "unsupported") report.status = "blocked";
    bindings = std::move(outcome.bindings);
  }
  return report;
}

}  // namespace

SpanReport span_report(const lang::diagnostics::SourceSpan& span) {
  return SpanReport{span.source_id, span.start.line, span.start.column};
}

WhyNotTupleReport explain_missing_tuple(const ir::Program& program,
                                        const shell::evaluator::EvaluatorCheckpointState& state,
                                        const WorldTuple& tuple, std::uint64_t budget) {
  WhyNotTupleReport report;
  report.tuple = tuple;
  std::size_t blocked = 0, unsupported = 0;
  for (const auto& rule : program.rules) {
    if (rule.head.name != tuple.relation) continue;
    auto head = bind_terms({}, rule.head.terms, tuple.value);
    if (!head) continue;
    report.candidate_rules.push_back(explain_rule(rule, *head, state, budget));
    if (report.candidate_rules.back().status == "blocked") ++blocked;
    if (report.candidate_rules.back().status == "unsupported") ++unsupported;
  }
  if (report.candidate_rules.empty()) {
    report.summary =
        "No ontology rule has a head that can derive `" + tuple.relation + "` with the expected tuple shape.";
  } else {
    report.summary = std::to_string(report.candidate_rules.size()) + " candidate rule(s) inspected; " +
                     std::to_string(blocked) + " blocked by missing or blocking evidence; " +
                     std::to_string(unsupported) + " require unsupported explanation clauses.";
  }
  return report;
}

}  // namespace tesmar::cli::verify
