// The results of manual effect reconciliation and contradiction resolution, as the command layer
// and a running session return them. Enumerations of the effect ledger travel as their names.
// Observations are carried as the JSON their store writes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/ledger/records.hpp"

namespace tesmar::shell::inspection {

// A flat view of one effect attempt waiting for manual reconciliation, with its request.
struct ReconcileAttemptSummary {
  std::string attempt_id;
  std::string request_id;
  std::uint32_t attempt_no = 0;
  std::string lineage_id;
  std::string evaluator_digest;
  std::uint64_t observation_head = 0;
  std::optional<std::string> prompt_bundle_digest;
  std::string intent_relation;
  std::string capability;
  std::optional<std::string> resource_name;
  std::string request_status;
  std::string effect_state;
  std::optional<std::string> terminal_kind;
  std::string request_digest;
  std::string retry_class;
  std::string retry_policy_id;
  std::string retry_policy_digest;
  std::uint64_t first_attempt_admitted_at_ms = 0;
  std::optional<std::string> retry_decision;
  std::optional<std::uint64_t> next_retry_ready_at_ms;
  std::optional<std::string> retry_scheduled_at;
  std::optional<std::string> retry_exhaustion_reason;
  std::optional<std::string> idempotency_key;
  core::json::Value normalized_request;
  std::optional<std::string> error_message;
  std::string admitted_at;
  std::optional<std::string> started_at;
  std::optional<std::string> terminal_at;
  friend bool operator==(const ReconcileAttemptSummary&, const ReconcileAttemptSummary&) = default;
  // Members in record order.
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
};
void write_json(core::json::Writer& w, const ReconcileAttemptSummary& r);
[[nodiscard]] std::expected<ReconcileAttemptSummary, core::json::Error> reconcile_attempt_summary_from_json_value(
    const core::json::Value& v);
[[nodiscard]] std::expected<ReconcileAttemptSummary, core::json::Error> reconcile_attempt_summary_from_json(
    std::string_view text);

// The outcome of resolving a reconcile-required attempt.
struct ReconcileResolutionCommit {
  std::string attempt_id;
  std::string request_id;
  std::uint32_t attempt_no = 0;
  std::string resolution;
  std::string resulting_effect_state;
  std::string resulting_request_status;
  std::optional<std::string> next_attempt_id;
  core::json::Value stored_observation;
  friend bool operator==(const ReconcileResolutionCommit&, const ReconcileResolutionCommit&) = default;
  // Members in record order.
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
};
void write_json(core::json::Writer& w, const ReconcileResolutionCommit& r);
[[nodiscard]] std::expected<ReconcileResolutionCommit, core::json::Error> reconcile_resolution_commit_from_json_value(
    const core::json::Value& v);
[[nodiscard]] std::expected<ReconcileResolutionCommit, core::json::Error> reconcile_resolution_commit_from_json(
    std::string_view text);

// The observation that would record a contradiction decision; nothing is stored.
struct ContradictionResolutionPreview {
  std::string lineage_id;
  std::string contradiction_id;
  std::string decision;
  std::optional<std::string> note;
  core::json::Value observation;
  friend bool operator==(const ContradictionResolutionPreview&, const ContradictionResolutionPreview&) = default;
  // Members in record order.
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
};
void write_json(core::json::Writer& w, const ContradictionResolutionPreview& r);
[[nodiscard]] std::expected<ContradictionResolutionPreview, core::json::Error>
contradiction_resolution_preview_from_json_value(const core::json::Value& v);
[[nodiscard]] std::expected<ContradictionResolutionPreview, core::json::Error>
contradiction_resolution_preview_from_json(std::string_view text);

// The stored observation that records a contradiction decision.
struct ContradictionResolutionCommit {
  std::string lineage_id;
  std::string contradiction_id;
  std::string decision;
  std::optional<std::string> note;
  core::json::Value stored_observation;
  friend bool operator==(const ContradictionResolutionCommit&, const ContradictionResolutionCommit&) = default;
  // Members in record order.
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
};
void write_json(core::json::Writer& w, const ContradictionResolutionCommit& r);
[[nodiscard]] std::expected<ContradictionResolutionCommit, core::json::Error>
contradiction_resolution_commit_from_json_value(const core::json::Value& v);
[[nodiscard]] std::expected<ContradictionResolutionCommit, core::json::Error> contradiction_resolution_commit_from_json(
    std::string_view text);

// The summary of an attempt with its request. The prompt bundle digest comes from the attempt's
// model capture when it has one, else from a non-blank "prompt_bundle_digest" text at the top of
// its normalized request (copied untrimmed). Never fails.
ReconcileAttemptSummary reconcile_attempt_summary_from(ledger::EffectAttemptWithRequest item);

}  // namespace tesmar::shell::inspection
