#include "shell/ledger/intent_plane.hpp"

#include <gtest/gtest.h>

#include "core/digest/sha256.hpp"
#include "shell/ledger/ledger.hpp"
#include "shell/store/sql_access.hpp"
#include "shell/store/store_test_support.hpp"

namespace tesmar::shell::ledger {
namespace {

using evaluator::EvaluatorCheckpointState;
using store::ObservationStore;
using store::testing::exec;
using store::testing::TempDir;

constexpr std::string_view kLineage = "default";
constexpr std::string_view kEval = "sha256:eval";

ObservationStore open_store(const TempDir& dir) {
  auto s = ObservationStore::open(dir / "observations.sqlite3");
  EXPECT_TRUE(s);
  return std::move(*s);
}

EvaluatorCheckpointState with_intents(std::vector<MaterializedFact> intents) {
  EvaluatorCheckpointState s;
  s.intents = std::move(intents);
  return s;
}

void persist(ObservationStore& s, std::uint64_t head, const EvaluatorCheckpointState* prev,
             const EvaluatorCheckpointState& next, std::string at) {
  auto& c = s.connection();
  auto tx = store::sql_access::begin_write(c);
  ASSERT_TRUE(tx);
  auto r = persist_intent_plane_entries(c, kLineage, kEval, head, prev, next.intents, at);
  ASSERT_TRUE(r) << store::message(r.error());
  ASSERT_TRUE(store::sql_access::commit(*tx));
}

std::string json_of(const IntentPlaneEntryRecord& e) {
  core::json::Writer w(core::json::Layout::Compact);
  e.write_json(w);
  return w.take_text();
}

TEST(IntentPlane, DeltasEnterAndExitAndJoinTheLedger) {
  TempDir dir;
  auto s = open_store(dir);
  const MaterializedFact fetch{"i1", "intent.fetch", CanonicalValue(CanonicalValue::Object{{"id", CanonicalValue(1)}})};
  const MaterializedFact log{"i2", "intent.log", CanonicalValue("hello")};
  const auto first = with_intents({fetch, log});
  persist(s, 3, nullptr, first, "2026-01-01T00:00:03.000Z");

  auto at3 = read_intent_plane(s, kLineage, kEval, 3, 3);
  ASSERT_TRUE(at3) << store::message(at3.error());
  ASSERT_EQ(at3->size(), 2u);
  for (const auto& e : *at3) {
    EXPECT_EQ(e.transition, IntentPlaneTransition::Enter);
    EXPECT_FALSE(e.request_id);
    EXPECT_EQ(e.updated_at, e.created_at);
  }
  const auto& log_row = at3->at(0).intent_fact_id == "i2" ? at3->at(0) : at3->at(1);
  EXPECT_EQ(log_row.payload_digest, core::digest::sha256_digest(R"("hello")"));
  EXPECT_EQ(json_of(log_row),
            R"({"lineage_id":"default","evaluator_digest":"sha256:eval","committed_head":3,"intent_delta_id":")" +
                log_row.intent_delta_id +
                R"(","transition":"enter","intent_fact_id":"i2","intent_relation":"intent.log","intent_value":"hello",)"
                R"("payload_digest":")" +
                *log_row.payload_digest +
                R"(","created_at":"2026-01-01T00:00:03.000Z","updated_at":"2026-01-01T00:00:03.000Z"})");

  // The fetch intent becomes an effect whose two attempts append observations.
  ResolvedIntentCapabilityBinding b;
  b.capability = TesmarEffectCapability::HttpFetch;
  ASSERT_TRUE(admit_effect_request(s, {.lineage_id = kLineage,
                                       .evaluator_digest = kEval,
                                       .observation_head = 3,
                                       .intent = fetch,
                                       .binding = b,
                                       .ready_at_ms = 0,
                                       .first_attempt_admitted_at_ms = 0,
                                       .admitted_at = "unix:10",
                                       .normalized_request = CanonicalValue(nullptr),
                                       .request_digest = "sha256:d",
                                       .manual_reconcile = false,
                                       .idempotency_key = std::nullopt}));
  const auto request_id = list_effect_requests(s, kLineage, kEval)->front().request_id;
  const auto o = [](std::string ref) {
    return store::Observation{"effect.result", "{}", std::move(ref), "unix:20", "effect"};
  };
  ASSERT_TRUE(mark_effect_attempt_started(s, request_id, 1, "unix:11"));
  EffectAttemptCompletion retry;
  retry.completed_at = "unix:12";
  retry.state = EffectAttemptState::RetryScheduled;
  retry.terminal_kind = EffectTerminalKind::TransientFailure;
  retry.outcome_observations = {o("a"), o("b")};
  retry.next_ready_at_ms = 0;
  retry.request_status = EffectRequestStatus::Admitted;
  retry.retry_decision = EffectRetryDecision::AutomaticRetryScheduled;
  ASSERT_TRUE(complete_effect_attempt(s, request_id, 1, {}, retry));
  ASSERT_TRUE(mark_effect_attempt_started(s, request_id, 2, "unix:13"));
  ASSERT_TRUE(complete_effect_attempt_success(s, request_id, 2, "unix:14", {}, std::nullopt, std::nullopt, {o("c")}));

  const auto second = with_intents({log});
  persist(s, 5, &first, second, "2026-01-01T00:00:05.000Z");
  auto all = list_intent_plane_entries(s, kLineage, kEval);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  const auto& exit = all->front();
  EXPECT_EQ(exit.committed_head, 5u);
  EXPECT_EQ(exit.transition, IntentPlaneTransition::Exit);
  EXPECT_EQ(exit.intent_fact_id, "i1");
  EXPECT_EQ(exit.request_id, request_id);
  EXPECT_EQ(exit.admission_status, EffectRequestStatus::Succeeded);
  EXPECT_EQ(exit.latest_attempt_no, 2u);
  EXPECT_EQ(exit.latest_attempt_id, request_id + "#2");
  EXPECT_EQ(exit.latest_attempt_state, EffectAttemptState::Succeeded);
  EXPECT_EQ(exit.terminal_kind, EffectTerminalKind::Succeeded);
  EXPECT_EQ(exit.receipt_observation_ids, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(exit.updated_at, "unix:14");
  EXPECT_NE(exit.intent_delta_id, intent_plane_delta_id(3, IntentPlaneTransition::Enter, "i1"));

  EXPECT_TRUE(read_intent_plane(s, kLineage, kEval, 4, 3)->empty());
  auto over = read_intent_plane(s, kLineage, kEval, 0, 1ull << 63);
  ASSERT_FALSE(over);
  EXPECT_EQ(store::message(over.error()), "observation count 9223372036854775808 exceeds SQLite INTEGER range");
}

TEST(IntentPlane, DeltaIdDigestsHeadTransitionAndFactId) {
  std::string input("intent_delta");
  input.push_back('\0');
  input += R"([7,"exit","i1"])";
  EXPECT_EQ(intent_plane_delta_id(7, IntentPlaneTransition::Exit, "i1"), core::digest::sha256_digest(input));
}

TEST(IntentPlane, BadStoredTransitionFailsTheRead) {
  TempDir dir;
  auto s = open_store(dir);
  persist(s, 1, nullptr, with_intents({{"i1", "intent.log", CanonicalValue(1)}}), "t");
  auto db = dir / "observations.sqlite3";
  exec(db, "UPDATE intent_plane_deltas SET change_kind = 'Enter'");
  auto bad = list_intent_plane_entries(s, kLineage, kEval);
  ASSERT_FALSE(bad);
  EXPECT_EQ(store::message(bad.error()), "stored intent_plane_entry '" +
                                             intent_plane_delta_id(1, IntentPlaneTransition::Enter, "i1") +
                                             "' has invalid transition value 'Enter'");
}

}  // namespace
}  // namespace tesmar::shell::ledger

namespace tesmar::shell::ledger {
namespace {

TEST(IntentPlane, JsonReadsBackWhatItWrites) {
  IntentPlaneEntryRecord e;
  e.lineage_id = "l";
  e.committed_head = 4;
  e.transition = IntentPlaneTransition::Exit;
  e.intent_value = CanonicalValue("v");
  e.request_id = "r";
  e.payload_digest = "sha256:p";
  e.admission_status = EffectRequestStatus::ReconcileRequired;
  e.latest_attempt_no = 2;
  e.latest_attempt_id = "r#2";
  e.latest_attempt_state = EffectAttemptState::RetryScheduled;
  e.terminal_kind = EffectTerminalKind::CrashRecovered;
  e.receipt_observation_ids = {3, 8};
  auto tree = core::json::parse(json_of(e));
  ASSERT_TRUE(tree);
  auto back = IntentPlaneEntryRecord::from_json_value(*tree);
  ASSERT_TRUE(back) << core::json::message(back.error());
  EXPECT_EQ(*back, e);

  IntentPlaneEntryRecord bare;
  auto bare_tree = core::json::parse(json_of(bare));
  ASSERT_TRUE(bare_tree);
  EXPECT_EQ(*IntentPlaneEntryRecord::from_json_value(*bare_tree), bare);
}

}  // namespace
}  // namespace tesmar::shell::ledger
