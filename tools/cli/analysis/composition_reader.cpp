// Reading and verifying stored composition reports.
#include <fstream>
#include <map>
#include <sstream>

#include "cli/analysis/composition.hpp"
#include "cli/analysis/composition_digest.hpp"
#include "core/error/try.hpp"
#include "core/host/file.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace tesmar::cli::analysis {

namespace {

using json::Error;
using json::RecordReader;
using json::Value;

template <typename T>
using Read = std::expected<T, Error>;

template <typename T, typename F>
Read<std::vector<T>> list_of(const Value& v, F read) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<T> out;
  for (const auto& item : v.as_array()) {
    auto r = read(item);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

Read<std::vector<std::string>> names(const Value& v) { return list_of<std::string>(v, json::read_string); }

template <typename F>
auto required(const RecordReader& r, std::string_view key, F read) -> decltype(read(std::declval<const Value&>())) {
  auto v = r.required(key);
  if (!v) return std::unexpected(v.error());
  return read(**v);
}

template <typename F>
auto defaulted(const RecordReader& r, std::string_view key, F read) -> decltype(read(std::declval<const Value&>())) {
  const Value* v = r.find(key);
  if (v == nullptr) return {};
  return read(*v);
}

template <typename E>
Read<E> enumeration(const Value& v, std::initializer_list<std::pair<std::string_view, E>> values,
                    std::initializer_list<std::string_view> texts) {
  auto text = json::read_string(v);
  if (!text) return std::unexpected(text.error());
  for (const auto& [t, e] : values) {
    if (t == *text) return e;
  }
  return std::unexpected(json::unknown_variant(*text, texts));
}

Read<CheckStatus> status_of(const Value& v) { return status_from_json_value(v); }

Read<Severity> severity_of(const Value& v) {
  return enumeration<Severity>(v, {{"warning", Severity::Warning}, {"failure", Severity::Failure}},
                               {"warning", "failure"});
}

Read<DependencyKind> kind_of(const Value& v) {
  return enumeration<DependencyKind>(v,
                                     {{"positive", DependencyKind::Positive},
                                      {"negative", DependencyKind::Negative},
                                      {"aggregate", DependencyKind::Aggregate}},
                                     {"positive", "negative", "aggregate"});
}

Read<CrossNamespaceDependencyRecord> dependency_of(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CrossNamespaceDependencyRecord"));
  CrossNamespaceDependencyRecord out;
  auto kind = TESMAR_TRY(required(r, "kind", kind_of));
  out.kind = kind;
  std::pair<std::string_view, std::string*> fields[] = {{"from_namespace", &out.from_namespace},
                                                        {"to_namespace", &out.to_namespace},
                                                        {"from_relation", &out.from_relation},
                                                        {"to_relation", &out.to_relation}};
  for (auto& [key, target] : fields) {
    auto s = TESMAR_TRY(r.string(key));
    *target = std::move(s);
  }
  return out;
}

Read<CompositionNamespaceRecord> namespace_of(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CompositionNamespaceRecord"));
  CompositionNamespaceRecord out;
  auto name = TESMAR_TRY(r.string("namespace"));
  auto relations = TESMAR_TRY(required(r, "relations", names));
  auto count = TESMAR_TRY(r.u64("rule_count"));
  auto depends_on = TESMAR_TRY(defaulted(r, "depends_on", names));
  auto depended_on_by = TESMAR_TRY(defaulted(r, "depended_on_by", names));
  return CompositionNamespaceRecord{std::move(name), std::move(relations), count, std::move(depends_on),
                                    std::move(depended_on_by)};
}

Read<NamespaceCycleRecord> cycle_of(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct NamespaceCycleRecord"));
  NamespaceCycleRecord out;
  auto id = TESMAR_TRY(r.string("cycle_id"));
  auto severity = TESMAR_TRY(required(r, "severity", severity_of));
  auto mono = TESMAR_TRY(required(r, "monotonicity", monotonicity_label_from_json_value));
  auto namespaces = TESMAR_TRY(required(r, "namespaces", names));
  auto relations = TESMAR_TRY(required(r, "relations", names));
  auto rule_ids = TESMAR_TRY(required(r, "rule_ids", names));
  auto edges = TESMAR_TRY(
      required(r, "edges", [](const Value& x) { return list_of<CrossNamespaceDependencyRecord>(x, dependency_of); }));
  return NamespaceCycleRecord{std::move(id),       severity,        mono, std::move(namespaces), std::move(relations),
                              std::move(rule_ids), std::move(edges)};
}

Read<CrossNamespaceJoinLint> lint_of(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CrossNamespaceJoinLint"));
  CrossNamespaceJoinLint out;
  auto lint_id = TESMAR_TRY(r.string("lint_id"));
  auto severity = TESMAR_TRY(required(r, "severity", severity_of));
  auto rule_id = TESMAR_TRY(r.string("rule_id"));
  auto head = TESMAR_TRY(r.string("head_relation"));
  auto namespaces = TESMAR_TRY(required(r, "namespaces", names));
  auto relations = TESMAR_TRY(required(r, "relations", names));
  auto labels = TESMAR_TRY(required(
      r, "labels", [](const Value& x) { return list_of<RuleShapeLabel>(x, rule_shape_label_from_json_value); }));
  auto guard = TESMAR_TRY(r.optional_string("guard_atom"));
  auto pivot = TESMAR_TRY(r.optional_string("pivot_variable"));
  return CrossNamespaceJoinLint{
      std::move(lint_id),   severity,          std::move(rule_id), std::move(head), std::move(namespaces),
      std::move(relations), std::move(labels), std::move(guard),   std::move(pivot)};
}

Read<CrossNamespaceRuleCheck> rule_check_of(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CrossNamespaceRuleCheck"));
  auto status = TESMAR_TRY(required(r, "status", status_of));
  auto failures = TESMAR_TRY(r.u64("failure_count"));
  auto lints =
      TESMAR_TRY(required(r, "lints", [](const Value& x) { return list_of<CrossNamespaceJoinLint>(x, lint_of); }));
  return CrossNamespaceRuleCheck{status, failures, std::move(lints)};
}

Read<CrossNamespaceDependencyAnalysis> dependency_analysis_of(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CrossNamespaceDependencyAnalysis"));
  CrossNamespaceDependencyAnalysis out;
  auto status = TESMAR_TRY(required(r, "status", status_of));
  auto warnings = TESMAR_TRY(r.u64("warning_count"));
  auto failures = TESMAR_TRY(r.u64("failure_count"));
  auto summary = TESMAR_TRY(required(r, "monotonicity_summary", monotonicity_summary_from_json_value));
  auto partitions = TESMAR_TRY(required(r, "namespace_reduct_partitions", [](const Value& x) {
    return list_of<NamespaceReductPartition>(x, partition_from_json_value);
  }));
  auto namespaces = TESMAR_TRY(
      required(r, "namespaces", [](const Value& x) { return list_of<CompositionNamespaceRecord>(x, namespace_of); }));
  auto dependencies = TESMAR_TRY(required(r, "cross_namespace_dependencies", [](const Value& x) {
    return list_of<CrossNamespaceDependencyRecord>(x, dependency_of);
  }));
  auto cycles = TESMAR_TRY(
      required(r, "namespace_cycles", [](const Value& x) { return list_of<NamespaceCycleRecord>(x, cycle_of); }));
  return CrossNamespaceDependencyAnalysis{status,
                                          warnings,
                                          failures,
                                          std::move(summary),
                                          std::move(partitions),
                                          std::move(namespaces),
                                          std::move(dependencies),
                                          std::move(cycles)};
}

Read<FixtureInvariantCoverageRecord> fixture_of(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct FixtureInvariantCoverageRecord"));
  auto fixture = TESMAR_TRY(r.string("fixture"));
  auto expectation = TESMAR_TRY(r.optional_string("expectation"));
  auto covered = TESMAR_TRY(defaulted(r, "covered_invariants", names));
  return FixtureInvariantCoverageRecord{std::move(fixture), std::move(expectation), std::move(covered)};
}

Read<InvariantFixtureCoverageRecord> invariant_of(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct InvariantFixtureCoverageRecord"));
  auto invariant = TESMAR_TRY(r.string("invariant"));
  auto fixtures = TESMAR_TRY(defaulted(r, "fixtures", names));
  auto covered = TESMAR_TRY(r.boolean("covered"));
  return InvariantFixtureCoverageRecord{std::move(invariant), std::move(fixtures), covered};
}

Read<InvariantFixtureCoverageCheck> coverage_of(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct InvariantFixtureCoverageCheck"));
  InvariantFixtureCoverageCheck out;
  auto status = TESMAR_TRY(required(r, "status", status_of));
  out.status = status;
  std::pair<std::string_view, std::uint64_t*> counts[] = {
      {"fixture_count", &out.fixture_count},
      {"fixtures_with_expectations_count", &out.fixtures_with_expectations_count},
      {"covered_invariant_count", &out.covered_invariant_count},
      {"uncovered_invariant_count", &out.uncovered_invariant_count},
  };
  for (auto& [key, target] : counts) {
    auto n = TESMAR_TRY(r.u64(key));
    *target = n;
  }
  auto fixtures = TESMAR_TRY(
      required(r, "fixtures", [](const Value& x) { return list_of<FixtureInvariantCoverageRecord>(x, fixture_of); }));
  auto invariants = TESMAR_TRY(required(
      r, "invariants", [](const Value& x) { return list_of<InvariantFixtureCoverageRecord>(x, invariant_of); }));
  out.fixtures = std::move(fixtures);
  out.invariants = std::move(invariants);
  return out;
}

Read<CompositionAnalysisSummary> summary_of(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CompositionAnalysisSummary"));
  CompositionAnalysisSummary s;
  auto status = TESMAR_TRY(required(r, "status", status_of));
  s.status = status;
  std::pair<std::string_view, std::uint64_t*> counts[] = {
      {"check_count", &s.check_count},
      {"passed_check_count", &s.passed_check_count},
      {"warning_check_count", &s.warning_check_count},
      {"failed_check_count", &s.failed_check_count},
      {"namespace_count", &s.namespace_count},
      {"namespace_reduct_partition_count", &s.namespace_reduct_partition_count},
      {"cross_namespace_dependency_count", &s.cross_namespace_dependency_count},
      {"fixture_count", &s.fixture_count},
      {"fixtures_with_expectations_count", &s.fixtures_with_expectations_count},
      {"covered_invariant_count", &s.covered_invariant_count},
      {"uncovered_invariant_count", &s.uncovered_invariant_count},
      {"warning_count", &s.warning_count},
      {"failure_count", &s.failure_count},
      {"monotonic_namespace_cycle_warning_count", &s.monotonic_namespace_cycle_warning_count},
      {"non_monotonic_namespace_cycle_failure_count", &s.non_monotonic_namespace_cycle_failure_count},
      {"unconstrained_cross_namespace_rule_failure_count", &s.unconstrained_cross_namespace_rule_failure_count},
      {"missing_invariant_fixture_coverage_count", &s.missing_invariant_fixture_coverage_count},
  };
  for (auto& [key, target] : counts) {
    auto n = TESMAR_TRY(r.u64(key));
    *target = n;
  }
  return s;
}

template <typename T, typename F>
Read<T> coverage_section(const RecordReader& r, std::string_view key, F read) {
  const Value* v = r.find(key);
  if (v == nullptr) return T{};
  return read(*v);
}

}  // namespace

std::expected<CompositionAnalysisArtifact, Error> artifact_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct CompositionAnalysisArtifact"));
  CompositionAnalysisArtifact a;
  std::pair<std::string_view, std::string*> header[] = {{"version", &a.version},
                                                        {"app_id", &a.app_id},
                                                        {"app_version", &a.app_version},
                                                        {"evaluator_digest", &a.evaluator_digest},
                                                        {"generated_at", &a.generated_at}};
  for (auto& [key, target] : header) {
    auto s = TESMAR_TRY(r.string(key));
    *target = std::move(s);
  }
  auto summary = TESMAR_TRY(required(r, "summary", summary_of));
  auto rules = TESMAR_TRY(required(r, "no_unconstrained_cross_namespace_rules", rule_check_of));
  auto deps = TESMAR_TRY(required(r, "cross_namespace_dependency_analysis", dependency_analysis_of));
  auto coverage = TESMAR_TRY(required(r, "invariant_fixture_coverage", coverage_of));
  auto policy = TESMAR_TRY(
      coverage_section<PolicyLifecycleCoverage>(r, "policy_lifecycle_coverage", policy_coverage_from_json_value));
  auto review =
      TESMAR_TRY(coverage_section<HumanReviewCoverage>(r, "human_review_coverage", review_coverage_from_json_value));
  auto evidence = TESMAR_TRY(coverage_section<EvidenceObligationCoverage>(r, "evidence_obligation_coverage",
                                                                          evidence_coverage_from_json_value));
  auto digest = TESMAR_TRY(r.string("report_digest"));
  a.summary = summary;
  a.no_unconstrained_cross_namespace_rules = std::move(rules);
  a.cross_namespace_dependency_analysis = std::move(deps);
  a.invariant_fixture_coverage = std::move(coverage);
  a.policy_lifecycle_coverage = std::move(policy);
  a.human_review_coverage = std::move(review);
  a.evidence_obligation_coverage = std::move(evidence);
  a.report_digest = std::move(digest);
  return a;
}

std::expected<CompositionAnalysisArtifact, Error> artifact_from_json(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::unexpected(tree.error());
  return artifact_from_json_value(*tree);
}

std::expected<CompositionAnalysisArtifact, CompositionAnalysisError> load_composition_analysis_report(
    const std::filesystem::path& path) {
  using K = CompositionAnalysisError::Kind;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    return std::unexpected(CompositionAnalysisError{K::ReadReport, path.string(), "Is a directory (os error 21)"});
  }
  auto text = core::host::read_file(path);
  if (!text) {
    return std::unexpected(
        CompositionAnalysisError{K::ReadReport, path.string(), core::host::os_error_text(text.error().code)});
  }
  auto artifact = artifact_from_json(*text);
  if (!artifact) {
    return std::unexpected(CompositionAnalysisError{K::ParseReport, path.string(), json::message(artifact.error())});
  }
  return std::move(*artifact);
}

bool summary_matches_sections(const CompositionAnalysisArtifact& a) {
  const auto& s = a.summary;
  const auto& deps = a.cross_namespace_dependency_analysis;
  const auto& rules = a.no_unconstrained_cross_namespace_rules;
  const auto& coverage = a.invariant_fixture_coverage;
  std::uint64_t w = 0;
  std::uint64_t f = 0;
  for (const auto& c : deps.namespace_cycles) ++(c.severity == Severity::Warning ? w : f);
  std::uint64_t u = rules.failure_count;
  std::uint64_t m = coverage.uncovered_invariant_count;
  CheckStatus status = f + u + m > 0 ? CheckStatus::Failed : w > 0 ? CheckStatus::Warning : CheckStatus::Passed;
  std::uint64_t passed = 0;
  std::uint64_t warning = 0;
  std::uint64_t failed = 0;
  for (auto st : {deps.status, rules.status, coverage.status}) {
    passed += st == CheckStatus::Passed;
    warning += st == CheckStatus::Warning;
    failed += st == CheckStatus::Failed;
  }
  return s.status == status && s.check_count == 3 && s.passed_check_count == passed &&
         s.warning_check_count == warning && s.failed_check_count == failed &&
         s.namespace_count == deps.namespaces.size() &&
         s.namespace_reduct_partition_count == deps.namespace_reduct_partitions.size() &&
         s.cross_namespace_dependency_count == deps.cross_namespace_dependencies.size() &&
         s.fixture_count == coverage.fixture_count &&
         s.fixtures_with_expectations_count == coverage.fixtures_with_expectations_count &&
         s.covered_invariant_count == coverage.covered_invariant_count &&
         s.uncovered_invariant_count == coverage.uncovered_invariant_count && s.warning_count == w &&
         s.monotonic_namespace_cycle_warning_count == w && s.failure_count == f + u + m &&
         s.non_monotonic_namespace_cycle_failure_count == f &&
         s.unconstrained_cross_namespace_rule_failure_count == u && s.missing_invariant_fixture_coverage_count == m;
}

std::expected<std::vector<VerificationFailure>, CompositionAnalysisError> verify_composition_report_against(
    const CompositionAnalysisArtifact& stored, const CompositionAnalysisArtifact& current) {
  using K = VerificationFailure::Kind;
  std::vector<VerificationFailure> failures;
  if (stored.version != kCompositionAnalysisVersion) {
    failures.push_back({K::UnsupportedVersion, stored.version, std::string(kCompositionAnalysisVersion)});
  }
  auto recomputed = canonical_report_digest(stored);
  if (!recomputed) return std::unexpected(recomputed.error());
  if (*recomputed != stored.report_digest)
    failures.push_back({K::ReportDigestMismatch, stored.report_digest, *recomputed});
  if (!summary_matches_sections(stored)) failures.push_back({K::SummaryMismatch, {}, {}});
  if (stored.evaluator_digest != current.evaluator_digest) {
    failures.push_back({K::EvaluatorDigestMismatch, stored.evaluator_digest, current.evaluator_digest});
  }
  if (*recomputed != current.report_digest) {
    failures.push_back({K::ReportBodyDigestMismatch, *recomputed, current.report_digest});
  }
  return failures;
}

}  // namespace tesmar::cli::analysis
