// The benchmark report through the built program on a copy of the basic example: a live run
// with its session on a throw-away copy, the unmeasured form under
// TESMAR_ALLOW_BENCHMARK_REGRESSIONS, a failing verification and a missing source kind, and the
// budget boundaries.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/benchmark/benchmark_report.hpp"
#include "core/json/reader.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tesmar::core::json::Value;
using tesmar::test_support::slurp;
using tesmar::test_support::write_file;
using Outcome = tesmar::test_support::ProgramOutcome;
namespace benchmark = tesmar::cli::benchmark;

const std::string kReport = "generated/verification/basic.benchmark-report.json";

class BenchmarkReport : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(TESMAR_EXAMPLE_APP, dir_, fs::copy_options::recursive);
    ::unsetenv("TESMAR_ALLOW_BENCHMARK_REGRESSIONS");
    // The program's temporary copies and stores go here, where the test can see them all.
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TESMAR_ALLOW_BENCHMARK_REGRESSIONS");
    ::unsetenv("TMPDIR");
  }

  Outcome run(const std::vector<std::string>& args) {
    return tesmar::test_support::run_program(TESMAR_PROGRAM, args, dir_);
  }
  Value report() {
    auto parsed = tesmar::core::json::parse(slurp(dir_ / kReport));
    EXPECT_TRUE(parsed.has_value());
    return parsed ? *parsed : Value();
  }

  tesmar::test_support::TempDir root_{"tesmar-benchmark-test"};
  fs::path dir_ = root_ / "app";
  fs::path tmp_ = root_ / "tmp";
};

TEST_F(BenchmarkReport, BudgetsHoldAtTheirBoundsAndCountOnlyLargeRuns) {
  EXPECT_FALSE(benchmark::replay_budget_regression(49999, 999999));
  EXPECT_FALSE(benchmark::replay_budget_regression(50000, 5000));
  EXPECT_TRUE(benchmark::replay_budget_regression(50000, 5001));
  EXPECT_FALSE(benchmark::verify_budget_regression(49999, 999999));
  EXPECT_FALSE(benchmark::verify_budget_regression(50000, 30000));
  EXPECT_TRUE(benchmark::verify_budget_regression(50000, 30001));
  EXPECT_TRUE((benchmark::BenchmarkMeasurement{3000, 3000}).within_budget());
  EXPECT_FALSE((benchmark::BenchmarkMeasurement{151, 150}).within_budget());
}

TEST_F(BenchmarkReport, ALiveRunMeasuresASessionOnACopyAndLeavesTheAppAlone) {
  const std::string ontology = slurp(dir_ / "ontology/intents.dh");
  const std::string mapping = slurp(dir_ / "mappings/inbound.rhai");
  const Outcome o = run({"export", "benchmark-report"});
  // A loaded machine may break a budget; the report is written either way.
  if (o.status != 0)
    EXPECT_NE(o.err.find("benchmark report failed: verification_passed=true"), std::string::npos) << o.err;
  else
    EXPECT_EQ(o.out, kReport + "\n");
  const Value r = report();
  const auto& profiles = r.as_object().at("profiles").as_object();
  EXPECT_TRUE(profiles.at("measured").as_bool());
  EXPECT_TRUE(profiles.at("cold_start").as_object().at("duration_ms").is_integer());
  const auto& reloads = profiles.at("reloads").as_array();
  ASSERT_EQ(reloads.size(), 2u);
  EXPECT_EQ(reloads[0].as_object().at("reload_path").as_string(), "semantic_rebuild");
  EXPECT_EQ(reloads[0].as_object().at("label").as_string(), "semantic_rebuild:ontology/intents.dh");
  EXPECT_EQ(reloads[1].as_object().at("reload_path").as_string(), "mapper_replay");
  EXPECT_TRUE(r.as_object().at("verification_passed").as_bool());
  const auto& fixtures = r.as_object().at("fixtures").as_array();
  ASSERT_EQ(fixtures.size(), 1u);
  EXPECT_EQ(fixtures[0].as_object().at("fixture").as_string(), "fixtures/happy-path.jsonl");
  EXPECT_EQ(fixtures[0].as_object().at("observation_count").as_u64(), 1u);
  // The reloads appended to the copy's files, never to the app's; no copy or store is left.
  EXPECT_EQ(slurp(dir_ / "ontology/intents.dh"), ontology);
  EXPECT_EQ(slurp(dir_ / "mappings/inbound.rhai"), mapping);
  EXPECT_TRUE(fs::is_empty(tmp_)) << "left in TMPDIR";
}

TEST_F(BenchmarkReport, AllowingRegressionsMeasuresNothingAndSaysSo) {
  ::setenv("TESMAR_ALLOW_BENCHMARK_REGRESSIONS", "", 1);
  const Outcome o = run({"export", "benchmark-report", "--fixture", "fixtures/happy-path.jsonl"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, kReport + "\n");
  const Value r = report();
  const auto& profiles = r.as_object().at("profiles").as_object();
  EXPECT_FALSE(profiles.at("measured").as_bool());
  for (const char* key : {"cold_start", "studio_refresh"}) {
    const auto& m = profiles.at(key).as_object();
    EXPECT_TRUE(m.at("duration_ms").is_null()) << key;
    EXPECT_TRUE(m.at("within_budget").is_null()) << key;
    EXPECT_FALSE(m.at("measured").as_bool()) << key;
  }
  for (const auto& reload : profiles.at("reloads").as_array()) {
    EXPECT_TRUE(reload.as_object().at("wall_duration_ms").is_null());
  }
  EXPECT_FALSE(r.as_object().at("cold_start_budget_regression").as_bool());

  // A failing verification fails the command even so, after the report is written.
  write_file(dir_ / "fixtures/happy-path.expected.json", R"({"facts":[]})");
  fs::remove(dir_ / kReport);
  const Outcome failed = run({"export", "benchmark-report"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err,
            "benchmark report failed: verification_passed=false, cold_start_budget_regression=false, "
            "studio_refresh_budget_regression=false, hot_reload_budget_regressions=[], replay_budget_regressions=[], "
            "verify_budget_regression=false; report: " +
                kReport + "\n");
  EXPECT_TRUE(fs::exists(dir_ / kReport));
}

}  // namespace
