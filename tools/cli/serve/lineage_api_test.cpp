// The lineage and observation API over real sockets, on a served copy of the basic example.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "cli/serve/adapters.hpp"
#include "cli/serve/lineage_events.hpp"
#include "cli/serve/serve_test_support.hpp"
#include "core/digest/sha256.hpp"

namespace tesmar::cli::serve {
namespace {

using core::json::Value;
using testing::ServedApp;

constexpr std::string_view kBooking =
    R"({"kind":"booking.request","payload":{"request_id":"req-1","email":"Ada@Example.COM","slot_id":"s-1"}})";

class Api : public ServedApp {
 protected:
  std::string booking(std::string_view request_id) {
    return R"({"kind":"booking.request","payload":{"request_id":")" + std::string(request_id) +
           R"(","email":"a@b.c","slot_id":"s"},"source":"test"})";
  }
  // The stored event types of a lineage, in order.
  std::vector<std::string> event_types(const std::string& lineage) {
    auto s = store();
    auto events = s.list_lineage_events_since(lineage, 0);
    EXPECT_TRUE(events.has_value());
    std::vector<std::string> types;
    for (const auto& e : *events) types.push_back(e.event_type);
    return types;
  }
  std::size_t count(const std::vector<std::string>& v, std::string_view what) {
    return static_cast<std::size_t>(std::count(v.begin(), v.end(), what));
  }
  // Adds an access relation fed by "access.grant" observations and the projection "ops":
  // request_received rows need the access fact (actor, request), normalized rows are open.
  void add_projection() {
    write("ontology/access.dh",
          "atom relation source.access_grant(atom_id: text, actor_id: text, request_id: text)\n"
          "relation access.booking_reader(actor_id: text, request_id: text)\n"
          "rule access.booking_reader(a, r) :-\n  source.access_grant(_, a, r).\n");
    write("mappings/access.rhai",
          "fn map_observation(obs) {\n  if obs.kind == \"access.grant\" {\n    let p = parse_json(obs.payload);\n"
          "    [atom(\"source.access_grant\", #{ actor_id: p.actor_id, request_id: p.request_id }, p.actor_id + "
          "\":\" + p.request_id)]\n  } else {\n    []\n  }\n}\n");
    std::ofstream(dir_ / "tesmar.toml", std::ios::app)
        << "\n[projections.ops]\nsource = { lineage = \"default\", evaluator = \"committed\", head = \"current\" }\n"
           "[[projections.ops.relations]]\nrelation = \"booking.request_received\"\n"
           "allow = \"access.booking_reader\"\nargs = [\"actor.actor_id\", \"row.request_id\"]\n"
           "[[projections.ops.relations]]\nrelation = \"booking.request_normalized\"\n";
  }
};

constexpr std::string_view kAgent = "x-tesmar-actor-id: u1\r\nx-tesmar-actor-kind: agent\r\n";

TEST_F(Api, LineagesAreListedCreatedForkedAndRead) {
  start();
  const auto list = json_of(get("/v1/lineages"));
  ASSERT_EQ(at(list, "lineages").as_array().size(), 1u);
  EXPECT_EQ(at(at(list, "lineages").as_array()[0], "lineage_id").as_string(), "default");
  const auto created = post("/v1/lineages", R"({"lineage_id":"a"})");
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.reason, "Created");
  const auto again = post("/v1/lineages", R"({"lineage_id":"a"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(error_message(again), "lineage 'a' already exists");
  const auto missing = get("/v1/lineages/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(error_message(missing), "lineage 'nope' does not exist");

  ASSERT_EQ(post("/v1/lineages/default/observations", booking("r1")).status, 200);
  ASSERT_EQ(post("/v1/lineages/default/observations", booking("r2")).status, 200);
  const auto fork = json_of(post("/v1/lineages/default/forks", "{}"));
  EXPECT_EQ(at(fork, "parent_lineage_id").as_string(), "default");
  EXPECT_EQ(at(fork, "lineage_id").as_string().rfind("lineage-fork-", 0), 0u);
  EXPECT_EQ(at(fork, "fork_head_observation_id").as_u64(), 2u);
  EXPECT_EQ(at(json_of(post("/v1/lineages/default/forks", R"({"fork_head":2})")), "fork_head_observation_id").as_u64(),
            2u);
  // A lineage is only ever forked at its head.
  EXPECT_EQ(error_message(post("/v1/lineages/default/forks", R"({"fork_head":1})")),
            "cannot fork lineage 'default' at observation 1; current head is 2");
  EXPECT_EQ(error_code(post("/v1/lineages/nope/forks", "{}")), "lineage.not_found");
}

TEST_F(Api, StatusActivationAndTheActiveRun) {
  auto& server = start();
  const Value idle = json_of(get("/v1/lineages/default/status"));
  EXPECT_TRUE(at(idle, "active_run_id").is_null());
  EXPECT_TRUE(at(idle, "committed_activation").is_null());
  EXPECT_EQ(at(at(idle, "serve"), "listen_addr").as_string(), host());
  auto lease = server.runs()->try_begin("default", "run-held");
  EXPECT_EQ(at(json_of(get("/v1/lineages/default/status")), "active_run_id").as_string(), "run-held");
  lease->release();
  const auto none = get("/v1/lineages/default/activation");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(error_message(none), "lineage 'default' has no committed activation");
  const auto promoted = post("/v1/lineages/default/activation", "{}", {}, "PUT");
  EXPECT_EQ(promoted.status, 200) << promoted.body;
  EXPECT_FALSE(at(json_of(promoted), "selected_for_live").as_bool());
  EXPECT_EQ(get("/v1/lineages/default/activation").status, 200);
}

TEST_F(Api, ObserveRecordsOneObservationAndItsEvent) {
  start();
  const Value first = json_of(post("/v1/lineages/default/observations",
                                   R"({"kind":"note.text","payload":"text","source":"s","observed_at":null,)"
                                   R"("idempotency_key":"k1"})"));
  EXPECT_EQ(at(first, "observation_address").as_string(), "default#1");
  const Value again = json_of(post("/v1/lineages/default/observations",
                                   R"({"kind":"note.text","payload":"text","source":"s","idempotency_key":"k1"})"));
  EXPECT_TRUE(at(again, "idempotent_replay").as_bool());
  EXPECT_EQ(event_types("default"), std::vector<std::string>{"observation.appended"});
  // A string payload travels as JSON text, quotes included.
  auto s = store();
  EXPECT_EQ(s.read_lineage("default")->front().observation.payload, "\"text\"");

  const auto timed = post("/v1/lineages/default/observations",
                          R"({"kind":"k","payload":1,"source":"s","observed_at":"2026-01-01T00:00:00.000Z"})");
  EXPECT_EQ(timed.status, 400);
  EXPECT_EQ(error_code(timed), "observation.system_time_forbidden");
  EXPECT_EQ(error_code(post("/v1/lineages/side/observations", R"({"kind":"k","payload":1,"source":"s"})")),
            "lineage.not_found");
  const auto adapter =
      post("/v1/lineages/chat:x/observations",
           R"({"kind":"k","payload":1,"source":"s","adapter":{"id":"chat","auto_create_lineage_prefixes":["chat:"]}})");
  EXPECT_EQ(adapter.status, 200) << adapter.body;
  EXPECT_TRUE(at(json_of(adapter), "lineage_created").as_bool());
  EXPECT_EQ(
      error_code(post("/v1/lineages/default/observations",
                      R"({"kind":"k","payload":1,"source":"s","write_policy":"p"})", "x-tesmar-actor-kind: robot\r\n")),
      "actor_context.invalid");
  EXPECT_EQ(error_code(post("/v1/lineages/default/observations", R"({"kind":"k","source":"s"})")),
            "payload.invalid_json");
  // The same key with other content, and a write policy the app does not declare.
  const auto conflict = post("/v1/lineages/default/observations",
                             R"({"kind":"note.text","payload":"other","source":"s","idempotency_key":"k1"})");
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(error_code(conflict), "idempotency.conflict");
  const auto denied =
      post("/v1/lineages/default/observations", R"({"kind":"k","payload":1,"source":"s","write_policy":"p"})");
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(error_message(denied), "write policy 'p' is not declared");
}

TEST_F(Api, ConcurrentFirstWritesToAFreshStoreAllLand) {
  start();
  std::vector<std::uint16_t> statuses(24);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = http::exchange(address_,
                              http::request_text("POST", "/v1/lineages/fresh/observations", host(),
                                                 R"({"kind":"k","payload":1,"source":"s","create_lineage":true})"));
      statuses[i] = r ? r->status : 0;
    });
  }
  for (auto& t : threads) t.join();
  for (auto s : statuses) EXPECT_EQ(s, 200);
  EXPECT_EQ(store().read_lineage("fresh")->size(), statuses.size());
}

TEST_F(Api, BatchesAppendAllOrNothingWithOneEventEach) {
  start();
  const Value receipt =
      json_of(post("/v1/lineages/default/observation-batches",
                   R"({"observations":[{"kind":"a","payload":1},{"kind":"b","payload":{"x":2},)"
                   R"("reference":"r-b","source":"src","observed_at":null},{"kind":"c","payload":null}]})"));
  EXPECT_EQ(at(receipt, "appended_observation_count").as_u64(), 3u);
  EXPECT_EQ(at(receipt, "to_head").as_u64(), 3u);
  auto s = store();
  auto events = s.list_lineage_events_since("default", 0);
  ASSERT_EQ(events->size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(at((*events)[i].payload, "head").as_u64(), i + 1);
    EXPECT_EQ(at(at((*events)[i].payload, "batch"), "appended_observation_count").as_u64(), 3u);
  }
  EXPECT_EQ(s.read_lineage("default")->at(1).observation.ref, "r-b");

  const auto timed = post(
      "/v1/lineages/default/observation-batches",
      R"({"observations":[{"kind":"a","payload":1},{"kind":"b","payload":1,"timestamp":"2026-01-01T00:00:00Z"}]})");
  EXPECT_EQ(error_code(timed), "observation.system_time_forbidden");
  const auto empty = post("/v1/lineages/default/observation-batches", R"({"observations":[],"jsonl":"  \n"})");
  EXPECT_EQ(error_message(empty), "observation batch requires non-empty jsonl or observations");
  const auto broken =
      post("/v1/lineages/default/observation-batches", R"({"jsonl":"{\"kind\":\"a\",\"payload\":1}\nnot json\n"})");
  EXPECT_GE(broken.status, 400);
  const auto with_time = post("/v1/lineages/default/observation-batches",
                              R"({"jsonl":"{\"kind\":\"a\",\"payload\":1,\"observed_at\":null}\n"})");
  EXPECT_EQ(error_code(with_time), "observation.system_time_forbidden");
  EXPECT_EQ(s.read_lineage("default")->size(), 3u);
  EXPECT_EQ(error_code(post("/v1/lineages/side/observation-batches", R"({"observations":[{"kind":"a","payload":1}]})")),
            "lineage.not_found");
  const auto adapter =
      post("/v1/lineages/tickets-42/observation-batches",
           R"({"jsonl":"{\"kind\":\"a\",\"payload\":1}\n","observations":[{"kind":"ignored","payload":1}],)"
           R"("adapter":{"id":"t","auto_create_lineage_prefixes":["tickets-"]}})");
  EXPECT_EQ(adapter.status, 200) << adapter.body;
  EXPECT_EQ(s.read_lineage("tickets-42")->front().observation.kind, "a");
}

TEST_F(Api, AppendAdmitsThroughThePreviewAndRefreshesTheWorldview) {
  start();
  const auto appended =
      post("/v1/observations/append", std::string(R"({"observation":)") +
                                          std::string(kBooking).substr(0, kBooking.size() - 1) + R"(,"ref":"a b/c"}})");
  ASSERT_EQ(appended.status, 200) << appended.body;
  const Value first = json_of(appended);
  EXPECT_EQ(at(first, "from_head").as_u64(), 0u);
  EXPECT_EQ(at(first, "to_head").as_u64(), 1u);
  EXPECT_EQ(at(at(first, "target"), "writability").as_string(), "writable");
  EXPECT_EQ(at(at(first, "provenance_seed"), "url").as_string(),
            "/v1/provenance?lineage_id=default&observation_ref=a%20b%2Fc");
  EXPECT_FALSE(at(at(first, "refresh"), "run").is_null());
  EXPECT_EQ(at(at(at(first, "refresh"), "run"), "status").as_string(), "shadow_complete");
  EXPECT_EQ(
      at(first, "observation_digest").as_string(),
      "sha256:" +
          core::digest::sha256_hex(
              R"(default.{"email":"Ada@Example.COM","request_id":"req-1","slot_id":"s-1"}.studio:observation-append)"));
  const auto types = event_types("default");
  EXPECT_EQ(types.front(), "observation.appended");
  EXPECT_EQ(count(types, "evaluation.completed"), 1u);
  EXPECT_EQ(count(types, "fact.delta"), 2u);
  EXPECT_EQ(types.back(), "run.completed");

  // The same key twice: one observation, one event, no refresh.
  const std::string keyed =
      R"({"observation":{"kind":"booking.request","payload":"{\"request_id\":\"r2\",\"email\":\"e\",\"slot_id\":\"s\"}"},)"
      R"("idempotency":{"key":"k-2"}})";
  const Value a = json_of(post("/v1/observations/append", keyed));
  const Value b = json_of(post("/v1/observations/append", keyed));
  EXPECT_EQ(at(b, "observation_id").as_u64(), at(a, "observation_id").as_u64());
  EXPECT_TRUE(at(b, "idempotent_replay").as_bool());
  EXPECT_TRUE(at(at(b, "refresh"), "run").is_null());
  EXPECT_EQ(at(at(a, "normalized_observation"), "payload").find("request_id")->as_string(), "r2");
  EXPECT_EQ(count(event_types("default"), "observation.appended"), 2u);
  // A stale head with the key and digest of that earlier append is its replay, not a refusal.
  const std::string stale_keyed =
      R"({"observation":{"kind":"booking.request","payload":"{\"request_id\":\"r2\",\"email\":\"e\",\"slot_id\":\"s\"}"},)"
      R"("idempotency":{"key":"k-2"},"target":{"expected_head":1}})";
  const auto replayed = post("/v1/observations/append", stale_keyed);
  EXPECT_EQ(replayed.status, 200) << replayed.body;
  EXPECT_TRUE(at(json_of(replayed), "idempotent_replay").as_bool());
}

TEST_F(Api, AppendRefusals) {
  start();
  struct Case {
    std::string body;
    std::uint16_t status;
    std::string code;
  };
  const Case cases[] = {
      {R"({"target":{"target_kind":"remote"},"observation":{"kind":"k"}})", 400, "observation_target.unsupported"},
      {R"({"observation":{"kind":"booking.request","observed_at":null}})", 400, "observation.system_time_forbidden"},
      {R"({"observation":{"kind":"booking.request","timestamp":"x"}})", 400, "observation.system_time_forbidden"},
      {R"({"observation":{"payload":1}})", 409, "observation.preview_denied"},
      {R"({"observation":{"kind":"system.notice","payload":1}})", 409, "observation.preview_denied"},
      {R"({"target":{"lineage_id":"side"},"observation":{"kind":"k","payload":1}})", 409, "observation.preview_denied"},
      {R"({"target":{"expected_head":4},"observation":{"kind":"k","payload":1}})", 409, "observation.preview_denied"},
      {R"({"expected_head":4,"observation":{"kind":"k","payload":1}})", 409, "observation_target.stale_head"},
      {"[1]", 409, "observation.preview_denied"},
      {"nope", 400, "payload.invalid_json"},
  };
  for (const auto& c : cases) {
    const auto r = post("/v1/observations/append", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
    EXPECT_EQ(error_code(r), c.code) << c.body;
  }
  const auto stale = post("/v1/observations/append", R"({"expected_head":4,"observation":{"kind":"k","payload":1}})");
  EXPECT_EQ(error_message(stale), "target head is stale: request referenced 4, current head is 0");
  const auto denied = json_of(post("/v1/observations/append", R"({"observation":{"payload":1}})"));
  EXPECT_FALSE(at(at(denied, "preview"), "append_allowed").as_bool());
  // Target kinds that are not strings count as local lineages; new lineages only when asked.
  EXPECT_EQ(post("/v1/observations/append", R"({"target":{"target_kind":5},"observation":{"kind":"k"}})").status, 200);
  const auto created =
      json_of(post("/v1/observations/append",
                   R"({"target":{"lineage_id":"side","create_lineage":true},"observation":{"kind":"k"}})"));
  EXPECT_EQ(at(created, "from_head").as_u64(), 0u);
  EXPECT_TRUE(store().lineage_optional("side")->has_value());
  EXPECT_EQ(store().read_lineage("default")->size(), 1u);
}

TEST_F(Api, PreviewAndCatalogWriteNothing) {
  start();
  const Value preview = json_of(post("/v1/observations/preview", R"({"observation":{}})"));
  EXPECT_FALSE(at(preview, "append_allowed").as_bool());
  EXPECT_EQ(at(at(preview, "policy_diagnostics").as_array()[0], "code").as_string(), "observation.kind_missing");
  EXPECT_EQ(at(at(preview, "derived_deltas"), "mode").as_string(), "mapper_only");
  EXPECT_EQ(at(at(preview, "normalized_observation"), "ref").as_string(), "preview:default:1");
  const Value admitted =
      json_of(post("/v1/observations/preview", std::string(R"({"observation":)") + std::string(kBooking) + "}"));
  EXPECT_TRUE(at(admitted, "append_allowed").as_bool());
  EXPECT_EQ(at(at(admitted, "derived_deltas"), "facts_added").as_array().size(), 2u);
  EXPECT_EQ(at(at(admitted, "mapper_outputs").as_array()[0], "atoms").as_array().size(), 1u);
  const Value cloudless =
      json_of(post("/v1/observations/preview", R"({"target":{"target_kind":"cloud"},"observation":{"kind":"k"}})"));
  EXPECT_EQ(at(at(cloudless, "warnings").as_array()[0], "code").as_string(), "preview.mode_downgraded");
  EXPECT_TRUE(store().read_lineage("default")->empty());
  EXPECT_TRUE(event_types("default").empty());

  const Value catalog = json_of(get("/v1/observations/catalog"));
  EXPECT_EQ(at(catalog, "app_id").as_string(), "basic");
  EXPECT_EQ(at(at(catalog, "diagnostics").as_array()[0], "code").as_string(), "catalog.schemas_missing");
  const auto& entry = at(catalog, "catalog").as_array().at(0);
  EXPECT_EQ(at(entry, "observation_kind").as_string(), "booking.request");
  EXPECT_EQ(at(entry, "display_label").as_string(), "Request");
}

TEST_F(Api, RunsAreLeasedPerLineage) {
  auto& server = start();
  ASSERT_EQ(post("/v1/lineages/default/observations", booking("r1")).status, 200);
  const Value receipt = json_of(post("/v1/lineages/default/run", "{}"));
  const std::string run_id = at(receipt, "run_id").as_string();
  EXPECT_EQ(run_id.rfind("run-http-", 0), 0u);
  EXPECT_EQ(at(receipt, "status").as_string(), "shadow_complete");
  EXPECT_EQ(at(json_of(get("/v1/lineages/default/runs/" + run_id)), "run_id").as_string(), run_id);
  EXPECT_EQ(at(json_of(get("/v1/lineages/default/runs")), "runs").as_array().size(), 1u);

  const auto until = post("/v1/lineages/default/run", R"({"until":"Quiescent"})");
  EXPECT_EQ(error_message(until), "run.until must be 'quiescent' when supplied");
  EXPECT_EQ(post("/v1/lineages/default/run", R"({"until":"quiescent"})").status, 200);

  {
    auto held = server.runs()->try_begin("default", "run-elsewhere");
    const auto busy = post("/v1/lineages/default/run", "{}");
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(busy.body, R"({"active_run_id":"run-elsewhere","code":"run.concurrent","lineage_id":"default"})");
    ASSERT_EQ(post("/v1/lineages", R"({"lineage_id":"b"})").status, 201);
    EXPECT_EQ(post("/v1/lineages/b/run", "{}").status, 200);  // another lineage runs side by side
  }
  EXPECT_EQ(error_code(post("/v1/lineages/default/run", R"({"projection":"ops"})", "x-tesmar-actor-id: u\r\n")),
            "actor_context.invalid");
  EXPECT_FALSE(server.runs()->active_run_id("default"));  // released after the refusal

  EXPECT_EQ(error_code(get("/v1/lineages/nope/runs")), "lineage.not_found");
  EXPECT_EQ(error_code(get("/v1/lineages/nope/runs/" + run_id)), "lineage.not_found");
  EXPECT_EQ(error_message(get("/v1/lineages/default/runs/run-x")), "run invocation 'run-x' was not found");
  EXPECT_EQ(error_message(get("/v1/lineages/b/runs/" + run_id)),
            "run invocation '" + run_id + "' does not belong to lineage 'b'");
}

TEST_F(Api, ConcurrentRunsOfOneLineageNeverOverlap) {
  start();
  ASSERT_EQ(post("/v1/lineages/default/observations", booking("r1")).status, 200);
  std::vector<std::uint16_t> statuses(12);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = http::exchange(address_, http::request_text("POST", "/v1/lineages/default/run", host(), "{}"));
      statuses[i] = r ? r->status : 0;
    });
  }
  for (auto& t : threads) t.join();
  for (auto s : statuses) EXPECT_TRUE(s == 200 || s == 409) << s;
  auto runs = store().list_run_invocations("default");
  ASSERT_TRUE(runs.has_value());
  std::vector<std::pair<std::string, std::string>> spans;
  for (const auto& r : *runs) {
    if (r.run_id.rfind("run-http-", 0) == 0) spans.emplace_back(r.started_at, r.completed_at.value_or("~"));
  }
  EXPECT_EQ(spans.size(), static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), 200)));
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first);
}

TEST_F(Api, ConcurrentAppendsToOneLineageAllLandWithTheirOwnRefresh) {
  start();
  std::vector<std::uint16_t> statuses(16);
  std::vector<std::thread> threads;
  const std::string body = std::string(R"({"observation":)") + std::string(kBooking) + "}";
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = http::exchange(address_, http::request_text("POST", "/v1/observations/append", host(), body));
      statuses[i] = r ? r->status : 0;
    });
  }
  for (auto& t : threads) t.join();
  for (auto s : statuses) EXPECT_EQ(s, 200);
  EXPECT_EQ(store().read_lineage("default")->size(), statuses.size());
  EXPECT_EQ(store().list_run_invocations("default")->size(), statuses.size());
  EXPECT_NE(refresh_run_id("Orders/Q1.jsonl"), refresh_run_id("Orders/Q1.jsonl"));
  EXPECT_EQ(refresh_run_id("Orders/Q1.jsonl").rfind("studio-refresh-q1-", 0), 0u);
}

TEST_F(Api, PlaneReadsSelectTheirEvaluatorDigest) {
  start();
  ASSERT_EQ(post("/v1/lineages", R"({"lineage_id":"quiet"})").status, 201);
  for (const char* plane : {"facts", "intents", "effects"}) {
    const auto r = get(std::string("/v1/lineages/quiet/") + plane);
    EXPECT_EQ(r.status, 409) << plane;
    EXPECT_EQ(error_message(r),
              "lineage 'quiet' has no committed activation or completed run to select an evaluator_digest");
  }
  EXPECT_EQ(error_code(get("/v1/lineages/nope/facts?evaluator_digest=sha256:x")), "lineage.not_found");
  ASSERT_EQ(post("/v1/observations/append", std::string(R"({"observation":)") + std::string(kBooking) + "}").status,
            200);
  const Value facts = json_of(get("/v1/lineages/default/facts"));
  EXPECT_EQ(at(facts, "facts").as_array().size(), 2u);
  EXPECT_TRUE(at(facts, "projection_id").is_null());
  EXPECT_TRUE(at(facts, "relation_schema").find("booking.request_received"));
  EXPECT_EQ(at(json_of(get("/v1/lineages/default/facts?relation=booking.request_received")), "facts").as_array().size(),
            1u);
  EXPECT_TRUE(at(json_of(get("/v1/lineages/default/facts?relation=")), "facts").as_array().empty());
  EXPECT_TRUE(at(json_of(get("/v1/lineages/default/facts?from_head=2")), "facts").as_array().empty());
  EXPECT_EQ(at(json_of(get("/v1/lineages/default/facts?to_head=1")), "facts").as_array().size(), 2u);
  EXPECT_EQ(error_code(get("/v1/lineages/default/facts?from_head=")), "query.invalid_parameter");
  EXPECT_EQ(error_code(get("/v1/lineages/default/facts?projection=ops")), "projection.invalid");
  EXPECT_TRUE(at(json_of(get("/v1/lineages/default/intents")), "intents").as_array().empty());
  const Value effects = json_of(get("/v1/lineages/default/effects"));
  EXPECT_TRUE(at(effects, "requests").as_array().empty());
  ASSERT_EQ(at(effects, "attempt_reports").as_array().size(), 1u);
  const auto& report = at(effects, "attempt_reports").as_array()[0];
  EXPECT_TRUE(at(report, "committed").as_bool());
  EXPECT_EQ(at(report, "stable_id").as_string(),
            "attempt_report:default:" + at(effects, "evaluator_digest").as_string() + ":1");
  EXPECT_EQ(at(json_of(get("/v1/lineages/default/facts?evaluator_digest=%20")), "facts").as_array().size(), 2u);
}

TEST_F(Api, ProjectionsNarrowReadsToTheActor) {
  add_projection();
  start();
  ASSERT_EQ(post("/v1/observations/append", std::string(R"({"observation":)") + std::string(kBooking) + "}").status,
            200);
  const std::string facts = "/v1/lineages/default/facts?projection=ops";
  // No access fact yet: only the open relation shows.
  EXPECT_EQ(at(json_of(get(facts, kAgent)), "facts").as_array().size(), 1u);
  const auto anonymous = get(facts);
  EXPECT_EQ(anonymous.status, 400);
  EXPECT_EQ(error_message(anonymous), "actor context field 'actor_id' is unavailable");
  ASSERT_EQ(post("/v1/observations/append",
                 R"({"observation":{"kind":"access.grant","payload":{"actor_id":"u1","request_id":"req-1"}}})")
                .status,
            200);
  const Value visible = json_of(get(facts, kAgent));
  EXPECT_EQ(at(visible, "projection_id").as_string(), "ops");
  EXPECT_EQ(at(visible, "facts").as_array().size(), 2u);
  EXPECT_EQ(
      at(json_of(get(facts, "x-tesmar-actor-id: u2\r\nx-tesmar-actor-kind: agent\r\n")), "facts").as_array().size(),
      1u);

  const Value report = json_of(get("/v1/projections/ops"));
  EXPECT_EQ(at(at(report, "projections").as_array()[0], "projection_id").as_string(), "ops");
  const auto undeclared = get("/v1/projections/Ops");
  EXPECT_EQ(undeclared.status, 400);
  EXPECT_EQ(error_message(undeclared), "projection 'Ops' is not declared");
  EXPECT_EQ(at(json_of(get("/v1/projections")), "projections").as_array().size(), 1u);

  // A projected event stream keeps the visible fact deltas and reduces the run events.
  const std::string events = "/v1/lineages/default/events?projection=ops";
  const auto projected = get(events, "x-tesmar-actor-id: u2\r\nx-tesmar-actor-kind: agent\r\n");
  EXPECT_EQ(projected.status, 200);
  EXPECT_EQ(projected.body.find("event: observation.appended"), std::string::npos);
  EXPECT_NE(projected.body.find("event: run.completed"), std::string::npos);
  EXPECT_NE(projected.body.find("\"warning_count\":0"), std::string::npos);

  // Provenance through the projection replaces what the actor may not see.
  const Value fact =
      at(json_of(get("/v1/lineages/default/facts?relation=booking.request_received")), "facts").as_array().front();
  const std::string fact_id = at(fact, "subject_id").as_string();
  const Value hidden = json_of(get("/v1/lineages/default/provenance?projection=ops&radius=1&fact_id=" + fact_id,
                                   "x-tesmar-actor-id: u2\r\nx-tesmar-actor-kind: agent\r\n"));
  ASSERT_EQ(at(hidden, "nodes").as_array().size(), 1u);
  EXPECT_EQ(at(at(hidden, "nodes").as_array()[0], "kind").as_string(), "provenance_redacted");
  EXPECT_EQ(at(hidden, "center_node_id").as_string(), at(at(hidden, "nodes").as_array()[0], "node_id").as_string());
  EXPECT_EQ(at(hidden, "projection_id").as_string(), "ops");
  const Value shown =
      json_of(get("/v1/lineages/default/provenance?projection=ops&radius=1&fact_id=" + fact_id, kAgent));
  EXPECT_GT(at(shown, "nodes").as_array().size(), 1u);
}

TEST_F(Api, ProvenanceReadsTheCommittedWorldview) {
  start();
  const auto missing = get("/v1/lineages/default/provenance?radius=x");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(error_code(missing), "query.missing_parameter");
  EXPECT_EQ(error_code(get("/v1/lineages/default/provenance?fact_id=f&radius=")), "query.invalid_parameter");
  ASSERT_EQ(post("/v1/observations/append", std::string(R"({"observation":)") + std::string(kBooking) + "}").status,
            200);
  const auto unknown = get("/v1/lineages/default/provenance?fact_id=nope");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(error_message(unknown), "fact 'nope' does not exist in the committed worldview");
  const Value n = json_of(get("/v1/lineages/default/provenance?observation_ref=observe:default:1"));
  EXPECT_EQ(at(n, "radius").as_u64(), 2u);
  EXPECT_EQ(at(n, "center_node_id").as_string(), "observation:observe:default:1");
  ASSERT_EQ(post("/v1/lineages", R"({"lineage_id":"quiet"})").status, 201);
  EXPECT_EQ(error_code(get("/v1/lineages/quiet/provenance?fact_id=x&projection=ops")), "evaluator.unavailable");
}

TEST_F(Api, EventStreamsAreBoundedAndResumable) {
  start();
  ASSERT_EQ(post("/v1/observations/append", std::string(R"({"observation":)") + std::string(kBooking) + "}").status,
            200);
  const auto types = event_types("default");
  const std::size_t total = types.size();
  ASSERT_GE(total, 4u);
  const auto all = get("/v1/lineages/default/events");
  EXPECT_EQ(all.headers.at("content-type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(all.headers.at("cache-control"), "no-cache");
  EXPECT_EQ(all.body.rfind("id: 1\nevent: observation.appended\ndata: {", 0), 0u);
  const auto none = get("/v1/lineages/default/events?limit=0");
  EXPECT_EQ(none.body.rfind("event: stream.backpressure\ndata: ", 0), 0u);
  const auto exact = get("/v1/lineages/default/events?limit=" + std::to_string(total));
  EXPECT_EQ(exact.body.find("stream.backpressure"), std::string::npos);
  const auto one_less = get("/v1/lineages/default/events?limit=" + std::to_string(total - 1));
  EXPECT_NE(one_less.body.find("stream.backpressure"), std::string::npos);
  EXPECT_EQ(get("/v1/lineages/default/events?since_event=" + std::to_string(total)).body, "");
  EXPECT_NE(get("/v1/lineages/default/events?event_type=%20run.completed%20").body.find("event: run.completed"),
            std::string::npos);
  const auto related = get("/v1/lineages/default/events?relation=booking.request_received").body;
  EXPECT_NE(related.find("event: fact.delta"), std::string::npos);
  EXPECT_EQ(related.find("event: run.completed"), std::string::npos);
  EXPECT_EQ(get("/v1/lineages/default/events?since=head:1").body, "");
  EXPECT_EQ(error_code(get("/v1/lineages/default/events?since_event=-1")), "query.invalid_parameter");
  EXPECT_EQ(error_code(get("/v1/lineages/default/events?limit=x")), "query.invalid_parameter");
  const auto absent = get("/v1/lineages/nope/events");
  EXPECT_EQ(absent.status, 200);
  EXPECT_EQ(absent.body, "");

  // Events 1 to 3 are gone: resuming before them gets the window notice, after them the rest.
  auto s = store();
  ASSERT_TRUE(s.connection().exec("DELETE FROM lineage_events WHERE event_id < 4"));
  const auto window = get("/v1/lineages/default/events?since_event=2");
  EXPECT_EQ(window.body.rfind("event: stream.resume_window_exceeded\ndata: ", 0), 0u);
  EXPECT_NE(window.body.find("\"since_event\":2"), std::string::npos);
  EXPECT_EQ(get("/v1/lineages/default/events?since_event=3").body.rfind("id: 4\n", 0), 0u);
  EXPECT_EQ(get("/v1/lineages/default/events?since=head:0").body.rfind("id: 4\n", 0), 0u);

  const Value observations = json_of(get("/v1/lineages/default/observations?from_head=0&limit=1"));
  EXPECT_EQ(at(observations, "from_head").as_u64(), 0u);
  EXPECT_EQ(at(observations, "observations").as_array().size(), 1u);
  EXPECT_EQ(json_of(get("/v1/lineages/default/observations")).find("from_head"), nullptr);
  EXPECT_EQ(error_code(get("/v1/lineages/nope/observations")), "lineage.not_found");
}

TEST_F(Api, WebhookDeliveriesAreSignedAppendedAndRun) {
  auto& server = start();
  ::setenv("TESMAR_WEBHOOK_SECRET", "hook-secret", 1);
  ::setenv("TESMAR_WEBHOOK_OTHER", "other-secret", 1);
  const Value payload = core::json::parse(R"({"request_id":"w1","email":"x@y.z","slot_id":"s"})").value();
  const std::string good = webhook_signature("hook-secret", "gh", "d1", "booking.request", payload);
  auto delivery = [&](std::string signature, std::string extra = {}) {
    return R"({"lineage_key":" k1 ","delivery_id":"d1","kind":"booking.request","payload":)" +
           core::json::write_compact(payload) + R"(,"signature":")" + signature + "\"" + extra + "}";
  };
  const std::string path = "/v1/adapters/webhooks/gh/deliveries";
  EXPECT_EQ(error_code(post(path, delivery(good, R"(,"secret_env":"HOME")"))), "webhook.secret_unavailable");
  EXPECT_EQ(error_message(post(path, delivery(good, R"(,"secret_env":"TESMAR_WEBHOOK_UNSET")"))),
            "environment variable 'TESMAR_WEBHOOK_UNSET' is not set");
  EXPECT_EQ(error_message(post(path, delivery(good, R"(,"secret_env":"  ")"))), "webhook secret_env must be non-empty");
  EXPECT_EQ(post(path, delivery(good, R"(,"secret_env":"TESMAR_WEBHOOK_OTHER")")).status, 401);
  std::string upper = good;
  std::transform(upper.begin() + 7, upper.end(), upper.begin() + 7, ::toupper);
  EXPECT_EQ(error_code(post(path, delivery(upper))), "webhook.signature_invalid");
  EXPECT_EQ(
      error_message(post(path, R"({"lineage_key":"a/b","delivery_id":"d","kind":"k","payload":1,"signature":"s"})")),
      "webhook lineage_key must be non-empty and must not contain '/'");
  EXPECT_EQ(error_code(post(path, delivery(good, R"(,"observed_at":"2026-01-01T00:00:00Z")"))),
            "observation.system_time_forbidden");
  {
    auto held = server.runs()->try_begin("webhook:gh:k1", "run-busy");
    EXPECT_EQ(error_code(post(path, delivery(good))), "");  // the 409 body is the concurrency receipt
    EXPECT_EQ(post(path, delivery(good)).status, 409);
  }
  EXPECT_FALSE(store().lineage_optional("webhook:gh:k1")->has_value());

  const Value first = json_of(post(path, delivery(" " + good + " ")));
  EXPECT_EQ(at(first, "lineage_id").as_string(), "webhook:gh:k1");
  EXPECT_TRUE(at(first, "lineage_created").as_bool());
  EXPECT_EQ(at(first, "observation_ref").as_string(), "webhook:gh:d1");
  EXPECT_EQ(at(first, "events_url").as_string(), "/v1/lineages/webhook%3Agh%3Ak1/events?since=head:1");
  EXPECT_EQ(at(first, "idempotency_digest").as_string(),
            "sha256:" + core::digest::sha256_hex("webhook-idempotency-v1.gh.k1.d1.booking.request"));
  const Value second = json_of(post(path, delivery(good)));
  EXPECT_TRUE(at(second, "idempotent_replay").as_bool());
  EXPECT_FALSE(at(second, "lineage_created").as_bool());
  EXPECT_NE(at(second, "run_id").as_string(), at(first, "run_id").as_string());
  EXPECT_EQ(count(event_types("webhook:gh:k1"), "observation.appended"), 1u);
  EXPECT_EQ(count(event_types("webhook:gh:k1"), "run.completed"), 2u);
  EXPECT_EQ(first.find("secret"), nullptr);
}

TEST_F(Api, ChatMessagesRunTheSessionLineage) {
  auto& server = start();
  const std::string path = "/v1/adapters/chat/sessions/s1/messages";
  EXPECT_EQ(error_message(post(path, R"({"message_id":"m","text":"   "})")), "chat text must be non-empty");
  EXPECT_EQ(error_message(post(path, R"({"message_id":" ","text":"hi"})")), "chat message_id must be non-empty");
  EXPECT_EQ(error_code(post(path, R"({"message_id":"m","text":"hi","timestamp":"t"})")),
            "observation.system_time_forbidden");
  EXPECT_EQ(error_code(post(path, R"({"text":"hi"})")), "payload.invalid_json");
  const Value first = json_of(post(path, R"({"message_id":"m1","text":" hello ","target":{"any":1}})"));
  EXPECT_EQ(at(first, "lineage_id").as_string(), "chat:s1");
  EXPECT_TRUE(at(first, "lineage_created").as_bool());
  EXPECT_TRUE(at(first, "assistant_messages").as_array().empty());
  EXPECT_EQ(at(first, "events_url").as_string(),
            "/v1/lineages/chat%3As1/events?since=head:1&relation=chat.assistant_message");
  auto s = store();
  EXPECT_EQ(s.read_lineage("chat:s1")->front().observation.payload,
            R"({"message_id":"m1","session_id":"s1","text":" hello "})");
  EXPECT_EQ(s.read_lineage("chat:s1")->front().observation.kind, "chat.user_message");
  const Value again =
      json_of(post("/v1/adapters/chat/sessions/s1/messages", R"({"message_id":"m1","text":" hello "})"));
  EXPECT_EQ(at(again, "observation_id").as_u64(), 1u);
  {
    auto held = server.runs()->try_begin("chat:s1", "run-busy");
    EXPECT_EQ(post(path, R"({"message_id":"m2","text":"later"})").status, 409);
  }
  EXPECT_EQ(s.read_lineage("chat:s1")->size(), 1u);
}

}  // namespace
}  // namespace tesmar::cli::serve
