#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "cli/analysis/composition_digest.hpp"
#include "cli/analysis/composition_error.hpp"
#include "cli/analysis/fixture_expectation.hpp"
#include "core/json/reader.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::analysis {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

using test_support::TempDir;

TEST(FixtureExpectation, PathBesideTheFixture) {
  struct Case {
    std::string_view fixture;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {"fixtures/happy.jsonl", "fixtures/happy.expected.json"},
      {"fixtures/a.b.jsonl", "fixtures/a.b.expected.json"},
      {"plain", "./plain.expected.json"},
      {"/app/fixtures/x.jsonl", "/app/fixtures/x.expected.json"},
      {"fixtures/..", "fixtures/fixture.expected.json"},
  };
  for (const auto& c : kCases) EXPECT_EQ(fixture_expectation_path(fs::path(c.fixture)).string(), c.want) << c.fixture;
}

std::string parse_result(std::string_view text) {
  auto scan = parse_fixture_expectation(text);
  if (!scan) return json::message(scan.error());
  std::string out;
  for (const auto& r : scan->relations) out += "r:" + r + " ";
  for (const auto& i : scan->invariants) out += "i:" + i + " ";
  return out;
}

TEST(FixtureExpectation, ReadsNamesOnly) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {"empty object", "{}", ""},
      {"all lists",
       R"({"facts":[{"relation":"a","tuple":[1]}],"intents":[{"relation":"b"}],"contradictions":[{"relation":"c","x":{}}],)"
       R"("invariant_violations":[{"invariant":"inv","row":1}],"other":true})",
       "r:a r:b r:c i:inv "},
      {"fact without relation", R"({"facts":[{"value":1}]})", "missing field `relation`"},
      {"violations not a list", R"({"invariant_violations":{}})", "invalid type: map, expected a sequence"},
      {"trailing text", "{} x", "trailing characters at line 1 column 4"},
      {"repeated key", R"({"facts":[],"facts":[]})", "duplicate field `facts` at line 1 column 19"},
  };
  for (const auto& c : kCases) EXPECT_EQ(parse_result(c.text), c.want) << c.name;
}

TEST(FixtureExpectation, ScanOfFiles) {
  TempDir app;
  app.write("fixtures/none.jsonl", "");
  app.write("fixtures/ok.jsonl", "");
  app.write("fixtures/ok.expected.json", R"({"facts":[{"relation":"orders.open"}]})");
  app.write("fixtures/bad.jsonl", "");
  app.write("fixtures/bad.expected.json", R"({"facts":[{}]})");
  app.write("fixtures/dir.jsonl", "");
  fs::create_directories(app.path() / "fixtures/dir.expected.json");

  auto none = scan_fixture_expectation(app.path() / "fixtures/none.jsonl");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  auto ok = scan_fixture_expectation(app.path() / "fixtures/ok.jsonl");
  ASSERT_TRUE(ok.has_value() && ok->has_value());
  EXPECT_EQ((*ok)->scan.relations, std::vector<std::string>{"orders.open"});
  EXPECT_EQ((*ok)->path, app.path() / "fixtures/ok.expected.json");

  auto bad = scan_fixture_expectation(app.path() / "fixtures/bad.jsonl");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(message(bad.error()), "failed to parse fixture expectation " +
                                      (app.path() / "fixtures/bad.expected.json").string() +
                                      ": missing field `relation`");

  auto dir = scan_fixture_expectation(app.path() / "fixtures/dir.jsonl");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(message(dir.error()), "failed to read fixture expectation " +
                                      (app.path() / "fixtures/dir.expected.json").string() +
                                      ": Is a directory (os error 21)");
}

TEST(CompositionMessages, ExactTexts) {
  using E = CompositionAnalysisError;
  using K = E::Kind;
  struct Case {
    E error;
    std::string_view want;
  };
  const Case kCases[] = {
      {{K::ReadReport, "r.json", "No such file or directory (os error 2)"},
       "failed to read composition-analysis report r.json: No such file or directory (os error 2)"},
      {{K::ParseReport, "r.json", "x"}, "failed to parse composition-analysis report r.json: x"},
      {{K::EncodeArtifact, "", "x"}, "failed to encode composition-analysis artifact: x"},
      {{K::LoadManifest, "/app", "x"}, "failed to load app manifest from /app: x"},
      {{K::Mapper, "", "mapper says no"}, "mapper says no"},
      {{K::AtomTypeContract, "", "contract says no"}, "contract says no"},
      {{K::ReadSource, "helpers/a.rhai", "x"}, "failed to read source file helpers/a.rhai: x"},
      {{K::InvalidShape, "", "x"}, "composition-analysis artifact has invalid shape: x"},
  };
  for (const auto& c : kCases) EXPECT_EQ(message(c.error), c.want);

  using V = VerificationFailure::Kind;
  EXPECT_EQ(message(VerificationFailure{V::UnsupportedVersion, "v0", "tesmar_composition_analysis_v1"}),
            "unsupported version v0; expected tesmar_composition_analysis_v1");
  EXPECT_EQ(message(VerificationFailure{V::ReportDigestMismatch, "sha256:a", "sha256:b"}),
            "report digest sha256:a does not match sha256:b");
  EXPECT_EQ(message(VerificationFailure{V::SummaryMismatch, "", ""}),
            "report summary does not match the embedded checks");
  EXPECT_EQ(message(VerificationFailure{V::EvaluatorDigestMismatch, "sha256:a", "sha256:b"}),
            "evaluator digest sha256:a does not match current app digest sha256:b");
  EXPECT_EQ(message(VerificationFailure{V::ReportBodyDigestMismatch, "sha256:a", "sha256:b"}),
            "report body digest sha256:a does not match current composition digest sha256:b");
}

TEST(CompositionDigest, RelativePathsUseSlashes) {
  EXPECT_EQ(render_relative_path("/app", "/app/fixtures/a.jsonl"), "fixtures/a.jsonl");
  EXPECT_EQ(render_relative_path("/app/", "/app/fixtures/a.jsonl"), "fixtures/a.jsonl");
  // A path outside the app keeps all its components, the root included.
  EXPECT_EQ(render_relative_path("/app", "/other/a.jsonl"), "//other/a.jsonl");
  EXPECT_EQ(render_relative_path("/app", "/apps/a.jsonl"), "//apps/a.jsonl");
  EXPECT_EQ(render_relative_path("/app", std::string("/app/f\xFFx.jsonl")), "f\xEF\xBF\xBDx.jsonl");
}

TEST(CompositionDigest, IgnoresTimeStampAndOwnDigest) {
  auto a = json::parse(R"({"version":"v","generated_at":"unix:1","report_digest":"","n":[1,"a\u0001"]})");
  auto b = json::parse(R"({"n":[1,"a\u0001"],"report_digest":"sha256:x","generated_at":"unix:2","version":"v"})");
  auto da = canonical_report_digest_of_tree(*a);
  auto db = canonical_report_digest_of_tree(*b);
  ASSERT_TRUE(da && db);
  EXPECT_EQ(*da, *db);
  EXPECT_EQ(*da, core::digest::sha256_digest(R"({"n":[1,"a\u0001"],"version":"v"})"));
  auto not_object = canonical_report_digest_of_tree(json::Value(json::Array{}));
  ASSERT_FALSE(not_object.has_value());
  EXPECT_EQ(
      message(not_object.error()),
      "composition-analysis artifact has invalid shape: composition-analysis artifact did not encode to a JSON object");
}

TEST(CompositionDigest, LengthPrefixedStrings) {
  core::digest::Sha256 framed;
  update_digest_string(framed, "ab");
  core::digest::Sha256 by_hand;
  by_hand.update(std::string_view("\x02\0\0\0\0\0\0\0ab", 10));
  EXPECT_EQ(framed.finish(), by_hand.finish());
  EXPECT_TRUE(generated_at_now().starts_with("unix:1"));
}

}  // namespace
}  // namespace tesmar::cli::analysis
