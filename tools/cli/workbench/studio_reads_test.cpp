// The Studio's reads by worldview over a real socket with the engine's route table: the apps
// read, the worldview list and the session summary on a copy of the basic example; the facts,
// intents and effects of the effects example after the built `tesmar` replayed its fixture and
// ran its effects, compared whole; scenario worldviews, refusals and provenance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "cli/entry/serve_routes.hpp"
#include "cli/http/query.hpp"
#include "cli/serve/serve_test_support.hpp"
#include "core/json/writer.hpp"
#include "test_support/program.hpp"

namespace tesmar::cli::workbench {
namespace {

namespace fs = std::filesystem;
using core::json::Value;

class StudioReads : public serve::testing::ServedApp {
 protected:
  void use_effects_app() {
    fs::remove_all(dir_);
    fs::copy(TESMAR_EFFECTS_APP, dir_, fs::copy_options::recursive);
  }
  void serve_engine() {
    auto server = serve::ServeServer::start_with_routes(dir_, quick_command(), entry::engine_route_table());
    ASSERT_TRUE(server.has_value());
    server_.emplace(std::move(*server));
    address_ = *http::SocketAddress::parse(server_->receipt().listen_addr);
  }
  void tesmar(const std::vector<std::string>& args) {
    const auto o = test_support::run_program(TESMAR_PROGRAM, args, dir_);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
  }
  Value ok_json(std::string_view target) {
    const auto r = get(target);
    EXPECT_EQ(r.status, 200) << target << ": " << r.body;
    return json_of(r);
  }
};

// Timestamps become "<at>", run ids "<run>", and every "sha256:" digest (plain or
// percent-encoded) "<dN>" numbered by first appearance, so that an answer compares byte for byte
// while equal digests stay equal.
class Normaliser {
 public:
  Value operator()(const Value& v, std::string_view key = {}) {
    if (v.is_object()) {
      core::json::Object o;
      for (const auto& [k, m] : v.as_object()) o.emplace(k, (*this)(m, k));
      return Value(std::move(o));
    }
    if (v.is_array()) {
      core::json::Array a;
      for (const auto& m : v.as_array()) a.push_back((*this)(m));
      return Value(std::move(a));
    }
    if (!v.is_string()) return v;
    if (key.ends_with("_at") || key == "timestamp") return Value("<at>");
    if (key.ends_with("_at_ms")) return Value("<ms>");
    if (key == "run_id") return Value("<run>");
    std::string text = v.as_string();
    for (std::string_view prefix : {"sha256:", "sha256%3A"}) {
      for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        std::size_t end = at + prefix.size();
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
        const std::string digest = "sha256:" + text.substr(at + prefix.size(), end - at - prefix.size());
        auto [it, added] = names_.try_emplace(digest, "<d" + std::to_string(names_.size() + 1) + ">");
        text.replace(at, end - at, it->second);
      }
    }
    return Value(std::move(text));
  }

 private:
  std::map<std::string, std::string> names_;
};

std::string compact(const Value& v) { return core::json::write_compact(v); }

// The members of an object that a comparison keeps.
Value only(const Value& v, std::initializer_list<std::string_view> keys) {
  core::json::Object o;
  for (auto k : keys) {
    if (const Value* m = v.find(k)) o.emplace(std::string(k), *m);
  }
  return Value(std::move(o));
}

// The answer without its relation schema, and the records of other planes inside it cut down to
// the members that identify them (their own shapes are the ledger's and the evaluator's). Items
// admitted in the same millisecond are listed by request id, so the lists are compared by stable
// id (attempt reports keep the answer's order, newest attempted head first).
Value reads_shape(Value answer) {
  auto& o = answer.as_object();
  o.erase("relation_schema");
  auto cut = [&](std::string_view list, std::string_view record, std::initializer_list<std::string_view> keys,
                 bool by_stable_id) {
    auto it = o.find(list);
    if (it == o.end()) return;
    auto& items = it->second.as_array();
    for (auto& item : items) {
      if (record.empty()) {
        item = only(item, keys);
      } else {
        item.as_object().at(std::string(record)) = only(item.as_object().at(std::string(record)), keys);
      }
    }
    if (!by_stable_id) return;
    std::stable_sort(items.begin(), items.end(), [](const Value& a, const Value& b) {
      return a.find("stable_id")->as_string() < b.find("stable_id")->as_string();
    });
  };
  cut("requests", "request", {"intent_relation", "observation_head", "request_id", "status"}, true);
  cut("attempts", "attempt", {"attempt_no", "request_id", "state"}, true);
  cut("attempt_reports", "",
      {"attempted_head", "checkpoint_available", "committed", "outcome", "projection_id", "stable_id"}, false);
  return answer;
}

TEST_F(StudioReads, AFreshAppHasOnlyItsDefaultLineageWithoutActivation) {
  serve_engine();
  const Value apps = ok_json("/v1/apps");
  const Value& app = at(apps, "apps").as_array().at(0);
  EXPECT_EQ(at(app, "app_id").as_string(), "basic");
  EXPECT_EQ(at(app, "active_lineage_id").as_string(), "default");
  EXPECT_TRUE(at(app, "active_evaluator_digest").is_null());
  EXPECT_TRUE(at(app, "active_package_digest").is_null());
  EXPECT_EQ(at(app, "observation_head").as_u64(), 0u);
  EXPECT_EQ(at(app, "worldviews_url").as_string(), "/v1/worldviews");
  // Only the scenario fixture is a worldview yet.
  const Value list = ok_json("/v1/worldviews");
  ASSERT_EQ(at(list, "worldviews").as_array().size(), 1u);
  const Value& scenario = at(list, "worldviews").as_array().at(0);
  EXPECT_EQ(at(scenario, "worldview_id").as_string(), "worldview:scenario:fixtures/happy-path.jsonl");
  EXPECT_EQ(at(scenario, "source").as_string(), "scenario_file");
  EXPECT_EQ(at(scenario, "facts_url").as_string(),
            "/v1/worldviews/worldview%3Ascenario%3Afixtures%2Fhappy-path.jsonl/facts");
  EXPECT_TRUE(at(scenario, "lineage_id").as_string().starts_with("scenario:"));

  const Value session = ok_json("/v1/session");
  EXPECT_EQ(at(session, "api_version").as_string(), "studio-engine-api.v1alpha1");
  EXPECT_EQ(at(session, "capabilities").as_array().size(), 15u);
  EXPECT_EQ(compact(at(session, "semantic_authority")),
            R"({"evaluator_digest":null,"lineage_id":"default","observation_head":0,"package_digest":null})");
  EXPECT_EQ(compact(at(session, "actor_context")), R"({"source":"anonymous"})");
  // Nothing selects an evaluator digest yet: the selector's own refusal.
  const auto facts = get("/v1/facts");
  EXPECT_EQ(facts.status, 409);
  EXPECT_EQ(error_code(facts), "evaluator.unavailable");
}

TEST_F(StudioReads, ActivationsAndRunsAreWorldviews) {
  tesmar({"replay", "fixtures/happy-path.jsonl"});
  tesmar({"run"});
  serve_engine();
  Value list = ok_json("/v1/worldviews");
  ASSERT_EQ(at(list, "worldviews").as_array().size(), 2u);
  const Value& run = at(list, "worldviews").as_array().at(0);
  EXPECT_EQ(at(run, "source").as_string(), "run_invocation");
  EXPECT_TRUE(at(run, "worldview_id").as_string().starts_with("default@sha256:"));
  EXPECT_FALSE(at(run, "selected_for_live").as_bool());
  EXPECT_NE(run.find("run_id"), nullptr);

  tesmar({"activation", "promote"});
  list = ok_json("/v1/worldviews");
  const Value& active = at(list, "worldviews").as_array().at(0);
  EXPECT_EQ(at(active, "source").as_string(), "committed_activation");
  EXPECT_EQ(active.find("run_id"), nullptr);
  const Value app = at(ok_json("/v1/apps"), "apps").as_array().at(0);
  EXPECT_EQ(at(app, "active_lineage_id").as_string(), "default");
  EXPECT_EQ(at(app, "active_evaluator_digest").as_string(), at(active, "evaluator_digest").as_string());
  const Value authority = at(ok_json("/v1/session"), "semantic_authority");
  EXPECT_EQ(at(authority, "evaluator_digest").as_string(), at(active, "evaluator_digest").as_string());
}

TEST_F(StudioReads, FactsIntentsAndEffectsOfARunWithEffects) {
  use_effects_app();
  tesmar({"replay", "fixtures/one-order.jsonl"});
  tesmar({"activation", "promote"});
  tesmar({"run"});
  serve_engine();
  const Value facts = ok_json("/v1/facts");
  const Value intents = ok_json("/v1/intents");
  const Value effects = ok_json("/v1/effects");
  // One schema for all three reads: every relation of the program with its fields in order.
  EXPECT_EQ(at(facts, "relation_schema"), at(intents, "relation_schema"));
  EXPECT_EQ(at(facts, "relation_schema"), at(effects, "relation_schema"));
  EXPECT_EQ(compact(at(at(facts, "relation_schema"), "order.placed")),
            R"({"fields":[{"name":"order_id","ordinal":0,"type":"text"},{"name":"remind_at_ms","ordinal":1,)"
            R"("type":"int"}],"relation":"order.placed"})");
  // Requests in admission order, ties by request id.
  const auto& requests = at(effects, "requests").as_array();
  for (std::size_t i = 1; i < requests.size(); ++i) {
    const Value& a = at(requests[i - 1], "request");
    const Value& b = at(requests[i], "request");
    EXPECT_LE(std::make_pair(at(a, "admitted_at").as_string(), at(a, "request_id").as_string()),
              std::make_pair(at(b, "admitted_at").as_string(), at(b, "request_id").as_string()));
  }
  Normaliser normalise;
  EXPECT_EQ(compact(normalise(reads_shape(facts))),
            R"({"evaluator_digest":"<d1>","facts":[{"evaluator_digest":"<d1>","fact":{"change":"add","committed_hea)"
            R"(d":2,"evaluator_digest":"<d1>","fact_delta_id":"<d2>","lineage_id":"default","recorded_at":"<at>","r)"
            R"(elation":"order.reminded","subject_id":"<d3>","subject_kind":"fact","value":["order-7"]},"lineage_id)"
            R"(":"default","provenance":{"observation_refs":[],"seed_id":"<d3>","seed_kind":"fact","url":"/v1/prove)"
            R"(nance?lineage_id=default&evaluator_digest=<d1>&fact_id=<d3>"},"stable_id":"fact:<d3>"},{"evaluator_d)"
            R"(igest":"<d1>","fact":{"change":"add","committed_head":1,"evaluator_digest":"<d1>","fact_delta_id":"<)"
            R"(d4>","lineage_id":"default","recorded_at":"<at>","relation":"order.placed","subject_id":"<d5>","subj)"
            R"(ect_kind":"fact","value":["order-7",1]},"lineage_id":"default","provenance":{"observation_refs":[],")"
            R"(seed_id":"<d5>","seed_kind":"fact","url":"/v1/provenance?lineage_id=default&evaluator_digest=<d1>&fa)"
            R"(ct_id=<d5>"},"stable_id":"fact:<d5>"}],"lineage_id":"default","projection_id":null,"worldview_id":"d)"
            R"(efault@<d1>"})");
  EXPECT_EQ(compact(normalise(reads_shape(intents))),
            R"({"evaluator_digest":"<d1>","intents":[{"evaluator_digest":"<d1>","intent":{"admission_status":"succe)"
            R"(eded","committed_head":2,"created_at":"<at>","evaluator_digest":"<d1>","intent_delta_id":"<d6>","int)"
            R"(ent_fact_id":"<d7>","intent_relation":"intent.log.dev.order_logged","intent_value":["order-7","warn")"
            R"(],"latest_attempt_id":"<d8>#1","latest_attempt_no":1,"latest_attempt_state":"succeeded","lineage_id")"
            R"(:"default","payload_digest":"<d9>","request_id":"<d8>","terminal_kind":"succeeded","transition":"ent)"
            R"(er","updated_at":"<at>"},"lineage_id":"default","provenance":{"seed_id":"<d7>","seed_kind":"intent",)"
            R"("url":"/v1/provenance?lineage_id=default&evaluator_digest=<d1>&intent_fact_id=<d7>"},"stable_id":"in)"
            R"(tent:<d7>"},{"evaluator_digest":"<d1>","intent":{"admission_status":"succeeded","committed_head":1,")"
            R"(created_at":"<at>","evaluator_digest":"<d1>","intent_delta_id":"<d10>","intent_fact_id":"<d11>","int)"
            R"(ent_relation":"intent.timer.schedule.order_reminder","intent_value":[1,"order.reminder","order-7"],")"
            R"(latest_attempt_id":"<d12>#1","latest_attempt_no":1,"latest_attempt_state":"succeeded","lineage_id":")"
            R"(default","payload_digest":"<d13>","receipt_observation_ids":[2],"request_id":"<d12>","terminal_kind")"
            R"(:"succeeded","transition":"enter","updated_at":"<at>"},"lineage_id":"default","provenance":{"seed_id)"
            R"(":"<d11>","seed_kind":"intent","url":"/v1/provenance?lineage_id=default&evaluator_digest=<d1>&intent)"
            R"(_fact_id=<d11>"},"stable_id":"intent:<d11>"},{"evaluator_digest":"<d1>","intent":{"admission_status")"
            R"(:"succeeded","committed_head":1,"created_at":"<at>","evaluator_digest":"<d1>","intent_delta_id":"<d1)"
            R"(4>","intent_fact_id":"<d15>","intent_relation":"intent.log.dev.order_logged","intent_value":["order-)"
            R"(7","info"],"latest_attempt_id":"<d16>#1","latest_attempt_no":1,"latest_attempt_state":"succeeded","l)"
            R"(ineage_id":"default","payload_digest":"<d17>","request_id":"<d16>","terminal_kind":"succeeded","tran)"
            R"(sition":"enter","updated_at":"<at>"},"lineage_id":"default","provenance":{"seed_id":"<d15>","seed_ki)"
            R"(nd":"intent","url":"/v1/provenance?lineage_id=default&evaluator_digest=<d1>&intent_fact_id=<d15>"},")"
            R"(stable_id":"intent:<d15>"},{"evaluator_digest":"<d1>","intent":{"admission_status":"succeeded","comm)"
            R"(itted_head":1,"created_at":"<at>","evaluator_digest":"<d1>","intent_delta_id":"<d18>","intent_fact_i)"
            R"(d":"<d19>","intent_relation":"intent.blob.put.order_receipt","intent_value":["order-7","order.receip)"
            R"(t_stored","order-7"],"latest_attempt_id":"<d20>#1","latest_attempt_no":1,"latest_attempt_state":"suc)"
            R"(ceeded","lineage_id":"default","payload_digest":"<d21>","receipt_observation_ids":[3],"request_id":")"
            R"(<d20>","terminal_kind":"succeeded","transition":"enter","updated_at":"<at>"},"lineage_id":"default",)"
            R"("provenance":{"seed_id":"<d19>","seed_kind":"intent","url":"/v1/provenance?lineage_id=default&evalua)"
            R"(tor_digest=<d1>&intent_fact_id=<d19>"},"stable_id":"intent:<d19>"}],"lineage_id":"default","projecti)"
            R"(on_id":null,"worldview_id":"default@<d1>"})");
  EXPECT_EQ(compact(normalise(reads_shape(effects))),
            R"({"attempt_reports":[{"attempted_head":3,"checkpoint_available":true,"committed":true,"outcome":"comm)"
            R"(itted","projection_id":null,"stable_id":"attempt_report:default:<d1>:3"},{"attempted_head":2,"checkp)"
            R"(oint_available":false,"committed":true,"outcome":"committed","projection_id":null,"stable_id":"attem)"
            R"(pt_report:default:<d1>:2"},{"attempted_head":1,"checkpoint_available":false,"committed":true,"outcom)"
            R"(e":"committed","projection_id":null,"stable_id":"attempt_report:default:<d1>:1"}],"attempts":[{"atte)"
            R"(mpt":{"attempt_no":1,"request_id":"<d12>","state":"succeeded"},"attempt_id":"<d12>#1","diagnostic":n)"
            R"(ull,"evaluator_digest":"<d1>","lineage_id":"default","reconcile_url":null,"stable_id":"effect_attemp)"
            R"(t:<d12>#1"},{"attempt":{"attempt_no":1,"request_id":"<d8>","state":"succeeded"},"attempt_id":"<d8>#1)"
            R"(","diagnostic":null,"evaluator_digest":"<d1>","lineage_id":"default","reconcile_url":null,"stable_id)"
            R"(":"effect_attempt:<d8>#1"},{"attempt":{"attempt_no":1,"request_id":"<d20>","state":"succeeded"},"att)"
            R"(empt_id":"<d20>#1","diagnostic":null,"evaluator_digest":"<d1>","lineage_id":"default","reconcile_url)"
            R"(":null,"stable_id":"effect_attempt:<d20>#1"},{"attempt":{"attempt_no":1,"request_id":"<d16>","state")"
            R"(:"succeeded"},"attempt_id":"<d16>#1","diagnostic":null,"evaluator_digest":"<d1>","lineage_id":"defau)"
            R"(lt","reconcile_url":null,"stable_id":"effect_attempt:<d16>#1"}],"evaluator_digest":"<d1>","lineage_i)"
            R"(d":"default","projection_id":null,"requests":[{"evaluator_digest":"<d1>","lineage_id":"default","pro)"
            R"(venance":{"seed_id":"<d11>","seed_kind":"intent","url":"/v1/provenance?lineage_id=default&evaluator_)"
            R"(digest=<d1>&intent_fact_id=<d11>"},"request":{"intent_relation":"intent.timer.schedule.order_reminde)"
            R"(r","observation_head":1,"request_id":"<d12>","status":"succeeded"},"stable_id":"effect_request:<d12>)"
            R"("},{"evaluator_digest":"<d1>","lineage_id":"default","provenance":{"seed_id":"<d7>","seed_kind":"int)"
            R"(ent","url":"/v1/provenance?lineage_id=default&evaluator_digest=<d1>&intent_fact_id=<d7>"},"request":)"
            R"({"intent_relation":"intent.log.dev.order_logged","observation_head":3,"request_id":"<d8>","status":")"
            R"(succeeded"},"stable_id":"effect_request:<d8>"},{"evaluator_digest":"<d1>","lineage_id":"default","pr)"
            R"(ovenance":{"seed_id":"<d19>","seed_kind":"intent","url":"/v1/provenance?lineage_id=default&evaluator)"
            R"(_digest=<d1>&intent_fact_id=<d19>"},"request":{"intent_relation":"intent.blob.put.order_receipt","ob)"
            R"(servation_head":1,"request_id":"<d20>","status":"succeeded"},"stable_id":"effect_request:<d20>"},{"e)"
            R"(valuator_digest":"<d1>","lineage_id":"default","provenance":{"seed_id":"<d15>","seed_kind":"intent",)"
            R"("url":"/v1/provenance?lineage_id=default&evaluator_digest=<d1>&intent_fact_id=<d15>"},"request":{"in)"
            R"(tent_relation":"intent.log.dev.order_logged","observation_head":1,"request_id":"<d16>","status":"suc)"
            R"(ceeded"},"stable_id":"effect_request:<d16>"}],"worldview_id":"default@<d1>"})");
}

TEST_F(StudioReads, ScenarioWorldviewsRefusalsProvenanceAndEvents) {
  tesmar({"replay", "fixtures/happy-path.jsonl"});
  tesmar({"activation", "promote"});
  serve_engine();
  // A fixture that was never recorded is replayed in memory: same answer frame, nothing stored.
  const std::string scenario = "/v1/worldviews/worldview%3Ascenario%3Afixtures%2Fhappy-path.jsonl";
  const Value facts = ok_json(scenario + "/facts");
  EXPECT_EQ(at(facts, "worldview_id").as_string(), "worldview:scenario:fixtures/happy-path.jsonl");
  EXPECT_TRUE(at(facts, "projection_id").is_null());
  ASSERT_FALSE(at(facts, "facts").as_array().empty());
  const Value& first = at(facts, "facts").as_array().at(0);
  EXPECT_EQ(at(at(first, "fact"), "recorded_at").as_string(), "scenario-replay");
  EXPECT_EQ(at(at(first, "fact"), "rule_ids").as_array().size(), 0u);
  EXPECT_TRUE(
      at(at(first, "provenance"), "url")
          .as_string()
          .starts_with("/v1/provenance?worldview_id=worldview%3Ascenario%3Afixtures%2Fhappy-path.jsonl&fact_id="));
  const Value intents = ok_json(scenario + "/intents");
  for (const Value& i : at(intents, "intents").as_array()) {
    EXPECT_EQ(at(at(i, "intent"), "transition").as_string(), "enter");
    EXPECT_TRUE(at(at(i, "intent"), "request_id").is_null());
  }
  const Value effects = ok_json(scenario + "/effects");
  EXPECT_TRUE(at(effects, "requests").as_array().empty());
  EXPECT_TRUE(at(effects, "attempt_reports").as_array().empty());

  const struct {
    std::string target;
    int status;
    std::string code;
  } refusals[] = {
      {scenario + "/facts?projection=", 400, "projection.unsupported_scenario"},
      {scenario + "/effects?projection=x", 400, "projection.unsupported_scenario"},
      {"/v1/worldviews/worldview%3Ascenario%3A..%2Fx.jsonl/facts", 400, "worldview.invalid_scenario_path"},
      {"/v1/worldviews/worldview%3Ascenario%3Afixtures%2Fnope.jsonl/facts", 404, "scenario_file.not_found"},
      {"/v1/worldviews/nonsense/intents", 400, "worldview.invalid_id"},
      {"/v1/worldviews/missing%40sha256%3Aab/facts", 404, "lineage.not_found"},
      {"/v1/worldviews/cloud%3Adefault%40sha256%3Aab/effects", 500, "command.failed"},
      {"/v1/facts?projection=nope", 400, "projection.invalid"},
      {"/v1/facts?from_head=x", 400, "query.invalid_parameter"},
      {"/v1/provenance", 400, "query.missing_parameter"},
      {"/v1/provenance?fact_id=f&radius=-1", 400, "query.invalid_parameter"},
      {"/v1/provenance?fact_id=nope", 404, "provenance.seed_not_found"},
      {scenario + "/provenance?fact_id=x&projection=", 400, "projection.unsupported_scenario"},
  };
  for (const auto& r : refusals) {
    const auto answer = get(r.target);
    EXPECT_EQ(answer.status, r.status) << r.target << ": " << answer.body;
    EXPECT_EQ(error_code(answer), r.code) << r.target;
  }

  // A fact of the stored lineage, explained by worldview id and by the query's lineage.
  const Value stored = ok_json("/v1/facts?relation=" + at(at(first, "fact"), "relation").as_string());
  ASSERT_FALSE(at(stored, "facts").as_array().empty());
  const std::string fact_id = at(at(at(stored, "facts").as_array().at(0), "fact"), "subject_id").as_string();
  const std::string worldview = http::percent_encode(at(stored, "worldview_id").as_string());
  const Value why =
      ok_json("/v1/worldviews/" + worldview + "/provenance?radius=1&fact_id=" + http::percent_encode(fact_id));
  EXPECT_EQ(at(why, "worldview_id"), at(stored, "worldview_id"));
  EXPECT_TRUE(at(why, "projection_id").is_null());
  EXPECT_NE(at(why, "neighborhood").find("nodes"), nullptr);
  EXPECT_EQ(ok_json("/v1/provenance?depth=1&fact_id=" + http::percent_encode(fact_id)), why);
  EXPECT_TRUE(at(ok_json("/v1/facts?relation=nope"), "facts").as_array().empty());

  // The worldview's events are its lineage's.
  const auto events = get("/v1/worldviews/" + worldview + "/events?limit=1");
  EXPECT_EQ(events.status, 200);
  EXPECT_EQ(events.body, get("/v1/lineages/default/events?limit=1").body);
}

}  // namespace
}  // namespace tesmar::cli::workbench
