// Attempt transitions: start, completion with its outcome observations, the next attempt of a
// retry, and the reads that drive them (by state, ready, one attempt), plus the general listings.

#include <limits>

#include "core/error/try.hpp"
#include "core/json/writer.hpp"
#include "shell/ledger/ledger_internal.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::ledger {

using store::sql_access::begin_write;
using store::sql_access::commit;
using store::sql_access::to_sql_int;

namespace {
ObservationStoreError unexpected_state(std::string_view request_id, std::uint32_t attempt_no, EffectAttemptState s) {
  return ObservationStoreError::make(ObservationStoreError::Kind::UnexpectedEffectAttemptState,
                                     {std::string(request_id), std::to_string(attempt_no), std::string(text(s))});
}
ObservationStoreError unknown_attempt(std::string_view request_id, std::uint32_t attempt_no) {
  return ObservationStoreError::make(ObservationStoreError::Kind::UnknownEffectAttempt,
                                     {std::string(request_id), std::to_string(attempt_no)});
}
ObservationStoreError invalid_capture(std::string_view request_id, std::uint32_t attempt_no, std::string m) {
  return ObservationStoreError::make(ObservationStoreError::Kind::InvalidLlmCapture,
                                     {std::string(request_id), std::to_string(attempt_no), std::move(m)});
}
}  // namespace

namespace detail {

std::string joined_select() {
  std::string sql = "SELECT ";
  sql += kRequestColumnsR;
  sql += ", ";
  sql += kAttemptColumnsA;
  sql += " FROM effect_attempts a JOIN effect_requests r ON r.request_id = a.request_id";
  return sql;
}

StoreResult<std::vector<EffectAttemptWithRequest>> read_joined_rows(sqlite::Statement& st) {
  std::vector<EffectAttemptWithRequest> out;
  while (TESMAR_TRY(st.step())) {
    auto r = TESMAR_TRY(read_effect_request_tuple(st, 0));
    auto a = TESMAR_TRY(read_effect_attempt_tuple(st, 24));
    out.push_back(TESMAR_TRY(decode_effect_pair_tuple(r, a)));
  }
  return out;
}

StoreResult<void> insert_next_attempt(sqlite::Connection& c, const EffectAttemptRecord& previous,
                                      std::string_view scheduled_at, std::int64_t ready_at_ms,
                                      EffectRetryDecision decision) {
  // Saturates: the largest number collides with the existing row and the insert fails.
  const std::uint32_t next =
      previous.attempt_no == std::numeric_limits<std::uint32_t>::max() ? previous.attempt_no : previous.attempt_no + 1;
  auto st = TESMAR_TRY(c.prepare(
      "INSERT INTO effect_attempts (request_id, attempt_no, state, admitted_at, ready_at_ms, request_digest, "
      "retry_class, retry_policy_id, retry_policy_digest, retry_policy_json, first_attempt_admitted_at_ms, "
      "retry_decision, next_retry_ready_at_ms, retry_scheduled_at, idempotency_key, normalized_request_json, "
      "appended_observation_ids_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
      "?16, ?17)"));
  const auto first_ms = TESMAR_TRY(to_sql_int(previous.first_attempt_admitted_at_ms));
  TESMAR_TRY(st.bind_text(1, previous.request_id));
  TESMAR_TRY(st.bind_int64(2, next));
  TESMAR_TRY(st.bind_text(3, text(EffectAttemptState::Admitted)));
  TESMAR_TRY(st.bind_text(4, scheduled_at));
  TESMAR_TRY(st.bind_int64(5, ready_at_ms));
  TESMAR_TRY(st.bind_text(6, previous.request_digest));
  TESMAR_TRY(st.bind_text(7, text(previous.retry_class)));
  TESMAR_TRY(st.bind_text(8, previous.retry_policy_id));
  TESMAR_TRY(st.bind_text(9, previous.retry_policy_digest));
  TESMAR_TRY(st.bind_text(10, previous.retry_policy.canonical_json()));
  TESMAR_TRY(st.bind_int64(11, first_ms));
  TESMAR_TRY(st.bind_text(12, capabilities::text(decision)));
  TESMAR_TRY(st.bind_int64(13, ready_at_ms));
  TESMAR_TRY(st.bind_text(14, scheduled_at));
  TESMAR_TRY(st.bind_optional_text(15, previous.idempotency_key));
  TESMAR_TRY(st.bind_text(16, core::canonical::canonical_text(previous.normalized_request)));
  TESMAR_TRY(st.bind_text(17, "[]"));
  TESMAR_TRY(st.run());
  return {};
}

}  // namespace detail

StoreResult<std::vector<EffectRequestRecord>> list_effect_requests(ObservationStore& store, std::string_view lineage_id,
                                                                   std::string_view evaluator_digest) {
  std::string sql = "SELECT ";
  sql += kRequestColumns;
  sql +=
      " FROM effect_requests WHERE lineage_id = ?1 AND evaluator_digest = ?2 ORDER BY admitted_at ASC, "
      "request_id ASC";
  auto st = TESMAR_TRY(store.connection().prepare(sql));
  TESMAR_TRY(st.bind_text(1, lineage_id));
  TESMAR_TRY(st.bind_text(2, evaluator_digest));
  std::vector<EffectRequestRecord> out;
  while (TESMAR_TRY(st.step())) {
    auto t = TESMAR_TRY(read_effect_request_tuple(st));
    out.push_back(TESMAR_TRY(decode_effect_request_tuple(t)));
  }
  return out;
}

StoreResult<std::vector<EffectAttemptRecord>> list_effect_attempts(ObservationStore& store,
                                                                   std::string_view request_id) {
  std::string sql = "SELECT ";
  sql += kAttemptColumns;
  sql += " FROM effect_attempts WHERE request_id = ?1 ORDER BY attempt_no ASC";
  auto st = TESMAR_TRY(store.connection().prepare(sql));
  TESMAR_TRY(st.bind_text(1, request_id));
  std::vector<EffectAttemptRecord> out;
  while (TESMAR_TRY(st.step())) {
    auto t = TESMAR_TRY(read_effect_attempt_tuple(st));
    out.push_back(TESMAR_TRY(decode_effect_attempt_tuple(t)));
  }
  return out;
}

StoreResult<std::optional<EffectAttemptWithRequest>> effect_attempt_with_request(ObservationStore& store,
                                                                                 std::string_view request_id,
                                                                                 std::uint32_t attempt_no) {
  auto st =
      TESMAR_TRY(store.connection().cached(detail::joined_select() + " WHERE a.request_id = ?1 AND a.attempt_no = ?2"));
  TESMAR_TRY(st->bind_text(1, request_id));
  TESMAR_TRY(st->bind_int64(2, attempt_no));
  if (!TESMAR_TRY(st->step())) return std::optional<EffectAttemptWithRequest>{};
  auto r = TESMAR_TRY(read_effect_request_tuple(*st, 0));
  auto a = TESMAR_TRY(read_effect_attempt_tuple(*st, 24));
  return std::optional<EffectAttemptWithRequest>{TESMAR_TRY(decode_effect_pair_tuple(r, a))};
}

StoreResult<EffectAttemptWithRequest> mark_effect_attempt_started(ObservationStore& store, std::string_view request_id,
                                                                  std::uint32_t attempt_no,
                                                                  std::string_view started_at) {
  auto& c = store.connection();
  {
    auto tx = TESMAR_TRY(begin_write(c));
    auto st =
        TESMAR_TRY(c.cached("UPDATE effect_attempts SET state = ?1, started_at = ?2 WHERE request_id = ?3 AND "
                            "attempt_no = ?4 AND state = ?5"));
    TESMAR_TRY(st->bind_text(1, text(EffectAttemptState::Started)));
    TESMAR_TRY(st->bind_text(2, started_at));
    TESMAR_TRY(st->bind_text(3, request_id));
    TESMAR_TRY(st->bind_int64(4, attempt_no));
    TESMAR_TRY(st->bind_text(5, text(EffectAttemptState::Admitted)));
    TESMAR_TRY(st->run());
    if (c.changes() == 0)
      return std::unexpected(unexpected_state(request_id, attempt_no, EffectAttemptState::Admitted));
    auto req = TESMAR_TRY(c.cached("UPDATE effect_requests SET status = ?1, updated_at = ?2 WHERE request_id = ?3"));
    TESMAR_TRY(req->bind_text(1, text(EffectRequestStatus::Started)));
    TESMAR_TRY(req->bind_text(2, started_at));
    TESMAR_TRY(req->bind_text(3, request_id));
    TESMAR_TRY(req->run());
    TESMAR_TRY(commit(tx));
  }
  auto joined = TESMAR_TRY(effect_attempt_with_request(store, request_id, attempt_no));
  if (!joined) return std::unexpected(unknown_attempt(request_id, attempt_no));
  return std::move(*joined);
}

namespace {

// The capture column text, or none; refuses a capture that breaks the model-capture contract.
StoreResult<std::optional<std::string>> checked_capture(const EffectAttemptWithRequest& joined,
                                                        const TesmarResourceConfig& resources,
                                                        const EffectAttemptCompletion& completion) {
  const auto& request_id = joined.attempt.request_id;
  const auto attempt_no = joined.attempt.attempt_no;
  if (joined.request.binding.capability != TesmarEffectCapability::LlmComplete) {
    if (completion.llm_capture) {
      return std::unexpected(
          invalid_capture(request_id, attempt_no, "only llm.complete attempts may persist an llm capture envelope"));
    }
    return std::optional<std::string>{};
  }
  // An attempt interrupted before its outcome was recorded has no exchange to keep: recovery
  // closes it without one, so that it never blocks later rounds of its lineage.
  if (!completion.llm_capture && completion.terminal_kind == EffectTerminalKind::CrashRecovered &&
      completion.state != EffectAttemptState::Succeeded) {
    return std::optional<std::string>{};
  }
  if (!completion.llm_capture) {
    return std::unexpected(
        invalid_capture(request_id, attempt_no, "llm.complete attempts must persist an llm capture envelope"));
  }
  const auto& capture = *completion.llm_capture;
  auto expected = llm::LlmRequestEnvelope::from_prepared_request(joined.request.binding, resources,
                                                                 joined.attempt.normalized_request);
  if (!expected) return std::unexpected(invalid_capture(request_id, attempt_no, llm::message(expected.error())));
  if (auto ok = capture.validate_against_request(*expected); !ok) {
    return std::unexpected(invalid_capture(request_id, attempt_no, llm::message(ok.error())));
  }
  bool appended = false;
  for (const auto& o : completion.outcome_observations) appended = appended || capture.outcome_observation == o;
  if (!appended) {
    return std::unexpected(invalid_capture(request_id, attempt_no,
                                           "capture.outcome_observation must be appended in the same effect outcome"));
  }
  return std::optional<std::string>{capture.to_json()};
}

}  // namespace

StoreResult<std::size_t> complete_effect_attempt(ObservationStore& store, std::string_view request_id,
                                                 std::uint32_t attempt_no, const TesmarResourceConfig& resources,
                                                 const EffectAttemptCompletion& completion) {
  auto joined = TESMAR_TRY(effect_attempt_with_request(store, request_id, attempt_no));
  if (!joined) return std::unexpected(unknown_attempt(request_id, attempt_no));
  if (joined->attempt.state != EffectAttemptState::Started) {
    return std::unexpected(unexpected_state(request_id, attempt_no, EffectAttemptState::Started));
  }
  std::optional<std::string> receipt_json;
  if (completion.receipt) receipt_json = core::canonical::canonical_text(*completion.receipt);
  auto capture_json = TESMAR_TRY(checked_capture(*joined, resources, completion));
  const auto& lineage_id = joined->request.lineage_id;
  auto lineage = TESMAR_TRY(store.lineage_optional(lineage_id));
  if (!lineage) return std::unexpected(ObservationStoreError::unknown_lineage(lineage_id));
  std::optional<std::int64_t> next_ready;
  if (completion.next_ready_at_ms) next_ready = TESMAR_TRY(to_sql_int(*completion.next_ready_at_ms));

  auto& c = store.connection();
  auto tx = TESMAR_TRY(begin_write(c));
  // The head is read again under the write lock: ids derived from an earlier read could have been
  // taken by another writer meanwhile.
  lineage = TESMAR_TRY(store.lineage_optional(lineage_id));
  if (!lineage) return std::unexpected(ObservationStoreError::unknown_lineage(lineage_id));
  auto stored = TESMAR_TRY(store::append_observations_in_tx(c, *lineage, lineage_id, completion.outcome_observations,
                                                            store.inline_payload_limit(), completion.completed_at));
  core::json::Array ids;
  for (const auto& s : stored) ids.emplace_back(s.observation_id);
  const std::string ids_json = core::json::write_compact(core::json::Value(std::move(ids)));
  std::optional<std::string> reason;
  if (completion.exhaustion_reason) reason = std::string(capabilities::ledger_text(*completion.exhaustion_reason));
  const std::string decision(capabilities::text(completion.retry_decision));

  // The started state is checked again inside the write: of two completions racing on one
  // attempt only one may append its outcome.
  auto st = TESMAR_TRY(c.cached(
      "UPDATE effect_attempts SET state = ?1, terminal_at = ?2, terminal_kind = ?3, receipt_json = ?4, "
      "error_message = ?5, appended_observation_ids_json = ?6, llm_capture_json = ?7, retry_decision = ?8, "
      "next_retry_ready_at_ms = ?9, retry_scheduled_at = ?10, retry_exhaustion_reason = ?11 WHERE request_id = ?12 "
      "AND attempt_no = ?13 AND state = ?14"));
  TESMAR_TRY(st->bind_text(1, text(completion.state)));
  TESMAR_TRY(st->bind_text(2, completion.completed_at));
  TESMAR_TRY(st->bind_text(3, text(completion.terminal_kind)));
  TESMAR_TRY(st->bind_optional_text(4, receipt_json));
  TESMAR_TRY(st->bind_optional_text(5, completion.error_message));
  TESMAR_TRY(st->bind_text(6, ids_json));
  TESMAR_TRY(st->bind_optional_text(7, capture_json));
  TESMAR_TRY(st->bind_text(8, decision));
  if (next_ready) {
    TESMAR_TRY(st->bind_int64(9, *next_ready));
  } else {
    TESMAR_TRY(st->bind_null(9));
  }
  TESMAR_TRY(st->bind_text(10, completion.completed_at));
  TESMAR_TRY(st->bind_optional_text(11, reason));
  TESMAR_TRY(st->bind_text(12, request_id));
  TESMAR_TRY(st->bind_int64(13, attempt_no));
  TESMAR_TRY(st->bind_text(14, text(EffectAttemptState::Started)));
  TESMAR_TRY(st->run());
  if (c.changes() == 0) return std::unexpected(unexpected_state(request_id, attempt_no, EffectAttemptState::Started));

  auto req = TESMAR_TRY(c.cached(
      "UPDATE effect_requests SET status = ?1, updated_at = ?2, retry_decision = ?3, next_retry_ready_at_ms = ?4, "
      "retry_scheduled_at = ?5, retry_exhaustion_reason = ?6 WHERE request_id = ?7"));
  TESMAR_TRY(req->bind_text(1, text(completion.request_status)));
  TESMAR_TRY(req->bind_text(2, completion.completed_at));
  TESMAR_TRY(req->bind_text(3, decision));
  if (next_ready) {
    TESMAR_TRY(req->bind_int64(4, *next_ready));
  } else {
    TESMAR_TRY(req->bind_null(4));
  }
  TESMAR_TRY(req->bind_text(5, completion.completed_at));
  TESMAR_TRY(req->bind_optional_text(6, reason));
  TESMAR_TRY(req->bind_text(7, request_id));
  TESMAR_TRY(req->run());
  if (next_ready) {
    TESMAR_TRY(detail::insert_next_attempt(c, joined->attempt, completion.completed_at, *next_ready,
                                           completion.retry_decision));
  }
  TESMAR_TRY(commit(tx));
  return stored.size();
}

StoreResult<std::size_t> complete_effect_attempt_success(ObservationStore& store, std::string_view request_id,
                                                         std::uint32_t attempt_no, std::string_view completed_at,
                                                         const TesmarResourceConfig& resources,
                                                         const std::optional<CanonicalValue>& receipt,
                                                         const std::optional<llm::LlmCaptureEnvelope>& llm_capture,
                                                         const std::vector<Observation>& outcome_observations) {
  EffectAttemptCompletion completion;
  completion.completed_at = std::string(completed_at);
  completion.receipt = receipt;
  completion.llm_capture = llm_capture;
  completion.outcome_observations = outcome_observations;
  return complete_effect_attempt(store, request_id, attempt_no, resources, completion);
}

StoreResult<std::vector<EffectAttemptWithRequest>> list_effect_attempts_by_state(
    ObservationStore& store, std::string_view lineage_id, std::string_view evaluator_digest, EffectAttemptState state,
    std::optional<std::uint64_t> ready_bound_ms, std::optional<std::size_t> limit) {
  std::optional<std::int64_t> bound;
  if (ready_bound_ms) bound = TESMAR_TRY(to_sql_int(*ready_bound_ms));
  std::string sql = detail::joined_select() + " WHERE r.lineage_id = ?1 AND r.evaluator_digest = ?2 AND a.state = ?3";
  if (bound) sql += " AND a.ready_at_ms <= ?4";
  sql += " ORDER BY a.ready_at_ms ASC, a.request_id ASC, a.attempt_no ASC";
  // The limit is a number formatted by us, never outside text.
  if (limit) sql += " LIMIT " + std::to_string(std::min<std::size_t>(*limit, std::numeric_limits<std::int64_t>::max()));
  auto st = TESMAR_TRY(store.connection().prepare(sql));
  TESMAR_TRY(st.bind_text(1, lineage_id));
  TESMAR_TRY(st.bind_text(2, evaluator_digest));
  TESMAR_TRY(st.bind_text(3, text(state)));
  if (bound) TESMAR_TRY(st.bind_int64(4, *bound));
  return detail::read_joined_rows(st);
}

StoreResult<std::vector<EffectAttemptWithRequest>> list_ready_effect_attempts(ObservationStore& store,
                                                                              std::string_view lineage_id,
                                                                              std::string_view evaluator_digest,
                                                                              std::uint64_t now_ms, std::size_t limit) {
  return list_effect_attempts_by_state(store, lineage_id, evaluator_digest, EffectAttemptState::Admitted, now_ms,
                                       limit);
}

}  // namespace tesmar::shell::ledger
