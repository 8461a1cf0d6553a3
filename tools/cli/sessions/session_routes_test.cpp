// Every session route and its refusals on the desk app: shared, per-session, fork-from, review
// hand-off and manual interfaces, a gated start, scenario starts, chat events and provenance.
#include <gtest/gtest.h>

#include <thread>

#include "cli/sessions/chat_test_support.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::sessions {
namespace {

using testing::DeskServer;
using testing::parse_stream;
namespace fs = std::filesystem;

constexpr std::string_view kAda = "x-tesmar-actor-id: ada\r\nx-tesmar-actor-kind: human\r\n";
constexpr std::string_view kAdaInAcme =
    "x-tesmar-actor-id: ada\r\nx-tesmar-actor-kind: human\r\nx-tesmar-tenant-id: acme\r\n";

std::string path(std::string_view interface, std::string_view rest = {}) {
  return "/v1/agents/desk/interfaces/" + std::string(interface) + "/sessions" + std::string(rest);
}

class DeskSessions : public DeskServer {
 protected:
  http::ClientResponse say(std::string_view conversation, std::string_view message_id, std::string_view text,
                           std::string_view interface = "shared", std::string_view extra = {}) {
    return post(path(interface, "/" + std::string(conversation) + "/messages"),
                R"({"message_id":")" + std::string(message_id) + R"(","text":")" + std::string(text) + "\"" +
                    std::string(extra) + "}",
                kAda);
  }
  void observe(std::string_view lineage, std::string_view kind, std::string_view payload) {
    const auto r = post("/v1/lineages/" + std::string(lineage) + "/observations",
                        R"({"kind":")" + std::string(kind) + R"(","payload":)" + std::string(payload) +
                            R"(,"source":"test","create_lineage":true})");
    ASSERT_EQ(r.status, 200) << r.body;
  }
  void expect_refusal(const http::ClientResponse& r, std::uint16_t status, std::string_view code,
                      std::string_view message = {}) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(error_code(r), code) << r.body;
    if (!message.empty()) {
      EXPECT_EQ(error_message(r), message) << r.body;
    }
  }
};

TEST_F(DeskSessions, ASharedInterfaceChatsStreamsTokensAndAnswersProvenance) {
  start();
  const auto first = say("c1", "m1", "hello world");
  ASSERT_EQ(first.status, 200) << first.body;
  const auto reply = json_of(first);
  EXPECT_EQ(at(reply, "lineage_id").as_string(), "desk");
  EXPECT_EQ(at(reply, "lineage_policy").as_string(), "shared");
  EXPECT_TRUE(at(reply, "lineage_created").as_bool());
  EXPECT_EQ(core::json::write_compact(at(at(reply, "assistant_messages").as_array().at(0), "value")),
            R"(["c1","m1","hello world"])");
  ASSERT_EQ(say("c2", "m2", "other talk").status, 200);

  // The user turns are the session's; the assistant facts are every reply the projection shows.
  const auto transcript = json_of(get(path("shared", "/c1/transcript"), kAda));
  std::vector<std::string> turns;
  for (const auto& m : at(transcript, "messages").as_array()) {
    turns.push_back(at(m, "role").as_string() + ":" + at(m, "session_id").as_string());
  }
  EXPECT_EQ(turns, (std::vector<std::string>{"user:c1", "assistant:c1", "assistant:c2"}));
  EXPECT_EQ(at(transcript, "lineage_id").as_string(), "desk");

  // Raw tokens of the proposal atom and of the proposal fact, and the relation filter.
  const auto atoms = parse_stream(get(path("shared", "/c1/events?event_type=chat.raw_token.delta"), kAda).body);
  std::string streamed;
  for (const auto& e : atoms) {
    EXPECT_FALSE(e.id);
    if (e.data.find("source_atom_id")) streamed += at(e.data, "text_delta").as_string();
  }
  EXPECT_EQ(streamed, "hello world");
  const auto facts = parse_stream(get(path("shared", "/c1/events?relation=proposal.reply"), kAda).body);
  bool state = false;
  bool tokens = false;
  for (const auto& e : facts) {
    state = state || e.event == "chat.proposal.received";
    tokens = tokens || (e.event == "chat.raw_token.delta" && e.data.find("source_fact_id"));
  }
  EXPECT_TRUE(state);
  EXPECT_TRUE(tokens);
  expect_refusal(get(path("shared", "/c1/events?relation=desk.note"), kAda), 400, "agent_interface.invalid",
                 "agent interface 'desk.shared' event relation 'desk.note' is not exposed by projection 'desk'");

  // A withdrawn reply: still in the fact plane, gone from the committed worldview.
  const std::string fact = at(at(reply, "assistant_messages").as_array().at(0), "fact_id").as_string();
  const std::string provenance = path("shared", "/c1/provenance?fact_id=" + http::percent_encode(fact));
  ASSERT_EQ(get(provenance, kAda).status, 200);
  observe("desk", "desk.withdraw", R"({"message_id":"m1"})");
  expect_refusal(get(provenance, kAda), 404, "provenance.seed_not_found");
  expect_refusal(get(path("shared", "/c1/provenance"), kAda), 400, "query.missing_parameter",
                 "chat provenance requires fact_id for a visible assistant message");
  expect_refusal(get(path("shared", "/c1/provenance?intent_fact_id=x"), kAda), 400, "query.invalid_parameter",
                 "chat provenance currently accepts fact_id seeds only");
  expect_refusal(get(provenance + "&radius=-1", kAda), 400, "query.invalid_parameter");
  expect_refusal(get(provenance + "&radius=17", kAda), 400, "query.invalid_parameter",
                 "parameter 'radius' value '17' must be an unsigned integer of at most 16");
  expect_refusal(get(path("shared", "/c1/provenance?fact_id=nope"), kAda), 403, "projection.denied");

  // Catalog of a shared interface without session_start: the conversations its messages name.
  const auto catalog = json_of(get(path("shared"), kAda));
  std::vector<std::string> sessions;
  for (const auto& s : at(catalog, "sessions").as_array()) sessions.push_back(at(s, "session_id").as_string());
  EXPECT_EQ(sessions, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(at(at(catalog, "target"), "lineage_id").as_string(), "desk");
}

TEST_F(DeskSessions, TheEventStreamResumesAndBounds) {
  start();
  ASSERT_EQ(say("c1", "m1", "one").status, 200);
  ASSERT_EQ(say("c1", "m2", "two").status, 200);
  const std::string events = path("shared", "/c1/events");
  const auto all = parse_stream(get(events, kAda).body);
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all.front().event, "chat.message.appended");
  const auto after_head = parse_stream(get(events + "?since=head:1", kAda).body);
  for (const auto& e : after_head) {
    if (e.id) {
      EXPECT_GT(at(e.data, "head").as_u64(), 1u);
    }
  }
  const auto none = parse_stream(get(events + "?limit=0", kAda).body);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].event, "stream.backpressure");
  expect_refusal(get(events + "?since_event=", kAda), 400, "query.invalid_parameter");
  expect_refusal(get(events + "?since=7", kAda), 400, "query.invalid_parameter",
                 "parameter 'since' value '7' must be the form head:<observation_head>");
  expect_refusal(get(events, std::string(kAda) + "Last-Event-ID: x\r\n"), 400, "query.invalid_parameter",
                 "parameter 'Last-Event-ID' value 'x' must be an unsigned 64-bit integer");
  expect_refusal(get(events + "?limit=10001", kAda), 400, "query.invalid_parameter");
  // Older events removed: a resume point before the retained window gets the notice only.
  {
    auto s = store();
    ASSERT_TRUE(s.connection().exec("DELETE FROM lineage_events WHERE event_id = 1"));
  }
  const auto notice = parse_stream(get(events + "?since_event=0", kAda).body);
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_EQ(notice[0].event, "stream.resume_window_exceeded");
  EXPECT_EQ(parse_stream(get(events + "?since_event=1", kAda).body).front().event, "chat.run.evaluated");
}

TEST_F(DeskSessions, MessagesAreRefusedForEachReason) {
  start();
  const std::string msg = path("shared", "/c1/messages");
  expect_refusal(post(msg, R"({"message_id":"m","text":"t","observed_at":"2026-01-01T00:00:00Z"})", kAda), 400,
                 "observation.system_time_forbidden");
  expect_refusal(post(msg, R"({"message_id":" ","text":"t"})", kAda), 400, "payload.invalid_json",
                 "chat message_id must be non-empty");
  expect_refusal(post(msg, R"({"message_id":"m","text":"  "})", kAda), 400, "payload.invalid_json",
                 "chat text must be non-empty");
  expect_refusal(post(msg, R"({"message_id":7,"text":"t"})", kAda), 400, "payload.invalid_json");
  expect_refusal(post(msg, "", kAda), 400, "payload.invalid_json");
  expect_refusal(post(msg, R"({"message_id":"m","text":"t","max_rounds":101})", kAda), 400, "payload.invalid_json",
                 "chat max_rounds must be at most 100");
  expect_refusal(post(msg, R"({"message_id":"m","text":"t","max_effects":1001})", kAda), 400, "payload.invalid_json",
                 "chat max_effects must be at most 1000");
  expect_refusal(say("c1", "m", "t", "manual"), 400, "agent_interface.invalid",
                 "agent interface 'desk.manual' uses manual run mode; message API requires run = \"until_quiescent\"");
  expect_refusal(say("c1", "m", "t", "review"), 400, "agent_interface.invalid",
                 "agent interface 'desk.review' is not a chat interface");
  expect_refusal(
      post("/v1/agents/quiet/interfaces/chat/sessions/c1/messages", R"({"message_id":"m","text":"t"})", kAda), 400,
      "agent_interface.invalid",
      "agent interface 'quiet.chat' must declare write_policy or inherit one from the agent");
  expect_refusal(
      post("/v1/agents/nobody/interfaces/chat/sessions/c1/messages", R"({"message_id":"m","text":"t"})", kAda), 400,
      "agent_interface.invalid", "agent 'nobody' is not declared");
  expect_refusal(say("c1", "m", "t", "nothing"), 400, "agent_interface.invalid",
                 "agent interface 'desk.nothing' is not declared");
  expect_refusal(post(path("shared", "//messages"), R"({"message_id":"m","text":"t"})", kAda), 400,
                 "agent_interface.invalid", "chat session id must be non-empty");
  expect_refusal(
      post(msg, R"({"message_id":"m","text":"t"})", "x-tesmar-actor-id: a\r\nx-tesmar-actor-kind: robot\r\n"), 400,
      "actor_context.invalid");
  expect_refusal(post(msg, R"({"message_id":"m","text":"t"})", std::string(kAda) + "x-tesmar-session-id: c9\r\n"), 400,
                 "actor_context.invalid", "field 'x-tesmar-session-id' value 'c9' must be the path session id");
  // Without a session_start the write policy's refusal is reported as such.
  expect_refusal(say("c1", "m", "t", "strict"), 403, "write_policy.denied");
  // One key, two texts.
  ASSERT_EQ(say("c1", "m1", "first", "shared", R"(,"idempotency_key":"k1")").status, 200);
  expect_refusal(say("c1", "m1", "changed", "shared", R"(,"idempotency_key":"k1")"), 409, "idempotency.conflict");
  // The wrong method and the bare session path have no route.
  expect_refusal(post(path("shared", "/c1/auth"), "{}", kAda), 404, "route.not_found");
  expect_refusal(get(path("shared", "/c1/start"), kAda), 404, "route.not_found");
  expect_refusal(get(path("shared", "/c1"), kAda), 404, "route.not_found");
}

TEST_F(DeskSessions, ReadsRefuseWhatTheyCannotServe) {
  start();
  for (std::string_view route : {"/transcript", "/events", "/provenance?fact_id=x", "/timeline"}) {
    const std::string target = path("forked", "/missing" + std::string(route));
    expect_refusal(get(target, kAda), 404, "lineage.not_found", "lineage 'desk:missing' does not exist");
  }
  ASSERT_EQ(post("/v1/lineages", R"({"lineage_id":"desk:bare"})").status, 201);
  for (std::string_view route : {"/transcript", "/provenance?fact_id=x", "/timeline"}) {
    expect_refusal(get(path("forked", "/bare" + std::string(route)), kAda), 409, "evaluator.unavailable",
                   "lineage 'desk:bare' has no committed activation or completed run to select an evaluator_digest");
  }
  for (std::string_view route : {"/transcript", "/events", "/provenance?fact_id=x"}) {
    expect_refusal(get(path("review", "/c1" + std::string(route)), kAda), 400, "agent_interface.invalid",
                   "agent interface 'desk.review' is not a chat interface");
  }
  // A review hand-off session is read by auth, lifecycle and the catalog.
  EXPECT_EQ(get(path("review", "/c1/auth"), kAda).status, 200);
  EXPECT_EQ(get(path("review", "/c1/lifecycle"), kAda).status, 200);
  EXPECT_FALSE(at(json_of(get(path("review", "/c1/auth"), kAda)), "transcript_available").as_bool());
  // A projection that binds the actor needs one: anonymous reads are refused once there is data.
  ASSERT_EQ(say("c1", "m1", "hi").status, 200);
  expect_refusal(get(path("guarded", "/c1/transcript")), 400, "projection.invalid",
                 "actor context field 'actor_id' is unavailable");
  EXPECT_TRUE(at(json_of(get(path("guarded", "/c1/transcript"), kAda)), "messages").as_array().empty());
  observe("desk", "desk.reader", R"({"actor_id":"ada","conversation":"c1"})");
  EXPECT_EQ(at(json_of(get(path("guarded", "/c1/transcript"), kAda)), "messages").as_array().size(), 2u);
  // A hosted worldview needs the hosted runtime.
  expect_refusal(get(path("shared", "/c1/transcript?worldview_id=cloud:desk@sha256:aa"), kAda), 500, "command.failed");
}

TEST_F(DeskSessions, AForkFromSessionForksItsSeededSource) {
  start();
  // Two previews at once seed the source lineage once.
  std::vector<std::thread> previews;
  for (int i = 0; i < 4; ++i) {
    previews.emplace_back([&] { EXPECT_EQ(post(path("forked", "/p1/start/preview"), "", kAda).status, 200); });
  }
  for (auto& t : previews) t.join();
  EXPECT_EQ(store().read_lineage("kb")->size(), 2u);

  const auto started = post(path("forked", "/f1/start"), R"({"metadata":{"topic":"returns"}})", kAda);
  ASSERT_EQ(started.status, 200) << started.body;
  const auto receipt = json_of(started);
  EXPECT_EQ(core::json::write_compact(at(receipt, "fork_source")),
            R"({"forked_observation_id":2,"observed_source_head":2,"parent_lineage_id":"kb",)"
            R"("requested_source_head":2,"source_lineage_id":"kb"})");
  EXPECT_TRUE(at(receipt, "lineage_created").as_bool());
  const auto stored = *store().read_lineage("desk:f1");
  ASSERT_EQ(stored.size(), 3u);  // the two notes, then the start
  EXPECT_EQ(stored[2].observation.payload, R"({"actor_id":"ada","conversation":"f1","topic":"returns"})");
  // Without an idempotency declaration a repeat is a second start of the same fork.
  const auto again = json_of(post(path("forked", "/f1/start"), "{}", kAda));
  EXPECT_FALSE(at(again, "lineage_created").as_bool());
  EXPECT_EQ(store().read_lineage("desk:f1")->size(), 4u);

  // Lifecycle and authentication from the declared contract relations.
  const auto auth = json_of(get(path("forked", "/f1/auth"), kAda));
  EXPECT_EQ(at(at(auth, "lifecycle"), "state").as_string(), "active");
  EXPECT_EQ(at(at(auth, "authentication"), "state").as_string(), "unauthenticated");
  EXPECT_EQ(at(at(auth, "auth"), "state").as_string(), "unauthenticated");
  EXPECT_TRUE(at(at(auth, "auth"), "readable").as_bool());
  EXPECT_FALSE(at(at(auth, "auth"), "sendable").as_bool());
  EXPECT_TRUE(at(at(auth, "start"), "present").as_bool());
  observe("desk:f1", "desk.verify", R"({"conversation":"f1"})");
  observe("desk:f1", "desk.close", R"({"conversation":"f1"})");
  const auto closed = json_of(get(path("forked", "/f1/lifecycle"), kAda));
  EXPECT_EQ(at(at(closed, "lifecycle"), "state").as_string(), "ended");
  EXPECT_EQ(at(at(closed, "lifecycle"), "evidence_relation").as_string(), "desk.closed");
  EXPECT_EQ(at(at(closed, "authentication"), "state").as_string(), "authenticated");
  const auto catalog = json_of(get(path("forked"), kAda));
  ASSERT_EQ(at(catalog, "sessions").as_array().size(), 1u);
  EXPECT_EQ(at(at(catalog, "sessions").as_array()[0], "title").as_string(), "forked session");

  // A fork needs a local target, and a source that has not moved past its pin.
  const std::string cloud = R"({"target":{"target_kind":"cloud_lineage","lineage_id":"x"}})";
  expect_refusal(post(path("forked", "/f2/start"), cloud, kAda), 400, "agent_interface.invalid",
                 "fork_from session_start only supports local_lineage targets");
  expect_refusal(post(path("forked", "/f2/start/preview"), cloud, kAda), 400, "agent_interface.invalid",
                 "fork_from session_start preview only supports local_lineage targets");
  observe("kb", "kb.note", R"({"note":"later"})");
  expect_refusal(post(path("forked", "/f3/start"), "{}", kAda), 400, "projection.invalid",
                 "fork_source for agent interface 'desk.forked' requires lineage 'kb' at pinned head 2, but current "
                 "head is 3");
}

TEST_F(DeskSessions, AGatedStartIsAdmittedOnlyByItsPolicy) {
  start();
  const std::string g1 = path("gated", "/g1/start");
  const std::string ok = R"({"metadata":{"approved":"yes","order":"o-1"}})";
  // The session lineage must exist: the start may not create it.
  const auto missing = post(g1, ok, kAdaInAcme);
  expect_refusal(missing, 409, "session_start.target_unavailable", "The start observation failed preview admission.");
  EXPECT_FALSE(at(at(json_of(missing), "receipt"), "started").as_bool());
  EXPECT_EQ(at(at(json_of(missing), "receipt"), "reason").as_string(), "target_unavailable");
  ASSERT_EQ(post("/v1/lineages", R"({"lineage_id":"g:g1"})").status, 201);
  expect_refusal(post(g1, R"({"metadata":{"order":"o-1"}})", kAdaInAcme), 403, "session_start.policy_denied",
                 "The start policy did not admit this session.");
  expect_refusal(post(g1, ok, kAda), 400, "agent_interface.invalid",
                 "session_start payload binding 'tenant' references unavailable value 'actor.tenant_id'");
  expect_refusal(post(g1, R"({"metadata":{"approved":"yes"}})", kAdaInAcme), 400, "agent_interface.invalid",
                 "session_start idempotency key field 'metadata.order' is unavailable");
  const auto started = post(g1, ok, kAdaInAcme);
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_FALSE(at(json_of(started), "lineage_created").as_bool());
  EXPECT_TRUE(at(json_of(post(g1, ok, kAdaInAcme)), "idempotent_replay").as_bool());
  expect_refusal(post(g1, R"({"metadata":{"approved":"yes","order":"o-1","topic":"other"}})", kAdaInAcme), 409,
                 "session_start.idempotency_conflict");
  expect_refusal(post(g1, R"({"requested_session_id":"G1"})", kAdaInAcme), 400, "payload.invalid_json",
                 "requested_session_id must match the path session id");
  expect_refusal(post(g1, R"({"target":[1]})", kAdaInAcme), 400, "agent_interface.invalid",
                 "session_start target must be an object");
  expect_refusal(post(g1, R"({"target":{"target_kind":"LOCAL_LINEAGE"}})", kAdaInAcme), 400, "agent_interface.invalid",
                 "session_start target_kind 'LOCAL_LINEAGE' is not supported by the local Studio runtime");
  expect_refusal(post(g1, R"({"target":{"target_kind":"cloud_lineage","lineage_id":" "}})", kAdaInAcme), 400,
                 "agent_interface.invalid", "cloud_lineage session_start target requires lineage_id");
  expect_refusal(post(path("shared", "/s/start"), "{}", kAda), 400, "session_start.missing",
                 "agent interface 'desk.shared' does not declare session_start");
  expect_refusal(post(path("review", "/s/start/preview"), "{}", kAda), 400, "session_start.missing");

  // The preview reports the same verdicts without refusing.
  const auto denied = json_of(post(path("gated", "/g1/start/preview"), R"({"metadata":{"order":"o-1"}})", kAdaInAcme));
  EXPECT_FALSE(at(denied, "start_policy_allowed").as_bool());
  EXPECT_FALSE(at(denied, "append_allowed").as_bool());
  const auto& diagnostics = at(denied, "policy_diagnostics").as_array();
  ASSERT_GE(diagnostics.size(), 2u);
  EXPECT_EQ(at(diagnostics[diagnostics.size() - 2], "code").as_string(), "session_start.policy_denied");
  EXPECT_FALSE(at(diagnostics.back(), "allowed").as_bool());
  EXPECT_EQ(at(denied, "lineage_id").as_string(), "g:g1");
  EXPECT_EQ(at(at(denied, "session_start"), "start_write_policy").as_string(), "gate");

  // Create-or-start takes the body's id, else the header's, else a fresh one.
  ASSERT_EQ(post("/v1/lineages", R"({"lineage_id":"g:g2"})").status, 201);
  const auto created = json_of(
      post(path("gated"), R"({"requested_session_id":"g2","metadata":{"approved":"y","order":"o"}})", kAdaInAcme));
  EXPECT_EQ(at(created, "session_id").as_string(), "g2");
  const auto generated = post(path("gated"), ok, kAdaInAcme);
  EXPECT_EQ(generated.status, 409);  // its lineage does not exist
  EXPECT_EQ(at(at(json_of(generated), "receipt"), "session_id").as_string().rfind("session-", 0), 0u);
  const auto from_header = post(path("gated"), ok, std::string(kAdaInAcme) + "x-tesmar-session-id:  g2 \r\n");
  EXPECT_EQ(at(json_of(from_header), "session_id").as_string(), "g2");
}

TEST_F(DeskSessions, ScenarioStartsAppendToTheFixtureFile) {
  start();
  ASSERT_EQ(post("/v1/lineages", R"({"lineage_id":"g:s1"})").status, 201);
  const std::string start = path("gated", "/s1/start");
  auto body = [](std::string_view target, std::string_view extra = {}) {
    return R"({"metadata":{"approved":"yes","order":"o"},"target":)" + std::string(target) + std::string(extra) + "}";
  };
  const std::string scenario = R"({"target_kind":"scenario_file","scenario_path":"fixtures/desk.jsonl"})";
  expect_refusal(post(start, body(scenario, R"(,"expected_head":5)"), kAdaInAcme), 409, "observation_target.stale_head",
                 "Scenario target is stale: request referenced 5, current head is 1.");
  // A head that is not a non-negative integer is refused, never taken as no head at all.
  for (std::string_view head : {R"("1")", "-1", "1.5"}) {
    expect_refusal(post(start, body(scenario, ",\"expected_head\":" + std::string(head)), kAdaInAcme), 400,
                   "payload.invalid_json");
  }
  const auto recorded = post(start, body(scenario, R"(,"expected_head":1)"), kAdaInAcme);
  ASSERT_EQ(recorded.status, 200) << recorded.body;
  const auto receipt = json_of(recorded);
  EXPECT_EQ(at(at(receipt, "append_receipt"), "from_head").as_u64(), 1u);
  EXPECT_EQ(at(at(receipt, "append_receipt"), "to_head").as_u64(), 2u);
  EXPECT_EQ(at(at(at(receipt, "refresh"), "run"), "status").as_string(), "scenario_session_start_recorded");
  EXPECT_EQ(at(receipt, "lineage_id").as_string().rfind("scenario:desk:", 0), 0u);
  EXPECT_EQ(at(at(receipt, "warnings").as_array().back(), "code").as_string(), "scenario_expected_output.needs_review");
  const std::string file = read("fixtures/desk.jsonl");
  EXPECT_NE(file.find(R"("ref":"agent-session-start:desk:gated:s1")"), std::string::npos);
  // A repeat finds the start already recorded, whatever head it expects.
  const auto replay = json_of(post(start, body(scenario, R"(,"expected_head":9)"), kAdaInAcme));
  EXPECT_TRUE(at(replay, "idempotent_replay").as_bool());
  EXPECT_EQ(at(at(at(replay, "refresh"), "run"), "status").as_string(), "scenario_session_start_idempotent_replay");
  EXPECT_EQ(read("fixtures/desk.jsonl"), file);

  struct Refusal {
    std::string target;
    std::uint16_t status;
    std::string_view code;
  };
  fs::create_symlink(app_ / "tesmar.toml", app_ / "fixtures/escape.jsonl");
  fs::create_directories(app_ / ".tesmar");
  write(".tesmar/hidden.jsonl", "");
  const Refusal refusals[] = {
      {R"({"target_kind":"scenario_file"})", 400, "observation_target.missing_scenario_path"},
      {R"({"target_kind":"scenario_file","scenario_path":"../outside.jsonl"})", 400,
       "observation_target.invalid_scenario_path"},
      {R"({"target_kind":"scenario_file","scenario_path":"fixtures/none.jsonl"})", 404, "scenario_file.not_found"},
      {R"({"target_kind":"scenario_file","scenario_path":"fixtures/escape.jsonl"})", 400,
       "observation_target.invalid_scenario_path"},
      {R"({"target_kind":"scenario_file","scenario_path":".tesmar/hidden.jsonl"})", 400,
       "observation_target.invalid_scenario_path"},
      {R"({"target_kind":"scenario_file","scenario_path":"tesmar.toml"})", 400,
       "observation_target.invalid_scenario_path"},
      {R"({"target_kind":"scenario_file","scenario_path":"fixtures/desk.jsonl","writability":"read_only"})", 409,
       "observation_target.derived_copy_required"},
  };
  for (const auto& r : refusals) expect_refusal(post(start, body(r.target), kAdaInAcme), r.status, r.code);
  // A start whose policy check cannot run (its lineage is missing and may not be created).
  expect_refusal(post(path("gated", "/s9/start"), body(scenario), kAdaInAcme), 409,
                 "session_start.authority_unavailable");
}

TEST_F(DeskSessions, ScenarioAppendsAndScenarioActivity) {
  start();
  const std::string append = "/v1/observations/append";
  const auto appended = post(append, R"({"target":{"target_kind":"scenario_file","scenario_path":"fixtures/desk.jsonl",
      "expected_head":1},"observation":{"kind":"desk.message","payload":{"conversation":"c5","message_id":"m5",
      "text":"from the composer"}}})");
  ASSERT_EQ(appended.status, 200) << appended.body;
  const auto receipt = json_of(appended);
  EXPECT_EQ(at(receipt, "to_head").as_u64(), 2u);
  EXPECT_EQ(at(receipt, "observation_ref").as_string(), "desk.jsonl#2");
  EXPECT_EQ(at(at(receipt, "normalized_observation"), "observed_at").as_string(), "2026-01-01T00:00:01.000Z");
  EXPECT_EQ(at(at(receipt, "target"), "target_id").as_string(), "scenario");
  // A head that is not a non-negative integer is refused before anything is judged or written.
  for (std::string_view head : {R"({"expected_head":"2")", R"({"current_observation_head":-1)",
                                R"({"expected_head":null,"current_observation_head":2.5)"}) {
    expect_refusal(post(append, R"({"target":)" + std::string(head) +
                                    R"(,"target_kind":"scenario_file","scenario_path":"fixtures/desk.jsonl"},
      "observation":{"kind":"desk.message","payload":{"conversation":"c5","message_id":"m7","text":"x"}}})"),
                   400, "payload.invalid_json");
  }
  // The preview already sees a stale head.
  const auto stale = post(append, R"({"target":{"target_kind":"scenario_file","scenario_path":"fixtures/desk.jsonl",
      "expected_head":1},"observation":{"kind":"desk.message","payload":{"conversation":"c5","message_id":"m6",
      "text":"late"}}})");
  expect_refusal(stale, 409, "observation.preview_denied", "Scenario append failed preview admission.");
  EXPECT_EQ(at(at(at(json_of(stale), "preview"), "policy_diagnostics").as_array().at(0), "code").as_string(),
            "observation_target.stale_head");
  // Concurrent appends to one file take their turns: every line lands once.
  std::vector<std::thread> writers;
  for (int i = 0; i < 6; ++i) {
    writers.emplace_back([&, i] {
      const auto r = post(append, R"({"target":{"target_kind":"scenario_file","scenario_path":"fixtures/desk.jsonl"},
          "observation":{"kind":"desk.message","payload":{"conversation":"c6","message_id":"w)" +
                                      std::to_string(i) + R"(","text":"x"}}})");
      EXPECT_EQ(r.status, 200) << r.body;
    });
  }
  for (auto& t : writers) t.join();
  const auto lines = shell::store::parse_observation_jsonl(app_ / "fixtures/desk.jsonl");
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 8u);
  std::set<std::string> refs;
  for (const auto& o : *lines) refs.insert(o.ref);
  EXPECT_EQ(refs.size(), 8u);

  const std::string worldview = "/v1/worldviews/" + http::percent_encode("worldview:scenario:fixtures/desk.jsonl");
  const auto activity = json_of(get(worldview + "/activity/sessions"));
  std::vector<std::string> sessions;
  for (const auto& s : at(activity, "sessions").as_array()) sessions.push_back(at(s, "session_id").as_string());
  EXPECT_EQ(sessions, (std::vector<std::string>{"c0", "c5", "c6"}));
  EXPECT_TRUE(at(activity, "projection_id").is_null());
  expect_refusal(get(worldview + "/activity/sessions?projection=desk"), 400, "projection.unsupported_scenario");
  expect_refusal(get("/v1/worldviews/nonsense/activity/sessions"), 400, "worldview.invalid_id");
  expect_refusal(get("/v1/worldviews/" + http::percent_encode("worldview:scenario:../x.jsonl") + "/activity/sessions"),
                 400, "worldview.invalid_scenario_path");
  expect_refusal(
      get("/v1/worldviews/" + http::percent_encode("worldview:scenario:fixtures/no.jsonl") + "/activity/sessions"), 404,
      "scenario_file.not_found");
}

}  // namespace
}  // namespace tesmar::cli::sessions
