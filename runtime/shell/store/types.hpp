// The store's row records: what readers of the observation log, the lineages, the event log,
// the run invocations, the committed activations and the checkpoints receive, with their JSON
// forms (keys in declaration order). Shared by the store, the replay and the command layer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/canonical/observation.hpp"
#include "shell/store/core_bridge.hpp"

namespace tesmar::shell::store {

using Observation = core::canonical::Observation;

struct StoredObservation {
  std::string lineage_id;
  std::uint64_t observation_id = 0;
  Observation observation;
  bool operator==(const StoredObservation&) const = default;
};

struct LineageRecord {
  std::string lineage_id;
  std::optional<std::string> parent_lineage_id;
  std::uint64_t forked_observation_id = 0;
  std::uint64_t head_observation_id = 0;
  std::string created_at;
  JsonValue metadata = JsonValue(JsonObject{});
  bool operator==(const LineageRecord&) const = default;
};

struct StoredBlob {
  std::string blob_digest;
  std::string content;
  std::uint64_t byte_len = 0;
};

struct StoredBlobRef {
  std::string blob_digest;
  std::uint64_t byte_len = 0;
};

struct IdempotentObservation {
  Observation observation;
  std::string idempotency_key;
  std::string idempotency_digest;
  std::string idempotency_algorithm = "sha256";
};

struct IdempotentStoredObservation {
  StoredObservation stored_observation;
  bool idempotent_replay = false;
  bool operator==(const IdempotentStoredObservation&) const = default;
};

struct ObservationIdempotencyRecord {
  std::string lineage_id;
  std::string source;
  std::string idempotency_key;
  std::string idempotency_digest;
  std::string idempotency_algorithm;
  std::uint64_t observation_id = 0;
  std::string observation_ref;
  std::string created_at;
  bool tombstone_only = false;
};

struct ObservationImportSummary {
  std::uint64_t imported_count = 0;
  std::uint64_t head_observation_id = 0;
  std::uint64_t blob_payload_count = 0;
};

struct LineageEventRecord {
  std::string lineage_id;
  std::uint64_t event_id = 0;
  std::uint64_t observation_head = 0;
  std::optional<std::string> run_id;
  std::string event_type;
  JsonValue payload;
  std::string created_at;
  bool operator==(const LineageEventRecord&) const = default;
};

struct RunInvocationRecord {
  std::string run_id;
  std::string lineage_id;
  std::string evaluator_digest;
  std::string package_digest;
  std::string mode;
  std::string effect_mode;
  std::uint64_t from_head = 0;
  std::uint64_t to_head = 0;
  std::string status;
  std::uint64_t attempted_effect_count = 0;
  std::uint64_t appended_observation_count = 0;
  std::optional<std::string> error_code;
  std::string started_at;
  std::optional<std::string> completed_at;
  bool operator==(const RunInvocationRecord&) const = default;
};

struct RunInvocationStart {
  std::string run_id;
  std::string lineage_id;
  std::string evaluator_digest;
  std::string package_digest;
  std::string mode;
  std::string effect_mode;
  std::uint64_t from_head = 0;
};

struct RunInvocationCompletion {
  std::uint64_t to_head = 0;
  std::string status;
  std::uint64_t attempted_effect_count = 0;
  std::uint64_t appended_observation_count = 0;
  std::optional<std::string> error_code;
};

struct CommittedActivationRecord {
  std::string lineage_id;
  std::string evaluator_digest;
  std::string package_digest;
  bool selected_for_live = false;
  std::string promoted_at;
  std::optional<std::string> reason;
  bool operator==(const CommittedActivationRecord&) const = default;
};

template <typename S>
struct StoredCheckpoint {
  std::uint64_t checkpoint_id = 0;
  std::string lineage_id;
  std::string evaluator_digest;
  std::uint64_t observation_head = 0;
  std::string revision_digest;
  std::uint32_t schema_version = 0;
  S state{};
  std::string created_at;
};

struct CheckpointInventoryRow {
  std::uint64_t checkpoint_id = 0;
  std::string lineage_id;
  std::string evaluator_digest;
  std::uint64_t observation_head = 0;
  std::uint64_t state_bytes = 0;
};

struct LineageCheckpointInventory {
  std::string lineage_id;
  std::uint64_t checkpoint_count = 0;
  std::uint64_t active_checkpoint_count = 0;
  std::uint64_t disposable_checkpoint_count = 0;
  std::uint64_t checkpoint_bytes = 0;
  std::uint64_t active_checkpoint_bytes = 0;
  std::uint64_t disposable_checkpoint_bytes = 0;
};

struct CheckpointStorageInventory {
  std::vector<LineageCheckpointInventory> lineages;
  std::uint64_t checkpoint_count = 0;
  std::uint64_t active_checkpoint_count = 0;
  std::uint64_t disposable_checkpoint_count = 0;
  std::uint64_t checkpoint_bytes = 0;
  std::uint64_t active_checkpoint_bytes = 0;
  std::uint64_t disposable_checkpoint_bytes = 0;
};

struct CheckpointGcReport {
  std::uint64_t removed_count = 0;
  std::uint64_t removed_bytes = 0;
  std::uint64_t retained_count = 0;
  std::uint64_t retained_bytes = 0;
  bool dry_run = false;
};

struct StorageStats {
  std::uint64_t lineage_count = 0;
  std::uint64_t observation_count = 0;
  std::uint64_t blob_count = 0;
  std::uint64_t inline_payload_bytes = 0;
  std::uint64_t blob_bytes = 0;
  std::uint64_t store_bytes = 0;
};

// JSON forms, compact, keys in the records' declared order.
std::string to_json(const StoredObservation& o);
std::string to_json(const LineageRecord& r);
std::string to_json(const LineageEventRecord& r);
std::string to_json(const RunInvocationRecord& r);
std::string to_json(const CommittedActivationRecord& r);

// Strict readers of the JSON forms (unknown keys ignored; a lineage's metadata must be an object).
[[nodiscard]] std::expected<StoredObservation, core::json::Error> stored_observation_from_json(std::string_view text);
[[nodiscard]] std::expected<LineageRecord, core::json::Error> lineage_record_from_json(std::string_view text);

// Adds with saturation at the largest unsigned 64-bit value.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace tesmar::shell::store
