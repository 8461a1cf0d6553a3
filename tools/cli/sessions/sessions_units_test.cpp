// The pure rules of the session routes: addressing, start values, start targets, chat payload
// visibility, transcript texts, chat event derivation and the timeline texts.
#include <gtest/gtest.h>

#include "cli/sessions/chat_events.hpp"
#include "cli/sessions/chat_message.hpp"
#include "cli/sessions/chat_transcript.hpp"
#include "cli/sessions/session_access.hpp"
#include "cli/sessions/session_addressing.hpp"
#include "cli/sessions/session_start.hpp"
#include "cli/sessions/session_start_target.hpp"
#include "cli/sessions/session_start_values.hpp"
#include "cli/sessions/timeline_texts.hpp"
#include "core/digest/sha256.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::json::Value;

Value json(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}
std::string compact(const Value& v) { return core::json::write_compact(v); }
std::string text(const ServeError& e) { return serve::serve_error_answer(e).message; }

ProjectionActorContext actor(std::optional<std::string> id = "u1", std::optional<std::string> tenant = std::nullopt) {
  ProjectionActorContext a;
  a.actor_id = std::move(id);
  if (a.actor_id) a.actor_kind = serve::ProjectionActorKind::Human;
  a.tenant_id = std::move(tenant);
  a.session_id = "s1";
  a.source = serve::ActorContextSource::Headers;
  return a;
}

TEST(SessionAddressing, SessionIdsAndLineagesFollowTheInterfacePolicy) {
  EXPECT_EQ(*validate_agent_chat_session_id("  s1 "), "s1");
  EXPECT_EQ(*validate_agent_chat_session_id("a%2Fb"), "a%2Fb");
  EXPECT_EQ(text(validate_agent_chat_session_id(" \t").error()), "chat session id must be non-empty");
  EXPECT_EQ(text(validate_agent_chat_session_id("a/b").error()), "chat session id must not contain '/'");

  struct Case {
    std::string_view target;
    std::string_view want;
  };
  constexpr Case kScoped[] = {{"chat:{session_id}:log", "chat:s1:log"},
                              {"chat:", "chat:s1"},
                              {"chat", "chat:s1"},
                              {"{session_id}-{session_id}", "s1-s1"},
                              {"  chat  ", "chat:s1"}};
  for (const auto& c : kScoped) EXPECT_EQ(*resolve_session_scoped_lineage_id(c.target, "s1"), c.want) << c.target;
  EXPECT_EQ(text(resolve_session_scoped_lineage_id("   ", "s1").error()),
            "session-scoped append target resolved to an empty lineage");
  TesmarAgentInterfaceConfig shared;
  shared.append_target = " chat:{session_id} ";
  EXPECT_EQ(*agent_interface_lineage_id(shared, "s1"), "chat:{session_id}");
  EXPECT_EQ(agent_chat_session_base_path("a", "i", "s"), "/v1/agents/a/interfaces/i/sessions/s");

  const Value number = json(R"({"target_kind":7})");
  const Value odd = json(R"({"target_kind":"Cloud_Lineage"})");
  EXPECT_EQ(agent_session_start_target_kind(&number), "local_lineage");
  EXPECT_EQ(agent_session_start_target_kind(&odd), "Cloud_Lineage");
  EXPECT_EQ(agent_session_start_target_kind(nullptr), "local_lineage");
}

TEST(SessionAddressing, HostedSelectorsComeOnlyFromAHostedWorldviewId) {
  const std::filesystem::path app = "/nonexistent";
  auto s = explicit_cloud_agent_chat_read_selector(app, {{"worldview_id", "cloud:a@b@c"}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->lineage_id, "a@b");
  EXPECT_EQ(s->evaluator_digest, "c");
  auto overridden = cloud_agent_chat_read_selector(app, {{"worldview_id", "cloud:lin@sha256:aa"}}, "sha256:bb");
  ASSERT_TRUE(overridden);
  EXPECT_EQ(overridden->worldview_id, "cloud:lin@sha256:bb");
  EXPECT_FALSE(explicit_cloud_agent_chat_read_selector(app, {{"worldview_id", "lin@sha256:aa"}}));
  EXPECT_FALSE(cloud_agent_chat_read_selector(app, {}, std::nullopt));
}

TEST(SessionActor, AHeaderNamingAnotherSessionIsRefused) {
  serve::Headers headers{{"x-tesmar-session-id", "other"}};
  auto refused = actor_context_for_agent_chat_session(headers, false, "s1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(serve::serve_error_answer(refused.error()),
            (serve::ErrorAnswer{400, "actor_context.invalid",
                                "field 'x-tesmar-session-id' value 'other' must be the path session id"}));
  EXPECT_EQ(actor_context_for_agent_chat_session({}, false, "s1")->session_id, "s1");
  EXPECT_TRUE(actor_context_for_agent_chat_session({{"x-tesmar-session-id", "s1"}}, false, "s1"));
}

TEST(SessionStartValues, BindingsReadTheSessionTheActorAndRequestMetadata) {
  const SessionValues ids{"a", "i", "s1", "chat:s1"};
  const auto metadata = json(R"({"order":{"id":7,"none":null},"list":[1],"a":{"":{"b":1}}})").as_object();
  struct Case {
    std::string_view reference;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"session.lineage_id", R"("chat:s1")"},
      {"actor.actor_id", R"("u1")"},
      {"actor.actor_kind", R"("human")"},
      {"actor.scopes", "[]"},
      {"actor.source", R"("headers")"},
      {"actor.tenant_id", std::nullopt},
      {"metadata.order.id", "7"},
      {"metadata.order", R"({"id":7,"none":null})"},
      {"metadata.order.none", std::nullopt},
      {"metadata.list.0", std::nullopt},
      {"metadata.a..b", "1"},
      {"session", std::nullopt},
      {"actor.Scopes", std::nullopt},
      {"session.agent_id.x", std::nullopt},
      {"request.anything", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = session_start_binding_value(c.reference, actor(), ids, metadata);
    EXPECT_EQ(v.has_value(), c.want.has_value()) << c.reference;
    if (v && c.want) {
      EXPECT_EQ(compact(*v), *c.want) << c.reference;
    }
  }
  using Binding = shell::manifest::TesmarAgentInterfaceSessionStartPayloadBindingConfig;
  std::vector<Binding> bindings{{"user", "actor.actor_id", false}, {"a.b", "session.lineage_id", false}};
  EXPECT_EQ(compact(*session_start_payload(bindings, actor(), ids, {})), R"({"a.b":"chat:s1","user":"u1"})");
  EXPECT_EQ(text(session_start_payload(bindings, actor(std::nullopt), ids, {}).error()),
            "session_start payload binding 'user' references unavailable value 'actor.actor_id'");
  bindings[0].optional = true;
  EXPECT_EQ(compact(*session_start_payload(bindings, actor(std::nullopt), ids, {})), R"({"a.b":"chat:s1"})");
}

TEST(SessionStartValues, TheIdempotencyKeyFollowsTheIdentityAndTheDigestTheWholeStart) {
  using Mode = shell::manifest::TesmarAgentInterfaceSessionStartIdempotencyMode;
  shell::manifest::TesmarAgentInterfaceSessionStartConfig start;
  start.observation_kind = "access.grant";
  start.append_target = "chat:{session_id}";
  const SessionValues ids{"a", "i", "s1", "chat:s1"};
  const Value payload = json(R"({"x":1})");
  auto idem = [&](Mode mode, std::vector<std::string> fields, std::optional<std::string> key,
                  const ProjectionActorContext& a = actor(), const Value& p = Value()) {
    start.idempotency = shell::manifest::TesmarAgentInterfaceSessionStartIdempotencyConfig{mode, std::move(fields)};
    return session_start_idempotency(start, ids, a, {}, p.is_null() ? payload : p, key,
                                     agent_session_actor_context_digest(a));
  };
  EXPECT_FALSE(idem(Mode::None, {}, "k")->idempotency_key);
  EXPECT_FALSE(idem(Mode::Optional, {}, std::nullopt)->idempotency_key);
  const auto with_key = *idem(Mode::Optional, {}, "k");
  ASSERT_TRUE(with_key.idempotency_key);
  EXPECT_EQ(with_key.idempotency_key->size(), std::string("session-start:").size() + 64);
  EXPECT_EQ(with_key.idempotency_algorithm, "sha256");
  const auto required = *idem(Mode::Required, {}, std::nullopt);
  EXPECT_EQ(required.idempotency_key, idem(Mode::Required, {}, std::nullopt)->idempotency_key);
  EXPECT_NE(required.idempotency_key, with_key.idempotency_key);
  const auto other_payload = *idem(Mode::Required, {}, std::nullopt, actor(), json(R"({"x":2})"));
  EXPECT_EQ(other_payload.idempotency_key, required.idempotency_key);
  EXPECT_NE(other_payload.idempotency_digest, required.idempotency_digest);
  const auto other_tenant = *idem(Mode::Required, {}, std::nullopt, actor("u1", "t2"));
  EXPECT_EQ(other_tenant.idempotency_key, required.idempotency_key);
  EXPECT_NE(other_tenant.idempotency_digest, required.idempotency_digest);
  EXPECT_TRUE(idem(Mode::Required, {"agent_id"}, std::nullopt));
  EXPECT_EQ(text(idem(Mode::Optional, {"actor_id"}, std::nullopt).error()),
            "session_start idempotency key field 'actor_id' is unavailable");

  // The key is the digest of the identity document, recomputed here from its definition.
  EXPECT_EQ(*required.idempotency_key,
            "session-start:" + core::digest::sha256_hex(
                                   R"({"agent_id":"a","client_idempotency_key":null,"interface_id":"i",)"
                                   R"("key_fields":{},"lineage_id":"chat:s1",)"
                                   R"("schema":"tesmar.session_start_idempotency_identity.v1","session_id":"s1"})"));
}

TEST(SessionStartValues, RequestMetadataCannotReplaceTheServersOwnIds) {
  const SessionValues ids{"a", "i", "s1", "chat:s1"};
  const auto metadata = json(R"({"session_id":"x","agent_id":"y","flag":true,"n":null})").as_object();
  const auto context = session_start_write_policy_context("p", actor(), ids, metadata);
  EXPECT_EQ(context.write_policy, "p");
  const std::map<std::string, std::string> want{
      {"agent_id", "a"}, {"flag", "true"}, {"interface_id", "i"}, {"n", ""}, {"session_id", "s1"}};
  EXPECT_EQ(context.write_metadata, want);
}

TEST(SessionStartValues, TheActorContextDigestIsTakenOverItsDefinedText) {
  auto a = actor("u1", "t1");
  a.scopes = {"a", "b"};
  EXPECT_EQ(agent_session_actor_context_digest(a),
            "sha256:" + core::digest::sha256_hex(
                            R"(tesmar-session-actor-context:v1{"actor_id":"u1","actor_kind":"human",)"
                            R"("scopes":["a","b"],"session_id":"s1","source":"headers","tenant_id":"t1"})"));
  EXPECT_NE(agent_session_actor_context_digest(actor("u1", "t2")),
            agent_session_actor_context_digest(actor("u1", "t1")));
}

TEST(SessionStartTarget, TheTargetIsCompletedByItsKind) {
  shell::manifest::TesmarAgentInterfaceSessionStartConfig start;
  start.create_lineage = true;
  const SessionValues ids{"a", "i", "s", "chat:s"};
  auto target = [&](std::optional<std::string_view> t, std::optional<std::uint64_t> head = std::nullopt) {
    const Value v = t ? json(*t) : Value();
    return agent_session_start_observation_target(head, "/nonexistent", ids, start, t ? &v : nullptr,
                                                  std::string("fixtures/d.jsonl"));
  };
  EXPECT_EQ(compact(*target(std::nullopt, 3)),
            R"({"create_lineage":true,"current_observation_head":3,"lineage_id":"chat:s",)"
            R"("target_id":"agent-session-start:a:i:s","target_kind":"local_lineage"})");
  EXPECT_EQ(compact(*target(R"({"target_kind":"local_lineage","lineage_id":"other","create_lineage":false})")),
            R"({"create_lineage":true,"lineage_id":"chat:s","target_id":"agent-session-start:a:i:s",)"
            R"("target_kind":"local_lineage"})");
  EXPECT_EQ(compact(*target(R"({"target_kind":"scenario_file","scenario_path":"fixtures/a.jsonl","lineage_id":"x"})")),
            R"({"derived_scenario_path":"fixtures/d.jsonl","lineage_id":"x","scenario_path":"fixtures/a.jsonl",)"
            R"("target_id":"agent-session-start:a:i:s","target_kind":"scenario_file"})");
  EXPECT_EQ(compact(*target(R"({"target_kind":5})")), R"({"create_lineage":true,"lineage_id":"chat:s",)"
                                                      R"("target_id":"agent-session-start:a:i:s","target_kind":5})");
  struct Refusal {
    std::string_view target;
    std::string_view message;
  };
  constexpr Refusal kRefused[] = {
      {"[1]", "session_start target must be an object"},
      {R"("local")", "session_start target must be an object"},
      {R"({"target_kind":"cloud_lineage","lineage_id":"  "})",
       "cloud_lineage session_start target requires lineage_id"},
      {R"({"target_kind":"LOCAL_LINEAGE"})",
       "session_start target_kind 'LOCAL_LINEAGE' is not supported by the local Studio runtime"},
  };
  for (const auto& r : kRefused) EXPECT_EQ(text(target(r.target).error()), r.message) << r.target;

  const Value cloud = json(R"({"target_kind":"cloud_lineage","lineage_id":"l"})");
  const Value request = json(R"({"target":{"target_kind":"cloud_lineage","lineage_id":"l",
      "current_observation_head":1,"expected_head":1,"writability":"x"},"draft":{}})");
  EXPECT_EQ(compact(*agent_session_start_append_admission_preview_request(cloud, request).find("target")),
            R"({"create_lineage":true,"lineage_id":"l","target_kind":"local_lineage"})");
}

TEST(SessionStartTarget, WarningsAndTheDenialReceipt) {
  const std::vector<Value> diagnostics = {json(R"({"code":"x.stale_head"})"), json(R"({"code":"y.not_found"})"),
                                          json(R"({"code":"z.stale"})"), json(R"({"severity":"error"})")};
  const auto warnings = session_start_preview_warnings(serve::ActorContextSource::LocalAuthFixture, diagnostics);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].find("code")->as_string(), "session_start.local_fixture_actor_context");
  EXPECT_EQ(warnings[1].find("code")->as_string(), "session_start.authority_stale");
  EXPECT_EQ(warnings[2].find("code")->as_string(), "session_start.authority_unavailable");
  TesmarAgentInterfaceConfig interface;
  interface.projection = "p";
  const Value receipt = session_start_denied_receipt({"a", "i", "s", "l"}, interface, "sha256:d", "policy_denied");
  EXPECT_EQ(compact(*receipt.find("links")),
            R"({"events_url":"/v1/agents/a/interfaces/i/sessions/s/events?since=head:0",)"
            R"("messages_url":"/v1/agents/a/interfaces/i/sessions/s/messages",)"
            R"("transcript_url":"/v1/agents/a/interfaces/i/sessions/s/transcript"})");
  EXPECT_FALSE(receipt.find("started")->as_bool());
  EXPECT_TRUE(receipt.find("append_receipt")->is_null());
}

TEST(SessionStart, GeneratedSessionIdsNeverRepeat) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(generated_session_id());
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_EQ(ids.begin()->rfind("session-", 0), 0u);
}

TEST(ChatPayload, ANamedActorOrTenantIsShownOnlyToThatActor) {
  struct Case {
    std::string_view payload;
    std::optional<std::string> actor_id;
    std::optional<std::string> tenant;
    bool visible;
  };
  const Case cases[] = {
      {R"({"text":"hi"})", std::nullopt, std::nullopt, true},
      {R"({"actor_id":"u2"})", "u1", std::nullopt, false},
      {R"({"actor_id":"u1"})", "u1", std::nullopt, true},
      {R"({"actor_id":"u1"})", std::nullopt, std::nullopt, false},
      {R"({"tenant_id":"t1"})", "u1", std::nullopt, false},
      {R"({"tenant_id":"t1"})", "u1", "t1", true},
      {R"({"actor_id":7})", std::nullopt, std::nullopt, true},
      {R"({"actor_kind":"agent"})", "u1", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent_chat_payload_visible_to_actor(json(c.payload), actor(c.actor_id, c.tenant)), c.visible)
        << c.payload << " " << c.actor_id.value_or("-");
  }
  TesmarAgentInterfaceConfig interface;
  interface.session_key = "chat_session";
  EXPECT_EQ(compact(agent_chat_payload(interface, actor("u1", "t1"), "s1", "m1", " hi ")),
            R"({"actor_id":"u1","actor_kind":"human","chat_session":"s1","message_id":"m1","session_id":"s1",)"
            R"("tenant_id":"t1","text":" hi "})");
}

TEST(ChatTranscript, TextsComeFromNamedMembersOrTuplePositions) {
  struct Case {
    std::string_view value;
    std::string_view session, message, text;
  };
  constexpr Case kCases[] = {
      {R"(["s1","m7","hello"])", "s1", "m7", "hello"},
      {R"(["s1",7,true])", "s1", "7", "true"},
      {R"({"body":"hi","text":3})", "fallback", "f1", "hi"},
      {R"("hi")", "fallback", "f1", R"("hi")"},
      {R"([1,"a",null,"b"])", "1", "a", "b"},
  };
  for (const auto& c : kCases) {
    ChatAssistantMessageProjection m{"f1", "chat.assistant_message", 5, json(c.value), "/p"};
    const auto turn = chat_transcript_message_from_assistant(m, "fallback");
    EXPECT_EQ(turn.session_id, c.session) << c.value;
    EXPECT_EQ(turn.message_id, c.message) << c.value;
    EXPECT_EQ(turn.text, c.text) << c.value;
    EXPECT_EQ(turn.id, "assistant:f1");
  }
  std::vector<ChatAssistantMessageProjection> replies{{"a", "r", 1, json(R"(["s1","m1","x"])"), ""},
                                                      {"b", "r", 1, json(R"(["s1",7,"x"])"), ""},
                                                      {"c", "r", 1, json(R"(["s1"])"), ""}};
  const auto kept = assistant_replies_for_message(replies, "m1");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].fact_id, "a");
}

TEST(ChatTranscript, SessionTestsReadTheSessionFields) {
  EXPECT_TRUE(agent_chat_payload_contains_session(json(R"({"a":[{"b":{"session_id":"s1"}}]})"), "k", "s1"));
  EXPECT_FALSE(agent_chat_payload_contains_session(json(R"({"session_id":["s1"]})"), "k", "s1"));
  EXPECT_TRUE(agent_chat_payload_contains_session(json(R"([{"k":"s1"}])"), "k", "s1"));
  serve::RelationIndex index{{"r", {"chat_session_id", "session_id"}}};
  using core::canonical::CanonicalValue;
  auto value = [](std::string_view t) { return CanonicalValue::from_json_value(*core::json::parse(t)); };
  EXPECT_FALSE(relation_value_matches_agent_session(index, "x", value(R"({"session":"s1","session_id":9})"),
                                                    "conversation", "s1"));
  EXPECT_TRUE(
      relation_value_matches_agent_session(index, "x", value(R"({"chat_session_id":" s1 "})"), "conversation", "s1"));
  EXPECT_TRUE(relation_value_matches_agent_session(index, "r", value(R"(["other","s1"])"), "conversation", "s1"));
  EXPECT_FALSE(relation_value_matches_agent_session(index, "unknown", value(R"(["s1"])"), "conversation", "s1"));
}

TEST(SessionAccess, ContractRelationsMatchTheirBindingsElementByElement) {
  using core::canonical::CanonicalValue;
  auto fact = [](std::string relation, std::string_view value) {
    return shell::evaluator::MaterializedFact{"f", std::move(relation),
                                              CanonicalValue::from_json_value(*core::json::parse(value))};
  };
  const SessionValues ids{"a", "i", "s1", "l"};
  const std::vector<shell::evaluator::MaterializedFact> facts{fact("open", R"(["s1","u1","x"])"),
                                                              fact("short", R"(["s1"])")};
  EXPECT_TRUE(
      *session_contract_relation_present("open", {"session.session_id", "actor.actor_id"}, actor(), ids, facts));
  EXPECT_FALSE(
      *session_contract_relation_present("open", {"session.session_id", "actor.actor_id"}, actor("u2"), ids, facts));
  EXPECT_TRUE(*session_contract_relation_present("open", {}, actor(), ids, facts));
  EXPECT_FALSE(
      *session_contract_relation_present("short", {"session.session_id", "actor.actor_id"}, actor(), ids, facts));
  EXPECT_FALSE(*session_contract_relation_present("open", {"actor.nickname"}, actor(), ids, facts));
  EXPECT_EQ(text(session_contract_relation_present("open", {"user.id"}, actor(), ids, facts).error()),
            "session contract binding 'user.id' uses unsupported scope");
  EXPECT_EQ(text(session_contract_relation_present("open", {"bare"}, actor(), ids, facts).error()),
            "session contract binding 'bare' is missing a scope");
  EXPECT_FALSE(*session_contract_relation_present("open", {"user.id"}, actor(), ids, {}));
}

TEST(SessionAccess, StartEvidenceIsTheFirstStartNamingTheActorAndSession) {
  TesmarAgentInterfaceConfig interface;
  shell::manifest::TesmarAgentInterfaceSessionStartConfig start;
  start.observation_kind = "access.grant";
  start.payload_bindings = {{"user", "actor.actor_id", false}, {"conversation", "session.session_id", false}};
  interface.session_start = start;
  auto stored = [](std::uint64_t id, std::string kind, std::string payload) {
    shell::store::StoredObservation o;
    o.lineage_id = "l";
    o.observation_id = id;
    o.observation.kind = std::move(kind);
    o.observation.payload = std::move(payload);
    o.observation.ref = "r" + std::to_string(id);
    return o;
  };
  const std::vector<shell::store::StoredObservation> log{
      stored(1, "access.grant", "not json"), stored(2, "access.grant", R"({"user":7,"conversation":"s1"})"),
      stored(3, "other", R"({"user":"u1","conversation":"s1"})"),
      stored(4, "access.grant", R"({"user":"u1","conversation":"s1"})"),
      stored(5, "access.grant", R"({"user":"u1","conversation":"s1"})")};
  const auto found =
      agent_session_start_evidence_from_records("l", std::string("/base"), interface, actor(), "s1", log);
  EXPECT_TRUE(found.present);
  EXPECT_EQ(found.observation_address, "l#4");
  EXPECT_EQ(found.start_url, "/base/start");
  EXPECT_EQ(found.provenance->url, "/base/provenance");
  EXPECT_FALSE(
      agent_session_start_evidence_from_records("l", std::nullopt, interface, actor(std::nullopt), "s1", log).present);
  EXPECT_FALSE(agent_session_start_evidence_from_records("l", std::nullopt, {}, actor(), "s1", log).required);
}

TEST(ChatEvents, TokensAndDecisionTypes) {
  const auto tokens = chat_raw_token_deltas("Hello  world\n");
  EXPECT_EQ(tokens, (std::vector<std::string>{"Hello", " ", " ", "world", "\n"}));
  EXPECT_TRUE(chat_raw_token_deltas("").empty());
  struct Case {
    std::string_view relation;
    std::optional<std::string_view> type;
  };
  constexpr Case kCases[] = {{"decision.accepted.chat.assistant_reply_text", "chat.decision.accepted"},
                             {"policy.decision.offer_blocked", "chat.decision.blocked"},
                             {"policy.decision.offer_sent", "chat.decision.ratified"},
                             {"x.decision.needs_requires_review", "chat.decision.review_required"},
                             {"decision.pending", std::nullopt},
                             {"decision.approved", "chat.decision.ratified"},
                             {"decision.rejected", "chat.decision.blocked"}};
  for (const auto& c : kCases) {
    const auto type = agent_session_decision_event_type(c.relation);
    EXPECT_EQ(type.has_value(), c.type.has_value()) << c.relation;
    if (type && c.type) {
      EXPECT_EQ(*type, *c.type) << c.relation;
    }
  }
  shell::store::LineageEventRecord delta;
  delta.event_type = "fact.delta";
  delta.payload = json(R"({"relation":"proposal.reply"})");
  EXPECT_EQ(agent_chat_state_event_type("proposal.reply", delta), "chat.assistant_message");
  EXPECT_EQ(agent_chat_state_event_type("out", delta), "chat.proposal.received");
  delta.payload = json("{}");
  EXPECT_FALSE(agent_chat_state_event_type("out", delta));
  delta.event_type = "effect.started";
  EXPECT_EQ(agent_chat_state_event_type("out", delta), "chat.effect.started");
  delta.event_type = "lineage.created";
  EXPECT_FALSE(agent_chat_state_event_type("out", delta));
}

TEST(TimelineTexts, TitlesStatusesAndKinds) {
  EXPECT_EQ(agent_session_timeline_relation_title("chat.assistant_message"), "Assistant Message");
  EXPECT_EQ(agent_session_timeline_relation_title("a_b.c__d_"), "C D");
  EXPECT_EQ(agent_session_timeline_relation_title("a.b."), "A.b.");
  EXPECT_EQ(agent_session_timeline_observation_title("llm.completion.result"), "Completion Result");
  EXPECT_EQ(agent_session_timeline_observation_title("chatter.x"), "Chatter X");
  EXPECT_EQ(agent_session_timeline_fact_status("chat.fact.delta", "ops.request_denied"), "blocked");
  EXPECT_EQ(agent_session_timeline_fact_status("chat.proposal.received", "proposal.offer"), "waiting");
  EXPECT_EQ(agent_session_timeline_fact_status("chat.decision.blocked", "decision.approved"), "done");
  EXPECT_EQ(agent_session_timeline_relation_event_kind("Decision.accepted"), "decision");
  EXPECT_EQ(agent_session_timeline_relation_event_kind("x.contradiction_found"), "boundary");
  EXPECT_EQ(agent_session_timeline_relation_event_kind("proposal"), "fact");
  EXPECT_FALSE(canonical_decision_outcome("Decision.accepted"));
  EXPECT_EQ(canonical_decision_outcome("decision.accepted.later"), DecisionOutcome::Accepted);
  const std::string long_text(181, 'x');
  EXPECT_EQ(compact_timeline_text(long_text, 180), std::string(177, 'x') + "...");
  EXPECT_EQ(compact_timeline_text(std::string(180, 'x'), 180), std::string(180, 'x'));
  const std::string multi = std::string(176, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  EXPECT_EQ(compact_timeline_text(multi, 180), std::string(176, 'x') + "\xC3\xA9...");
  EXPECT_EQ(compact_timeline_json(json(R"("a b")")), "a b");
  EXPECT_EQ(agent_session_timeline_observation_detail("k", "s", json(R"({"a":[1,2]})")),
            "k \xC2\xB7 s \xC2\xB7 {\"a\":[1,2]}");
}

}  // namespace
}  // namespace tesmar::cli::sessions
