// `tesmar verify` through the built program: every starter of `tesmar scaffold` passes, a wrong
// expectation fails with its difference and a counterexample file, verifying twice writes the
// same bundle bytes, and no temporary store is left behind (each test runs with a TMPDIR of its
// own, which the engine's fresh-store replays use).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tesmar::test_support::slurp;
using Outcome = tesmar::test_support::ProgramOutcome;

class Verify : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_);
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) saved_ = old;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  Outcome run(const fs::path& cwd, const std::vector<std::string>& args) {
    return tesmar::test_support::run_program(TESMAR_PROGRAM, args, cwd);
  }

  std::vector<std::string> leftover_stores() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_)) {
      if (e.path().filename().string().starts_with("tesmar-verify-")) out.push_back(e.path().filename().string());
    }
    return out;
  }

  tesmar::test_support::TempDir root_{"tesmar-verify-program-test"};
  fs::path tmp_ = root_ / "tmp";
  std::optional<std::string> saved_;
};

TEST_F(Verify, EveryScaffoldStarterPasses) {
  const std::vector<std::vector<std::string>> starters = {{"scaffold", "basic"},
                                                          {"scaffold", "sensor", "--pattern", "sensor"},
                                                          {"scaffold", "decision", "--pattern", "decision"},
                                                          {"scaffold", "chat", "--pattern", "chat"},
                                                          {"scaffold", "agents", "--agents", "research,risk"}};
  for (const auto& args : starters) {
    const Outcome made = run(root_.path(), args);
    ASSERT_EQ(made.status, 0) << made.err;
    const fs::path app = root_ / args[1];
    const Outcome verified = run(app, {"verify"});
    EXPECT_EQ(verified.status, 0) << args[1] << "\n" << verified.out << verified.err;
    EXPECT_TRUE(verified.out.starts_with("Verified ")) << verified.out;
    EXPECT_NE(verified.out.find("Checks:\n  fixture_replay ✓\n"), std::string::npos) << verified.out;
    EXPECT_TRUE(fs::exists(app / "generated/verification" / (args[1] + ".json")) ||
                !fs::is_empty(app / "generated/verification"))
        << args[1];
  }
  EXPECT_TRUE(leftover_stores().empty());
}

TEST_F(Verify, TheSameAppTwiceWritesTheSameBundle) {
  ASSERT_EQ(run(root_.path(), {"scaffold", "twice", "--agents", "research,risk"}).status, 0);
  const fs::path app = root_ / "twice";
  ASSERT_EQ(run(app, {"verify"}).status, 0);
  const fs::path bundle = app / "generated/verification/twice.json";
  const std::string first = slurp(bundle);
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(run(app, {"verify"}).status, 0);
  EXPECT_EQ(slurp(bundle), first);
  auto parsed = tesmar::core::json::parse(first);
  ASSERT_TRUE(parsed);
  const auto& top = parsed->as_object();
  EXPECT_FALSE(top.contains("generated_at"));
  EXPECT_FALSE(top.at("summary").as_object().contains("duration_ms"));
  EXPECT_EQ(top.begin()->first, "app_id");
}

TEST_F(Verify, AWrongExpectationFailsWithItsDifferenceAndACounterexample) {
  ASSERT_EQ(run(root_.path(), {"scaffold", "wrong"}).status, 0);
  const fs::path app = root_ / "wrong";
  // Two requests with one id break the app's invariant; the expectation names a fact that is
  // not derived.
  tesmar::test_support::write_file(
      app / "fixtures/happy-path.jsonl",
      R"({"kind":"booking.request","payload":{"request_id":"req-1","email":"a@example.com","slot_id":"slot-1"}})"
      "\n"
      R"({"kind":"booking.request","payload":{"request_id":"req-2","email":"c@example.com","slot_id":"slot-3"}})"
      "\n"
      R"({"kind":"booking.request","payload":{"request_id":"req-1","email":"b@example.com","slot_id":"slot-2"}})"
      "\n");
  tesmar::test_support::write_file(app / "fixtures/happy-path.expected.json",
                                   R"({"facts":[{"relation":"booking.request_received","value":["req-9","x","y"]}]})");
  const Outcome o = run(app, {"verify"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.starts_with("Verification failed: 1 fixture(s)")) << o.out;
  EXPECT_NE(o.out.find("Expectation differences:\n  fixtures/happy-path.jsonl: missing fact booking.request_received "
                       "{\"request_id\":\"req-9\",\"email\":\"x\",\"slot_id\":\"y\"}"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.err.find("Verification failed"), std::string::npos);

  auto bundle = tesmar::core::json::parse(slurp(app / "generated/verification/wrong.json"));
  ASSERT_TRUE(bundle);
  const auto& fixture = bundle->as_object().at("fixtures").as_array().at(0).as_object();
  const auto& golden = fixture.at("golden").as_object();
  EXPECT_EQ(golden.at("status").as_string(), "failed");
  const auto& diff = golden.at("diff").as_object();
  EXPECT_EQ(diff.at("missing_facts").as_array().size(), 1u);
  EXPECT_EQ(diff.at("why_not_missing_facts").as_array().size(), 1u);
  const auto& failures = fixture.at("invariant_failures").as_array();
  ASSERT_FALSE(failures.empty());
  const auto& counterexample = failures.at(0).as_object().at("counterexample").as_object();
  const std::string path = counterexample.at("fixture_path").as_string();
  EXPECT_TRUE(path.starts_with("generated/verification/counterexamples/")) << path;
  const std::string written = slurp(app / path);
  // Reduced to the two observations that share the request id.
  EXPECT_EQ(counterexample.at("observation_count").as_u64(), 2u);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2);
  EXPECT_TRUE(leftover_stores().empty());
}

TEST_F(Verify, NoFixturesIsAnErrorThatWritesNothing) {
  ASSERT_EQ(run(root_.path(), {"scaffold", "empty"}).status, 0);
  const fs::path app = root_ / "empty";
  fs::remove_all(app / "fixtures");
  fs::create_directories(app / "fixtures");
  std::string manifest = slurp(app / "tesmar.toml");
  manifest.erase(manifest.find("default_example"),
                 manifest.find('\n', manifest.find("default_example")) - manifest.find("default_example"));
  tesmar::test_support::write_file(app / "tesmar.toml", manifest);
  const Outcome o = run(app, {"verify"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "no fixture files matched the manifest in " + fs::canonical(app).string() + "\n");
  EXPECT_FALSE(fs::exists(app / "generated"));
}

}  // namespace
