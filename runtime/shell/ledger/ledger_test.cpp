#include "shell/ledger/ledger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/digest/sha256.hpp"
#include "shell/ledger/codecs.hpp"
#include "shell/llm/request_records.hpp"
#include "shell/store/schema.hpp"
#include "shell/store/store_test_support.hpp"

namespace tesmar::shell::ledger {
namespace {

using store::testing::exec;
using store::testing::rows;
using store::testing::TempDir;

constexpr std::string_view kLineage = "default";
constexpr std::string_view kEval = "sha256:eval";

ObservationStore open_store(const TempDir& dir) {
  auto s = ObservationStore::open(dir / "observations.sqlite3");
  EXPECT_TRUE(s) << (s ? "" : store::message(s.error()));
  return std::move(*s);
}

MaterializedFact intent(std::string fact_id, CanonicalValue value, std::string relation = "intent.fetch") {
  return MaterializedFact{std::move(fact_id), std::move(relation), std::move(value)};
}

ResolvedIntentCapabilityBinding binding(TesmarEffectCapability c = TesmarEffectCapability::HttpFetch,
                                        std::optional<std::string> resource = "api") {
  ResolvedIntentCapabilityBinding b;
  b.capability = c;
  b.resource = std::move(resource);
  return b;
}

CanonicalValue object(std::initializer_list<std::pair<const std::string, CanonicalValue>> members) {
  return CanonicalValue(CanonicalValue::Object(members));
}

// Admits an intent and answers its request id.
std::string admit(ObservationStore& s, std::string fact_id, std::string digest, std::uint64_t ready_at = 100,
                  std::string admitted_at = "unix:100", ResolvedIntentCapabilityBinding b = binding(),
                  bool manual = false) {
  auto i = intent(fact_id, object({{"id", CanonicalValue(fact_id)}}));
  auto r = admit_effect_request(s, {.lineage_id = kLineage,
                                    .evaluator_digest = kEval,
                                    .observation_head = 7,
                                    .intent = i,
                                    .binding = b,
                                    .ready_at_ms = ready_at,
                                    .first_attempt_admitted_at_ms = 100,
                                    .admitted_at = admitted_at,
                                    .normalized_request = object({{"url", CanonicalValue("https://x")}}),
                                    .request_digest = digest,
                                    .manual_reconcile = manual,
                                    .idempotency_key = std::nullopt});
  EXPECT_TRUE(r && *r) << (r ? "not admitted" : store::message(r.error()));
  auto identity = effect_admission_identity(i, b.identity_keys);
  return effect_request_id(kLineage, i.relation, *identity, digest, b);
}

Observation obs(std::string ref, std::string observed_at = "unix:200") {
  return Observation{"effect.result", R"({"ok":true})", std::move(ref), std::move(observed_at), "effect"};
}

std::string err(const ObservationStoreError& e) { return store::message(e); }

EffectAttemptCompletion failure_with_retry(std::string at, std::uint64_t next_ready) {
  EffectAttemptCompletion c;
  c.completed_at = std::move(at);
  c.state = EffectAttemptState::RetryScheduled;
  c.terminal_kind = EffectTerminalKind::TransientFailure;
  c.error_message = "timeout";
  c.next_ready_at_ms = next_ready;
  c.request_status = EffectRequestStatus::Admitted;
  c.retry_decision = EffectRetryDecision::AutomaticRetryScheduled;
  return c;
}

// ---- admission ---------------------------------------------------------------------------------

TEST(Admission, AdmitsOnceWithItsFirstAttempt) {
  TempDir dir;
  auto s = open_store(dir);
  auto id = admit(s, "f1", "sha256:d1");
  auto again = admit_effect_request(s, {.lineage_id = kLineage,
                                        .evaluator_digest = "sha256:other-evaluator",
                                        .observation_head = 9,
                                        .intent = intent("f1", object({{"id", "f1"}})),
                                        .binding = binding(),
                                        .ready_at_ms = 1,
                                        .first_attempt_admitted_at_ms = 1,
                                        .admitted_at = "unix:1",
                                        .normalized_request = CanonicalValue(nullptr),
                                        .request_digest = "sha256:d1",
                                        .manual_reconcile = false,
                                        .idempotency_key = std::nullopt});
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  auto db = dir / "observations.sqlite3";
  EXPECT_EQ(rows(db,
                 "SELECT request_id, status, retry_decision, first_attempt_admitted_at_ms, capability, "
                 "resource_name FROM effect_requests"),
            std::vector<std::string>{id + "|admitted|initial_admission|100|http.fetch|api"});
  EXPECT_EQ(rows(db,
                 "SELECT attempt_no, state, retry_class, appended_observation_ids_json, retry_decision, "
                 "normalized_request_json FROM effect_attempts"),
            std::vector<std::string>{R"(1|admitted|safe_auto_retry|[]|initial_admission|{"url":"https://x"})"});
}

TEST(Admission, IdentityValueFollowsKeysOrWellKnownMembers) {
  struct Case {
    CanonicalValue a, b;
    std::vector<std::string> keys;
    bool same;
  };
  const Case cases[] = {
      {object({{"id", 1}, {"x", 1}}), object({{"id", 1}, {"x", 2}}), {}, true},
      {object({{"request_id", 1}, {"id", 1}}), object({{"request_id", 1}, {"id", 2}}), {}, true},
      {object({{"request_id", 1}, {"id", 1}}), object({{"request_id", 2}, {"id", 1}}), {}, false},
      {object({{"k", 1}, {"j", 2}, {"x", 1}}), object({{"k", 1}, {"j", 2}, {"x", 9}}), {"k", "j"}, true},
      {object({{"x", 1}}), object({{"x", 2}}), {}, false},
      {CanonicalValue("s"), CanonicalValue("s"), {"missing"}, true},
  };
  for (const auto& c : cases) {
    auto a = effect_admission_identity(intent("a", c.a), c.keys);
    auto b = effect_admission_identity(intent("b", c.b), c.keys);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a == *b, c.same) << c.a.to_json() << " vs " << c.b.to_json();
  }
  auto v = object({{"k", 1}, {"j", 2}});
  EXPECT_EQ(*effect_admission_identity(intent("a", v), {"k", "j"}),
            *effect_admission_identity(intent("a", v), {"j", "k"}));
  // The digest input: domain tag, zero byte, [relation, identity value].
  std::string input("effect_admission_identity");
  input.push_back('\0');
  input += R"(["intent.fetch",{"id":1}])";
  EXPECT_EQ(*effect_admission_identity(intent("a", object({{"id", 1}, {"x", 2}})), {}),
            core::digest::sha256_digest(input));
  auto missing = effect_admission_identity(intent("a", object({{"k", 1}})), {"k", "gone", "also"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(err(missing.error()), "intent 'intent.fetch' is missing declared admission identity key 'gone'");
}

TEST(Admission, RequestIdDigestsTheContractAndBinding) {
  EXPECT_EQ(effect_request_id("l", "intent.a", "sha256:i", "sha256:p", binding(TesmarEffectCapability::LogDev, {})),
            core::digest::sha256_digest(R"(["l","intent.a","sha256:i","sha256:p","log.dev",null])"));
  EXPECT_EQ(effect_request_id("l\n", "intent.a", "i", "p", binding(TesmarEffectCapability::BlobGet, "r")),
            core::digest::sha256_digest("[\"l\\n\",\"intent.a\",\"i\",\"p\",\"blob.get\",\"r\"]"));
}

TEST(Admission, DifferentRequestDigestsAreTwoAdmissions) {
  TempDir dir;
  auto s = open_store(dir);
  admit(s, "f1", "sha256:d1");
  admit(s, "f1", "sha256:d2");
  EXPECT_EQ(rows(dir / "observations.sqlite3", "SELECT COUNT(*) FROM effect_requests"), std::vector<std::string>{"2"});
}

TEST(Admission, BlockedRequestHasNoAttemptAndKeepsItsContract) {
  TempDir dir;
  auto s = open_store(dir);
  auto i = intent("f1", object({{"id", "f1"}}));
  auto blocked = block_effect_request(s, kLineage, kEval, 3, i, binding(), "unix:5", "sha256:d", "stale: old");
  ASSERT_TRUE(blocked && *blocked);
  auto again = block_effect_request(s, kLineage, kEval, 3, i, binding(), "unix:5", "sha256:d", "stale: old");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  auto admitted = admit_effect_request(s, {.lineage_id = kLineage,
                                           .evaluator_digest = kEval,
                                           .observation_head = 3,
                                           .intent = i,
                                           .binding = binding(),
                                           .ready_at_ms = 1,
                                           .first_attempt_admitted_at_ms = 1,
                                           .admitted_at = "unix:6",
                                           .normalized_request = CanonicalValue(nullptr),
                                           .request_digest = "sha256:d",
                                           .manual_reconcile = false,
                                           .idempotency_key = std::nullopt});
  ASSERT_TRUE(admitted);
  EXPECT_FALSE(*admitted);
  auto listed = list_effect_requests(s, kLineage, kEval);
  ASSERT_TRUE(listed) << err(listed.error());
  ASSERT_EQ(listed->size(), 1u);
  const auto& r = listed->front();
  EXPECT_EQ(r.status, EffectRequestStatus::Blocked);
  EXPECT_EQ(r.first_attempt_admitted_at_ms, 0u);
  EXPECT_EQ(r.retry_decision, EffectRetryDecision::InitialAdmission);
  EXPECT_EQ(r.blocking_reason, "stale: old");
  EXPECT_TRUE(list_effect_attempts(s, r.request_id)->empty());
}

TEST(Admission, OutOfRangeHeadWritesNothing) {
  TempDir dir;
  auto s = open_store(dir);
  auto r = admit_effect_request(s, {.lineage_id = kLineage,
                                    .evaluator_digest = kEval,
                                    .observation_head = 1ull << 63,
                                    .intent = intent("f", CanonicalValue(1)),
                                    .binding = binding(),
                                    .ready_at_ms = 1,
                                    .first_attempt_admitted_at_ms = 1,
                                    .admitted_at = "t",
                                    .normalized_request = CanonicalValue(nullptr),
                                    .request_digest = "sha256:d",
                                    .manual_reconcile = false,
                                    .idempotency_key = std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(err(r.error()), "observation count 9223372036854775808 exceeds SQLite INTEGER range");
  auto ready = admit_effect_request(s, {.lineage_id = kLineage,
                                        .evaluator_digest = kEval,
                                        .observation_head = 1,
                                        .intent = intent("f", CanonicalValue(1)),
                                        .binding = binding(),
                                        .ready_at_ms = 1ull << 63,
                                        .first_attempt_admitted_at_ms = 1,
                                        .admitted_at = "t",
                                        .normalized_request = CanonicalValue(nullptr),
                                        .request_digest = "sha256:d",
                                        .manual_reconcile = false,
                                        .idempotency_key = std::nullopt});
  ASSERT_FALSE(ready);
  EXPECT_EQ(rows(dir / "observations.sqlite3", "SELECT COUNT(*) FROM effect_requests"), std::vector<std::string>{"0"});
}

TEST(Authority, CommittedActivationRestrictsEvaluatorAndPackage) {
  TempDir dir;
  auto s = open_store(dir);
  EXPECT_TRUE(ensure_effect_authority(s, kLineage, "e-any", "p-any"));
  ASSERT_TRUE(s.promote_activation_with_reason(kLineage, "e1", "p1", false, std::nullopt));
  EXPECT_TRUE(ensure_effect_authority(s, kLineage, "e1", "p1"));
  auto refused = ensure_effect_authority(s, kLineage, "e1", "p2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(err(refused.error()),
            "lineage 'default' is effect-authoritative for evaluator 'e1' and package 'p1', not evaluator 'e1' and "
            "package 'p2'");
}

// ---- listings ----------------------------------------------------------------------------------

TEST(Listings, RequestsByAdmissionTimeThenIdAndAttemptsByNumber) {
  TempDir dir;
  auto s = open_store(dir);
  auto a = admit(s, "a", "sha256:a", 1, "unix:2");
  auto b = admit(s, "b", "sha256:b", 1, "unix:1");
  auto c = admit(s, "c", "sha256:c", 1, "unix:1");
  auto listed = list_effect_requests(s, kLineage, kEval);
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& r : *listed) ids.push_back(r.request_id);
  std::vector<std::string> want{std::min(b, c), std::max(b, c), a};
  EXPECT_EQ(ids, want);
  EXPECT_TRUE(list_effect_requests(s, kLineage, "sha256:other")->empty());
  EXPECT_TRUE(list_effect_requests(s, "no-such-lineage", kEval)->empty());
  EXPECT_TRUE(list_effect_attempts(s, "no-such-request")->empty());

  const auto& r = listed->back();
  EXPECT_TRUE(r.binding.identity_keys.empty());
  EXPECT_FALSE(r.binding.review_routing);
  EXPECT_EQ(r.binding.resource, "api");
  EXPECT_EQ(r.retry_policy, ResolvedEffectRetryPolicy::compatibility_default());

  exec(dir / "observations.sqlite3", "UPDATE effect_requests SET status = 'Blocked' WHERE request_id = '" + a + "'");
  auto bad = list_effect_requests(s, kLineage, kEval);
  ASSERT_FALSE(bad);
  EXPECT_EQ(err(bad.error()), "stored effect_request '" + a + "' has invalid status value 'Blocked'");
}

// ---- row codecs --------------------------------------------------------------------------------

TEST(Codecs, StoredValuesOutsideTheirFormsFailTheRead) {
  struct Case {
    std::string update;
    std::string want;  // with {id} for the request id
  };
  const Case cases[] = {
      {"UPDATE effect_requests SET capability = 'HTTP.fetch'",
       "stored effect_request '{id}' has invalid capability value 'HTTP.fetch'"},
      {"UPDATE effect_requests SET retry_policy_json = replace(retry_policy_json, '1000', '2000')",
       "stored effect_request '{id}' has an invalid retry policy contract: stored retry_policy_digest '" +
           ResolvedEffectRetryPolicy::compatibility_default().policy_digest + "' does not match canonical digest"},
      {"UPDATE effect_requests SET retry_policy_json = replace(retry_policy_json, 'exponential', 'Exponential')",
       "stored effect_request '{id}' has an invalid retry policy contract: resolved_retry_policy: resolved policy "
       "backoff 'Exponential' is unsupported"},
      {"UPDATE effect_requests SET retry_policy_json = replace(retry_policy_json, '.v1', '.v2')",
       "stored effect_request '{id}' has an invalid retry policy contract: resolved_retry_policy: resolved policy "
       "schema must be 'tesmar.effect_retry_policy.v1'"},
      {"UPDATE effect_attempts SET retry_policy_json = replace(retry_policy_json, '\"max_delay_ms\":null,', '')",
       "stored effect_attempt '{id}#1' has an invalid retry policy contract: resolved_retry_policy: resolved policy "
       "field 'max_delay_ms' must be null or an integer"},
      {"UPDATE effect_attempts SET retry_policy_json = replace(retry_policy_json, '1000', '-1')",
       "stored effect_attempt '{id}#1' has an invalid retry policy contract: resolved_retry_policy: resolved policy "
       "field 'initial_delay_ms' must be >= 0"},
      {"UPDATE effect_attempts SET retry_policy_json = '[1'",
       "failed to decode stored JSON in effect_attempt '{id}#1': "},
      {"UPDATE effect_requests SET retry_policy_id = 'other'",
       "stored effect_request '{id}' has an invalid retry policy contract: retry_policy_id 'other' does not match "
       "canonical policy id 'tesmar.compat.effect_retry_policy.legacy_exponential'"},
      {"UPDATE effect_requests SET observation_head = -3", "negative integer -3 cannot be represented"},
      {"UPDATE effect_attempts SET attempt_no = 4294967296",
       "schema version 4294967296 is outside the supported integer range"},
      {"UPDATE effect_attempts SET appended_observation_ids_json = '[-1]'",
       "failed to decode stored JSON in effect_attempt '{id}#1': "},
      {"UPDATE effect_attempts SET retry_class = 'Manual'",
       "stored effect_attempt '{id}#1' has invalid retry_class value 'Manual'"},
      {"UPDATE effect_attempts SET retry_exhaustion_reason = 'max_elapsed'",
       "stored effect_attempt '{id}#1' has invalid retry_exhaustion_reason value 'max_elapsed'"},
      {"UPDATE effect_attempts SET llm_capture_json = '{'",
       "failed to decode stored JSON in effect_attempt '{id}#1': "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto s = open_store(dir);
    auto id = admit(s, "f", "sha256:d");
    exec(dir / "observations.sqlite3", c.update);
    std::optional<ObservationStoreError> got;
    if (c.update.starts_with("UPDATE effect_requests")) {
      auto r = list_effect_requests(s, kLineage, kEval);
      if (!r) got = r.error();
    } else {
      auto r = list_effect_attempts(s, id);
      if (!r) got = r.error();
    }
    ASSERT_TRUE(got) << c.update;
    std::string want = c.want;
    if (auto p = want.find("{id}"); p != std::string::npos) want.replace(p, 4, id);
    EXPECT_TRUE(err(*got).starts_with(want)) << err(*got) << "\nwant: " << want;
  }
}

TEST(Codecs, LargestAttemptNumberAndLegacyPolicyRead) {
  TempDir dir;
  auto s = open_store(dir);
  auto id = admit(s, "f", "sha256:d");
  exec(dir / "observations.sqlite3",
       "UPDATE effect_attempts SET attempt_no = 4294967295, retry_policy_id = '', retry_policy_digest = '', "
       "retry_policy_json = ''");
  {
    auto reopened = open_store(dir);
    auto attempts = list_effect_attempts(reopened, id);
    ASSERT_TRUE(attempts) << err(attempts.error());
    ASSERT_EQ(attempts->size(), 1u);
    EXPECT_EQ(attempts->front().attempt_no, 4294967295u);
    EXPECT_EQ(attempts->front().retry_policy, ResolvedEffectRetryPolicy::compatibility_default());
  }
}

// Rows written before policies were kept get the store's legacy document on open; rows admitted
// since carry the compatibility default's own text. Both must be the same bytes, or the digest
// check refuses one of them.
TEST(Codecs, LegacyPolicyFillIsTheCompatibilityDefaultByteForByte) {
  constexpr std::string_view kDocument =
      R"({"backoff":"exponential","initial_delay_ms":1000,"jitter":"none","max_attempts":null,"max_delay_ms":null,)"
      R"("max_elapsed_ms":null,"on_exhausted":"failed","policy_id":"tesmar.compat.effect_retry_policy.legacy_exponential",)"
      R"("schema":"tesmar.effect_retry_policy.v1"})";
  const auto compat = ResolvedEffectRetryPolicy::compatibility_default();
  EXPECT_EQ(store::legacy_retry_policy_json(), kDocument);
  EXPECT_EQ(compat.canonical_json(), kDocument);
  EXPECT_EQ(store::legacy_retry_policy_digest(), core::digest::sha256_digest(kDocument));
  EXPECT_EQ(compat.policy_digest, store::legacy_retry_policy_digest());
  EXPECT_EQ(store::kLegacyRetryPolicyId, compat.policy_id);

  auto decoded = decode_retry_policy_document("effect_request", "r", store::legacy_retry_policy_json(),
                                              store::legacy_retry_policy_digest());
  ASSERT_TRUE(decoded) << err(decoded.error());
  EXPECT_EQ(*decoded, compat);

  TempDir dir;
  auto s = open_store(dir);
  admit(s, "f", "sha256:d");
  const std::string want = std::string(kDocument) + "|" + store::legacy_retry_policy_digest();
  const auto db = dir / "observations.sqlite3";
  EXPECT_EQ(rows(db, "SELECT retry_policy_json, retry_policy_digest FROM effect_requests"),
            std::vector<std::string>{want});
  EXPECT_EQ(rows(db, "SELECT retry_policy_json, retry_policy_digest FROM effect_attempts"),
            std::vector<std::string>{want});
}

// ---- attempt transitions -----------------------------------------------------------------------

TEST(Transitions, StartIsGuardedByTheAdmittedState) {
  TempDir dir;
  auto s = open_store(dir);
  auto id = admit(s, "f", "sha256:d");
  auto started = mark_effect_attempt_started(s, id, 1, "unix:150");
  ASSERT_TRUE(started) << err(started.error());
  EXPECT_EQ(started->attempt.state, EffectAttemptState::Started);
  EXPECT_EQ(started->attempt.started_at, "unix:150");
  EXPECT_EQ(started->request.status, EffectRequestStatus::Started);

  struct Case {
    std::uint32_t attempt;
    std::string want;
  };
  const Case refused[] = {
      {1, "effect attempt '" + id + "#1' is not in the expected state 'admitted'"},
      {9, "effect attempt '" + id + "#9' is not in the expected state 'admitted'"},
  };
  for (const auto& c : refused) {
    auto again = mark_effect_attempt_started(s, id, c.attempt, "unix:160");
    ASSERT_FALSE(again);
    EXPECT_EQ(err(again.error()), c.want);
  }
  EXPECT_EQ(rows(dir / "observations.sqlite3", "SELECT started_at FROM effect_attempts"),
            std::vector<std::string>{"unix:150"});
}

TEST(Transitions, CompletionRefusedOutsideTheStartedState) {
  TempDir dir;
  auto s = open_store(dir);
  auto id = admit(s, "f", "sha256:d");
  auto admitted = complete_effect_attempt_success(s, id, 1, "unix:300", {}, std::nullopt, std::nullopt, {obs("r1")});
  ASSERT_FALSE(admitted);
  EXPECT_EQ(err(admitted.error()), "effect attempt '" + id + "#1' is not in the expected state 'started'");
  auto unknown = complete_effect_attempt_success(s, id, 2, "unix:300", {}, std::nullopt, std::nullopt, {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(err(unknown.error()), "effect attempt '" + id + "#2' does not exist");

  ASSERT_TRUE(mark_effect_attempt_started(s, id, 1, "unix:150"));
  auto done = complete_effect_attempt_success(s, id, 1, "unix:300", {}, CanonicalValue("receipt"), std::nullopt,
                                              {obs("r1"), obs("r2")});
  ASSERT_TRUE(done) << err(done.error());
  EXPECT_EQ(*done, 2u);
  auto twice = complete_effect_attempt_success(s, id, 1, "unix:301", {}, std::nullopt, std::nullopt, {obs("r3")});
  ASSERT_FALSE(twice);
  EXPECT_EQ(err(twice.error()), "effect attempt '" + id + "#1' is not in the expected state 'started'");

  auto db = dir / "observations.sqlite3";
  EXPECT_EQ(rows(db, "SELECT observation_ref FROM observations ORDER BY observation_id"),
            (std::vector<std::string>{"r1", "r2"}));
  auto ids = rows(db, "SELECT observation_id FROM observations ORDER BY observation_id");
  EXPECT_EQ(rows(db,
                 "SELECT state, terminal_kind, retry_decision, retry_scheduled_at = terminal_at, receipt_json, "
                 "appended_observation_ids_json FROM effect_attempts"),
            std::vector<std::string>{"succeeded|succeeded|succeeded|1|\"receipt\"|[" + ids[0] + "," + ids[1] + "]"});
  EXPECT_EQ(rows(db, "SELECT status, retry_decision, retry_scheduled_at FROM effect_requests"),
            std::vector<std::string>{"succeeded|succeeded|unix:300"});
}

TEST(Transitions, CompletionWithoutObservationsStoresEmptyIds) {
  TempDir dir;
  auto s = open_store(dir);
  auto id = admit(s, "f", "sha256:d");
  ASSERT_TRUE(mark_effect_attempt_started(s, id, 1, "unix:150"));
  EffectAttemptCompletion c;
  c.completed_at = "unix:300";
  c.state = EffectAttemptState::Failed;
  c.terminal_kind = EffectTerminalKind::PermanentFailure;
  c.error_message = "bad request";
  c.request_status = EffectRequestStatus::Failed;
  c.retry_decision = EffectRetryDecision::PermanentFailure;
  auto done = complete_effect_attempt(s, id, 1, {}, c);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, 0u);
  auto attempts = list_effect_attempts(s, id);
  ASSERT_TRUE(attempts);
  EXPECT_TRUE(attempts->front().appended_observation_ids.empty());
  EXPECT_EQ(attempts->front().error_message, "bad request");
  EXPECT_EQ(attempts->front().state, EffectAttemptState::Failed);
}

TEST(Transitions, RetryAdmitsTheNextAttemptReadyAtItsTime) {
  TempDir dir;
  auto s = open_store(dir);
  auto id = admit(s, "f", "sha256:d", 100);
  ASSERT_TRUE(mark_effect_attempt_started(s, id, 1, "unix:150"));
  auto c = failure_with_retry("unix:300", 5000);
  c.exhaustion_reason = std::nullopt;
  ASSERT_TRUE(complete_effect_attempt(s, id, 1, {}, c));

  auto attempts = list_effect_attempts(s, id);
  ASSERT_TRUE(attempts);
  ASSERT_EQ(attempts->size(), 2u);
  EXPECT_EQ(attempts->at(0).state, EffectAttemptState::RetryScheduled);
  const auto& next = attempts->at(1);
  EXPECT_EQ(next.attempt_no, 2u);
  EXPECT_EQ(next.state, EffectAttemptState::Admitted);
  EXPECT_EQ(next.ready_at_ms, 5000u);
  EXPECT_EQ(next.admitted_at, "unix:300");
  EXPECT_EQ(next.retry_decision, EffectRetryDecision::AutomaticRetryScheduled);
  EXPECT_EQ(next.first_attempt_admitted_at_ms, 100u);
  EXPECT_EQ(next.normalized_request, attempts->at(0).normalized_request);
  EXPECT_TRUE(next.appended_observation_ids.empty());
  EXPECT_FALSE(next.started_at);
  EXPECT_EQ(list_effect_requests(s, kLineage, kEval)->front().status, EffectRequestStatus::Admitted);

  EXPECT_TRUE(list_ready_effect_attempts(s, kLineage, kEval, 4999, 10)->empty());
  auto ready = list_ready_effect_attempts(s, kLineage, kEval, 5000, 10);
  ASSERT_TRUE(ready);
  ASSERT_EQ(ready->size(), 1u);
  EXPECT_EQ(ready->front().attempt.attempt_no, 2u);
  EXPECT_TRUE(list_ready_effect_attempts(s, kLineage, kEval, 5000, 0)->empty());

  auto over = list_ready_effect_attempts(s, kLineage, kEval, 1ull << 63, 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(err(over.error()), "observation count 9223372036854775808 exceeds SQLite INTEGER range");
  ASSERT_TRUE(mark_effect_attempt_started(s, id, 2, "unix:6000"));
  auto too_late = complete_effect_attempt(s, id, 2, {}, failure_with_retry("unix:7000", 1ull << 63));
  ASSERT_FALSE(too_late);
  EXPECT_EQ(list_effect_attempts(s, id)->size(), 2u);
}

TEST(Transitions, ListingsByStateOrderByReadyTimeThenIds) {
  TempDir dir;
  auto s = open_store(dir);
  auto a = admit(s, "a", "sha256:a", 50);
  auto b = admit(s, "b", "sha256:b", 10);
  auto c = admit(s, "c", "sha256:c", 10);
  auto listed =
      list_effect_attempts_by_state(s, kLineage, kEval, EffectAttemptState::Admitted, std::nullopt, std::nullopt);
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& x : *listed) ids.push_back(x.attempt.request_id);
  EXPECT_EQ(ids, (std::vector<std::string>{std::min(b, c), std::max(b, c), a}));
  ASSERT_TRUE(mark_effect_attempt_started(s, a, 1, "unix:1"));
  auto started =
      list_effect_attempts_by_state(s, kLineage, kEval, EffectAttemptState::Started, std::nullopt, std::nullopt);
  ASSERT_TRUE(started);
  ASSERT_EQ(started->size(), 1u);
  EXPECT_EQ(started->front().attempt.request_id, a);
  EXPECT_EQ(list_ready_effect_attempts(s, kLineage, kEval, 10, 1)->size(), 1u);
}

// An admitted `llm.complete` request over the model resource "model", its attempt started.
struct ModelRequest {
  std::string id;
  TesmarResourceConfig resources;
  llm::MaterializedLlmTurn turn;
};

ModelRequest admit_model_request(ObservationStore& s, std::string fact_id) {
  ModelRequest m;
  manifest::TesmarModelResourceConfig model;
  model.provider = "openai";
  model.model = "gpt-test";
  m.resources.model.emplace("model", model);
  auto b = binding(TesmarEffectCapability::LlmComplete, "model");
  b.result_kind = "llm.reply";
  auto turn = llm::MaterializedLlmTurn::from_planned_request_with_projection(
      b, m.resources, "sha256:bundle", object({{"question", "q"}}), {}, std::nullopt);
  EXPECT_TRUE(turn);
  m.turn = std::move(*turn);
  auto i = intent(fact_id, object({{"id", CanonicalValue(fact_id)}}), "intent.ask");
  const std::string digest = "sha256:" + fact_id;
  auto r = admit_effect_request(s, {.lineage_id = kLineage,
                                    .evaluator_digest = kEval,
                                    .observation_head = 7,
                                    .intent = i,
                                    .binding = b,
                                    .ready_at_ms = 100,
                                    .first_attempt_admitted_at_ms = 100,
                                    .admitted_at = "unix:100",
                                    .normalized_request = m.turn.normalized_request,
                                    .request_digest = digest,
                                    .manual_reconcile = true,
                                    .idempotency_key = std::nullopt});
  EXPECT_TRUE(r && *r);
  m.id = effect_request_id(kLineage, i.relation, *effect_admission_identity(i, b.identity_keys), digest, b);
  EXPECT_TRUE(mark_effect_attempt_started(s, m.id, 1, "unix:2"));
  return m;
}

llm::LlmCaptureEnvelope valid_capture(const ModelRequest& m, const Observation& outcome) {
  llm::LlmCaptureEnvelope c;
  c.request = m.turn.request;
  c.response.raw_response_body = R"({"answer":1})";
  c.response.parsed_response = llm::LlmParsedResponse{R"({"answer":1})", object({{"answer", 1}})};
  c.outcome_observation = outcome;
  return c;
}

TEST(Transitions, ModelCaptureContract) {
  TempDir dir;
  auto s = open_store(dir);
  auto http = admit(s, "h", "sha256:h");
  ASSERT_TRUE(mark_effect_attempt_started(s, http, 1, "unix:2"));
  auto m = admit_model_request(s, "l");
  const Observation outcome{"llm.reply", R"({"answer":1})", "llm.reply:sha256:l", "unix:500", "effect:llm.complete"};
  const auto good = valid_capture(m, outcome);
  auto off_by_time = good;
  off_by_time.outcome_observation.observed_at = "unix:501";
  auto other_model = good;
  other_model.request.provider_model = "gpt-other";
  auto inconsistent = good;
  inconsistent.response.refusal = llm::LlmRefusalState::Refused;

  struct Case {
    std::string request;
    TesmarResourceConfig resources;
    std::optional<llm::LlmCaptureEnvelope> capture;
    std::string want;
  };
  const Case cases[] = {
      {http, m.resources, good, "only llm.complete attempts may persist an llm capture envelope"},
      {m.id, m.resources, std::nullopt, "llm.complete attempts must persist an llm capture envelope"},
      {m.id, {}, good, "resources.model.model must be configured for llm.complete"},
      {m.id, m.resources, other_model, "request.provider_model 'gpt-other' does not match expected 'gpt-test'"},
      {m.id, m.resources, inconsistent, "response.validation = valid requires response.refusal = not_refused"},
      {m.id, m.resources, off_by_time, "capture.outcome_observation must be appended in the same effect outcome"},
  };
  for (const auto& c : cases) {
    auto r =
        complete_effect_attempt_success(s, c.request, 1, "unix:600", c.resources, std::nullopt, c.capture, {outcome});
    ASSERT_FALSE(r);
    EXPECT_EQ(err(r.error()), "effect attempt '" + c.request + "#1' has an invalid llm capture contract: " + c.want);
  }
  EXPECT_EQ(rows(dir / "observations.sqlite3", "SELECT COUNT(*) FROM observations"), std::vector<std::string>{"0"});

  auto ok =
      complete_effect_attempt_success(s, m.id, 1, "unix:600", m.resources, std::nullopt, good, {obs("other"), outcome});
  ASSERT_TRUE(ok) << err(ok.error());
  auto found = llm_capture_for_replay_identity(s, kLineage, kEval, 7, "sha256:l");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, good);
  EXPECT_EQ(rows(dir / "observations.sqlite3",
                 "SELECT llm_capture_json FROM effect_attempts WHERE request_id = '" + m.id + "'"),
            std::vector<std::string>{good.to_json()});
  auto attempts = list_effect_attempts(s, m.id);
  ASSERT_TRUE(attempts);
  EXPECT_EQ(attempts->front().llm_capture, good);
  EXPECT_FALSE(*llm_capture_for_replay_identity(s, kLineage, kEval, 8, "sha256:l"));
  EXPECT_FALSE(*llm_capture_for_replay_identity(s, kLineage, "sha256:other", 7, "sha256:l"));
}

TEST(Transitions, AnInterruptedModelAttemptClosesWithoutACapture) {
  TempDir dir;
  auto s = open_store(dir);
  auto m = admit_model_request(s, "l");
  EffectAttemptCompletion recovered;
  recovered.completed_at = "unix:3";
  recovered.state = EffectAttemptState::ReconcileRequired;
  recovered.terminal_kind = EffectTerminalKind::CrashRecovered;
  recovered.request_status = EffectRequestStatus::ReconcileRequired;
  recovered.retry_decision = EffectRetryDecision::ManualReconcileRequired;
  auto done = complete_effect_attempt(s, m.id, 1, m.resources, recovered);
  ASSERT_TRUE(done) << err(done.error());
  EXPECT_EQ(*done, 0u);
  auto attempts = list_effect_attempts(s, m.id);
  ASSERT_TRUE(attempts);
  EXPECT_EQ(attempts->at(0).state, EffectAttemptState::ReconcileRequired);
  EXPECT_EQ(attempts->at(0).llm_capture, std::nullopt);
  EXPECT_TRUE(list_effect_attempts_by_state(s, kLineage, kEval, EffectAttemptState::Started, std::nullopt, std::nullopt)
                  ->empty());
}

TEST(Replay, ARetryDoesNotReplayTheFailureItRetries) {
  TempDir dir;
  auto s = open_store(dir);
  auto m = admit_model_request(s, "l");
  const Observation error_outcome{"llm.error", R"({"message":"llm provider returned HTTP 503"})", "llm.error:sha256:l",
                                  "unix:2", "effect:llm.complete"};
  llm::LlmCaptureEnvelope error = valid_capture(m, error_outcome);
  error.response.parsed_response.reset();
  error.response.raw_response_body = "llm provider returned HTTP 503";
  error.response.validation = llm::LlmValidationStatus::Error;
  error.response.error_kind = llm::LlmErrorKind::Transient;
  error.response.error_message = "llm provider returned HTTP 503";
  llm::LlmEffectDiagnostic d;
  d.capability = "llm.complete";
  d.model_ref = "model";
  d.provider_ref = "openai";
  d.provider_model = "gpt-test";
  d.effect_request_id = m.id;
  d.effect_attempt_id = m.id + "#1";
  d.request_digest = "sha256:l";
  d.result_observation_kind = "llm.error";
  d.redacted_provider_message = "llm provider returned HTTP 503";
  d.remediation = "Retry later or route the model resource to an available provider endpoint.";
  error.response.diagnostic = d;
  auto failed = failure_with_retry("unix:3", 5);
  failed.llm_capture = error;
  failed.outcome_observations = {error_outcome};
  auto completed = complete_effect_attempt(s, m.id, 1, m.resources, failed);
  ASSERT_TRUE(completed) << err(completed.error());
  EXPECT_EQ(*llm_capture_for_replay_identity(s, kLineage, kEval, 7, "sha256:l"), error);
  EXPECT_EQ(*succeeded_llm_capture_for_replay_identity(s, kLineage, kEval, 7, "sha256:l"), std::nullopt);

  ASSERT_TRUE(mark_effect_attempt_started(s, m.id, 2, "unix:6"));
  const Observation answer{"llm.reply", R"({"answer":1})", "llm.reply:sha256:l", "unix:6", "effect:llm.complete"};
  const auto good = valid_capture(m, answer);
  ASSERT_TRUE(complete_effect_attempt_success(s, m.id, 2, "unix:7", m.resources, std::nullopt, good, {answer}));
  EXPECT_EQ(*succeeded_llm_capture_for_replay_identity(s, kLineage, kEval, 7, "sha256:l"), good);
}

TEST(Transitions, ConcurrentStartersStartOnce) {
  TempDir dir;
  std::string id;
  {
    auto s = open_store(dir);
    id = admit(s, "f", "sha256:d");
  }
  std::atomic<int> started{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto s = ObservationStore::open(dir / "observations.sqlite3");
      if (!s) return;
      auto r = mark_effect_attempt_started(*s, id, 1, "unix:" + std::to_string(t));
      (r ? started : refused)++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(refused.load(), 3);
}

TEST(Transitions, ConcurrentCompletionsAppendOnce) {
  TempDir dir;
  std::string id;
  {
    auto s = open_store(dir);
    id = admit(s, "f", "sha256:d");
    ASSERT_TRUE(mark_effect_attempt_started(s, id, 1, "unix:150"));
  }
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto s = ObservationStore::open(dir / "observations.sqlite3");
      if (!s) return;
      auto r = complete_effect_attempt_success(*s, id, 1, "unix:300", {}, std::nullopt, std::nullopt,
                                               {obs("r" + std::to_string(t))});
      if (r) done++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(rows(dir / "observations.sqlite3", "SELECT COUNT(*) FROM observations"), std::vector<std::string>{"1"});
}

// ---- reconciliation ----------------------------------------------------------------------------

// Admits, starts and fails a manual-reconcile attempt.
std::string waiting(ObservationStore& s, std::string fact, std::string terminal_at) {
  auto id = admit(s, fact, "sha256:" + fact, 1, "unix:1", binding(), true);
  EXPECT_TRUE(mark_effect_attempt_started(s, id, 1, "unix:2"));
  EffectAttemptCompletion c;
  c.completed_at = std::move(terminal_at);
  c.state = EffectAttemptState::ReconcileRequired;
  c.terminal_kind = EffectTerminalKind::TransientFailure;
  c.request_status = EffectRequestStatus::ReconcileRequired;
  c.retry_decision = EffectRetryDecision::ManualReconcileRequired;
  c.outcome_observations = {obs("out-" + fact)};
  EXPECT_TRUE(complete_effect_attempt(s, id, 1, {}, c));
  return id;
}

Observation decision(std::string ref) {
  return Observation{"effect.reconcile", R"({"decision":"x"})", std::move(ref), "2026-01-01T00:00:00.000Z", "operator"};
}

TEST(Reconcile, ListsWaitingAttemptsAndResolvesEachOnce) {
  TempDir dir;
  auto s = open_store(dir);
  auto late = waiting(s, "late", "unix:9");
  auto x = waiting(s, "x", "unix:5");
  auto y = waiting(s, "y", "unix:5");
  auto listed = list_reconcile_required_effect_attempts(s);
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& a : *listed) ids.push_back(a.attempt.request_id);
  EXPECT_EQ(ids, (std::vector<std::string>{std::min(x, y), std::max(x, y), late}));

  auto resolved = resolve_reconcile_required_effect_attempt(s, x, 1, EffectReconcileResolution::Succeeded,
                                                            "2026-01-01T00:00:00.000Z", 999, decision("d1"));
  ASSERT_TRUE(resolved) << err(resolved.error());
  auto after = effect_attempt_with_request(s, x, 1);
  ASSERT_TRUE(after && *after);
  const auto& a = (*after)->attempt;
  EXPECT_EQ(a.state, EffectAttemptState::Succeeded);
  EXPECT_EQ(a.reconcile_resolution, EffectReconcileResolution::Succeeded);
  EXPECT_EQ(a.reconcile_observation_id, resolved->observation_id);
  EXPECT_EQ(a.terminal_kind, EffectTerminalKind::TransientFailure);
  EXPECT_EQ(a.appended_observation_ids.size(), 1u);
  EXPECT_FALSE(a.retry_decision);
  EXPECT_FALSE(a.retry_scheduled_at);
  EXPECT_FALSE((*after)->request.retry_decision);
  EXPECT_EQ((*after)->request.status, EffectRequestStatus::Succeeded);
  EXPECT_FALSE(*reconcile_required_effect_attempt(s, x, 1));
  EXPECT_EQ(list_effect_attempts(s, x)->size(), 1u);

  auto again = resolve_reconcile_required_effect_attempt(s, x, 1, EffectReconcileResolution::Failed,
                                                         "2026-01-01T00:00:00.000Z", 0, decision("d2"));
  ASSERT_FALSE(again);
  EXPECT_EQ(err(again.error()), "effect attempt '" + x + "#1' is not in the expected state 'reconcile_required'");
  auto missing = resolve_reconcile_required_effect_attempt(s, x, 4, EffectReconcileResolution::Failed,
                                                           "2026-01-01T00:00:00.000Z", 0, decision("d3"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(err(missing.error()), "effect attempt '" + x + "#4' does not exist");
  EXPECT_EQ(rows(dir / "observations.sqlite3", "SELECT COUNT(*) FROM observations WHERE kind = 'effect.reconcile'"),
            std::vector<std::string>{"1"});

  auto retried = resolve_reconcile_required_effect_attempt(s, y, 1, EffectReconcileResolution::Retry,
                                                           "2026-01-01T00:00:01.000Z", 7000, decision("d4"));
  ASSERT_TRUE(retried);
  auto attempts = list_effect_attempts(s, y);
  ASSERT_TRUE(attempts);
  ASSERT_EQ(attempts->size(), 2u);
  EXPECT_EQ(attempts->at(0).state, EffectAttemptState::RetryScheduled);
  EXPECT_EQ(attempts->at(1).retry_decision, EffectRetryDecision::ManualReconcileRetryScheduled);
  EXPECT_EQ(attempts->at(1).ready_at_ms, 7000u);
  EXPECT_EQ(attempts->at(1).retry_class, EffectRetryClass::ManualReconcile);
  EXPECT_EQ(list_ready_effect_attempts(s, kLineage, kEval, 7000, 10)->size(), 1u);

  auto failed = resolve_reconcile_required_effect_attempt(s, late, 1, EffectReconcileResolution::Failed,
                                                          "2026-01-01T00:00:02.000Z", 1ull << 63, decision("d5"));
  ASSERT_TRUE(failed) << err(failed.error());
  EXPECT_EQ(list_effect_requests(s, kLineage, kEval).value().size(), 3u);
  EXPECT_TRUE(list_reconcile_required_effect_attempts(s)->empty());
}

// ---- replay lookups ----------------------------------------------------------------------------

TEST(Replay, NewestReceiptPerCapabilityAndDigest) {
  TempDir dir;
  auto s = open_store(dir);
  auto complete = [&](const std::string& id, CanonicalValue receipt) {
    ASSERT_TRUE(mark_effect_attempt_started(s, id, 1, "unix:2"));
    ASSERT_TRUE(complete_effect_attempt_success(s, id, 1, "unix:3", {}, receipt, std::nullopt, {}));
  };
  auto first = admit(s, "a", "sha256:same", 1, "unix:1", binding(TesmarEffectCapability::LogDev, {}));
  complete(first, object({{"n", 1}}));
  auto second = admit(s, "b", "sha256:same", 1, "unix:1", binding(TesmarEffectCapability::LogDev, {}));
  complete(second, object({{"n", 2}}));
  auto got = effect_receipt_for_request_digest(s, TesmarEffectCapability::LogDev, "sha256:same");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, object({{"n", 2}}));
  EXPECT_FALSE(*effect_receipt_for_request_digest(s, TesmarEffectCapability::TimerSchedule, "sha256:same"));
  EXPECT_FALSE(*effect_receipt_for_request_digest(s, TesmarEffectCapability::LogDev, "sha256:none"));

  exec(dir / "observations.sqlite3",
       "UPDATE effect_attempts SET receipt_json = 'nope' WHERE request_id = '" + second + "'");
  auto bad = effect_receipt_for_request_digest(s, TesmarEffectCapability::LogDev, "sha256:same");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(err(bad.error()).starts_with("failed to decode stored JSON in effect_attempt 'sha256:same': "));
}

TEST(Replay, HttpCaptureNeedsItsThreeMembers) {
  TempDir dir;
  auto s = open_store(dir);
  auto id = admit(s, "h", "sha256:h");
  ASSERT_TRUE(mark_effect_attempt_started(s, id, 1, "unix:2"));
  auto partial = object({{"captured_at", "t"}, {"request", object({})}});
  ASSERT_TRUE(complete_effect_attempt_success(s, id, 1, "unix:3", {}, partial, std::nullopt, {}));
  EXPECT_FALSE(*http_capture_json_for_request_digest(s, "sha256:h"));
  exec(dir / "observations.sqlite3",
       R"(UPDATE effect_attempts SET receipt_json = '{"captured_at":"t","request":{},"response":{}}')");
  auto found = http_capture_json_for_request_digest(s, "sha256:h");
  ASSERT_TRUE(found && *found);
  EXPECT_NE((*found)->find("response"), nullptr);
}

// ---- records -----------------------------------------------------------------------------------

TEST(Records, AttemptIdentifiers) {
  struct Case {
    std::string_view text;
    std::optional<std::pair<std::string, std::uint32_t>> want;
  };
  const Case cases[] = {
      {"a#b#3", std::pair<std::string, std::uint32_t>{"a#b", 3}},
      {"#5", std::pair<std::string, std::uint32_t>{"", 5}},
      {"x#07", std::pair<std::string, std::uint32_t>{"x", 7}},
      {"x#+7", std::pair<std::string, std::uint32_t>{"x", 7}},
      {"x#0", std::pair<std::string, std::uint32_t>{"x", 0}},
      {"x#4294967295", std::pair<std::string, std::uint32_t>{"x", 4294967295u}},
      {"x#4294967296", std::nullopt},
      {"x#-1", std::nullopt},
      {"x#", std::nullopt},
      {"x#+", std::nullopt},
      {"x#1 ", std::nullopt},
      {"x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_effect_attempt_id(c.text), c.want) << c.text;
  EXPECT_EQ(effect_attempt_id("r", 3), "r#3");
  EXPECT_EQ(parse_request_status("blocked"), EffectRequestStatus::Blocked);
  EXPECT_FALSE(parse_request_status("Blocked"));
  EXPECT_FALSE(parse_request_status(" blocked"));
}

}  // namespace
}  // namespace tesmar::shell::ledger

namespace tesmar::shell::ledger {
namespace {

TEST(Admission, RequestIdEscapesControlCharactersInLowercaseHex) {
  EXPECT_EQ(effect_request_id("l\x1f", "\xc3\xa9", "i", "p", binding(TesmarEffectCapability::LogDev, {})),
            core::digest::sha256_digest("[\"l\\u001f\",\"\xc3\xa9\",\"i\",\"p\",\"log.dev\",null]"));
}

TEST(Admission, ConcurrentAdmissionsOfOneContractAdmitOnce) {
  TempDir dir;
  { auto s = open_store(dir); }
  std::atomic<int> admitted{0}, refused{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto s = ObservationStore::open(dir / "observations.sqlite3");
      if (!s) {
        failed++;
        return;
      }
      auto r = admit_effect_request(*s, {.lineage_id = kLineage,
                                         .evaluator_digest = kEval,
                                         .observation_head = 1,
                                         .intent = intent("f" + std::to_string(t), object({{"id", 1}})),
                                         .binding = binding(),
                                         .ready_at_ms = 1,
                                         .first_attempt_admitted_at_ms = 1,
                                         .admitted_at = "unix:1",
                                         .normalized_request = CanonicalValue(nullptr),
                                         .request_digest = "sha256:d",
                                         .manual_reconcile = false,
                                         .idempotency_key = std::nullopt});
      if (!r) {
        failed++;
      } else {
        (*r ? admitted : refused)++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 1);
  EXPECT_EQ(refused.load(), 3);
  EXPECT_EQ(failed.load(), 0);
  auto db = dir / "observations.sqlite3";
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM effect_requests"), std::vector<std::string>{"1"});
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM effect_attempts"), std::vector<std::string>{"1"});
}

TEST(Reconcile, ConcurrentResolutionsResolveOnce) {
  TempDir dir;
  std::string id;
  {
    auto s = open_store(dir);
    id = waiting(s, "w", "unix:5");
  }
  std::atomic<int> resolved{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto s = ObservationStore::open(dir / "observations.sqlite3");
      if (!s) return;
      auto r =
          resolve_reconcile_required_effect_attempt(*s, id, 1, EffectReconcileResolution::Retry,
                                                    "2026-01-01T00:00:00.000Z", 10, decision("d" + std::to_string(t)));
      if (r) resolved++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(resolved.load(), 1);
  auto db = dir / "observations.sqlite3";
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM observations WHERE kind = 'effect.reconcile'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM effect_attempts"), std::vector<std::string>{"2"});
}

}  // namespace
}  // namespace tesmar::shell::ledger

namespace tesmar::shell::ledger {
namespace {

TEST(Transitions, CompletionsAndOtherAppendersShareTheLineageHead) {
  TempDir dir;
  constexpr int kAttempts = 30;
  std::vector<std::string> ids;
  {
    auto s = open_store(dir);
    for (int i = 0; i < kAttempts; ++i) {
      ids.push_back(admit(s, "f" + std::to_string(i), "sha256:d" + std::to_string(i)));
      ASSERT_TRUE(mark_effect_attempt_started(s, ids.back(), 1, "unix:150"));
    }
  }
  std::atomic<int> failures{0};
  std::thread completer([&] {
    auto s = ObservationStore::open(dir / "observations.sqlite3");
    for (int i = 0; s && i < kAttempts; ++i) {
      if (!complete_effect_attempt_success(*s, ids[i], 1, "unix:300", {}, std::nullopt, std::nullopt,
                                           {obs("outcome-" + std::to_string(i))})) {
        failures++;
      }
    }
  });
  std::thread appender([&] {
    auto s = ObservationStore::open(dir / "observations.sqlite3");
    for (int i = 0; s && i < kAttempts; ++i) {
      if (!s->append_observations(kLineage, {obs("other-" + std::to_string(i))})) failures++;
    }
  });
  completer.join();
  appender.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(rows(dir / "observations.sqlite3",
                 "SELECT COUNT(DISTINCT observation_id), MAX(observation_id) FROM observations"),
            std::vector<std::string>{std::to_string(2 * kAttempts) + "|" + std::to_string(2 * kAttempts)});
}

}  // namespace
}  // namespace tesmar::shell::ledger
