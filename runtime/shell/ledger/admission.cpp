// Admission of derived intents as effect requests, blocking, and the authority check.

#include <string>

#include "core/digest/sha256.hpp"
#include "core/error/try.hpp"
#include "core/json/writer.hpp"
#include "shell/ledger/ledger.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::ledger {

using store::sql_access::begin_write;
using store::sql_access::commit;
using store::sql_access::to_sql_int;

namespace {

constexpr std::string_view kAdmissionIdentityDomain = "effect_admission_identity";

StoreResult<CanonicalValue> admission_identity_value(const MaterializedFact& intent,
                                                     const std::vector<std::string>& keys) {
  if (intent.value.kind() != CanonicalValue::Kind::Object) return intent.value;
  const auto& members = intent.value.as_object();
  CanonicalValue::Object identity;
  if (!keys.empty()) {
    for (const auto& key : keys) {
      auto it = members.find(key);
      if (it == members.end()) {
        return std::unexpected(ObservationStoreError::make(
            ObservationStoreError::Kind::MissingEffectAdmissionIdentityKey, {intent.relation, key}));
      }
      identity.insert_or_assign(key, it->second);
    }
    return CanonicalValue(std::move(identity));
  }
  for (std::string_view name : {"identity_key", "request_id", "id"}) {
    auto it = members.find(name);
    if (it != members.end()) {
      identity.emplace(std::string(name), it->second);
      return CanonicalValue(std::move(identity));
    }
  }
  return intent.value;
}

const std::string_view kContractLookup =
    "SELECT request_id FROM effect_requests WHERE lineage_id = ?1 AND intent_relation = ?2 AND "
    "admission_identity = ?3 AND payload_digest = ?4 LIMIT 1";

const std::string_view kInsertRequest =
    "INSERT INTO effect_requests (request_id, lineage_id, evaluator_digest, observation_head, intent_fact_id, "
    "intent_relation, admission_identity, payload_digest, intent_value_json, capability, resource_name, result_kind, "
    "retry_policy_id, retry_policy_digest, retry_policy_json, first_attempt_admitted_at_ms, retry_decision, status, "
    "admitted_at, updated_at, blocking_reason) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
    "?15, ?16, ?17, ?18, ?19, ?19, ?20) ON CONFLICT DO NOTHING";

const std::string_view kInsertFirstAttempt =
    "INSERT INTO effect_attempts (request_id, attempt_no, state, admitted_at, ready_at_ms, request_digest, "
    "retry_class, retry_policy_id, retry_policy_digest, retry_policy_json, first_attempt_admitted_at_ms, "
    "retry_decision, idempotency_key, normalized_request_json, appended_observation_ids_json) VALUES (?1, 1, "
    "'admitted', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'initial_admission', ?10, ?11, '[]')";

// The values both admission and blocking write into the request row.
struct RequestRow {
  std::string request_id;
  std::string admission_identity;
  std::string intent_value_json;
  std::string policy_json;
};

StoreResult<RequestRow> prepare_request_row(ObservationStore& store, std::string_view lineage_id,
                                            const MaterializedFact& intent,
                                            const ResolvedIntentCapabilityBinding& binding,
                                            std::string_view request_digest) {
  auto lineage = store.ensure_lineage(lineage_id);
  if (!lineage) return std::unexpected(lineage.error());
  RequestRow row;
  row.admission_identity = TESMAR_TRY(effect_admission_identity(intent, binding.identity_keys));
  row.request_id = effect_request_id(lineage_id, intent.relation, row.admission_identity, request_digest, binding);
  row.intent_value_json = core::canonical::canonical_text(intent.value);
  row.policy_json = binding.retry_policy.canonical_json();
  return row;
}

// True when a request already holds the admission contract.
StoreResult<bool> contract_taken(sqlite::Connection& c, std::string_view lineage_id, std::string_view relation,
                                 std::string_view identity, std::string_view payload_digest) {
  auto st = TESMAR_TRY(c.cached(kContractLookup));
  TESMAR_TRY(st->bind_text(1, lineage_id));
  TESMAR_TRY(st->bind_text(2, relation));
  TESMAR_TRY(st->bind_text(3, identity));
  TESMAR_TRY(st->bind_text(4, payload_digest));
  return TESMAR_TRY(st->step());
}

// Inserts the request row; true when a row was inserted.
StoreResult<bool> insert_request(sqlite::Connection& c, const RequestRow& row, std::string_view lineage_id,
                                 std::string_view evaluator_digest, std::int64_t head, const MaterializedFact& intent,
                                 const ResolvedIntentCapabilityBinding& binding, std::string_view request_digest,
                                 std::int64_t first_attempt_ms, std::string_view status, std::string_view admitted_at,
                                 const std::optional<std::string>& blocking_reason) {
  auto st = TESMAR_TRY(c.cached(kInsertRequest));
  TESMAR_TRY(st->bind_text(1, row.request_id));
  TESMAR_TRY(st->bind_text(2, lineage_id));
  TESMAR_TRY(st->bind_text(3, evaluator_digest));
  TESMAR_TRY(st->bind_int64(4, head));
  TESMAR_TRY(st->bind_text(5, intent.fact_id));
  TESMAR_TRY(st->bind_text(6, intent.relation));
  TESMAR_TRY(st->bind_text(7, row.admission_identity));
  TESMAR_TRY(st->bind_text(8, request_digest));
  TESMAR_TRY(st->bind_text(9, row.intent_value_json));
  TESMAR_TRY(st->bind_text(10, capabilities::text(binding.capability)));
  TESMAR_TRY(st->bind_optional_text(11, binding.resource));
  TESMAR_TRY(st->bind_optional_text(12, binding.result_kind));
  TESMAR_TRY(st->bind_text(13, binding.retry_policy.policy_id));
  TESMAR_TRY(st->bind_text(14, binding.retry_policy.policy_digest));
  TESMAR_TRY(st->bind_text(15, row.policy_json));
  TESMAR_TRY(st->bind_int64(16, first_attempt_ms));
  TESMAR_TRY(st->bind_text(17, capabilities::text(EffectRetryDecision::InitialAdmission)));
  TESMAR_TRY(st->bind_text(18, status));
  TESMAR_TRY(st->bind_text(19, admitted_at));
  TESMAR_TRY(st->bind_optional_text(20, blocking_reason));
  TESMAR_TRY(st->run());
  return c.changes() > 0;
}

}  // namespace

StoreResult<std::string> effect_admission_identity(const MaterializedFact& intent,
                                                   const std::vector<std::string>& identity_keys) {
  auto value = TESMAR_TRY(admission_identity_value(intent, identity_keys));
  std::string bytes(kAdmissionIdentityDomain);
  bytes.push_back('\0');
  bytes += '[';
  core::json::append_quoted(bytes, intent.relation);
  bytes += ',';
  bytes += core::canonical::canonical_text(value);
  bytes += ']';
  return core::digest::sha256_digest(bytes);
}

std::string effect_request_id(std::string_view lineage_id, std::string_view intent_relation,
                              std::string_view admission_identity, std::string_view payload_digest,
                              const ResolvedIntentCapabilityBinding& binding) {
  std::string text = "[";
  for (std::string_view part :
       {lineage_id, intent_relation, admission_identity, payload_digest, capabilities::text(binding.capability)}) {
    core::json::append_quoted(text, part);
    text += ',';
  }
  if (binding.resource) {
    core::json::append_quoted(text, *binding.resource);
  } else {
    text += "null";
  }
  text += ']';
  return core::digest::sha256_digest(text);
}

StoreResult<bool> admit_effect_request(ObservationStore& store, const EffectRequestAdmission& a) {
  auto row = TESMAR_TRY(prepare_request_row(store, a.lineage_id, a.intent, a.binding, a.request_digest));
  const std::string normalized_json = core::canonical::canonical_text(a.normalized_request);
  auto& c = store.connection();
  // Request rows are never removed, so a contract seen taken outside the write transaction stays
  // taken: a round that meets the same intents again writes nothing and takes no write lock.
  if (TESMAR_TRY(contract_taken(c, a.lineage_id, a.intent.relation, row.admission_identity, a.request_digest)))
    return false;
  auto tx = TESMAR_TRY(begin_write(c));
  if (TESMAR_TRY(contract_taken(c, a.lineage_id, a.intent.relation, row.admission_identity, a.request_digest))) {
    TESMAR_TRY(commit(tx));
    return false;
  }
  // Range checks come before the request insert, so no request is left without its attempt.
  const auto head = TESMAR_TRY(to_sql_int(a.observation_head));
  const auto first_ms = TESMAR_TRY(to_sql_int(a.first_attempt_admitted_at_ms));
  if (!TESMAR_TRY(insert_request(c, row, a.lineage_id, a.evaluator_digest, head, a.intent, a.binding, a.request_digest,
                                 first_ms, text(EffectRequestStatus::Admitted), a.admitted_at, std::nullopt))) {
    TESMAR_TRY(commit(tx));
    return false;
  }
  const auto ready = TESMAR_TRY(to_sql_int(a.ready_at_ms));
  auto st = TESMAR_TRY(c.cached(kInsertFirstAttempt));
  TESMAR_TRY(st->bind_text(1, row.request_id));
  TESMAR_TRY(st->bind_text(2, a.admitted_at));
  TESMAR_TRY(st->bind_int64(3, ready));
  TESMAR_TRY(st->bind_text(4, a.request_digest));
  TESMAR_TRY(
      st->bind_text(5, text(a.manual_reconcile ? EffectRetryClass::ManualReconcile : EffectRetryClass::SafeAutoRetry)));
  TESMAR_TRY(st->bind_text(6, a.binding.retry_policy.policy_id));
  TESMAR_TRY(st->bind_text(7, a.binding.retry_policy.policy_digest));
  TESMAR_TRY(st->bind_text(8, row.policy_json));
  TESMAR_TRY(st->bind_int64(9, first_ms));
  TESMAR_TRY(st->bind_optional_text(10, a.idempotency_key));
  TESMAR_TRY(st->bind_text(11, normalized_json));
  TESMAR_TRY(st->run());
  TESMAR_TRY(commit(tx));
  return true;
}

StoreResult<bool> block_effect_request(ObservationStore& store, std::string_view lineage_id,
                                       std::string_view evaluator_digest, std::uint64_t observation_head,
                                       const MaterializedFact& intent, const ResolvedIntentCapabilityBinding& binding,
                                       std::string_view admitted_at, std::string_view request_digest,
                                       std::string_view blocking_reason) {
  auto row = TESMAR_TRY(prepare_request_row(store, lineage_id, intent, binding, request_digest));
  auto& c = store.connection();
  if (TESMAR_TRY(contract_taken(c, lineage_id, intent.relation, row.admission_identity, request_digest))) return false;
  auto tx = TESMAR_TRY(begin_write(c));
  if (TESMAR_TRY(contract_taken(c, lineage_id, intent.relation, row.admission_identity, request_digest))) {
    TESMAR_TRY(commit(tx));
    return false;
  }
  const auto head = TESMAR_TRY(to_sql_int(observation_head));
  const bool inserted =
      TESMAR_TRY(insert_request(c, row, lineage_id, evaluator_digest, head, intent, binding, request_digest, 0,
                                text(EffectRequestStatus::Blocked), admitted_at, std::string(blocking_reason)));
  TESMAR_TRY(commit(tx));
  return inserted;
}

StoreResult<void> ensure_effect_authority(ObservationStore& store, std::string_view lineage_id,
                                          std::string_view evaluator_digest, std::string_view package_digest) {
  auto activation = TESMAR_TRY(store.committed_activation(lineage_id));
  if (!activation) return {};
  if (activation->evaluator_digest == evaluator_digest && activation->package_digest == package_digest) return {};
  return std::unexpected(
      ObservationStoreError::make(ObservationStoreError::Kind::EffectAuthorityMismatch,
                                  {std::string(lineage_id), activation->evaluator_digest, activation->package_digest,
                                   std::string(evaluator_digest), std::string(package_digest)}));
}

StoreResult<std::optional<std::uint64_t>> latest_committed_attempt_head(ObservationStore& store,
                                                                        std::string_view lineage_id,
                                                                        std::string_view evaluator_digest) {
  auto st = TESMAR_TRY(store.connection().prepare(
      "SELECT MAX(attempted_head) FROM attempt_reports WHERE lineage_id = ?1 AND evaluator_digest = ?2 AND "
      "outcome = 'committed'"));
  TESMAR_TRY(st.bind_text(1, lineage_id));
  TESMAR_TRY(st.bind_text(2, evaluator_digest));
  if (!TESMAR_TRY(st.step()) || st.column_is_null(0)) return std::optional<std::uint64_t>{};
  const std::int64_t head = st.column_int64(0);
  if (head < 0) return std::unexpected(ObservationStoreError::negative_integer(head));
  return std::optional<std::uint64_t>{static_cast<std::uint64_t>(head)};
}

StoreResult<PendingEffectWork> pending_effect_work(ObservationStore& store, std::string_view lineage_id,
                                                   std::string_view evaluator_digest, std::uint64_t now_ms) {
  const auto now = TESMAR_TRY(to_sql_int(now_ms));
  auto st = TESMAR_TRY(store.connection().prepare(
      "SELECT MAX(a.state = 'reconcile_required'), MAX(r.status = 'blocked'), "
      "MAX(a.state = 'admitted' AND a.ready_at_ms > ?3 AND r.capability = 'timer.schedule'), "
      "MAX(a.state = 'admitted' AND a.ready_at_ms > ?3 AND r.capability <> 'timer.schedule') "
      "FROM effect_requests r LEFT JOIN effect_attempts a ON a.request_id = r.request_id "
      "WHERE r.lineage_id = ?1 AND r.evaluator_digest = ?2"));
  TESMAR_TRY(st.bind_text(1, lineage_id));
  TESMAR_TRY(st.bind_text(2, evaluator_digest));
  TESMAR_TRY(st.bind_int64(3, now));
  PendingEffectWork out;
  if (!TESMAR_TRY(st.step())) return out;
  out.reconcile_required = st.column_int64(0) == 1;
  out.blocked = st.column_int64(1) == 1;
  out.timers = st.column_int64(2) == 1;
  out.retries = st.column_int64(3) == 1;
  return out;
}

}  // namespace tesmar::shell::ledger
