// Opening a store: creation, reopening, migrations of older databases, stats and open errors.
#include "shell/store/observation_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "shell/store/store_test_support.hpp"

namespace tesmar::shell::store {
namespace {

using testing::exec;
using testing::must;
using testing::obs;
using testing::rows;
using testing::TempDir;

// Everything a store holds, as text: schema objects and every row of every table.
std::vector<std::string> dump(const std::filesystem::path& db) {
  std::vector<std::string> out = rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  for (const auto& t : rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    for (auto& r : rows(db, "SELECT * FROM " + t)) out.push_back(t + ":" + r);
  }
  out.push_back("user_version:" + rows(db, "PRAGMA user_version").at(0));
  return out;
}

TEST(ObservationStoreOpen, NewAppDirectoryGetsAStoreWithTheDefaultRoot) {
  TempDir dir;
  auto store = ObservationStore::open_app(dir / "app");
  ASSERT_TRUE(store) << message(store.error());
  const auto db = dir / "app/.tesmar/observations.sqlite3";
  EXPECT_EQ(store->path(), db);
  EXPECT_TRUE(std::filesystem::exists(db));
  EXPECT_EQ(rows(db, "PRAGMA user_version"), std::vector<std::string>{"3"});
  EXPECT_EQ(rows(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(rows(db,
                 "SELECT lineage_id, parent_lineage_id, forked_observation_id, head_observation_id, metadata_json "
                 "FROM lineages"),
            std::vector<std::string>{"default|NULL|0|0|{}"});
  EXPECT_EQ(store->inline_payload_limit(), 4096u);
}

TEST(ObservationStoreOpen, OpenCreatesMissingParentDirectories) {
  TempDir dir;
  ASSERT_TRUE(ObservationStore::open(dir / "a/b/c/store.sqlite3"));
  EXPECT_TRUE(std::filesystem::exists(dir / "a/b/c/store.sqlite3"));
}

TEST(ObservationStoreOpen, ReopeningChangesNothing) {
  TempDir dir;
  const auto db = dir / "s.sqlite3";
  {
    auto store = must(ObservationStore::open(db));
    must(store.append_observations("default", {obs("k", "{}", "r1", "2024-01-01T00:00:00Z")}));
    must(store.promote_activation_with_reason("default", "e", "p", true, std::nullopt));
  }
  const auto before = dump(db);
  ASSERT_TRUE(ObservationStore::open(db));
  EXPECT_EQ(dump(db), before);
}

// An up-to-date store opens, reads and reports stats while another connection holds the write
// lock: the open takes no write lock of its own.
TEST(ObservationStoreOpen, UpToDateStoreOpensWithoutTheWriteLock) {
  TempDir dir;
  const auto db = dir / "s.sqlite3";
  ASSERT_TRUE(ObservationStore::open(db));
  auto writer = sqlite::Connection::open(db.string());
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(writer->exec("UPDATE lineages SET metadata_json = '{}'"));
  const auto start = std::chrono::steady_clock::now();
  auto store = ObservationStore::open(db);
  ASSERT_TRUE(store) << message(store.error());
  EXPECT_TRUE(store->stats());
  EXPECT_TRUE(store->read_lineage("default"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_TRUE(writer->exec("COMMIT"));
}

TEST(ObservationStoreOpen, GarbageFileFailsWithAClearErrorAndStaysUntouched) {
  TempDir dir;
  const auto db = dir / "garbage.sqlite3";
  const std::string garbage(8192, 'x');
  std::ofstream(db, std::ios::binary) << garbage;
  auto store = ObservationStore::open(db);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, ObservationStoreError::Kind::InitializeStore);
  EXPECT_EQ(message(store.error()),
            "failed to initialize observation store " + db.string() + ": file is not a database");
  std::ifstream in(db, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, garbage);
}

TEST(ObservationStoreOpen, UnusableDirectoryFailsWithCreateStoreDir) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  auto store = ObservationStore::open(dir / "file/sub/s.sqlite3");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, ObservationStoreError::Kind::CreateStoreDir);
  EXPECT_TRUE(message(store.error())
                  .starts_with("failed to create observation store directory " + (dir / "file/sub").string() + ": "));
}

TEST(ObservationStoreOpen, PathWithANulByteFailsWithOpenStore) {
  TempDir dir;
  auto store = ObservationStore::open(dir.path() / std::string("bad\0name", 8));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, ObservationStoreError::Kind::OpenStore);
  EXPECT_TRUE(message(store.error()).starts_with("failed to open observation store "));
}

TEST(ObservationStoreStats, NewStoreAndPayloadSizes) {
  TempDir dir;
  auto store = must(ObservationStore::open(dir / "s.sqlite3"));
  auto s = must(store.stats());
  EXPECT_EQ(s.lineage_count, 1u);
  EXPECT_EQ(s.observation_count, 0u);
  EXPECT_EQ(s.blob_count, 0u);
  EXPECT_EQ(s.inline_payload_bytes, 0u);
  EXPECT_EQ(s.blob_bytes, 0u);
  const auto pages = std::stoull(rows(dir / "s.sqlite3", "PRAGMA page_count").at(0));
  const auto size = std::stoull(rows(dir / "s.sqlite3", "PRAGMA page_size").at(0));
  EXPECT_EQ(s.store_bytes, pages * size);

  const std::string inline_payload = "\"" + std::string(4094, 'a') + "\"";
  const std::string blob_payload = "\"" + std::string(4095, 'b') + "\"";
  must(store.append_observations("default", {obs("k", inline_payload, "r1"), obs("k", blob_payload, "r2")}));
  s = must(store.stats());
  EXPECT_EQ(s.observation_count, 2u);
  EXPECT_EQ(s.blob_count, 1u);
  EXPECT_EQ(s.inline_payload_bytes, 4096u);
  EXPECT_EQ(s.blob_bytes, 4097u);
}

// ---- migrations of older stores ----------------------------------------------------------------

TEST(ObservationStoreMigration, LegacyRootMainBecomesDefaultEverywhere) {
  TempDir dir;
  const auto db = dir / "s.sqlite3";
  { must(ObservationStore::open(db)); }
  // Make "main" the only root, with rows in several tables and a fork whose parent it is.
  exec(db,
       "PRAGMA foreign_keys = OFF;"
       "UPDATE lineages SET lineage_id = 'main' WHERE lineage_id = 'default';"
       "INSERT INTO lineages VALUES ('child', 'main', 1, 1, '2024-01-01T00:00:00.000Z', '{}');"
       "INSERT INTO observations VALUES ('main', 1, 'k', '{}', NULL, 'r', '2024-01-01T00:00:00.000Z', 's', 'i');"
       "INSERT INTO checkpoints (lineage_id, evaluator_digest, observation_head, revision_digest, schema_version, "
       "state_json, created_at) VALUES ('main', 'e', 1, 'rev', 3, '{}', 't');"
       "INSERT INTO run_invocations VALUES ('run', 'main', 'e', 'p', 'm', 'em', 0, 1, 'done', 0, 0, NULL, 't', NULL);"
       "INSERT INTO fact_plane VALUES ('main', 'e', 1, 'd', 'add', 'fact', 'f', 'r', '1', '[]', '[]', 't');");
  auto store = ObservationStore::open(db);
  ASSERT_TRUE(store) << message(store.error());
  EXPECT_EQ(rows(db, "SELECT lineage_id, COALESCE(parent_lineage_id, '-') FROM lineages ORDER BY lineage_id"),
            (std::vector<std::string>{"child|default", "default|-"}));
  for (std::string table : {"observations", "checkpoints", "run_invocations", "fact_plane"}) {
    EXPECT_EQ(rows(db, "SELECT DISTINCT lineage_id FROM " + table), std::vector<std::string>{"default"}) << table;
  }
  EXPECT_EQ(rows(db, "PRAGMA foreign_key_check"), std::vector<std::string>{});
  EXPECT_EQ(must(store->read_lineage("child")).size(), 1u);
}

TEST(ObservationStoreMigration, BothLegacyAndPublicRootRefuseToOpen) {
  TempDir dir;
  const auto db = dir / "s.sqlite3";
  { must(ObservationStore::open(db)); }
  // As an older version could leave it: no version since names a lineage "main".
  exec(db, "INSERT INTO lineages VALUES ('main', NULL, 0, 0, '2024-01-01T00:00:00.000Z', '{}');");
  const auto before = dump(db);
  auto store = ObservationStore::open(db);
  ASSERT_FALSE(store);
  EXPECT_EQ(message(store.error()),
            "store contains both legacy root lineage 'main' and public root lineage 'default'; choose one root "
            "explicitly before opening this store");
  EXPECT_EQ(dump(db), before);
}

// A version-2 store whose observations table still names the time column `timestamp`.
TEST(ObservationStoreMigration, Version2TimestampColumnIsRenamed) {
  TempDir dir;
  const auto db = dir / "s.sqlite3";
  exec(db,
       "CREATE TABLE lineages (lineage_id TEXT PRIMARY KEY, parent_lineage_id TEXT REFERENCES lineages(lineage_id), "
       "forked_observation_id INTEGER NOT NULL, head_observation_id INTEGER NOT NULL, created_at TEXT NOT NULL, "
       "metadata_json TEXT NOT NULL);"
       "CREATE TABLE observations (lineage_id TEXT NOT NULL REFERENCES lineages(lineage_id), observation_id INTEGER "
       "NOT NULL, kind TEXT NOT NULL, payload_text TEXT, payload_blob_digest TEXT, observation_ref TEXT NOT NULL, "
       "timestamp TEXT NOT NULL, source TEXT NOT NULL, imported_at TEXT NOT NULL, PRIMARY KEY (lineage_id, "
       "observation_id));"
       "INSERT INTO lineages VALUES ('default', NULL, 0, 1, '2024-01-01T00:00:00.000Z', '{}');"
       "INSERT INTO observations VALUES ('default', 1, 'k', '{}', NULL, 'r', '2024-02-02T00:00:00.000Z', 's', 'i');"
       "PRAGMA user_version = 2;");
  auto store = ObservationStore::open(db);
  ASSERT_TRUE(store) << message(store.error());
  EXPECT_EQ(rows(db, "SELECT observed_at FROM observations"), std::vector<std::string>{"2024-02-02T00:00:00.000Z"});
  EXPECT_EQ(rows(db, "PRAGMA user_version"), std::vector<std::string>{"3"});
  EXPECT_EQ(must(store->read_lineage("default")).at(0).observation.observed_at, "2024-02-02T00:00:00.000Z");
}

TEST(ObservationStoreMigration, Version2WithoutTimeColumnGetsTheEpoch) {
  TempDir dir;
  const auto db = dir / "s.sqlite3";
  exec(db,
       "CREATE TABLE observations (lineage_id TEXT NOT NULL, observation_id INTEGER NOT NULL, kind TEXT NOT NULL, "
       "payload_text TEXT, payload_blob_digest TEXT, observation_ref TEXT NOT NULL, source TEXT NOT NULL, "
       "imported_at TEXT NOT NULL, PRIMARY KEY (lineage_id, observation_id));"
       "INSERT INTO observations VALUES ('x', 1, 'k', '{}', NULL, 'r', 's', 'i');"
       "PRAGMA user_version = 2;");
  ASSERT_TRUE(ObservationStore::open(db));
  EXPECT_EQ(rows(db, "SELECT observed_at FROM observations"), std::vector<std::string>{"1970-01-01T00:00:00.000Z"});
}

TEST(ObservationStoreMigration, NewerVersionIsLeftAlone) {
  TempDir dir;
  const auto db = dir / "s.sqlite3";
  exec(db, "PRAGMA user_version = 4");
  ASSERT_TRUE(ObservationStore::open(db));
  EXPECT_EQ(rows(db, "PRAGMA user_version"), std::vector<std::string>{"4"});
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('fact_plane', 'intent_plane')"),
            std::vector<std::string>{"0"});
}

// A store written before versions were recorded, with the older audit-plane tables.
TEST(ObservationStoreMigration, UnversionedAuditPlanesMoveToTheirNewTables) {
  TempDir dir;
  const auto db = dir / "s.sqlite3";
  const std::string value = R"({"b":1})";
  exec(db,
       "CREATE TABLE lineages (lineage_id TEXT PRIMARY KEY, parent_lineage_id TEXT, forked_observation_id INTEGER "
       "NOT NULL, head_observation_id INTEGER NOT NULL, created_at TEXT NOT NULL, metadata_json TEXT NOT NULL);"
       "INSERT INTO lineages VALUES ('default', NULL, 0, 0, 't', '{}');"
       "CREATE TABLE fact_plane_entries (lineage_id TEXT, evaluator_digest TEXT, committed_head INTEGER, "
       "fact_delta_id TEXT, change_kind TEXT, subject_kind TEXT, subject_id TEXT, relation TEXT, value_json TEXT, "
       "rule_ids_json TEXT, observation_refs_json TEXT, recorded_at TEXT);"
       "INSERT INTO fact_plane_entries VALUES ('default', 'e', 1, 'd1', 'add', 'fact', 'f1', 'rel', '[1]', '[]', "
       "'[]', 't');"
       "CREATE TABLE intent_plane_entries (lineage_id TEXT, evaluator_digest TEXT, committed_head INTEGER, "
       "intent_delta_id TEXT, transition TEXT, intent_fact_id TEXT, intent_relation TEXT, intent_value_json TEXT, "
       "payload_digest TEXT, created_at TEXT);"
       "INSERT INTO intent_plane_entries VALUES ('default', 'e', 2, 'i2', 'enter', 'f', 'r', '" +
           value +
           "', NULL, 't2');"
           "INSERT INTO intent_plane_entries VALUES ('default', 'e', 1, 'i1', 'exit', 'f', 'r', '[]', 'sha256:kept', "
           "'t1');"
           "CREATE TABLE intent_plane (x);");
  auto store = ObservationStore::open(db);
  ASSERT_TRUE(store) << message(store.error());
  EXPECT_EQ(rows(db, "SELECT fact_delta_id, tuple_value_json FROM fact_plane"), std::vector<std::string>{"d1|[1]"});
  EXPECT_EQ(rows(db,
                 "SELECT intent_delta_id, change_kind, relation, tuple_value_json, payload_digest FROM "
                 "intent_plane_deltas ORDER BY intent_delta_id"),
            (std::vector<std::string>{"i1|exit|r|[]|sha256:kept", "i2|enter|r|" + value + "|" + sha256_digest(value)}));
  EXPECT_EQ(rows(db,
                 "SELECT name, type FROM sqlite_master WHERE name IN ('fact_plane_entries', "
                 "'intent_plane_entries', 'intent_plane')"),
            std::vector<std::string>{"intent_plane|view"});
  EXPECT_EQ(rows(db, "SELECT intent_delta_id, transition, receipt_observation_ids_json FROM intent_plane ORDER BY 1"),
            (std::vector<std::string>{"i1|exit|[]", "i2|enter|[]"}));
}

// Ledger tables written before admission identities and retry policies were stored.
TEST(ObservationStoreMigration, LegacyEffectRequestsAreBackFilled) {
  TempDir dir;
  const auto db = dir / "s.sqlite3";
  exec(db,
       "CREATE TABLE lineages (lineage_id TEXT PRIMARY KEY, parent_lineage_id TEXT, forked_observation_id INTEGER "
       "NOT NULL, head_observation_id INTEGER NOT NULL, created_at TEXT NOT NULL, metadata_json TEXT NOT NULL);"
       "INSERT INTO lineages VALUES ('default', NULL, 0, 0, 't', '{}');"
       "CREATE TABLE effect_requests (request_id TEXT PRIMARY KEY, lineage_id TEXT NOT NULL, evaluator_digest TEXT "
       "NOT NULL, intent_fact_id TEXT NOT NULL, intent_relation TEXT NOT NULL, intent_value_json TEXT NOT NULL, "
       "capability TEXT NOT NULL, resource_name TEXT, status TEXT NOT NULL, admitted_at TEXT NOT NULL, updated_at "
       "TEXT NOT NULL);"
       "CREATE TABLE effect_attempts (request_id TEXT NOT NULL, attempt_no INTEGER NOT NULL, state TEXT NOT NULL, "
       "admitted_at TEXT NOT NULL, started_at TEXT, terminal_at TEXT, ready_at_ms INTEGER NOT NULL, request_digest "
       "TEXT NOT NULL, retry_class TEXT NOT NULL, idempotency_key TEXT, normalized_request_json TEXT NOT NULL, "
       "terminal_kind TEXT, receipt_json TEXT, error_message TEXT, appended_observation_ids_json TEXT NOT NULL, "
       "PRIMARY KEY (request_id, attempt_no));"
       "INSERT INTO effect_requests VALUES ('req1', 'default', 'e', 'fact1', 'rel', '{}', 'http.fetch', NULL, "
       "'admitted', 't', 't');"
       "INSERT INTO effect_requests VALUES ('req2', 'default', 'e', 'fact2', 'rel', '{}', 'http.fetch', NULL, "
       "'blocked', 't', 't');"
       "INSERT INTO effect_attempts VALUES ('req1', 2, 'admitted', 't', NULL, NULL, 0, 'digest-2', 'safe_auto_retry', "
       "NULL, '{}', NULL, NULL, NULL, '[]');"
       "INSERT INTO effect_attempts VALUES ('req1', 1, 'failed', 't', NULL, NULL, 0, 'digest-1', 'safe_auto_retry', "
       "NULL, '{}', NULL, NULL, NULL, '[7,3]');");
  auto store = ObservationStore::open(db);
  ASSERT_TRUE(store) << message(store.error());
  const std::string policy_digest = sha256_digest(
      R"({"backoff":"exponential","initial_delay_ms":1000,"jitter":"none","max_attempts":null,"max_delay_ms":null,"max_elapsed_ms":null,"on_exhausted":"failed","policy_id":"tesmar.compat.effect_retry_policy.legacy_exponential","schema":"tesmar.effect_retry_policy.v1"})");
  EXPECT_EQ(rows(db,
                 "SELECT request_id, admission_identity, payload_digest, retry_policy_id, retry_policy_digest, "
                 "observation_head FROM effect_requests ORDER BY request_id"),
            (std::vector<std::string>{
                "req1|fact1|digest-1|tesmar.compat.effect_retry_policy.legacy_exponential|" + policy_digest + "|0",
                "req2|fact2|req2|tesmar.compat.effect_retry_policy.legacy_exponential|" + policy_digest + "|0"}));
  EXPECT_EQ(rows(db, "SELECT DISTINCT retry_policy_digest, length(retry_policy_json) FROM effect_attempts"),
            std::vector<std::string>{policy_digest + "|259"});
  EXPECT_EQ(rows(db,
                 "SELECT COUNT(*) FROM sqlite_master WHERE name IN ("
                 "'effect_requests_admission_contract_lookup_idx', 'effect_requests_admission_contract_idx')"),
            std::vector<std::string>{"2"});
  // The view joins the requests with their attempts once the deltas name them.
  exec(db, "INSERT INTO intent_plane_deltas VALUES ('default', 'e', 1, 'd', 'enter', 'fact1', 'rel', '{}', 'p', 't')");
  EXPECT_EQ(rows(db,
                 "SELECT request_id, admission_status, latest_attempt_no, latest_attempt_state, "
                 "receipt_observation_ids_json FROM intent_plane"),
            std::vector<std::string>{"req1|admitted|2|admitted|[3,7]"});
}

TEST(ObservationStoreMigration, DuplicateAdmissionContractsLeaveOutTheUniqueIndex) {
  TempDir dir;
  const auto db = dir / "s.sqlite3";
  exec(db,
       "CREATE TABLE effect_requests (request_id TEXT PRIMARY KEY, lineage_id TEXT NOT NULL, evaluator_digest TEXT "
       "NOT NULL, intent_fact_id TEXT NOT NULL, intent_relation TEXT NOT NULL, intent_value_json TEXT NOT NULL, "
       "capability TEXT NOT NULL, status TEXT NOT NULL, admitted_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
       "admission_identity TEXT NOT NULL, payload_digest TEXT NOT NULL);"
       "INSERT INTO effect_requests VALUES ('a', 'default', 'e', 'f', 'r', '{}', 'log.dev', 's', 't', 't', 'i', 'p');"
       "INSERT INTO effect_requests VALUES ('b', 'default', 'e', 'f', 'r', '{}', 'log.dev', 's', 't', 't', 'i', 'p');");
  ASSERT_TRUE(ObservationStore::open(db));
  EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE name LIKE 'effect_requests_admission_contract%'"),
            std::vector<std::string>{"effect_requests_admission_contract_lookup_idx"});
  exec(db, "DELETE FROM effect_requests WHERE request_id = 'b'");
  ASSERT_TRUE(ObservationStore::open(db));
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'effect_requests_admission_contract_idx'"),
            std::vector<std::string>{"1"});
}

// The attempt-report table is brought up to date on every open, also at the current version.
TEST(ObservationStoreMigration, AttemptReportsGainTheRuleShapeColumnAtAnyVersion) {
  TempDir dir;
  const auto db = dir / "s.sqlite3";
  exec(db,
       "CREATE TABLE attempt_reports (lineage_id TEXT NOT NULL, evaluator_digest TEXT NOT NULL, attempted_head "
       "INTEGER NOT NULL, outcome TEXT NOT NULL, prior_committed_head INTEGER, revision_digest TEXT, fact_count "
       "INTEGER NOT NULL, intent_count INTEGER NOT NULL, contradiction_count INTEGER NOT NULL, "
       "invariant_violation_count INTEGER NOT NULL, provenance_edge_count INTEGER NOT NULL, "
       "monotonicity_summary_json TEXT NOT NULL, diagnostics_json TEXT NOT NULL, context_json TEXT NOT NULL, "
       "state_json TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, PRIMARY KEY (lineage_id, "
       "evaluator_digest, attempted_head));"
       "INSERT INTO attempt_reports VALUES ('default', 'e', 1, 'rejected', NULL, NULL, 0, 0, 0, 0, 0, '{}', '[]', "
       "'{}', NULL, 't', 't');"
       "PRAGMA user_version = 3;");
  ASSERT_TRUE(ObservationStore::open(db));
  EXPECT_EQ(rows(db, "SELECT json_extract(rule_shape_summary_json, '$.total_rules') FROM attempt_reports"),
            std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace tesmar::shell::store
