// The effect ledger: the requests and attempts that the intent lifecycle keeps in an app's
// observation store. Admission (once per admission contract) and blocking, the authority check of
// a lineage's committed activation, the listings, attempt transitions (start, completion with its
// outcome observations in the same transaction, the next attempt of a retry), reconciliation by an
// operator and the replay lookups of recorded receipts and captures. Every operation runs on the
// caller's thread with the caller's store handle; every write is one IMMEDIATE transaction.
// Callers: the intent lifecycle round, the reconcile commands, the server and Studio reads.
// Reading order: this header, records.hpp (requests, attempts and their states), codecs.hpp (the
// row and JSON forms), then admission.cpp and transitions.cpp. attempt_reports.hpp, fact_plane.hpp
// and intent_plane.hpp keep what each evaluation attempt derived, beside the ledger's tables.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/evaluator/records.hpp"
#include "shell/ledger/codecs.hpp"
#include "shell/ledger/records.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::shell::ledger {

using evaluator::MaterializedFact;
using manifest::TesmarResourceConfig;
using store::Observation;
using store::ObservationStore;
using store::StoredObservation;

// ---- admission and authority ---------------------------------------------------------------

// "sha256:" over "effect_admission_identity", a zero byte and [relation, identity value].
[[nodiscard]] StoreResult<std::string> effect_admission_identity(const MaterializedFact& intent,
                                                                 const std::vector<std::string>& identity_keys);
// "sha256:" over [lineage, relation, admission identity, payload digest, capability, resource|null].
std::string effect_request_id(std::string_view lineage_id, std::string_view intent_relation,
                              std::string_view admission_identity, std::string_view payload_digest,
                              const ResolvedIntentCapabilityBinding& binding);

// One intent's request as a round admits it, with its first attempt. The views and references
// are the caller's and need only outlive the call.
struct EffectRequestAdmission {
  std::string_view lineage_id;
  std::string_view evaluator_digest;
  std::uint64_t observation_head = 0;  // the evaluated head whose intents the round admits
  const MaterializedFact& intent;
  const ResolvedIntentCapabilityBinding& binding;
  std::uint64_t ready_at_ms = 0;  // when the first attempt may start
  std::uint64_t first_attempt_admitted_at_ms = 0;
  std::string_view admitted_at;
  const CanonicalValue& normalized_request;
  std::string_view request_digest;
  bool manual_reconcile = false;  // the first attempt's retry class: manual reconcile, else safe auto retry
  std::optional<std::string> idempotency_key;
};

// True when this call inserted the request and its first attempt; false when the admission
// contract was already admitted or blocked.
[[nodiscard]] StoreResult<bool> admit_effect_request(ObservationStore& store, const EffectRequestAdmission& admission);

// True when this call inserted the blocked request (which never gets an attempt).
[[nodiscard]] StoreResult<bool> block_effect_request(ObservationStore& store, std::string_view lineage_id,
                                                     std::string_view evaluator_digest, std::uint64_t observation_head,
                                                     const MaterializedFact& intent,
                                                     const ResolvedIntentCapabilityBinding& binding,
                                                     std::string_view admitted_at, std::string_view request_digest,
                                                     std::string_view blocking_reason);

// The greatest attempted head among the committed attempt reports of (lineage, evaluator), or
// none when there is none: the head of the evaluation whose intents a round admits.
[[nodiscard]] StoreResult<std::optional<std::uint64_t>> latest_committed_attempt_head(
    ObservationStore& store, std::string_view lineage_id, std::string_view evaluator_digest);

// Refuses effects when the lineage's committed activation names another evaluator or package.
[[nodiscard]] StoreResult<void> ensure_effect_authority(ObservationStore& store, std::string_view lineage_id,
                                                        std::string_view evaluator_digest,
                                                        std::string_view package_digest);

// ---- listings ------------------------------------------------------------------------------

// By `admitted_at`, then `request_id`.
[[nodiscard]] StoreResult<std::vector<EffectRequestRecord>> list_effect_requests(ObservationStore& store,
                                                                                 std::string_view lineage_id,
                                                                                 std::string_view evaluator_digest);
// By `attempt_no`.
[[nodiscard]] StoreResult<std::vector<EffectAttemptRecord>> list_effect_attempts(ObservationStore& store,
                                                                                 std::string_view request_id);

// What the effect work of (lineage, evaluator) waits for at `now_ms`: an attempt awaiting an
// operator, a blocked request, an admitted attempt not yet due (of a timer, or of another effect:
// a scheduled retry). One query, whatever the number of requests.
struct PendingEffectWork {
  bool reconcile_required = false;
  bool blocked = false;
  bool timers = false;
  bool retries = false;
  friend bool operator==(const PendingEffectWork&, const PendingEffectWork&) = default;
};
[[nodiscard]] StoreResult<PendingEffectWork> pending_effect_work(ObservationStore& store, std::string_view lineage_id,
                                                                 std::string_view evaluator_digest,
                                                                 std::uint64_t now_ms);

// ---- attempt transitions -------------------------------------------------------------------

[[nodiscard]] StoreResult<std::optional<EffectAttemptWithRequest>> effect_attempt_with_request(
    ObservationStore& store, std::string_view request_id, std::uint32_t attempt_no);

// admitted -> started, guarded inside the update.
[[nodiscard]] StoreResult<EffectAttemptWithRequest> mark_effect_attempt_started(ObservationStore& store,
                                                                                std::string_view request_id,
                                                                                std::uint32_t attempt_no,
                                                                                std::string_view started_at);

struct EffectAttemptCompletion {
  std::string completed_at;
  EffectAttemptState state = EffectAttemptState::Succeeded;
  EffectTerminalKind terminal_kind = EffectTerminalKind::Succeeded;
  std::optional<CanonicalValue> receipt;
  std::optional<llm::LlmCaptureEnvelope> llm_capture;
  std::optional<std::string> error_message;
  std::vector<Observation> outcome_observations;
  std::optional<std::uint64_t> next_ready_at_ms;
  EffectRequestStatus request_status = EffectRequestStatus::Succeeded;
  EffectRetryDecision retry_decision = EffectRetryDecision::Succeeded;
  std::optional<EffectRetryExhaustionReason> exhaustion_reason;
};

// started -> terminal; appends the outcome observations in the same transaction and, with a next
// ready time, admits the next attempt. Answers the number of observations appended.
// An `llm.complete` completion must carry a model capture that belongs to the request (rebuilt
// from the stored binding and normalized request against `resources`, the app's resource
// declarations) and whose outcome observation is among those appended, unless it is the crash
// recovery of an attempt that was started but never completed.
[[nodiscard]] StoreResult<std::size_t> complete_effect_attempt(ObservationStore& store, std::string_view request_id,
                                                               std::uint32_t attempt_no,
                                                               const TesmarResourceConfig& resources,
                                                               const EffectAttemptCompletion& completion);
[[nodiscard]] StoreResult<std::size_t> complete_effect_attempt_success(
    ObservationStore& store, std::string_view request_id, std::uint32_t attempt_no, std::string_view completed_at,
    const TesmarResourceConfig& resources, const std::optional<CanonicalValue>& receipt,
    const std::optional<llm::LlmCaptureEnvelope>& llm_capture, const std::vector<Observation>& outcome_observations);

// `state` is Admitted or Started; the ready bound is inclusive. Ordered by ready time, request
// id, attempt number.
[[nodiscard]] StoreResult<std::vector<EffectAttemptWithRequest>> list_effect_attempts_by_state(
    ObservationStore& store, std::string_view lineage_id, std::string_view evaluator_digest, EffectAttemptState state,
    std::optional<std::uint64_t> ready_bound_ms, std::optional<std::size_t> limit);
[[nodiscard]] StoreResult<std::vector<EffectAttemptWithRequest>> list_ready_effect_attempts(
    ObservationStore& store, std::string_view lineage_id, std::string_view evaluator_digest, std::uint64_t now_ms,
    std::size_t limit);

// ---- reconciliation ------------------------------------------------------------------------

[[nodiscard]] StoreResult<std::vector<EffectAttemptWithRequest>> list_reconcile_required_effect_attempts(
    ObservationStore& store);
[[nodiscard]] StoreResult<std::optional<EffectAttemptWithRequest>> reconcile_required_effect_attempt(
    ObservationStore& store, std::string_view request_id, std::uint32_t attempt_no);
// Records the operator's resolution with its decision observation in one transaction.
[[nodiscard]] StoreResult<StoredObservation> resolve_reconcile_required_effect_attempt(
    ObservationStore& store, std::string_view request_id, std::uint32_t attempt_no,
    EffectReconcileResolution resolution, std::string_view reconciled_at, std::uint64_t ready_at_ms,
    const Observation& decision);

// ---- replay lookups ------------------------------------------------------------------------

// The newest receipt recorded for a request digest under a capability, across the whole store.
[[nodiscard]] StoreResult<std::optional<CanonicalValue>> effect_receipt_for_request_digest(
    ObservationStore& store, TesmarEffectCapability capability, std::string_view request_digest);
// The newest `http.fetch` receipt that has the shape of an HTTP capture (an object with
// "captured_at", "request" and "response"), as its JSON value.
[[nodiscard]] StoreResult<std::optional<core::json::Value>> http_capture_json_for_request_digest(
    ObservationStore& store, std::string_view request_digest);
// The newest model capture for one replay identity.
[[nodiscard]] StoreResult<std::optional<llm::LlmCaptureEnvelope>> llm_capture_for_replay_identity(
    ObservationStore& store, std::string_view lineage_id, std::string_view evaluator_digest,
    std::uint64_t observation_head, std::string_view request_digest);
// The same among attempts that ended as succeeded only. A retry exists because earlier attempts
// failed: it calls again instead of replaying the failure they recorded.
[[nodiscard]] StoreResult<std::optional<llm::LlmCaptureEnvelope>> succeeded_llm_capture_for_replay_identity(
    ObservationStore& store, std::string_view lineage_id, std::string_view evaluator_digest,
    std::uint64_t observation_head, std::string_view request_digest);

}  // namespace tesmar::shell::ledger
