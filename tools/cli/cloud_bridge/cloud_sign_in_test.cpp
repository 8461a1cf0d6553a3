// The Studio's sign-ins through the server against the hosted-service stand-in, with the
// engine's cloud commands: the browser sign-in played by requesting the callback URL, the e-mail
// code sign-in, the account read and sign-out; no answer carries the session secret.
#include <gtest/gtest.h>

#include "cli/cloud/testing/environment.hpp"
#include "cli/cloud/testing/stand_in.hpp"
#include "cli/cloud_bridge/cloud_bridge_routes.hpp"
#include "cli/http/client.hpp"
#include "cli/serve/routes.hpp"
#include "cli/serve/server.hpp"
#include "core/json/reader.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

using app::cloud::testing::HostedStandIn;
using app::cloud::testing::Plane;
using app::cloud::testing::ScopedEnvironment;

constexpr std::string_view kToken = "serve-token";

class StudioSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.write("app/tesmar.toml", "app_id = \"demo\"\napp_version = \"0.1.0\"\n");
    env_.set("TESMAR_STUDIO_CONFIG_DIR", (root_ / "studio").string());
    env_.set("TESMAR_RUNTIME_CELL_URL", stand_in_.cell_url());
    env_.set("TESMAR_CLOUD_HTTP_TIMEOUT_MS", "2000");
    env_.unset("TESMAR_MANAGEMENT_URL");
    env_.unset("TESMAR_LIVE_MANAGEMENT_URL");
    auto table = std::make_shared<serve::RouteTable>();
    serve::add_core_routes(*table);
    add_cloud_bridge_routes(*table, engine_cloud_commands());
    serve::ServeCommand command;
    command.port = 0;
    command.bearer_token = std::string(kToken);
    auto server = serve::ServeServer::start_with_routes(root_ / "app", command, table);
    ASSERT_TRUE(server.has_value()) << serve::message(server.error());
    server_.emplace(std::move(*server));
    address_ = *http::SocketAddress::parse(server_->receipt().listen_addr);
  }
  void TearDown() override { server_.reset(); }

  http::ClientResponse send(const std::string& target, std::string_view method, std::string_view body,
                            bool with_token = true) {
    const std::string raw = std::string(method) + " " + target + " HTTP/1.1\r\nhost: " + host() + "\r\n" +
                            (with_token ? "authorization: Bearer " + std::string(kToken) + "\r\n" : "") +
                            "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    auto r = http::exchange(address_, raw, std::chrono::seconds(30));
    EXPECT_TRUE(r.has_value());
    if (!r) return {};
    // No answer of the server may carry the session secret the stand-in handed out.
    EXPECT_EQ(r->body.find(stand_in_.session_token()), std::string::npos) << r->body;
    return *r;
  }
  const std::string& host() const { return server_->receipt().listen_addr; }
  static core::json::Value json_of(const http::ClientResponse& r) {
    auto v = core::json::parse(r.body);
    EXPECT_TRUE(v.has_value()) << r.body;
    return v ? *v : core::json::Value();
  }

  HostedStandIn stand_in_;
  ScopedEnvironment env_;
  test_support::TempDir root_{"tesmar-cloud-bridge-sign-in"};
  std::optional<serve::ServeServer> server_;
  http::SocketAddress address_;
};

TEST_F(StudioSignIn, BrowserSignInCompletesAtTheCallback) {
  const auto login =
      send("/v1/cloud/login", "POST", R"({"management_plane_url":")" + stand_in_.management_url() + R"("})");
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(json_of(login).find("auth_status")->as_string(), "pending_browser_authorization");
  const auto starts = stand_in_.requests(Plane::Management, "POST", "/api/v0/auth/studio/hosted/start");
  ASSERT_EQ(starts.size(), 1u);
  const auto start = *core::json::parse(starts[0].body);
  EXPECT_EQ(start.find("redirect_uri")->as_string(), "http://" + host() + "/v1/cloud/login/callback");
  const std::string state = start.find("state")->as_string();
  const auto code = stand_in_.hosted_code_for_state(state);
  ASSERT_TRUE(code);

  // The browser comes back without the server's token.
  const auto page = send("/v1/cloud/login/callback?code=" + *code + "&state=" + state, "GET", "", false);
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("Sign-in complete"), std::string::npos);
  const auto events = server_->jobs()->events_after(0, 100);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event_type, "cloud.session.authenticated");

  const auto auth = send("/v1/cloud/auth", "GET", "");
  ASSERT_EQ(auth.status, 200) << auth.body;
  EXPECT_TRUE(json_of(auth).find("signed_in")->as_bool());
  EXPECT_EQ(send("/v1/cloud/login/callback?code=" + *code + "&state=" + state, "GET", "", false).status, 409);

  ASSERT_EQ(send("/v1/cloud/sign-out", "POST", "").status, 200);
  EXPECT_EQ(server_->jobs()->events_after(0, 100).back().event_type, "cloud.session.signed_out");
  EXPECT_FALSE(json_of(send("/v1/cloud/auth", "GET", "")).find("signed_in")->as_bool());
}

TEST_F(StudioSignIn, EmailCodeSignsIn) {
  const std::string url = stand_in_.management_url();
  const auto started = send("/v1/cloud/magic-auth/start", "POST",
                            R"({"email":"ann@example.com","management_plane_url":")" + url + "\"}");
  ASSERT_EQ(started.status, 200) << started.body;
  const auto wrong = send("/v1/cloud/magic-auth/complete", "POST",
                          R"({"email":"ann@example.com","code":"000000","management_plane_url":")" + url + "\"}");
  EXPECT_EQ(wrong.status, 422) << wrong.body;
  EXPECT_EQ(json_of(wrong).find("error")->find("code")->as_string(), "cloud.magic_auth.code_rejected");
  const auto done = send("/v1/cloud/magic-auth/complete", "POST",
                         R"({"email":"ann@example.com","code":"123456","management_plane_url":")" + url + "\"}");
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_TRUE(json_of(send("/v1/cloud/auth", "GET", "")).find("signed_in")->as_bool());
}

// The lifecycle jobs with the engine's commands against the local simulated cell.
class LocalCellJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy(TESMAR_EXAMPLE_APP, root_ / "app", std::filesystem::copy_options::recursive);
    env_.set("TESMAR_STUDIO_CONFIG_DIR", (root_ / "studio").string());
    env_.set("HOME", (root_ / "home").string());
    env_.unset("TESMAR_MANAGEMENT_URL");
    env_.unset("TESMAR_LIVE_MANAGEMENT_URL");
    auto table = std::make_shared<serve::RouteTable>();
    serve::add_core_routes(*table);
    add_cloud_bridge_routes(*table, engine_cloud_commands());
    serve::ServeCommand command;
    command.port = 0;
    command.allow_local_auth_fixture = true;
    auto server = serve::ServeServer::start_with_routes(root_ / "app", command, table);
    ASSERT_TRUE(server.has_value()) << serve::message(server.error());
    server_.emplace(std::move(*server));
    address_ = *http::SocketAddress::parse(server_->receipt().listen_addr);
  }
  void TearDown() override { server_.reset(); }
  http::ClientResponse post(const std::string& target, std::string_view body) {
    const std::string raw = "POST " + target + " HTTP/1.1\r\nhost: " + server_->receipt().listen_addr +
                            "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    auto r = http::exchange(address_, raw, std::chrono::seconds(60));
    EXPECT_TRUE(r.has_value());
    return r ? *r : http::ClientResponse{};
  }
  ScopedEnvironment env_;
  test_support::TempDir root_{"tesmar-cloud-bridge-jobs"};
  std::optional<serve::ServeServer> server_;
  http::SocketAddress address_;
};

TEST_F(LocalCellJobs, DeployPromoteAndPauseRunAsJobs) {
  const auto login = post("/v1/cloud/login", "");
  ASSERT_EQ(login.status, 200) << login.body;
  ASSERT_EQ(post("/v1/cloud/select", R"({"project_id":"demo"})").status, 200);
  for (std::string_view route : {"deploy", "promote", "pause"}) {
    const auto r = post("/v1/cloud/" + std::string(route), "");
    ASSERT_EQ(r.status, 202) << route << " " << r.body;
    const auto job = *core::json::parse(r.body);
    EXPECT_EQ(job.find("state")->as_string(), "succeeded");
    EXPECT_TRUE(job.find("result")->find(route)->is_object()) << route;
  }
  const auto again = post("/v1/cloud/pause", "");
  EXPECT_EQ(again.status, 500) << again.body;
  EXPECT_EQ((*core::json::parse(again.body)).find("job")->find("state")->as_string(), "failed");
}

TEST_F(LocalCellJobs, PublishRunsEveryStageAgainstTheLocalCell) {
  const auto r = post("/v1/cloud/publish", R"({"project_id":"demo"})");
  ASSERT_EQ(r.status, 202) << r.body;
  const auto job = *core::json::parse(r.body);
  EXPECT_EQ(job.find("state")->as_string(), "succeeded");
  const auto& summary = *job.find("result")->find("summary");
  EXPECT_EQ(summary.find("subject_id")->as_string(), "local-studio-user");
  EXPECT_EQ(summary.find("lineage_id")->as_string(), "default");
  EXPECT_TRUE(summary.find("local_replay_verified")->as_bool());
  EXPECT_TRUE(std::filesystem::exists(root_ / "app/generated/verification/studio-hosted-export.json"));
}

TEST_F(LocalCellJobs, HostedTargetAndAppendChecksAgainstTheLocalCell) {
  ASSERT_EQ(post("/v1/cloud/login", "").status, 200);
  ASSERT_EQ(post("/v1/cloud/select", R"({"project_id":"demo"})").status, 200);
  ASSERT_EQ(post("/v1/cloud/deploy", "").status, 202);
  ASSERT_EQ(post("/v1/cloud/promote", "").status, 202);
  const std::string raw =
      "GET /v1/observations/targets/cloud?lineage_id=default HTTP/1.1\r\nhost: " + server_->receipt().listen_addr +
      "\r\n\r\n";
  const auto target = http::exchange(address_, raw, std::chrono::seconds(60));
  ASSERT_TRUE(target.has_value());
  ASSERT_EQ(target->status, 200) << target->body;
  EXPECT_EQ((*core::json::parse(target->body)).find("target")->find("lineage_id")->as_string(), "default");
  // The local package matches the live activation, so the append gets as far as the policy check.
  const auto append =
      post("/v1/observations/append", R"({"target":{"target_kind":"cloud_lineage","lineage_id":"default"},
      "observation":{"kind":"booking.request","payload":{"request_id":"r1","email":"a@b.c","slot_id":"s"}}})");
  EXPECT_EQ(append.status, 403) << append.body;
  EXPECT_EQ((*core::json::parse(append.body)).find("error")->find("code")->as_string(), "cloud.write_policy_required");
}

}  // namespace
}  // namespace tesmar::cli::cloud_bridge
