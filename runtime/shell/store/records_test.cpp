// Lineage events, run invocations, committed activations and checkpoints.
#include <gtest/gtest.h>

#include <thread>

#include "shell/store/observation_store.hpp"
#include "shell/store/store_test_support.hpp"

namespace tesmar::shell::store {
namespace {

using testing::exec;
using testing::must;
using testing::rows;
using testing::TempDir;

class RecordsTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::filesystem::path db_ = dir_ / "s.sqlite3";
  ObservationStore store_ = must(ObservationStore::open(db_));
};

JsonValue json(std::string_view text) { return *parse_json(text); }

// ---- events -----------------------------------------------------------------------------------

TEST_F(RecordsTest, EventsAreNumberedPerLineage) {
  must(store_.ensure_lineage("other"));
  auto e1 = must(store_.append_lineage_event("default", 5, std::string("run-1"), "observed", json(R"({"n":1})")));
  auto e2 = must(store_.append_lineage_event("default", 3, std::nullopt, "run.finished", JsonValue(nullptr)));
  auto o1 = must(store_.append_lineage_event("other", 0, std::nullopt, "x", json("[]")));
  EXPECT_EQ(e1.event_id, 1u);
  EXPECT_EQ(e2.event_id, 2u);
  EXPECT_EQ(o1.event_id, 1u);
  EXPECT_EQ(rows(db_, "SELECT payload_json FROM lineage_events WHERE event_id = 2 AND lineage_id = 'default'"),
            std::vector<std::string>{"null"});
  auto all = must(store_.list_lineage_events_since("default", 0));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], e1);
  EXPECT_TRUE(all[1].payload.is_null());
  EXPECT_TRUE(must(store_.list_lineage_events_since("default", 2)).empty());
  auto after = must(store_.list_lineage_events_after_head("default", 3));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].event_id, 1u);
  EXPECT_TRUE(must(store_.list_lineage_events_after_head("default", 5)).empty());
  EXPECT_EQ(must(store_.earliest_lineage_event_id("default")), std::optional<std::uint64_t>(1));
  EXPECT_EQ(to_json(e1), R"({"lineage_id":"default","event_id":1,"observation_head":5,"run_id":"run-1",)"
                         R"("event_type":"observed","payload":{"n":1},"created_at":")" +
                             e1.created_at + "\"}");
}

TEST_F(RecordsTest, EventsOfUnknownOrEmptyLineages) {
  must(store_.ensure_lineage("quiet"));
  EXPECT_EQ(must(store_.earliest_lineage_event_id("quiet")), std::nullopt);
  EXPECT_EQ(message(store_.earliest_lineage_event_id("nope").error()), "lineage 'nope' does not exist");
  EXPECT_EQ(message(store_.append_lineage_event("nope", 0, std::nullopt, "x", JsonValue(nullptr)).error()),
            "lineage 'nope' does not exist");
  EXPECT_EQ(message(store_.list_lineage_events_since("default", UINT64_MAX).error()),
            "observation count 18446744073709551615 exceeds SQLite INTEGER range");
}

// ---- run invocations --------------------------------------------------------------------------

RunInvocationStart start(std::string run_id) {
  return RunInvocationStart{std::move(run_id), "default", "sha256:e", "sha256:p", "run", "live", 4};
}

TEST_F(RecordsTest, RunIsRecordedAtStartAndCompletion) {
  auto s = must(store_.start_run_invocation(start("r1")));
  EXPECT_EQ(s.status, "running");
  EXPECT_EQ(s.to_head, 4u);
  EXPECT_EQ(s.attempted_effect_count, 0u);
  EXPECT_FALSE(s.error_code);
  EXPECT_FALSE(s.completed_at);
  auto done = must(store_.complete_run_invocation("r1", {9, "quiescent", 2, 5, std::string("E1")}));
  EXPECT_EQ(done.to_head, 9u);
  EXPECT_EQ(done.status, "quiescent");
  EXPECT_EQ(done.appended_observation_count, 5u);
  EXPECT_EQ(done.error_code, std::optional<std::string>("E1"));
  EXPECT_TRUE(done.completed_at);
  EXPECT_EQ(must(store_.run_invocation("r1")), std::optional<RunInvocationRecord>(done));
  EXPECT_EQ(must(store_.run_invocation("zz")), std::nullopt);
  EXPECT_TRUE(to_json(done).starts_with(R"({"run_id":"r1","lineage_id":"default","evaluator_digest":"sha256:e",)"));
  auto dup = store_.start_run_invocation(start("r1"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, ObservationStoreError::Kind::Sqlite);
}

TEST_F(RecordsTest, RunStartChecksItsFieldsInOrder) {
  auto s = start("   ");
  s.evaluator_digest = " ";
  EXPECT_EQ(message(store_.start_run_invocation(s).error()), "invalid run invocation: run_id must not be blank");
  s.run_id = "r";
  EXPECT_EQ(message(store_.start_run_invocation(s).error()),
            "invalid run invocation: run 'r' evaluator_digest must not be blank");
  s = start("r");
  s.effect_mode = "";
  EXPECT_EQ(message(store_.start_run_invocation(s).error()),
            "invalid run invocation: run 'r' effect_mode must not be blank");
  s = start("r");
  s.lineage_id = "nope";
  EXPECT_EQ(message(store_.start_run_invocation(s).error()), "lineage 'nope' does not exist");
  EXPECT_EQ(rows(db_, "SELECT COUNT(*) FROM run_invocations"), std::vector<std::string>{"0"});
  EXPECT_EQ(message(store_.complete_run_invocation("ghost", {}).error()), "run invocation 'ghost' does not exist");
}

TEST_F(RecordsTest, RunsListNewestFirstThenByRunId) {
  must(store_.start_run_invocation(start("a")));
  must(store_.start_run_invocation(start("b")));
  exec(db_, "UPDATE run_invocations SET started_at = '2024-01-01T00:00:00.000Z'");
  must(store_.ensure_lineage("idle"));
  std::vector<std::string> ids;
  for (const auto& r : must(store_.list_run_invocations("default"))) ids.push_back(r.run_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(must(store_.list_run_invocations("idle")).empty());
  EXPECT_EQ(message(store_.list_run_invocations("nope").error()), "lineage 'nope' does not exist");
}

// ---- activations ------------------------------------------------------------------------------

TEST_F(RecordsTest, PromotionReplacesTheWholeRow) {
  must(store_.promote_activation_with_reason("default", "e1", "p1", true, std::string("first")));
  auto second = must(store_.promote_activation_with_reason("default", "e2", "p2", false, std::nullopt));
  EXPECT_EQ(second.evaluator_digest, "e2");
  EXPECT_FALSE(second.selected_for_live);
  EXPECT_FALSE(second.reason);
  EXPECT_EQ(rows(db_, "SELECT COUNT(*) FROM committed_activations"), std::vector<std::string>{"1"});
  EXPECT_EQ(to_json(second), R"({"lineage_id":"default","evaluator_digest":"e2","package_digest":"p2",)"
                             R"("selected_for_live":false,"promoted_at":")" +
                                 second.promoted_at + R"(","reason":null})");
  EXPECT_EQ(must(store_.committed_activation("unknown")), std::nullopt);
  EXPECT_EQ(message(store_.promote_activation_with_reason("unknown", "e", "p", true, std::nullopt).error()),
            "lineage 'unknown' does not exist");
}

TEST_F(RecordsTest, SelectedActivationIsTheLatestSelectedOne) {
  must(store_.ensure_lineage("A"));
  must(store_.ensure_lineage("B"));
  EXPECT_EQ(must(store_.selected_activation()), std::nullopt);
  must(store_.promote_activation_with_reason("A", "e", "p", true, std::nullopt));
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  must(store_.promote_activation_with_reason("B", "e", "p", true, std::nullopt));
  EXPECT_EQ(must(store_.selected_activation())->lineage_id, "B");
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  must(store_.promote_activation_with_reason("B", "e", "p", false, std::nullopt));
  EXPECT_EQ(must(store_.selected_activation())->lineage_id, "A");
}

// ---- checkpoints ------------------------------------------------------------------------------

TEST_F(RecordsTest, LatestCheckpointIsTheHighestHead) {
  EXPECT_EQ(must(store_.latest_checkpoint<JsonValue>("default", "e")), std::nullopt);
  must(store_.save_checkpoint("default", "e", 5, "sha256:r5", 3, json(R"({"head":5})")));
  must(store_.save_checkpoint("default", "e", 1005, "sha256:r1005", 3, json(R"({"head":1005})")));
  auto latest = must(store_.latest_checkpoint<JsonValue>("default", "e"));
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->observation_head, 1005u);
  EXPECT_EQ(latest->revision_digest, "sha256:r1005");
  EXPECT_EQ(latest->state, json(R"({"head":1005})"));
  EXPECT_EQ(latest->lineage_id, "default");
}

TEST_F(RecordsTest, SavingTheSameHeadReplacesTheRowAndKeepsItsId) {
  must(store_.save_checkpoint("default", "e", 7, "sha256:a", 3, json("[1]")));
  const auto id = must(store_.latest_checkpoint<JsonValue>("default", "e"))->checkpoint_id;
  must(store_.save_checkpoint("default", "e", 7, "sha256:b", 2, json("[2]")));
  auto again = must(store_.latest_checkpoint<JsonValue>("default", "e"));
  EXPECT_EQ(again->checkpoint_id, id);
  EXPECT_EQ(again->revision_digest, "sha256:b");
  EXPECT_EQ(again->schema_version, 2u);
  EXPECT_EQ(again->state, json("[2]"));
  EXPECT_EQ(rows(db_, "SELECT COUNT(*) FROM checkpoints"), std::vector<std::string>{"1"});
}

TEST_F(RecordsTest, CheckpointOfAnUnknownLineageOrHugeHeadIsRefused) {
  EXPECT_EQ(store_.save_checkpoint("nope", "e", 1, "r", 3, json("{}")).error().kind,
            ObservationStoreError::Kind::Sqlite);
  EXPECT_EQ(message(store_.save_checkpoint("default", "e", UINT64_MAX, "r", 3, json("{}")).error()),
            "observation count 18446744073709551615 exceeds SQLite INTEGER range");
  EXPECT_EQ(rows(db_, "SELECT COUNT(*) FROM checkpoints"), std::vector<std::string>{"0"});
}

TEST_F(RecordsTest, CorruptCheckpointRowFailsClearly) {
  must(store_.save_checkpoint("default", "e", 3, "sha256:r", 3, json("{}")));
  must(store_.save_checkpoint("default", "other", 3, "sha256:r", 3, json("{}")));
  exec(db_, "UPDATE checkpoints SET state_json = '{\"broken\":' WHERE evaluator_digest = 'e'");
  auto r = store_.latest_checkpoint<JsonValue>("default", "e");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ObservationStoreError::Kind::CheckpointDecode);
  EXPECT_EQ(message(r.error()),
            "failed to decode checkpoint state for lineage 'default' and evaluator 'e' at observation 3: " +
                core::json::message(core::json::parse("{\"broken\":").error()));
  // The other checkpoints and the log stay readable.
  EXPECT_TRUE(must(store_.latest_checkpoint<JsonValue>("default", "other")));
  exec(db_, "UPDATE checkpoints SET schema_version = 4294967296 WHERE evaluator_digest = 'other'");
  EXPECT_EQ(message(store_.latest_checkpoint<JsonValue>("default", "other").error()),
            "schema version 4294967296 is outside the supported integer range");
  exec(db_, "UPDATE checkpoints SET observation_head = -1 WHERE evaluator_digest = 'other'");
  EXPECT_EQ(message(store_.latest_checkpoint<JsonValue>("default", "other").error()),
            "negative integer -1 cannot be represented as an observation id");
}

TEST_F(RecordsTest, InventoryAndCollectionKeepTheActiveCheckpointPerPair) {
  auto empty = must(store_.garbage_collect_checkpoints(false));
  EXPECT_EQ(empty.removed_count + empty.retained_count, 0u);
  must(store_.ensure_lineage("b"));
  must(store_.save_checkpoint("default", "e", 5, "r", 3, json(R"("aaaa")")));         // 6 bytes, disposable
  must(store_.save_checkpoint("default", "e", 1005, "r", 3, json(R"("bbbbbbbb")")));  // 10 bytes, active
  must(store_.save_checkpoint("default", "f", 1, "r", 3, json("[]")));                // 2 bytes, active
  must(store_.save_checkpoint("b", "e", 2, "r", 3, json("1")));                       // 1 byte, active
  auto inv = must(store_.checkpoint_inventory());
  ASSERT_EQ(inv.lineages.size(), 2u);
  EXPECT_EQ(inv.lineages[0].lineage_id, "b");
  EXPECT_EQ(inv.lineages[1].checkpoint_count, 3u);
  EXPECT_EQ(inv.lineages[1].disposable_checkpoint_count, 1u);
  EXPECT_EQ(inv.lineages[1].disposable_checkpoint_bytes, 6u);
  EXPECT_EQ(inv.checkpoint_bytes, 19u);
  EXPECT_EQ(inv.active_checkpoint_count, 3u);

  auto dry = must(store_.garbage_collect_checkpoints(true));
  EXPECT_TRUE(dry.dry_run);
  EXPECT_EQ(dry.removed_count, 1u);
  EXPECT_EQ(dry.removed_bytes, 6u);
  EXPECT_EQ(dry.retained_count, 3u);
  EXPECT_EQ(dry.retained_bytes, 13u);
  EXPECT_EQ(rows(db_, "SELECT COUNT(*) FROM checkpoints"), std::vector<std::string>{"4"});

  auto real = must(store_.garbage_collect_checkpoints(false));
  EXPECT_EQ(real.removed_count, 1u);
  EXPECT_EQ(real.removed_bytes, 6u);
  EXPECT_EQ(real.retained_count, 3u);
  EXPECT_EQ(real.retained_bytes, 13u);
  EXPECT_EQ(rows(db_, "SELECT observation_head FROM checkpoints ORDER BY checkpoint_id"),
            (std::vector<std::string>{"1005", "1", "2"}));
}

}  // namespace
}  // namespace tesmar::shell::store
