// The records every replay returns: the summary (`ReplaySummary`), what changed against the
// state the replay started from (`EvaluationDelta`), the whole result (`EvaluatorReplayResult`)
// and the replay's one error type (`ReplayError`, which keeps the store, mapper and evaluator
// errors it wraps). Written as JSON with keys in declaration order; read back strictly.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/evaluator/error.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/evaluator/runtime.hpp"
#include "shell/evaluator/state.hpp"
#include "shell/mapper/mapper_error.hpp"
#include "shell/store/error.hpp"

namespace tesmar::shell::replay {

namespace json = core::json;
using evaluator::EvaluatorCheckpointState;
using evaluator::EvaluatorRuntimeDiagnostics;
using evaluator::MaterializedContradiction;
using evaluator::MaterializedFact;
using evaluator::ProvenanceEdge;

struct ReplaySummary {
  std::string fixture;
  std::uint64_t observation_count = 0;
  std::uint64_t mapper_run_count = 0;
  std::uint64_t atom_count = 0;
  std::uint64_t fact_count = 0;
  std::uint64_t intent_count = 0;
  std::uint64_t contradiction_count = 0;
  std::uint64_t provenance_edge_count = 0;
  std::uint64_t invariant_violation_count = 0;
  std::uint64_t fact_delta_count = 0;
  std::uint64_t intent_delta_count = 0;
  std::uint64_t contradiction_delta_count = 0;
  std::uint64_t provenance_delta_count = 0;
  std::uint64_t checkpoint_observation_id = 0;
  std::uint64_t replayed_observation_count = 0;
  std::string revision_digest;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const ReplaySummary&, const ReplaySummary&) = default;

  void write_json(json::Writer& w) const;
  std::string to_json(json::Layout layout = json::Layout::Compact) const;
  json::Value to_json_value() const;
  static std::expected<ReplaySummary, json::Error> from_json_value(const json::Value& value);
};

// Items are matched by identity only (fact id, contradiction id, edge key): an item whose
// identity is unchanged is neither added nor removed even when its other fields changed.
struct EvaluationDelta {
  std::vector<MaterializedFact> facts_added;
  std::vector<MaterializedFact> facts_removed;
  std::vector<MaterializedFact> intents_added;
  std::vector<MaterializedFact> intents_removed;
  std::vector<MaterializedContradiction> contradictions_added;
  std::vector<MaterializedContradiction> contradictions_removed;
  std::vector<ProvenanceEdge> provenance_added;
  std::vector<ProvenanceEdge> provenance_removed;
  friend bool operator==(const EvaluationDelta&, const EvaluationDelta&) = default;

  bool empty() const;
  void write_json(json::Writer& w) const;
  std::string to_json(json::Layout layout = json::Layout::Compact) const;
  json::Value to_json_value() const;
  static std::expected<EvaluationDelta, json::Error> from_json_value(const json::Value& value);
};

struct EvaluatorReplayResult {
  ReplaySummary summary;
  EvaluatorCheckpointState state;
  EvaluationDelta delta;
  EvaluatorRuntimeDiagnostics diagnostics;
  friend bool operator==(const EvaluatorReplayResult&, const EvaluatorReplayResult&) = default;

  void write_json(json::Writer& w) const;
  std::string to_json(json::Layout layout = json::Layout::Compact) const;
  json::Value to_json_value() const;
  static std::expected<EvaluatorReplayResult, json::Error> from_json(std::string_view text);
  static std::expected<EvaluatorReplayResult, json::Error> from_json_value(const json::Value& value);
};

// The edge identity of the delta and of canonical dedup: derived id, source kind, source id and
// justification id (empty when absent) joined by ":".
std::string provenance_edge_identity(const ProvenanceEdge& edge);

// What changed from `previous` to `next`, each list in its own state's order.
EvaluationDelta diff_results(const EvaluatorCheckpointState& previous, const EvaluatorCheckpointState& next);

// The replay's failures. Evaluation failures (including helper failures and "failed to encode
// evaluator state: {}") arrive as the evaluator's own error and keep its message.
struct InvalidCheckpointThreshold {
  friend bool operator==(const InvalidCheckpointThreshold&, const InvalidCheckpointThreshold&) = default;
};
struct InvalidObservedAt {
  std::string observation_ref;
  std::string value;
  std::string detail;
  friend bool operator==(const InvalidObservedAt&, const InvalidObservedAt&) = default;
};
struct TooManyObservations {
  friend bool operator==(const TooManyObservations&, const TooManyObservations&) = default;
};

struct ReplayError {
  using Variant =
      std::variant<store::ObservationStoreError, mapper::MapperRuntimeError, evaluator::EvaluatorReplayError,
                   InvalidCheckpointThreshold, InvalidObservedAt, TooManyObservations>;
  Variant error;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(error);
  }
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&error);
  }
};
std::string message(const ReplayError& e);

template <typename T>
using ReplayResult = std::expected<T, ReplayError>;

}  // namespace tesmar::shell::replay
