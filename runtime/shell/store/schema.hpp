// The store's schema: the fixed table, index and view definitions, the schema steps that bring
// an older database up to date at open, and the small catalogue helpers they share.
// Every step first looks at what exists and writes only what is missing, so that an up-to-date
// store is opened without a write (and without waiting for another process's write lock).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/sqlite/sqlite.hpp"
#include "shell/store/error.hpp"

namespace tesmar::shell::store {

// One run over the schema steps. A check pass only reads: the first write it would make marks
// the pass as pending and stops it. An apply pass writes what is missing.
class SchemaPass {
 public:
  SchemaPass(sqlite::Connection& connection, bool check_only) : connection_(connection), check_only_(check_only) {}

  sqlite::Connection& connection() { return connection_; }
  bool check_only() const { return check_only_; }
  bool pending() const { return pending_; }

  // Runs fixed SQL (apply pass) or marks the pass pending and stops it (check pass).
  [[nodiscard]] sqlite::Result<void> exec(std::string_view sql);
  // Creates the object with `create_sql` when no table, index or view of that name exists.
  [[nodiscard]] sqlite::Result<void> ensure_object(std::string_view name, std::string_view create_sql);
  // Runs `update_sql` only when `exists_sql` (a SELECT EXISTS(...)) finds rows to change; with
  // `bound_text`, that text is bound as ?1.
  [[nodiscard]] sqlite::Result<void> exec_if_rows(std::string_view exists_sql, std::string_view update_sql,
                                                  std::optional<std::string_view> bound_text = std::nullopt);
  // Adds the column when the table lacks it.
  [[nodiscard]] sqlite::Result<void> ensure_column(std::string_view table, std::string_view column,
                                                   std::string_view alter_sql);

 private:
  sqlite::Connection& connection_;
  bool check_only_;
  bool pending_ = false;
};

// Catalogue helpers. Table names formatted into PRAGMA text must be names this store knows.
[[nodiscard]] sqlite::Result<bool> table_has_column(sqlite::Connection& c, std::string_view table,
                                                    std::string_view column);
[[nodiscard]] sqlite::Result<std::optional<std::string>> sqlite_object_type(sqlite::Connection& c,
                                                                            std::string_view name);
[[nodiscard]] sqlite::Result<bool> table_exists(sqlite::Connection& c, std::string_view name);
[[nodiscard]] sqlite::Result<std::optional<std::string>> object_sql(sqlite::Connection& c, std::string_view name);
// One integer from a fixed query; a negative value is refused.
[[nodiscard]] std::expected<std::uint64_t, ObservationStoreError> query_count(sqlite::Connection& c,
                                                                              std::string_view sql);
// A column read as signed 64-bit and returned unsigned; negative values are a conversion failure.
[[nodiscard]] sqlite::Result<std::uint64_t> decode_u64_column(const sqlite::Statement& row, int index);
[[nodiscard]] sqlite::Result<std::optional<std::uint64_t>> decode_optional_u64_column(const sqlite::Statement& row,
                                                                                      int index);

// The schema steps, in the order the open runs them.
[[nodiscard]] sqlite::Result<void> ensure_open_batch(SchemaPass& p);
[[nodiscard]] sqlite::Result<void> ensure_effect_request_schema(SchemaPass& p);
[[nodiscard]] sqlite::Result<void> ensure_committed_activation_schema(SchemaPass& p);
[[nodiscard]] sqlite::Result<void> ensure_effect_attempt_schema(SchemaPass& p);
[[nodiscard]] sqlite::Result<void> ensure_observation_idempotency_schema(SchemaPass& p);
[[nodiscard]] sqlite::Result<void> ensure_run_invocation_schema(SchemaPass& p);
[[nodiscard]] sqlite::Result<void> ensure_lineage_events_schema(SchemaPass& p);
[[nodiscard]] sqlite::Result<void> ensure_attempt_reports_schema(SchemaPass& p);
[[nodiscard]] sqlite::Result<void> ensure_store_schema(SchemaPass& p);
// All of the above in order.
[[nodiscard]] sqlite::Result<void> run_schema_steps(SchemaPass& p);

// The rename of the legacy root lineage "main" to "default" (one immediate transaction).
[[nodiscard]] std::expected<void, ObservationStoreError> migrate_public_default_lineage(sqlite::Connection& c);

[[nodiscard]] sqlite::Result<bool> lineage_id_exists(sqlite::Connection& c, std::string_view lineage_id);

inline constexpr std::int64_t kStoreSchemaVersion = 3;

// The compatibility default retry policy's canonical document, stored on ledger rows written
// before retry policies were kept. The migration writes these frozen bytes; they must equal the
// capabilities module's compatibility default byte for byte (the ledger tests hold them equal),
// or the ledger's digest check refuses the filled rows.
inline constexpr std::string_view kLegacyRetryPolicyId = "tesmar.compat.effect_retry_policy.legacy_exponential";
std::string legacy_retry_policy_json();
std::string legacy_retry_policy_digest();

}  // namespace tesmar::shell::store
