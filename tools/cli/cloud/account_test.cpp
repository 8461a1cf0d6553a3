// Auth state, sign-out and account readiness against the stand-in.
#include "cli/cloud/account.hpp"

#include <gtest/gtest.h>

#include "cli/cloud/testing/environment.hpp"
#include "cli/cloud/testing/stand_in.hpp"
#include "core/json/writer.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app::cloud {
namespace {

using testing::HostedStandIn;
using testing::Plane;
using testing::ScopedEnvironment;
using testing::StandInAnswer;
namespace json = core::json;

struct Account : ::testing::Test {
  HostedStandIn stand_in;
  ScopedEnvironment env;
  test_support::TempDir dir{"cloud-account"};
  std::filesystem::path app = dir / "app";
  CloudPaths paths = cloud_paths(app);
  Account() {
    dir.write("app/tesmar.toml", "app_id = \"demo\"\n");
    env.set("TESMAR_STUDIO_CONFIG_DIR", (dir / "studio").string());
    env.set("TESMAR_CLOUD_HTTP_TIMEOUT_MS", "1000");
  }
  CloudSession live_session() const {
    CloudSession s;
    s.provider = "workos-device";
    s.subject_id = "u";
    s.organization_id = "org 1/\xC3\xA4";
    s.session_token_digest = stand_in.session_token();
    s.management_plane_url = stand_in.management_url();
    s.runtime_cell_url = stand_in.cell_url();
    s.expires_at = "workos-session";
    s.auth_status = "authenticated";
    return s;
  }
};

TEST(AuthStateFromStatus, Table) {
  struct Case {
    std::optional<std::string> status;
    std::string readiness;
    bool insufficient;
    CloudAuthState want;
  };
  const Case cases[] = {
      {std::nullopt, "ready", false, CloudAuthState::Authenticated},
      {"authenticated", "ready", true, CloudAuthState::InsufficientScope},
      {"authenticated", "pending", false, CloudAuthState::AccountNotReady},
      {"expired_token", "pending", false, CloudAuthState::Expired},
      {"authorization_pending", "ready", false, CloudAuthState::PendingBrowserAuthorization},
      {"revoked_session", "ready", false, CloudAuthState::Revoked},
      {"access_denied", "ready", false, CloudAuthState::Denied},
      {"Authenticated", "ready", false, CloudAuthState::Unauthenticated},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cloud_auth_state_from_status(c.status, c.readiness, c.insufficient), c.want) << c.status.value_or("-");
  }
}

TEST_F(Account, NoSessionIsANormalAnswer) {
  auto state = execute_cloud_auth_state_command(app);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->provider, "none");
  EXPECT_EQ(state->auth_state, CloudAuthState::Unauthenticated);
  EXPECT_EQ(state->missing_scopes, default_studio_session_scopes());
  auto out = execute_cloud_sign_out_command(app);
  ASSERT_TRUE(out);
  EXPECT_EQ(json::write_compact(out->to_value()),
            R"({"auth_state":"unauthenticated","logout_url":null,"remote_logout_attempted":false,)"
            R"("remote_logout_status":"not_required","secret_material_persisted":false,)"
            R"("session_path":".tesmar/cloud/session.json","signed_out":true,"version":"tesmar_cloud_session_v0"})");
}

TEST_F(Account, AuthStateShowsAFingerprintAndProbesTheLivePlane) {
  CloudSession s = live_session();
  s.scopes.pop_back();  // no telemetry.write
  s.auth_status.reset();
  ASSERT_TRUE(write_cloud_session(paths.session, s));
  auto state = execute_cloud_auth_state_command(app);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->auth_state, CloudAuthState::InsufficientScope);
  EXPECT_EQ(state->missing_scopes, std::vector<std::string>{"telemetry.write"});
  EXPECT_EQ(state->session_token_digest, session_token_fingerprint(stand_in.session_token()));
  EXPECT_EQ(json::write_compact(state->to_value()).find(stand_in.session_token()), std::string::npos);
  stand_in.script(Plane::Management, "GET", "/api/v0/health", {StandInAnswer::json(503, "{}")});
  EXPECT_EQ(execute_cloud_auth_state_command(app)->auth_state, CloudAuthState::Offline);
  s.session_expires_at = "2001-01-01T00:00:00.000Z";
  ASSERT_TRUE(write_cloud_session(paths.session, s));
  auto expired = execute_cloud_auth_state_command(app);
  EXPECT_EQ(expired->auth_state, CloudAuthState::Expired);
  EXPECT_FALSE(expired->signed_in);
}

TEST_F(Account, SignOutTellsThePlaneAndRemovesBothFiles) {
  CloudSession s = live_session();
  s.auth_client = CloudAuthClient::Studio;
  struct Case {
    StandInAnswer answer;
    std::string status;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {StandInAnswer::empty(204), "complete", std::nullopt},
      {StandInAnswer::json(200, R"({"logout_url":"https://idp.example/logout"})"), "logout_url_ready",
       "https://idp.example/logout"},
      {StandInAnswer::json(200, R"({"logout_url":null,"url":"https://idp.example/x"})"), "complete", std::nullopt},
      {StandInAnswer::json(200, R"j({"logout_url":"javascript:alert(1)"})j"), "complete", std::nullopt},
      {StandInAnswer::json(401, R"({"error":"expired"})"), "unavailable", std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_cloud_session(paths.session, s));
    ASSERT_TRUE(std::filesystem::exists(dir / "studio/cloud/session.json"));
    stand_in.clear_requests();
    stand_in.script(Plane::Management, "POST", "/api/v0/auth/cli/logout", {c.answer});
    auto out = execute_cloud_sign_out_command(app);
    ASSERT_TRUE(out) << message(out.error());
    EXPECT_EQ(out->remote_logout_status, c.status);
    EXPECT_EQ(out->logout_url, c.url);
    EXPECT_FALSE(std::filesystem::exists(paths.session));
    EXPECT_FALSE(std::filesystem::exists(dir / "studio/cloud/session.json"));
    auto sent = stand_in.requests(Plane::Management, "POST", "/api/v0/auth/cli/logout");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"client_name":"tesmar-studio","flow":"session_logout"})");
    EXPECT_EQ(sent[0].authorization(), "Bearer " + stand_in.session_token());
  }
}

TEST_F(Account, ReadinessAsksForTheEncodedOrganization) {
  ASSERT_TRUE(write_cloud_session(paths.session, live_session()));
  auto ready = execute_cloud_account_readiness_command(app);
  ASSERT_TRUE(ready) << message(ready.error());
  EXPECT_EQ(stand_in.requests(Plane::Management, "GET", "/api/v0/account/readiness")[0].target,
            "/api/v0/account/readiness?organization_id=org%201%2F%C3%A4");
  EXPECT_EQ(ready->version, "tesmar_live_cloud_management_v0");
  stand_in.script(Plane::Management, "GET", "/api/v0/account/readiness",
                  {StandInAnswer::json(200, R"({"billing_status":"","onboarding_status":3})")});
  ready = execute_cloud_account_readiness_command(app);
  EXPECT_EQ(ready->billing_status, "");
  EXPECT_EQ(ready->onboarding_status, "ready");
  EXPECT_EQ(ready->default_plan_id, "founder-free");
  stand_in.script(Plane::Management, "GET", "/api/v0/account/readiness", {StandInAnswer::json(500, "boom")});
  EXPECT_EQ(message(execute_cloud_account_readiness_command(app).error()),
            "cloud command failed: live management returned HTTP 500: boom");
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
