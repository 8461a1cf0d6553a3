// The observation store's one error type: every failure of the store, of its schema set-up and
// of the effect-ledger rows kept in the same database. `message` gives the exact text users see;
// a variant that wraps an inner error (SQLite, I/O, JSON, UTF-8) shows the inner message last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/sqlite/sqlite.hpp"

namespace tesmar::shell::store {

struct ObservationStoreError {
  // Variant order is fixed: the command layer and its tests rely on it.
  enum class Kind {
    CreateStoreDir,
    OpenStore,
    InitializeStore,
    Sqlite,
    UnknownLineage,
    DuplicateLineage,
    IdempotencyConflict,
    BatchIdempotencyConflict,
    BlankIdempotencyKey,
    BlankIdempotencyDigest,
    InternalIdempotencyResult,
    UnknownRunInvocation,
    InvalidRunInvocation,
    AmbiguousRootLineage,
    ForkHeadMismatch,
    ForkLineageConflict,
    EffectAuthorityMismatch,
    StateHeadMismatch,
    StateDigestMismatch,
    CheckpointHeadMismatch,
    MissingBlob,
    BlobUtf8,
    CorruptObservation,
    ReadJsonl,
    JsonlDecode,
    InvalidScenarioClock,
    InvalidObservedAt,
    SerializeJson,
    StoredJsonDecode,
    InvalidStoredEnum,
    CheckpointDecode,
    IntegerOverflow,
    NegativeInteger,
    InvalidSchemaVersion,
    MissingStoredObservation,
    UnknownEffectAttempt,
    UnknownAttemptReport,
    UnexpectedEffectAttemptState,
    InvalidLlmCapture,
    InvalidHttpCapture,
    InvalidRetryPolicy,
    MissingEffectAdmissionIdentityKey,
    InvalidAttemptReport,
    ReservedLineageName,
  };

  Kind kind = Kind::Sqlite;
  // The variant's named fields as text, in their declared order (numbers in decimal).
  std::vector<std::string> fields;
  // The inner error's message for variants that wrap one (I/O, JSON, UTF-8, SQLite).
  std::string source;
  // The inner SQLite error of `OpenStore`, `InitializeStore` and `Sqlite`.
  std::optional<sqlite::Error> sqlite_error;

  ObservationStoreError() = default;
  // A SQLite failure inside the store is the `Sqlite` variant: TESMAR_TRY on a SQLite result
  // inside a store function wraps it so.
  ObservationStoreError(sqlite::Error e);  // NOLINT(google-explicit-constructor)

  const std::string& field(std::size_t i) const { return fields.at(i); }

  static ObservationStoreError create_store_dir(std::string path, std::string io_message);
  static ObservationStoreError open_store(std::string path, sqlite::Error e);
  static ObservationStoreError initialize_store(std::string path, sqlite::Error e);
  static ObservationStoreError sqlite(sqlite::Error e);
  static ObservationStoreError unknown_lineage(std::string lineage_id);
  static ObservationStoreError duplicate_lineage(std::string lineage_id);
  static ObservationStoreError idempotency_conflict(std::string lineage_id, std::string source, std::string key,
                                                    std::string existing_digest, std::string requested_digest);
  static ObservationStoreError batch_idempotency_conflict(std::string lineage_id, std::string source, std::string key);
  static ObservationStoreError blank_idempotency_key(std::string lineage_id, std::string source);
  static ObservationStoreError blank_idempotency_digest(std::string lineage_id, std::string source, std::string key);
  static ObservationStoreError internal_idempotency_result();
  static ObservationStoreError unknown_run_invocation(std::string run_id);
  static ObservationStoreError invalid_run_invocation(std::string message);
  static ObservationStoreError ambiguous_root_lineage();
  static ObservationStoreError fork_head_mismatch(std::string parent, std::uint64_t expected, std::uint64_t current);
  static ObservationStoreError fork_lineage_conflict(std::string child, std::string requested_parent,
                                                     std::uint64_t requested_fork_head, std::string existing_parent,
                                                     std::uint64_t existing_fork_point);
  static ObservationStoreError checkpoint_head_mismatch(std::string lineage_id, std::string evaluator_digest,
                                                        std::uint64_t expected, std::uint64_t actual);
  static ObservationStoreError missing_blob(std::string digest);
  static ObservationStoreError blob_utf8(std::string digest, std::string utf8_message);
  static ObservationStoreError corrupt_observation(std::string lineage_id, std::uint64_t observation_id);
  static ObservationStoreError read_jsonl(std::string path, std::string io_message);
  static ObservationStoreError jsonl_decode(std::string path, std::uint64_t line, std::string json_message);
  static ObservationStoreError invalid_scenario_clock(std::string path, std::uint64_t line, std::string message);
  static ObservationStoreError invalid_observed_at(std::string context, std::string value, std::string message);
  static ObservationStoreError serialize_json(std::string json_message);
  static ObservationStoreError stored_json_decode(std::string entity, std::string id, std::string json_message);
  static ObservationStoreError invalid_stored_enum(std::string entity, std::string id, std::string field,
                                                   std::string value);
  static ObservationStoreError checkpoint_decode(std::string lineage_id, std::string evaluator_digest,
                                                 std::uint64_t head, std::string json_message);
  static ObservationStoreError integer_overflow(std::uint64_t value);
  static ObservationStoreError negative_integer(std::int64_t value);
  static ObservationStoreError invalid_schema_version(std::int64_t value);
  static ObservationStoreError missing_stored_observation(std::string lineage_id, std::string reference);
  static ObservationStoreError unknown_attempt_report(std::string lineage_id, std::string evaluator_digest,
                                                      std::uint64_t head);
  static ObservationStoreError invalid_attempt_report(std::string message);
  static ObservationStoreError reserved_lineage_name(std::string lineage_id);
  // Any other variant, with its fields in declared order.
  static ObservationStoreError make(Kind kind, std::vector<std::string> fields, std::string source = {});
};

// The exact text of the error.
std::string message(const ObservationStoreError& e);

// The texts of the inner errors that a row decoder carries inside a conversion failure.
std::string negative_integer_text(std::int64_t value);

}  // namespace tesmar::shell::store
