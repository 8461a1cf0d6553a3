// The hosted worldview pieces without a server: refresh summaries and terminal codes, the
// managed projection path, the local bridge with its store cache, and the hosted records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/cloud_bridge/hosted_records.hpp"
#include "cli/cloud_bridge/hosted_refresh.hpp"
#include "cli/cloud_bridge/hosted_replay.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

namespace fs = std::filesystem;
using core::canonical::CanonicalValue;
using core::canonical::Observation;

Value json(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

std::string canonical(const CanonicalValue& v) { return core::canonical::canonical_text(v); }

Observation obs(std::string kind, std::string payload, std::string ref, std::string at = "2026-01-01T00:00:00.000Z") {
  return Observation{std::move(kind), std::move(payload), std::move(ref), std::move(at), "test"};
}

HostedWorldviewReceipt available_receipt() {
  HostedWorldviewReceipt r;
  r.state = "available";
  r.version = "tesmar_cloud_hosted_worldview_v1";
  r.provider = "tesmar-cloud";
  r.lineage_id = "lin";
  r.runtime_compatibility = json(R"({"status":"compatible"})");
  return r;
}

TEST(HostedRefresh, SummaryHasEveryKeyAndCountsManagedRecords) {
  auto r = available_receipt();
  r.managed_facts = {json(R"({"relation":"a","value":1})"), json(R"({"relation":"a","value":1})")};
  r.diagnostics = {{"c", "warning", "m"}};
  r.hosted_observations = {obs("chat.user_message", R"({"message":"hi"})", "r1"), obs("a.b", "not json", "r2")};
  const Value s = cloud_hosted_refresh_json(r);
  EXPECT_EQ(s.as_object().size(), 23u);
  EXPECT_TRUE(s.find("evaluator_digest")->is_null());
  EXPECT_TRUE(s.find("package_digest")->is_null());
  EXPECT_EQ(*s.find("managed_fact_count")->as_u64(), 2u);
  const auto& observations = s.find("observations")->as_array();
  EXPECT_EQ(observations[0].find("summary")->as_string(), "user: hi");
  EXPECT_EQ(observations[1].find("summary")->as_string(), "a b");
  EXPECT_TRUE(observations[1].find("payload")->is_null());
  EXPECT_EQ(observations[1].find("reference")->as_string(), "r2");
}

TEST(HostedRefresh, ObservationSummaries) {
  struct Case {
    std::string_view kind, payload, want;
  };
  constexpr Case kCases[] = {
      {"llm.error", "{}", "LLM error observed"},
      {"llm.completion", "{}", "LLM response observed"},
      {"chat.user_message", R"({"text":"a","message":"b"})", "user: a"},
      {"chat.user_message", R"({"text":1})", "user message observed"},
      {"chat.assistant_message", R"({"message":"ok"})", "assistant: ok"},
      {"", "{}", ""},
  };
  for (const auto& c : kCases) {
    const Value v = cloud_hosted_observation_json(obs(std::string(c.kind), std::string(c.payload), "r"));
    EXPECT_EQ(v.find("summary")->as_string(), c.want) << c.kind;
  }
}

TEST(HostedRefresh, TerminalCodes) {
  using app::CommandErrorCode;
  struct Case {
    std::vector<TargetDiagnostic> diagnostics;
    std::vector<std::string_view> effects;
    std::optional<CommandErrorCode> want;
  };
  const std::vector<Case> cases = {
      {{{"cloud.worldview.runtime_degraded", "warning", ""}}, {}, CommandErrorCode::HostedEvaluatorTrap},
      {{{"cloud.worldview.runtime_degraded", "warning", ""}},
       {R"({"status":"succeeded"})"},
       CommandErrorCode::HostedEffectReceiptProjectionFailed},
      {{{"lineage_not_found", "warning", ""}}, {}, CommandErrorCode::LineageNotFound},
      {{{"runtime.compatibility.receipt_contract_mismatch", "info", ""}},
       {},
       CommandErrorCode::HostedEffectReceiptProjectionFailed},
      {{{"something.else", "error", ""}}, {}, std::nullopt},
      {{{"something.else", "error", ""}},
       {R"({"external_io_attempted":true,"status":"failed"})"},
       CommandErrorCode::HostedEffectReceiptProjectionFailed},
      {{{"something.else", "error", ""}}, {R"({"status":"Succeeded"})", "3"}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto r = available_receipt();
    r.diagnostics = cases[i].diagnostics;
    for (auto e : cases[i].effects) r.managed_effects.push_back(json(e));
    EXPECT_EQ(hosted_refresh_terminal_diagnostic_code(r), cases[i].want) << i;
  }
  EXPECT_FALSE(hosted_refresh_has_terminal_runtime_diagnostic({}));
}

TEST(ManagedProjection, WrappersConvertByName) {
  struct Case {
    std::string_view in, want;
  };
  constexpr Case kCases[] = {
      {R"({"Int":"42"})", "42"},
      {R"({"Int":"4.2"})", R"("4.2")"},
      {R"({"Integer":-3})", "-3"},
      {R"({"Float":3})", "3.0"},
      {R"({"Float":"-1.5e1"})", "-15.0"},
      {R"({"Bool":"TRUE"})", R"("TRUE")"},
      {R"({"Boolean":"false"})", "false"},
      {R"({"Null":[1,2]})", "null"},
      {R"({"Text":"x","y":1})", R"({"Text":"x","y":1})"},
      {R"({"text":"x"})", R"({"text":"x"})"},
      {R"({"String":{"Int":"7"}})", "7"},
      {"18446744073709551615", "1.8446744073709552e+19"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(canonical(managed_projection_json_to_canonical_value(json(c.in))), c.want) << c.in;
  }
}

TEST(ManagedProjection, FactIdsAndAssertions) {
  const Value record = json(R"({"relation":"r","value":[1,"a"],"provenance":{"rule_ids":["z","a","z",3]},
                                "nested":{"observation_refs":["o2","o1"],"observation_ref":"o1"}})");
  auto fact = managed_projection_materialized_fact(record, "fact");
  auto intent = managed_projection_materialized_fact(record, "intent");
  ASSERT_TRUE(fact && intent);
  EXPECT_TRUE(fact->fact_id.starts_with("sha256:"));
  EXPECT_NE(fact->fact_id, intent->fact_id);
  EXPECT_EQ(fact->fact_id, managed_projection_materialized_fact(record, "fact")->fact_id);
  auto numeric_stable = json(R"({"relation":"r","value":[1,"a"],"stable_id":5})");
  EXPECT_EQ(managed_projection_materialized_fact(numeric_stable, "fact")->fact_id, fact->fact_id);

  auto assertion = managed_projection_assertion(record, "fact");
  ASSERT_TRUE(assertion && *assertion);
  EXPECT_EQ((*assertion)->mutation_id, "managed-projection:" + fact->fact_id);
  EXPECT_EQ((*assertion)->rule_ids, (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ((*assertion)->observation_refs, (std::vector<std::string>{"o1", "o2"}));

  auto missing = managed_projection_materialized_fact(json(R"({"relation":"r"})"), "fact");
  ASSERT_FALSE(missing);
  EXPECT_EQ(app::message(missing.error()),
            "cloud command failed: hosted managed projection shape invalid: projection record omitted value");
}

CloudCommands scripted(HostedWorldviewReceipt receipt) {
  auto c = unavailable_cloud_commands();
  c.hosted_worldview = [receipt](const fs::path&, const HostedWorldviewArgs&) -> Outcome<HostedWorldviewReceipt> {
    return receipt;
  };
  return c;
}

class HostedApp : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tesmar-cloud-bridge-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    fs::copy(TESMAR_EXAMPLE_APP, root_ / "app", fs::copy_options::recursive);
    app_ = root_ / "app";
  }
  void TearDown() override { fs::remove_all(root_); }
  void local_session(std::string_view url) {
    fs::create_directories(app_ / ".tesmar/cloud");
    std::ofstream(app_ / ".tesmar/cloud/session.json") << R"({"management_plane_url":")" << url << R"("})";
  }
  std::vector<Observation> local_lineage(std::string_view lineage) {
    auto store = shell::store::ObservationStore::open_app(app_);
    auto read = store->read_lineage(lineage);
    std::vector<Observation> out;
    if (read) {
      for (auto& s : *read) out.push_back(s.observation);
    }
    return out;
  }
  fs::path root_;
  fs::path app_;
};

Observation booking(std::string id) {
  return obs("booking.request", R"({"request_id":")" + id + R"(","email":"A@B.C","slot_id":"s"})", "ref-" + id);
}

TEST_F(HostedApp, ManagedPathServesCommittedOutputWithoutLocalReplay) {
  auto r = available_receipt();
  r.managed_projection_source = "committed_shared_runtime_evaluator_output";
  r.managed_runtime_truth = "hosted_wasm_runtime";
  r.projected_head = 5;
  r.managed_facts = {json(R"({"relation":"a","value":1,"observation_head":9})"), json(R"({"value":2})")};
  r.managed_intents = {json(R"({"relation":"intent.x","value":{"Int":"3"},"observation_head":3})")};
  r.hosted_observations = {booking("1")};
  auto out = cloud_hosted_worldview_replay_for(scripted(r), app_, "lin", std::nullopt, std::nullopt);
  ASSERT_TRUE(out) << serve::message(out.error());
  ASSERT_TRUE(out->replay);
  EXPECT_EQ(out->replay->state.facts.size(), 1u);
  EXPECT_EQ(out->replay->state.intents.size(), 1u);
  EXPECT_EQ(out->replay->state.assertions.size(), 2u);
  EXPECT_EQ(out->replay->state.observation_head, 9u);
  EXPECT_EQ(out->replay->summary.fixture, "hosted-cloud-managed-projection");
  EXPECT_EQ(out->hosted.projected_head, 9u);
  EXPECT_FALSE(out->hosted.local_replay_verified);
  EXPECT_TRUE(local_lineage("lin").empty());

  r.managed_runtime_truth.reset();
  auto without_truth = cloud_hosted_worldview_replay_for(scripted(r), app_, "lin", std::nullopt, std::nullopt);
  ASSERT_TRUE(without_truth);
  EXPECT_FALSE(without_truth->replay);
  EXPECT_EQ(without_truth->hosted.diagnostics.back().code, "cloud.worldview.managed_projection_required");
}

TEST_F(HostedApp, LaggingReceiptComesBackUnchanged) {
  auto r = available_receipt();
  r.state = "lagging";
  auto out = cloud_hosted_worldview_replay_for(scripted(r), app_, "lin", std::nullopt, std::nullopt);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->replay);
  EXPECT_TRUE(out->hosted.diagnostics.empty());
}

TEST_F(HostedApp, LocalBridgeReplaysAndCachesOnlyTheMissingSuffix) {
  struct Case {
    std::string_view url;
    bool want;
  };
  constexpr Case kUrls[] = {{"  local://tesmar-management", true}, {"LOCAL://x", false}, {"https://x", false}};
  for (const auto& c : kUrls) {
    local_session(c.url);
    EXPECT_EQ(hosted_cloud_local_effect_bridge_allowed(app_), c.want) << c.url;
  }
  std::ofstream(app_ / ".tesmar/cloud/session.json") << "{not json";
  EXPECT_FALSE(hosted_cloud_local_effect_bridge_allowed(app_));

  local_session("local://tesmar-management");
  auto r = available_receipt();
  r.hosted_observations = {booking("1"), booking("2"), booking("3")};
  {
    auto store = shell::store::ObservationStore::open_app(app_);
    ASSERT_TRUE(store->append_observations("lin", {booking("1")}));
  }
  auto out = cloud_hosted_worldview_replay_for(scripted(r), app_, "lin", std::nullopt, std::nullopt);
  ASSERT_TRUE(out) << serve::message(out.error());
  ASSERT_TRUE(out->replay);
  EXPECT_EQ(out->replay->summary.fixture, "hosted-cloud-worldview");
  EXPECT_TRUE(out->hosted.local_replay_verified);
  EXPECT_EQ(out->hosted.projected_head, 3u);
  EXPECT_EQ(local_lineage("lin"), r.hosted_observations);
  // A second read writes nothing more; a shorter hosted list is no error either.
  ASSERT_TRUE(remember_hosted_worldview_local_cache(app_, "lin", r.hosted_observations));
  ASSERT_TRUE(remember_hosted_worldview_local_cache(app_, "lin", {booking("1")}));
  EXPECT_EQ(local_lineage("lin").size(), 3u);

  auto diverging = remember_hosted_worldview_local_cache(app_, "lin", {booking("9")});
  ASSERT_FALSE(diverging);
  EXPECT_EQ(serve::message(diverging.error()),
            "cloud command failed: hosted inspection cache for lineage 'lin' diverges from hosted export at "
            "observation 1; refusing to merge local and hosted histories");
}

TEST_F(HostedApp, FailedLocalReplayLagsAndDropsObservations) {
  local_session("local://tesmar-management");
  auto r = available_receipt();
  r.hosted_observations = {obs("booking.request", "{\"request_id\":1}", "bad")};
  auto out = cloud_hosted_worldview_replay_for(scripted(r), app_, "lin", std::nullopt, std::nullopt);
  ASSERT_TRUE(out) << serve::message(out.error());
  EXPECT_FALSE(out->replay);
  EXPECT_EQ(out->hosted.state, "lagging");
  EXPECT_TRUE(out->hosted.hosted_observations.empty());
  EXPECT_EQ(out->hosted.diagnostics.back().code, "cloud.worldview.local_replay_failed");
  EXPECT_TRUE(local_lineage("lin").empty());
}

TEST_F(HostedApp, CopyLeavesOutStateGeneratedAndLinks) {
  fs::create_directories(app_ / ".git/objects");
  fs::create_directories(app_ / "generated");
  fs::create_directories(app_ / "fixtures/generated");
  fs::create_symlink(app_ / "tesmar.toml", app_ / "link.toml");
  const fs::path copy = root_ / "copy/deeper";
  ASSERT_TRUE(copy_app_for_hosted_execution(app_, copy));
  EXPECT_TRUE(fs::exists(copy / "tesmar.toml"));
  EXPECT_TRUE(fs::exists(copy / "fixtures"));
  for (auto gone : {".git", "generated", "fixtures/generated", "link.toml"})
    EXPECT_FALSE(fs::exists(copy / gone)) << gone;
}

TEST(HostedRecords, TimestampsFollowTheLatestSupportingObservation) {
  std::vector<Observation> list = {obs("k", "{}", "a", "t1"), obs("k", "{}", "b", " "), obs("k", "{}", "a", "t3"),
                                   obs("k", "{}", "c", "t4")};
  const auto index = hosted_observation_timestamp_index("lin", list);
  EXPECT_EQ(index.at("a").first, "t3");
  EXPECT_FALSE(index.contains("b"));
  EXPECT_EQ(index.at("cloud:lin#4").first, "t4");
  EXPECT_EQ(hosted_record_timestamp(index, std::nullopt, {"c", "a"}), "t4");
  EXPECT_EQ(hosted_record_timestamp(index, std::string("fb"), {"zz"}), "fb");
  EXPECT_EQ(hosted_record_timestamp({}, std::nullopt, {"a"}), "hosted-replay");
}

TEST(HostedRecords, FactAndIntentRecordsOfAReplay) {
  shell::replay::EvaluatorReplayResult replay;
  replay.state.observation_head = 4;
  replay.state.facts = {{"f1", "r", CanonicalValue(1)}};
  replay.state.intents = {{"i1", "intent.x", CanonicalValue("v")}};
  shell::evaluator::MutationRecord m;
  m.relation = "r";
  m.value = CanonicalValue(1);
  m.rule_ids = {"rule"};
  m.observation_refs = {"a"};
  replay.state.assertions = {m};
  auto selector = workbench::hosted_worldview_selector("lin", "sha256:d");
  auto receipt = available_receipt();
  receipt.hosted_observations = {obs("k", "{}", "a", "t1"), obs("k", "{}", "z", "t2")};
  auto facts = cloud_fact_records_for_refresh(selector, replay, receipt);
  ASSERT_TRUE(facts);
  EXPECT_EQ((*facts)[0].fact_delta_id, "cloud:4:f1");
  EXPECT_EQ((*facts)[0].recorded_at, "t1");
  EXPECT_EQ((*facts)[0].rule_ids, std::vector<std::string>{"rule"});
  auto intents = cloud_intent_records_for_refresh(selector, replay, receipt);
  ASSERT_TRUE(intents);
  EXPECT_EQ((*intents)[0].created_at, "t2");  // no support: the last observation's time
  EXPECT_EQ((*cloud_fact_records(selector, replay))[0].recorded_at, "hosted-replay");
}

TEST(HostedRecords, ActorSessionFilter) {
  serve::ProjectionActorContext actor;
  actor.session_id = " s1 ";
  std::vector<Observation> list = {obs("k", R"({"session_id":"s1"})", "1"), obs("k", R"({"session_id":" s1"})", "2"),
                                   obs("k", "nope", "3"), obs("k", R"({"session_id":4})", "4")};
  std::vector<std::string> kept;
  for (const auto& o : hosted_execution_observations_for_actor(list, actor)) kept.push_back(o.ref);
  EXPECT_EQ(kept, (std::vector<std::string>{"1", "3", "4"}));
  actor.session_id = " ";
  EXPECT_EQ(hosted_execution_observations_for_actor(list, actor).size(), 4u);
}

}  // namespace
}  // namespace tesmar::cli::cloud_bridge
