// Supports: tuples with the justifications that derived them, their merges and views,
// the justification list, rejected attempts, mutation records with the observations
// they rest on, and invariant violations.
#include <algorithm>
#include "shadow/evaluator/evaluator.hpp"

namespace tesmar::shadow::evaluator {
namespace {

using namespace syntax;

void merge_into(TupleMap& target, const TupleMap& source) {
  for (const auto& [key, support] : source) {
    auto it = target.find(key);
    if (it == target.end()) {
      target.emplace(key, support);
      continue;
    }
    for (const auto& [jkey, j] : support.justifications) it->second.justifications.insert_or_assign(jkey, j);
  }
}

std::vector<std::string> sorted_rule_ids(const TupleSupport& s) {
  std::vector<std::string> ids;
  for (const auto& [k, j] : s.justifications) ids.push_back(j.rule_id);
  std::stable_sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::map<std::string, Tuple, std::less<>> values_of(const TupleMap& tuples) {
  std::map<std::string, Tuple, std::less<>> out;
  for (const auto& [key, support] : tuples) out.emplace(key, support.values);
  return out;
}

}  // namespace

ProvenanceRuleJustification build_rule_justification(const CompiledRule& rule, const Tuple& head, const EvalRow& row) {
  std::vector<std::pair<std::string, const ClauseWitness*>> keyed;
  for (const auto& w : row.witnesses) keyed.emplace_back(clause_witness_key(w), &w);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ProvenanceRuleJustification j{rule.id, rule.stratum, row.bindings, rule.head.name, head, {}};
  for (const auto& [k, w] : keyed) j.clause_witnesses.push_back(*w);
  return j;
}

void apply_relation_supports(SupportMap& target, const SupportMap& source) {
  for (const auto& [relation, tuples] : source) target.insert_or_assign(relation, tuples);
}

SupportMap merge_visible_supports(const SupportMap& derived, const SupportMap& asserted, const SupportMap& retracted,
                                  const std::vector<std::string>& relations) {
  static const TupleMap kEmpty;
  const auto of = [](const SupportMap& m, const std::string& r) -> const TupleMap& {
    const auto it = m.find(r);
    return it == m.end() ? kEmpty : it->second;
  };
  SupportMap out;
  for (const auto& relation : relations) {
    const TupleMap& retract = of(retracted, relation);
    TupleMap visible;
    for (const TupleMap* source : {&of(derived, relation), &of(asserted, relation)}) {
      for (const auto& [key, support] : *source) {
        if (retract.contains(key)) continue;
        auto it = visible.find(key);
        if (it == visible.end()) {
          visible.emplace(key, support);
          continue;
        }
        for (const auto& [jkey, j] : support.justifications) it->second.justifications.insert_or_assign(jkey, j);
      }
    }
    out.insert_or_assign(relation, std::move(visible));
  }
  return out;
}

SupportMap merge_provenance_supports(const SupportMap& relations, const SupportMap& asserted,
                                     const SupportMap& retracted) {
  SupportMap out;
  for (const SupportMap* source : {&relations, &asserted, &retracted}) {
    for (const auto& [relation, tuples] : *source) merge_into(out[relation], tuples);
  }
  return out;
}

RelationValues supports_to_relation_values(const SupportMap& supports) {
  RelationValues out;
  for (const auto& [relation, tuples] : supports) out.emplace(relation, values_of(tuples));
  return out;
}

RelationValues relation_values_for_stratum(const SupportMap& settled, const SupportMap& stratum,
                                           const std::vector<std::string>& relations) {
  RelationValues out = supports_to_relation_values(settled);
  for (const auto& name : relations) {
    const auto it = stratum.find(name);
    out.insert_or_assign(name,
                         it == stratum.end() ? std::map<std::string, Tuple, std::less<>>{} : values_of(it->second));
  }
  return out;
}

std::vector<ProvenanceRuleJustification> materialize_provenance_justifications(const SupportMap& supports) {
  std::vector<std::pair<std::string, const ProvenanceRuleJustification*>> keyed;
  for (const auto& [relation, tuples] : supports) {
    for (const auto& [key, support] : tuples) {
      for (const auto& [jkey, j] : support.justifications) keyed.emplace_back(jkey, &j);
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ProvenanceRuleJustification> out;
  const std::string* last = nullptr;
  for (const auto& [k, j] : keyed) {
    if (last && *last == k) continue;
    out.push_back(*j);
    last = &k;
  }
  return out;
}

std::vector<RejectedAttempt> materialize_rejected_attempts(const SupportMap& asserted, const SupportMap& retracted) {
  std::vector<RejectedAttempt> out;
  for (const auto& [relation, tuples] : asserted) {
    const auto r = retracted.find(relation);
    if (r == retracted.end()) continue;
    for (const auto& [key, support] : tuples) {
      const auto t = r->second.find(key);
      if (t == r->second.end()) continue;
      out.push_back(RejectedAttempt{relation, support.values, sorted_rule_ids(support), sorted_rule_ids(t->second)});
    }
  }
  return out;
}

Result<std::vector<std::string>> collect_support_observation_refs(const std::string& relation, const std::string& key,
                                                                  const SupportMap& merged, TraceMemo& memo,
                                                                  std::set<std::string, std::less<>>& in_progress) {
  // One frame per tuple being traced: its references so far and the supporting tuples
  // still to follow, in justification and witness order. The heap stack stands in for
  // the recursion, so long justification chains cannot exhaust the native stack.
  struct Frame {
    std::string trace_key;
    std::set<std::string, std::less<>> refs;
    std::vector<std::pair<std::string, std::string>> children;
    std::size_t next = 0;
  };
  const auto open = [&](const std::string& rel, const std::string& tkey) -> Result<Frame> {
    Frame f;
    f.trace_key = rel + ":" + tkey;
    const auto r = merged.find(rel);
    if (r == merged.end()) return f;
    const auto t = r->second.find(tkey);
    if (t == r->second.end()) return f;
    for (const auto& [jkey, j] : t->second.justifications) {
      for (const auto& w : j.clause_witnesses) {
        if (w.kind == ClauseWitness::Kind::Relation) {
          auto k = tuple_key(w.tuple);
          if (!k) return std::unexpected(std::move(k.error()));
          f.children.emplace_back(w.name, std::move(*k));
        } else if (w.kind == ClauseWitness::Kind::Atom) {
          f.refs.insert(w.observation_ref);
        } else if (w.kind == ClauseWitness::Kind::Aggregate) {
          for (const auto& tuple : w.contributing_tuples) {
            auto k = tuple_key(tuple);
            if (!k) return std::unexpected(std::move(k.error()));
            f.children.emplace_back(w.name, std::move(*k));
          }
        }
      }
    }
    return f;
  };
  const std::string root_key = relation + ":" + key;
  if (auto m = memo.find(root_key); m != memo.end()) return m->second;
  if (!in_progress.insert(root_key).second) return std::vector<std::string>{};
  auto root = open(relation, key);
  if (!root) return std::unexpected(std::move(root.error()));
  std::vector<Frame> stack;
  stack.push_back(std::move(*root));
  while (true) {
    Frame& top = stack.back();
    if (top.next < top.children.size()) {
      const auto [rel, tkey] = top.children[top.next++];
      const std::string child_key = rel + ":" + tkey;
      if (auto m = memo.find(child_key); m != memo.end()) {
        top.refs.insert(m->second.begin(), m->second.end());
        continue;
      }
      if (!in_progress.insert(child_key).second) continue;
      auto child = open(rel, tkey);
      if (!child) return std::unexpected(std::move(child.error()));
      stack.push_back(std::move(*child));
      continue;
    }
    std::vector<std::string> result(top.refs.begin(), top.refs.end());
    in_progress.erase(top.trace_key);
    memo.insert_or_assign(top.trace_key, result);
    stack.pop_back();
    if (stack.empty()) return result;
    stack.back().refs.insert(result.begin(), result.end());
  }
}

Result<std::vector<MutationRecord>> materialize_mutations(const SupportMap& supports, const SupportMap& merged,
                                                          Mutation kind) {
  std::vector<MutationRecord> out;
  TraceMemo memo;
  for (const auto& [relation, tuples] : supports) {
    for (const auto& [key, support] : tuples) {
      std::set<std::string, std::less<>> in_progress;
      auto refs = collect_support_observation_refs(relation, key, merged, memo, in_progress);
      if (!refs) return std::unexpected(std::move(refs.error()));
      out.push_back(MutationRecord{relation, support.values, sorted_rule_ids(support), std::move(*refs), kind});
    }
  }
  return out;
}

Result<std::vector<InvariantViolation>> evaluate_invariants(const std::vector<CompiledInvariant>& invariants,
                                                            const RelationValues& relations, const AtomIndex& atoms,
                                                            const HelperRegistry& helpers) {
  std::vector<InvariantViolation> out;
  const auto parameter_text = [](const CompiledInvariant& inv, const Bindings& b) -> Result<std::string> {
    auto values = invariant_parameter_values(inv.name, inv.parameters, b);
    if (!values) return std::unexpected(std::move(values.error()));
    return tuple_key(*values);
  };
  for (const auto& inv : invariants) {
    std::set<std::string, std::less<>> candidates;
    if (inv.parameters.empty()) {
      candidates.insert("[]");
    } else {
      for (const auto& c : inv.body) {
        const std::string* relation = nullptr;
        const std::vector<Term>* terms = nullptr;
        if (auto* r = std::get_if<clause::Relation>(&c)) {
          relation = &r->atom.name;
          terms = &r->atom.terms;
        } else if (auto* as = std::get_if<clause::Assignment>(&c)) {
          if (auto* ag = std::get_if<AggregateExpr>(&as->expression)) {
            relation = &ag->source.relation;
            terms = &ag->source.terms;
          }
        } else if (auto* ac = std::get_if<clause::AggregateComparison>(&c)) {
          relation = &ac->left.source.relation;
          terms = &ac->left.source.terms;
        }
        if (!relation) continue;
        const auto rel = relations.find(*relation);
        if (rel == relations.end()) continue;
        for (const auto& [key, tuple] : rel->second) {
          auto b = unify_terms(Bindings{}, *terms, tuple);
          if (!b) continue;
          auto text = parameter_text(inv, *b);
          if (!text) return std::unexpected(std::move(text.error()));
          candidates.insert(std::move(*text));
        }
      }
    }
    auto rows = evaluate_body_rows("invariant '" + inv.name + "'", inv.body, relations, atoms, helpers);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::set<std::string, std::less<>> satisfied;
    for (const auto& row : *rows) {
      auto text = parameter_text(inv, row.bindings);
      if (!text) return std::unexpected(std::move(text.error()));
      satisfied.insert(std::move(*text));
    }
    for (const auto& candidate : candidates) {
      if (satisfied.contains(candidate)) continue;
      auto values = atomizer::scalars_from_json(candidate);
      if (!values) return std::unexpected(EvaluationError::encode(atomizer::message(values.error())));
      out.push_back(InvariantViolation{inv.name, std::move(*values)});
    }
  }
  return out;
}

}  // namespace tesmar::shadow::evaluator
