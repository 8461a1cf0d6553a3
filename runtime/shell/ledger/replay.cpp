// Replay lookups: the newest recorded receipt, HTTP capture or model capture for a request digest,
// so that effects replay from what earlier attempts recorded instead of acting again.

#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "shell/ledger/ledger_internal.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::ledger {

using store::sql_access::to_sql_int;

namespace {

// The newest receipt text for a digest under a capability, across the whole store.
StoreResult<std::optional<std::string>> newest_receipt(ObservationStore& store, std::string_view capability,
                                                       std::string_view request_digest) {
  auto st = TESMAR_TRY(store.connection().cached(
      "SELECT a.receipt_json FROM effect_attempts a JOIN effect_requests r ON r.request_id = a.request_id "
      "WHERE a.request_digest = ?1 AND r.capability = ?2 AND a.receipt_json IS NOT NULL "
      "ORDER BY a.rowid DESC LIMIT 1"));
  TESMAR_TRY(st->bind_text(1, request_digest));
  TESMAR_TRY(st->bind_text(2, capability));
  if (!TESMAR_TRY(st->step())) return std::optional<std::string>{};
  return std::optional<std::string>{TESMAR_TRY(st->get_text(0))};
}

ObservationStoreError decode_error(std::string_view digest, std::string message) {
  return ObservationStoreError::stored_json_decode("effect_attempt", std::string(digest), std::move(message));
}

}  // namespace

StoreResult<std::optional<CanonicalValue>> effect_receipt_for_request_digest(ObservationStore& store,
                                                                             TesmarEffectCapability capability,
                                                                             std::string_view request_digest) {
  auto receipt = TESMAR_TRY(newest_receipt(store, capabilities::text(capability), request_digest));
  if (!receipt) return std::optional<CanonicalValue>{};
  auto value = parse_canonical_value(*receipt);
  if (!value) return std::unexpected(decode_error(request_digest, value.error()));
  return std::optional<CanonicalValue>{std::move(*value)};
}

StoreResult<std::optional<core::json::Value>> http_capture_json_for_request_digest(ObservationStore& store,
                                                                                   std::string_view request_digest) {
  auto receipt =
      TESMAR_TRY(newest_receipt(store, capabilities::text(TesmarEffectCapability::HttpFetch), request_digest));
  if (!receipt) return std::optional<core::json::Value>{};
  auto value = core::json::parse(*receipt);
  if (!value) return std::unexpected(decode_error(request_digest, core::json::message(value.error())));
  // A receipt without the capture's members is not replayable as a capture.
  if (!value->is_object() || value->as_object().empty()) return std::optional<core::json::Value>{};
  for (std::string_view key : {"captured_at", "request", "response"}) {
    if (value->find(key) == nullptr) return std::optional<core::json::Value>{};
  }
  return std::optional<core::json::Value>{std::move(*value)};
}

namespace {

StoreResult<std::optional<llm::LlmCaptureEnvelope>> newest_llm_capture(
    ObservationStore& store, std::string_view lineage_id, std::string_view evaluator_digest,
    std::uint64_t observation_head, std::string_view request_digest, bool succeeded_only) {
  const auto head = TESMAR_TRY(to_sql_int(observation_head));
  std::string sql =
      "SELECT a.llm_capture_json FROM effect_attempts a JOIN effect_requests r ON r.request_id = a.request_id "
      "WHERE r.lineage_id = ?1 AND r.evaluator_digest = ?2 AND r.observation_head = ?3 AND a.request_digest = ?4 "
      "AND a.llm_capture_json IS NOT NULL";
  if (succeeded_only) sql += " AND a.state = 'succeeded'";
  sql += " ORDER BY a.rowid DESC LIMIT 1";
  auto st = TESMAR_TRY(store.connection().prepare(sql));
  TESMAR_TRY(st.bind_text(1, lineage_id));
  TESMAR_TRY(st.bind_text(2, evaluator_digest));
  TESMAR_TRY(st.bind_int64(3, head));
  TESMAR_TRY(st.bind_text(4, request_digest));
  if (!TESMAR_TRY(st.step())) return std::optional<llm::LlmCaptureEnvelope>{};
  auto text = TESMAR_TRY(st.get_text(0));
  return std::optional<llm::LlmCaptureEnvelope>{TESMAR_TRY(decode_llm_capture(request_digest, text))};
}

}  // namespace

StoreResult<std::optional<llm::LlmCaptureEnvelope>> llm_capture_for_replay_identity(ObservationStore& store,
                                                                                    std::string_view lineage_id,
                                                                                    std::string_view evaluator_digest,
                                                                                    std::uint64_t observation_head,
                                                                                    std::string_view request_digest) {
  return newest_llm_capture(store, lineage_id, evaluator_digest, observation_head, request_digest, false);
}

StoreResult<std::optional<llm::LlmCaptureEnvelope>> succeeded_llm_capture_for_replay_identity(
    ObservationStore& store, std::string_view lineage_id, std::string_view evaluator_digest,
    std::uint64_t observation_head, std::string_view request_digest) {
  return newest_llm_capture(store, lineage_id, evaluator_digest, observation_head, request_digest, true);
}

}  // namespace tesmar::shell::ledger
