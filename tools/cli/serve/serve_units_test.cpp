// The server core's pure rules: error mapping, actor context, resume points, shared helpers,
// the job registry, the run coordinator, request decoding and the webhook signature.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "cli/serve/actor_context.hpp"
#include "cli/serve/adapters.hpp"
#include "cli/serve/jobs.hpp"
#include "cli/serve/projection_provenance.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/request_types.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/run_coordinator.hpp"
#include "cli/serve/serve_error.hpp"
#include "cli/serve/utilities.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::serve {
namespace {

using core::json::Value;

Value json(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

app::AppCommandError coded_error(app::CommandErrorCode code, std::string message) {
  return app::coded(code, std::move(message));
}

TEST(AppErrorToHttp, StoreKindsCodesAndWords) {
  using shell::store::ObservationStoreError;
  struct Case {
    app::AppCommandError error;
    ErrorAnswer want;
  };
  const Case cases[] = {
      {app::store_error(ObservationStoreError::unknown_lineage("x")),
       {404, "lineage.not_found", "lineage 'x' does not exist"}},
      {app::store_error(ObservationStoreError::duplicate_lineage("x")),
       {409, "lineage.already_exists", "lineage 'x' already exists"}},
      {coded_error(app::CommandErrorCode::WritePolicyDenied, "no"), {403, "write_policy.denied", "no"}},
      {coded_error(app::CommandErrorCode::ProjectionInvalid, "bad"), {400, "projection.invalid", "bad"}},
      {coded_error(app::CommandErrorCode::ProviderReplayMiss, "m"), {409, "provider.replay_miss", "m"}},
      {coded_error(app::CommandErrorCode::LineageNotFound, "gone"), {409, "lineage.not_found", "gone"}},
      {app::AppCommandError{app::AppCommandError::Manifest{"tesmar.toml: broken"}}, {409, "tesmar.toml", "broken"}},
      {app::AppCommandError{app::AppCommandError::Manifest{":colon first"}}, {500, "command.failed", ":colon first"}},
      {coded_error(app::CommandErrorCode::HostedEvaluatorTrap, "t"),
       {500, "command.failed", "E_HOSTED_EVALUATOR_TRAP: t"}},
      {app::AppCommandError{app::AppCommandError::Manifest{"Magic Auth Start failed with HTTP 404"}},
       {503, "cloud.magic_auth.management_route_missing", "Magic Auth Start failed with HTTP 404"}},
      {app::AppCommandError{app::AppCommandError::Manifest{"magic auth start user_not_found"}},
       {500, "command.failed", "magic auth start user_not_found"}},
      {app::AppCommandError{app::AppCommandError::Manifest{"magic auth start: rate limit"}},
       {429, "cloud.magic_auth.rate_limited", "magic auth start: rate limit"}},
      {app::AppCommandError{app::AppCommandError::Manifest{"Lineage x Not Found"}},
       {500, "command.failed", "Lineage x Not Found"}},
      {app::AppCommandError{app::AppCommandError::Manifest{"lineage x not found"}},
       {404, "lineage.not_found", "lineage x not found"}},
      {app::AppCommandError{app::AppCommandError::Manifest{"idempotency conflict here"}},
       {409, "idempotency.conflict", "idempotency conflict here"}},
  };
  for (const auto& c : cases) EXPECT_EQ(app_error_to_http(c.error), c.want) << app::message(c.error);
}

TEST(ServeErrorAnswer, VariantsMapToTheirStatuses) {
  EXPECT_EQ(serve_error_answer(ServeError{ServeError::InvalidJson{"eof"}}),
            (ErrorAnswer{400, "payload.invalid_json", "eof"}));
  EXPECT_EQ(
      serve_error_answer(invalid_query_parameter("limit", "x", "an unsigned 64-bit integer")),
      (ErrorAnswer{400, "query.invalid_parameter", "parameter 'limit' value 'x' must be an unsigned 64-bit integer"}));
  EXPECT_EQ(serve_error_answer(ServeError{ServeError::ProjectionDenied{"no"}}),
            (ErrorAnswer{403, "projection.denied", "no"}));
  EXPECT_EQ(serve_error_answer(io_error("broken pipe")),
            (ErrorAnswer{500, "serve.failed", "serve I/O failed: broken pipe"}));
  EXPECT_EQ(serve_error_answer(store_error(shell::store::ObservationStoreError::unknown_lineage("q"))),
            (ErrorAnswer{404, "lineage.not_found", "lineage 'q' does not exist"}));
  EXPECT_EQ(message(ServeError{ServeError::NonLoopbackWithoutToken{" 0.0.0.0"}}),
            "auth.required: non-loopback bind host ' 0.0.0.0' requires --auth-token-env with a non-empty bearer token");
}

struct ActorCase {
  Headers headers;
  bool fixture;
  std::string want;  // the context's JSON, or the error's text
};

TEST(ActorContext, ResolvesFromHeadersFixtureOrNobody) {
  const ActorCase cases[] = {
      {{}, false, R"({"source":"anonymous"})"},
      {{},
       true,
       R"({"actor_id":"local-studio-user","actor_kind":"human","tenant_id":"tesmar-local","scopes":["studio.local",)"
       R"("cloud.publish","hosted.lineage.read","hosted.provenance.read","hosted.evidence.export","telemetry.write"],)"
       R"("source":"local_auth_fixture"})"},
      {{{"x-tesmar-session-id", "s1"}}, true, R"({"session_id":"s1","source":"headers"})"},
      {{{"x-tesmar-actor-id", "u1"}, {"x-tesmar-actor-kind", "Human"}},
       false,
       "actor_context.invalid: field 'x-tesmar-actor-kind' value 'Human' must be one of human, agent, model, system, "
       "effect_runner, external"},
      {{{"x-tesmar-actor-id", "u1"}, {"x-tesmar-actor-kind", "  "}},
       false,
       "actor_context.invalid: field 'actor' value 'u1' must be both x-tesmar-actor-id and x-tesmar-actor-kind, or "
       "neither"},
      {{{"x-tesmar-actor-kind", "agent"}},
       false,
       "actor_context.invalid: field 'actor' value 'agent' must be both x-tesmar-actor-id and x-tesmar-actor-kind, or "
       "neither"},
      {{{"x-tesmar-scope", "b a"}, {"x-tesmar-scopes", "a,c,, "}},
       false,
       R"({"scopes":["a","b","c"],"source":"headers"})"},
      {{{"x-tesmar-scopes", " , ,"}}, false, R"({"source":"anonymous"})"},
      {{{"x-tesmar-scope",
         "ok\x01"
         "bad"}},
       false,
       "actor_context.invalid: field 'x-tesmar-scope' value '[control-character]' must be comma or whitespace "
       "separated "
       "scope labels"},
  };
  for (const auto& c : cases) {
    auto actor = resolve_projection_actor_context(c.headers, c.fixture);
    if (actor) {
      core::json::Writer w;
      actor->write_json(w);
      EXPECT_EQ(w.take_text(), c.want);
    } else {
      EXPECT_EQ(message(actor.error()), c.want);
    }
  }
}

TEST(ActorContext, WritePolicyComesFromTheBodyOrItsDraft) {
  auto none = observation_request_write_policy_context({}, false,
                                                       json(R"({"write_policy":"  ","draft":{"write_policy":"p"}})"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto draft = observation_request_write_policy_context({{"x-tesmar-actor-id", "u"}, {"x-tesmar-actor-kind", "agent"}},
                                                        false, json(R"({"draft":{"write_policy":"p"}})"));
  ASSERT_TRUE(draft && *draft);
  EXPECT_EQ((*draft)->write_policy, "p");
  EXPECT_EQ((*draft)->actor_kind, std::optional<std::string>("agent"));
  EXPECT_EQ((*draft)->source, "headers");
  EXPECT_EQ(write_policy_metadata_value(Value()), "");
  EXPECT_EQ(write_policy_metadata_value(json(R"("x")")), "x");
  EXPECT_EQ(write_policy_metadata_value(json("[1, 2]")), "[1,2]");
}

TEST(EventResume, SourcesInOrderWithStrictNumbers) {
  struct Case {
    std::string target;
    Headers headers;
    std::string want;  // "event:N", "head:N" or the error text
  };
  const Case cases[] = {
      {"/e", {}, "event:0"},
      {"/e?since_event=7&since=head:3", {{"last-event-id", "9"}}, "event:7"},
      {"/e?since_event=%207",
       {},
       "query.invalid_parameter: parameter 'since_event' value ' 7' must be an unsigned 64-bit integer"},
      {"/e?since=%20head:3%20", {{"last-event-id", "9"}}, "head:3"},
      {"/e?since=%20", {{"last-event-id", " 9 "}}, "event:9"},
      {"/e?since=head:",
       {},
       "query.invalid_parameter: parameter 'since' value 'head:' must be the form head:<observation_head>"},
      {"/e?since=HEAD:1",
       {},
       "query.invalid_parameter: parameter 'since' value 'HEAD:1' must be the form head:<observation_head>"},
      {"/e", {{"last-event-id", "  "}}, "event:0"},
      {"/e",
       {{"last-event-id", "x"}},
       "query.invalid_parameter: parameter 'Last-Event-ID' value 'x' must be an unsigned 64-bit integer"},
  };
  for (const auto& c : cases) {
    http::HttpRequest request{"GET", c.target, c.headers, {}};
    auto point = event_resume_from_request(request, http::query_params(c.target));
    std::string got =
        point ? (point->kind == EventResumePoint::Kind::AfterHead ? "head:" : "event:") + std::to_string(point->value)
              : message(point.error());
    EXPECT_EQ(got, c.want) << c.target;
  }
}

TEST(Utilities, SlugsLinksAndConversions) {
  EXPECT_EQ(sanitized_scenario_slug("fixtures/Happy Path.jsonl"), "happy-path");
  EXPECT_EQ(sanitized_scenario_slug("--\xC3\x84rger--.jsonl"), "rger");
  EXPECT_EQ(sanitized_scenario_slug("___"), "scenario");
  EXPECT_EQ(sanitized_scenario_slug("dir/"), "scenario");
  EXPECT_EQ(sanitized_scenario_slug("Orders/Q1.jsonl"), "q1");
  EXPECT_EQ(studio_provenance_url("a b:c", "sha256:1", std::nullopt, "fact_id", "f 1"),
            "/v1/provenance?lineage_id=a%20b%3Ac&evaluator_digest=sha256%3A1&fact_id=f%201");
  EXPECT_EQ(studio_provenance_url("l", "d", std::string("ops"), "x_y", "v"),
            "/v1/provenance?lineage_id=l&evaluator_digest=d&x_y=v&projection=ops");
  using Kind = core::canonical::CanonicalValue::Kind;
  EXPECT_EQ(json_to_canonical_value(json("9223372036854775808")).kind(), Kind::Float);
  EXPECT_EQ(json_to_canonical_value(json("9223372036854775807")).kind(), Kind::Integer);
  EXPECT_EQ(json_to_canonical_value(json("-1")).kind(), Kind::Integer);
  EXPECT_EQ(non_empty_string("  http://x//  "), std::optional<std::string>("http://x"));
  EXPECT_EQ(non_empty_string("///"), std::optional<std::string>(""));
  EXPECT_EQ(non_empty_string("   "), std::nullopt);
  EXPECT_EQ(sha256_prefixed("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Utilities, SessionsAndActivityOrder) {
  std::vector<shell::store::Observation> all(4);
  all[0].payload = R"({"session_id":"s1"})";
  all[1].payload = R"({"session_id":"s2"})";
  all[2].payload = "not json";
  all[3].payload = R"({"other":1})";
  EXPECT_EQ(observations_of_session(all, "s1").size(), 3u);
  std::vector<Value> sessions = {json(R"({"session_id":"b","latest_sequence":2})"), json(R"({"session_id":"z"})"),
                                 json(R"({"session_id":"a","latest_sequence":2})"),
                                 json(R"({"session_id":"c","latest_sequence":5})")};
  sort_activity_sessions(sessions);
  std::string order;
  for (const auto& s : sessions) order += s.find("session_id")->as_string();
  EXPECT_EQ(order, "cabz");
}

TEST(JobRegistry, JobsAndTheirEventLog) {
  StudioJobRegistry jobs;
  const auto first = jobs.start_job("replay");
  EXPECT_EQ(first.job_id, "job-1");
  EXPECT_EQ(jobs.start_job("verify").job_id, "job-2");
  core::json::Writer w;
  first.write_json(w);
  EXPECT_EQ(
      w.take_text(),
      R"({"job_id":"job-1","operation":"replay","state":"running","progress":{"current":0,"total":1,"label":"started"}})");
  jobs.update_progress("job-1", 3, 10, "half");
  auto done = jobs.complete_job("job-1", json(R"({"ok":true})"));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->progress.current, 10u);
  EXPECT_FALSE(jobs.complete_job("job-9", Value()));
  auto cancelled = jobs.cancel_job("job-1", "stop");
  EXPECT_EQ(cancelled->state, StudioJobState::Cancelled);
  auto again = jobs.complete_job("job-1", Value());
  EXPECT_EQ(again->state, StudioJobState::Succeeded);
  EXPECT_EQ(again->error, std::optional<std::string>("stop"));
  jobs.emit_diagnostic("c", "m");
  const auto events = jobs.events_after(0, 100);
  std::string types;
  for (const auto& e : events) types += e.event_type + " ";
  EXPECT_EQ(types,
            "job.started job.started job.progress job.completed job.cancelled job.completed diagnostic.emitted ");
  EXPECT_EQ(events.front().sequence, 1u);
  EXPECT_EQ(jobs.events_after(events.back().sequence, 10).size(), 0u);
  EXPECT_EQ(jobs.events_after(2, 2).front().sequence, 3u);
}

TEST(RunCoordinator, OneLeasePerLineage) {
  auto runs = LineageRunCoordinator::create();
  auto a = runs->try_begin("A", "run-1");
  ASSERT_TRUE(a);
  auto busy = runs->try_begin("A", "run-2");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().active_run_id, "run-1");
  EXPECT_TRUE(runs->try_begin("B", "run-3"));  // released at once: destroyed
  EXPECT_EQ(runs->active_run_id("A"), std::optional<std::string>("run-1"));
  a->release();
  a->release();
  EXPECT_EQ(runs->active_run_id("A"), std::nullopt);
  {
    auto c = runs->try_begin("A", "run-4");
    ASSERT_TRUE(c);
  }
  EXPECT_TRUE(runs->try_begin("A", "run-5"));
  EXPECT_EQ(http_run_id().rfind("run-http-" + std::to_string(::getpid()) + "-", 0), 0u);
}

TEST(RunCoordinator, RacingThreadsGetExactlyOneLease) {
  auto runs = LineageRunCoordinator::create();
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  std::vector<std::optional<LineageRunLease>> held(16);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      auto lease = runs->try_begin("L", "run-" + std::to_string(i));
      if (lease) {
        granted.fetch_add(1);
        held[i].emplace(std::move(*lease));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(granted.load(), 1);
}

TEST(RequestTypes, DefaultsAliasesAndRefusals) {
  auto run = HttpRunRequest::from_json_value(json("{}"));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->run.max_rounds, 10u);
  EXPECT_EQ(run->run.max_effects, 20u);
  EXPECT_EQ(run->run.effect_mode, app::EffectAuthorityMode::PreferCommittedActivation);
  EXPECT_EQ(core::json::message(HttpRunRequest::from_json_value(json(R"({"effect_mode":"live"})")).error()),
            "unknown variant `live`, expected one of `shadow`, `prefer_committed_activation`, "
            "`require_committed_activation`");
  EXPECT_FALSE(HttpRunRequest::from_json_value(json(R"({"max_rounds":-1})")));
  EXPECT_FALSE(HttpRunRequest::from_json_value(json(R"({"max_rounds":4294967296})")));
  EXPECT_FALSE(HttpObserveRequest::from_json_value(json(R"({"kind":"k","source":"s"})")));
  auto observe = HttpObserveRequest::from_json_value(json(
      R"({"kind":"k","payload":null,"source":"s","observed_at":null,"adapter":{"id":"a","owned_lineage_prefixes":["x"]}})"));
  ASSERT_TRUE(observe);
  EXPECT_FALSE(observe->observed_at);
  EXPECT_EQ(observe->adapter->auto_create_lineage_prefixes, std::vector<std::string>{"x"});
  EXPECT_FALSE(HttpAdapterLineageContract::from_json_value(
      json(R"({"id":"a","owned_lineage_prefixes":[],"auto_create_lineage_prefixes":[]})")));
  EXPECT_TRUE(parse_json_body<HttpRunRequest>("{}  \n"));
  EXPECT_FALSE(parse_json_body<HttpRunRequest>("{} x"));
  EXPECT_FALSE(parse_json_body<HttpRunRequest>(""));
  EXPECT_FALSE(parse_json_body<HttpRunRequest>(R"({"once":true,"once":false})"));
  auto cancel = HttpCancelStudioJobRequest::from_json_value(json(R"({"reason":null,"extra":1})"));
  ASSERT_TRUE(cancel);
  EXPECT_FALSE(cancel->reason);
}

TEST(AdapterContract, PrefixesCreateOnlyUnderANamedAdapter) {
  HttpAdapterLineageContract chat{"chat", {"chat:"}};
  EXPECT_TRUE(adapter_allows_lineage_auto_create("chat:s1", chat));
  EXPECT_FALSE(adapter_allows_lineage_auto_create("other", chat));
  EXPECT_TRUE(adapter_allows_lineage_auto_create("tickets-42", {"t", {" tickets- "}}));
  EXPECT_TRUE(adapter_allows_lineage_auto_create("exact", {"t", {"exact"}}));
  EXPECT_FALSE(adapter_allows_lineage_auto_create("chat:s1", {"  ", {"chat:"}}));
  EXPECT_FALSE(adapter_allows_lineage_auto_create("chat:s1", {"chat", {"  "}}));
}

TEST(Webhook, SignsTheCanonicalDocument) {
  const Value payload = json(R"({"b":[1,{"z":true,"a":"\u0001é"}],"a":1.5})");
  const std::string document =
      R"({"adapter_id":"gh","delivery_id":"d1","kind":"k","payload":{"a":1.5,"b":[1,{"a":"\u0001é","z":true}]}})";
  EXPECT_EQ(webhook_signature("s3cret", "gh", "d1", "k", payload),
            "sha256:" + core::digest::sha256_hex("s3cret." + document));
  EXPECT_EQ(default_webhook_secret_env(), "TESMAR_WEBHOOK_SECRET");
}

TEST(ProjectionProvenance, SeedsPlaceholdersAndReferences) {
  using Kind = shell::provenance::ProvenanceNeighborhoodSeed::Kind;
  auto seed = provenance_seed_from_params(
      {{"fact_id", "  "}, {"intent_fact_id", "i1"}, {"seed_kind", "fact"}, {"seed_id", "x"}});
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->kind, Kind::Intent);
  auto violation = provenance_seed_from_params({{"seed_kind", "violation"}, {"seed_id", "x7"}});
  EXPECT_EQ(violation->kind, Kind::Invariant);
  EXPECT_FALSE(provenance_seed_from_params({{"seed_kind", "Fact"}, {"seed_id", "x"}}));
  EXPECT_FALSE(provenance_seed_from_params({{"seed_kind", "fact"}}));
  const std::string id = redacted_provenance_node_id("fact:f1");
  EXPECT_EQ(id, redacted_provenance_node_id("fact:f1"));
  EXPECT_EQ(id.rfind("provenance_redacted:", 0), 0u);
  EXPECT_EQ(id.size(), std::string("provenance_redacted:").size() + 16);
  std::vector<std::string> refs;
  collect_projection_observation_refs(
      json(R"({"items":[{"observation_ref":"o3"}],"observation_ref":"o1","observation_refs":["o2","o1",7]})"), refs);
  EXPECT_EQ(refs, (std::vector<std::string>{"o3", "o1", "o2"}));
}

TEST(StudioJobRegistry, KeepsTheNewestEventsAndForgetsTheOldestFinishedJob) {
  StudioJobRegistry registry(3, 2);
  const auto first = registry.start_job("replay");
  const auto second = registry.start_job("verify");
  registry.complete_job(second.job_id, core::json::Value(true));
  const auto third = registry.start_job("export");
  // The running first job outlives the finished second one.
  EXPECT_TRUE(registry.job(first.job_id).has_value());
  EXPECT_FALSE(registry.job(second.job_id).has_value());
  EXPECT_TRUE(registry.job(third.job_id).has_value());

  // Four events so far; the log holds the newest three, still numbered 2..4.
  const auto events = registry.events_after(0, 10);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.front().sequence, 2u);
  EXPECT_EQ(events.back().event_type, "job.started");
  EXPECT_EQ(registry.events_after(3, 10).size(), 1u);
  EXPECT_TRUE(registry.events_after(4, 10).empty());
}

}  // namespace
}  // namespace tesmar::cli::serve
