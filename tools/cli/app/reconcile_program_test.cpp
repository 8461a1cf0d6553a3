// Manual reconciliation end to end: a run posts to the fake HTTP endpoint, which hangs up
// before answering; a POST may not be retried on its own, so the attempt waits for an operator. The
// built `tesmar` lists it and records the decision, checked in the store's SQLite file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "shell/http_client/testing/fake_endpoint_process.hpp"
#include "shell/ledger/ledger.hpp"
#include "shell/store/observation_store.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace ledger = tesmar::shell::ledger;
using tesmar::core::json::Value;
using tesmar::shell::http_client::testing::FakeEndpointProcess;
using Outcome = tesmar::test_support::ProgramOutcome;

class Reconcile : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(TESMAR_EFFECTS_APP, dir_, fs::copy_options::recursive);
    root_.write("app/tesmar.toml",
                "app_id = \"effects\"\napp_version = \"0.1.0\"\n\n[paths]\nontology = [\"ontology/*.dh\"]\n"
                "mappings = [\"mappings/*.rhai\"]\n\n[capabilities]\nhttp_clients = [\"api\"]\n\n"
                "[resources.http.api]\nbase_url = \"http://127.0.0.1:" +
                    std::to_string(fake_.port()) + "\"\nallow_private_network = true\ntls = \"allow_http\"\n");
    root_.write("app/ontology/rules.dh",
                "rule job.requested(j, at) :- source.job(_, j, at).\n"
                "rule intent.http.fetch.api(\"POST\", \"/orders\") :- job.requested(_, _).\n");
    ASSERT_EQ(
        run({"observe", "--kind", "job.request", "--source", "cli", "--payload", R"({"job_id":"j1","fire_at_ms":1})"})
            .status,
        0);
    ASSERT_EQ(run({"activation", "promote"}).status, 0);
    const Outcome ran = run({"run", "--json"});
    ASSERT_EQ(ran.status, 0) << ran.err;
  }

  Outcome run(const std::vector<std::string>& args) {
    return tesmar::test_support::run_program(TESMAR_PROGRAM, args, dir_);
  }
  Value json(const std::vector<std::string>& args) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    auto parsed = tesmar::core::json::parse(o.out);
    EXPECT_TRUE(parsed.has_value()) << o.out << o.err;
    return parsed ? *parsed : Value();
  }
  std::vector<tesmar::shell::store::StoredObservation> of_kind(const std::string& kind) {
    auto store = *tesmar::shell::store::ObservationStore::open_app(dir_);
    std::vector<tesmar::shell::store::StoredObservation> out;
    auto lineage = store.read_lineage("default");
    for (auto& o : *lineage) {
      if (o.observation.kind == kind) out.push_back(std::move(o));
    }
    return out;
  }

  FakeEndpointProcess fake_{R"({"routes": [{"path": "/orders", "responses": [{"close": "before_response"}]}]})"};
  tesmar::test_support::TempDir root_{"tesmar-reconcile"};
  fs::path dir_ = root_ / "app";
};

TEST_F(Reconcile, ResolvingAWaitingAttemptAppendsOneObservationAndEndsTheWait) {
  const Value waiting = json({"reconcile", "inspect"});
  ASSERT_EQ(waiting.as_array().size(), 1u) << tesmar::core::json::write_compact(waiting);
  const Value& attempt = waiting.as_array()[0];
  const std::string id = attempt.find("attempt_id")->as_string();
  EXPECT_EQ(attempt.find("effect_state")->as_string(), "reconcile_required");
  EXPECT_EQ(attempt.find("retry_class")->as_string(), "manual_reconcile");

  // The number written with a plus sign and leading zeros names the same attempt.
  const std::string request_id = id.substr(0, id.rfind('#'));
  const Value commit = json({"reconcile", "resolve", request_id + "#+001", "retry"});
  EXPECT_EQ(commit.find("attempt_id")->as_string(), id);
  EXPECT_EQ(commit.find("resulting_effect_state")->as_string(), "retry_scheduled");
  EXPECT_EQ(commit.find("resulting_request_status")->as_string(), "admitted");
  EXPECT_EQ(commit.find("next_attempt_id")->as_string(), request_id + "#2");

  const auto stored = of_kind("manual.effect_reconciliation");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].observation.source, "manual.append_observation");
  EXPECT_TRUE(stored[0].observation.ref.starts_with("manual.effect_reconciliation:" + request_id + ":1:"));
  const auto payload = *tesmar::core::json::parse(stored[0].observation.payload);
  EXPECT_EQ(payload.find("resolution")->as_string(), "retry");
  EXPECT_EQ(payload.find("effect_state")->as_string(), "reconcile_required");
  EXPECT_TRUE(payload.find("resource_name")->is_string());
  EXPECT_TRUE(payload.find("next_retry_ready_at_ms")->is_null());
  // Keys in ascending byte order: "attempt_id" first, "terminal_kind" last.
  EXPECT_TRUE(stored[0].observation.payload.starts_with("{\"attempt_id\":")) << stored[0].observation.payload;

  EXPECT_TRUE(json({"reconcile", "inspect"}).as_array().empty());
  const Outcome again = run({"reconcile", "resolve", id, "failed"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "effect attempt '" + id + "' is not awaiting manual reconciliation\n");
  EXPECT_EQ(of_kind("manual.effect_reconciliation").size(), 1u);
}

TEST_F(Reconcile, MalformedAttemptIdsAreRefusedBeforeAnythingIsWritten) {
  for (const std::string id : {"no-hash", "r#", "r#-1", "r#1x", "r#4294967296"}) {
    const Outcome o = run({"reconcile", "resolve", id, "succeeded"});
    EXPECT_EQ(o.status, 1) << id;
    EXPECT_EQ(o.err, "effect attempt id '" + id + "' must use the form '<request-id>#<attempt-no>'\n");
  }
  const Outcome unknown = run({"reconcile", "resolve", "#1", "succeeded"});
  EXPECT_NE(unknown.err.find("effect attempt '#1' is not awaiting manual reconciliation"), std::string::npos);
  EXPECT_TRUE(of_kind("manual.effect_reconciliation").empty());
  EXPECT_EQ(json({"reconcile", "inspect"}).as_array().size(), 1u);
}

}  // namespace
