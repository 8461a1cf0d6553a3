// The composition analysis of an app: how its rule program composes across relation
// namespaces (the dependencies that cross namespaces, the cycles among namespaces and whether
// they are monotonic, unconstrained rules that join several namespaces) and which invariants
// its fixtures' expectation files exercise, sealed into one versioned, digested document.
//
// build_composition_analysis is the builder; the report generation of the export, composition
// and verification commands calls it with the loaded program, its analysis and the fixtures.
// Every collection is ordered, so the same inputs always give byte-identical text and digest.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/analysis/composition_error.hpp"
#include "cli/analysis/coverage.hpp"
#include "cli/analysis/records.hpp"
#include "cli/lang/ir.hpp"

namespace tesmar::cli::analysis {

enum class Severity { Warning, Failure };
enum class DependencyKind { Positive, Negative, Aggregate };  // ordered as compared

std::string_view severity_text(Severity severity);
std::string_view dependency_kind_text(DependencyKind kind);

struct CrossNamespaceDependencyRecord {
  DependencyKind kind = DependencyKind::Positive;
  std::string from_namespace;
  std::string to_namespace;
  std::string from_relation;
  std::string to_relation;
  friend auto operator<=>(const CrossNamespaceDependencyRecord&, const CrossNamespaceDependencyRecord&) = default;
};

struct CompositionNamespaceRecord {
  std::string namespace_name;  // JSON key "namespace"
  std::vector<std::string> relations;
  std::uint64_t rule_count = 0;
  std::vector<std::string> depends_on;
  std::vector<std::string> depended_on_by;
  friend bool operator==(const CompositionNamespaceRecord&, const CompositionNamespaceRecord&) = default;
};

struct NamespaceCycleRecord {
  std::string cycle_id;
  Severity severity = Severity::Warning;
  MonotonicityLabel monotonicity = MonotonicityLabel::Monotonic;
  std::vector<std::string> namespaces;
  std::vector<std::string> relations;
  std::vector<std::string> rule_ids;
  std::vector<CrossNamespaceDependencyRecord> edges;
  friend bool operator==(const NamespaceCycleRecord&, const NamespaceCycleRecord&) = default;
};

struct CrossNamespaceJoinLint {
  std::string lint_id;
  Severity severity = Severity::Failure;
  std::string rule_id;
  std::string head_relation;
  std::vector<std::string> namespaces;
  std::vector<std::string> relations;
  std::vector<RuleShapeLabel> labels;
  std::optional<std::string> guard_atom;
  std::optional<std::string> pivot_variable;
  friend bool operator==(const CrossNamespaceJoinLint&, const CrossNamespaceJoinLint&) = default;
};

struct CrossNamespaceRuleCheck {
  CheckStatus status = CheckStatus::Passed;
  std::uint64_t failure_count = 0;
  std::vector<CrossNamespaceJoinLint> lints;
  friend bool operator==(const CrossNamespaceRuleCheck&, const CrossNamespaceRuleCheck&) = default;
};

struct CrossNamespaceDependencyAnalysis {
  CheckStatus status = CheckStatus::Passed;
  std::uint64_t warning_count = 0;
  std::uint64_t failure_count = 0;
  MonotonicitySummary monotonicity_summary;
  std::vector<NamespaceReductPartition> namespace_reduct_partitions;
  std::vector<CompositionNamespaceRecord> namespaces;
  std::vector<CrossNamespaceDependencyRecord> cross_namespace_dependencies;
  std::vector<NamespaceCycleRecord> namespace_cycles;
  friend bool operator==(const CrossNamespaceDependencyAnalysis&, const CrossNamespaceDependencyAnalysis&) = default;
};

struct FixtureInvariantCoverageRecord {
  std::string fixture;
  std::optional<std::string> expectation;
  std::vector<std::string> covered_invariants;
  friend bool operator==(const FixtureInvariantCoverageRecord&, const FixtureInvariantCoverageRecord&) = default;
};

struct InvariantFixtureCoverageRecord {
  std::string invariant;
  std::vector<std::string> fixtures;
  bool covered = false;
  friend bool operator==(const InvariantFixtureCoverageRecord&, const InvariantFixtureCoverageRecord&) = default;
};

struct InvariantFixtureCoverageCheck {
  CheckStatus status = CheckStatus::Passed;
  std::uint64_t fixture_count = 0;
  std::uint64_t fixtures_with_expectations_count = 0;
  std::uint64_t covered_invariant_count = 0;
  std::uint64_t uncovered_invariant_count = 0;
  std::vector<FixtureInvariantCoverageRecord> fixtures;
  std::vector<InvariantFixtureCoverageRecord> invariants;
  friend bool operator==(const InvariantFixtureCoverageCheck&, const InvariantFixtureCoverageCheck&) = default;
};

struct CompositionAnalysisSummary {
  CheckStatus status = CheckStatus::Passed;
  std::uint64_t check_count = 0;
  std::uint64_t passed_check_count = 0;
  std::uint64_t warning_check_count = 0;
  std::uint64_t failed_check_count = 0;
  std::uint64_t namespace_count = 0;
  std::uint64_t namespace_reduct_partition_count = 0;
  std::uint64_t cross_namespace_dependency_count = 0;
  std::uint64_t fixture_count = 0;
  std::uint64_t fixtures_with_expectations_count = 0;
  std::uint64_t covered_invariant_count = 0;
  std::uint64_t uncovered_invariant_count = 0;
  std::uint64_t warning_count = 0;
  std::uint64_t failure_count = 0;
  std::uint64_t monotonic_namespace_cycle_warning_count = 0;
  std::uint64_t non_monotonic_namespace_cycle_failure_count = 0;
  std::uint64_t unconstrained_cross_namespace_rule_failure_count = 0;
  std::uint64_t missing_invariant_fixture_coverage_count = 0;
  friend bool operator==(const CompositionAnalysisSummary&, const CompositionAnalysisSummary&) = default;
};

// The three coverage sections are written only when one of their deciding counts is not zero,
// and read back as empty sections when absent.
struct CompositionAnalysisArtifact {
  std::string version;
  std::string app_id;
  std::string app_version;
  std::string evaluator_digest;
  std::string generated_at;
  CompositionAnalysisSummary summary;
  CrossNamespaceRuleCheck no_unconstrained_cross_namespace_rules;
  CrossNamespaceDependencyAnalysis cross_namespace_dependency_analysis;
  InvariantFixtureCoverageCheck invariant_fixture_coverage;
  PolicyLifecycleCoverage policy_lifecycle_coverage;
  HumanReviewCoverage human_review_coverage;
  EvidenceObligationCoverage evidence_obligation_coverage;
  std::string report_digest;
  friend bool operator==(const CompositionAnalysisArtifact&, const CompositionAnalysisArtifact&) = default;
};

void write_json(json::Writer& w, const CrossNamespaceDependencyRecord& record);
void write_json(json::Writer& w, const CompositionNamespaceRecord& record);
void write_json(json::Writer& w, const NamespaceCycleRecord& record);
void write_json(json::Writer& w, const CrossNamespaceJoinLint& record);
void write_json(json::Writer& w, const CrossNamespaceRuleCheck& record);
void write_json(json::Writer& w, const CrossNamespaceDependencyAnalysis& record);
void write_json(json::Writer& w, const FixtureInvariantCoverageRecord& record);
void write_json(json::Writer& w, const InvariantFixtureCoverageRecord& record);
void write_json(json::Writer& w, const InvariantFixtureCoverageCheck& record);
void write_json(json::Writer& w, const CompositionAnalysisSummary& record);
void write_json(json::Writer& w, const CompositionAnalysisArtifact& record);

// Text form (keys in declaration order) and tree form (keys in byte order).
std::string artifact_to_json(const CompositionAnalysisArtifact& artifact, json::Layout layout = json::Layout::Pretty);
json::Value artifact_to_json_value(const CompositionAnalysisArtifact& artifact);

// The pieces of the builder, open for tests.
std::vector<CrossNamespaceDependencyRecord> cross_namespace_dependency_edges(const lang::ir::Program& program);
std::vector<CrossNamespaceJoinLint> analyze_cross_namespace_join_lints(const std::vector<lang::ir::Rule>& rules,
                                                                       const std::vector<RuleShapeRecord>& rule_shapes);
std::expected<InvariantFixtureCoverageCheck, CompositionAnalysisError> scan_invariant_fixture_coverage(
    const std::filesystem::path& app_dir, const lang::ir::Program& program,
    const std::vector<std::filesystem::path>& fixture_paths);
CompositionAnalysisSummary summarize_composition(const CompositionAnalysisArtifact& artifact);

// Strict reading of the document (required keys, known enumeration texts, no repeated key;
// unknown keys are skipped).
std::expected<CompositionAnalysisArtifact, json::Error> artifact_from_json_value(const json::Value& value);
std::expected<CompositionAnalysisArtifact, json::Error> artifact_from_json(std::string_view text);

// Reads a stored report file: ReadReport or ParseReport with the path on failure.
std::expected<CompositionAnalysisArtifact, CompositionAnalysisError> load_composition_analysis_report(
    const std::filesystem::path& path);

// The mismatches between a stored report and the report generated now for the same app, in
// check order: version, stored digest, stored summary, evaluator digest, body digest.
std::expected<std::vector<VerificationFailure>, CompositionAnalysisError> verify_composition_report_against(
    const CompositionAnalysisArtifact& stored, const CompositionAnalysisArtifact& current);

// Whether the stored summary agrees with the stored sections (cycles recounted from their list).
bool summary_matches_sections(const CompositionAnalysisArtifact& artifact);

std::expected<std::string, CompositionAnalysisError> canonical_report_digest(
    const CompositionAnalysisArtifact& artifact);

std::expected<CompositionAnalysisArtifact, CompositionAnalysisError> build_composition_analysis(
    const std::filesystem::path& app_dir, const std::string& app_id, const std::string& app_version,
    const std::string& evaluator_digest, const std::string& generated_at, const lang::ir::Program& program,
    const OntologyAnalysisReport& analysis, const std::vector<std::filesystem::path>& fixture_paths);

}  // namespace tesmar::cli::analysis
