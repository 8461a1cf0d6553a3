// The observation store: one SQLite database per app (`.tesmar/observations.sqlite3`) holding the
// lineages and forks, the append-only observation log with its content-addressed blobs, keyed
// idempotent appends, the lineage event log, run invocations, committed activations and
// evaluator checkpoints. Opened per command or request by the command layer, the server and the
// replay; one handle belongs to one thread, separate handles (and processes) are separated by
// SQLite's write-ahead log and a 5-second busy timeout. Every write transaction is begun
// IMMEDIATE and reads the values it derives ids from inside the transaction.
// Reading order: this header, types.hpp (the row records), error.hpp, schema.hpp (the tables and
// their migrations), then observation_log.cpp (appends) and the file of the table you need.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/sqlite/sqlite.hpp"
#include "shell/store/error.hpp"
#include "shell/store/types.hpp"

namespace tesmar::shell::store {

template <typename T>
using StoreResult = std::expected<T, ObservationStoreError>;

inline constexpr std::size_t kInlinePayloadLimit = 4096;
inline constexpr std::string_view kDefaultLineage = "default";
// The root lineage's name in stores of older versions. Opening a store renames it to "default",
// and a store holding both names refuses to open; so no lineage of that name is ever created.
inline constexpr std::string_view kLegacyRootLineage = "main";
inline constexpr std::string_view kTimeAnchorResetKind = "system.time_anchor_reset";

// How exported observations are redacted; the default passes everything through unchanged.
struct RedactionPolicy {
  std::function<void(JsonValue&)> redact_json_value;
  std::function<std::string(std::string_view)> redact_text;
};

// How a checkpoint state type is written to and read from its stored JSON text. Specialise for
// the evaluator's state; the JSON value itself is provided.
template <typename S>
struct CheckpointCodec;

template <>
struct CheckpointCodec<JsonValue> {
  [[nodiscard]] static std::expected<std::string, std::string> encode(const JsonValue& v) { return write_json(v); }
  [[nodiscard]] static std::expected<JsonValue, std::string> decode(std::string_view text) { return parse_json(text); }
};

class ObservationStore {
 public:
  [[nodiscard]] static StoreResult<ObservationStore> open_app(const std::filesystem::path& app_dir);
  [[nodiscard]] static StoreResult<ObservationStore> open(const std::filesystem::path& database_path);

  ObservationStore(ObservationStore&&) noexcept = default;
  ObservationStore& operator=(ObservationStore&&) noexcept = default;

  const std::filesystem::path& path() const { return path_; }
  std::size_t inline_payload_limit() const { return inline_payload_limit_; }
  sqlite::Connection& connection() { return connection_; }

  [[nodiscard]] StoreResult<LineageRecord> ensure_default_lineage();
  [[nodiscard]] StoreResult<StorageStats> stats();

  // Lineages and forks.
  [[nodiscard]] StoreResult<std::vector<LineageRecord>> list_lineages();
  [[nodiscard]] StoreResult<std::optional<LineageRecord>> lineage_optional(std::string_view lineage_id);
  [[nodiscard]] StoreResult<LineageRecord> lineage(std::string_view lineage_id);
  [[nodiscard]] StoreResult<LineageRecord> ensure_lineage(std::string_view lineage_id);
  [[nodiscard]] StoreResult<void> insert_lineage(std::string_view lineage_id, const std::optional<std::string>& parent,
                                                 std::uint64_t fork_point, std::uint64_t head,
                                                 const JsonValue& metadata);
  [[nodiscard]] StoreResult<LineageRecord> fork_lineage(std::string_view parent_id, std::uint64_t fork_point);
  [[nodiscard]] StoreResult<LineageRecord> fork_lineage_with_metadata(std::string_view parent_id,
                                                                      std::uint64_t fork_point,
                                                                      const JsonValue& metadata);
  [[nodiscard]] StoreResult<LineageRecord> fork_lineage_as(std::string_view parent_id, std::uint64_t fork_point,
                                                           std::string_view child_id, const JsonValue& metadata);

  // The observation log.
  [[nodiscard]] StoreResult<std::vector<StoredObservation>> append_observations(
      std::string_view lineage_id, const std::vector<Observation>& observations);
  // The same, but only while the lineage's head is still `expected_head` (a missing lineage counts
  // as head 0 and is created): the head is read inside the write transaction, so two writers
  // that both saw one head cannot both append after it. Nothing, and nothing written, when the
  // head has moved.
  [[nodiscard]] StoreResult<std::optional<std::vector<StoredObservation>>> append_observations_at_head(
      std::string_view lineage_id, std::uint64_t expected_head, const std::vector<Observation>& observations);
  [[nodiscard]] StoreResult<std::vector<StoredObservation>> read_lineage_since(std::string_view lineage_id,
                                                                               std::uint64_t head);
  [[nodiscard]] StoreResult<std::vector<StoredObservation>> read_lineage(std::string_view lineage_id);
  [[nodiscard]] StoreResult<StoredBlobRef> put_blob(std::string_view content, std::string_view created_at);
  [[nodiscard]] StoreResult<StoredBlob> read_blob(std::string_view blob_digest);
  [[nodiscard]] StoreResult<std::pair<std::string, std::uint64_t>> read_blob_record(std::string_view blob_digest);

  // Keyed idempotent appends.
  [[nodiscard]] StoreResult<std::vector<IdempotentStoredObservation>> append_idempotent_observations(
      std::string_view lineage_id, const std::vector<IdempotentObservation>& entries);
  [[nodiscard]] StoreResult<std::optional<ObservationIdempotencyRecord>> idempotency_record(std::string_view lineage_id,
                                                                                            std::string_view source,
                                                                                            std::string_view key);

  // JSONL import and export.
  [[nodiscard]] StoreResult<ObservationImportSummary> import_observations(std::string_view lineage_id,
                                                                          const std::vector<Observation>& observations);
  [[nodiscard]] StoreResult<ObservationImportSummary> import_jsonl_file(std::string_view lineage_id,
                                                                        const std::filesystem::path& file);
  [[nodiscard]] StoreResult<std::string> export_jsonl_redacted(std::string_view lineage_id,
                                                               const RedactionPolicy& policy = {});

  // The lineage event log.
  [[nodiscard]] StoreResult<LineageEventRecord> append_lineage_event(std::string_view lineage_id,
                                                                     std::uint64_t observation_head,
                                                                     const std::optional<std::string>& run_id,
                                                                     std::string_view event_type,
                                                                     const JsonValue& payload);
  [[nodiscard]] StoreResult<std::optional<std::uint64_t>> earliest_lineage_event_id(std::string_view lineage_id);
  [[nodiscard]] StoreResult<std::vector<LineageEventRecord>> list_lineage_events_since(std::string_view lineage_id,
                                                                                       std::uint64_t event_id);
  [[nodiscard]] StoreResult<std::vector<LineageEventRecord>> list_lineage_events_after_head(std::string_view lineage_id,
                                                                                            std::uint64_t head);

  // Run invocations.
  [[nodiscard]] StoreResult<RunInvocationRecord> start_run_invocation(const RunInvocationStart& start);
  [[nodiscard]] StoreResult<RunInvocationRecord> complete_run_invocation(std::string_view run_id,
                                                                         const RunInvocationCompletion& completion);
  [[nodiscard]] StoreResult<std::optional<RunInvocationRecord>> run_invocation(std::string_view run_id);
  [[nodiscard]] StoreResult<std::vector<RunInvocationRecord>> list_run_invocations(std::string_view lineage_id);

  // Committed activations.
  [[nodiscard]] StoreResult<CommittedActivationRecord> promote_activation_with_reason(
      std::string_view lineage_id, std::string_view evaluator_digest, std::string_view package_digest,
      bool selected_for_live, const std::optional<std::string>& reason);
  [[nodiscard]] StoreResult<std::optional<CommittedActivationRecord>> committed_activation(std::string_view lineage_id);
  [[nodiscard]] StoreResult<std::optional<CommittedActivationRecord>> selected_activation();

  // Checkpoints. The state is kept as its compact JSON text; the typed forms go through
  // `CheckpointCodec<S>`.
  [[nodiscard]] StoreResult<void> save_checkpoint_json(std::string_view lineage_id, std::string_view evaluator_digest,
                                                       std::uint64_t observation_head, std::string_view revision_digest,
                                                       std::uint32_t schema_version, std::string_view state_json);
  // The newest checkpoint with its state text, undecoded.
  [[nodiscard]] StoreResult<std::optional<StoredCheckpoint<std::string>>> latest_checkpoint_json(
      std::string_view lineage_id, std::string_view evaluator_digest);
  template <typename S>
  [[nodiscard]] StoreResult<void> save_checkpoint(std::string_view lineage_id, std::string_view evaluator_digest,
                                                  std::uint64_t observation_head, std::string_view revision_digest,
                                                  std::uint32_t schema_version, const S& state) {
    auto text = CheckpointCodec<S>::encode(state);
    if (!text) return std::unexpected(ObservationStoreError::serialize_json(text.error()));
    return save_checkpoint_json(lineage_id, evaluator_digest, observation_head, revision_digest, schema_version, *text);
  }
  template <typename S>
  [[nodiscard]] StoreResult<std::optional<StoredCheckpoint<S>>> latest_checkpoint(std::string_view lineage_id,
                                                                                  std::string_view evaluator_digest) {
    auto raw = latest_checkpoint_json(lineage_id, evaluator_digest);
    if (!raw) return std::unexpected(raw.error());
    if (!raw->has_value()) return std::optional<StoredCheckpoint<S>>{};
    auto& r = **raw;
    auto state = CheckpointCodec<S>::decode(r.state);
    if (!state) {
      return std::unexpected(ObservationStoreError::checkpoint_decode(
          std::string(lineage_id), std::string(evaluator_digest), r.observation_head, state.error()));
    }
    return std::optional<StoredCheckpoint<S>>{StoredCheckpoint<S>{r.checkpoint_id, r.lineage_id, r.evaluator_digest,
                                                                  r.observation_head, r.revision_digest,
                                                                  r.schema_version, std::move(*state), r.created_at}};
  }
  [[nodiscard]] StoreResult<std::vector<CheckpointInventoryRow>> checkpoint_inventory_rows();
  [[nodiscard]] StoreResult<CheckpointStorageInventory> checkpoint_inventory();
  [[nodiscard]] StoreResult<CheckpointGcReport> garbage_collect_checkpoints(bool dry_run);

 private:
  ObservationStore(std::filesystem::path path, sqlite::Connection connection)
      : path_(std::move(path)), connection_(std::move(connection)) {}
  [[nodiscard]] static StoreResult<ObservationStore> open_with_options(const std::filesystem::path& database_path);
  [[nodiscard]] StoreResult<StoredObservation> read_recorded_observation(std::string_view lineage_id,
                                                                         std::uint64_t observation_id);

  std::filesystem::path path_;
  sqlite::Connection connection_;
  std::size_t inline_payload_limit_ = kInlinePayloadLimit;
};

// Free functions of the store module.

// Appends inside the caller's open write transaction; the record's head is advanced in place.
[[nodiscard]] StoreResult<std::vector<StoredObservation>> append_observations_in_tx(
    sqlite::Connection& c, LineageRecord& lineage, std::string_view lineage_id,
    const std::vector<Observation>& observations, std::size_t inline_payload_limit, std::string_view imported_at);
std::string payload_digest(std::string_view bytes);
// "sha256:" and the SHA-256 of the value's canonical JSON text.
[[nodiscard]] StoreResult<std::string> canonical_value_digest(const JsonValue& value);

[[nodiscard]] sqlite::Result<LineageRecord> decode_lineage_row(const sqlite::Statement& row);
[[nodiscard]] sqlite::Result<LineageEventRecord> decode_lineage_event_row(const sqlite::Statement& row);
[[nodiscard]] sqlite::Result<RunInvocationRecord> decode_run_invocation_row(const sqlite::Statement& row);
[[nodiscard]] sqlite::Result<CommittedActivationRecord> decode_committed_activation_row(const sqlite::Statement& row);
[[nodiscard]] sqlite::Result<ObservationIdempotencyRecord> decode_observation_idempotency_row(
    const sqlite::Statement& row);

// Observation JSONL.
[[nodiscard]] StoreResult<std::vector<Observation>> parse_observation_jsonl(const std::filesystem::path& file);
// A file's observations with the line (counted from 1) each was read from, for messages that
// name the line of one observation.
struct ObservationJsonl {
  std::vector<Observation> observations;
  std::vector<std::uint64_t> lines;
};
[[nodiscard]] StoreResult<ObservationJsonl> parse_observation_jsonl_lines(const std::filesystem::path& file);
[[nodiscard]] StoreResult<std::vector<Observation>> parse_observation_jsonl_str(std::string_view label,
                                                                                std::string_view text);
[[nodiscard]] StoreResult<std::vector<Observation>> parse_observation_jsonl_internal(std::string_view label,
                                                                                     std::string_view text,
                                                                                     std::string_view path);
[[nodiscard]] StoreResult<std::string> export_observations_jsonl_redacted(const std::vector<Observation>& observations,
                                                                          const RedactionPolicy& policy = {});

// The current time as canonical text (0 when the clock reads before 1970).
std::string store_now_text();

}  // namespace tesmar::shell::store
