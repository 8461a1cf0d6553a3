#include <gtest/gtest.h>

#include <fstream>

#include "cli/analysis/composition.hpp"
#include "cli/analysis/composition_digest.hpp"
#include "cli/analysis/program_analysis.hpp"
#include "cli/analysis/test_support.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::analysis {
namespace {

namespace fs = std::filesystem;

fs::path app_dir() { return fs::path(TESMAR_ANALYSIS_TESTDATA) / "composition_app"; }

CompositionAnalysisArtifact demo(const std::string& evaluator_digest = "sha256:" + std::string(64, '0'),
                                 const std::string& generated_at = "unix:1700000000000", std::string extra_rule = "") {
  auto program = testing::load(testing::read_testdata("composition_app/ontology/app.dh") + extra_rule);
  auto artifact = build_composition_analysis(app_dir(), "composition-demo", "1.2.0", evaluator_digest, generated_at,
                                             program, analyze_program(program),
                                             {app_dir() / "fixtures/happy.jsonl", app_dir() / "fixtures/bare.jsonl"});
  EXPECT_TRUE(artifact.has_value());
  return *artifact;
}

// The stored text with one edit applied to its tree.
template <typename F>
CompositionAnalysisArtifact edited(const CompositionAnalysisArtifact& artifact, F edit) {
  auto tree = json::parse(artifact_to_json(artifact));
  EXPECT_TRUE(tree.has_value());
  auto object = tree->as_object();
  edit(object);
  auto back = artifact_from_json(json::write_pretty(json::Value(std::move(object))));
  EXPECT_TRUE(back.has_value()) << (back ? "" : json::message(back.error()));
  return back ? *back : CompositionAnalysisArtifact{};
}

std::vector<std::string> failure_texts(const CompositionAnalysisArtifact& stored,
                                       const CompositionAnalysisArtifact& current) {
  auto failures = verify_composition_report_against(stored, current);
  EXPECT_TRUE(failures.has_value());
  std::vector<std::string> out;
  for (const auto& f : *failures) out.push_back(message(f));
  return out;
}

TEST(CompositionReport, ReadsBackEqualAndTreeFormSortsKeys) {
  auto artifact = demo();
  auto back = artifact_from_json(artifact_to_json(artifact));
  ASSERT_TRUE(back.has_value()) << json::message(back.error());
  EXPECT_EQ(*back, artifact);
  auto tree_text = json::write_compact(artifact_to_json_value(artifact));
  EXPECT_TRUE(tree_text.starts_with(
      R"({"app_id":"composition-demo","app_version":"1.2.0","cross_namespace_dependency_analysis")"));
  EXPECT_TRUE(
      artifact_to_json(artifact, json::Layout::Compact).starts_with(R"({"version":"tesmar_composition_analysis_v1")"));
}

TEST(CompositionReport, VerificationFindsEveryMismatch) {
  const auto current = demo();
  const std::string stored_digest = current.report_digest;

  EXPECT_TRUE(failure_texts(current, current).empty());
  auto retimed = edited(current, [](json::Object& o) { o["generated_at"] = json::Value("unix:5"); });
  EXPECT_TRUE(failure_texts(retimed, current).empty());

  auto tampered = edited(current, [](json::Object& o) {
    auto summary = o["summary"].as_object();
    summary["failure_count"] = json::Value(std::uint64_t{0});
    o["summary"] = json::Value(std::move(summary));
  });
  auto recomputed = canonical_report_digest(tampered);
  ASSERT_TRUE(recomputed.has_value());
  EXPECT_EQ(failure_texts(tampered, current),
            (std::vector<std::string>{
                "report digest " + stored_digest + " does not match " + *recomputed,
                "report summary does not match the embedded checks",
                "report body digest " + *recomputed + " does not match current composition digest " + stored_digest}));

  auto grown =
      demo("sha256:" + std::string(64, '1'), "unix:1700000000000", "\nrule audit.edge(a, b) :- billing.link(a, b).");
  EXPECT_EQ(failure_texts(current, grown),
            (std::vector<std::string>{"evaluator digest sha256:" + std::string(64, '0') +
                                          " does not match current app digest sha256:" + std::string(64, '1'),
                                      "report body digest " + stored_digest +
                                          " does not match current composition digest " + grown.report_digest}));

  auto old_version =
      edited(current, [](json::Object& o) { o["version"] = json::Value("tesmar_composition_analysis_v0"); });
  auto texts = failure_texts(old_version, current);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "unsupported version tesmar_composition_analysis_v0; expected tesmar_composition_analysis_v1");
  EXPECT_TRUE(texts[1].starts_with("report digest "));
  EXPECT_TRUE(texts[2].starts_with("report body digest "));
}

std::string read_error(const CompositionAnalysisArtifact& artifact, void (*edit)(json::Object&)) {
  auto tree = json::parse(artifact_to_json(artifact));
  auto object = tree->as_object();
  edit(object);
  auto back = artifact_from_json(json::write_compact(json::Value(std::move(object))));
  return back ? "ok" : json::message(back.error());
}

TEST(CompositionReport, ReadingRules) {
  auto artifact = demo();
  EXPECT_EQ(read_error(artifact,
                       [](json::Object& o) {
                         auto s = o["summary"].as_object();
                         s.erase("check_count");
                         o["summary"] = json::Value(std::move(s));
                       }),
            "missing field `check_count`");
  EXPECT_EQ(read_error(artifact,
                       [](json::Object& o) {
                         auto s = o["summary"].as_object();
                         s["status"] = json::Value("fine");
                         o["summary"] = json::Value(std::move(s));
                       }),
            "unknown variant `fine`, expected one of `passed`, `warning`, `failed`");
  EXPECT_EQ(read_error(artifact, [](json::Object& o) { o["extra"] = json::Value(true); }), "ok");
  EXPECT_EQ(read_error(artifact, [](json::Object& o) { o.erase("report_digest"); }), "missing field `report_digest`");

  // A null guard atom reads as none.
  auto lint_null = edited(artifact, [](json::Object& o) {
    auto rules = o["no_unconstrained_cross_namespace_rules"].as_object();
    auto lints = rules["lints"].as_array();
    auto lint = lints[0].as_object();
    lint["guard_atom"] = json::Value(nullptr);
    lints[0] = json::Value(std::move(lint));
    rules["lints"] = json::Value(std::move(lints));
    o["no_unconstrained_cross_namespace_rules"] = json::Value(std::move(rules));
  });
  EXPECT_EQ(lint_null, artifact);

  // A section whose deciding counts are all zero is left out and reads back empty.
  auto hand_made = artifact;
  hand_made.human_review_coverage.warning_count = 1;
  hand_made.human_review_coverage.status = CheckStatus::Warning;
  auto text = artifact_to_json(hand_made);
  EXPECT_EQ(text.find("human_review_coverage"), std::string::npos);
  auto back = artifact_from_json(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->human_review_coverage, HumanReviewCoverage{});
}

TEST(CompositionReport, LoadingStoredFiles) {
  const test_support::TempDir tmp("tesmar-report");
  const fs::path dir = tmp.path();
  auto artifact = demo();
  std::ofstream(dir / "good.json") << artifact_to_json(artifact);
  std::ofstream(dir / "bad.json") << "{not json";

  auto good = load_composition_analysis_report(dir / "good.json");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, artifact);
  auto missing = load_composition_analysis_report(dir / "missing.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(message(missing.error()), "failed to read composition-analysis report " + (dir / "missing.json").string() +
                                          ": No such file or directory (os error 2)");
  auto bad = load_composition_analysis_report(dir / "bad.json");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(message(bad.error())
                  .starts_with("failed to parse composition-analysis report " + (dir / "bad.json").string() + ": "));
}

}  // namespace
}  // namespace tesmar::cli::analysis
