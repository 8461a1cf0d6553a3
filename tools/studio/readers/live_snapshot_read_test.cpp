// A live snapshot built by the engine over a copy of the basic example app, written as a running
// session sends it and read back by the Studio.
#include "studio/readers/live_snapshot_read.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/studio_snapshot/assembly.hpp"
#include "core/json/writer.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::studio::readers {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
constexpr auto kBuffered = SnapshotSource::BufferedEnvelope;

class LiveSnapshotRead : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(TESMAR_EXAMPLE_APP, app_, fs::copy_options::recursive);
    auto loaded = cli::app::AppSnapshot::load_with_redaction_mode(app_, cli::app::RedactionMode::ResolveCredentials);
    ASSERT_TRUE(loaded.has_value()) << cli::app::message(loaded.error());
    auto store = shell::store::ObservationStore::open_app(app_);
    ASSERT_TRUE(store.has_value());
    auto built = cli::studio_snapshot::build_studio_live_snapshot(*loaded, *store, std::nullopt, std::nullopt);
    ASSERT_TRUE(built.has_value()) << cli::app::message(built.error());
    engine_ = std::move(*built);
    tree_ = engine_.to_json_value();
  }

  std::string error_of(const json::Value& v, SnapshotSource source = kBuffered) {
    auto r = live_snapshot_from_json(v, source);
    return r ? std::string("(accepted)") : r.error().text;
  }
  json::Value with(std::string_view key, json::Value value) {
    json::Value copy = tree_;
    copy.as_object()[std::string(key)] = std::move(value);
    return copy;
  }
  json::Value without(std::initializer_list<std::string_view> keys) {
    json::Value copy = tree_;
    for (auto key : keys) copy.as_object().erase(std::string(key));
    return copy;
  }

  test_support::TempDir root_{"tesmar-studio-live-snapshot-read"};
  fs::path app_ = root_ / "app";
  cli::studio_snapshot::StudioLiveSnapshot engine_;
  json::Value tree_;
};

TEST_F(LiveSnapshotRead, DecodesTheEngineSnapshotWithItsProgramAndAnalyses) {
  auto d = read_live_snapshot(engine_.to_json(), kBuffered);
  ASSERT_TRUE(d) << d.error().text;
  EXPECT_EQ(d->snapshot, engine_);
  EXPECT_FALSE(d->program.relations.empty());
  EXPECT_FALSE(d->program.rules.empty());
  EXPECT_EQ(d->analysis.rule_shapes.size(), engine_.rule_shapes.size());
  EXPECT_EQ(d->rule_shape_report.classifications.size(), d->program.rules.size());

  // The array form of all 36 members reads the same.
  json::Array members;
  for (auto key : {"app_dir",
                   "app_id",
                   "app_version",
                   "display_name",
                   "accent_color",
                   "manifest_path",
                   "lineage",
                   "evaluator_digest",
                   "package_digest",
                   "prompt_bundle_digest",
                   "llm_complete_active",
                   "status",
                   "ontology",
                   "relation_strata",
                   "rule_shapes",
                   "rule_shape_summary",
                   "monotonicity_summary",
                   "strata",
                   "rule_shape_report",
                   "namespace_reduct_partitions",
                   "reduct_report",
                   "observations",
                   "current_replay",
                   "parent_replay",
                   "fixture_replays",
                   "default_fixture",
                   "latest_attempt_report",
                   "attempt_reports",
                   "fact_plane",
                   "intent_plane",
                   "effect_requests",
                   "effect_attempts",
                   "reconcile_attempts",
                   "staged_candidates",
                   "staged_proposals",
                   "effect_provenance"}) {
    const json::Value* v = tree_.find(key);
    members.push_back(v != nullptr ? *v : json::Value(nullptr));
  }
  auto from_array = live_snapshot_from_json(json::Value(members), kBuffered);
  ASSERT_TRUE(from_array) << from_array.error().text;
  EXPECT_EQ(from_array->snapshot, engine_);
  // The three trailing lists may be left out; a required member may not.
  members.resize(33);
  EXPECT_EQ(error_of(json::Value(members)), "(accepted)");
  members.pop_back();
  EXPECT_EQ(error_of(json::Value(members)), "invalid length 32, expected struct StudioLiveSnapshot with 36 elements");
}

TEST_F(LiveSnapshotRead, OptionalMembersMayBeAbsent) {
  auto d = live_snapshot_from_json(without({"display_name", "accent_color", "package_digest", "prompt_bundle_digest",
                                            "status", "parent_replay", "default_fixture", "latest_attempt_report",
                                            "staged_candidates", "staged_proposals", "effect_provenance"}),
                                   kBuffered);
  ASSERT_TRUE(d) << d.error().text;
  EXPECT_FALSE(d->snapshot.package_digest);
  EXPECT_FALSE(d->snapshot.default_fixture);
  EXPECT_TRUE(d->snapshot.staged_candidates.empty());
  EXPECT_TRUE(d->snapshot.effect_provenance.empty());
  auto null_status = live_snapshot_from_json(with("status", json::Value(nullptr)), kBuffered);
  ASSERT_TRUE(null_status) << null_status.error().text;
  EXPECT_FALSE(null_status->snapshot.status);
}

TEST_F(LiveSnapshotRead, OneBadMemberFailsTheWholeSnapshot) {
  EXPECT_EQ(error_of(without({"current_replay"})), "missing field `current_replay`");
  EXPECT_EQ(error_of(without({"reconcile_attempts", "app_id"})), "missing field `app_id`");
  EXPECT_EQ(error_of(with("staged_candidates", json::Value(nullptr))), "invalid type: null, expected a sequence");

  json::Value bad_rule = tree_;
  json::Array& rules = bad_rule.as_object()["ontology"].as_object()["rules"].as_array();
  ASSERT_FALSE(rules.empty());
  rules.back().as_object()["mutation"] = json::Value("Retract");
  EXPECT_EQ(error_of(bad_rule), "unknown variant `Retract`, expected `assert` or `retract`");

  json::Value bad_shape = tree_;
  json::Array& shapes = bad_shape.as_object()["rule_shapes"].as_array();
  ASSERT_FALSE(shapes.empty());
  shapes.back().as_object()["labels"] = json::Value(json::Array{json::Value("Guarded")});
  EXPECT_TRUE(error_of(bad_shape).starts_with("unknown variant `Guarded`")) << error_of(bad_shape);

  json::Value bad_observation = tree_;
  bad_observation.as_object()["observations"] = json::Value(json::Array{json::Value(1)});
  EXPECT_EQ(error_of(bad_observation), "invalid type: integer `1`, expected struct StoredObservation");

  auto duplicate = read_live_snapshot(R"({"app_id":"a","app_id":"b"})", kBuffered);
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().text.find("duplicate field `app_id`"), std::string::npos) << duplicate.error().text;
}

}  // namespace
}  // namespace tesmar::studio::readers
