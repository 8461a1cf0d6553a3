// The demonstration facts with their provenance, the two evaluator snapshots, the fact history,
// the as-of snapshots and the contradictions.
#include "studio/demo/demo_data.hpp"

namespace tesmar::studio::model {
namespace {

VariableBinding bind(std::string variable, std::string value) { return {std::move(variable), std::move(value)}; }

ObservationRef ref(std::string id, std::string timestamp, std::string summary) {
  return {std::move(id), std::move(timestamp), std::move(summary)};
}

DerivedFact fact_001() {
  DerivedFact f;
  f.id = "fact-001";
  f.relation = "appointment.confirmed";
  f.fields = {"patient_id=P-42", "slot=2026-04-03T10:00"};
  auto& p = f.provenance;
  p.supporting_observations = {ref("obs-101", "2026-04-02T09:00:00Z", "Patient P-42 submitted booking request"),
                               ref("obs-102", "2026-04-02T09:01:00Z", "Provider availability confirmed for slot")};
  p.rule_ids = {"confirm_when_available/2"};
  p.effect_receipts = {{"eff-201", "http.fetch", EffectStatus::Completed}};
  p.derivation_rule = DerivationRule{
      "confirm_when_available/2",
      "An appointment is confirmed when a patient has submitted a booking request and the provider has confirmed "
      "availability for the requested slot. This state persists until a cancellation or manual override occurs."};
  p.variable_bindings = {bind("?patient_id", "P-42"), bind("?slot", "2026-04-03T10:00")};
  p.satisfied_antecedents = {
      {"booking_request(\"P-42\", \"2026-04-03T10:00\")",
       "Found in Observation #101",
       {bind("?patient_id", "P-42"), bind("?slot", "2026-04-03T10:00")}},
      {"atom(provider_signal, obs-102, slot=2026-04-03T10:00)",
       "Atom batch from Observation #102",
       {bind("?slot", "2026-04-03T10:00")}},
  };
  p.absent_negations = {
      {"appointment_cancelled(\"P-42\", \"2026-04-03T10:00\")",
       "Checked cancellation witness and found no blocking fact"},
      {"manual_override(\"P-42\")", "Checked override witness and found no blocking fact"},
  };
  p.stratum = StratumContext{2, {"booking_request", "provider_signal"}};
  return f;
}

DerivedFact fact_002() {
  DerivedFact f;
  f.id = "fact-002";
  f.relation = "appointment.reminder_scheduled";
  f.fields = {"patient_id=P-42", "remind_at=2026-04-03T08:00"};
  auto& p = f.provenance;
  p.supporting_observations = {ref("obs-103", "2026-04-02T09:02:00Z", "Confirmation fact derived")};
  p.rule_ids = {"schedule_reminder/1", "reminder_timing/1"};
  p.effect_receipts = {{"eff-202", "timer.schedule", EffectStatus::Pending}};
  p.derivation_rule = DerivationRule{"schedule_reminder/1",
                                     "A reminder is scheduled when an appointment is confirmed. The reminder is set "
                                     "for 2 hours before the appointment slot."};
  p.variable_bindings = {bind("?patient_id", "P-42"), bind("?remind_at", "2026-04-03T08:00")};
  p.satisfied_antecedents = {{"appointment.confirmed(\"P-42\", \"2026-04-03T10:00\")",
                              "Derived from fact-001",
                              {bind("?patient_id", "P-42")}}};
  p.absent_negations = {{"reminder_suppressed(\"P-42\")", "Checked suppression witness and found no blocking fact"}};
  p.aggregate_witnesses = {{"count(appointment.confirmed)",
                            "1",
                            {bind("?patient_id", "P-42")},
                            {"appointment.confirmed(P-42, 2026-04-03T10:00)"}}};
  p.stratum = StratumContext{3, {"appointment.confirmed"}};
  return f;
}

DerivedFact fact_003() {
  DerivedFact f;
  f.id = "fact-003";
  f.relation = "patient.intake_complete";
  f.fields = {"patient_id=P-42"};
  auto& p = f.provenance;
  p.supporting_observations = {ref("obs-104", "2026-04-02T08:30:00Z", "Intake form submitted"),
                               ref("obs-105", "2026-04-02T08:45:00Z", "Insurance verification returned")};
  p.rule_ids = {"intake_complete_when_verified/2"};
  p.derivation_rule = DerivationRule{"intake_complete_when_verified/2",
                                     "Patient intake is marked complete when the intake form has been submitted and "
                                     "insurance verification has returned a positive result."};
  p.variable_bindings = {bind("?patient_id", "P-42")};
  p.satisfied_antecedents = {
      {"intake_form_submitted(\"P-42\")", "Found in Observation #104", {bind("?patient_id", "P-42")}},
      {"insurance_verified(\"P-42\")", "Found in Observation #105", {bind("?patient_id", "P-42")}},
  };
  p.stratum = StratumContext{1, {"intake_form_submitted", "insurance_verified"}};
  return f;
}

// The candidate evaluator's cancellation. The observation reference carries its own short
// summary, not the one of the observation log.
DerivedFact fact_004() {
  DerivedFact f;
  f.id = "fact-004";
  f.relation = "appointment.cancelled";
  f.fields = {"patient_id=P-42", "reason=conflict"};
  auto& p = f.provenance;
  p.supporting_observations = {ref("obs-106", "2026-04-02T09:05:00Z", "Scheduling conflict detected")};
  p.rule_ids = {"cancel_on_conflict/1"};
  p.effect_receipts = {{"eff-203", "http.fetch", EffectStatus::Failed}};
  p.variable_bindings = {bind("?patient_id", "P-42"), bind("?reason", "conflict")};
  p.satisfied_antecedents = {
      {"scheduling_conflict(\"P-42\")", "Found in Observation #106", {bind("?patient_id", "P-42")}}};
  p.derivation_rule =
      DerivationRule{"cancel_on_conflict/1", "An appointment is cancelled when a scheduling conflict is detected."};
  p.stratum = StratumContext{2, {"scheduling_conflict"}};
  return f;
}

FactHistoryEntry history(std::string fact_id, std::string relation, std::vector<std::string> fields,
                         std::string observation_id, std::string timestamp, std::string rule_id, FactAction action) {
  return {std::move(fact_id),
          std::move(relation),
          std::move(fields),
          std::move(observation_id),
          std::move(timestamp),
          std::move(rule_id),
          action};
}

}  // namespace

std::vector<DerivedFact> sample_facts() { return {fact_001(), fact_002(), fact_003()}; }

std::pair<EvaluatorSnapshot, EvaluatorSnapshot> sample_snapshots() {
  EvaluatorSnapshot a{"eval-a3f8c1", "prompt-x9e2f1", "Evaluator A (baseline)", sample_facts()};
  auto candidate_facts = sample_facts();
  candidate_facts.erase(candidate_facts.begin() + 1);
  candidate_facts.push_back(fact_004());
  EvaluatorSnapshot b{"eval-b7d2e9", "prompt-k4m7n3", "Evaluator B (candidate)", std::move(candidate_facts)};
  return {std::move(a), std::move(b)};
}

std::vector<FactHistoryEntry> sample_fact_history() {
  const std::vector<std::string> confirmed = {"patient_id=P-42", "slot=2026-04-03T10:00"};
  return {
      history("fact-001", "appointment.confirmed", confirmed, "obs-102", "2026-04-02T09:01:00Z",
              "confirm_when_available/2", FactAction::Asserted),
      history("fact-002", "appointment.reminder_scheduled", {"patient_id=P-42", "remind_at=2026-04-03T08:00"},
              "obs-103", "2026-04-02T09:02:00Z", "schedule_reminder/1", FactAction::Asserted),
      history("fact-003", "patient.intake_complete", {"patient_id=P-42"}, "obs-105", "2026-04-02T08:45:00Z",
              "intake_complete_when_verified/2", FactAction::Asserted),
      history("fact-001", "appointment.confirmed", confirmed, "obs-106", "2026-04-02T09:05:00Z", "cancel_on_conflict/1",
              FactAction::Retracted),
  };
}

std::vector<AsOfSnapshot> sample_as_of_snapshots() {
  return {
      {"obs-101", "2026-04-02T09:00:00Z", {}},
      {"obs-102", "2026-04-02T09:01:00Z", {"fact-001"}},
      {"obs-103", "2026-04-02T09:02:00Z", {"fact-001", "fact-002"}},
      {"obs-105", "2026-04-02T08:45:00Z", {"fact-001", "fact-002", "fact-003"}},
      {"obs-106", "2026-04-02T09:05:00Z", {"fact-002", "fact-003"}},
  };
}

std::vector<Contradiction> sample_contradictions() {
  return {
      {"no_double_booking", "fact-001", "fact-004",
       "appointment.confirmed and appointment.cancelled both active for patient P-42", std::nullopt, false},
      {"no_double_hold", "fact-001", "fact-002", "slot_hold_active and booking_cancelled both active for slot-42",
       std::nullopt, false},
  };
}

}  // namespace tesmar::studio::model
