// Management-plane action requests and managed credential provisioning over loopback against the
// hosted-service stand-in: exact bodies and bearer, the acceptance rules and every refusal text.
#include "cli/cloud/management_actions.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/cloud/credential_provisioning.hpp"
#include "cli/cloud/testing/stand_in.hpp"

namespace tesmar::cli::app::cloud {
namespace {

testing::StandInAnswer plain_text(std::uint16_t status, std::string body) {
  auto answer = testing::StandInAnswer::json(status, std::move(body));
  answer.content_type = "text/plain";
  return answer;
}

using testing::HostedStandIn;
using testing::Plane;
using testing::StandInAnswer;

CloudSession live_session(const HostedStandIn& stand_in, std::string suffix = "") {
  CloudSession s;
  s.provider = "workos";
  s.organization_id = "org-1";
  s.session_token_digest = stand_in.session_token();
  s.management_plane_url = stand_in.management_url() + suffix;
  s.runtime_cell_url = stand_in.cell_url();
  return s;
}

CloudDeploymentRecord deployment() {
  CloudDeploymentRecord d;
  d.project_id = "proj";
  d.app_id = "app/1";
  d.environment_id = "prod";
  d.lineage_id = "main";
  d.evaluator_digest = "sha256:ev";
  d.package_digest = "sha256:pk";
  return d;
}

TEST(ManagementActions, AnswersAreJudgedByTheirRoutine) {
  HostedStandIn stand_in;
  const auto session = live_session(stand_in, "//");
  struct Case {
    std::string route;
    StandInAnswer answer;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"/api/v0/deployments/lifecycle", StandInAnswer::json(202, R"({"status":"paused"})"), ""},
      {"/api/v0/deployments/lifecycle", StandInAnswer::json(200, R"({"status":"accepted"})"),
       "live management lifecycle action returned HTTP 200 for /api/v0/deployments/lifecycle"},
      {"/api/v0/ops/rollback", plain_text(409, "conflict"),
       "live management lifecycle action returned HTTP 409 for /api/v0/ops/rollback: conflict"},
      {"/api/v0/ops/rollback", StandInAnswer::malformed(202),
       "failed to decode live management lifecycle response for /api/v0/ops/rollback: "},
      {"/api/v0/ops/rollback", StandInAnswer::json(202, R"({"status":"done"})"),
       "live management lifecycle response for /api/v0/ops/rollback was not accepted"},
      {"/api/v0/ops/rollback", StandInAnswer::json(202, R"({"status":5})"),
       "live management lifecycle response for /api/v0/ops/rollback was not accepted"},
      {"/api/v0/ops/rollback", StandInAnswer::json(500, R"({"error":"Bearer )" + stand_in.session_token() + R"("})"),
       "live management lifecycle action returned HTTP 500 for /api/v0/ops/rollback: "},
  };
  for (const auto& c : cases) {
    stand_in.script(Plane::Management, "POST", c.route, {c.answer});
    core::json::Object body;
    body.emplace("b", 1);
    body.emplace("a", "x");
    auto done = post_live_management_action(session, c.route, body);
    if (c.error.empty()) {
      EXPECT_TRUE(done.has_value()) << c.route << ": " << message(done.error());
    } else {
      ASSERT_FALSE(done.has_value()) << c.route;
      EXPECT_TRUE(message(done.error()).starts_with("cloud command failed: " + c.error)) << message(done.error());
      EXPECT_EQ(message(done.error()).find(stand_in.session_token()), std::string::npos);
    }
    const auto sent = stand_in.requests(Plane::Management, "POST", c.route);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().body, R"({"a":"x","b":1})");
    EXPECT_EQ(sent.back().authorization(), "Bearer " + stand_in.session_token());
  }
}

TEST(ManagementActions, IncidentRollbackNamesTheDeploymentRolledBackTo) {
  HostedStandIn stand_in;
  stand_in.script(Plane::Management, "POST", "/api/v0/ops/rollback",
                  {StandInAnswer::json(202, R"({"status":"rollback_requested"})")});
  ASSERT_TRUE(post_live_incident_rollback(live_session(stand_in), deployment(), "incident").has_value());
  EXPECT_EQ(stand_in.requests(Plane::Management, "POST", "/api/v0/ops/rollback").back().body,
            R"({"app_id":"app/1","environment_id":"prod","lineage_id":"main","organization_id":"org-1",)"
            R"("project_id":"proj","reason":"incident","rollback_to_evaluator_digest":"sha256:ev",)"
            R"("rollback_to_package_digest":"sha256:pk"})");
}

shell::manifest::TesmarManifest model_manifest(std::vector<std::pair<std::string, std::string>> resources) {
  shell::manifest::TesmarManifest m;
  int n = 0;
  for (const auto& [provider, reference] : resources) {
    const std::string name = "model" + std::to_string(n++);
    auto& r = m.resources.model[name];
    if (!provider.empty()) r.provider = provider;
    r.credential_ref = reference;
    shell::capabilities::TesmarIntentCapabilityBinding b;
    b.capability = shell::capabilities::TesmarEffectCapability::LlmComplete;
    b.resource = name;
    m.capabilities.intents.emplace("intent.reply_" + name, b);
  }
  return m;
}

TEST(CredentialProvisioning, SecretsAndBindingsPerDistinctReference) {
  HostedStandIn stand_in;
  for (const char* route : {"/api/v0/secrets", "/api/v0/provider-bindings"}) {
    stand_in.script(Plane::Management, "POST", route, {StandInAnswer::json(202, R"({"status":"accepted"})")});
  }
  ::setenv("TESMAR_DISABLE_OS_CREDENTIAL_LOOKUP", "1", 1);
  ::setenv("CLOUD_B_TEST_KEY", "sk-live-value", 1);
  ::unsetenv("CLOUD_B_MISSING_KEY");
  const auto session = live_session(stand_in);

  // Two bindings naming one reference (after trimming) give one secret and one binding.
  ASSERT_TRUE(provision_live_managed_effect_credentials(
                  session, deployment(), model_manifest({{" OpenAI ", "CLOUD_B_TEST_KEY"}, {"", " CLOUD_B_TEST_KEY "}}))
                  .has_value());
  auto secrets = stand_in.requests(Plane::Management, "POST", "/api/v0/secrets");
  auto bindings = stand_in.requests(Plane::Management, "POST", "/api/v0/provider-bindings");
  ASSERT_EQ(secrets.size(), 1u);
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(secrets[0].body, R"({"app_id":"app/1","environment_id":"prod","kms_key_id":"managed-kms:tesmar-cloud-v1",)"
                             R"("organization_id":"org-1","project_id":"proj","secret_name":"CLOUD_B_TEST_KEY",)"
                             R"("secret_value":"sk-live-value"})");
  const auto provisions = collect_managed_effect_credential_provisions(model_manifest({{"", "CLOUD_B_TEST_KEY"}}));
  const std::string digest = provisions->begin()->second.policy_digest;
  EXPECT_EQ(bindings[0].body,
            R"({"app_id":"app/1","capability":"llm.complete","egress_hosts":["api.openai.com"],)"
            R"("environment_id":"prod","organization_id":"org-1","policy_digest":")" +
                digest + R"(","project_id":"proj","provider_name":"openai","secret_refs":["CLOUD_B_TEST_KEY"]})");
  EXPECT_NE(
      digest,
      collect_managed_effect_credential_provisions(model_manifest({{"", "OTHER"}}))->begin()->second.policy_digest);

  // An unsupported provider fails before any request.
  stand_in.clear_requests();
  auto refused = provision_live_managed_effect_credentials(session, deployment(),
                                                           model_manifest({{"anthropic", "CLOUD_B_TEST_KEY"}}));
  EXPECT_EQ(message(refused.error()),
            "cloud command failed: hosted llm.complete resource 'model0' uses unsupported managed provider "
            "'anthropic'; supported managed provider: openai");
  EXPECT_TRUE(stand_in.requests().empty());

  // The first credential is provisioned before the missing second one stops the command.
  auto missing = provision_live_managed_effect_credentials(
      session, deployment(), model_manifest({{"openai", "CLOUD_B_TEST_KEY"}, {"openai", "CLOUD_B_MISSING_KEY"}}));
  EXPECT_EQ(message(missing.error()),
            "cloud command failed: hosted effect credential 'CLOUD_B_MISSING_KEY' is required before publishing to "
            "managed Cloud; add it in Studio Settings > Credentials or export CLOUD_B_MISSING_KEY for the publish "
            "process");

  // A binding answered "queued" fails after its secret was sent; the value is in no error.
  stand_in.script(Plane::Management, "POST", "/api/v0/provider-bindings",
                  {StandInAnswer::json(202, R"({"status":"queued"})")});
  auto queued = provision_live_managed_effect_credentials(session, deployment(),
                                                          model_manifest({{"openai", "CLOUD_B_TEST_KEY"}}));
  EXPECT_EQ(message(queued.error()),
            "cloud command failed: managed provider binding setup response was not accepted: queued");
  stand_in.script(Plane::Management, "POST", "/api/v0/secrets", {StandInAnswer::json(200, "{}")});
  auto wrong = provision_live_managed_effect_credentials(session, deployment(),
                                                         model_manifest({{"openai", "CLOUD_B_TEST_KEY"}}));
  EXPECT_EQ(message(wrong.error()), "cloud command failed: live management returned HTTP 200; expected one of [202]");
  EXPECT_EQ(message(wrong.error()).find("sk-live-value"), std::string::npos);
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
