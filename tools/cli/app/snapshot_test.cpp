#include "cli/app/snapshot.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/canonical/canonical_value.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy(TESMAR_EXAMPLE_APP, dir_, fs::copy_options::recursive); }

  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative, std::ios::binary) << text;
  }
  std::string read(const std::string& relative) { return test_support::slurp(dir_ / relative); }
  std::expected<AppSnapshot, AppCommandError> load() {
    return AppSnapshot::load_with_redaction_mode(dir_ / "ontology", RedactionMode::ResolveCredentials);
  }

  test_support::TempDir tmp_{"tesmar-snapshot-test"};
  fs::path dir_ = tmp_ / "app";
};

TEST_F(SnapshotTest, LoadsTheBasicApp) {
  auto snapshot = load();
  ASSERT_TRUE(snapshot.has_value()) << message(snapshot.error());
  ASSERT_EQ(snapshot->mappers.size(), 1u);
  EXPECT_EQ(snapshot->mappers[0].name, "inbound");
  EXPECT_EQ(snapshot->mappers[0].semantic_digest.rfind("sha256:", 0), 0u);
  EXPECT_EQ(snapshot->evaluator_digest.size(), 71u);
  EXPECT_EQ(snapshot->package_digest.size(), 71u);
  EXPECT_FALSE(snapshot->prompt_bundle_digest.has_value());
  EXPECT_FALSE(snapshot->atom_type_contract.empty());
  EXPECT_TRUE(collect_mapper_relay_classes(snapshot->mappers).empty());

  auto again = load();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->evaluator_digest, snapshot->evaluator_digest);
  EXPECT_EQ(again->package_digest, snapshot->package_digest);
}

TEST_F(SnapshotTest, DigestsFollowWhatDecidesDerivations) {
  auto base = load();
  ASSERT_TRUE(base.has_value());

  // A comment changes the package but not what the program derives.
  write("ontology/rules.dh", "-- another comment\n" + read("ontology/rules.dh"));
  auto commented = load();
  ASSERT_TRUE(commented.has_value());
  EXPECT_EQ(commented->evaluator_digest, base->evaluator_digest);
  EXPECT_NE(commented->package_digest, base->package_digest);

  // The helper's path is part of the evaluator digest.
  fs::rename(dir_ / "helpers/normalize_email.rhai", dir_ / "helpers/email.rhai");
  auto renamed = load();
  ASSERT_TRUE(renamed.has_value()) << message(renamed.error());
  EXPECT_NE(renamed->evaluator_digest, commented->evaluator_digest);
}

TEST(MapperSemanticDigest, IgnoresOnlyTheExpressionDepth) {
  const shell::manifest::MapperResourceLimits base;
  const std::string digest = mapper_semantic_digest("mappings/a.rhai", "fn map_observation(o) { [] }", base);
  auto depth = base;
  depth.max_expr_depth = 7;
  EXPECT_EQ(mapper_semantic_digest("mappings/a.rhai", "fn map_observation(o) { [] }", depth), digest);
  auto operations = base;
  operations.max_operations = 7;
  EXPECT_NE(mapper_semantic_digest("mappings/a.rhai", "fn map_observation(o) { [] }", operations), digest);
  auto timeout = base;
  timeout.timeout = std::chrono::seconds(6);
  EXPECT_NE(mapper_semantic_digest("mappings/a.rhai", "fn map_observation(o) { [] }", timeout), digest);
  EXPECT_NE(mapper_semantic_digest("mappings/b.rhai", "fn map_observation(o) { [] }", base), digest);
  EXPECT_NE(mapper_semantic_digest("mappings/a.rhai", "fn map_observation(p) { [] }", base), digest);
}

TEST_F(SnapshotTest, FailsWithTheFirstBrokenSource) {
  struct Case {
    std::string file;
    std::string text;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"ontology/rules.dh", std::string("rule a(x) :- \xff\n"),
       "failed to read " + (dir_ / "ontology/rules.dh").string()},
      {"ontology/rules.dh", "rule broken(x) :- nothing(x).\n", "ontology/rules.dh:1:"},
      {"mappings/inbound.rhai", "fn other(o) { [] }\n", ""},
      {"helpers/normalize_email.rhai", "fn normalize_email(e) { e \n", ""},
  };
  for (const auto& c : cases) {
    const std::string original = read(c.file);
    write(c.file, c.text);
    auto snapshot = load();
    ASSERT_FALSE(snapshot.has_value()) << c.file;
    const std::string text = message(snapshot.error());
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.rfind(c.want_prefix, 0), 0u) << text;
    write(c.file, original);
  }
  ASSERT_TRUE(load().has_value());
}

TEST_F(SnapshotTest, AgentsMayNotWriteAcceptedRelations) {
  const std::string manifest = read("tesmar.toml");
  write("tesmar.toml", manifest + "\n[agents.intake]\nwrites = [\"booking.request_received\"]\n");
  auto snapshot = load();
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(message(snapshot.error()),
            "agent.invalid: agent 'intake' declares accepted relation 'booking.request_received' in writes; use "
            "write_policy direct_observations for evidence and contributes_to for accepted facts");

  // Undeclared relations are not this check's business.
  write("tesmar.toml", manifest + "\n[agents.intake]\nwrites = [\"booking.unknown\"]\n");
  auto loaded = load();
  EXPECT_TRUE(loaded.has_value()) << message(loaded.error());
}

TEST_F(SnapshotTest, OnlyResolvedCredentialsEnterThePolicy) {
  write("tesmar.toml", read("tesmar.toml") +
                           "\n[capabilities]\nmodels = [\"m\"]\n\n[resources.model.m]\nprovider = \"openai\"\n"
                           "model = \"x\"\ncredential_ref = \"TESMAR_SNAPSHOT_TEST_TOKEN\"\n");
  ::setenv("TESMAR_DISABLE_OS_CREDENTIAL_LOOKUP", "1", 1);
  ::setenv("TESMAR_SNAPSHOT_TEST_TOKEN", "tok-value-1", 1);
  auto resolved = load();
  auto lazy = AppSnapshot::load_with_redaction_mode(dir_, RedactionMode::LazyCredentials);
  ::unsetenv("TESMAR_SNAPSHOT_TEST_TOKEN");
  ASSERT_TRUE(resolved.has_value()) << message(resolved.error());
  ASSERT_TRUE(lazy.has_value());
  EXPECT_EQ(resolved->redaction_policy.secret_values(), std::vector<std::string>{"tok-value-1"});
  EXPECT_TRUE(lazy->redaction_policy.secret_values().empty());
}

TEST_F(SnapshotTest, AnAppWithoutMappersLoads) {
  fs::remove(dir_ / "mappings/inbound.rhai");
  auto snapshot = load();
  ASSERT_TRUE(snapshot.has_value()) << message(snapshot.error());
  EXPECT_TRUE(snapshot->mappers.empty());
}

TEST_F(SnapshotTest, ReplaysTheHappyPathIntoItsTwoFacts) {
  auto snapshot = load();
  ASSERT_TRUE(snapshot.has_value()) << message(snapshot.error());
  auto summary = snapshot->replay_fixture("fixtures/happy-path.jsonl", "default");
  ASSERT_TRUE(summary.has_value()) << message(summary.error());
  EXPECT_EQ(summary->fixture, "fixtures/happy-path.jsonl");
  EXPECT_EQ(summary->observation_count, 1u);
  EXPECT_EQ(summary->fact_count, 2u);
  EXPECT_EQ(summary->invariant_violation_count, 0u);

  auto result = snapshot->replay_lineage_result("default", "default");
  ASSERT_TRUE(result.has_value());
  bool normalized = false;
  for (const auto& fact : result->state.facts) {
    if (fact.relation == "booking.request_normalized") {
      normalized = true;
      EXPECT_NE(core::canonical::canonical_text(fact.value).find("ada.lovelace@example.com"), std::string::npos);
    }
  }
  EXPECT_TRUE(normalized);

  // The same observations in memory give the same revision.
  auto scenario = snapshot->replay_scenario_result("fixtures/happy-path.jsonl", "default");
  ASSERT_TRUE(scenario.has_value());
  EXPECT_EQ(scenario->result.summary.revision_digest, result->summary.revision_digest);
}

TEST_F(SnapshotTest, PinnedReplaysRefuseHeadsTheLineageDoesNotHave) {
  auto snapshot = load();
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_TRUE(snapshot->replay_fixture("fixtures/happy-path.jsonl", "default").has_value());
  EXPECT_TRUE(snapshot->replay_lineage_result_at_head("default", "pin", 0).has_value());
  auto at_one = snapshot->replay_lineage_result_at_head("default", "pin", 1);
  ASSERT_TRUE(at_one.has_value());
  EXPECT_EQ(at_one->state.observation_head, 1u);
  auto beyond = snapshot->replay_lineage_result_at_head("default", "pin", 2);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(message(beyond.error()),
            "projection.invalid: projection import pins lineage 'default' at head 2, but the lineage head is 1");
}

}  // namespace
}  // namespace tesmar::cli::app
