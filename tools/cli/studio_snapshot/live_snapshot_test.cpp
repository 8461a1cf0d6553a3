// The Studio read model built over a copy of the basic example app, written and read back.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/studio_snapshot/assembly.hpp"
#include "core/json/reader.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::studio_snapshot {
namespace {

namespace fs = std::filesystem;
using core::json::Value;

class StudioSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(TESMAR_EXAMPLE_APP, app_, fs::copy_options::recursive);
    auto loaded = app::AppSnapshot::load_with_redaction_mode(app_, app::RedactionMode::ResolveCredentials);
    ASSERT_TRUE(loaded.has_value()) << app::message(loaded.error());
    snapshot_.emplace(std::move(*loaded));
    auto opened = shell::store::ObservationStore::open_app(app_);
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
  }
  std::expected<StudioLiveSnapshot, app::AppCommandError> build(
      std::optional<shell::inspection::InspectionStatus> status = std::nullopt,
      std::optional<std::string> lineage = std::nullopt) {
    return build_studio_live_snapshot(*snapshot_, *store_, std::move(status), lineage);
  }
  test_support::TempDir root_{"tesmar-studio-snapshot"};
  fs::path app_ = root_ / "app";
  std::optional<app::AppSnapshot> snapshot_;
  std::optional<shell::store::ObservationStore> store_;
};

TEST_F(StudioSnapshotTest, AFreshAppHasTheDefaultLineageAndEveryFixtureReplayed) {
  auto model = build();
  ASSERT_TRUE(model.has_value()) << app::message(model.error());
  EXPECT_EQ(model->lineage.find("lineage_id")->as_string(), "default");
  EXPECT_TRUE(model->observations.empty());
  EXPECT_FALSE(model->parent_replay);
  EXPECT_FALSE(model->status);
  EXPECT_FALSE(model->latest_attempt_report);
  EXPECT_EQ(model->default_fixture, "happy-path");
  ASSERT_EQ(model->fixture_replays.size(), 1u);
  EXPECT_EQ(model->fixture_replays[0].name, "happy-path");
  EXPECT_EQ(model->fixture_replays[0].path, "fixtures/happy-path.jsonl");
  EXPECT_EQ(model->fixture_replays[0].observations.size(), 1u);
  EXPECT_EQ(model->package_digest, snapshot_->package_digest);
  EXPECT_FALSE(model->relation_strata.empty());

  // Text keeps the record's order and leaves the absent optionals out.
  const std::string text = model->to_json();
  EXPECT_TRUE(text.starts_with(R"({"app_dir":)")) << text.substr(0, 40);
  for (auto key :
       {"\"status\"", "\"parent_replay\"", "\"display_name\"", "\"accent_color\"", "\"latest_attempt_report\""}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  auto back = StudioLiveSnapshot::from_json(text);
  ASSERT_TRUE(back.has_value()) << core::json::message(back.error());
  EXPECT_EQ(*back, *model);
  auto from_value = StudioLiveSnapshot::from_json_value(model->to_json_value());
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(*from_value, *model);
}

TEST_F(StudioSnapshotTest, ALineageWithObservationsIsReplayedAndItsAttemptRecorded) {
  ASSERT_TRUE(store_->import_jsonl_file("default", app_ / "fixtures/happy-path.jsonl").has_value());
  auto model = build();
  ASSERT_TRUE(model.has_value()) << app::message(model.error());
  EXPECT_EQ(model->observations.size(), 1u);
  EXPECT_TRUE(model->latest_attempt_report);
  EXPECT_EQ(model->attempt_reports.size(), 1u);
}

TEST_F(StudioSnapshotTest, AStatusMustDescribeTheSameWorld) {
  shell::inspection::InspectionStatus status;
  status.lineage_id = "default";
  status.observation_head = 7;
  status.evaluator_digest = snapshot_->evaluator_digest;
  status.package_digest = snapshot_->package_digest;
  auto stale = build(status);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(app::message(stale.error()),
            "running shell status is stale for observation_head: referenced '7', current '0'");
  status.lineage_id = "nowhere";
  stale = build(status);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(
      app::message(stale.error()),
      "running shell status is stale for lineage_id: referenced 'nowhere', current 'missing in observation store'");
  status.lineage_id = "default";
  status.observation_head = 0;
  auto fresh = build(status);
  ASSERT_TRUE(fresh.has_value()) << app::message(fresh.error());
  EXPECT_TRUE(fresh->status);

  // A lineage the store does not hold, asked for by name, is a placeholder.
  auto placeholder = build(std::nullopt, "unknown");
  ASSERT_TRUE(placeholder.has_value());
  EXPECT_EQ(placeholder->lineage.find("head_observation_id")->as_u64(), 0u);
  EXPECT_EQ(placeholder->lineage.find("created_at")->as_string(), "");
}

TEST_F(StudioSnapshotTest, ReadingChecksRequiredMembersAndIgnoresUnknownOnes) {
  auto model = build();
  ASSERT_TRUE(model.has_value());
  Value value = model->to_json_value();
  auto& object = value.as_object();
  object.erase("staged_candidates");
  object.erase("effect_provenance");
  object["written_by_a_newer_engine"] = Value(true);
  auto lenient = StudioLiveSnapshot::from_json_value(value);
  ASSERT_TRUE(lenient.has_value()) << core::json::message(lenient.error());
  EXPECT_TRUE(lenient->staged_candidates.empty());
  object.erase("effect_attempts");
  auto missing = StudioLiveSnapshot::from_json_value(value);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(core::json::message(missing.error()), "missing field `effect_attempts`");
  auto twice = StudioLiveSnapshot::from_json(R"({"app_dir":"a","app_dir":"b"})");
  ASSERT_FALSE(twice.has_value());
}

}  // namespace
}  // namespace tesmar::cli::studio_snapshot
