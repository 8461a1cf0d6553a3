#include "cli/analysis/composition.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "cli/analysis/canonical_rule_id.hpp"
#include "cli/analysis/composition_digest.hpp"
#include "cli/analysis/fixture_expectation.hpp"
#include "cli/analysis/program_analysis.hpp"
#include "cli/lang/dependencies.hpp"
#include "cli/lang/relation_namespace.hpp"

namespace tesmar::cli::analysis {

namespace ir = lang::ir;

namespace {

std::string ns(const std::string& relation) { return lang::namespaces::relation_namespace(relation, "root"); }

void write_strings(json::Writer& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& s : items) w.string(s);
  w.end_array();
}

void write_count(json::Writer& w, std::string_view key, std::uint64_t n) {
  w.key(key);
  w.unsigned_integer(n);
}

template <typename T>
void write_list(json::Writer& w, std::string_view key, const std::vector<T>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) write_json(w, item);
  w.end_array();
}

CheckStatus status_of(std::uint64_t failures, std::uint64_t warnings) {
  if (failures > 0) return CheckStatus::Failed;
  if (warnings > 0) return CheckStatus::Warning;
  return CheckStatus::Passed;
}

template <typename Set>
std::vector<std::string> as_list(const Set& set) {
  return {set.begin(), set.end()};
}

}  // namespace

std::string_view severity_text(Severity severity) { return severity == Severity::Warning ? "warning" : "failure"; }

std::string_view dependency_kind_text(DependencyKind kind) {
  switch (kind) {
    case DependencyKind::Positive:
      return "positive";
    case DependencyKind::Negative:
      return "negative";
    case DependencyKind::Aggregate:
      return "aggregate";
  }
  return "positive";
}

void write_json(json::Writer& w, const CrossNamespaceDependencyRecord& r) {
  w.begin_object();
  w.member("kind", dependency_kind_text(r.kind));
  w.member("from_namespace", r.from_namespace);
  w.member("to_namespace", r.to_namespace);
  w.member("from_relation", r.from_relation);
  w.member("to_relation", r.to_relation);
  w.end_object();
}

void write_json(json::Writer& w, const CompositionNamespaceRecord& r) {
  w.begin_object();
  w.member("namespace", r.namespace_name);
  w.key("relations");
  write_strings(w, r.relations);
  write_count(w, "rule_count", r.rule_count);
  if (!r.depends_on.empty()) {
    w.key("depends_on");
    write_strings(w, r.depends_on);
  }
  if (!r.depended_on_by.empty()) {
    w.key("depended_on_by");
    write_strings(w, r.depended_on_by);
  }
  w.end_object();
}

void write_json(json::Writer& w, const NamespaceCycleRecord& r) {
  w.begin_object();
  w.member("cycle_id", r.cycle_id);
  w.member("severity", severity_text(r.severity));
  w.member("monotonicity", label_text(r.monotonicity));
  w.key("namespaces");
  write_strings(w, r.namespaces);
  w.key("relations");
  write_strings(w, r.relations);
  w.key("rule_ids");
  write_strings(w, r.rule_ids);
  write_list(w, "edges", r.edges);
  w.end_object();
}

void write_json(json::Writer& w, const CrossNamespaceJoinLint& r) {
  w.begin_object();
  w.member("lint_id", r.lint_id);
  w.member("severity", severity_text(r.severity));
  w.member("rule_id", r.rule_id);
  w.member("head_relation", r.head_relation);
  w.key("namespaces");
  write_strings(w, r.namespaces);
  w.key("relations");
  write_strings(w, r.relations);
  w.key("labels");
  w.begin_array();
  for (auto l : r.labels) w.string(label_text(l));
  w.end_array();
  if (r.guard_atom) w.member("guard_atom", *r.guard_atom);
  if (r.pivot_variable) w.member("pivot_variable", *r.pivot_variable);
  w.end_object();
}

void write_json(json::Writer& w, const CrossNamespaceRuleCheck& r) {
  w.begin_object();
  w.member("status", status_text(r.status));
  write_count(w, "failure_count", r.failure_count);
  write_list(w, "lints", r.lints);
  w.end_object();
}

void write_json(json::Writer& w, const CrossNamespaceDependencyAnalysis& r) {
  w.begin_object();
  w.member("status", status_text(r.status));
  write_count(w, "warning_count", r.warning_count);
  write_count(w, "failure_count", r.failure_count);
  w.key("monotonicity_summary");
  write_json(w, r.monotonicity_summary);
  write_list(w, "namespace_reduct_partitions", r.namespace_reduct_partitions);
  write_list(w, "namespaces", r.namespaces);
  write_list(w, "cross_namespace_dependencies", r.cross_namespace_dependencies);
  write_list(w, "namespace_cycles", r.namespace_cycles);
  w.end_object();
}

void write_json(json::Writer& w, const FixtureInvariantCoverageRecord& r) {
  w.begin_object();
  w.member("fixture", r.fixture);
  if (r.expectation) w.member("expectation", *r.expectation);
  if (!r.covered_invariants.empty()) {
    w.key("covered_invariants");
    write_strings(w, r.covered_invariants);
  }
  w.end_object();
}

void write_json(json::Writer& w, const InvariantFixtureCoverageRecord& r) {
  w.begin_object();
  w.member("invariant", r.invariant);
  w.key("fixtures");
  write_strings(w, r.fixtures);
  w.key("covered");
  w.boolean(r.covered);
  w.end_object();
}

void write_json(json::Writer& w, const InvariantFixtureCoverageCheck& r) {
  w.begin_object();
  w.member("status", status_text(r.status));
  write_count(w, "fixture_count", r.fixture_count);
  write_count(w, "fixtures_with_expectations_count", r.fixtures_with_expectations_count);
  write_count(w, "covered_invariant_count", r.covered_invariant_count);
  write_count(w, "uncovered_invariant_count", r.uncovered_invariant_count);
  write_list(w, "fixtures", r.fixtures);
  write_list(w, "invariants", r.invariants);
  w.end_object();
}

void write_json(json::Writer& w, const CompositionAnalysisSummary& r) {
  w.begin_object();
  w.member("status", status_text(r.status));
  write_count(w, "check_count", r.check_count);
  write_count(w, "passed_check_count", r.passed_check_count);
  write_count(w, "warning_check_count", r.warning_check_count);
  write_count(w, "failed_check_count", r.failed_check_count);
  write_count(w, "namespace_count", r.namespace_count);
  write_count(w, "namespace_reduct_partition_count", r.namespace_reduct_partition_count);
  write_count(w, "cross_namespace_dependency_count", r.cross_namespace_dependency_count);
  write_count(w, "fixture_count", r.fixture_count);
  write_count(w, "fixtures_with_expectations_count", r.fixtures_with_expectations_count);
  write_count(w, "covered_invariant_count", r.covered_invariant_count);
  write_count(w, "uncovered_invariant_count", r.uncovered_invariant_count);
  write_count(w, "warning_count", r.warning_count);
  write_count(w, "failure_count", r.failure_count);
  write_count(w, "monotonic_namespace_cycle_warning_count", r.monotonic_namespace_cycle_warning_count);
  write_count(w, "non_monotonic_namespace_cycle_failure_count", r.non_monotonic_namespace_cycle_failure_count);
  write_count(w, "unconstrained_cross_namespace_rule_failure_count",
              r.unconstrained_cross_namespace_rule_failure_count);
  write_count(w, "missing_invariant_fixture_coverage_count", r.missing_invariant_fixture_coverage_count);
  w.end_object();
}

void write_json(json::Writer& w, const CompositionAnalysisArtifact& r) {
  w.begin_object();
  w.member("version", r.version);
  w.member("app_id", r.app_id);
  w.member("app_version", r.app_version);
  w.member("evaluator_digest", r.evaluator_digest);
  w.member("generated_at", r.generated_at);
  w.key("summary");
  write_json(w, r.summary);
  w.key("no_unconstrained_cross_namespace_rules");
  write_json(w, r.no_unconstrained_cross_namespace_rules);
  w.key("cross_namespace_dependency_analysis");
  write_json(w, r.cross_namespace_dependency_analysis);
  w.key("invariant_fixture_coverage");
  write_json(w, r.invariant_fixture_coverage);
  if (!r.policy_lifecycle_coverage.empty()) {
    w.key("policy_lifecycle_coverage");
    write_json(w, r.policy_lifecycle_coverage);
  }
  if (!r.human_review_coverage.empty()) {
    w.key("human_review_coverage");
    write_json(w, r.human_review_coverage);
  }
  if (!r.evidence_obligation_coverage.empty()) {
    w.key("evidence_obligation_coverage");
    write_json(w, r.evidence_obligation_coverage);
  }
  w.member("report_digest", r.report_digest);
  w.end_object();
}

std::string artifact_to_json(const CompositionAnalysisArtifact& artifact, json::Layout layout) {
  json::Writer w(layout);
  write_json(w, artifact);
  return w.take_text();
}

json::Value artifact_to_json_value(const CompositionAnalysisArtifact& artifact) {
  auto w = json::Writer::tree();
  write_json(w, artifact);
  return w.take_value();
}

std::vector<CrossNamespaceDependencyRecord> cross_namespace_dependency_edges(const ir::Program& program) {
  using lang::validator::DependencyKind;
  std::set<CrossNamespaceDependencyRecord> edges;
  for (const auto& e : lang::validator::collect_dependencies(program).edges) {
    auto from = ns(e.from);
    auto to = ns(e.to);
    if (from == to) continue;
    auto kind = e.kind == DependencyKind::Positive  ? analysis::DependencyKind::Positive
                : e.kind == DependencyKind::Negated ? analysis::DependencyKind::Negative
                                                    : analysis::DependencyKind::Aggregate;
    edges.insert({kind, std::move(from), std::move(to), e.from, e.to});
  }
  return {edges.begin(), edges.end()};
}

std::vector<CrossNamespaceJoinLint> analyze_cross_namespace_join_lints(
    const std::vector<ir::Rule>& rules, const std::vector<RuleShapeRecord>& rule_shapes) {
  std::map<std::string, const ir::Rule*> index;
  for (const auto& rule : rules) index[canonical_rule_id(rule)] = &rule;
  std::vector<CrossNamespaceJoinLint> lints;
  for (const auto& record : rule_shapes) {
    if (record.labels != std::vector<RuleShapeLabel>{RuleShapeLabel::Unconstrained}) continue;
    auto it = index.find(record.rule_id);
    if (it == index.end()) continue;
    std::set<std::string> relations{it->second->head.name};
    extend_relations_from_clauses(relations, it->second->body);
    std::set<std::string> namespaces;
    for (const auto& r : relations) namespaces.insert(ns(r));
    if (namespaces.size() < 2) continue;
    lints.push_back({"join:" + record.rule_id, Severity::Failure, record.rule_id, record.head_relation,
                     as_list(namespaces), as_list(relations), record.labels, record.guard_atom, record.pivot_variable});
  }
  return lints;
}

std::expected<InvariantFixtureCoverageCheck, CompositionAnalysisError> scan_invariant_fixture_coverage(
    const std::filesystem::path& app_dir, const ir::Program& program,
    const std::vector<std::filesystem::path>& fixture_paths) {
  std::set<std::string> declared;
  for (const auto& decl : program.relations) declared.insert(decl.name);
  std::map<std::string, std::set<std::string>> invariant_relations;
  for (const auto& invariant : program.invariants) {
    extend_relations_from_clauses(invariant_relations[invariant.name], invariant.body);
  }
  auto sorted = fixture_paths;
  std::sort(sorted.begin(), sorted.end());  // component by component, each by its bytes

  InvariantFixtureCoverageCheck check;
  std::map<std::string, std::set<std::string>> fixtures_of;
  for (const auto& fixture : sorted) {
    FixtureInvariantCoverageRecord record{render_relative_path(app_dir, fixture), std::nullopt, {}};
    auto expectation = scan_fixture_expectation(fixture);
    if (!expectation) return std::unexpected(expectation.error());
    if (*expectation) {
      const auto& scan = (*expectation)->scan;
      record.expectation = render_relative_path(app_dir, (*expectation)->path);
      std::set<std::string> expected_relations;
      for (const auto& r : scan.relations) {
        if (declared.contains(r)) expected_relations.insert(r);
      }
      std::set<std::string> expected_violations;
      for (const auto& i : scan.invariants) {
        if (invariant_relations.contains(i)) expected_violations.insert(i);
      }
      for (const auto& [name, relations] : invariant_relations) {
        bool shares = std::any_of(relations.begin(), relations.end(),
                                  [&](const std::string& r) { return expected_relations.contains(r); });
        if (expected_violations.contains(name) || shares) {
          record.covered_invariants.push_back(name);
          fixtures_of[name].insert(record.fixture);
        }
      }
      ++check.fixtures_with_expectations_count;
    }
    check.fixtures.push_back(std::move(record));
  }
  for (const auto& [name, _] : invariant_relations) {
    auto fixtures = as_list(fixtures_of[name]);
    bool covered = !fixtures.empty();
    check.invariants.push_back({name, std::move(fixtures), covered});
    ++(covered ? check.covered_invariant_count : check.uncovered_invariant_count);
  }
  check.fixture_count = fixture_paths.size();
  check.status = check.uncovered_invariant_count > 0 ? CheckStatus::Failed : CheckStatus::Passed;
  return check;
}

CompositionAnalysisSummary summarize_composition(const CompositionAnalysisArtifact& a) {
  const auto& deps = a.cross_namespace_dependency_analysis;
  const auto& rules = a.no_unconstrained_cross_namespace_rules;
  const auto& fixtures = a.invariant_fixture_coverage;
  CompositionAnalysisSummary s;
  std::uint64_t warnings = 0;
  std::uint64_t failures = 0;
  for (const auto& c : deps.namespace_cycles) ++(c.severity == Severity::Warning ? warnings : failures);
  s.check_count = 3;
  for (auto status : {deps.status, rules.status, fixtures.status}) {
    if (status == CheckStatus::Passed) ++s.passed_check_count;
    if (status == CheckStatus::Warning) ++s.warning_check_count;
    if (status == CheckStatus::Failed) ++s.failed_check_count;
  }
  s.namespace_count = deps.namespaces.size();
  s.namespace_reduct_partition_count = deps.namespace_reduct_partitions.size();
  s.cross_namespace_dependency_count = deps.cross_namespace_dependencies.size();
  s.fixture_count = fixtures.fixture_count;
  s.fixtures_with_expectations_count = fixtures.fixtures_with_expectations_count;
  s.covered_invariant_count = fixtures.covered_invariant_count;
  s.uncovered_invariant_count = fixtures.uncovered_invariant_count;
  s.monotonic_namespace_cycle_warning_count = warnings;
  s.non_monotonic_namespace_cycle_failure_count = failures;
  s.unconstrained_cross_namespace_rule_failure_count = rules.failure_count;
  s.missing_invariant_fixture_coverage_count = fixtures.uncovered_invariant_count;
  s.warning_count = warnings;
  s.failure_count = rules.failure_count + failures + fixtures.uncovered_invariant_count;
  s.status = status_of(s.failure_count, s.warning_count);
  return s;
}

std::expected<std::string, CompositionAnalysisError> canonical_report_digest(
    const CompositionAnalysisArtifact& artifact) {
  return canonical_report_digest_of_tree(artifact_to_json_value(artifact));
}

std::expected<CompositionAnalysisArtifact, CompositionAnalysisError> build_composition_analysis(
    const std::filesystem::path& app_dir, const std::string& app_id, const std::string& app_version,
    const std::string& evaluator_digest, const std::string& generated_at, const ir::Program& program,
    const OntologyAnalysisReport& analysis, const std::vector<std::filesystem::path>& fixture_paths) {
  std::map<std::string, std::set<std::string>> relations_by_namespace;
  for (const auto& decl : program.relations) relations_by_namespace[ns(decl.name)].insert(decl.name);

  auto coverage = scan_invariant_fixture_coverage(app_dir, program, fixture_paths);
  if (!coverage) return std::unexpected(coverage.error());

  auto edges = cross_namespace_dependency_edges(program);

  std::map<std::string, std::uint64_t> rule_counts;
  for (const auto& rule : program.rules) ++rule_counts[ns(rule.head.name)];
  std::map<std::string, std::set<std::string>> depends_on;
  std::map<std::string, std::set<std::string>> depended_on_by;
  for (const auto& e : edges) {
    depends_on[e.from_namespace].insert(e.to_namespace);
    depended_on_by[e.to_namespace].insert(e.from_namespace);
  }
  CrossNamespaceDependencyAnalysis deps;
  std::vector<std::string> namespace_nodes;
  for (const auto& [name, relations] : relations_by_namespace) {
    namespace_nodes.push_back(name);
    deps.namespaces.push_back(
        {name, as_list(relations), rule_counts[name], as_list(depends_on[name]), as_list(depended_on_by[name])});
  }

  // Cycles: components of two or more namespaces, listed by their sorted members.
  std::vector<std::pair<std::string, std::string>> namespace_edges;
  for (const auto& e : edges) namespace_edges.emplace_back(e.from_namespace, e.to_namespace);
  std::map<std::uint64_t, std::set<std::string>> grouped;
  for (const auto& [name, component] : strongly_connected_components(namespace_nodes, namespace_edges)) {
    grouped[component].insert(name);
  }
  std::vector<std::vector<std::string>> components;
  for (const auto& [_, members] : grouped) {
    if (members.size() >= 2) components.push_back(as_list(members));
  }
  std::sort(components.begin(), components.end());
  std::map<std::string, bool> non_monotonic_relation;
  for (const auto& s : analysis.strata) {
    for (const auto& r : s.relations) non_monotonic_relation[r] = s.monotonicity == MonotonicityLabel::NonMonotonic;
  }
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto& members = components[i];
    std::set<std::string> member_set(members.begin(), members.end());
    NamespaceCycleRecord cycle;
    cycle.cycle_id = "cycle:" + std::to_string(i + 1);
    cycle.namespaces = members;
    for (const auto& n : members) {
      const auto& relations = relations_by_namespace[n];
      cycle.relations.insert(cycle.relations.end(), relations.begin(), relations.end());
    }
    for (const auto& record : analysis.rule_shapes) {
      if (member_set.contains(ns(record.head_relation))) cycle.rule_ids.push_back(record.rule_id);
    }
    for (const auto& e : edges) {
      if (member_set.contains(e.from_namespace) && member_set.contains(e.to_namespace)) cycle.edges.push_back(e);
    }
    bool non_monotonic = std::any_of(cycle.relations.begin(), cycle.relations.end(), [&](const std::string& r) {
      auto it = non_monotonic_relation.find(r);
      return it != non_monotonic_relation.end() && it->second;
    });
    cycle.monotonicity = non_monotonic ? MonotonicityLabel::NonMonotonic : MonotonicityLabel::Monotonic;
    cycle.severity = non_monotonic ? Severity::Failure : Severity::Warning;
    deps.namespace_cycles.push_back(std::move(cycle));
  }

  CrossNamespaceRuleCheck rule_check;
  rule_check.lints = analyze_cross_namespace_join_lints(program.rules, analysis.rule_shapes);
  rule_check.failure_count = static_cast<std::uint64_t>(
      std::count_if(rule_check.lints.begin(), rule_check.lints.end(),
                    [](const CrossNamespaceJoinLint& l) { return l.severity == Severity::Failure; }));
  rule_check.status = rule_check.failure_count > 0 ? CheckStatus::Failed : CheckStatus::Passed;

  for (const auto& c : deps.namespace_cycles)
    ++(c.severity == Severity::Warning ? deps.warning_count : deps.failure_count);
  deps.status = status_of(deps.failure_count, deps.warning_count);
  deps.monotonicity_summary = analysis.monotonicity_summary;
  deps.namespace_reduct_partitions = analysis.namespace_reduct_partitions;
  deps.cross_namespace_dependencies = std::move(edges);

  CompositionAnalysisArtifact artifact;
  artifact.version = std::string(kCompositionAnalysisVersion);
  artifact.app_id = app_id;
  artifact.app_version = app_version;
  artifact.evaluator_digest = evaluator_digest;
  artifact.generated_at = generated_at;
  artifact.no_unconstrained_cross_namespace_rules = std::move(rule_check);
  artifact.cross_namespace_dependency_analysis = std::move(deps);
  artifact.invariant_fixture_coverage = std::move(*coverage);
  artifact.policy_lifecycle_coverage = policy_lifecycle_coverage(program);
  artifact.human_review_coverage = human_review_coverage(program);
  artifact.evidence_obligation_coverage = evidence_obligation_coverage(program);
  artifact.summary = summarize_composition(artifact);
  auto digest = canonical_report_digest(artifact);
  if (!digest) return std::unexpected(digest.error());
  artifact.report_digest = std::move(*digest);
  return artifact;
}

}  // namespace tesmar::cli::analysis
