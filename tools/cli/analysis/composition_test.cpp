#include "cli/analysis/composition.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "cli/analysis/composition_digest.hpp"
#include "cli/analysis/program_analysis.hpp"
#include "cli/analysis/test_support.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::analysis {
namespace {

namespace fs = std::filesystem;
using testing::load;

const std::string kEvaluatorDigest = "sha256:" + std::string(64, '0');

fs::path app_dir() { return fs::path(TESMAR_ANALYSIS_TESTDATA) / "composition_app"; }

CompositionAnalysisArtifact build(const lang::ir::Program& program, const std::vector<fs::path>& fixtures = {},
                                  const std::string& generated_at = "unix:1700000000000") {
  auto artifact = build_composition_analysis(app_dir(), "composition-demo", "1.2.0", kEvaluatorDigest, generated_at,
                                             program, analyze_program(program), fixtures);
  EXPECT_TRUE(artifact.has_value()) << (artifact ? "" : message(artifact.error()));
  return artifact ? *artifact : CompositionAnalysisArtifact{};
}

CompositionAnalysisArtifact demo_artifact(const std::string& generated_at = "unix:1700000000000") {
  auto program = testing::load_testdata("composition_app/ontology/app.dh");
  // Given out of order: the builder sorts the fixtures.
  return build(program, {app_dir() / "fixtures/happy.jsonl", app_dir() / "fixtures/bare.jsonl"}, generated_at);
}

TEST(CompositionAnalysis, DemoAppReportIsStable) {
  auto artifact = demo_artifact();
  auto text = artifact_to_json(artifact);
  if (std::getenv("TESMAR_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(app_dir() / "expected-report.json", std::ios::binary) << text << "\n";
  }
  EXPECT_EQ(text + "\n", testing::read_testdata("composition_app/expected-report.json"));
  EXPECT_EQ(artifact_to_json(demo_artifact()), text);  // byte-identical on rebuild
  auto digest = canonical_report_digest(artifact);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, artifact.report_digest);
}

TEST(CompositionAnalysis, DigestIgnoresTheTimeStamp) {
  auto a = demo_artifact("unix:1");
  auto b = demo_artifact("unix:2");
  EXPECT_NE(artifact_to_json(a), artifact_to_json(b));
  EXPECT_EQ(a.report_digest, b.report_digest);
}

struct Case {
  std::string_view name;
  std::string_view source;
  std::string_view dependency_status;
  std::size_t dependencies;
  std::size_t cycles;
  std::string_view rule_status;
  std::string_view summary_status;
};

const Case kCases[] = {
    {"no crossing", "relation a.x(v: int)\nrelation a.y(v: int)\nrule a.x(v) :- a.y(v).", "passed", 0, 0, "passed",
     "passed"},
    {"monotonic cycle",
     "relation a.x(v: int)\nrelation b.y(v: int)\nrelation b.z(v: int)\nrule a.x(v) :- b.y(v).\nrule b.y(v) :- b.z(v), "
     "a.x(v).",
     "warning", 2, 1, "passed", "warning"},
    {"non-monotonic cycle",
     "relation a.x(v: int)\nrelation a.w(v: int)\nrelation b.y(v: int)\nrelation b.z(v: int)\n"
     "rule a.x(v) :- b.y(v), not a.w(v).\nrule b.y(v) :- b.z(v), a.x(v).",
     "failed", 2, 1, "passed", "failed"},
    {"positive and negated use",
     "relation a.x(v: int)\nrelation b.y(v: int)\nrule a.x(v) :- b.y(v), not b.y(v).\nrule a.x(v) :- b.y(v).", "passed",
     2, 0, "passed", "passed"},
    {"unconstrained across namespaces",
     "relation a.p(x: int, y: int, z: int)\nrelation b.e(a: int, b: int)\nrule a.p(x, y, z) :- b.e(x, y), b.e(y, z), "
     "b.e(z, x).",
     "passed", 1, 0, "failed", "failed"},
    {"unconstrained inside one namespace",
     "relation b.p(x: int, y: int, z: int)\nrelation b.e(a: int, b: int)\nrule b.p(x, y, z) :- b.e(x, y), b.e(y, z), "
     "b.e(z, x).",
     "passed", 0, 0, "passed", "passed"},
    {"uncovered invariant", "relation a.x(v: int)\ninvariant never(v) :- a.x(v).", "passed", 0, 0, "passed", "failed"},
};

TEST(CompositionAnalysis, ChecksAndSummaryStatus) {
  for (const auto& c : kCases) {
    auto artifact = build(load(c.source));
    const auto& deps = artifact.cross_namespace_dependency_analysis;
    EXPECT_EQ(status_text(deps.status), c.dependency_status) << c.name;
    EXPECT_EQ(deps.cross_namespace_dependencies.size(), c.dependencies) << c.name;
    EXPECT_EQ(deps.namespace_cycles.size(), c.cycles) << c.name;
    EXPECT_EQ(status_text(artifact.no_unconstrained_cross_namespace_rules.status), c.rule_status) << c.name;
    EXPECT_EQ(status_text(artifact.summary.status), c.summary_status) << c.name;
    EXPECT_EQ(summarize_composition(artifact), artifact.summary) << c.name;
    if (!deps.namespace_cycles.empty()) {
      EXPECT_EQ(deps.namespace_cycles[0].cycle_id, "cycle:1") << c.name;
    }
  }
}

TEST(CompositionAnalysis, FixturesSortByPathComponents) {
  auto program = load("relation a.x(v: int)");
  auto artifact = build(program, {app_dir() / "fixtures/a-b.jsonl", app_dir() / "fixtures/a/x.jsonl"});
  const auto& fixtures = artifact.invariant_fixture_coverage.fixtures;
  ASSERT_EQ(fixtures.size(), 2u);
  EXPECT_EQ(fixtures[0].fixture, "fixtures/a/x.jsonl");
  EXPECT_EQ(fixtures[1].fixture, "fixtures/a-b.jsonl");
  EXPECT_EQ(status_text(artifact.invariant_fixture_coverage.status), "passed");
}

TEST(CompositionAnalysis, BadExpectationStopsTheReport) {
  const test_support::TempDir tmp("tesmar-composition");
  const fs::path dir = tmp.path();
  std::ofstream(dir / "f.expected.json") << "{\"facts\": 1}";
  auto program = load("relation a.x(v: int)");
  auto artifact = build_composition_analysis(dir, "a", "1", kEvaluatorDigest, "unix:0", program,
                                             analyze_program(program), {dir / "f.jsonl"});
  ASSERT_FALSE(artifact.has_value());
  EXPECT_EQ(message(artifact.error()), "failed to parse fixture expectation " + (dir / "f.expected.json").string() +
                                           ": invalid type: integer `1`, expected a sequence");
}

}  // namespace
}  // namespace tesmar::cli::analysis
