#include "cli/composition/composition_report.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tesmar::cli::composition {
namespace {

namespace fs = std::filesystem;

// A private copy of the example app, removed at the end.
class AppCopy {
 public:
  AppCopy() { fs::copy(TESMAR_EXAMPLE_APP, root_ / "app", fs::copy_options::recursive); }
  fs::path app() const { return root_ / "app"; }
  fs::path root() const { return root_.path(); }

 private:
  test_support::TempDir root_{"tesmar-composition"};
};

TEST(CompositionReport, GeneratedTwiceSameDigests) {
  AppCopy copy;
  auto first = generate_composition_report(copy.app());
  ASSERT_TRUE(first.has_value()) << message(first.error());
  auto second = generate_composition_report(copy.app());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->evaluator_digest, second->evaluator_digest);
  EXPECT_EQ(first->report_digest, second->report_digest);
  EXPECT_TRUE(first->generated_at.starts_with("unix:"));
  EXPECT_EQ(first->version, "tesmar_composition_analysis_v1");
  EXPECT_EQ(first->invariant_fixture_coverage.fixture_count, 1u);
  EXPECT_EQ(first->invariant_fixture_coverage.fixtures_with_expectations_count, 1u);

  auto failures = verify_composition_report(*first, copy.app());
  ASSERT_TRUE(failures.has_value());
  EXPECT_TRUE(failures->empty());
}

TEST(CompositionReport, StaleReportAfterARuleChange) {
  AppCopy copy;
  auto stored = generate_composition_report(copy.app());
  ASSERT_TRUE(stored.has_value()) << message(stored.error());
  fs::path ontology = copy.app() / "ontology/rules.dh";
  std::ifstream in(ontology);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  // A second copy of an existing rule changes the program and its digest, not its meaning.
  std::string source = text.str();
  auto start = source.find("\nrule ");
  ASSERT_NE(start, std::string::npos);
  ++start;
  auto end = source.find(".\n", start);
  ASSERT_NE(end, std::string::npos);
  std::ofstream(ontology, std::ios::app) << "\n" << source.substr(start, end + 1 - start) << "\n";

  auto current = generate_composition_report(copy.app());
  ASSERT_TRUE(current.has_value()) << message(current.error());
  auto failures = verify_composition_report(*stored, copy.app());
  ASSERT_TRUE(failures.has_value());
  ASSERT_EQ(failures->size(), 2u);
  EXPECT_EQ(message((*failures)[0]), "evaluator digest " + stored->evaluator_digest +
                                         " does not match current app digest " + current->evaluator_digest);
  EXPECT_EQ(message((*failures)[1]), "report body digest " + stored->report_digest +
                                         " does not match current composition digest " + current->report_digest);
}

TEST(CompositionReport, MissingAppFailsToLoad) {
  AppCopy copy;
  auto result = generate_composition_report(copy.root() / "nowhere");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(message(result.error())
                  .starts_with("failed to load app manifest from " + (copy.root() / "nowhere").string() + ": "))
      << message(result.error());
}

TEST(CompositionReport, FileNameAndWriting) {
  struct Case {
    std::string_view digest;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {"sha256:ab12", "composition-analysis-sha256-ab12.json"},
      {"--a::B--", "composition-analysis-a-B.json"},
      {"::", "composition-analysis-.json"},
  };
  for (const auto& c : kCases) EXPECT_EQ(composition_report_filename(c.digest), c.want) << c.digest;

  AppCopy copy;
  auto artifact = generate_composition_report(copy.app());
  ASSERT_TRUE(artifact.has_value());
  auto written = write_composition_report(copy.root() / "out/generated/verification", *artifact);
  ASSERT_TRUE(written.has_value()) << message(written.error());
  EXPECT_EQ(written->filename().string(), composition_report_filename(artifact->evaluator_digest));
  auto loaded = analysis::load_composition_analysis_report(*written);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, *artifact);
  // Rewriting gives the same bytes.
  std::ifstream first(*written, std::ios::binary);
  std::stringstream before;
  before << first.rdbuf();
  ASSERT_TRUE(write_composition_report(copy.root() / "out/generated/verification", *artifact).has_value());
  std::ifstream second(*written, std::ios::binary);
  std::stringstream after;
  after << second.rdbuf();
  EXPECT_EQ(before.str(), after.str());
}

}  // namespace
}  // namespace tesmar::cli::composition
