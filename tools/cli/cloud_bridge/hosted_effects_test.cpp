// Hosted effect, event and preview records over the scaffolded chat starter, whose assistant
// replies are `llm.complete` effects with the result kind "llm.assistant_reply_result".
#include <gtest/gtest.h>

#include "cli/cloud_bridge/hosted_append.hpp"
#include "cli/cloud_bridge/hosted_effects.hpp"
#include "cli/cloud_bridge/hosted_events.hpp"
#include "cli/cloud_bridge/hosted_preview.hpp"
#include "cli/scaffold/scaffold.hpp"
#include "core/json/reader.hpp"
#include "shell/ledger/effect_record_json.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

namespace fs = std::filesystem;
using core::canonical::CanonicalValue;
using core::canonical::Observation;

Value json(std::string_view text) { return *core::json::parse(text); }

Observation obs(std::string kind, std::string payload, std::string ref, std::string at = " 2026-01-02T00:00:00.000Z ") {
  return Observation{std::move(kind), std::move(payload), std::move(ref), std::move(at), "hosted"};
}

const std::vector<Observation> kChat = {
    obs("chat.user_message", R"({"session_id":"s1","message_id":"m1","text":"hello"})", "u1"),
    obs("llm.assistant_reply_result", R"({"session_id":"s1","message_id":"m1","model_output":{"reply":"hi"}})", "a1"),
    obs("llm.assistant_reply_result", R"({"session_id":"s1","message_id":"m9"})", "a2", ""),
};

class ChatStarter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scaffold::execute_scaffold_command(root_.path().string(), "chat-app", std::nullopt, "chat"));
    app_ = root_ / "chat-app";
  }
  test_support::TempDir root_{"tesmar-cloud-bridge-effects"};
  fs::path app_;
  workbench::StudioWorldviewSelector selector_ = workbench::hosted_worldview_selector("chat:s1", "sha256:e");
};

TEST_F(ChatStarter, HostedEffectResultsBecomeSucceededIntentsRequestsAndAttempts) {
  auto intents = cloud_hosted_effect_intent_records(app_, selector_, kChat);
  ASSERT_TRUE(intents) << serve::message(intents.error());
  ASSERT_EQ(intents->size(), 2u);
  const auto& first = (*intents)[0];
  EXPECT_EQ(first.intent_relation, "intent.assistant_reply_requested");
  EXPECT_EQ(core::canonical::canonical_text(first.intent_value), R"(["s1","m1","hello"])");
  EXPECT_EQ(first.committed_head, 2u);
  EXPECT_EQ(first.created_at, "2026-01-02T00:00:00.000Z");
  EXPECT_EQ(first.latest_attempt_id, "a1#1");
  EXPECT_EQ(first.intent_delta_id, "cloud-effect:2:" + first.intent_fact_id);
  EXPECT_EQ(core::canonical::canonical_text((*intents)[1].intent_value), R"(["s1","m9",""])");
  EXPECT_EQ((*intents)[1].created_at, "hosted-replay");

  // A replayed intent without request or status beside the hosted ones.
  shell::ledger::IntentPlaneEntryRecord replayed;
  replayed.intent_fact_id = "f-replayed";
  replayed.intent_relation = "intent.unbound";
  replayed.intent_value = CanonicalValue(1);
  replayed.created_at = " ";
  auto all = *intents;
  all.push_back(replayed);
  auto requests = cloud_effect_request_records(app_, selector_, all);
  ASSERT_TRUE(requests);
  ASSERT_EQ(requests->size(), 3u);
  EXPECT_EQ((*requests)[0].request_id, "cloud-effect:" + first.intent_fact_id);
  EXPECT_EQ((*requests)[0].status, shell::ledger::EffectRequestStatus::Succeeded);
  EXPECT_EQ((*requests)[0].binding.result_kind, "llm.assistant_reply_result");
  const auto& unbound = (*requests)[2];
  EXPECT_EQ(unbound.request_id, "cloud-effect:f-replayed");
  EXPECT_EQ(unbound.status, shell::ledger::EffectRequestStatus::Admitted);
  EXPECT_EQ(unbound.binding, cloud_projection_log_binding());
  EXPECT_EQ(unbound.admitted_at, "hosted-replay");

  const auto attempts = cloud_effect_attempt_records_by_request(*requests, all);
  ASSERT_EQ(attempts.size(), 2u);
  const auto& attempt = attempts.at((*requests)[0].request_id).at(0);
  EXPECT_EQ(attempt.attempt_no, 1u);
  EXPECT_EQ(attempt.terminal_kind, shell::ledger::EffectTerminalKind::Succeeded);
  EXPECT_EQ(attempt.idempotency_key, "a1#1");
  EXPECT_EQ(attempt.appended_observation_ids, std::vector<std::uint64_t>{2});
  EXPECT_EQ(attempt.terminal_at, "2026-01-02T00:00:00.000Z");
  EXPECT_FALSE(attempts.contains("cloud-effect:f-replayed"));
}

TEST_F(ChatStarter, PayloadThatIsNotJsonFailsTheHostedEffectIntents) {
  auto bad = kChat;
  bad.push_back(obs("note", "not json", "n1"));
  EXPECT_FALSE(cloud_hosted_effect_intent_records(app_, selector_, bad));
}

TEST_F(ChatStarter, EventLogTellsTheHostedRunInOrder) {
  HostedWorldviewReplay read;
  read.hosted.hosted_observations = kChat;
  EXPECT_TRUE(cloud_worldview_lineage_event_records(app_, selector_, read, std::nullopt, std::nullopt, true)->empty());

  read.replay.emplace();
  read.replay->state.observation_head = 3;
  read.replay->state.facts = {{"f1", "chat.message", CanonicalValue("x")}};
  read.replay->state.intents = {{"i1", "intent.assistant_reply_requested", CanonicalValue("y")}};
  auto events = cloud_worldview_lineage_event_records(app_, selector_, read, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(events) << serve::message(events.error());
  std::vector<std::string> types;
  for (const auto& e : *events) types.push_back(e.event_type);
  EXPECT_EQ(types, (std::vector<std::string>{"observation.appended", "observation.appended", "observation.appended",
                                             "evaluation.completed", "fact.delta", "intent.admitted", "intent.admitted",
                                             "intent.admitted", "effect.admitted", "effect.succeeded",
                                             "effect.succeeded", "run.completed"}));
  for (std::size_t i = 0; i < events->size(); ++i) EXPECT_EQ((*events)[i].event_id, i + 1);
  const auto& evaluation = (*events)[3];
  EXPECT_EQ(evaluation.run_id, "hosted-refresh-cloud-chat-s1-sha256-e");
  EXPECT_EQ(evaluation.payload.find("world_digest")->as_string(), "hosted-replay");
  EXPECT_EQ((*events)[0].payload.find("observation")->find("observation_id")->as_u64(), 1u);
  EXPECT_FALSE((*events)[0].run_id);
  EXPECT_EQ((*events)[4].payload.find("fact")->find("recorded_at")->as_string(), "hosted-replay");

  auto without = cloud_worldview_lineage_event_records(app_, selector_, read, std::string("p"), std::nullopt, false);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->front().event_type, "evaluation.completed");
}

TEST(HostedEventIds, RunIdReplacesEveryOtherCharacter) {
  EXPECT_EQ(hosted_run_id("cloud:a b@Sha256:Z9"), "hosted-refresh-cloud-a-b-Sha256-Z9");
  EXPECT_EQ(hosted_run_id("cloud:\xC3\xA9x"), "hosted-refresh-cloud--x");
}

TEST(HostedPreview, MapperUnavailableAnswer) {
  const Value blank = cloud_mapper_preview_unavailable("lin", 7, json(R"({"kind":"  "})"));
  EXPECT_EQ(blank.find("target")->find("writability")->as_string(), "unavailable");
  EXPECT_FALSE(blank.find("append_allowed")->as_bool());
  EXPECT_EQ(blank.find("policy_diagnostics")->as_array()[0].find("code")->as_string(), "observation.kind_missing");
  EXPECT_EQ(blank.find("relay_classification")->find("observation_kind")->as_string(), "  ");
  const Value kind = cloud_mapper_preview_unavailable("lin", 7, json(R"({"kind":"k"})"));
  EXPECT_TRUE(kind.find("append_allowed")->as_bool());
  EXPECT_TRUE(kind.find("policy_diagnostics")->as_array().empty());
  EXPECT_EQ(kind.find("warnings")->as_array()[0].find("code")->as_string(), "cloud.preview.local_lineage_absent");
  EXPECT_EQ(*kind.find("target")->find("current_observation_head")->as_u64(), 7u);
}

TEST(HostedPreview, StaleOnlyDenial) {
  struct Case {
    std::string_view preview;
    bool want;
  };
  constexpr Case kCases[] = {
      {R"({})", false},
      {R"({"policy_diagnostics":[]})", false},
      {R"({"policy_diagnostics":[{"code":"observation_target.stale_head","severity":"error"}]})", true},
      {R"({"policy_diagnostics":[{"code":"observation_target.stale_head"}]})", true},
      {R"({"policy_diagnostics":[{"code":"observation_target.stale_head"},{"code":"x","severity":"error"}]})", false},
      {R"({"policy_diagnostics":[{"code":"observation_target.stale_head","severity":"Error"}]})", false},
      {R"({"policy_diagnostics":[{"code":"w","severity":"warning"},{"code":"observation_target.stale_head"}]})", true},
  };
  for (const auto& c : kCases) EXPECT_EQ(preview_denied_only_for_stale(json(c.preview)), c.want) << c.preview;
  EXPECT_EQ(preview_payload_json_for_receipt("42"), Value(42u));
  EXPECT_EQ(preview_payload_json_for_receipt("abc"), Value("abc"));
  EXPECT_EQ(preview_payload_json_for_receipt(""), Value(""));
}

TEST(StaleHeadRetry, RetriesOnceWithoutTheExpectedHead) {
  std::vector<std::optional<std::uint64_t>> seen;
  auto commands = unavailable_cloud_commands();
  commands.observation_append = [&](const fs::path&, const AppendArgs& a) -> Outcome<AppendReceipt> {
    seen.push_back(a.expected_head);
    if (a.expected_head) return std::unexpected(cloud_command_failed("cloud observation target head is stale"));
    return AppendReceipt{};
  };
  AppendArgs args;
  args.expected_head = 4;
  args.kind = "k";
  EXPECT_TRUE(execute_cloud_observation_append_with_stale_head_retry(commands, "app", args));
  EXPECT_EQ(seen, (std::vector<std::optional<std::uint64_t>>{4, std::nullopt}));

  seen.clear();
  commands.observation_append = [&](const fs::path&, const AppendArgs& a) -> Outcome<AppendReceipt> {
    seen.push_back(a.expected_head);
    return std::unexpected(app::rejected("cloud observation target head is stale"));
  };
  EXPECT_FALSE(execute_cloud_observation_append_with_stale_head_retry(commands, "app", args));
  EXPECT_EQ(seen.size(), 1u);
  args.expected_head.reset();
  EXPECT_FALSE(execute_cloud_observation_append_with_stale_head_retry(commands, "app", args));
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace tesmar::cli::cloud_bridge
