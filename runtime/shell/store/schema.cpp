#include "shell/store/schema.hpp"

#include <array>
#include <utility>
#include <vector>

#include "core/digest/sha256.hpp"
#include "core/error/try.hpp"
#include "shell/store/core_bridge.hpp"
#include "shell/store/observation_store.hpp"
#include "shell/store/schema_definitions.hpp"

namespace tesmar::shell::store {

namespace {

using sqlite::Result;

sqlite::Error pending_stop() {
  sqlite::Error e;
  e.code = -1;
  e.text = "schema work pending";
  return e;
}

// Tables whose names the catalogue helpers may format into PRAGMA text.
constexpr std::array<std::string_view, 16> kKnownTables = {
    "lineages",
    "blob_refs",
    "observations",
    "observation_idempotency",
    "checkpoints",
    "committed_activations",
    "run_invocations",
    "lineage_events",
    "effect_requests",
    "effect_attempts",
    "attempt_reports",
    "fact_plane",
    "intent_plane_deltas",
    "fact_plane_entries",
    "intent_plane_entries",
    "intent_plane",
};

bool known_table(std::string_view name) {
  for (auto t : kKnownTables) {
    if (t == name) return true;
  }
  return false;
}

Result<std::int64_t> scalar_int(sqlite::Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return 0;
  return st->column_int64(0);
}

}  // namespace

// ---- SchemaPass ------------------------------------------------------------------------------

Result<void> SchemaPass::exec(std::string_view sql) {
  if (check_only_) {
    pending_ = true;
    return std::unexpected(pending_stop());
  }
  return connection_.exec(sql);
}

Result<void> SchemaPass::ensure_object(std::string_view name, std::string_view create_sql) {
  // Any object of that name counts (table, index or view): its layout is the column steps' job.
  auto existing = object_sql(connection_, name);
  if (!existing) return std::unexpected(existing.error());
  if (existing->has_value()) return {};
  return exec(create_sql);
}

Result<void> SchemaPass::exec_if_rows(std::string_view exists_sql, std::string_view update_sql,
                                      std::optional<std::string_view> bound_text) {
  auto n = scalar_int(connection_, exists_sql);
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return {};
  if (!bound_text) return exec(update_sql);
  if (check_only_) return exec(update_sql);
  auto st = connection_.prepare(update_sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_text(1, *bound_text); !b) return std::unexpected(b.error());
  return st->run();
}

Result<void> SchemaPass::ensure_column(std::string_view table, std::string_view column, std::string_view alter_sql) {
  auto has = table_has_column(connection_, table, column);
  if (!has) return std::unexpected(has.error());
  if (*has) return {};
  return exec(alter_sql);
}

// ---- catalogue helpers -----------------------------------------------------------------------

Result<bool> table_has_column(sqlite::Connection& c, std::string_view table, std::string_view column) {
  if (!known_table(table)) {
    sqlite::Error e;
    e.code = 1;
    e.text = "unknown table name " + std::string(table);
    return std::unexpected(std::move(e));
  }
  auto st = c.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    if (st->column_text(1) == column) return true;
  }
}

Result<std::optional<std::string>> sqlite_object_type(sqlite::Connection& c, std::string_view name) {
  auto st = c.prepare("SELECT type FROM sqlite_master WHERE name = ?1 AND type IN ('table', 'view')");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_text(1, name); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>{st->column_text(0)};
}

Result<bool> table_exists(sqlite::Connection& c, std::string_view name) {
  auto t = sqlite_object_type(c, name);
  if (!t) return std::unexpected(t.error());
  return t->has_value() && **t == "table";
}

Result<std::optional<std::string>> object_sql(sqlite::Connection& c, std::string_view name) {
  auto st = c.prepare("SELECT COALESCE(sql, '') FROM sqlite_master WHERE name = ?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_text(1, name); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>{st->column_text(0)};
}

std::expected<std::uint64_t, ObservationStoreError> query_count(sqlite::Connection& c, std::string_view sql) {
  auto v = scalar_int(c, sql);
  if (!v) return std::unexpected(ObservationStoreError::sqlite(v.error()));
  if (*v < 0) return std::unexpected(ObservationStoreError::negative_integer(*v));
  return static_cast<std::uint64_t>(*v);
}

Result<std::uint64_t> decode_u64_column(const sqlite::Statement& row, int index) {
  auto v = row.get_int64(index);
  if (!v) return std::unexpected(v.error());
  if (*v < 0) return std::unexpected(sqlite::conversion_error(index, "integer", negative_integer_text(*v)));
  return static_cast<std::uint64_t>(*v);
}

Result<std::optional<std::uint64_t>> decode_optional_u64_column(const sqlite::Statement& row, int index) {
  if (row.column_is_null(index)) return std::optional<std::uint64_t>{};
  auto v = decode_u64_column(row, index);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::uint64_t>{*v};
}

Result<bool> lineage_id_exists(sqlite::Connection& c, std::string_view lineage_id) {
  auto st = c.prepare("SELECT COUNT(*) FROM lineages WHERE lineage_id = ?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_text(1, lineage_id); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return *row && st->column_int64(0) > 0;
}

std::string legacy_retry_policy_json() {
  return R"({"backoff":"exponential","initial_delay_ms":1000,"jitter":"none","max_attempts":null,)"
         R"("max_delay_ms":null,"max_elapsed_ms":null,"on_exhausted":"failed",)"
         R"("policy_id":"tesmar.compat.effect_retry_policy.legacy_exponential","schema":"tesmar.effect_retry_policy.v1"})";
}

std::string legacy_retry_policy_digest() { return core::digest::sha256_digest(legacy_retry_policy_json()); }

// ---- schema steps ----------------------------------------------------------------------------

namespace {
// The ledger's indexes name columns that older ledger tables lack; they are created by the
// ledger's own schema steps, after those columns have been added.
bool is_ledger_index(std::string_view name) {
  return name.starts_with("effect_requests_") || name.starts_with("effect_attempts_");
}
}  // namespace

Result<void> ensure_open_batch(SchemaPass& p) {
  for (const auto& o : open_batch()) {
    if (!is_ledger_index(o.name)) TESMAR_TRY(p.ensure_object(o.name, o.sql));
  }
  return {};
}

namespace {

// Back-fills empty retry-policy columns of a ledger table with the compatibility default.
// The table name is one of the two ledger tables; the values are bound.
Result<void> fill_legacy_retry_policy(SchemaPass& p, std::string_view table) {
  const std::string t(table);
  struct Fill {
    std::string column;
    std::string value;
  };
  const Fill fills[] = {{"retry_policy_id", std::string(kLegacyRetryPolicyId)},
                        {"retry_policy_digest", legacy_retry_policy_digest()},
                        {"retry_policy_json", legacy_retry_policy_json()}};
  for (const auto& f : fills) {
    TESMAR_TRY(p.exec_if_rows("SELECT EXISTS(SELECT 1 FROM " + t + " WHERE " + f.column + " = '')",
                              "UPDATE " + t + " SET " + f.column + " = ?1 WHERE " + f.column + " = ''", f.value));
  }
  return {};
}

struct ColumnAdd {
  std::string_view column;
  std::string_view definition;
};

Result<void> add_columns(SchemaPass& p, std::string_view table, std::initializer_list<ColumnAdd> columns) {
  for (const auto& c : columns) {
    TESMAR_TRY(p.ensure_column(table, c.column,
                               "ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(c.column) + " " +
                                   std::string(c.definition)));
  }
  return {};
}

}  // namespace

Result<void> ensure_effect_request_schema(SchemaPass& p) {
  TESMAR_TRY(add_columns(p, "effect_requests",
                         {{"observation_head", "INTEGER NOT NULL DEFAULT 0"},
                          {"result_kind", "TEXT"},
                          {"blocking_reason", "TEXT"},
                          {"admission_identity", "TEXT NOT NULL DEFAULT ''"},
                          {"payload_digest", "TEXT NOT NULL DEFAULT ''"},
                          {"retry_policy_id", "TEXT NOT NULL DEFAULT ''"},
                          {"retry_policy_digest", "TEXT NOT NULL DEFAULT ''"},
                          {"retry_policy_json", "TEXT NOT NULL DEFAULT ''"},
                          {"first_attempt_admitted_at_ms", "INTEGER NOT NULL DEFAULT 0"},
                          {"retry_decision", "TEXT"},
                          {"next_retry_ready_at_ms", "INTEGER"},
                          {"retry_scheduled_at", "TEXT"},
                          {"retry_exhaustion_reason", "TEXT"}}));
  TESMAR_TRY(fill_legacy_retry_policy(p, "effect_requests"));
  TESMAR_TRY(
      p.exec_if_rows("SELECT EXISTS(SELECT 1 FROM effect_requests WHERE admission_identity = '')",
                     "UPDATE effect_requests SET admission_identity = intent_fact_id WHERE admission_identity = ''"));
  TESMAR_TRY(
      p.exec_if_rows("SELECT EXISTS(SELECT 1 FROM effect_requests WHERE payload_digest = '')",
                     "UPDATE effect_requests SET payload_digest = COALESCE(("
                     "SELECT a.request_digest FROM effect_attempts a WHERE a.request_id = effect_requests.request_id "
                     "ORDER BY a.attempt_no ASC LIMIT 1), request_id) WHERE payload_digest = ''"));
  for (auto name : {"effect_requests_lookup_idx", "effect_requests_replay_identity_idx"}) {
    const auto& o = open_batch_object(name);
    TESMAR_TRY(p.ensure_object(o.name, o.sql));
  }
  TESMAR_TRY(p.ensure_object("effect_requests_admission_contract_lookup_idx",
                             "CREATE INDEX IF NOT EXISTS effect_requests_admission_contract_lookup_idx ON "
                             "effect_requests(lineage_id, intent_relation, admission_identity, payload_digest)"));
  auto unique = object_sql(p.connection(), "effect_requests_admission_contract_idx");
  if (!unique) return std::unexpected(unique.error());
  if (!unique->has_value()) {
    auto dup = scalar_int(p.connection(),
                          "SELECT COUNT(*) FROM (SELECT lineage_id, intent_relation, admission_identity, "
                          "payload_digest FROM effect_requests GROUP BY lineage_id, intent_relation, "
                          "admission_identity, payload_digest HAVING COUNT(*) > 1)");
    if (!dup) return std::unexpected(dup.error());
    if (*dup == 0) {
      TESMAR_TRY(
          p.exec("CREATE UNIQUE INDEX IF NOT EXISTS effect_requests_admission_contract_idx ON "
                 "effect_requests(lineage_id, intent_relation, admission_identity, payload_digest)"));
    }
  }
  return {};
}

Result<void> ensure_committed_activation_schema(SchemaPass& p) {
  TESMAR_TRY(
      p.ensure_column("committed_activations", "reason", "ALTER TABLE committed_activations ADD COLUMN reason TEXT"));
  // The partial index is rebuilt only when it is missing or differs from its definition; an
  // up-to-date store keeps it untouched.
  std::string wanted(open_batch_object("committed_activations_selected_idx").sql);
  wanted.replace(wanted.find(" IF NOT EXISTS"), 14, "");
  auto current = object_sql(p.connection(), "committed_activations_selected_idx");
  if (!current) return std::unexpected(current.error());
  if (!current->has_value() || **current != wanted) {
    TESMAR_TRY(p.exec("DROP INDEX IF EXISTS committed_activations_selected_idx"));
    TESMAR_TRY(p.exec(open_batch_object("committed_activations_selected_idx").sql));
  }
  return {};
}

Result<void> ensure_effect_attempt_schema(SchemaPass& p) {
  TESMAR_TRY(add_columns(p, "effect_attempts",
                         {{"retry_policy_id", "TEXT NOT NULL DEFAULT ''"},
                          {"retry_policy_digest", "TEXT NOT NULL DEFAULT ''"},
                          {"retry_policy_json", "TEXT NOT NULL DEFAULT ''"},
                          {"first_attempt_admitted_at_ms", "INTEGER NOT NULL DEFAULT 0"},
                          {"retry_decision", "TEXT"},
                          {"next_retry_ready_at_ms", "INTEGER"},
                          {"retry_scheduled_at", "TEXT"},
                          {"retry_exhaustion_reason", "TEXT"}}));
  TESMAR_TRY(fill_legacy_retry_policy(p, "effect_attempts"));
  TESMAR_TRY(add_columns(p, "effect_attempts",
                         {{"llm_capture_json", "TEXT"},
                          {"reconcile_resolution", "TEXT"},
                          {"reconciled_at", "TEXT"},
                          {"reconcile_observation_id", "INTEGER"}}));
  for (auto name : {"effect_attempts_lookup_idx", "effect_attempts_state_idx", "effect_attempts_request_digest_idx"}) {
    const auto& o = open_batch_object(name);
    TESMAR_TRY(p.ensure_object(o.name, o.sql));
  }
  return {};
}

Result<void> ensure_observation_idempotency_schema(SchemaPass& p) {
  TESMAR_TRY(
      p.ensure_column("observation_idempotency", "idempotency_algorithm",
                      "ALTER TABLE observation_idempotency ADD COLUMN idempotency_algorithm TEXT NOT NULL DEFAULT "
                      "'sha256'"));
  TESMAR_TRY(
      p.ensure_column("observation_idempotency", "tombstone_only",
                      "ALTER TABLE observation_idempotency ADD COLUMN tombstone_only INTEGER NOT NULL DEFAULT 0"));
  const auto& idx = open_batch_object("observation_idempotency_observation_idx");
  TESMAR_TRY(p.ensure_object(idx.name, idx.sql));
  return {};
}

Result<void> ensure_run_invocation_schema(SchemaPass& p) {
  for (auto name : {"run_invocations", "run_invocations_lineage_started_idx"}) {
    const auto& o = open_batch_object(name);
    TESMAR_TRY(p.ensure_object(o.name, o.sql));
  }
  return {};
}

Result<void> ensure_lineage_events_schema(SchemaPass& p) {
  for (auto name : {"lineage_events", "lineage_events_lookup_idx", "lineage_events_head_idx"}) {
    const auto& o = open_batch_object(name);
    TESMAR_TRY(p.ensure_object(o.name, o.sql));
  }
  return {};
}

Result<void> ensure_attempt_reports_schema(SchemaPass& p) {
  TESMAR_TRY(p.ensure_object("attempt_reports", attempt_reports_table_sql()));
  TESMAR_TRY(p.ensure_object("attempt_reports_lookup_idx",
                             "CREATE INDEX IF NOT EXISTS attempt_reports_lookup_idx ON attempt_reports(lineage_id, "
                             "evaluator_digest, attempted_head DESC)"));
  TESMAR_TRY(p.ensure_object("attempt_reports_outcome_idx",
                             "CREATE INDEX IF NOT EXISTS attempt_reports_outcome_idx ON attempt_reports(lineage_id, "
                             "evaluator_digest, outcome, attempted_head DESC)"));
  TESMAR_TRY(p.ensure_column("attempt_reports", "rule_shape_summary_json",
                             "ALTER TABLE attempt_reports ADD COLUMN rule_shape_summary_json TEXT NOT NULL DEFAULT '" +
                                 std::string(kRuleShapeDefault) + "'"));
  return {};
}

namespace {

// Copies the rows of the older `intent_plane_entries` table into `intent_plane_deltas`,
// filling a missing payload digest from the stored value text.
Result<void> migrate_intent_plane_entries(SchemaPass& p) {
  auto exists = table_exists(p.connection(), "intent_plane_entries");
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return {};
  if (p.check_only()) return p.exec("");
  auto& c = p.connection();
  auto read = c.prepare(
      "SELECT lineage_id, evaluator_digest, committed_head, intent_delta_id, transition, intent_fact_id, "
      "intent_relation, intent_value_json, payload_digest, created_at FROM intent_plane_entries "
      "ORDER BY committed_head ASC, created_at ASC, intent_delta_id ASC");
  if (!read) return std::unexpected(read.error());
  auto insert = c.prepare(
      "INSERT OR IGNORE INTO intent_plane_deltas (lineage_id, evaluator_digest, committed_head, intent_delta_id, "
      "change_kind, intent_fact_id, relation, tuple_value_json, payload_digest, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!insert) return std::unexpected(insert.error());
  for (;;) {
    auto row = read->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    insert->reset();
    for (int i = 0; i < 10; ++i) {
      if (i == 8 && read->column_is_null(8)) {
        TESMAR_TRY(insert->bind_text(9, sha256_digest(read->column_text(7))));
      } else if (read->column_type(i) == sqlite::ColumnType::Integer) {
        TESMAR_TRY(insert->bind_int64(i + 1, read->column_int64(i)));
      } else if (read->column_is_null(i)) {
        TESMAR_TRY(insert->bind_null(i + 1));
      } else {
        TESMAR_TRY(insert->bind_text(i + 1, read->column_text(i)));
      }
    }
    TESMAR_TRY(insert->run());
  }
  return c.exec("DROP TABLE intent_plane_entries");
}

}  // namespace

Result<void> ensure_store_schema(SchemaPass& p) {
  auto& c = p.connection();
  auto version = scalar_int(c, "PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  const std::int64_t v = *version;
  // The attempt-report table is brought up to date on every open.
  TESMAR_TRY(ensure_attempt_reports_schema(p));
  if (v <= 0) {
    TESMAR_TRY(p.ensure_object("fact_plane", kFactPlaneTable));
    auto legacy_facts = table_exists(c, "fact_plane_entries");
    if (!legacy_facts) return std::unexpected(legacy_facts.error());
    if (*legacy_facts) {
      TESMAR_TRY(p.exec(
          "INSERT OR IGNORE INTO fact_plane (lineage_id, evaluator_digest, committed_head, fact_delta_id, "
          "change_kind, subject_kind, subject_id, relation, tuple_value_json, rule_ids_json, observation_refs_json, "
          "recorded_at) SELECT lineage_id, evaluator_digest, committed_head, fact_delta_id, change_kind, "
          "subject_kind, subject_id, relation, value_json, rule_ids_json, observation_refs_json, recorded_at "
          "FROM fact_plane_entries;\n"
          "DROP TABLE fact_plane_entries"));
    }
    TESMAR_TRY(
        p.ensure_object("fact_plane_lookup_idx",
                        "CREATE INDEX IF NOT EXISTS fact_plane_lookup_idx ON fact_plane(lineage_id, evaluator_digest, "
                        "committed_head DESC, recorded_at DESC)"));
    TESMAR_TRY(p.ensure_object("intent_plane_deltas", kIntentPlaneDeltasTable));
    TESMAR_TRY(
        p.ensure_object("intent_plane_deltas_lookup_idx",
                        "CREATE INDEX IF NOT EXISTS intent_plane_deltas_lookup_idx ON intent_plane_deltas(lineage_id, "
                        "evaluator_digest, committed_head DESC, created_at DESC)"));
    TESMAR_TRY(migrate_intent_plane_entries(p));
    auto view_type = sqlite_object_type(c, "intent_plane");
    if (!view_type) return std::unexpected(view_type.error());
    if (view_type->has_value()) {
      TESMAR_TRY(p.exec(**view_type == "view" ? "DROP VIEW intent_plane" : "DROP TABLE intent_plane"));
    }
    TESMAR_TRY(p.exec(kIntentPlaneView));
  }
  if (v >= kStoreSchemaVersion) return {};
  auto is_table = table_exists(c, "observations");
  if (!is_table) return std::unexpected(is_table.error());
  if (*is_table) {
    auto has_observed_at = table_has_column(c, "observations", "observed_at");
    if (!has_observed_at) return std::unexpected(has_observed_at.error());
    if (!*has_observed_at) {
      auto has_timestamp = table_has_column(c, "observations", "timestamp");
      if (!has_timestamp) return std::unexpected(has_timestamp.error());
      TESMAR_TRY(p.exec(*has_timestamp ? "ALTER TABLE observations RENAME COLUMN timestamp TO observed_at"
                                       : "ALTER TABLE observations ADD COLUMN observed_at TEXT NOT NULL DEFAULT "
                                         "'1970-01-01T00:00:00.000Z'"));
    }
  }
  return p.exec("PRAGMA user_version = 3");
}

Result<void> run_schema_steps(SchemaPass& p) {
  TESMAR_TRY(ensure_open_batch(p));
  TESMAR_TRY(ensure_effect_request_schema(p));
  TESMAR_TRY(ensure_committed_activation_schema(p));
  TESMAR_TRY(ensure_effect_attempt_schema(p));
  TESMAR_TRY(ensure_observation_idempotency_schema(p));
  TESMAR_TRY(ensure_run_invocation_schema(p));
  TESMAR_TRY(ensure_lineage_events_schema(p));
  TESMAR_TRY(ensure_store_schema(p));
  return {};
}

// ---- legacy root ------------------------------------------------------------------------------

std::expected<void, ObservationStoreError> migrate_public_default_lineage(sqlite::Connection& c) {
  using E = ObservationStoreError;
  auto has_main = lineage_id_exists(c, kLegacyRootLineage);
  if (!has_main) return std::unexpected(E::sqlite(has_main.error()));
  if (!*has_main) return {};
  auto has_default = lineage_id_exists(c, kDefaultLineage);
  if (!has_default) return std::unexpected(E::sqlite(has_default.error()));
  if (*has_default) return std::unexpected(E::ambiguous_root_lineage());

  // No foreign-key test may run while rows still name the old id; the pragma must be set
  // outside the transaction to take effect.
  if (auto r = c.exec("PRAGMA foreign_keys = 0"); !r) return std::unexpected(E::sqlite(r.error()));
  auto run = [&]() -> Result<void> {
    auto tx = sqlite::Transaction::begin(c, sqlite::Transaction::Kind::Immediate);
    if (!tx) return std::unexpected(tx.error());
    // Another process may have renamed the root while this one waited for the lock.
    auto still_main = lineage_id_exists(c, kLegacyRootLineage);
    if (!still_main) return std::unexpected(still_main.error());
    if (!*still_main) return tx->commit();
    auto update = [&](std::string_view sql) -> Result<void> {
      auto st = c.prepare(sql);
      if (!st) return std::unexpected(st.error());
      TESMAR_TRY(st->bind_text(1, kDefaultLineage));
      TESMAR_TRY(st->bind_text(2, kLegacyRootLineage));
      return st->run();
    };
    TESMAR_TRY(update("UPDATE lineages SET lineage_id = ?1 WHERE lineage_id = ?2"));
    TESMAR_TRY(update("UPDATE lineages SET parent_lineage_id = ?1 WHERE parent_lineage_id = ?2"));
    for (std::string_view table :
         {"observations", "observation_idempotency", "checkpoints", "committed_activations", "run_invocations",
          "effect_requests", "attempt_reports", "fact_plane", "intent_plane_deltas"}) {
      auto st = c.prepare("SELECT type FROM sqlite_master WHERE name = ?1 AND type = 'table'");
      if (!st) return std::unexpected(st.error());
      TESMAR_TRY(st->bind_text(1, table));
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) continue;
      auto has = table_has_column(c, table, "lineage_id");
      if (!has) return std::unexpected(has.error());
      if (!*has) continue;
      TESMAR_TRY(update("UPDATE " + std::string(table) + " SET lineage_id = ?1 WHERE lineage_id = ?2"));
    }
    return tx->commit();
  };
  auto r = run();
  if (!r) return std::unexpected(E::sqlite(r.error()));
  if (auto fk = c.exec("PRAGMA foreign_keys = 1"); !fk) return std::unexpected(E::sqlite(fk.error()));
  return {};
}

}  // namespace tesmar::shell::store
