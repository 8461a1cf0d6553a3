// Values, unification, comparison, canonical keys and the JSON forms of the provenance
// and result records.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include "core/digest/sha256.hpp"
#include "shadow/evaluator/evaluator.hpp"

namespace tesmar::shadow::evaluator {
namespace {

using syntax::append_json_string;

void write_values(std::string& out, const Tuple& t) { atomizer::write_json(out, t); }

void write_pattern(std::string& out, const PatternValue& p) {
  if (!p.exact) {
    out += "{\"pattern_kind\":\"any\"}";
    return;
  }
  out += "{\"pattern_kind\":\"exact\",\"value\":";
  atomizer::write_json(out, *p.exact);
  out += '}';
}

void write_strings(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, list[i]);
  }
  out += ']';
}

std::optional<double> number_of(const ScalarValue& v) {
  if (v.kind == ScalarValue::Kind::Integer) return static_cast<double>(v.integer);
  return helper::parse_decimal_float(v.text);
}

void write_fact(std::string& out, const std::string& relation, const Tuple& values) {
  out += "{\"relation\":";
  append_json_string(out, relation);
  out += ",\"values\":";
  write_values(out, values);
}

template <typename T, typename Key, typename Same>
void sort_unique(std::vector<T>& list, Key key, Same same) {
  std::vector<std::pair<std::string, T>> keyed;
  keyed.reserve(list.size());
  for (auto& item : list) {
    std::string k = key(item);
    keyed.emplace_back(std::move(k), std::move(item));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  list.clear();
  for (auto& [k, item] : keyed) {
    if (!list.empty() && same(list.back(), item)) continue;
    list.push_back(std::move(item));
  }
}

}  // namespace

bool TupleSupport::operator==(const TupleSupport& o) const {
  if (!(values == o.values) || justifications.size() != o.justifications.size()) return false;
  auto a = justifications.begin();
  auto b = o.justifications.begin();
  for (; a != justifications.end(); ++a, ++b) {
    if (a->first != b->first) return false;  // the key is the whole content
  }
  return true;
}

ScalarValue literal_value(const syntax::Literal& l) {
  if (auto* t = std::get_if<syntax::literal::Text>(&l)) return ScalarValue::of_text(t->value);
  if (auto* i = std::get_if<syntax::literal::Integer>(&l)) return ScalarValue::of_integer(i->value);
  if (auto* f = std::get_if<syntax::literal::Float>(&l)) return ScalarValue::of_float(f->text);
  if (auto* b = std::get_if<syntax::literal::Boolean>(&l)) return ScalarValue::of_bool(b->value);
  return ScalarValue::of_timestamp(std::get_if<syntax::literal::Timestamp>(&l)->text);
}

std::set<std::string, std::less<>> variables_in_terms(const std::vector<syntax::Term>& terms) {
  std::set<std::string, std::less<>> out;
  for (const auto& t : terms) {
    if (auto* v = std::get_if<syntax::term::Variable>(&t)) out.insert(v->name);
  }
  return out;
}

std::optional<Bindings> unify_term(const Bindings& b, const syntax::Term& t, const ScalarValue& v) {
  Bindings copy = b;
  if (auto* var = std::get_if<syntax::term::Variable>(&t)) {
    const auto it = copy.find(var->name);
    if (it == copy.end()) {
      copy.emplace(var->name, v);
      return copy;
    }
    if (it->second == v) return copy;
    return std::nullopt;
  }
  if (auto* lit = std::get_if<syntax::term::Literal>(&t)) {
    if (literal_value(lit->value) == v) return copy;
    return std::nullopt;
  }
  return copy;
}

std::optional<Bindings> unify_terms(const Bindings& b, const std::vector<syntax::Term>& ts, const Tuple& vs) {
  if (ts.size() != vs.size()) return std::nullopt;
  Bindings current = b;
  for (std::size_t i = 0; i < ts.size(); ++i) {
    auto next = unify_term(current, ts[i], vs[i]);
    if (!next) return std::nullopt;
    current = std::move(*next);
  }
  return current;
}

Result<ScalarValue> resolve_term(const syntax::Term& t, const Bindings& b, const std::string& context) {
  if (auto* lit = std::get_if<syntax::term::Literal>(&t)) return literal_value(lit->value);
  if (auto* var = std::get_if<syntax::term::Variable>(&t)) {
    const auto it = b.find(var->name);
    if (it == b.end()) return std::unexpected(EvaluationError::unbound(context, var->name));
    return it->second;
  }
  return std::unexpected(EvaluationError::incompatible(context));
}

Result<PatternValue> pattern_for_term(const std::string& context, const Bindings& b, const syntax::Term& t) {
  if (std::holds_alternative<syntax::term::Wildcard>(t)) return PatternValue{};
  auto v = resolve_term(t, b, context);
  if (!v) return std::unexpected(std::move(v.error()));
  return PatternValue{std::move(*v)};
}

std::optional<EvalRow> bind_variable(const EvalRow& row, const std::string& name, const ScalarValue& v,
                                     const ClauseWitness* witness) {
  EvalRow out = row;
  const auto it = out.bindings.find(name);
  if (it != out.bindings.end()) {
    if (!(it->second == v)) return std::nullopt;
  } else {
    out.bindings.emplace(name, v);
  }
  if (witness) out.witnesses.push_back(*witness);
  return out;
}

Result<int> compare_ordering(const ScalarValue& l, const ScalarValue& r, const std::string& context) {
  using K = ScalarValue::Kind;
  auto cmp = [](const auto& a, const auto& b) { return a < b ? -1 : (b < a ? 1 : 0); };
  if (l.kind == K::Bool && r.kind == K::Bool) return cmp(l.boolean, r.boolean);
  if (l.kind == K::Integer && r.kind == K::Integer) return cmp(l.integer, r.integer);
  const bool ln = l.kind == K::Integer || l.kind == K::Float;
  const bool rn = r.kind == K::Integer || r.kind == K::Float;
  if (ln && rn) {
    const auto a = number_of(l);
    const auto b = number_of(r);
    if (!a || !b || std::isnan(*a) || std::isnan(*b)) return std::unexpected(EvaluationError::incompatible(context));
    return cmp(*a, *b);
  }
  if ((l.kind == K::Text && r.kind == K::Text) || (l.kind == K::Timestamp && r.kind == K::Timestamp)) {
    const int c = l.text.compare(r.text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return std::unexpected(EvaluationError::incompatible(context));
}

Result<bool> compare_values(const ScalarValue& l, const ScalarValue& r, syntax::Comparator c,
                            const std::string& context) {
  using C = syntax::Comparator;
  if (c == C::Eq) return l == r;
  if (c == C::NotEq) return !(l == r);
  auto o = compare_ordering(l, r, context);
  if (!o) return std::unexpected(std::move(o.error()));
  switch (c) {
    case C::Lt:
      return *o < 0;
    case C::LtEq:
      return *o <= 0;
    case C::Gt:
      return *o > 0;
    case C::GtEq:
      return *o >= 0;
    default:
      return false;
  }
}

Result<std::string> tuple_key(const Tuple& values) {
  std::string out;
  out.reserve(128);
  write_values(out, values);
  return out;
}

std::string fact_key(const std::string& relation, const Tuple& values) {
  std::string out;
  out.reserve(128);
  out += '[';
  append_json_string(out, relation);
  out += ',';
  write_values(out, values);
  out += ']';
  return out;
}

void write_json(std::string& out, const Bindings& b) {
  out += '{';
  bool first = true;
  for (const auto& [name, value] : b) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, name);
    out += ':';
    atomizer::write_json(out, value);
  }
  out += '}';
}

void write_json(std::string& out, const ClauseWitness& w) {
  using K = ClauseWitness::Kind;
  out += "{\"clause_ordinal\":";
  out += std::to_string(w.clause_ordinal);
  out += ",\"kind\":";
  switch (w.kind) {
    case K::Relation:
      out += "\"relation\",\"relation\":";
      append_json_string(out, w.name);
      out += ",\"tuple\":";
      write_values(out, w.tuple);
      out += ",\"bindings\":";
      write_json(out, w.bindings);
      break;
    case K::Atom:
      out += "\"atom\",\"predicate\":";
      append_json_string(out, w.name);
      out += ",\"observation_ref\":";
      append_json_string(out, w.observation_ref);
      out += ",\"value\":";
      atomizer::write_json(out, w.value);
      out += ",\"bindings\":";
      write_json(out, w.bindings);
      break;
    case K::NegatedRelation:
      out += "\"negated_relation\",\"relation\":";
      append_json_string(out, w.name);
      out += ",\"pattern\":[";
      for (std::size_t i = 0; i < w.pattern.size(); ++i) {
        if (i) out += ',';
        write_pattern(out, w.pattern[i]);
      }
      out += ']';
      break;
    case K::NegatedAtom:
      out += "\"negated_atom\",\"predicate\":";
      append_json_string(out, w.name);
      out += ",\"observation_pattern\":";
      write_pattern(out, w.pattern.size() > 0 ? w.pattern[0] : PatternValue{});
      out += ",\"value_pattern\":";
      write_pattern(out, w.pattern.size() > 1 ? w.pattern[1] : PatternValue{});
      break;
    case K::HelperCall:
      out += "\"helper_call\",\"helper\":";
      append_json_string(out, w.name);
      out += ",\"arguments\":";
      write_values(out, w.tuple);
      out += ",\"output\":";
      atomizer::write_json(out, w.value);
      break;
    case K::Aggregate:
      out += "\"aggregate\",\"op\":\"";
      out += syntax::op_name(w.op);
      out += "\",\"relation\":";
      append_json_string(out, w.name);
      out += ",\"group_bindings\":";
      write_json(out, w.bindings);
      out += ",\"value\":";
      atomizer::write_json(out, w.value);
      out += ",\"contributing_tuples\":[";
      for (std::size_t i = 0; i < w.contributing_tuples.size(); ++i) {
        if (i) out += ',';
        write_values(out, w.contributing_tuples[i]);
      }
      out += "],\"contributing_values\":";
      write_values(out, w.contributing_values);
      break;
  }
  out += '}';
}

void write_json(std::string& out, const ProvenanceRuleJustification& j) {
  out += "{\"rule_id\":";
  append_json_string(out, j.rule_id);
  out += ",\"stratum\":";
  out += std::to_string(j.stratum);
  out += ",\"bindings\":";
  write_json(out, j.bindings);
  out += ",\"head_relation\":";
  append_json_string(out, j.head_relation);
  out += ",\"head_tuple\":";
  write_values(out, j.head_tuple);
  out += ",\"clause_witnesses\":[";
  for (std::size_t i = 0; i < j.clause_witnesses.size(); ++i) {
    if (i) out += ',';
    write_json(out, j.clause_witnesses[i]);
  }
  out += "]}";
}

void write_json(std::string& out, const InvariantViolation& v) {
  out += "{\"invariant\":";
  append_json_string(out, v.invariant);
  out += ",\"parameters\":";
  write_values(out, v.parameters);
  out += '}';
}

std::string provenance_key(const ProvenanceRuleJustification& j) {
  std::string out;
  write_json(out, j);
  return out;
}

std::string clause_witness_key(const ClauseWitness& w) {
  // The ordinal zero-padded to four digits, so keys sort by clause order.
  const std::string digits = std::to_string(w.clause_ordinal);
  std::string out(digits.size() < 4 ? 4 - digits.size() : 0, '0');
  out += digits;
  out += ':';
  write_json(out, w);
  return out;
}

std::string clause_sort_key(const syntax::Clause& c) { return syntax::to_json(c); }

Result<std::string> compiled_rule_id(const syntax::Rule& rule) {
  std::vector<std::pair<std::string, const syntax::Clause*>> sorted;
  for (const auto& c : rule.body) sorted.emplace_back(clause_sort_key(c), &c);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text = "[";
  if (rule.mutation) {
    text += '"';
    text += syntax::mutation_name(*rule.mutation);
    text += '"';
  } else {
    text += "null";
  }
  text += ',';
  syntax::write_json(text, rule.head);
  text += ",[";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i) text += ',';
    text += sorted[i].first;
  }
  text += "]]";
  return "rule:" + core::digest::domain_digest("rule:", text);
}

Result<void> validate_relation_atom(const syntax::RelationAtom& atom, const ArityMap& arity,
                                    const std::string& context) {
  const auto it = arity.find(atom.name);
  if (it == arity.end()) {
    return std::unexpected(EvaluationError::of(EvaluationError::Kind::UndeclaredRelation, context, atom.name));
  }
  if (it->second != atom.terms.size()) {
    return std::unexpected(EvaluationError::arity(context, atom.name, it->second, atom.terms.size()));
  }
  return {};
}

void canonicalize_result(EvaluationResult& r) {
  auto fk = [](const auto& rec) { return fact_key(rec.relation, rec.values); };
  auto same_fact = [](const auto& a, const auto& b) { return a.relation == b.relation && a.values == b.values; };
  sort_unique(r.facts, fk, same_fact);
  sort_unique(r.intents, fk, same_fact);
  sort_unique(r.rejected_attempts, fk, same_fact);
  auto same_mutation = [](const MutationRecord& a, const MutationRecord& b) {
    return a.relation == b.relation && a.values == b.values && a.mutation == b.mutation;
  };
  sort_unique(r.assertions, fk, same_mutation);
  sort_unique(r.retractions, fk, same_mutation);
  sort_unique(
      r.invariant_violations,
      [](const InvariantViolation& v) {
        std::string out;
        write_json(out, v);
        return out;
      },
      [](const InvariantViolation& a, const InvariantViolation& b) {
        return a.invariant == b.invariant && a.parameters == b.parameters;
      });
  sort_unique(r.justifications, provenance_key,
              [](const auto& a, const auto& b) { return provenance_key(a) == provenance_key(b); });
}

std::string to_json(const EvaluationResult& r) {
  std::string out = "{\"relation_strata\":{";
  bool first = true;
  for (const auto& [name, stratum] : r.relation_strata) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, name);
    out += ':';
    out += std::to_string(stratum);
  }
  auto facts = [&out](const char* key, const std::vector<CommittedFact>& list) {
    out += key;
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      write_fact(out, list[i].relation, list[i].values);
      out += '}';
    }
    out += ']';
  };
  facts("},\"facts\":", r.facts);
  facts(",\"intents\":", r.intents);
  out += ",\"rejected_attempts\":[";
  for (std::size_t i = 0; i < r.rejected_attempts.size(); ++i) {
    if (i) out += ',';
    const auto& a = r.rejected_attempts[i];
    write_fact(out, a.relation, a.values);
    out += ",\"asserted_by\":";
    write_strings(out, a.asserted_by);
    out += ",\"retracted_by\":";
    write_strings(out, a.retracted_by);
    out += '}';
  }
  auto mutations = [&out](const char* key, const std::vector<MutationRecord>& list) {
    out += key;
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      const auto& m = list[i];
      write_fact(out, m.relation, m.values);
      out += ",\"rule_ids\":";
      write_strings(out, m.rule_ids);
      out += ",\"observation_refs\":";
      write_strings(out, m.observation_refs);
      out += ",\"mutation\":\"";
      out += syntax::mutation_name(m.mutation);
      out += "\"}";
    }
    out += ']';
  };
  mutations("],\"assertions\":", r.assertions);
  mutations(",\"retractions\":", r.retractions);
  out += ",\"invariant_violations\":[";
  for (std::size_t i = 0; i < r.invariant_violations.size(); ++i) {
    if (i) out += ',';
    write_json(out, r.invariant_violations[i]);
  }
  out += "],\"justifications\":[";
  for (std::size_t i = 0; i < r.justifications.size(); ++i) {
    if (i) out += ',';
    write_json(out, r.justifications[i]);
  }
  out += "],\"skipped_rules\":[";
  for (std::size_t i = 0; i < r.skipped_rules.size(); ++i) {
    if (i) out += ',';
    out += "{\"rule_id\":";
    append_json_string(out, r.skipped_rules[i].rule_id);
    out += ",\"reason\":";
    append_json_string(out, r.skipped_rules[i].reason);
    out += '}';
  }
  out += "],\"skipped_invariants\":[";
  for (std::size_t i = 0; i < r.skipped_invariants.size(); ++i) {
    if (i) out += ',';
    out += "{\"invariant\":";
    append_json_string(out, r.skipped_invariants[i].invariant);
    out += ",\"reason\":";
    append_json_string(out, r.skipped_invariants[i].reason);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace tesmar::shadow::evaluator
