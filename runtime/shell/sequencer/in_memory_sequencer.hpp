// The sequencer: the single writer that orders a lineage's observations, stamps their times,
// numbers them and keeps the lineage's committed activation. `SequencerBackend` is its interface;
// `InMemorySequencer` keeps everything in process memory for the life of its owner (used by the
// managed-cloud readiness canary). Unlike the SQLite store it refuses observations that carry
// their own time: every observation is stamped with the current time, never going backwards
// within a time-anchor period.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/store/types.hpp"

namespace tesmar::shell::sequencer {

using store::JsonValue;
using store::Observation;
using store::StoredObservation;

struct SequencerError {
  enum class Kind {
    UnknownLineage,
    EmptyAppend,
    HeadMismatch,
    ActivationFenceMismatch,
    InvalidRange,
    ObservedAtNotAllowed,
    InvalidTime,
    IdempotencyConflict,
  };
  Kind kind = Kind::UnknownLineage;
  std::string lineage_id;
  std::string detail;  // the ref, the parser's message, or the range problem
  std::uint64_t expected_head = 0;
  std::uint64_t current_head = 0;
  std::string source;  // idempotency source
  std::string key;     // idempotency key
};

std::string message(const SequencerError& e);

struct LineageSequencerRecord {
  std::string lineage_id;
  std::string created_at;
  std::uint64_t head_observation_id = 0;
  std::optional<std::string> parent_lineage_id;
  std::uint64_t forked_observation_id = 0;
  std::uint64_t record_marker = 0;
  std::map<std::string, JsonValue> metadata;
  bool operator==(const LineageSequencerRecord&) const = default;
};

struct CommittedSequencerActivation {
  std::string lineage_id;
  std::string evaluator_digest;
  std::string package_digest;
  std::string committed_at;
  std::optional<std::string> reason;
  std::uint64_t activation_epoch = 0;
  bool selected = false;
  bool operator==(const CommittedSequencerActivation&) const = default;
};

struct PromoteActivationRequest {
  std::string lineage_id;
  std::string evaluator_digest;
  std::string package_digest;
  std::optional<std::pair<std::string, std::string>> expected_activation;  // (evaluator, package)
  std::string reason;
  bool selected = false;
};

struct SequencerIdempotencyKey {
  std::string idempotency_source;
  std::string idempotency_key;
  std::string digest;
  std::string request_fingerprint;  // carried, not used by this backend
};

struct OwnershipFence {
  std::string owner;
  std::string lease;
  std::uint64_t epoch = 0;
};

struct AppendObservationsRequest {
  std::string lineage_id;
  std::vector<Observation> observations;
  std::optional<SequencerIdempotencyKey> idempotency;
  std::optional<OwnershipFence> fence;  // no lineage owners are recorded here: no effect
  std::uint64_t expected_head = 0;
};

struct AppendObservationsReceipt {
  std::string lineage_id;
  std::vector<StoredObservation> observations;
  std::uint64_t previous_head = 0;
  std::uint64_t head = 0;
  std::uint64_t record_marker = 0;
  bool idempotent_replay = false;
  bool sequenced = true;
  bool operator==(const AppendObservationsReceipt&) const = default;
};

struct ReadObservationRangeRequest {
  std::optional<std::uint64_t> at_head;
  std::string lineage_id;
  std::uint64_t from = 0;
  std::uint64_t limit = 0;
};

struct ReadObservationRangeReceipt {
  std::string lineage_id;
  std::vector<StoredObservation> observations;
  std::uint64_t read_head = 0;
  std::uint32_t read_mode = 0;  // 1: at the requested head, 2: at the current head
};

template <typename T>
using SequencerResult = std::expected<T, SequencerError>;

class SequencerBackend {
 public:
  virtual ~SequencerBackend() = default;
  [[nodiscard]] virtual SequencerResult<LineageSequencerRecord> ensure_lineage(const std::string& lineage_id) = 0;
  [[nodiscard]] virtual SequencerResult<CommittedSequencerActivation> promote_activation(
      const PromoteActivationRequest& r) = 0;
  [[nodiscard]] virtual SequencerResult<AppendObservationsReceipt> append_observations(
      const AppendObservationsRequest& r) = 0;
  [[nodiscard]] virtual SequencerResult<ReadObservationRangeReceipt> read_observation_range(
      const ReadObservationRangeRequest& r) = 0;
};

class InMemorySequencer : public SequencerBackend {
 public:
  // `now` gives the current time as canonical UTC text; the system clock by default.
  explicit InMemorySequencer(std::function<std::string()> now = {});

  [[nodiscard]] SequencerResult<LineageSequencerRecord> ensure_lineage(const std::string& lineage_id) override;
  [[nodiscard]] SequencerResult<CommittedSequencerActivation> promote_activation(
      const PromoteActivationRequest& r) override;
  [[nodiscard]] SequencerResult<AppendObservationsReceipt> append_observations(
      const AppendObservationsRequest& r) override;
  [[nodiscard]] SequencerResult<ReadObservationRangeReceipt> read_observation_range(
      const ReadObservationRangeRequest& r) override;

 private:
  struct IdempotencyReplay {
    std::string digest;
    AppendObservationsReceipt receipt;
  };
  struct InMemoryLineage {
    LineageSequencerRecord record;
    std::vector<StoredObservation> observations;
    std::optional<CommittedSequencerActivation> activation;
    std::map<std::pair<std::string, std::string>, IdempotencyReplay> idempotency_replays;
    std::uint64_t activation_epoch = 0;
  };
  std::function<std::string()> now_;
  std::map<std::string, InMemoryLineage> lineages_;
};

}  // namespace tesmar::shell::sequencer
