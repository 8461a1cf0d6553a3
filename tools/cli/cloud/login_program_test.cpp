// `tesmar cloud login` end to end against the hosted-service stand-in.
#include <gtest/gtest.h>

#include <chrono>

#include "cli/cloud/session_files.hpp"
#include "cli/cloud/testing/cloud_app.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {
namespace {

using testing::CloudApp;
using testing::Plane;
using testing::StandInAnswer;
namespace json = core::json;

std::string text(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string("<absent>");
}

using Login = CloudApp;

TEST_F(Login, LocalSignInWritesALocalSessionWithoutTheNetwork) {
  auto outcome = run({"cloud", "login"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "Logged in to local://tesmar-management as local-user\n");
  auto session = CloudSession::from_json(session_text()).value();
  EXPECT_EQ(session.provider, "local-test");
  EXPECT_TRUE(session.session_token_digest.starts_with("sha256:"));
  EXPECT_EQ(session.session_token_digest.size(), 71u);
  auto receipt = run_json({"cloud", "login", "--management-url", "HTTPS://upper.example", "--subject", "ann"});
  EXPECT_EQ(text(receipt, "management_plane_url"), "HTTPS://upper.example");
  EXPECT_EQ(text(receipt, "provider"), "local-test");
  // The receipt names the credential by its fingerprint only.
  auto stored = CloudSession::from_json(session_text()).value();
  EXPECT_EQ(text(receipt, "session_token_digest"), session_token_fingerprint(stored.session_token_digest));
  EXPECT_EQ(text(receipt, "session_path"), ".tesmar/cloud/session.json");
  EXPECT_TRUE(stand_in_.requests().empty());
}

TEST_F(Login, DeviceSignInStoresThePendingSessionThenWaitsForTheBrowser) {
  stand_in_.set_pending_polls(1);
  const std::string base = stand_in_.management_url();
  auto started = run({"cloud", "login", "--management-url", base + "//", "--organization", "acme", "--subject", " ",
                      "--invite-code", " inv "});
  ASSERT_EQ(started.status, 0) << started.err;
  EXPECT_EQ(started.out, "Logged in to " + base + " as  \nComplete WorkOS device authorization at " + base +
                             "/device\nCode: ABCD-EFGH\nRun `tesmar cloud login --management-url " + base +
                             " --wait` after authorization to finish this session.\n");
  const auto device = stand_in_.requests(Plane::Management, "POST", "/api/v0/auth/cli/device");
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].body, R"({"auth_intent":"sign_in","client_name":"tesmar-cli","flow":"device_authorization",)"
                            R"("invite_code":" inv ","organization_hint":"acme","screen_hint":"sign-in"})");
  EXPECT_EQ(device[0].authorization(), "");
  auto pending = CloudSession::from_json(session_text()).value();
  EXPECT_EQ(pending.auth_status, "pending_browser_authorization");
  EXPECT_EQ(pending.management_plane_url, base);
  EXPECT_EQ(pending.expires_at, "workos-device-expires-in-600s");

  auto finished = run({"cloud", "login", "--management-url", base, "--wait", "--timeout-seconds", "10"});
  ASSERT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(finished.out, "Logged in to " + base + " as user_stand_in\nWorkOS device authorization completed\n");
  const auto polls = stand_in_.requests(Plane::Management, "POST", "/api/v0/auth/cli/device/poll");
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[0].body, R"({"client_name":"tesmar-cli","device_code_digest":"stand-in-device-code"})");
  auto session = CloudSession::from_json(session_text()).value();
  EXPECT_EQ(session.session_token_digest, stand_in_.session_token());
  EXPECT_EQ(session.auth_status, "authenticated");
  EXPECT_EQ(session.expires_at, "workos-session-expires-in-3600s");
  EXPECT_TRUE(session.session_expires_at.has_value());
  EXPECT_FALSE(session.user_code);

  // Signed in: a second login against the same plane asks nothing of the network.
  stand_in_.clear_requests();
  auto again = run_json({"cloud", "login", "--management-url", base + "/"});
  EXPECT_EQ(text(again, "auth_status"), "authenticated");
  EXPECT_EQ(text(again, "session_token_digest"), session_token_fingerprint(stand_in_.session_token()));
  EXPECT_TRUE(stand_in_.requests().empty());
}

TEST_F(Login, ExpiredSessionSignsInAnew) {
  sign_in_live();
  auto session = CloudSession::from_json(session_text()).value();
  session.session_expires_at = "2001-01-01T00:00:00.000Z";
  ASSERT_TRUE(write_cloud_session(session_path(), session));
  stand_in_.clear_requests();
  auto outcome = run({"cloud", "login", "--management-url", stand_in_.management_url()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(stand_in_.requests(Plane::Management, "POST", "/api/v0/auth/cli/device").size(), 1u);
}

TEST_F(Login, PollAnswersEndTheWaitWithTheirTexts) {
  struct Case {
    StandInAnswer answer;
    std::string want;
  };
  const Case cases[] = {
      {StandInAnswer::json(410, R"({"status":"expired_token"})"),
       "live device authorization returned expired_token; the WorkOS device code expired; run `tesmar cloud "
       "login` to start again"},
      {StandInAnswer::json(400, R"({"status":"authorization_pending"})"),
       "live device authorization poll returned HTTP 400: unknown_error"},
      {StandInAnswer::malformed(500), "live device authorization poll returned HTTP 500: unknown_error"},
      {StandInAnswer::json(200, R"({"status":"denied","failure_id":"f-1","next_action":"ask an admin"})"),
       "live device authorization returned f-1; ask an admin"},
      {StandInAnswer::json(200, "{}"),
       "live device authorization returned unknown; run `tesmar cloud login` to start a new device authorization"},
      {StandInAnswer::redirect("https://elsewhere.example/"), "live device authorization poll returned HTTP 302"},
  };
  for (const auto& c : cases) {
    stand_in_.script(Plane::Management, "POST", "/api/v0/auth/cli/device/poll", {c.answer});
    auto outcome =
        run({"cloud", "login", "--management-url", stand_in_.management_url(), "--wait", "--timeout-seconds", "5"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "cloud command failed: " + c.want + "\n");
    // A failed wait leaves the pending session stored.
    EXPECT_EQ(CloudSession::from_json(session_text()).value().auth_status, "pending_browser_authorization");
  }
}

TEST_F(Login, SlowDownWithoutIntervalBacksOffFiveSeconds) {
  stand_in_.script(Plane::Management, "POST", "/api/v0/auth/cli/device/poll",
                   {StandInAnswer::json(200, R"({"status":"slow_down"})")});
  auto outcome =
      run({"cloud", "login", "--management-url", stand_in_.management_url(), "--wait", "--timeout-seconds", "4"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "cloud command failed: timed out waiting for WorkOS browser authorization; complete the browser step "
            "and run `tesmar cloud login --wait` again\n");
  // 1 s + 5 s would pass the 4 s limit: no second poll.
  EXPECT_EQ(stand_in_.requests(Plane::Management, "POST", "/api/v0/auth/cli/device/poll").size(), 1u);
}

TEST_F(Login, DeviceRequestFailuresLeaveTheSessionFileUntouched) {
  env_.set("TESMAR_CLOUD_HTTP_TIMEOUT_MS", "400");
  struct Case {
    StandInAnswer answer;
    std::string want;
  };
  const Case cases[] = {
      {StandInAnswer::json(500, std::string(600, 'x')),
       "live management login failed: HTTP 500: " + std::string(240, 'x')},
      {StandInAnswer::json(200, "{}"), "live management login returned HTTP 200"},
      {StandInAnswer::malformed(202), "failed to decode live login response: "},
      {StandInAnswer::json(202, R"({"device_code_digest":"d","verification_uri":"https://v"})"),
       "live login response omitted user_code"},
      {StandInAnswer::hanging(std::chrono::seconds(10)), "live management login failed: "},
  };
  for (const auto& c : cases) {
    stand_in_.script(Plane::Management, "POST", "/api/v0/auth/cli/device", {c.answer});
    const auto start = std::chrono::steady_clock::now();
    auto outcome = run({"cloud", "login", "--management-url", stand_in_.management_url()});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.starts_with("cloud command failed: " + c.want)) << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(session_path()));
  }
}

TEST_F(Login, PlainHttpToARemoteHostIsRefused) {
  auto outcome = run({"cloud", "login", "--management-url", "http://example.com"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(
      outcome.err.starts_with("cloud command failed: live management login failed: refusing plain http:// "
                              "to example.com"))
      << outcome.err;
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
