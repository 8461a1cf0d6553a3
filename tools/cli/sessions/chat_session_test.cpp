// A chat session of the scaffolded chat starter over real sockets: start, messages, transcript,
// event stream with resume, timeline, activity, the session reads, and two clients at once.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "cli/sessions/chat_test_support.hpp"
#include "core/digest/sha256.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::sessions {
namespace {

using testing::ChatServer;
using testing::kCustomer;
using testing::kStranger;
using testing::parse_stream;
using testing::session_path;

class ChatSession : public ChatServer {};

TEST_F(ChatSession, RunsEndToEnd) {
  start();
  const std::string s1 = session_path("s1");
  const auto started = post(s1 + "/start", "{}", kCustomer);
  ASSERT_EQ(started.status, 200) << started.body;
  const auto first = json_of(started);
  EXPECT_TRUE(at(first, "started").as_bool());
  EXPECT_EQ(at(first, "lineage_id").as_string(), "chat:s1");
  EXPECT_TRUE(at(first, "lineage_created").as_bool());
  EXPECT_FALSE(at(first, "idempotent_replay").as_bool());
  EXPECT_EQ(at(at(first, "start_observation"), "observation_ref").as_string(),
            "agent-session-start:sales_chat:customer_chat:s1");
  // The actor context digest of the request, recomputed from its definition.
  EXPECT_EQ(at(first, "actor_context_digest").as_string(),
            "sha256:" + core::digest::sha256_hex(
                            R"(tesmar-session-actor-context:v1{"actor_id":"user:customer-1","actor_kind":"human",)"
                            R"("scopes":[],"session_id":"s1","source":"headers","tenant_id":null})"));
  // The starter's start is keyed: a repeat is the same start.
  const auto again = json_of(post(s1 + "/start", "{}", kCustomer));
  EXPECT_TRUE(at(again, "idempotent_replay").as_bool());
  EXPECT_TRUE(at(at(again, "refresh"), "run").is_null());
  EXPECT_EQ(core::json::write_compact(at(again, "start_observation")),
            core::json::write_compact(at(first, "start_observation")));
  EXPECT_EQ(at(at(again, "append_receipt"), "idempotency_key").as_string(),
            at(at(first, "append_receipt"), "idempotency_key").as_string());

  ASSERT_EQ(post("/v1/lineages/chat:s1/activation", "{}", {}, "PUT").status, 200);
  ASSERT_EQ(post("/v1/lineages/chat:s1/observations",
                 R"({"kind":"policy.chat_session","payload":{"session_id":"s1"},"source":"test"})")
                .status,
            200);
  const auto m1 = chat("s1", " m1 ", "Can you help me compare trucks?");
  ASSERT_EQ(m1.status, 200) << m1.body;
  const auto reply = json_of(m1);
  EXPECT_EQ(at(reply, "observation_ref").as_string(), "agent-chat:sales_chat:customer_chat:s1:m1");
  EXPECT_EQ(at(at(reply, "run"), "status").as_string(), "quiescent");
  const auto& replies = at(reply, "assistant_messages").as_array();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(core::json::write_compact(at(replies[0], "value")), R"(["s1","m1","Re: Can you help me compare trucks?"])");
  EXPECT_EQ(at(reply, "events_url").as_string(),
            s1 + "/events?since=head:" + std::to_string(at(reply, "head").as_u64().value() - 1));
  ASSERT_EQ(chat("s1", "m2", "And vans?").status, 200);

  // The transcript: user turn, then its reply, twice.
  const auto transcript = json_of(get(s1 + "/transcript", kCustomer));
  std::vector<std::string> turns;
  for (const auto& m : at(transcript, "messages").as_array()) {
    turns.push_back(at(m, "role").as_string() + ":" + at(m, "text").as_string());
  }
  EXPECT_EQ(turns, (std::vector<std::string>{"user:Can you help me compare trucks?",
                                             "assistant:Re: Can you help me compare trucks?", "user:And vans?",
                                             "assistant:Re: And vans?"}));
  EXPECT_EQ(at(transcript, "assistant_messages").as_array().size(), 2u);

  // The event stream in batches of three, resumed with Last-Event-ID.
  std::vector<std::string> types;
  std::optional<std::uint64_t> last;
  for (int batch = 0; batch < 50; ++batch) {
    const std::string resume = last ? "Last-Event-ID: " + std::to_string(*last) + "\r\n" : "";
    const auto answer = get(s1 + "/events?limit=3", std::string(kCustomer) + resume);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers.at("content-type"), "text/event-stream; charset=utf-8");
    bool more = false;
    for (const auto& e : parse_stream(answer.body)) {
      if (e.event == "stream.backpressure") {
        more = true;
      } else if (e.id) {
        EXPECT_TRUE(!last || *e.id > *last);
        last = e.id;
        types.push_back(e.event);
      }
    }
    if (!more) break;
  }
  EXPECT_EQ(std::count(types.begin(), types.end(), "chat.message.appended"), 2);
  EXPECT_EQ(std::count(types.begin(), types.end(), "chat.assistant_message"), 2) << ::testing::PrintToString(types);
  EXPECT_GE(std::count(types.begin(), types.end(), "chat.quiescent"), 2);

  // The timeline: display ranks 1..n, the activity ranks reversed.
  const auto timeline = json_of(get(s1 + "/timeline", kCustomer));
  const auto& items = at(timeline, "items").as_array();
  ASSERT_GE(items.size(), 8u);
  std::vector<std::string> item_ids;
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(at(at(items[i], "order"), "display_rank").as_u64(), i + 1);
    EXPECT_EQ(at(at(at(items[i], "activity"), "order"), "display_rank").as_u64(), items.size() - i);
    item_ids.push_back(at(items[i], "id").as_string());
  }
  std::vector<std::string> latest_first;
  for (const auto& id : at(at(timeline, "activity_order"), "item_ids").as_array())
    latest_first.push_back(id.as_string());
  EXPECT_EQ(latest_first, std::vector<std::string>(item_ids.rbegin(), item_ids.rend()));
  EXPECT_EQ(at(items[0], "event_type").as_string(), "observation.appended");  // the policy observation
  const auto filtered = json_of(get(s1 + "/timeline?filter=effects", kCustomer));
  for (const auto& i : at(filtered, "items").as_array()) EXPECT_EQ(at(i, "event_kind").as_string(), "effect");

  // The activity sessions of the session's worldview, the session reads.
  const auto activity = json_of(get("/v1/activity/sessions?lineage_id=chat%3As1"));
  ASSERT_EQ(at(activity, "sessions").as_array().size(), 1u);
  EXPECT_EQ(at(at(activity, "sessions").as_array()[0], "session_id").as_string(), "s1");
  const auto auth = json_of(get(s1 + "/auth", kCustomer));
  EXPECT_EQ(at(at(auth, "auth"), "state").as_string(), "authorized");
  EXPECT_TRUE(at(auth, "transcript_available").as_bool());
  EXPECT_EQ(at(at(json_of(get(s1 + "/lifecycle", kCustomer)), "lifecycle"), "state").as_string(), "active");
  const auto catalog = json_of(get(std::string(testing::kSessions), kCustomer));
  ASSERT_EQ(at(catalog, "sessions").as_array().size(), 1u);
  EXPECT_EQ(at(at(catalog, "sessions").as_array()[0], "title").as_string(), "Chat session");
  const std::string fact = at(replies[0], "fact_id").as_string();
  const auto provenance = get(s1 + "/provenance?fact_id=" + http::percent_encode(fact) + "&radius=1", kCustomer);
  ASSERT_EQ(provenance.status, 200) << provenance.body;
  EXPECT_EQ(at(json_of(provenance), "center_node_id").as_string(), "fact:" + fact);
}

TEST_F(ChatSession, OtherActorsSeeNothingAndMayNotSend) {
  start();
  open_session("s1");
  ASSERT_EQ(chat("s1", "m1", "hello").status, 200);
  const std::string s1 = session_path("s1");
  const auto transcript = json_of(get(s1 + "/transcript", kStranger));
  EXPECT_TRUE(at(transcript, "messages").as_array().empty());
  EXPECT_TRUE(at(transcript, "assistant_messages").as_array().empty());
  EXPECT_TRUE(get(s1 + "/events", kStranger).body.empty());
  const auto timeline = json_of(get(s1 + "/timeline", kStranger));
  EXPECT_TRUE(at(timeline, "items").as_array().empty());
  EXPECT_EQ(at(at(json_of(get(s1 + "/auth", kStranger)), "auth"), "state").as_string(), "not_started");

  // A message of an actor without a start of its own is refused as not started.
  const auto refused = chat("s1", "m9", "let me in", kStranger);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(error_code(refused), "session.not_started");
  EXPECT_EQ(at(at(json_of(refused), "error"), "start_url").as_string(), s1 + "/start");
  const std::string fact =
      at(at(json_of(get(s1 + "/transcript", kCustomer)), "assistant_messages").as_array()[0], "fact_id").as_string();
  const auto provenance = get(s1 + "/provenance?fact_id=" + http::percent_encode(fact), kStranger);
  EXPECT_EQ(provenance.status, 403);
  EXPECT_EQ(error_message(provenance), "chat provenance seed is not visible through this agent interface");
  // The anonymous request may not start: the start needs an actor.
  const auto anonymous = post(session_path("s2") + "/start", "{}");
  EXPECT_EQ(anonymous.status, 400);
  EXPECT_EQ(error_code(anonymous), "session_start.actor_context_missing");
  EXPECT_EQ(core::json::write_compact(at(at(json_of(anonymous), "error"), "missing")), R"(["actor_id","actor_kind"])");
}

TEST_F(ChatSession, TwoClientsChatAtOnceWithoutLossOrDuplicates) {
  start();
  open_session("s1");
  constexpr int kPerClient = 4;
  std::vector<int> conflicts(2, 0);
  auto client = [&](int who) {
    for (int i = 0; i < kPerClient; ++i) {
      const std::string id = "c" + std::to_string(who) + "-" + std::to_string(i);
      for (;;) {
        const auto answer = chat("s1", id, "message " + id);
        if (answer.status == 200) break;
        ASSERT_EQ(answer.status, 409) << answer.body;
        ASSERT_EQ(at(json_of(answer), "code").as_string(), "run.concurrent");
        ++conflicts[who];
      }
    }
  };
  std::thread a(client, 0);
  std::thread b(client, 1);
  a.join();
  b.join();
  const auto transcript = json_of(get(session_path("s1") + "/transcript", kCustomer));
  std::multiset<std::string> users;
  std::multiset<std::string> assistants;
  for (const auto& m : at(transcript, "messages").as_array()) {
    (at(m, "role").as_string() == "user" ? users : assistants).insert(at(m, "message_id").as_string());
  }
  EXPECT_EQ(users.size(), 2u * kPerClient);
  EXPECT_EQ(assistants, users);  // one reply each, none lost, none twice
  for (const auto& id : users) EXPECT_EQ(users.count(id), 1u) << id;
  // Runs of the lineage never overlapped: the lease serialised them.
  auto runs = *store().list_run_invocations("chat:s1");
  std::vector<std::pair<std::string, std::string>> spans;
  for (const auto& r : runs) {
    if (r.run_id.starts_with("run-http-")) spans.emplace_back(r.started_at, r.completed_at.value_or(""));
  }
  std::sort(spans.begin(), spans.end());
  EXPECT_EQ(spans.size(), 2u * kPerClient);
  for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first);
}

}  // namespace
}  // namespace tesmar::cli::sessions
