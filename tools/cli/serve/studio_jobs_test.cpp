// The Studio jobs over real sockets: replay, verify and the evaluation package export run as
// jobs whose finished record is the answer, their events in the Studio event log, and the
// requests refused before any job exists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/serve/serve_test_support.hpp"

namespace tesmar::cli::serve {
namespace {

using core::json::Value;
using testing::ServedApp;
namespace fs = std::filesystem;

class StudioJobs : public ServedApp {
 protected:
  std::vector<std::string> event_types() {
    std::vector<std::string> out;
    for (const auto& e : server_->jobs()->events_after(0, 100)) out.push_back(e.event_type);
    return out;
  }
};

TEST_F(StudioJobs, AReplayJobAnswersItsFinishedRecord) {
  start();
  const auto answer = post("/v1/replay", R"({"fixture":" fixtures/happy-path.jsonl ","ignored":1})");
  ASSERT_EQ(answer.status, 202) << answer.body;
  const Value job = json_of(answer);
  EXPECT_EQ(at(job, "job_id").as_string(), "job-1");
  EXPECT_EQ(at(job, "operation").as_string(), "replay");
  EXPECT_EQ(at(job, "state").as_string(), "succeeded");
  EXPECT_EQ(at(at(job, "progress"), "current").as_u64(), 2u);
  EXPECT_EQ(at(at(job, "progress"), "total").as_u64(), 2u);
  EXPECT_EQ(at(at(job, "progress"), "label").as_string(), "replaying fixture");
  const Value& result = at(job, "result");
  EXPECT_FALSE(at(result, "remote").as_bool());
  EXPECT_TRUE(at(at(result, "response"), "ok").as_bool());
  EXPECT_EQ(at(at(at(result, "response"), "replay"), "fixture").as_string(), "fixtures/happy-path.jsonl");
  EXPECT_EQ(event_types(), (std::vector<std::string>{"job.started", "job.progress", "job.completed"}));
  // The record stays readable through the job route.
  EXPECT_EQ(at(json_of(get("/v1/jobs/job-1")), "state").as_string(), "succeeded");

  // Into a named lineage, created on the way.
  const Value second = json_of(post("/v1/replay", R"({"fixture":"fixtures/happy-path.jsonl","lineage_id":"b"})"));
  EXPECT_EQ(at(second, "job_id").as_string(), "job-2");
  EXPECT_EQ(at(second, "state").as_string(), "succeeded");
  EXPECT_TRUE(store().lineage("b").has_value());
}

TEST_F(StudioJobs, RequestsThatNameNoUsableFixtureStartNoJob) {
  start();
  struct Case {
    std::string body, code, message;
  };
  const std::vector<Case> cases = {
      {"", "payload.invalid_json", ""},
      {"{}", "payload.invalid_json", "fixture"},
      {"[1]", "payload.invalid_json", "struct HttpStudioReplayRequest"},
      {R"({"fixture":"   "})", "payload.invalid_json", "replay.fixture must be non-empty"},
      {R"({"fixture":"../../etc/passwd"})", "payload.invalid_json",
       "replay.fixture must be a path inside the app directory"},
      {R"({"fixture":"/etc/passwd"})", "payload.invalid_json",
       "replay.fixture must be a path inside the app directory"},
  };
  for (const auto& c : cases) {
    const auto answer = post("/v1/replay", c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_EQ(error_code(answer), c.code) << c.body;
    EXPECT_NE(error_message(answer).find(c.message), std::string::npos) << c.body << ": " << error_message(answer);
  }
  const auto verify = post("/v1/verify", R"({"composition_report":"../elsewhere.json"})");
  EXPECT_EQ(verify.status, 400);
  EXPECT_EQ(error_message(verify), "verify.composition_report must be a path inside the app directory");
  EXPECT_TRUE(event_types().empty());
  EXPECT_EQ(get("/v1/jobs/job-1").status, 404);
}

TEST_F(StudioJobs, AFailingCommandFailsItsJobWithADiagnostic) {
  start();
  const auto answer = post("/v1/replay", R"({"fixture":"fixtures/missing.jsonl"})");
  EXPECT_GE(answer.status, 400);
  const Value body = json_of(answer);
  const Value& job = at(body, "job");
  EXPECT_EQ(at(job, "state").as_string(), "failed");
  EXPECT_EQ(at(at(job, "progress"), "current").as_u64(), 1u);
  EXPECT_FALSE(job.find("result"));
  const std::string message = at(at(body, "error"), "message").as_string();
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(at(job, "error").as_string(), message);
  EXPECT_EQ(event_types(),
            (std::vector<std::string>{"job.started", "job.progress", "diagnostic.emitted", "job.failed"}));

  // A verification whose checks fail is a failed job too.
  write("fixtures/happy-path.expected.json", R"({"facts":[]})");
  const auto failed = post("/v1/verify", "");
  EXPECT_GE(failed.status, 400);
  EXPECT_EQ(at(at(json_of(failed), "job"), "operation").as_string(), "verify");
  EXPECT_EQ(at(at(json_of(failed), "job"), "state").as_string(), "failed");
}

TEST_F(StudioJobs, AReconcileNamesItsAttemptOrIsRefused) {
  start();
  struct Refusal {
    std::string target, body, code;
  };
  const std::vector<Refusal> refusals = {
      {"/v1/effects/req-1/reconcile", R"({"resolution":"succeeded"})", "reconcile.attempt_required"},
      {"/v1/effects/req-1/reconcile", R"({"attempt_id":"  ","resolution":"failed"})", "reconcile.attempt_required"},
      {"/v1/effects/req-1/reconcile", R"({"attempt_no":5,"resolution":"maybe"})", "payload.invalid_json"},
      {"/v1/effects/req-1/reconcile", R"({"attempt_no":5})", "payload.invalid_json"},
      {"/v1/effects/req-1/reconcile", "", "payload.invalid_json"},
  };
  for (const auto& r : refusals) {
    const auto answer = post(r.target, r.body);
    EXPECT_EQ(answer.status, 400) << r.body;
    EXPECT_EQ(error_code(answer), r.code) << r.body;
  }
  EXPECT_TRUE(event_types().empty());

  // The attempt comes from attempt_id, else an effect id naming one (percent-decoded), else the
  // effect id and attempt_no; none of these attempts exists, so each job fails and says which.
  struct Chosen {
    std::string target, body, attempt;
  };
  const std::vector<Chosen> chosen = {
      {"/v1/effects/req-1%232/reconcile", R"({"attempt_no":5,"resolution":"retry"})", "req-1#2"},
      {"/v1/effects/req-1/reconcile", R"({"attempt_no":5,"resolution":"retry"})", "req-1#5"},
      {"/v1/effects/req-1/reconcile", R"({"attempt_id":"a-9","attempt_no":5,"resolution":"failed"})", "a-9"},
  };
  for (const auto& c : chosen) {
    const auto answer = post(c.target, c.body);
    EXPECT_GE(answer.status, 400) << c.body;
    const Value body = json_of(answer);
    EXPECT_EQ(at(at(body, "job"), "operation").as_string(), "reconcile_effect");
    EXPECT_EQ(at(at(body, "job"), "state").as_string(), "failed");
    const std::string message = at(at(body, "error"), "message").as_string();
    EXPECT_NE(message.find(c.attempt), std::string::npos) << message;
  }
}

TEST_F(StudioJobs, VerifyAndExportJobs) {
  start();
  const auto verified = post("/v1/verify", "");
  ASSERT_EQ(verified.status, 202) << verified.body;
  const Value job = json_of(verified);
  EXPECT_EQ(at(job, "operation").as_string(), "verify");
  EXPECT_EQ(at(at(job, "progress"), "label").as_string(), "verifying fixtures");
  const Value& response = at(at(job, "result"), "response");
  EXPECT_TRUE(at(response, "ok").as_bool());
  EXPECT_TRUE(at(response, "verify").is_object());
  ASSERT_EQ(post("/v1/verify", R"({"fixture":"fixtures/happy-path.jsonl","composition_report":" "})").status, 202);

  const auto exported = post("/v1/export/evaluation-package", "");
  ASSERT_EQ(exported.status, 202) << exported.body;
  const Value e = json_of(exported);
  EXPECT_EQ(at(e, "job_id").as_string(), "job-3");
  EXPECT_EQ(at(e, "operation").as_string(), "export_evaluation_package");
  EXPECT_EQ(at(at(e, "result"), "path").as_string(), "generated/tesmar-v1/basic.evaluation-package.json");
  EXPECT_TRUE(fs::exists(dir_ / "generated/tesmar-v1/basic.evaluation-package.json"));
}

}  // namespace
}  // namespace tesmar::cli::serve
