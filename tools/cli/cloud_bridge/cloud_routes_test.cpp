// The cloud routes over loopback: the real server on 127.0.0.1 port 0 with a bearer token, its
// cloud commands scripted, talked to over sockets; the browser sign-in is played by requesting
// the callback URL.
#include <cstdlib>
#include <memory>

#include "cli/app/snapshot.hpp"
#include "cli/cloud_bridge/cloud_bridge_routes.hpp"
#include "cli/cloud_bridge/hosted_provenance.hpp"
#include "cli/serve/projection_provenance.hpp"
#include "cli/serve/routes.hpp"
#include "cli/serve/serve_test_support.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

using serve::testing::ServedApp;

constexpr std::string_view kToken = "serve-token";
constexpr std::string_view kRuntimeSecret = "tsr_plaintext_runtime_secret";

Value json(std::string_view text) { return *core::json::parse(text); }

// What the scripted commands saw.
struct Seen {
  std::optional<HostedAuthStartArgs> hosted_start;
  std::optional<LoginArgs> login;
  std::optional<std::string> callback_code;
  std::optional<SelectArgs> select;
  std::optional<LifecycleArgs> lifecycle;
  std::optional<RuntimeTokenArgs> token;
  std::optional<fs::path> export_output;
  std::vector<std::string> runtime_tokens;
  std::vector<std::string> lineages;
};

class CloudRoutes : public ServedApp {
 protected:
  void SetUp() override {
    ServedApp::SetUp();
    ::unsetenv("TESMAR_MANAGEMENT_URL");
    ::unsetenv("TESMAR_LIVE_MANAGEMENT_URL");
    commands_ = unavailable_cloud_commands();
    auto seen = seen_;
    commands_.hosted_auth_start = [seen](const fs::path&, const HostedAuthStartArgs& a) -> Outcome<HostedAuthStarted> {
      seen->hosted_start = a;
      return HostedAuthStarted{json(R"({"auth_status":"pending_browser_authorization","provider":"workos"})"),
                               "state-1", std::any(std::string("verifier-v"))};
    };
    commands_.hosted_auth_callback = [seen](const fs::path&, const std::string& code, const std::string&,
                                            const std::any& pending) -> Receipt {
      seen->callback_code = code;
      EXPECT_EQ(std::any_cast<std::string>(pending), "verifier-v");
      return json(R"({"provider":"workos","subject_id":"user_1","organization_id":"org_1"})");
    };
    commands_.login = [seen](const fs::path&, const LoginArgs& a) -> Receipt {
      seen->login = a;
      return json(R"({"provider":"tesmar","subject_id":"s","organization_id":"o","session_token_digest":"fp:abc",
                      "management_plane_url":"m","runtime_cell_url":"r","expires_at":"e","auth_status":"authenticated"})");
    };
    commands_.auth_state = [](const fs::path&) -> Receipt { return json(R"({"signed_in":true})"); };
    commands_.select = [seen](const fs::path&, const SelectArgs& a) -> Receipt {
      seen->select = a;
      return json(R"({"project_id":"p","app_id":"a","environment_id":"prod"})");
    };
    commands_.sign_out = [](const fs::path&) -> Receipt {
      return json(R"({"session_path":".tesmar/cloud/session.json","remote_logout_status":"revoked"})");
    };
    auto ok_lifecycle = [seen](const fs::path&, const LifecycleArgs& a) -> Receipt {
      seen->lifecycle = a;
      return json(R"({"status":"ok"})");
    };
    commands_.pause = commands_.archive = commands_.rollback = ok_lifecycle;
    commands_.deploy = [seen](const fs::path&, const std::string& lineage) -> Receipt {
      seen->lineages.push_back(lineage);
      return json(R"({"package_digest":"sha256:p","evaluator_digest":"sha256:e","verification_bundle":"b"})");
    };
    commands_.promote = [](const fs::path&, const std::string&) -> Receipt {
      return json(R"({"activation_epoch":3})");
    };
    commands_.runtime_token_issue = [seen](const fs::path&, const RuntimeTokenArgs& a) -> Receipt {
      seen->token = a;
      core::json::Object o;
      o.emplace("token", std::string(kRuntimeSecret));
      o.emplace("token_id", a.token_id);
      o.emplace("token_digest", "sha256:t");
      o.emplace("runtime_endpoint", "http://127.0.0.1:1/v0");
      o.emplace("scopes", core::json::Array(a.scopes.begin(), a.scopes.end()));
      return Value(std::move(o));
    };
    commands_.endpoint_smoke = [seen](const fs::path&, const std::string&, const std::string& token) -> Receipt {
      seen->runtime_tokens.push_back(token);
      return json(R"({"management_plane_available":true,"runtime_cell_available":true,"observation_accepted":true,
                      "export_available":true})");
    };
    commands_.observe = [seen](const fs::path&, const std::string&, const std::string&, const std::string&,
                               const std::string& token) -> Receipt {
      seen->runtime_tokens.push_back(token);
      return json(R"({"observation_accepted":true})");
    };
    commands_.replay_export = [this, seen](const fs::path&, const std::string&, const fs::path& out,
                                           const std::string& token) -> Receipt {
      seen->runtime_tokens.push_back(token);
      seen->export_output = out;
      fs::create_directories(out.parent_path());
      std::ofstream(out) << R"({"observations":[1,2,3]})";
      core::json::Object o;
      o.emplace("export_artifact", fs::relative(out, dir_).string());
      o.emplace("hosted_export_digest", "sha256:x");
      o.emplace("runtime_role", "wasm_authoritative");
      o.emplace("local_replay_verified", replay_verified_);
      return Value(std::move(o));
    };
  }

  void start_bridge(bool fixture = false) {
    auto table = std::make_shared<serve::RouteTable>();
    serve::add_core_routes(*table);
    auto commands = std::make_shared<const CloudCommands>(commands_);
    add_cloud_bridge_routes(*table, commands);
    // The Studio provenance route's hosted branch, reached here without the workbench reads.
    table->add(serve::RouteGroup::Query, "GET", "/v1/test/hosted-provenance",
               [commands](RequestContext& ctx) -> HandlerResult {
                 auto seed = serve::provenance_seed_from_params(ctx.query());
                 auto selector = workbench::hosted_worldview_selector("lin", "sha256:e");
                 return handle_cloud_provenance(ctx, *commands, selector, *seed, 2);
               });
    serve::add_lineage_routes(*table);
    auto command = quick_command();
    command.bearer_token = std::string(kToken);
    command.allow_local_auth_fixture = fixture;
    auto server = serve::ServeServer::start_with_routes(dir_, command, table);
    ASSERT_TRUE(server.has_value()) << serve::message(server.error());
    server_.emplace(std::move(*server));
    address_ = *http::SocketAddress::parse(server_->receipt().listen_addr);
  }
  static std::string auth() { return "authorization: Bearer " + std::string(kToken) + "\r\n"; }
  http::ClientResponse call(std::string_view path, std::string_view body = "") { return post(path, body, auth()); }
  std::vector<std::string> event_types() {
    std::vector<std::string> out;
    for (const auto& e : server_->jobs()->events_after(0, 1000)) out.push_back(e.event_type);
    return out;
  }
  std::vector<serve::StudioEventRecord> events() { return server_->jobs()->events_after(0, 1000); }

  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  CloudCommands commands_;
  bool replay_verified_ = true;
};

TEST_F(CloudRoutes, BrowserSignInCompletesThroughTheCallbackWithoutTheToken) {
  start_bridge();
  const auto login = call("/v1/cloud/login");
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(at(json_of(login), "auth_status").as_string(), "pending_browser_authorization");
  ASSERT_TRUE(seen_->hosted_start);
  EXPECT_EQ(seen_->hosted_start->management_plane_url, kPublicManagementPlaneUrl);
  EXPECT_EQ(seen_->hosted_start->redirect_url, "http://" + host() + "/v1/cloud/login/callback");
  EXPECT_EQ(seen_->hosted_start->subject_id, "");
  EXPECT_EQ(seen_->hosted_start->auth_intent, "sign_in");

  EXPECT_EQ(get("/v1/cloud/auth").status, 401);
  EXPECT_EQ(get("/v1/cloud/auth", auth()).status, 200);

  const auto done = get("/v1/cloud/login/callback?code=c%2B1&state=state-1");
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_NE(done.body.find("Sign-in complete"), std::string::npos);
  EXPECT_EQ(seen_->callback_code, "c+1");
  const auto all = events();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().event_type, "cloud.session.authenticated");
  EXPECT_EQ(all.back().data, json(R"({"organization_id":"org_1","provider":"workos","subject_id":"user_1"})"));

  const auto again = get("/v1/cloud/login/callback?code=c&state=state-1");
  EXPECT_EQ(again.status, 409);
  EXPECT_NE(again.body.find("no longer pending"), std::string::npos);
}

TEST_F(CloudRoutes, CallbackRefusals) {
  commands_.hosted_auth_callback = [](auto&&...) -> Receipt {
    return std::unexpected(cloud_command_failed("exchange <refused> & \"denied\""));
  };
  start_bridge();
  struct Case {
    std::string target;
    int status;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"?error=<b>'x'&code=c&state=s", 400, "<p>&lt;b&gt;&#39;x&#39;</p>"},
      {"?state=s", 400, "did not include an authorization code."},
      {"?code=c&state=+", 400, "did not include state."},
      {"?code=c&state=unknown", 409, "no longer pending"},
  };
  for (const auto& c : cases) {
    const auto r = get("/v1/cloud/login/callback" + c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_NE(r.body.find(c.text), std::string::npos) << r.body;
  }
  ASSERT_EQ(call("/v1/cloud/login").status, 200);
  const auto failed = get("/v1/cloud/login/callback?code=c&state=state-1");
  EXPECT_EQ(failed.status, 502);
  EXPECT_NE(failed.body.find("exchange &lt;refused&gt; &amp; &quot;denied&quot;"), std::string::npos) << failed.body;
  EXPECT_EQ(get("/v1/cloud/login/callback?code=c&state=state-1").status, 409);
}

TEST_F(CloudRoutes, BrowserSignInUnavailableFallsBackToDeviceSignIn) {
  commands_.hosted_auth_start = [](auto&&...) -> Outcome<HostedAuthStarted> {
    return std::unexpected(cloud_command_failed("Hosted AuthKit start returned HTTP 404"));
  };
  start_bridge();
  const auto r = call("/v1/cloud/login", R"({"management_plane_url":"  https://m.example  ","wait_for_browser":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(seen_->login);
  EXPECT_EQ(seen_->login->management_plane_url, "https://m.example");
  EXPECT_TRUE(seen_->login->studio_client);
  EXPECT_TRUE(seen_->login->wait);
  EXPECT_EQ(seen_->login->timeout_seconds, 120u);
}

TEST_F(CloudRoutes, ManagementPlaneAddressChecks) {
  start_bridge();
  struct Case {
    std::string_view path, body, code;
  };
  constexpr Case kCases[] = {
      {"/v1/cloud/login", R"({"management_plane_url":"local://tesmar-management"})",
       "cloud.auth.local_fixture_disabled"},
      {"/v1/cloud/login", R"({"management_plane_url":"HTTPS://m.example"})", "cloud.management_url_invalid"},
      {"/v1/cloud/magic-auth/start", R"({"email":"a@b.c","management_plane_url":"ftp://x"})",
       "cloud.management_url_invalid"},
      {"/v1/cloud/magic-auth/complete",
       R"({"email":"a@b.c","code":"1","management_plane_url":"local://tesmar-management"})",
       "cloud.auth.local_fixture_disabled"},
      {"/v1/cloud/select", R"({"project_name":"x"})", "payload.invalid_json"},
      {"/v1/cloud/magic-auth/start", "", "payload.invalid_json"},
  };
  for (const auto& c : kCases) {
    const auto r = call(c.path, c.body);
    EXPECT_EQ(error_code(r), c.code) << c.path << " " << c.body;
  }
  EXPECT_FALSE(seen_->login);
}

TEST_F(CloudRoutes, LocalFixtureSignsInAsTheLocalUser) {
  start_bridge(true);
  ASSERT_EQ(call("/v1/cloud/login").status, 200);
  ASSERT_TRUE(seen_->login);
  EXPECT_EQ(seen_->login->management_plane_url, kLocalManagementPlaneUrl);
  EXPECT_EQ(seen_->login->subject_id, "local-studio-user");
  EXPECT_EQ(seen_->login->organization_id, "tesmar-local");
  EXPECT_FALSE(seen_->hosted_start);
}

TEST_F(CloudRoutes, SelectionAndSignOut) {
  start_bridge();
  ASSERT_EQ(call("/v1/cloud/select", R"({"project_id":"p"})").status, 200);
  EXPECT_EQ(seen_->select->environment_id, "prod");
  ASSERT_EQ(call("/v1/cloud/select", R"({"project_id":"p","environment_id":""})").status, 200);
  EXPECT_EQ(seen_->select->environment_id, "");
  ASSERT_EQ(call("/v1/cloud/sign-out", "ignored").status, 200);
  EXPECT_EQ(events().back().event_type, "cloud.session.signed_out");
}

TEST_F(CloudRoutes, FailedSignOutAndCommandErrors) {
  commands_.sign_out = [](auto&&...) -> Receipt {
    return std::unexpected(cloud_command_failed("lineage x not found"));
  };
  commands_.magic_auth_start = [](auto&&...) -> Receipt {
    return std::unexpected(cloud_command_failed("magic auth start returned HTTP 429"));
  };
  start_bridge();
  const auto out = call("/v1/cloud/sign-out");
  EXPECT_EQ(out.status, 500);
  EXPECT_EQ(error_code(out), "cloud.sign_out_failed");
  const auto magic = call("/v1/cloud/magic-auth/start", R"({"email":"a@b.c","management_plane_url":"https://m"})");
  EXPECT_EQ(magic.status, 429);
  EXPECT_EQ(error_code(magic), "cloud.magic_auth.rate_limited");
  EXPECT_EQ(error_code(get("/v1/cloud/status", auth())), "command.failed");
}

TEST(CloudAuthPendingStore, BoundedAndExpiring) {
  serve::CloudAuthPending pending;
  const auto t0 = serve::CloudAuthPending::Clock::now();
  for (std::size_t i = 0; i <= serve::CloudAuthPending::kMaxEntries; ++i) {
    pending.insert("s" + std::to_string(i), std::any(i), t0 + std::chrono::seconds(i));
  }
  const auto t1 = t0 + std::chrono::seconds(serve::CloudAuthPending::kMaxEntries);
  EXPECT_EQ(pending.size(t1), serve::CloudAuthPending::kMaxEntries);
  EXPECT_FALSE(pending.take("s0", t1));  // the oldest made room
  auto taken = pending.take("s1", t1);
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::any_cast<std::size_t>(*taken), 1u);
  EXPECT_FALSE(pending.take("s1", t1));  // taken once
  EXPECT_FALSE(pending.take("s2", t0 + serve::CloudAuthPending::kLifetime + std::chrono::seconds(2)));
  EXPECT_EQ(pending.size(t0 + serve::CloudAuthPending::kLifetime + std::chrono::seconds(1000)), 0u);
}

TEST_F(CloudRoutes, LifecycleJobsAnswerTheFinishedJob) {
  commands_.promote = [](auto&&...) -> Receipt {
    return std::unexpected(cloud_command_failed("package sha256:p is not verified for promotion"));
  };
  start_bridge();
  const auto deploy = call("/v1/cloud/deploy");
  ASSERT_EQ(deploy.status, 202) << deploy.body;
  const Value job = json_of(deploy);
  EXPECT_EQ(at(job, "operation").as_string(), "cloud.deploy");
  EXPECT_EQ(at(job, "state").as_string(), "succeeded");
  EXPECT_EQ(at(job, "progress"), json(R"({"current":2,"label":"deploying cloud package","total":2})"));
  EXPECT_EQ(at(at(at(job, "result"), "deploy"), "package_digest").as_string(), "sha256:p");
  EXPECT_EQ(seen_->lineages.back(), "default");
  ASSERT_EQ(call("/v1/cloud/deploy", R"({"lineage_id":""})").status, 202);
  EXPECT_EQ(seen_->lineages.back(), "");

  ASSERT_EQ(call("/v1/cloud/pause", R"({"package_digest":"sha256:z","reason":"r"})").status, 202);
  EXPECT_FALSE(seen_->lifecycle->package_digest);
  ASSERT_EQ(call("/v1/cloud/rollback", R"({"package_digest":"sha256:z"})").status, 202);
  EXPECT_EQ(seen_->lifecycle->package_digest, "sha256:z");
  auto types = event_types();
  EXPECT_EQ(std::vector<std::string>(types.end() - 2, types.end()),
            (std::vector<std::string>{"cloud.rollback.completed", "job.completed"}));

  const auto before = events().size();
  const auto promote = call("/v1/cloud/promote");
  EXPECT_EQ(promote.status, 500);
  const Value failed = json_of(promote);
  EXPECT_EQ(at(at(failed, "error"), "code").as_string(), "command.failed");
  EXPECT_EQ(at(at(failed, "job"), "state").as_string(), "failed");
  EXPECT_EQ(*at(at(at(failed, "job"), "progress"), "current").as_u64(), 1u);
  types = event_types();
  EXPECT_EQ(std::vector<std::string>(types.begin() + static_cast<std::ptrdiff_t>(before), types.end()),
            (std::vector<std::string>{"job.started", "job.progress", "diagnostic.emitted", "cloud.promote.failed",
                                      "job.failed"}));
}

TEST_F(CloudRoutes, PublishRunsEveryStageAndKeepsTheRuntimeTokenOut) {
  start_bridge(true);
  const auto r = call("/v1/cloud/publish", R"({"project_id":"p"})");
  ASSERT_EQ(r.status, 202) << r.body;
  EXPECT_EQ(r.body.find(kRuntimeSecret), std::string::npos);
  const Value job = json_of(r);
  EXPECT_EQ(at(job, "state").as_string(), "succeeded");
  EXPECT_EQ(*at(at(job, "progress"), "current").as_u64(), 9u);
  const Value& summary = at(at(job, "result"), "summary");
  EXPECT_EQ(summary.as_object().size(), 34u);
  EXPECT_EQ(*at(summary, "worldview_head").as_u64(), 3u);
  EXPECT_EQ(*at(summary, "activation_epoch").as_u64(), 3u);
  EXPECT_EQ(at(summary, "token_scopes"), json(R"(["observe","export"])"));
  EXPECT_EQ(at(summary, "session_token_digest").as_string(), "fp:abc");
  EXPECT_TRUE(at(summary, "endpoint_smoke_passed").as_bool());
  EXPECT_EQ(at(at(job, "result"), "hosted_export"), json(R"({"observations":[1,2,3]})"));

  EXPECT_EQ(seen_->login->subject_id, "local-studio-user");
  EXPECT_EQ(seen_->token->token_id, "studio-runtime-token");
  EXPECT_EQ(seen_->token->ttl_seconds, 2592000u);
  EXPECT_EQ(seen_->runtime_tokens, std::vector<std::string>(3, std::string(kRuntimeSecret)));
  EXPECT_EQ(*seen_->export_output, fs::weakly_canonical(dir_ / "generated/verification/studio-hosted-export.json"));
  for (const auto& e : events()) {
    EXPECT_EQ(core::json::write_compact(e.data).find(kRuntimeSecret), std::string::npos) << e.event_type;
  }
  const auto types = event_types();
  EXPECT_EQ(types.front(), "job.started");
  EXPECT_EQ(types[1], "cloud.publish.started");
  EXPECT_EQ(std::count(types.begin(), types.end(), "cloud.publish.progress"), 9);
  EXPECT_EQ(std::vector<std::string>(types.end() - 2, types.end()),
            (std::vector<std::string>{"cloud.publish.completed", "job.completed"}));
}

TEST_F(CloudRoutes, PublishConfinesItsExportToTheAppFolder) {
  start_bridge(true);
  for (std::string_view out : {"../outside.json", "/tmp/tesmar-publish-outside.json", ".", "generated/../../x.json"}) {
    const auto r = call("/v1/cloud/publish", R"({"project_id":"p","export_output":")" + std::string(out) + R"("})");
    EXPECT_EQ(r.status, 400) << out;
    EXPECT_EQ(error_code(r), "cloud.publish.export_output_outside_app") << out;
  }
  EXPECT_FALSE(seen_->login);
  fs::create_symlink(root_, dir_ / "escape");
  EXPECT_EQ(call("/v1/cloud/publish", R"({"project_id":"p","export_output":"escape/x.json"})").status, 400);
  const auto inside = call("/v1/cloud/publish", R"({"project_id":"p","export_output":"generated/mine.json"})");
  EXPECT_EQ(inside.status, 202) << inside.body;
}

TEST_F(CloudRoutes, PublishFailuresEndTheJobAtTheirStage) {
  replay_verified_ = false;
  start_bridge(true);
  const auto unverified = call("/v1/cloud/publish", R"({"project_id":"p","token_scopes":["observe"]})");
  EXPECT_EQ(unverified.status, 500);
  EXPECT_NE(error_message(unverified).find("could not replay-verify the hosted export"), std::string::npos);
  EXPECT_EQ(*at(at(at(json_of(unverified), "job"), "progress"), "current").as_u64(), 9u);
  EXPECT_EQ(seen_->token->scopes, std::vector<std::string>{"observe"});

  server_.reset();
  commands_.promote = [](auto&&...) -> Receipt {
    return std::unexpected(cloud_command_failed("package sha256:p is not verified for promotion"));
  };
  start_bridge(true);
  const auto failed = call("/v1/cloud/publish", R"({"project_id":"p"})");
  EXPECT_EQ(failed.status, 500);
  const Value answer = json_of(failed);
  const Value& job = at(answer, "job");
  EXPECT_EQ(at(job, "progress"), json(R"({"current":4,"label":"making cloud activation live","total":9})"));
  const auto types = event_types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "cloud.publish.progress"), 4);
  EXPECT_EQ(std::vector<std::string>(types.end() - 3, types.end()),
            (std::vector<std::string>{"diagnostic.emitted", "cloud.publish.failed", "job.failed"}));

  server_.reset();
  commands_.login = [](auto&&...) -> Receipt { return json(R"({"auth_status":"pending_browser_authorization"})"); };
  start_bridge(true);
  EXPECT_EQ(error_message(call("/v1/cloud/publish", R"({"project_id":"p"})")),
            "cloud command failed: cloud publish requires completed browser authorization");
}

TargetReceipt target_with(std::string_view evaluator, std::string_view package, std::string_view diagnostics) {
  return target_receipt_from_json(
      json(R"({"version":"v","target":{"target_id":"t","lineage_id":"lin","evaluator_digest":")" +
           std::string(evaluator) + R"(","package_digest":")" + std::string(package) +
           R"(","current_observation_head":2},"runtime":{},"diagnostics":)" + std::string(diagnostics) + "}"));
}

class HostedAppend : public CloudRoutes {
 protected:
  void SetUp() override {
    CloudRoutes::SetUp();
    auto snapshot = app::AppSnapshot::load_with_redaction_mode(dir_, app::RedactionMode::LazyCredentials);
    ASSERT_TRUE(snapshot);
    evaluator_ = snapshot->evaluator_digest;
    package_ = snapshot->package_digest;
    auto seen_target = seen_target_;
    commands_.observation_target = [this, seen_target](
                                       const fs::path&, std::optional<std::uint64_t> head,
                                       const std::optional<std::string>& lineage) -> Outcome<TargetReceipt> {
      *seen_target = {head, lineage};
      return target_with(target_evaluator_.value_or(evaluator_), package_, diagnostics_);
    };
    commands_.observation_append = [this](const fs::path&, const AppendArgs& a) -> Outcome<AppendReceipt> {
      appended_ = a;
      AppendReceipt r;
      r.target = json(
          R"({"target_id":"t","lineage_id":"lin","evaluator_digest":"sha256:e","source_worldview_id":"cloud:a b/c@d"})");
      r.runtime_endpoint = "http://127.0.0.1:9/v0//";
      r.runtime_token_id = "tok";
      r.token_scopes = {"observe"};
      r.observation_ref = "ref 1";
      r.from_head = 2;
      r.to_head = 3;
      r.effect_broker = json("{}");
      return r;
    };
  }
  std::string evaluator_, package_;
  std::optional<std::string> target_evaluator_;
  std::string diagnostics_ = "[]";
  std::optional<AppendArgs> appended_;
  std::shared_ptr<std::pair<std::optional<std::uint64_t>, std::optional<std::string>>> seen_target_ =
      std::make_shared<std::pair<std::optional<std::uint64_t>, std::optional<std::string>>>();
};

TEST_F(HostedAppend, TargetRouteReadsItsQuery) {
  start_bridge();
  EXPECT_EQ(get("/v1/observations/targets/cloud?expected_head=abc", auth()).status, 400);
  EXPECT_EQ(get("/v1/observations/targets/cloud?expected_head=", auth()).status, 400);
  // "+" in a query is a blank; the sign is written encoded.
  ASSERT_EQ(get("/v1/observations/targets/cloud?expected_head=%2B7&lineage_id=%20&from_head=x", auth()).status, 200);
  EXPECT_EQ(seen_target_->first, 7u);
  EXPECT_FALSE(seen_target_->second);
  const auto r = get("/v1/observations/targets/cloud?lineage_id=a&lineage_id=b", auth());
  EXPECT_EQ(seen_target_->second, "b");
  EXPECT_EQ(at(at(json_of(r), "target"), "target_id").as_string(), "t");
}

TEST_F(HostedAppend, RefusalsBeforeAnythingIsAppended) {
  start_bridge();
  const std::string base =
      R"("target":{"target_kind":"cloud_lineage","lineage_id":"lin"},"observation":{"kind":"k","payload":{}})";
  EXPECT_EQ(
      error_code(call("/v1/observations/append",
                      R"({"target":{"target_kind":"cloud_lineage"},"observation":{"kind":"k","observed_at":null}})")),
      "observation.system_time_forbidden");
  EXPECT_EQ(error_code(call("/v1/observations/append", "{" + base + "}")), "cloud.write_policy_required");

  diagnostics_ = R"([{"code":"cloud.runtime_token_missing","severity":"error","message":""},
                     {"code":"observation_target.stale_head","severity":"error","message":""},
                     {"code":"cloud.activation_missing","severity":"error","message":""},
                     {"code":"cloud.project_unselected","severity":"warning","message":""}])";
  const auto blocked = call("/v1/observations/append", "{" + base + R"(,"write_policy":"p"})");
  EXPECT_EQ(blocked.status, 409);
  EXPECT_EQ(error_code(blocked), "observation_target.stale_head");
  EXPECT_EQ(error_message(blocked),
            "Cloud observation target is unavailable: observation_target.stale_head, cloud.activation_missing");
  EXPECT_EQ(at(at(json_of(blocked), "target_resolution"), "version").as_string(), "v");
  const auto keyed = call("/v1/observations/append", "{" + base + R"(,"write_policy":"p","idempotency":{"key":"k1"}})");
  EXPECT_EQ(error_code(keyed), "observation_target.unavailable");

  diagnostics_ = "[]";
  target_evaluator_ = "sha256:other";
  EXPECT_EQ(error_code(call("/v1/observations/append", "{" + base + R"(,"write_policy":"p"})")),
            "cloud.append.package_stale");
  EXPECT_FALSE(appended_);
}

TEST_F(HostedAppend, AppendAnswersWithFollowUpLinksAndAFallbackRefresh) {
  start_bridge();
  const auto r =
      call("/v1/observations/append",
           R"({"target":{"target_kind":"cloud_lineage","lineage_id":" ","expected_head":7},"expected_head":"5",
                          "write_policy":"p","draft":{"observation":{"kind":"k","payload":"abc","ref":1,"reference":"x",
                          "metadata":{"source":3},"source":"s"}},"idempotency":{"key":" ","digest":""}})");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(appended_);
  EXPECT_FALSE(appended_->expected_head);  // a present body member of another type hides the target's
  EXPECT_EQ(appended_->lineage_id, "lin");
  EXPECT_EQ(appended_->payload, "abc");
  EXPECT_EQ(appended_->source, "s");
  EXPECT_FALSE(appended_->observation_ref);
  EXPECT_FALSE(appended_->idempotency_key);
  EXPECT_EQ(appended_->idempotency_digest, "");
  const Value answer = json_of(r);
  EXPECT_EQ(at(at(answer, "target"), "runtime").find("append_path")->as_string(), "http://127.0.0.1:9/v0/observe");
  const Value& refresh = at(answer, "refresh");
  EXPECT_EQ(at(refresh, "facts_url").as_string(), "/v1/facts?worldview_id=cloud%3Aa%20b%2Fc%40d");
  EXPECT_EQ(at(refresh, "observations_url").as_string(), "/v1/observations/targets/cloud?lineage_id=lin&from_head=2");
  const Value& hosted = at(at(refresh, "run"), "hosted_refresh");
  EXPECT_EQ(at(hosted, "state").as_string(), "lagging");
  EXPECT_EQ(*at(hosted, "latest_known_head").as_u64(), 3u);
  EXPECT_EQ(hosted.as_object().size(), 10u);
  EXPECT_EQ(at(at(answer, "normalized_observation"), "payload").as_string(), "abc");
  EXPECT_EQ(at(at(answer, "provenance_seed"), "url").as_string(),
            "/v1/provenance?worldview_id=cloud%3Aa%20b%2Fc%40d&observation_ref=ref%201");
}

TEST_F(HostedAppend, OtherTargetsKeepTheirOwnAppend) {
  start_bridge();
  const auto local = call("/v1/observations/append",
                          R"({"target":{"target_kind":"local_lineage","lineage_id":"default"},
                              "observation":{"kind":"booking.request","payload":{"request_id":"r","email":"a@b.c","slot_id":"s"}}})");
  EXPECT_NE(error_code(local), "cloud.write_policy_required") << local.body;
  EXPECT_FALSE(appended_);
}

TEST_F(CloudRoutes, HostedProvenanceAnswersFromTheHostedObservations) {
  auto receipt = std::make_shared<HostedWorldviewReceipt>();
  receipt->state = "available";
  receipt->lineage_id = "lin";
  receipt->runtime_compatibility = json("{}");
  receipt->hosted_observations = {core::canonical::Observation{"booking.request",
                                                               R"({"request_id":"r1","email":"A@B.C","slot_id":"s"})",
                                                               "ref-1", "2026-01-01T00:00:00.000Z", "t"}};
  commands_.hosted_worldview = [receipt](auto&&...) -> Outcome<HostedWorldviewReceipt> { return *receipt; };
  start_bridge();
  const auto found = get("/v1/test/hosted-provenance?observation_ref=ref-1", auth());
  ASSERT_EQ(found.status, 200) << found.body;
  const Value answer = json_of(found);
  EXPECT_TRUE(at(at(answer, "hosted_refresh"), "local_replay_verified").as_bool());
  EXPECT_EQ(*at(at(answer, "hosted_refresh"), "projected_head").as_u64(), 1u);
  EXPECT_TRUE(at(answer, "projection_id").is_null());
  EXPECT_FALSE(at(at(answer, "neighborhood"), "nodes").as_array().empty());
  EXPECT_EQ(error_code(get("/v1/test/hosted-provenance?observation_ref=ref-9", auth())), "provenance.seed_not_found");

  receipt->state = "target_unavailable";
  const Value unavailable = json_of(get("/v1/test/hosted-provenance?observation_ref=ref-1", auth()));
  EXPECT_EQ(at(at(unavailable, "neighborhood"), "state").as_string(), "target_unavailable");
}

}  // namespace
}  // namespace tesmar::cli::cloud_bridge
