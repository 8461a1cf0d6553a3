// The Studio's sign-ins (e-mail code and hosted browser with PKCE) against the stand-in, and the
// keeping of pending hosted sign-ins.
#include <gtest/gtest.h>

#include <thread>

#include "cli/cloud/client.hpp"
#include "cli/cloud/hosted_auth.hpp"
#include "cli/cloud/magic_auth.hpp"
#include "cli/cloud/testing/environment.hpp"
#include "cli/cloud/testing/stand_in.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app::cloud {
namespace {

using testing::HostedStandIn;
using testing::Plane;
using testing::ScopedEnvironment;
using testing::StandInAnswer;
namespace json = core::json;

struct StudioSignIn : ::testing::Test {
  HostedStandIn stand_in;
  ScopedEnvironment env;
  test_support::TempDir dir{"cloud-studio-sign-in"};
  std::filesystem::path app = dir / "app";
  StudioSignIn() {
    dir.write("app/tesmar.toml", "app_id = \"demo\"\n");
    env.set("TESMAR_STUDIO_CONFIG_DIR", (dir / "studio").string());
    env.set("TESMAR_RUNTIME_CELL_URL", stand_in.cell_url());
    env.set("TESMAR_CLOUD_HTTP_TIMEOUT_MS", "2000");
  }
  CloudSession stored() const {
    return CloudSession::from_json(test_support::slurp(app / ".tesmar/cloud/session.json")).value();
  }
  std::filesystem::path studio_copy() const { return dir / "studio" / "cloud" / "session.json"; }
  CloudHostedAuthStartCommand hosted_start() const {
    return CloudHostedAuthStartCommand{
        "ann",        "acme",       stand_in.management_url() + "//", "http://127.0.0.1:9/v1/cloud/login/callback",
        std::nullopt, std::nullopt, CloudAuthIntent::SignIn,          false};
  }
};

TEST_F(StudioSignIn, EmailCodeSignsInAndWritesTheStudioCopy) {
  auto started = execute_cloud_magic_auth_start_command(
      app, CloudMagicAuthStartCommand{"  ann@example.com ", stand_in.management_url() + "/", " "});
  ASSERT_TRUE(started) << message(started.error());
  EXPECT_EQ(json::write_compact(started->to_value()),
            R"({"auth_client":"studio","email":"ann@example.com","expires_in":600,"management_plane_url":")" +
                stand_in.management_url() +
                R"(","provider":"workos-magic-auth","status":"code_sent","version":"tesmar_cloud_session_v0"})");
  EXPECT_EQ(stand_in.requests(Plane::Management, "POST", "/api/v0/auth/studio/magic/start")[0].body,
            R"({"client_name":"tesmar-studio","email":"ann@example.com","flow":"magic_auth"})");
  EXPECT_FALSE(std::filesystem::exists(app / ".tesmar"));

  auto wrong = execute_cloud_magic_auth_complete_command(
      app, CloudMagicAuthCompleteCommand{"ann@example.com", "000000", stand_in.management_url(), {}, {}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(message(wrong.error()),
            "cloud command failed: live management Magic Auth complete returned HTTP 400: invalid_code");

  auto done = execute_cloud_magic_auth_complete_command(
      app, CloudMagicAuthCompleteCommand{"ann@example.com", " 123456 ", stand_in.management_url(), {}, {}});
  ASSERT_TRUE(done) << message(done.error());
  EXPECT_EQ(done->session_token_digest, session_token_fingerprint(stand_in.session_token()));
  EXPECT_EQ(stored().session_token_digest, stand_in.session_token());
  EXPECT_EQ(stored().auth_client, CloudAuthClient::Studio);
  EXPECT_EQ(stored().runtime_cell_url, stand_in.cell_url());
  EXPECT_TRUE(std::filesystem::exists(studio_copy()));
}

TEST_F(StudioSignIn, EmailCodeChecksItsInputsAndHasALocalForm) {
  auto blank = execute_cloud_magic_auth_complete_command(app, CloudMagicAuthCompleteCommand{" ", " ", {}, {}, {}});
  EXPECT_EQ(message(blank.error()), "cloud command failed: email is required");
  auto no_code = execute_cloud_magic_auth_complete_command(app, CloudMagicAuthCompleteCommand{"a@b", " ", {}, {}, {}});
  EXPECT_EQ(message(no_code.error()), "cloud command failed: code is required");
  auto local = execute_cloud_magic_auth_start_command(app, CloudMagicAuthStartCommand{"a@b", "local://m/", {}});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->management_plane_url, "local://m");
  EXPECT_EQ(local->provider, "local-test");
  auto signed_in =
      execute_cloud_magic_auth_complete_command(app, CloudMagicAuthCompleteCommand{"a@b", "x", {}, {}, {}});
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(stored().organization_id, "tesmar-local");
  EXPECT_FALSE(std::filesystem::exists(studio_copy()));
  EXPECT_TRUE(stand_in.requests().empty());
}

TEST_F(StudioSignIn, HostedSignInExchangesTheCodeWithItsVerifier) {
  auto started = execute_cloud_hosted_auth_start_command(app, hosted_start());
  ASSERT_TRUE(started) << message(started.error());
  auto& [receipt, pending] = *started;
  EXPECT_EQ(pending.state.size(), 43u);
  EXPECT_EQ(pending.code_verifier.size(), 43u);
  EXPECT_EQ(pending.management_url, stand_in.management_url());
  const auto start_requests = stand_in.requests(Plane::Management, "POST", "/api/v0/auth/studio/hosted/start");
  ASSERT_EQ(start_requests.size(), 1u);
  auto body = json::parse(start_requests[0].body).value();
  EXPECT_EQ(body.find("code_challenge")->as_string(), pkce_code_challenge(pending.code_verifier));
  EXPECT_EQ(body.find("login_hint")->as_string(), "ann");
  EXPECT_EQ(body.find("organization_hint")->as_string(), "acme");
  // The verifier is never written anywhere.
  EXPECT_EQ(start_requests[0].body.find(pending.code_verifier), std::string::npos);
  EXPECT_EQ(test_support::slurp(app / ".tesmar/cloud/session.json").find(pending.code_verifier), std::string::npos);
  EXPECT_EQ(stored().auth_status, "pending_browser_authorization");
  EXPECT_EQ(receipt.verification_uri, stand_in.management_url() + "/authorize?state=" + pending.state);

  // A callback whose state differs in one character sends nothing.
  std::string other = pending.state;
  other.back() = other.back() == 'a' ? 'b' : 'a';
  auto mismatch = execute_cloud_hosted_auth_callback_command(app, CloudHostedAuthCallbackCommand{"c", other, pending});
  EXPECT_EQ(message(mismatch.error()),
            "cloud command failed: hosted AuthKit callback state did not match the pending sign-in");

  // A wrong verifier fails the stand-in's S256 check.
  const std::string code = stand_in.hosted_code_for_state(pending.state).value();
  CloudHostedAuthPending forged = pending;
  forged.code_verifier = std::string(43, 'A');
  auto refused =
      execute_cloud_hosted_auth_callback_command(app, CloudHostedAuthCallbackCommand{code, pending.state, forged});
  EXPECT_EQ(message(refused.error()),
            "cloud command failed: live management hosted AuthKit complete returned HTTP 400: invalid_grant: PKCE "
            "verification failed");
  EXPECT_EQ(stored().auth_status, "pending_browser_authorization");

  // The waiting completion sees the callback's session through the file.
  std::expected<CloudLoginReceipt, AppCommandError> waited = std::unexpected(cloud_error("not run"));
  std::thread waiter([&] { waited = execute_cloud_login_complete_command(app, 10); });
  auto done =
      execute_cloud_hosted_auth_callback_command(app, CloudHostedAuthCallbackCommand{code, pending.state, pending});
  waiter.join();
  ASSERT_TRUE(done) << message(done.error());
  ASSERT_TRUE(waited) << message(waited.error());
  EXPECT_EQ(waited->auth_status, "authenticated");
  EXPECT_EQ(stored().session_token_digest, stand_in.session_token());
  EXPECT_EQ(stored().subject_id, "user_stand_in");
  EXPECT_TRUE(std::filesystem::exists(studio_copy()));
}

TEST_F(StudioSignIn, HostedStartRefusesWhatItCannotUse) {
  auto command = hosted_start();
  command.management_url = "HTTPS://m.example";
  EXPECT_EQ(message(execute_cloud_hosted_auth_start_command(app, command).error()),
            "cloud command failed: hosted AuthKit sign-in requires an HTTP(S) management URL");
  stand_in.script(Plane::Management, "POST", "/api/v0/auth/studio/hosted/start",
                  {StandInAnswer::json(200, R"({"authorization_url":null,"verification_uri":"https://ok.example"})")});
  EXPECT_EQ(message(execute_cloud_hosted_auth_start_command(app, hosted_start()).error()),
            "cloud command failed: live hosted AuthKit start response omitted authorization_url");
  EXPECT_FALSE(std::filesystem::exists(app / ".tesmar/cloud/session.json"));
  stand_in.script(Plane::Management, "POST", "/api/v0/auth/studio/hosted/start",
                  {StandInAnswer::json(404, R"({"error":"not found"})")});
  EXPECT_EQ(message(execute_cloud_hosted_auth_start_command(app, hosted_start()).error()),
            "cloud command failed: live management hosted AuthKit start returned HTTP 404: not found");
}

TEST_F(StudioSignIn, HostedWaitTimesOut) {
  auto started = execute_cloud_hosted_auth_start_command(app, hosted_start());
  ASSERT_TRUE(started);
  auto waited = execute_cloud_login_complete_command(app, 1);
  EXPECT_EQ(message(waited.error()),
            "cloud command failed: timed out waiting for hosted AuthKit browser authorization; finish the sign-in "
            "page or start sign-in again");
}

TEST(HostedAuthPendingStore, IsBoundedExpiresAndHandsEachRecordOutOnce) {
  using namespace std::chrono_literals;
  HostedAuthPendingStore store(2, 60s);
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  auto pending = [](std::string state) {
    CloudHostedAuthPending p;
    p.state = std::move(state);
    return p;
  };
  store.put(pending("a"), t0);
  store.put(pending("b"), t0 + 1s);
  store.put(pending("c"), t0 + 2s);  // pushes out the oldest
  EXPECT_EQ(store.size(), 2u);
  EXPECT_FALSE(store.take("a", t0 + 3s));
  EXPECT_TRUE(store.take("b", t0 + 3s));
  EXPECT_FALSE(store.take("b", t0 + 3s));
  EXPECT_FALSE(store.take("c", t0 + 62s));  // expired
  EXPECT_EQ(store.size(), 0u);
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
