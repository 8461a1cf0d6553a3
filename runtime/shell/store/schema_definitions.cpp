#include "shell/store/schema_definitions.hpp"

namespace tesmar::shell::store {

namespace {

constexpr SchemaObject kOpenBatch[] = {
    {"lineages",
     "CREATE TABLE IF NOT EXISTS lineages (\n"
     "  lineage_id TEXT PRIMARY KEY,\n"
     "  parent_lineage_id TEXT REFERENCES lineages(lineage_id),\n"
     "  forked_observation_id INTEGER NOT NULL,\n"
     "  head_observation_id INTEGER NOT NULL,\n"
     "  created_at TEXT NOT NULL,\n"
     "  metadata_json TEXT NOT NULL\n"
     ")"},
    {"blob_refs",
     "CREATE TABLE IF NOT EXISTS blob_refs (\n"
     "  blob_digest TEXT PRIMARY KEY,\n"
     "  content BLOB NOT NULL,\n"
     "  byte_len INTEGER NOT NULL,\n"
     "  created_at TEXT NOT NULL\n"
     ")"},
    {"observations",
     "CREATE TABLE IF NOT EXISTS observations (\n"
     "  lineage_id TEXT NOT NULL REFERENCES lineages(lineage_id),\n"
     "  observation_id INTEGER NOT NULL,\n"
     "  kind TEXT NOT NULL,\n"
     "  payload_text TEXT,\n"
     "  payload_blob_digest TEXT REFERENCES blob_refs(blob_digest),\n"
     "  observation_ref TEXT NOT NULL,\n"
     "  observed_at TEXT NOT NULL,\n"
     "  source TEXT NOT NULL,\n"
     "  imported_at TEXT NOT NULL,\n"
     "  PRIMARY KEY (lineage_id, observation_id),\n"
     "  CHECK ((payload_text IS NOT NULL AND payload_blob_digest IS NULL)\n"
     "      OR (payload_text IS NULL AND payload_blob_digest IS NOT NULL))\n"
     ")"},
    {"observations_lineage_order_idx",
     "CREATE INDEX IF NOT EXISTS observations_lineage_order_idx ON observations(lineage_id, observation_id)"},
    {"observation_idempotency",
     "CREATE TABLE IF NOT EXISTS observation_idempotency (\n"
     "  lineage_id TEXT NOT NULL REFERENCES lineages(lineage_id),\n"
     "  source TEXT NOT NULL,\n"
     "  idempotency_key TEXT NOT NULL,\n"
     "  idempotency_digest TEXT NOT NULL,\n"
     "  idempotency_algorithm TEXT NOT NULL DEFAULT 'sha256',\n"
     "  observation_id INTEGER NOT NULL,\n"
     "  observation_ref TEXT NOT NULL,\n"
     "  created_at TEXT NOT NULL,\n"
     "  tombstone_only INTEGER NOT NULL DEFAULT 0 CHECK (tombstone_only IN (0, 1)),\n"
     "  PRIMARY KEY (lineage_id, source, idempotency_key)\n"
     ")"},
    {"observation_idempotency_observation_idx",
     "CREATE INDEX IF NOT EXISTS observation_idempotency_observation_idx ON observation_idempotency(lineage_id, "
     "observation_id)"},
    {"checkpoints",
     "CREATE TABLE IF NOT EXISTS checkpoints (\n"
     "  checkpoint_id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  lineage_id TEXT NOT NULL REFERENCES lineages(lineage_id),\n"
     "  evaluator_digest TEXT NOT NULL,\n"
     "  observation_head INTEGER NOT NULL,\n"
     "  revision_digest TEXT NOT NULL,\n"
     "  schema_version INTEGER NOT NULL,\n"
     "  state_json TEXT NOT NULL,\n"
     "  created_at TEXT NOT NULL,\n"
     "  UNIQUE (lineage_id, evaluator_digest, observation_head)\n"
     ")"},
    {"checkpoints_lookup_idx",
     "CREATE INDEX IF NOT EXISTS checkpoints_lookup_idx ON checkpoints(lineage_id, evaluator_digest, "
     "observation_head DESC)"},
    {"committed_activations",
     "CREATE TABLE IF NOT EXISTS committed_activations (\n"
     "  lineage_id TEXT PRIMARY KEY REFERENCES lineages(lineage_id),\n"
     "  evaluator_digest TEXT NOT NULL,\n"
     "  package_digest TEXT NOT NULL,\n"
     "  selected_for_live INTEGER NOT NULL DEFAULT 0 CHECK (selected_for_live IN (0, 1)),\n"
     "  promoted_at TEXT NOT NULL,\n"
     "  reason TEXT\n"
     ")"},
    {"committed_activations_selected_idx",
     "CREATE INDEX IF NOT EXISTS committed_activations_selected_idx ON committed_activations(lineage_id, "
     "selected_for_live) WHERE selected_for_live = 1"},
    {"run_invocations",
     "CREATE TABLE IF NOT EXISTS run_invocations (\n"
     "  run_id TEXT PRIMARY KEY,\n"
     "  lineage_id TEXT NOT NULL REFERENCES lineages(lineage_id),\n"
     "  evaluator_digest TEXT NOT NULL,\n"
     "  package_digest TEXT NOT NULL,\n"
     "  mode TEXT NOT NULL,\n"
     "  effect_mode TEXT NOT NULL,\n"
     "  from_head INTEGER NOT NULL,\n"
     "  to_head INTEGER NOT NULL,\n"
     "  status TEXT NOT NULL,\n"
     "  attempted_effect_count INTEGER NOT NULL DEFAULT 0,\n"
     "  appended_observation_count INTEGER NOT NULL DEFAULT 0,\n"
     "  error_code TEXT,\n"
     "  started_at TEXT NOT NULL,\n"
     "  completed_at TEXT\n"
     ")"},
    {"run_invocations_lineage_started_idx",
     "CREATE INDEX IF NOT EXISTS run_invocations_lineage_started_idx ON run_invocations(lineage_id, started_at "
     "DESC)"},
    {"lineage_events",
     "CREATE TABLE IF NOT EXISTS lineage_events (\n"
     "  lineage_id TEXT NOT NULL REFERENCES lineages(lineage_id),\n"
     "  event_id INTEGER NOT NULL,\n"
     "  observation_head INTEGER NOT NULL,\n"
     "  run_id TEXT,\n"
     "  event_type TEXT NOT NULL,\n"
     "  payload_json TEXT NOT NULL,\n"
     "  created_at TEXT NOT NULL,\n"
     "  PRIMARY KEY (lineage_id, event_id)\n"
     ")"},
    {"lineage_events_lookup_idx",
     "CREATE INDEX IF NOT EXISTS lineage_events_lookup_idx ON lineage_events(lineage_id, event_id)"},
    {"lineage_events_head_idx",
     "CREATE INDEX IF NOT EXISTS lineage_events_head_idx ON lineage_events(lineage_id, observation_head, event_id)"},
    {"effect_requests",
     "CREATE TABLE IF NOT EXISTS effect_requests (\n"
     "  request_id TEXT PRIMARY KEY,\n"
     "  lineage_id TEXT NOT NULL REFERENCES lineages(lineage_id),\n"
     "  evaluator_digest TEXT NOT NULL,\n"
     "  observation_head INTEGER NOT NULL,\n"
     "  intent_fact_id TEXT NOT NULL,\n"
     "  intent_relation TEXT NOT NULL,\n"
     "  admission_identity TEXT NOT NULL,\n"
     "  payload_digest TEXT NOT NULL,\n"
     "  intent_value_json TEXT NOT NULL,\n"
     "  capability TEXT NOT NULL,\n"
     "  resource_name TEXT,\n"
     "  result_kind TEXT,\n"
     "  retry_policy_id TEXT NOT NULL,\n"
     "  retry_policy_digest TEXT NOT NULL,\n"
     "  retry_policy_json TEXT NOT NULL,\n"
     "  first_attempt_admitted_at_ms INTEGER NOT NULL,\n"
     "  retry_decision TEXT,\n"
     "  next_retry_ready_at_ms INTEGER,\n"
     "  retry_scheduled_at TEXT,\n"
     "  retry_exhaustion_reason TEXT,\n"
     "  status TEXT NOT NULL,\n"
     "  admitted_at TEXT NOT NULL,\n"
     "  updated_at TEXT NOT NULL,\n"
     "  blocking_reason TEXT,\n"
     "  UNIQUE (lineage_id, intent_relation, admission_identity, payload_digest)\n"
     ")"},
    {"effect_requests_lookup_idx",
     "CREATE INDEX IF NOT EXISTS effect_requests_lookup_idx ON effect_requests(lineage_id, evaluator_digest, "
     "admitted_at DESC)"},
    {"effect_requests_replay_identity_idx",
     "CREATE INDEX IF NOT EXISTS effect_requests_replay_identity_idx ON effect_requests(lineage_id, "
     "evaluator_digest, observation_head, admitted_at DESC)"},
    {"effect_attempts",
     "CREATE TABLE IF NOT EXISTS effect_attempts (\n"
     "  request_id TEXT NOT NULL REFERENCES effect_requests(request_id) ON DELETE CASCADE,\n"
     "  attempt_no INTEGER NOT NULL,\n"
     "  state TEXT NOT NULL,\n"
     "  admitted_at TEXT NOT NULL,\n"
     "  started_at TEXT,\n"
     "  terminal_at TEXT,\n"
     "  ready_at_ms INTEGER NOT NULL,\n"
     "  request_digest TEXT NOT NULL,\n"
     "  retry_class TEXT NOT NULL,\n"
     "  retry_policy_id TEXT NOT NULL,\n"
     "  retry_policy_digest TEXT NOT NULL,\n"
     "  retry_policy_json TEXT NOT NULL,\n"
     "  first_attempt_admitted_at_ms INTEGER NOT NULL,\n"
     "  retry_decision TEXT,\n"
     "  next_retry_ready_at_ms INTEGER,\n"
     "  retry_scheduled_at TEXT,\n"
     "  retry_exhaustion_reason TEXT,\n"
     "  idempotency_key TEXT,\n"
     "  normalized_request_json TEXT NOT NULL,\n"
     "  terminal_kind TEXT,\n"
     "  receipt_json TEXT,\n"
     "  error_message TEXT,\n"
     "  appended_observation_ids_json TEXT NOT NULL,\n"
     "  llm_capture_json TEXT,\n"
     "  reconcile_resolution TEXT,\n"
     "  reconciled_at TEXT,\n"
     "  reconcile_observation_id INTEGER,\n"
     "  PRIMARY KEY (request_id, attempt_no)\n"
     ")"},
    {"effect_attempts_lookup_idx",
     "CREATE INDEX IF NOT EXISTS effect_attempts_lookup_idx ON effect_attempts(request_id, attempt_no DESC)"},
    {"effect_attempts_state_idx",
     "CREATE INDEX IF NOT EXISTS effect_attempts_state_idx ON effect_attempts(state, ready_at_ms, admitted_at)"},
    {"effect_attempts_request_digest_idx",
     "CREATE INDEX IF NOT EXISTS effect_attempts_request_digest_idx ON effect_attempts(request_digest, attempt_no "
     "DESC)"},
};

}  // namespace

std::span<const SchemaObject> open_batch() { return kOpenBatch; }

const SchemaObject& open_batch_object(std::string_view name) {
  for (const auto& o : kOpenBatch) {
    if (o.name == name) return o;
  }
  return kOpenBatch[0];
}

const std::string_view kRuleShapeDefault =
    R"({"total_rules":0,"guarded_count":0,"frontier_guarded_count":0,"acyclic_count":0,"star_join_friendly_count":0,"unconstrained_count":0,"unconstrained_rules":[]})";

std::string attempt_reports_table_sql() {
  return std::string(
             "CREATE TABLE IF NOT EXISTS attempt_reports (\n"
             "  lineage_id TEXT NOT NULL REFERENCES lineages(lineage_id),\n"
             "  evaluator_digest TEXT NOT NULL,\n"
             "  attempted_head INTEGER NOT NULL,\n"
             "  outcome TEXT NOT NULL,\n"
             "  prior_committed_head INTEGER,\n"
             "  revision_digest TEXT,\n"
             "  fact_count INTEGER NOT NULL,\n"
             "  intent_count INTEGER NOT NULL,\n"
             "  contradiction_count INTEGER NOT NULL,\n"
             "  invariant_violation_count INTEGER NOT NULL,\n"
             "  provenance_edge_count INTEGER NOT NULL,\n"
             "  rule_shape_summary_json TEXT NOT NULL DEFAULT '") +
         std::string(kRuleShapeDefault) +
         "',\n"
         "  monotonicity_summary_json TEXT NOT NULL,\n"
         "  diagnostics_json TEXT NOT NULL,\n"
         "  context_json TEXT NOT NULL,\n"
         "  state_json TEXT,\n"
         "  created_at TEXT NOT NULL,\n"
         "  updated_at TEXT NOT NULL,\n"
         "  PRIMARY KEY (lineage_id, evaluator_digest, attempted_head)\n"
         ")";
}

const std::string_view kFactPlaneTable =
    "CREATE TABLE IF NOT EXISTS fact_plane (\n"
    "  lineage_id TEXT NOT NULL REFERENCES lineages(lineage_id),\n"
    "  evaluator_digest TEXT NOT NULL,\n"
    "  committed_head INTEGER NOT NULL,\n"
    "  fact_delta_id TEXT NOT NULL,\n"
    "  change_kind TEXT NOT NULL,\n"
    "  subject_kind TEXT NOT NULL,\n"
    "  subject_id TEXT NOT NULL,\n"
    "  relation TEXT NOT NULL,\n"
    "  tuple_value_json TEXT NOT NULL,\n"
    "  rule_ids_json TEXT NOT NULL,\n"
    "  observation_refs_json TEXT NOT NULL,\n"
    "  recorded_at TEXT NOT NULL,\n"
    "  PRIMARY KEY (lineage_id, evaluator_digest, committed_head, fact_delta_id)\n"
    ")";

const std::string_view kIntentPlaneDeltasTable =
    "CREATE TABLE IF NOT EXISTS intent_plane_deltas (\n"
    "  lineage_id TEXT NOT NULL REFERENCES lineages(lineage_id),\n"
    "  evaluator_digest TEXT NOT NULL,\n"
    "  committed_head INTEGER NOT NULL,\n"
    "  intent_delta_id TEXT NOT NULL,\n"
    "  change_kind TEXT NOT NULL,\n"
    "  intent_fact_id TEXT NOT NULL,\n"
    "  relation TEXT NOT NULL,\n"
    "  tuple_value_json TEXT NOT NULL,\n"
    "  payload_digest TEXT NOT NULL,\n"
    "  created_at TEXT NOT NULL,\n"
    "  PRIMARY KEY (lineage_id, evaluator_digest, committed_head, intent_delta_id)\n"
    ")";

const std::string_view kIntentPlaneView =
    "CREATE VIEW intent_plane AS\n"
    "WITH latest_attempt AS (\n"
    "  SELECT a.request_id, a.attempt_no, a.state, a.terminal_kind\n"
    "  FROM effect_attempts a\n"
    "  JOIN (SELECT request_id, MAX(attempt_no) AS attempt_no FROM effect_attempts GROUP BY request_id) latest\n"
    "    ON latest.request_id = a.request_id AND latest.attempt_no = a.attempt_no\n"
    "),\n"
    "receipt_links AS (\n"
    "  SELECT request_id, json_group_array(observation_id) AS receipt_observation_ids_json\n"
    "  FROM (\n"
    "    SELECT DISTINCT a.request_id AS request_id, CAST(receipt.value AS INTEGER) AS observation_id\n"
    "    FROM effect_attempts a, json_each(a.appended_observation_ids_json) AS receipt\n"
    "    ORDER BY a.request_id ASC, observation_id ASC\n"
    "  )\n"
    "  GROUP BY request_id\n"
    ")\n"
    "SELECT d.lineage_id, d.evaluator_digest, d.committed_head, d.intent_delta_id,\n"
    "  d.change_kind AS transition, d.intent_fact_id, d.relation AS intent_relation,\n"
    "  d.tuple_value_json AS intent_value_json, r.request_id, d.payload_digest,\n"
    "  r.status AS admission_status, latest_attempt.attempt_no AS latest_attempt_no,\n"
    "  latest_attempt.state AS latest_attempt_state, latest_attempt.terminal_kind,\n"
    "  COALESCE(receipt_links.receipt_observation_ids_json, '[]') AS receipt_observation_ids_json,\n"
    "  d.created_at, COALESCE(r.updated_at, d.created_at) AS updated_at\n"
    "FROM intent_plane_deltas d\n"
    "LEFT JOIN effect_requests r\n"
    "  ON r.lineage_id = d.lineage_id AND r.evaluator_digest = d.evaluator_digest\n"
    "  AND r.intent_fact_id = d.intent_fact_id\n"
    "LEFT JOIN latest_attempt ON latest_attempt.request_id = r.request_id\n"
    "LEFT JOIN receipt_links ON receipt_links.request_id = r.request_id";

}  // namespace tesmar::shell::store
