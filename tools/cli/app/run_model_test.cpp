// A model turn end to end: the chat starter written by `tesmar scaffold`, pointed at a fake
// OpenAI-style provider on a loopback port, answers a user message through `tesmar run`; the
// recorded observations replay into another lineage to the same world digest with the provider
// gone.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shell/http_client/testing/fake_endpoint_process.hpp"
#include "shell/store/observation_store.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tesmar::core::json::Value;
using tesmar::shell::http_client::testing::FakeEndpointProcess;
using Outcome = tesmar::test_support::ProgramOutcome;

std::string text(const Value& v, const char* key) { return v.as_object().at(key).as_string(); }
std::uint64_t number(const Value& v, const char* key) { return v.as_object().at(key).as_u64().value_or(~0ull); }

class ChatStarter : public ::testing::Test {
 protected:
  Outcome run(const std::vector<std::string>& args, const fs::path& cwd) {
    return tesmar::test_support::run_program(TESMAR_PROGRAM, args, cwd);
  }
  Value json(const std::vector<std::string>& args) {
    const Outcome o = run(args, app_);
    EXPECT_EQ(o.status, 0) << o.err;
    auto parsed = tesmar::core::json::parse(o.out);
    EXPECT_TRUE(parsed.has_value()) << o.out << o.err;
    return parsed ? *parsed : Value();
  }
  void observe(const std::string& kind, const std::string& payload) {
    const Outcome o = run({"observe", "--kind", kind, "--source", "cli", "--payload", payload}, app_);
    ASSERT_EQ(o.status, 0) << o.err;
  }
  // Points the starter's model resource at `base_url`.
  void use_provider(const std::string& base_url) {
    std::ifstream in(app_ / "tesmar.toml");
    std::stringstream manifest;
    manifest << in.rdbuf();
    std::string text = manifest.str();
    const std::string anchor = "replay = \"record\"\n";
    const auto at = text.find(anchor);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + anchor.size(), "base_url = \"" + base_url + "\"\n");
    std::ofstream(app_ / "tesmar.toml") << text;
  }
  std::vector<tesmar::shell::store::StoredObservation> observations(const std::string& lineage) {
    return *tesmar::shell::store::ObservationStore::open_app(app_)->read_lineage(lineage);
  }

  tesmar::test_support::TempDir root_{"tesmar-chat-starter"};
  fs::path app_ = root_ / "chat-app";
};

TEST_F(ChatStarter, AnswersAUserMessageAndReplaysOffline) {
  FakeEndpointProcess fake(R"({"routes":[{"path":"/v1/chat/completions","handler":"openai_chat",
      "replies":[{"output":{"text":"Yes. Tell me your budget and towing needs."}}]}]})");
  const Outcome scaffolded = run({"scaffold", "chat-app", "--pattern", "chat"}, root_.path());
  ASSERT_EQ(scaffolded.status, 0) << scaffolded.err;
  use_provider(fake.url("/v1"));
  observe("access.grant", R"({"actor_id":"user:customer-1","actor_kind":"human","session_id":"s1"})");
  observe("policy.chat_session", R"({"session_id":"s1"})");
  observe("chat.user_message", R"({"session_id":"s1","message_id":"m1","text":"Can you help me compare trucks?"})");
  ASSERT_EQ(run({"activation", "promote"}, app_).status, 0);

  const Value ran = json({"run", "--json"});
  EXPECT_EQ(text(ran, "status"), "quiescent");
  EXPECT_EQ(number(ran, "attempted_effect_count"), 1u);
  EXPECT_EQ(number(ran, "appended_observation_count"), 1u);
  const auto recorded = observations("default");
  ASSERT_EQ(recorded.size(), 4u);
  const auto& reply = recorded.back().observation;
  EXPECT_EQ(reply.kind, "llm.assistant_reply_result");
  EXPECT_EQ(reply.source, "effect:llm.complete");
  EXPECT_EQ(reply.payload, R"({"model_output":{"text":"Yes. Tell me your budget and towing needs."},)"
                           R"("system_context":{"message_id":"m1","session_id":"s1"}})");

  // The provider got the prompt, the user's message and the reply schema, and no credential.
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].find("headers")->find("authorization"), nullptr);
  auto body = tesmar::core::json::parse(requests[0].find("body")->as_string());
  ASSERT_TRUE(body);
  EXPECT_EQ(text(*body, "model"), "gpt-5.4-mini-2026-03-17");
  EXPECT_EQ(text(*body->find("response_format"), "type"), "json_schema");
  const std::string user = body->find("messages")->as_array().at(1).find("content")->as_string();
  EXPECT_NE(user.find("\"prompt\": \"Can you help me compare trucks?\""), std::string::npos) << user;

  // The message is answered: nothing is asked again.
  const Value again = json({"run", "--json"});
  EXPECT_EQ(number(again, "attempted_effect_count"), 0u);
  EXPECT_EQ(text(again, "world_digest"), text(ran, "world_digest"));

  fake.stop();
  std::string fixture;
  for (const auto& o : recorded) {
    tesmar::core::json::Object line;
    line.emplace("kind", Value(o.observation.kind));
    line.emplace("payload", *tesmar::core::json::parse(o.observation.payload));
    line.emplace("ref", Value(o.observation.ref));
    line.emplace("observed_at", Value(o.observation.observed_at));
    line.emplace("source", Value(o.observation.source));
    fixture += tesmar::core::json::write_compact(Value(std::move(line))) + "\n";
  }
  std::ofstream(app_ / "recorded.jsonl") << fixture;
  const Outcome replayed = run({"replay", "recorded.jsonl", "--lineage", "copy"}, app_);
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  const Value copy = json({"run", "--lineage", "copy", "--shadow", "--json"});
  EXPECT_EQ(text(copy, "world_digest"), text(ran, "world_digest"));
  EXPECT_EQ(fake.requests().size(), 1u);
}

}  // namespace
