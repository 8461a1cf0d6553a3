// The policy, review and evidence coverage sections of the composition report: what an app's
// relation names say about policy lifecycles, human review and evidence obligations, and which
// intents depend on them. Classification is by name, with fixed word lists. The sections carry
// warnings but are not checks: they never enter the report's summary.
#pragma once

#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/analysis/records.hpp"
#include "cli/lang/ir.hpp"

namespace tesmar::cli::analysis {

// The outcome of a check or section: "passed", "warning" or "failed".
enum class CheckStatus { Passed, Warning, Failed };
std::string_view status_text(CheckStatus status);
std::expected<CheckStatus, json::Error> status_from_json_value(const json::Value& value);

enum class PolicyRelationKind { Lifecycle, Exception, RuleCoverage, DomainPolicy };
std::string_view policy_kind_text(PolicyRelationKind kind);

struct PolicyRelationCoverageRecord {
  std::string relation;
  PolicyRelationKind kind = PolicyRelationKind::DomainPolicy;
  friend bool operator==(const PolicyRelationCoverageRecord&, const PolicyRelationCoverageRecord&) = default;
};

struct PolicyRuleCoverageRecord {
  std::string rule_id;
  std::string head_relation;
  bool writes_policy_relation = false;
  std::vector<std::string> reads_policy_relations;
  friend bool operator==(const PolicyRuleCoverageRecord&, const PolicyRuleCoverageRecord&) = default;
};

struct PolicyLifecycleCoverage {
  CheckStatus status = CheckStatus::Passed;
  std::uint64_t policy_relation_count = 0;
  std::uint64_t lifecycle_relation_count = 0;
  std::uint64_t policy_rule_count = 0;
  std::uint64_t policy_dependent_intent_count = 0;
  std::uint64_t warning_count = 0;
  std::vector<std::string> missing_lifecycle_surfaces;
  std::vector<PolicyRelationCoverageRecord> policy_relations;
  std::vector<PolicyRuleCoverageRecord> policy_rules;
  std::vector<std::string> policy_dependent_intents;
  bool empty() const {
    return policy_relation_count == 0 && lifecycle_relation_count == 0 && policy_rule_count == 0 &&
           policy_dependent_intent_count == 0;
  }
  friend bool operator==(const PolicyLifecycleCoverage&, const PolicyLifecycleCoverage&) = default;
};

struct ReviewRuleCoverageRecord {
  std::string rule_id;
  std::string head_relation;
  bool writes_review_relation = false;
  std::vector<std::string> reads_review_relations;
  std::vector<std::string> reads_review_atom_relations;
  friend bool operator==(const ReviewRuleCoverageRecord&, const ReviewRuleCoverageRecord&) = default;
};

struct HumanReviewCoverage {
  CheckStatus status = CheckStatus::Passed;
  std::uint64_t review_relation_count = 0;
  std::uint64_t review_atom_relation_count = 0;
  std::uint64_t review_rule_count = 0;
  std::uint64_t review_dependent_intent_count = 0;
  std::uint64_t warning_count = 0;
  std::vector<std::string> missing_review_surfaces;
  std::vector<std::string> review_relations;
  std::vector<std::string> review_atom_relations;
  std::vector<ReviewRuleCoverageRecord> review_rules;
  std::vector<std::string> review_dependent_intents;
  bool empty() const {
    return review_relation_count == 0 && review_atom_relation_count == 0 && review_rule_count == 0 &&
           review_dependent_intent_count == 0;
  }
  friend bool operator==(const HumanReviewCoverage&, const HumanReviewCoverage&) = default;
};

struct NegatedIntentRuleRecord {
  std::string rule_id;
  std::string head_relation;
  std::vector<std::string> negated_relations;
  std::vector<std::string> negated_atom_relations;
  std::vector<std::string> positive_evidence_gates;
  bool has_positive_evidence_gate = false;
  friend bool operator==(const NegatedIntentRuleRecord&, const NegatedIntentRuleRecord&) = default;
};

struct EvidenceObligationCoverage {
  CheckStatus status = CheckStatus::Passed;
  std::uint64_t intent_rule_count = 0;
  std::uint64_t negated_intent_rule_count = 0;
  std::uint64_t default_allow_warning_count = 0;
  std::uint64_t obligation_surface_count = 0;
  std::uint64_t unknown_surface_count = 0;
  std::uint64_t freshness_surface_count = 0;
  std::vector<std::string> obligation_surfaces;
  std::vector<std::string> unknown_surfaces;
  std::vector<std::string> freshness_surfaces;
  std::vector<NegatedIntentRuleRecord> negated_intent_rules;
  std::vector<NegatedIntentRuleRecord> default_allow_warnings;
  bool empty() const {
    return intent_rule_count == 0 && obligation_surface_count == 0 && unknown_surface_count == 0 &&
           freshness_surface_count == 0;
  }
  friend bool operator==(const EvidenceObligationCoverage&, const EvidenceObligationCoverage&) = default;
};

PolicyRelationKind classify_policy_relation(const std::string& name);
bool is_review_relation(const std::string& name);
void classify_evidence_surface(const std::string& name, std::set<std::string>& obligations,
                               std::set<std::string>& unknowns, std::set<std::string>& freshness);
bool is_positive_evidence_gate(const std::string& name);
std::set<std::string> transitive_dependent_relations(const std::set<std::string>& seeds,
                                                     const std::map<std::string, std::set<std::string>>& dependencies);

PolicyLifecycleCoverage policy_lifecycle_coverage(const lang::ir::Program& program);
HumanReviewCoverage human_review_coverage(const lang::ir::Program& program);
EvidenceObligationCoverage evidence_obligation_coverage(const lang::ir::Program& program);

void write_json(json::Writer& w, const PolicyLifecycleCoverage& section);
void write_json(json::Writer& w, const HumanReviewCoverage& section);
void write_json(json::Writer& w, const EvidenceObligationCoverage& section);

std::expected<PolicyLifecycleCoverage, json::Error> policy_coverage_from_json_value(const json::Value& value);
std::expected<HumanReviewCoverage, json::Error> review_coverage_from_json_value(const json::Value& value);
std::expected<EvidenceObligationCoverage, json::Error> evidence_coverage_from_json_value(const json::Value& value);

}  // namespace tesmar::cli::analysis
