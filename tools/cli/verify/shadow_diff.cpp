#include "cli/verify/shadow_diff.hpp"

#include <variant>

namespace tesmar::cli::verify {
namespace {

namespace ev = shell::evaluator;

std::string shadow_tuple_key(const std::string& relation, const CanonicalValue& value) {
  Writer w;
  w.begin_array();
  w.string(relation);
  value.write_json(w);
  w.end_array();
  return w.take_text();
}

void write_strings(Writer& w, std::string_view key, const auto& items) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) w.string(item);
  w.end_array();
}

// The observation references that support a derived id, walking fact edges and rule
// justifications; each derived id is expanded once per walk (`visited`).
void collect_refs_for_derived(std::string_view start, const TraceContext& ctx, std::set<std::string>& visited,
                              std::set<std::string>& refs, WalkBudget& budget);

void collect_refs_for_justification(const ev::ProvenanceRuleJustification& j, const TraceContext& ctx,
                                    std::set<std::string>& visited, std::set<std::string>& refs,
                                    std::vector<std::string>& pending) {
  for (const auto& witness : j.clause_witnesses) {
    std::visit(
        [&](const auto& d) {
          using D = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<D, ev::RelationWitness>) {
            pending.push_back(d.fact_id);
          } else if constexpr (std::is_same_v<D, ev::AtomRowWitness> || std::is_same_v<D, ev::AtomWitness>) {
            refs.insert(d.observation_ref);
          } else if constexpr (std::is_same_v<D, ev::NegatedRelationWitness>) {
            for (const auto& id : d.blocking_fact_ids) pending.push_back(id);
          } else if constexpr (std::is_same_v<D, ev::NegatedAtomWitness>) {
            for (const auto& id : d.blocking_batch_ids) {
              if (auto it = ctx.batches.find(id); it != ctx.batches.end()) refs.insert(it->second->observation_ref);
            }
          } else if constexpr (std::is_same_v<D, ev::AggregateWitness>) {
            for (const auto& id : d.contributing_fact_ids) pending.push_back(id);
          }
        },
        witness.detail);
  }
  (void)visited;
}

void collect_refs_for_derived(std::string_view start, const TraceContext& ctx, std::set<std::string>& visited,
                              std::set<std::string>& refs, WalkBudget& budget) {
  std::vector<std::string> pending{std::string(start)};
  while (!pending.empty()) {
    std::string id = std::move(pending.back());
    pending.pop_back();
    if (!visited.insert(id).second) continue;
    if (!budget.take()) return;
    auto it = ctx.edges.find(id);
    if (it == ctx.edges.end()) continue;
    for (const auto* edge : it->second) {
      if (edge->source_kind == "fact") {
        pending.push_back(edge->source_id);
      } else if (edge->source_kind == "rule" && edge->rule_justification) {
        collect_refs_for_justification(*edge->rule_justification, ctx, visited, refs, pending);
      } else if (edge->source_kind == "atom_batch") {
        if (auto b = ctx.batches.find(edge->source_id); b != ctx.batches.end()) refs.insert(b->second->observation_ref);
      }
    }
  }
}

// Refs of one justification with a walk of its own.
std::set<std::string> justification_refs(const ev::ProvenanceRuleJustification& j, const TraceContext& ctx,
                                         WalkBudget& budget) {
  std::set<std::string> visited, refs;
  std::vector<std::string> pending;
  collect_refs_for_justification(j, ctx, visited, refs, pending);
  for (const auto& id : pending) collect_refs_for_derived(id, ctx, visited, refs, budget);
  return refs;
}

struct ShadowTraceContext {
  std::map<std::string, std::vector<const ev::ProvenanceRuleJustification*>> justifications;
  std::map<std::string, const ev::MaterializedContradiction*> contradictions;
  explicit ShadowTraceContext(const shell::replay::ShadowEvaluatorState& state) {
    for (const auto& j : state.provenance_justifications) {
      justifications[shadow_tuple_key(j.head_relation, j.head_tuple)].push_back(&j);
    }
    for (const auto& c : state.contradictions) contradictions[shadow_tuple_key(c.relation, c.value)] = &c;
  }
};

// The observation refs under the justifications of `start`, each tuple key expanded once.
void collect_shadow_refs(const std::vector<const ev::ProvenanceRuleJustification*>& start,
                         const ShadowTraceContext& ctx, std::set<std::string>& refs, WalkBudget& budget) {
  std::set<std::string> visited;
  std::vector<const ev::ProvenanceRuleJustification*> pending(start.rbegin(), start.rend());
  const auto push_key = [&](const std::string& key) {
    if (visited.contains(key)) return;
    if (auto it = ctx.justifications.find(key); it != ctx.justifications.end()) {
      for (const auto* j : it->second) pending.push_back(j);
    }
  };
  while (!pending.empty()) {
    const auto* j = pending.back();
    pending.pop_back();
    const std::string key = shadow_tuple_key(j->head_relation, j->head_tuple);
    // Several justifications share one head key: each is expanded, the key then counts as done.
    if (!budget.take()) return;
    visited.insert(key);
    for (const auto& witness : j->clause_witnesses) {
      if (const auto* r = std::get_if<ev::RelationWitness>(&witness.detail)) {
        push_key(shadow_tuple_key(r->relation, r->tuple));
      } else if (const auto* a = std::get_if<ev::AtomRowWitness>(&witness.detail)) {
        refs.insert(a->observation_ref);
      } else if (const auto* a = std::get_if<ev::AtomWitness>(&witness.detail)) {
        refs.insert(a->observation_ref);
      } else if (const auto* g = std::get_if<ev::AggregateWitness>(&witness.detail)) {
        for (const auto& t : g->contributing_tuples) push_key(shadow_tuple_key(g->relation, t));
      }
    }
  }
}

ShadowTraceSummary product_summary(const WorldTuple& tuple, const ev::EvaluatorCheckpointState& state,
                                   const TraceContext& ctx, std::uint64_t budget) {
  ShadowTraceSummary s;
  for (const auto& c : state.contradictions) {
    if (c.relation == tuple.relation && c.value == tuple.value) {
      s.present = true;
      s.rule_ids = c.rule_ids;
      s.observation_refs = c.observation_refs;
      return s;
    }
  }
  const ev::MaterializedFact* found = nullptr;
  for (const auto* list : {&state.facts, &state.intents}) {
    for (const auto& f : *list) {
      if (found == nullptr && f.relation == tuple.relation && f.value == tuple.value) found = &f;
    }
  }
  if (found == nullptr) return s;
  s.present = true;
  std::map<std::string, RuleTraceReport> traces;
  WalkBudget walk{budget};
  collect_rule_traces(found->fact_id, ctx, traces, walk);
  std::set<std::string> rules, refs;
  for (const auto& [id, t] : traces) {
    rules.insert(t.rule_id);
    refs.insert(t.observation_refs.begin(), t.observation_refs.end());
  }
  s.rule_ids.assign(rules.begin(), rules.end());
  s.observation_refs.assign(refs.begin(), refs.end());
  s.truncated = walk.exhausted;
  return s;
}

ShadowTraceSummary shadow_summary(const WorldTuple& tuple, const ShadowTraceContext& ctx, std::uint64_t budget) {
  ShadowTraceSummary s;
  const std::string key = shadow_tuple_key(tuple.relation, tuple.value);
  if (auto c = ctx.contradictions.find(key); c != ctx.contradictions.end()) {
    s.present = true;
    s.rule_ids = c->second->rule_ids;
    s.observation_refs = c->second->observation_refs;
    return s;
  }
  auto it = ctx.justifications.find(key);
  if (it == ctx.justifications.end()) return s;
  s.present = true;
  std::set<std::string> rules, refs;
  for (const auto* j : it->second) rules.insert(j->rule_id);
  WalkBudget walk{budget};
  collect_shadow_refs(it->second, ctx, refs, walk);
  s.rule_ids.assign(rules.begin(), rules.end());
  s.observation_refs.assign(refs.begin(), refs.end());
  s.truncated = walk.exhausted;
  return s;
}

template <class List>
std::vector<ShadowTupleDiffEntry> tuple_entries(const List& tuples, const ev::EvaluatorCheckpointState& product,
                                                const TraceContext& ctx, const ShadowTraceContext& shadow,
                                                std::uint64_t budget) {
  std::vector<ShadowTupleDiffEntry> out;
  for (const auto& t : tuples) {
    out.push_back({t, product_summary(t, product, ctx, budget), shadow_summary(t, shadow, budget)});
  }
  return out;
}

bool holds_violation(const std::vector<ev::InvariantViolation>& list, const WorldInvariantViolation& v) {
  for (const auto& x : list) {
    if (x.invariant == v.invariant && x.parameters == v.parameters) return true;
  }
  return false;
}

std::vector<ShadowInvariantDiffEntry> invariant_entries(const std::vector<WorldInvariantViolation>& violations,
                                                        const ev::EvaluatorCheckpointState& product,
                                                        const shell::replay::ShadowEvaluatorState& shadow) {
  std::vector<ShadowInvariantDiffEntry> out;
  for (const auto& v : violations) {
    ShadowInvariantDiffEntry e{v, {}, {}};
    e.product.present = holds_violation(product.invariant_violations, v);
    e.shadow.present = holds_violation(shadow.invariant_violations, v);
    out.push_back(std::move(e));
  }
  return out;
}

template <class T>
void write_entries(Writer& w, std::string_view key, const std::vector<T>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) item.write_json(w);
  w.end_array();
}

}  // namespace

void ShadowTraceSummary::write_json(Writer& w) const {
  w.begin_object();
  w.key("present");
  w.boolean(present);
  write_strings(w, "rule_ids", rule_ids);
  write_strings(w, "observation_refs", observation_refs);
  if (truncated) {
    w.key("truncated");
    w.boolean(true);
  }
  w.end_object();
}

void ShadowTupleDiffEntry::write_json(Writer& w) const {
  w.begin_object();
  w.member("relation", tuple.relation);
  w.key("value");
  tuple.value.write_json(w);
  w.key("product");
  product.write_json(w);
  w.key("shadow");
  shadow.write_json(w);
  w.end_object();
}

void ShadowInvariantDiffEntry::write_json(Writer& w) const {
  w.begin_object();
  w.member("invariant", violation.invariant);
  w.key("parameters");
  violation.parameters.write_json(w);
  w.key("product");
  product.write_json(w);
  w.key("shadow");
  shadow.write_json(w);
  w.end_object();
}

std::size_t ShadowDiffReport::entry_count() const {
  return missing_facts.size() + unexpected_facts.size() + missing_intents.size() + unexpected_intents.size() +
         missing_contradictions.size() + unexpected_contradictions.size() + missing_invariant_violations.size() +
         unexpected_invariant_violations.size();
}

void ShadowDiffReport::write_json(Writer& w) const {
  w.begin_object();
  write_entries(w, "missing_facts", missing_facts);
  write_entries(w, "unexpected_facts", unexpected_facts);
  write_entries(w, "missing_intents", missing_intents);
  write_entries(w, "unexpected_intents", unexpected_intents);
  write_entries(w, "missing_contradictions", missing_contradictions);
  write_entries(w, "unexpected_contradictions", unexpected_contradictions);
  write_entries(w, "missing_invariant_violations", missing_invariant_violations);
  write_entries(w, "unexpected_invariant_violations", unexpected_invariant_violations);
  w.end_object();
}

void RuleTraceReport::write_json(Writer& w) const {
  w.begin_object();
  w.member("rule_id", rule_id);
  w.member("head_relation", head_relation);
  w.key("head_tuple");
  head_tuple.write_json(w);
  w.key("source_span");
  if (source_span) {
    source_span->write_json(w);
  } else {
    w.null();
  }
  write_strings(w, "observation_refs", observation_refs);
  w.end_object();
}

TraceContext::TraceContext(const ev::EvaluatorCheckpointState& state, std::map<std::string, SpanReport, std::less<>> r)
    : rules(std::move(r)) {
  for (const auto& e : state.provenance_edges) edges[e.derived_id].push_back(&e);
  for (const auto& b : state.atom_batches) batches[b.batch_id] = &b;
}

void collect_rule_traces(std::string_view derived_id, const TraceContext& ctx,
                         std::map<std::string, RuleTraceReport>& traces, WalkBudget& budget) {
  std::set<std::string> visited;
  std::vector<std::string> pending{std::string(derived_id)};
  while (!pending.empty()) {
    std::string id = std::move(pending.back());
    pending.pop_back();
    if (!visited.insert(id).second) continue;
    if (!budget.take()) return;
    auto it = ctx.edges.find(id);
    if (it == ctx.edges.end()) continue;
    for (const auto* edge : it->second) {
      if (edge->source_kind == "fact") {
        pending.push_back(edge->source_id);
      } else if (edge->source_kind == "rule" && edge->rule_justification) {
        const auto& j = *edge->rule_justification;
        auto refs = justification_refs(j, ctx, budget);
        auto found = traces.find(j.justification_id);
        if (found != traces.end()) {
          found->second.observation_refs.insert(refs.begin(), refs.end());
          continue;
        }
        RuleTraceReport report{j.rule_id, j.head_relation, j.head_tuple, std::nullopt, std::move(refs)};
        if (auto span = ctx.rules.find(j.rule_id); span != ctx.rules.end()) report.source_span = span->second;
        traces.emplace(j.justification_id, std::move(report));
      }
    }
  }
}

ShadowDiffReport build_shadow_diff_report(const WorldStateDiff& diff, const ev::EvaluatorCheckpointState& product,
                                          const shell::replay::ShadowEvaluatorState& shadow, std::uint64_t budget) {
  const TraceContext ctx(product, {});
  const ShadowTraceContext shadow_ctx(shadow);
  ShadowDiffReport r;
  r.missing_facts = tuple_entries(diff.missing_facts, product, ctx, shadow_ctx, budget);
  r.unexpected_facts = tuple_entries(diff.unexpected_facts, product, ctx, shadow_ctx, budget);
  r.missing_intents = tuple_entries(diff.missing_intents, product, ctx, shadow_ctx, budget);
  r.unexpected_intents = tuple_entries(diff.unexpected_intents, product, ctx, shadow_ctx, budget);
  r.missing_contradictions = tuple_entries(diff.missing_contradictions, product, ctx, shadow_ctx, budget);
  r.unexpected_contradictions = tuple_entries(diff.unexpected_contradictions, product, ctx, shadow_ctx, budget);
  r.missing_invariant_violations = invariant_entries(diff.missing_invariant_violations, product, shadow);
  r.unexpected_invariant_violations = invariant_entries(diff.unexpected_invariant_violations, product, shadow);
  return r;
}

}  // namespace tesmar::cli::verify
