// The deployment commands through the built `tesmar` against the hosted-service stand-in: the
// exact publish, lifecycle and rollback requests with the session's bearer, the compatibility
// report built from the identities the service reports, and the service's refusals, each ending
// the command before the local cell changes. No output ever carries the bearer credential.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cloud/local_cell.hpp"
#include "cli/cloud/testing/stand_in.hpp"
#include "core/digest/encoding.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shell/runtime_version/runtime_identity.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app::cloud {
namespace {

testing::StandInAnswer plain_text(std::uint16_t status, std::string body) {
  auto answer = testing::StandInAnswer::json(status, std::move(body));
  answer.content_type = "text/plain";
  return answer;
}

namespace fs = std::filesystem;
namespace rv = shell::runtime_version;
using test_support::ProgramOutcome;
using test_support::slurp;
using test_support::write_file;
using testing::HostedStandIn;
using testing::Plane;
using testing::StandInAnswer;
using testing::StandInRequest;

std::string identity_text(const rv::RuntimeIdentity& identity) {
  core::json::Writer w;
  identity.write_json(w);
  return w.take_text();
}

class LiveDeploy : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short client time-outs, inherited by the engine the test runs.
    ::setenv("TESMAR_CLOUD_HTTP_TIMEOUT_MS", "1500", 1);
    ::setenv("TESMAR_CLOUD_HTTP_CONNECT_TIMEOUT_MS", "1500", 1);
    token_ = stand_in_.session_token();
    ASSERT_FALSE(token_.empty());
    ASSERT_EQ(run(root_.path(), {"scaffold", "shop"}).status, 0);
    write_file(app_ / ".tesmar/cloud/session.json",
               R"({"version": "tesmar_cloud_session_v0", "provider": "workos", "subject_id": "dev",
                   "organization_id": "org-1", "session_token_digest": ")" +
                   token_ + R"(", "management_plane_url": ")" + stand_in_.management_url() +
                   R"(//", "runtime_cell_url": ")" + stand_in_.cell_url() + R"(/", "expires_at": "later",
                   "selection": {"project_id": "proj", "app_id": "app", "environment_id": "prod"}})");
  }
  ProgramOutcome run(const fs::path& cwd, const std::vector<std::string>& args) {
    auto o = test_support::run_program(TESMAR_PROGRAM, args, cwd);
    EXPECT_EQ(o.out.find(token_), std::string::npos) << "bearer printed";
    EXPECT_EQ(o.err.find(token_), std::string::npos) << "bearer printed";
    return o;
  }
  ProgramOutcome tesmar(const std::vector<std::string>& args) { return run(app_, args); }
  std::string cell_text() { return slurp(app_ / ".tesmar/cloud/local-cell.json"); }
  core::json::Value body_of(const StandInRequest& r) {
    auto v = core::json::parse(r.body);
    EXPECT_TRUE(v.has_value()) << r.body;
    return v ? *v : core::json::Value();
  }

  HostedStandIn stand_in_;
  std::string token_;
  test_support::TempDir root_{"tesmar-cloud-live-deploy-test"};
  fs::path app_ = root_ / "shop";
};

TEST_F(LiveDeploy, PublishesAndRecordsWithTheBearerAndTheExactBodies) {
  const auto deployed = tesmar({"cloud", "deploy", "--json", "--lineage", "main"});
  ASSERT_EQ(deployed.status, 0) << deployed.err;
  auto receipt = *core::json::parse(deployed.out);
  EXPECT_EQ(receipt.as_object().at("version").as_string(), "tesmar_live_cloud_management_v0");
  EXPECT_EQ(receipt.as_object().at("runtime_compatibility").as_object().at("status").as_string(), "current");

  const auto publishes = stand_in_.requests(Plane::Management, "POST", "/api/v0/deployments");
  ASSERT_EQ(publishes.size(), 1u);
  EXPECT_EQ(publishes[0].authorization(), "Bearer " + token_);
  EXPECT_EQ(publishes[0].headers.at("content-type"), "application/json");
  const auto body = body_of(publishes[0]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "app_id", "artifact_receipt", "compatibility", "effect_broker", "effect_capabilities",
                      "environment_id", "evaluator_digest", "lineage_id", "organization_id", "package_blob_inline_b64",
                      "package_blob_ref", "package_digest", "project_id", "reason", "redaction_status",
                      "schema_version", "selected_for_live", "source_app_identity", "verification_bundle_digest"}));
  const auto& o = body.as_object();
  EXPECT_EQ(o.at("reason").as_string(), "tesmar cloud deploy");
  EXPECT_FALSE(o.at("selected_for_live").as_bool());
  EXPECT_EQ(o.at("organization_id").as_string(), "org-1");
  EXPECT_EQ(o.at("lineage_id").as_string(), "main");
  EXPECT_EQ(core::digest::base64_decode(o.at("package_blob_inline_b64").as_string()),
            slurp(app_ / "generated/tesmar-v1/shop.evaluation-package.json"));
  EXPECT_EQ(o.at("package_blob_ref").as_string(),
            "inline:" + receipt.as_object().at("package_artifact_digest").as_string());
  // The body is compact text with its keys in byte order.
  EXPECT_TRUE(publishes[0].body.starts_with(R"({"app_id":"app","artifact_receipt":{"evaluator_digest":)"))
      << publishes[0].body.substr(0, 80);

  const auto promoted = tesmar({"cloud", "promote", "--lineage", "main"});
  ASSERT_EQ(promoted.status, 0) << promoted.err;
  const auto second = stand_in_.requests(Plane::Management, "POST", "/api/v0/deployments");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_TRUE(body_of(second[1]).as_object().at("selected_for_live").as_bool());
  EXPECT_EQ(body_of(second[1]).as_object().at("reason").as_string(), "tesmar cloud promote");

  const auto paused = tesmar({"cloud", "pause", "--lineage", "main", "--reason", "incident"});
  ASSERT_EQ(paused.status, 0) << paused.err;
  const auto lifecycle = stand_in_.requests(Plane::Management, "POST", "/api/v0/deployments/lifecycle");
  ASSERT_EQ(lifecycle.size(), 1u);
  const auto package = receipt.as_object().at("package_digest").as_string();
  const auto evaluator = receipt.as_object().at("evaluator_digest").as_string();
  EXPECT_EQ(lifecycle[0].body,
            R"({"action":"pause","activation_epoch":1,"activation_identity":"cloud:proj/app/prod/main@1:)" + package +
                R"(","app_id":"app","environment_id":"prod","evaluator_digest":")" + evaluator +
                R"(","lineage_id":"main","organization_id":"org-1","package_digest":")" + package +
                R"(","project_id":"proj","reason":"incident"})");
  EXPECT_EQ(lifecycle[0].authorization(), "Bearer " + token_);

  // An archive answered 200 is refused and changes nothing.
  stand_in_.script(Plane::Management, "POST", "/api/v0/deployments/lifecycle",
                   {StandInAnswer::json(200, R"({"status":"accepted"})")});
  const std::string before = cell_text();
  auto refused = tesmar({"cloud", "archive", "--lineage", "main"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("cloud command failed: live management lifecycle action returned HTTP 200 for "
                             "/api/v0/deployments/lifecycle"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(cell_text(), before);

  // A rollback the plane refuses with 409.
  stand_in_.script(Plane::Management, "POST", "/api/v0/ops/rollback", {plain_text(409, "conflict")});
  refused = tesmar({"cloud", "rollback", "--lineage", "main", "--package-digest", package});
  EXPECT_NE(refused.err.find("live management lifecycle action returned HTTP 409 for /api/v0/ops/rollback: conflict"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(cell_text(), before);
}

TEST_F(LiveDeploy, PublishAnswersOtherThanAcceptedFailTheDeploy) {
  struct Case {
    StandInAnswer answer;
    std::string error;
  };
  const Case cases[] = {
      {StandInAnswer::json(201, R"({"status":"accepted"})"), "live deployment publish returned HTTP 201\n"},
      {StandInAnswer::json(202, R"({"status":"queued"})"), "live deployment response was not accepted"},
      {StandInAnswer::malformed(202), "failed to decode live deployment response: "},
      {StandInAnswer::json(500, R"({"error":"boom"})"), "live deployment publish returned HTTP 500: "},
      {StandInAnswer::redirect("http://127.0.0.1:9/steal"), "live deployment publish returned HTTP 302"},
      {StandInAnswer::hanging(std::chrono::seconds(5)), "live deployment publish failed: "},
  };
  for (const auto& c : cases) {
    stand_in_.script(Plane::Management, "POST", "/api/v0/deployments", {c.answer});
    const auto o = tesmar({"cloud", "deploy"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("cloud command failed: " + c.error), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(app_ / ".tesmar/cloud/local-cell.json"));
  }
}

TEST_F(LiveDeploy, AnUnreachableManagementPlaneBlocksPublishBeforeAnyRequest) {
  stand_in_.script(Plane::Management, "GET", "/api/v0/health", {StandInAnswer::json(503, "{}")});
  auto o = tesmar({"cloud", "deploy"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(
      o.err.find("failures=[runtime_action_publish=unavailable]; diagnostics=[info:cloud.compatibility.accepted:"),
      std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("degraded:runtime.compatibility.identity_missing:Management-plane runtime identity is "
                       "unavailable."),
            std::string::npos);
  EXPECT_TRUE(stand_in_.requests(Plane::Management, "POST", "/api/v0/deployments").empty());

  // A runtime cell speaking another broker contract blocks only hosted execution: publish passes.
  stand_in_.script(Plane::Management, "GET", "/api/v0/health", {StandInAnswer::json(200, "{}")});
  auto cell = rv::cloud_runtime_cell_identity();
  cell.effect_broker_contract_version = "tesmar.managed-effect-broker.v0";
  stand_in_.script(Plane::Cell, "GET", "/v0/runtime-identity", {StandInAnswer::json(200, identity_text(cell))});
  o = tesmar({"cloud", "deploy", "--json"});
  ASSERT_EQ(o.status, 0) << o.err;
  auto receipt = *core::json::parse(o.out);
  EXPECT_EQ(receipt.as_object().at("runtime_compatibility").as_object().at("status").as_string(), "unsupported");
  o = tesmar({"cloud", "promote"});
  EXPECT_NE(o.err.find("failures=[runtime_action_hosted_effect_execution=unavailable]"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
