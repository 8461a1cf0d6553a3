#include "studio/model/read_model_json.hpp"

namespace tesmar::studio::model {
namespace {

using json_read::list_of;
using json_read::RecordRead;
using json_read::text;
using json_read::texts;
using json_read::VariantName;

constexpr std::array<VariantName<EffectStatus>, 3> kEffectStatuses{{
    {"Completed", EffectStatus::Completed},
    {"Failed", EffectStatus::Failed},
    {"Pending", EffectStatus::Pending},
}};

constexpr std::array<VariantName<IntentPhase>, 5> kIntentPhases{{
    {"Derived", IntentPhase::Derived},
    {"Admitted", IntentPhase::Admitted},
    {"Executed", IntentPhase::Executed},
    {"Observed", IntentPhase::Observed},
    {"Failed", IntentPhase::Failed},
}};

Read<EffectReceipt> effect_receipt(const Value& v) {
  RecordRead r(v, "struct EffectReceipt", 3);
  EffectReceipt e;
  r.required("effect_id", e.effect_id, text);
  r.required("capability", e.capability, text);
  r.required("status", e.status, effect_status_from_json);
  return r.finish(std::move(e));
}

Read<DerivationRule> derivation_rule(const Value& v) {
  RecordRead r(v, "struct DerivationRule", 2);
  DerivationRule d;
  r.required("rule_id", d.rule_id, text);
  r.required("description", d.description, text);
  return r.finish(std::move(d));
}

Read<VariableBinding> variable_binding(const Value& v) {
  RecordRead r(v, "struct VariableBinding", 2);
  VariableBinding b;
  r.required("variable", b.variable, text);
  r.required("value", b.value, text);
  return r.finish(std::move(b));
}

Read<Antecedent> antecedent(const Value& v) {
  RecordRead r(v, "struct Antecedent", 3);
  Antecedent a;
  r.required("signature", a.signature, text);
  r.required("observation_ref", a.observation_ref, text);
  r.defaulted("bindings", a.bindings, list_of(variable_binding));
  return r.finish(std::move(a));
}

Read<AbsentNegation> absent_negation(const Value& v) {
  RecordRead r(v, "struct AbsentNegation", 2);
  AbsentNegation a;
  r.required("signature", a.signature, text);
  r.required("note", a.note, text);
  return r.finish(std::move(a));
}

Read<AggregateWitness> aggregate_witness(const Value& v) {
  RecordRead r(v, "struct AggregateWitness", 4);
  AggregateWitness a;
  r.required("expression", a.expression, text);
  r.required("result", a.result, text);
  r.defaulted("group_bindings", a.group_bindings, list_of(variable_binding));
  r.defaulted("contributions", a.contributions, texts);
  return r.finish(std::move(a));
}

Read<StratumContext> stratum_context(const Value& v) {
  RecordRead r(v, "struct StratumContext", 2);
  StratumContext s;
  r.required("stratum", s.stratum, json_read::u32);
  r.required("stable_relations", s.stable_relations, texts);
  return r.finish(std::move(s));
}

}  // namespace

Read<EffectStatus> effect_status_from_json(const Value& v) { return json_read::unit_variant(v, kEffectStatuses); }

Read<IntentPhase> intent_phase_from_json(const Value& v) { return json_read::unit_variant(v, kIntentPhases); }

Read<ObservationRef> observation_ref_from_json(const Value& v) {
  RecordRead r(v, "struct ObservationRef", 3);
  ObservationRef o;
  r.required("observation_id", o.observation_id, text);
  r.required("timestamp", o.timestamp, text);
  r.required("summary", o.summary, text);
  return r.finish(std::move(o));
}

Read<Provenance> provenance_from_json(const Value& v) {
  RecordRead r(v, "struct Provenance", 9);
  Provenance p;
  r.required("supporting_observations", p.supporting_observations, list_of(observation_ref_from_json));
  r.required("rule_ids", p.rule_ids, texts);
  r.required("effect_receipts", p.effect_receipts, list_of(effect_receipt));
  r.optional("derivation_rule", p.derivation_rule, derivation_rule);
  r.required("variable_bindings", p.variable_bindings, list_of(variable_binding));
  r.required("satisfied_antecedents", p.satisfied_antecedents, list_of(antecedent));
  r.required("absent_negations", p.absent_negations, list_of(absent_negation));
  r.defaulted("aggregate_witnesses", p.aggregate_witnesses, list_of(aggregate_witness));
  r.optional("stratum", p.stratum, stratum_context);
  return r.finish(std::move(p));
}

Read<DerivedFact> derived_fact_from_json(const Value& v) {
  RecordRead r(v, "struct DerivedFact", 4);
  DerivedFact f;
  r.required("id", f.id, text);
  r.required("relation", f.relation, text);
  r.required("fields", f.fields, texts);
  r.required("provenance", f.provenance, provenance_from_json);
  return r.finish(std::move(f));
}

Read<std::vector<DerivedFact>> derived_facts_from_json(const Value& v) { return list_of(derived_fact_from_json)(v); }

Read<IntentLifecycle> intent_lifecycle_from_json(const Value& v) {
  RecordRead r(v, "struct IntentLifecycle", 12);
  IntentLifecycle i;
  r.required("intent_id", i.intent_id, text);
  r.required("relation", i.relation, text);
  r.required("capability", i.capability, text);
  r.required("phase", i.phase, intent_phase_from_json);
  r.optional("trigger_observation", i.trigger_observation, observation_ref_from_json);
  r.required("derived_at", i.derived_at, text);
  r.optional("admitted_at", i.admitted_at, text);
  r.optional("executed_at", i.executed_at, text);
  r.optional("observed_at", i.observed_at, text);
  r.optional("retracted_at", i.retracted_at, text);
  r.optional("effect_id", i.effect_id, text);
  r.optional("resulting_observation", i.resulting_observation, text);
  return r.finish(std::move(i));
}

Read<EffectAuditEntry> effect_audit_entry_from_json(const Value& v) {
  RecordRead r(v, "struct EffectAuditEntry", 18);
  EffectAuditEntry e;
  r.required("effect_id", e.effect_id, text);
  r.required("intent_id", e.intent_id, text);
  r.required("capability", e.capability, text);
  r.required("status", e.status, effect_status_from_json);
  r.required("started_at", e.started_at, text);
  r.optional("completed_at", e.completed_at, text);
  r.required("attempt", e.attempt, json_read::u32);
  r.required("idempotent", e.idempotent, json_read::boolean);
  r.required("retry_policy_id", e.retry_policy_id, text);
  r.required("retry_policy_digest", e.retry_policy_digest, text);
  r.optional("retry_decision", e.retry_decision, text);
  r.optional("next_retry_ready_at", e.next_retry_ready_at, text);
  r.optional("retry_exhaustion_reason", e.retry_exhaustion_reason, text);
  r.optional("error_message", e.error_message, text);
  r.optional("error_detail", e.error_detail, text);
  r.optional("response_body", e.response_body, text);
  r.optional("stack_trace", e.stack_trace, text);
  r.optional("request_payload", e.request_payload, text);
  return r.finish(std::move(e));
}

}  // namespace tesmar::studio::model
