// The context of an attempt report: the evidence ids behind its outcome, completed from the
// evaluated state by walking the provenance back from the seed facts and every contradiction.

#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/error/try.hpp"
#include "shell/evaluator/witness.hpp"
#include "shell/ledger/attempt_reports.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::ledger {

using evaluator::EvaluatorCheckpointState;

void insert_attempt_report_tuple(std::map<std::string, CanonicalValue>& tuples, std::string_view relation,
                                 const CanonicalValue& value) {
  CanonicalValue::Object o;
  o.emplace("relation", CanonicalValue(relation));
  o.emplace("tuple_value", value);
  CanonicalValue tuple(std::move(o));
  auto key = core::canonical::canonical_text(tuple);
  tuples.try_emplace(std::move(key), std::move(tuple));
}

namespace {

void sort_unique(std::vector<std::string>& v) {
  std::stable_sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

struct Walk {
  const EvaluatorCheckpointState& state;
  std::set<std::string>& rules;
  std::set<std::string>& refs;
  std::set<std::string>& witnesses;
  std::map<std::string, CanonicalValue>& tuples;
  std::unordered_map<std::string_view, std::string_view> batch_refs;
  std::unordered_map<std::string_view, const evaluator::MutationRecord*> assertions, retractions;
  std::unordered_map<std::string_view, std::vector<const evaluator::ProvenanceEdge*>> edges;

  void batch(const std::string& batch_id) {
    witnesses.insert(batch_id);
    if (auto it = batch_refs.find(batch_id); it != batch_refs.end()) refs.emplace(it->second);
  }

  void mutation(const std::unordered_map<std::string_view, const evaluator::MutationRecord*>& index,
                std::string_view id) {
    auto it = index.find(id);
    if (it == index.end()) return;
    rules.insert(it->second->rule_ids.begin(), it->second->rule_ids.end());
    refs.insert(it->second->observation_refs.begin(), it->second->observation_refs.end());
  }

  // The work list is explicit: provenance chains may be as long as the state is large.
  void run(std::vector<std::string> work) {
    for (const auto& b : state.atom_batches) batch_refs.emplace(b.batch_id, b.observation_ref);
    for (const auto& a : state.assertions) assertions.emplace(a.mutation_id, &a);
    for (const auto& r : state.retractions) retractions.emplace(r.mutation_id, &r);
    for (const auto& e : state.provenance_edges) edges[e.derived_id].push_back(&e);
    std::unordered_set<std::string> visited;
    while (!work.empty()) {
      std::string id = std::move(work.back());
      work.pop_back();
      if (!visited.insert(id).second) continue;
      mutation(assertions, id);
      mutation(retractions, id);
      auto group = edges.find(id);
      if (group == edges.end()) continue;
      for (const auto* edge : group->second) {
        if (edge->justification_id) witnesses.insert(*edge->justification_id);
        const auto& kind = edge->source_kind;
        if (kind == "rule") {
          rules.insert(edge->source_id);
        } else if (kind == "fact" || kind == "assertion" || kind == "retraction") {
          work.push_back(edge->source_id);
        } else if (kind == "helper" || kind == "negation" || kind == "aggregate") {
          witnesses.insert(edge->source_id);
        } else if (kind == "atom_batch") {
          batch(edge->source_id);
        }
        if (!edge->rule_justification) continue;
        const auto& j = *edge->rule_justification;
        rules.insert(j.rule_id);
        witnesses.insert(j.justification_id);
        for (const auto& clause : j.clause_witnesses) witness(clause.detail, work);
      }
    }
  }

  void witness(const evaluator::ProvenanceWitnessDetail& detail, std::vector<std::string>& work) {
    if (const auto* w = std::get_if<evaluator::RelationWitness>(&detail)) {
      insert_attempt_report_tuple(tuples, w->relation, w->tuple);
      work.push_back(w->fact_id);
    } else if (const auto* w = std::get_if<evaluator::AtomRowWitness>(&detail)) {
      insert_attempt_report_tuple(tuples, w->relation, w->tuple);
      refs.insert(w->observation_ref);
      witnesses.insert(w->atom_id);
      batch(w->batch_id);
    } else if (const auto* w = std::get_if<evaluator::AtomWitness>(&detail)) {
      refs.insert(w->observation_ref);
      batch(w->batch_id);
    } else if (const auto* w = std::get_if<evaluator::NegatedRelationWitness>(&detail)) {
      witnesses.insert(w->negation_id);
      work.insert(work.end(), w->blocking_fact_ids.begin(), w->blocking_fact_ids.end());
    } else if (const auto* w = std::get_if<evaluator::NegatedAtomWitness>(&detail)) {
      witnesses.insert(w->negation_id);
      for (const auto& b : w->blocking_batch_ids) batch(b);
    } else if (const auto* w = std::get_if<evaluator::HelperCallWitness>(&detail)) {
      witnesses.insert(w->helper_id);
    } else if (const auto* w = std::get_if<evaluator::AggregateWitness>(&detail)) {
      witnesses.insert(w->aggregate_id);
      for (const auto& t : w->contributing_tuples) insert_attempt_report_tuple(tuples, w->relation, t);
      work.insert(work.end(), w->contributing_fact_ids.begin(), w->contributing_fact_ids.end());
    }
  }
};

}  // namespace

StoreResult<AttemptReportContext> materialize_attempt_report_context(store::ObservationStore& store,
                                                                     std::string_view lineage_id,
                                                                     const AttemptReportContext& seed,
                                                                     const std::vector<AttemptDiagnostic>& diagnostics,
                                                                     const EvaluatorCheckpointState* state) {
  AttemptReportContext out = seed;
  std::set<std::string> rules(seed.relevant_rule_ids.begin(), seed.relevant_rule_ids.end());
  std::set<std::string> refs(seed.relevant_observation_refs.begin(), seed.relevant_observation_refs.end());
  std::set<std::string> violated(seed.violated_invariant_ids.begin(), seed.violated_invariant_ids.end());
  std::set<std::string> witnesses(seed.provenance_witness_ids.begin(), seed.provenance_witness_ids.end());
  std::set<std::string> failures(seed.contract_failures.begin(), seed.contract_failures.end());
  std::map<std::string, CanonicalValue> tuples;

  const bool seeded = !seed.fact_ids.empty() || !seed.contradiction_ids.empty() ||
                      !seed.invariant_violation_ids.empty() || !seed.relevant_rule_ids.empty() ||
                      !seed.relevant_observation_refs.empty() || !seed.justification_ids.empty() ||
                      !seed.offending_tuples.empty() || !seed.violated_invariant_ids.empty() ||
                      !seed.relevant_observation_ids.empty() || !seed.provenance_witness_ids.empty();
  if (state != nullptr && seeded) {
    std::unordered_map<std::string_view, const evaluator::MaterializedFact*> facts;
    for (const auto& f : state->facts) facts.emplace(f.fact_id, &f);
    for (const auto& id : seed.fact_ids) {
      if (auto it = facts.find(id); it != facts.end()) {
        insert_attempt_report_tuple(tuples, it->second->relation, it->second->value);
      }
    }
    for (const auto& c : state->contradictions) {
      out.contradiction_ids.push_back(c.contradiction_id);
      rules.insert(c.rule_ids.begin(), c.rule_ids.end());
      refs.insert(c.observation_refs.begin(), c.observation_refs.end());
      insert_attempt_report_tuple(tuples, c.relation, c.value);
    }
    for (const auto& v : state->invariant_violations) {
      out.invariant_violation_ids.push_back(v.violation_id);
      violated.insert(v.invariant);
    }
    std::vector<std::string> work = out.fact_ids;
    work.insert(work.end(), out.contradiction_ids.begin(), out.contradiction_ids.end());
    Walk{*state, rules, refs, witnesses, tuples, {}, {}, {}, {}}.run(std::move(work));
  }
  witnesses.insert(seed.justification_ids.begin(), seed.justification_ids.end());
  for (const auto& d : diagnostics) {
    if (d.kind == "determinism_failure" || d.kind == "evaluation_error" || d.kind == "contract_failure") {
      failures.insert(d.kind + ": " + d.message);
    }
  }
  sort_unique(out.fact_ids);
  sort_unique(out.contradiction_ids);
  sort_unique(out.invariant_violation_ids);
  sort_unique(out.justification_ids);
  out.relevant_rule_ids.assign(rules.begin(), rules.end());
  out.relevant_observation_refs.assign(refs.begin(), refs.end());
  out.violated_invariant_ids.assign(violated.begin(), violated.end());
  out.provenance_witness_ids.assign(witnesses.begin(), witnesses.end());
  out.contract_failures.assign(failures.begin(), failures.end());
  out.offending_tuples.clear();
  for (auto& [_, t] : tuples) out.offending_tuples.push_back(std::move(t));

  std::set<std::uint64_t> ids;
  for (const auto& ref : out.relevant_observation_refs) {
    auto st = TESMAR_TRY(store.connection().prepare(
        "SELECT observation_id FROM observations WHERE lineage_id = ?1 AND observation_ref = ?2"));
    TESMAR_TRY(st.bind_text(1, lineage_id));
    TESMAR_TRY(st.bind_text(2, ref));
    while (TESMAR_TRY(st.step())) {
      const auto id = TESMAR_TRY(st.get_int64(0));
      if (id < 0) return std::unexpected(ObservationStoreError::negative_integer(id));
      ids.insert(static_cast<std::uint64_t>(id));
    }
  }
  out.relevant_observation_ids.assign(ids.begin(), ids.end());
  return out;
}

}  // namespace tesmar::shell::ledger
