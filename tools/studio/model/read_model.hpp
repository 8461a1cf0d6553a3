// The Studio's display records of the evaluator read model of one worldview: derived facts with
// their provenance, the observations of the lineage, the history of each fact, the facts that
// held after each observation, contradictions, and labelled evaluator snapshots for comparison.
//
// The data model (this folder) holds every record the Studio's screens show; the application
// state owns them as separate lists, filled by the live data client, by the hosted evidence
// export (which decodes `DerivedFact` from JSON, see read_model_json.hpp) and by the
// demonstration data. Records are plain values: copying one copies everything in it, and none
// refers to another except by identifier (a fact id, an observation id, a rule id).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace tesmar::studio::model {

// One observation cited by a derivation.
struct ObservationRef {
  std::string observation_id;  // "obs-101"
  std::string timestamp;
  std::string summary;  // one line
  friend bool operator==(const ObservationRef&, const ObservationRef&) = default;
};

enum class EffectStatus { Completed, Failed, Pending };

struct EffectReceipt {
  std::string effect_id;   // "eff-201"
  std::string capability;  // "http.fetch"
  EffectStatus status = EffectStatus::Completed;
  friend bool operator==(const EffectReceipt&, const EffectReceipt&) = default;
};

struct DerivationRule {
  std::string rule_id;
  std::string description;  // what the rule means, in prose
  friend bool operator==(const DerivationRule&, const DerivationRule&) = default;
};

struct VariableBinding {
  std::string variable;  // with its leading question mark: "?patient_id"
  std::string value;
  friend bool operator==(const VariableBinding&, const VariableBinding&) = default;
};

// A body atom that held.
struct Antecedent {
  std::string signature;        // the atom as written with its values
  std::string observation_ref;  // a prose pointer to where the atom came from
  std::vector<VariableBinding> bindings;
  friend bool operator==(const Antecedent&, const Antecedent&) = default;
};

// A negated atom that was looked up and found absent.
struct AbsentNegation {
  std::string signature;
  std::string note;
  friend bool operator==(const AbsentNegation&, const AbsentNegation&) = default;
};

struct AggregateWitness {
  std::string expression;  // "count(appointment.confirmed)"
  std::string result;
  std::vector<VariableBinding> group_bindings;
  std::vector<std::string> contributions;
  friend bool operator==(const AggregateWitness&, const AggregateWitness&) = default;
};

struct StratumContext {
  std::uint32_t stratum = 0;                  // the stratum of the fact's relation
  std::vector<std::string> stable_relations;  // relations of lower strata that it reads
  friend bool operator==(const StratumContext&, const StratumContext&) = default;
};

// Why a fact holds. The first rule id is the fact's primary rule in diffs.
struct Provenance {
  std::vector<ObservationRef> supporting_observations;
  std::vector<std::string> rule_ids;
  std::vector<EffectReceipt> effect_receipts;
  std::optional<DerivationRule> derivation_rule;
  std::vector<VariableBinding> variable_bindings;
  std::vector<Antecedent> satisfied_antecedents;
  std::vector<AbsentNegation> absent_negations;
  std::vector<AggregateWitness> aggregate_witnesses;
  std::optional<StratumContext> stratum;
  friend bool operator==(const Provenance&, const Provenance&) = default;
};

// One derived fact; comparisons match facts by `id`.
struct DerivedFact {
  std::string id;                   // "fact-001"
  std::string relation;             // possibly dotted: "appointment.confirmed"
  std::vector<std::string> fields;  // "name=value" each
  Provenance provenance;
  friend bool operator==(const DerivedFact&, const DerivedFact&) = default;
};

// The facts one evaluator derived, under a label; not the whole read model.
struct EvaluatorSnapshot {
  std::string evaluator_id;
  std::optional<std::string> prompt_bundle_digest;
  std::string label;
  std::vector<DerivedFact> facts;
  friend bool operator==(const EvaluatorSnapshot&, const EvaluatorSnapshot&) = default;
};

// An atom an observation produced, rendered like a fact's fields.
struct SemanticAtom {
  std::string relation;
  std::vector<std::string> fields;
  std::optional<std::string> fact_id;  // the derived fact the atom fed, when known
  friend bool operator==(const SemanticAtom&, const SemanticAtom&) = default;
};

enum class FixtureMembershipStatus { Pass, Fail, Pending };
// "PASS", "FAIL", "PENDING".
std::string_view display_text(FixtureMembershipStatus status);

struct FixtureMembership {
  std::string name;  // the fixture file name: "happy-path.jsonl"
  std::string path;  // relative to the app directory: "fixtures/happy-path.jsonl"
  FixtureMembershipStatus status = FixtureMembershipStatus::Pass;
  friend bool operator==(const FixtureMembership&, const FixtureMembership&) = default;
};

// One observation as the Studio shows it (not the mapper runtime's observation record).
struct Observation {
  std::string id;  // "obs-" and the observation's sequence number in the lineage
  std::string timestamp;
  // A display class ("user_input", "http_response", "llm_response", "timer_fired", or
  // "contradiction_resolution" for a manual resolution); timeline markers go by it.
  std::string kind;
  std::string lineage_id;
  std::string summary;
  core::json::Value payload;
  std::vector<SemanticAtom> atoms;
  std::vector<FixtureMembership> fixture_memberships;
  friend bool operator==(const Observation&, const Observation&) = default;
};

enum class FactAction { Asserted, Retracted };
// "ASSERTED", "RETRACTED".
std::string_view display_text(FactAction action);

// One assertion or retraction of a fact, after an observation.
struct FactHistoryEntry {
  std::string fact_id;
  std::string relation;
  std::vector<std::string> fields;
  std::string observation_id;
  std::string timestamp;
  std::string rule_id;
  FactAction action = FactAction::Asserted;
  friend bool operator==(const FactHistoryEntry&, const FactHistoryEntry&) = default;
};

// The facts that held after one observation.
struct AsOfSnapshot {
  std::string observation_id;
  std::string timestamp;
  std::vector<std::string> fact_ids;
  friend bool operator==(const AsOfSnapshot&, const AsOfSnapshot&) = default;
};

// Two facts that together violate an invariant; a new one is unresolved and has no resolution.
struct Contradiction {
  std::string invariant;
  std::string fact_a;
  std::string fact_b;
  std::string description;
  std::optional<std::string> resolution;
  bool resolved = false;
  friend bool operator==(const Contradiction&, const Contradiction&) = default;
};

}  // namespace tesmar::studio::model
