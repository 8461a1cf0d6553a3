// Reconciliation: attempts that wait for an operator, and the operator's resolution recorded with
// its decision observation in one transaction.

#include "core/error/try.hpp"
#include "shell/ledger/ledger_internal.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::ledger {

using store::sql_access::begin_write;
using store::sql_access::commit;
using store::sql_access::to_sql_int;

StoreResult<std::vector<EffectAttemptWithRequest>> list_reconcile_required_effect_attempts(ObservationStore& store) {
  auto st = TESMAR_TRY(store.connection().prepare(
      detail::joined_select() +
      " WHERE a.state = ?1 ORDER BY COALESCE(a.terminal_at, a.started_at, a.admitted_at) ASC, r.request_id ASC, "
      "a.attempt_no ASC"));
  TESMAR_TRY(st.bind_text(1, text(EffectAttemptState::ReconcileRequired)));
  return detail::read_joined_rows(st);
}

StoreResult<std::optional<EffectAttemptWithRequest>> reconcile_required_effect_attempt(ObservationStore& store,
                                                                                       std::string_view request_id,
                                                                                       std::uint32_t attempt_no) {
  auto joined = TESMAR_TRY(effect_attempt_with_request(store, request_id, attempt_no));
  if (joined && joined->attempt.state != EffectAttemptState::ReconcileRequired) joined.reset();
  return joined;
}

StoreResult<StoredObservation> resolve_reconcile_required_effect_attempt(
    ObservationStore& store, std::string_view request_id, std::uint32_t attempt_no,
    EffectReconcileResolution resolution, std::string_view reconciled_at, std::uint64_t ready_at_ms,
    const Observation& decision) {
  const auto wrong_state = [&] {
    return ObservationStoreError::make(ObservationStoreError::Kind::UnexpectedEffectAttemptState,
                                       {std::string(request_id), std::to_string(attempt_no),
                                        std::string(text(EffectAttemptState::ReconcileRequired))});
  };
  auto joined = TESMAR_TRY(effect_attempt_with_request(store, request_id, attempt_no));
  if (!joined) {
    return std::unexpected(ObservationStoreError::make(ObservationStoreError::Kind::UnknownEffectAttempt,
                                                       {std::string(request_id), std::to_string(attempt_no)}));
  }
  if (joined->attempt.state != EffectAttemptState::ReconcileRequired) return std::unexpected(wrong_state());
  const auto& lineage_id = joined->request.lineage_id;
  auto lineage = TESMAR_TRY(store.lineage_optional(lineage_id));
  if (!lineage) return std::unexpected(ObservationStoreError::unknown_lineage(lineage_id));

  auto& c = store.connection();
  auto tx = TESMAR_TRY(begin_write(c));
  // The head is read again under the write lock: ids derived from an earlier read could have been
  // taken by another writer meanwhile.
  lineage = TESMAR_TRY(store.lineage_optional(lineage_id));
  if (!lineage) return std::unexpected(ObservationStoreError::unknown_lineage(lineage_id));
  auto stored = TESMAR_TRY(store::append_observations_in_tx(c, *lineage, lineage_id, {decision},
                                                            store.inline_payload_limit(), reconciled_at));
  if (stored.empty()) {
    return std::unexpected(ObservationStoreError::missing_stored_observation(lineage_id, decision.ref));
  }
  StoredObservation recorded = stored.back();
  const auto observation_id = TESMAR_TRY(to_sql_int(recorded.observation_id));
  const bool retry = resolution == EffectReconcileResolution::Retry;
  std::int64_t ready = 0;
  if (retry) ready = TESMAR_TRY(to_sql_int(ready_at_ms));

  EffectAttemptState new_state = EffectAttemptState::Succeeded;
  EffectRequestStatus new_status = EffectRequestStatus::Succeeded;
  if (resolution == EffectReconcileResolution::Failed) {
    new_state = EffectAttemptState::Failed;
    new_status = EffectRequestStatus::Failed;
  } else if (retry) {
    new_state = EffectAttemptState::RetryScheduled;
    new_status = EffectRequestStatus::Admitted;
  }
  const auto decision_text = capabilities::text(EffectRetryDecision::ManualReconcileRetryScheduled);

  auto st = TESMAR_TRY(c.prepare(
      "UPDATE effect_attempts SET state = ?1, reconcile_resolution = ?2, reconciled_at = ?3, "
      "reconcile_observation_id = ?4, retry_decision = ?5, next_retry_ready_at_ms = ?6, retry_scheduled_at = ?7 "
      "WHERE request_id = ?8 AND attempt_no = ?9 AND state = ?10"));
  TESMAR_TRY(st.bind_text(1, text(new_state)));
  TESMAR_TRY(st.bind_text(2, text(resolution)));
  TESMAR_TRY(st.bind_text(3, reconciled_at));
  TESMAR_TRY(st.bind_int64(4, observation_id));
  if (retry) {
    TESMAR_TRY(st.bind_text(5, decision_text));
    TESMAR_TRY(st.bind_int64(6, ready));
    TESMAR_TRY(st.bind_text(7, reconciled_at));
  } else {
    TESMAR_TRY(st.bind_null(5));
    TESMAR_TRY(st.bind_null(6));
    TESMAR_TRY(st.bind_null(7));
  }
  TESMAR_TRY(st.bind_text(8, request_id));
  TESMAR_TRY(st.bind_int64(9, attempt_no));
  TESMAR_TRY(st.bind_text(10, text(EffectAttemptState::ReconcileRequired)));
  TESMAR_TRY(st.run());
  // Another resolution got there first: roll back, keeping no decision observation.
  if (c.changes() == 0) return std::unexpected(wrong_state());

  auto req = TESMAR_TRY(c.prepare(
      "UPDATE effect_requests SET status = ?1, updated_at = ?2, retry_decision = ?3, next_retry_ready_at_ms = ?4, "
      "retry_scheduled_at = ?5 WHERE request_id = ?6"));
  TESMAR_TRY(req.bind_text(1, text(new_status)));
  TESMAR_TRY(req.bind_text(2, reconciled_at));
  if (retry) {
    TESMAR_TRY(req.bind_text(3, decision_text));
    TESMAR_TRY(req.bind_int64(4, ready));
    TESMAR_TRY(req.bind_text(5, reconciled_at));
  } else {
    TESMAR_TRY(req.bind_null(3));
    TESMAR_TRY(req.bind_null(4));
    TESMAR_TRY(req.bind_null(5));
  }
  TESMAR_TRY(req.bind_text(6, request_id));
  TESMAR_TRY(req.run());
  if (retry) {
    TESMAR_TRY(detail::insert_next_attempt(c, joined->attempt, reconciled_at, ready,
                                           EffectRetryDecision::ManualReconcileRetryScheduled));
  }
  TESMAR_TRY(commit(tx));
  return recorded;
}

}  // namespace tesmar::shell::ledger
