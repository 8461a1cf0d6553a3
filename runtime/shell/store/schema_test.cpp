// The tables, indexes and view a new store holds, compared column by column.
#include <gtest/gtest.h>

#include "shell/store/observation_store.hpp"
#include "shell/store/store_test_support.hpp"

namespace tesmar::shell::store {
namespace {

using testing::rows;
using testing::TempDir;

struct TableCase {
  std::string_view table;
  std::vector<std::string> columns;  // name|type|notnull|default|pk
};

const std::string kRuleShapeDefault =
    R"('{"total_rules":0,"guarded_count":0,"frontier_guarded_count":0,"acyclic_count":0,"star_join_friendly_count":0,"unconstrained_count":0,"unconstrained_rules":[]}')";

std::vector<TableCase> table_cases() {
  return {
      {"lineages",
       {"lineage_id|TEXT|0|NULL|1", "parent_lineage_id|TEXT|0|NULL|0", "forked_observation_id|INTEGER|1|NULL|0",
        "head_observation_id|INTEGER|1|NULL|0", "created_at|TEXT|1|NULL|0", "metadata_json|TEXT|1|NULL|0"}},
      {"blob_refs",
       {"blob_digest|TEXT|0|NULL|1", "content|BLOB|1|NULL|0", "byte_len|INTEGER|1|NULL|0", "created_at|TEXT|1|NULL|0"}},
      {"observations",
       {"lineage_id|TEXT|1|NULL|1", "observation_id|INTEGER|1|NULL|2", "kind|TEXT|1|NULL|0",
        "payload_text|TEXT|0|NULL|0", "payload_blob_digest|TEXT|0|NULL|0", "observation_ref|TEXT|1|NULL|0",
        "observed_at|TEXT|1|NULL|0", "source|TEXT|1|NULL|0", "imported_at|TEXT|1|NULL|0"}},
      {"observation_idempotency",
       {"lineage_id|TEXT|1|NULL|1", "source|TEXT|1|NULL|2", "idempotency_key|TEXT|1|NULL|3",
        "idempotency_digest|TEXT|1|NULL|0", "idempotency_algorithm|TEXT|1|'sha256'|0",
        "observation_id|INTEGER|1|NULL|0", "observation_ref|TEXT|1|NULL|0", "created_at|TEXT|1|NULL|0",
        "tombstone_only|INTEGER|1|0|0"}},
      {"checkpoints",
       {"checkpoint_id|INTEGER|0|NULL|1", "lineage_id|TEXT|1|NULL|0", "evaluator_digest|TEXT|1|NULL|0",
        "observation_head|INTEGER|1|NULL|0", "revision_digest|TEXT|1|NULL|0", "schema_version|INTEGER|1|NULL|0",
        "state_json|TEXT|1|NULL|0", "created_at|TEXT|1|NULL|0"}},
      {"committed_activations",
       {"lineage_id|TEXT|0|NULL|1", "evaluator_digest|TEXT|1|NULL|0", "package_digest|TEXT|1|NULL|0",
        "selected_for_live|INTEGER|1|0|0", "promoted_at|TEXT|1|NULL|0", "reason|TEXT|0|NULL|0"}},
      {"run_invocations",
       {"run_id|TEXT|0|NULL|1", "lineage_id|TEXT|1|NULL|0", "evaluator_digest|TEXT|1|NULL|0",
        "package_digest|TEXT|1|NULL|0", "mode|TEXT|1|NULL|0", "effect_mode|TEXT|1|NULL|0", "from_head|INTEGER|1|NULL|0",
        "to_head|INTEGER|1|NULL|0", "status|TEXT|1|NULL|0", "attempted_effect_count|INTEGER|1|0|0",
        "appended_observation_count|INTEGER|1|0|0", "error_code|TEXT|0|NULL|0", "started_at|TEXT|1|NULL|0",
        "completed_at|TEXT|0|NULL|0"}},
      {"lineage_events",
       {"lineage_id|TEXT|1|NULL|1", "event_id|INTEGER|1|NULL|2", "observation_head|INTEGER|1|NULL|0",
        "run_id|TEXT|0|NULL|0", "event_type|TEXT|1|NULL|0", "payload_json|TEXT|1|NULL|0", "created_at|TEXT|1|NULL|0"}},
      {"effect_requests",
       {"request_id|TEXT|0|NULL|1",
        "lineage_id|TEXT|1|NULL|0",
        "evaluator_digest|TEXT|1|NULL|0",
        "observation_head|INTEGER|1|NULL|0",
        "intent_fact_id|TEXT|1|NULL|0",
        "intent_relation|TEXT|1|NULL|0",
        "admission_identity|TEXT|1|NULL|0",
        "payload_digest|TEXT|1|NULL|0",
        "intent_value_json|TEXT|1|NULL|0",
        "capability|TEXT|1|NULL|0",
        "resource_name|TEXT|0|NULL|0",
        "result_kind|TEXT|0|NULL|0",
        "retry_policy_id|TEXT|1|NULL|0",
        "retry_policy_digest|TEXT|1|NULL|0",
        "retry_policy_json|TEXT|1|NULL|0",
        "first_attempt_admitted_at_ms|INTEGER|1|NULL|0",
        "retry_decision|TEXT|0|NULL|0",
        "next_retry_ready_at_ms|INTEGER|0|NULL|0",
        "retry_scheduled_at|TEXT|0|NULL|0",
        "retry_exhaustion_reason|TEXT|0|NULL|0",
        "status|TEXT|1|NULL|0",
        "admitted_at|TEXT|1|NULL|0",
        "updated_at|TEXT|1|NULL|0",
        "blocking_reason|TEXT|0|NULL|0"}},
      {"effect_attempts",
       {"request_id|TEXT|1|NULL|1",
        "attempt_no|INTEGER|1|NULL|2",
        "state|TEXT|1|NULL|0",
        "admitted_at|TEXT|1|NULL|0",
        "started_at|TEXT|0|NULL|0",
        "terminal_at|TEXT|0|NULL|0",
        "ready_at_ms|INTEGER|1|NULL|0",
        "request_digest|TEXT|1|NULL|0",
        "retry_class|TEXT|1|NULL|0",
        "retry_policy_id|TEXT|1|NULL|0",
        "retry_policy_digest|TEXT|1|NULL|0",
        "retry_policy_json|TEXT|1|NULL|0",
        "first_attempt_admitted_at_ms|INTEGER|1|NULL|0",
        "retry_decision|TEXT|0|NULL|0",
        "next_retry_ready_at_ms|INTEGER|0|NULL|0",
        "retry_scheduled_at|TEXT|0|NULL|0",
        "retry_exhaustion_reason|TEXT|0|NULL|0",
        "idempotency_key|TEXT|0|NULL|0",
        "normalized_request_json|TEXT|1|NULL|0",
        "terminal_kind|TEXT|0|NULL|0",
        "receipt_json|TEXT|0|NULL|0",
        "error_message|TEXT|0|NULL|0",
        "appended_observation_ids_json|TEXT|1|NULL|0",
        "llm_capture_json|TEXT|0|NULL|0",
        "reconcile_resolution|TEXT|0|NULL|0",
        "reconciled_at|TEXT|0|NULL|0",
        "reconcile_observation_id|INTEGER|0|NULL|0"}},
      {"attempt_reports",
       {"lineage_id|TEXT|1|NULL|1", "evaluator_digest|TEXT|1|NULL|2", "attempted_head|INTEGER|1|NULL|3",
        "outcome|TEXT|1|NULL|0", "prior_committed_head|INTEGER|0|NULL|0", "revision_digest|TEXT|0|NULL|0",
        "fact_count|INTEGER|1|NULL|0", "intent_count|INTEGER|1|NULL|0", "contradiction_count|INTEGER|1|NULL|0",
        "invariant_violation_count|INTEGER|1|NULL|0", "provenance_edge_count|INTEGER|1|NULL|0",
        "rule_shape_summary_json|TEXT|1|" + kRuleShapeDefault + "|0", "monotonicity_summary_json|TEXT|1|NULL|0",
        "diagnostics_json|TEXT|1|NULL|0", "context_json|TEXT|1|NULL|0", "state_json|TEXT|0|NULL|0",
        "created_at|TEXT|1|NULL|0", "updated_at|TEXT|1|NULL|0"}},
      {"fact_plane",
       {"lineage_id|TEXT|1|NULL|1", "evaluator_digest|TEXT|1|NULL|2", "committed_head|INTEGER|1|NULL|3",
        "fact_delta_id|TEXT|1|NULL|4", "change_kind|TEXT|1|NULL|0", "subject_kind|TEXT|1|NULL|0",
        "subject_id|TEXT|1|NULL|0", "relation|TEXT|1|NULL|0", "tuple_value_json|TEXT|1|NULL|0",
        "rule_ids_json|TEXT|1|NULL|0", "observation_refs_json|TEXT|1|NULL|0", "recorded_at|TEXT|1|NULL|0"}},
      {"intent_plane_deltas",
       {"lineage_id|TEXT|1|NULL|1", "evaluator_digest|TEXT|1|NULL|2", "committed_head|INTEGER|1|NULL|3",
        "intent_delta_id|TEXT|1|NULL|4", "change_kind|TEXT|1|NULL|0", "intent_fact_id|TEXT|1|NULL|0",
        "relation|TEXT|1|NULL|0", "tuple_value_json|TEXT|1|NULL|0", "payload_digest|TEXT|1|NULL|0",
        "created_at|TEXT|1|NULL|0"}},
  };
}

class SchemaTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::filesystem::path db_ = dir_ / "app/.tesmar/observations.sqlite3";
  void SetUp() override { ASSERT_TRUE(ObservationStore::open_app(dir_ / "app")); }
};

TEST_F(SchemaTest, TablesMatchTheirDefinitionsColumnByColumn) {
  for (const auto& c : table_cases()) {
    EXPECT_EQ(rows(db_, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                            std::string(c.table) + "')"),
              c.columns)
        << c.table;
  }
}

TEST_F(SchemaTest, IntentPlaneViewHasItsColumnsInOrder) {
  EXPECT_EQ(
      rows(db_, "SELECT name FROM pragma_table_info('intent_plane')"),
      (std::vector<std::string>{"lineage_id", "evaluator_digest", "committed_head", "intent_delta_id", "transition",
                                "intent_fact_id", "intent_relation", "intent_value_json", "request_id",
                                "payload_digest", "admission_status", "latest_attempt_no", "latest_attempt_state",
                                "terminal_kind", "receipt_observation_ids_json", "created_at", "updated_at"}));
  EXPECT_EQ(rows(db_, "SELECT type FROM sqlite_master WHERE name = 'intent_plane'"), std::vector<std::string>{"view"});
}

TEST_F(SchemaTest, IndexesExistWithTheirColumns) {
  struct IndexCase {
    std::string_view name;
    std::string columns;  // name:desc, comma separated
  };
  const IndexCase cases[] = {
      {"observations_lineage_order_idx", "lineage_id:0,observation_id:0"},
      {"observation_idempotency_observation_idx", "lineage_id:0,observation_id:0"},
      {"checkpoints_lookup_idx", "lineage_id:0,evaluator_digest:0,observation_head:1"},
      {"committed_activations_selected_idx", "lineage_id:0,selected_for_live:0"},
      {"run_invocations_lineage_started_idx", "lineage_id:0,started_at:1"},
      {"lineage_events_lookup_idx", "lineage_id:0,event_id:0"},
      {"lineage_events_head_idx", "lineage_id:0,observation_head:0,event_id:0"},
      {"effect_requests_lookup_idx", "lineage_id:0,evaluator_digest:0,admitted_at:1"},
      {"effect_requests_replay_identity_idx", "lineage_id:0,evaluator_digest:0,observation_head:0,admitted_at:1"},
      {"effect_requests_admission_contract_lookup_idx",
       "lineage_id:0,intent_relation:0,admission_identity:0,payload_digest:0"},
      {"effect_requests_admission_contract_idx",
       "lineage_id:0,intent_relation:0,admission_identity:0,payload_digest:0"},
      {"effect_attempts_lookup_idx", "request_id:0,attempt_no:1"},
      {"effect_attempts_state_idx", "state:0,ready_at_ms:0,admitted_at:0"},
      {"effect_attempts_request_digest_idx", "request_digest:0,attempt_no:1"},
      {"attempt_reports_lookup_idx", "lineage_id:0,evaluator_digest:0,attempted_head:1"},
      {"attempt_reports_outcome_idx", "lineage_id:0,evaluator_digest:0,outcome:0,attempted_head:1"},
      {"fact_plane_lookup_idx", "lineage_id:0,evaluator_digest:0,committed_head:1,recorded_at:1"},
      {"intent_plane_deltas_lookup_idx", "lineage_id:0,evaluator_digest:0,committed_head:1,created_at:1"},
  };
  for (const auto& c : cases) {
    auto r = rows(db_,
                  "SELECT group_concat(name || ':' || \"desc\", ',') FROM (SELECT name, \"desc\" FROM "
                  "pragma_index_xinfo('" +
                      std::string(c.name) + "') WHERE key = 1 ORDER BY seqno)");
    EXPECT_EQ(r, std::vector<std::string>{c.columns}) << c.name;
  }
  EXPECT_EQ(rows(db_,
                 "SELECT \"unique\", partial FROM pragma_index_list('committed_activations') "
                 "WHERE name = 'committed_activations_selected_idx'"),
            std::vector<std::string>{"0|1"});
  EXPECT_EQ(rows(db_,
                 "SELECT \"unique\" FROM pragma_index_list('effect_requests') "
                 "WHERE name = 'effect_requests_admission_contract_idx'"),
            std::vector<std::string>{"1"});
}

TEST_F(SchemaTest, ObservationRowsNeedExactlyOnePayloadColumn) {
  testing::exec(db_, "PRAGMA foreign_keys = OFF");
  auto c = sqlite::Connection::open(db_.string());
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->exec("INSERT INTO observations VALUES ('default', 1, 'k', NULL, NULL, 'r', 't', 's', 'i')"));
  EXPECT_FALSE(c->exec("INSERT INTO observations VALUES ('default', 1, 'k', 'x', 'sha256:x', 'r', 't', 's', 'i')"));
}

}  // namespace
}  // namespace tesmar::shell::store
