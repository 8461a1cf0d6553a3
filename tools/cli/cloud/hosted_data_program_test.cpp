// The hosted runtime data commands end to end: the built `tesmar` in a copy of the basic
// example, against the local simulated cell and against the hosted-service stand-in (observe,
// status, export, replay-export, verify-status, endpoint-smoke), with every output checked for
// the bearer secrets the stand-in handed out.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "cli/cloud/client.hpp"
#include "cli/cloud/local_cell.hpp"
#include "cli/cloud/session_files.hpp"
#include "cli/cloud/testing/cloud_app.hpp"
#include "cli/cloud/testing/hosted_data_routes.hpp"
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
bool flag(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m != nullptr && m->is_bool() && m->as_bool();
}

constexpr std::string_view kPackage = "sha256:1111111111111111111111111111111111111111111111111111111111111111";
constexpr std::string_view kEvaluator = "sha256:2222222222222222222222222222222222222222222222222222222222222222";

// A deployment of the lineage with only the keys a reader requires.
std::string deployment_json(std::string_view lineage, std::string_view verification, std::string_view at) {
  return std::string(R"({"project_id":"proj","app_id":"app1","environment_id":"dev","lineage_id":")") +
         std::string(lineage) + R"(","evaluator_digest":")" + std::string(kEvaluator) + R"(","package_digest":")" +
         std::string(kPackage) + R"(","package_artifact":"generated/tesmar-v1/basic.evaluation-package.json",)" +
         R"("package_artifact_digest":")" + std::string(kPackage) + R"(","verification_status":")" +
         std::string(verification) + R"(","verification_bundle":"generated/verification/bundle.json","deployed_at":")" +
         std::string(at) + R"("})";
}

class HostedData : public CloudApp {
 protected:
  HostedData() { testing::install_hosted_data_routes(stand_in_); }
  std::filesystem::path cell_path() const { return app_ / ".tesmar" / "cloud" / "local-cell.json"; }
  LocalCloudCellState cell() const { return LocalCloudCellState::from_json(test_support::slurp(cell_path())).value(); }
  void write_cell(const std::string& deployments) {
    std::filesystem::create_directories(cell_path().parent_path());
    std::ofstream(cell_path()) << R"({"version":"tesmar_local_cloud_cell_v0","deployments":[)" << deployments
                               << R"(],"exports":[]})";
  }
  void sign_in_local_and_select() {
    ASSERT_EQ(run({"cloud", "login"}).status, 0);
    ASSERT_EQ(run({"cloud", "select", "--project", "proj", "--app", "app1", "--environment", "dev"}).status, 0);
  }
  // A live session signed in through the stand-in, with a selection and a remembered token.
  std::string sign_in_live_with_token() {
    sign_in_live();
    EXPECT_EQ(run({"cloud", "select", "--project", "proj", "--app", "app1", "--environment", "dev"}).status, 0);
    // The token is issued by the stand-in's management plane directly, as `cloud token issue`
    // would ask for it.
    json::Object body{{"organization_id", json::Value("org_stand_in")},
                      {"project_id", json::Value("proj")},
                      {"app_id", json::Value("app1")},
                      {"environment_id", json::Value("dev")},
                      {"scopes", json::Value(json::Array{json::Value("observe"), json::Value("export")})},
                      {"expires_in_seconds", json::Value(300)}};
    auto issued = http_json_request("POST", stand_in_.management_url() + "/api/v0/tokens/runtime",
                                    json::Value(std::move(body)), stand_in_.session_token(), {201}, "test token");
    EXPECT_TRUE(issued.has_value()) << message(issued.error());
    return issued ? text(*issued, "token") : std::string();
  }
};

TEST_F(HostedData, LocalObserveRecordsInTheCellAndNeedsAToken) {
  sign_in_local_and_select();
  auto missing = run({"cloud", "observe"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("cloud command failed: runtime token required; pass --token-env TESMAR_RUNTIME_TOKEN "
                             "after `tesmar cloud token issue --json`"),
            std::string::npos)
      << missing.err;

  env_.set("TESMAR_RUNTIME_TOKEN", "  local-token  ");
  auto observed = run({"cloud", "observe", "--payload-json", "[1]"});
  ASSERT_EQ(observed.status, 0) << observed.err;
  EXPECT_EQ(observed.out, "Observed cli.observation on local://tesmar-cell/v0/apps/app1/envs/dev\n");
  auto receipt = run_json({"cloud", "observe", "--lineage", "main", "--class", "k", "--token", "t"});
  EXPECT_EQ(text(receipt, "version"), "tesmar_local_cloud_cell_v0");
  EXPECT_EQ(text(receipt, "lineage_id"), "main");
  EXPECT_TRUE(flag(receipt, "observation_accepted"));
  const auto state = cell();
  ASSERT_EQ(state.observations.size(), 2u);
  EXPECT_EQ(json::write_compact(state.observations[0].payload), "[1]");
  EXPECT_EQ(json::write_compact(state.observations[1].payload), R"({"source":"tesmar-cli"})");
  EXPECT_EQ(state.observations[1].observed_at, text(receipt, "observed_at"));
  EXPECT_TRUE(stand_in_.requests().empty());

  auto bad = run({"cloud", "observe", "--payload-json", "{", "--token", "t"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("cloud command failed: failed to decode --payload-json: "), std::string::npos) << bad.err;
}

TEST_F(HostedData, LocalStatusExportAndVerifyStatus) {
  sign_in_local_and_select();
  auto empty = run({"cloud", "status"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_TRUE(empty.out.starts_with("Cloud status: no deployment recorded\nManaged Cloud V1 readiness: ")) << empty.out;
  auto no_deployment = run({"cloud", "verify-status"});
  EXPECT_EQ(no_deployment.status, 1);
  EXPECT_NE(no_deployment.err.find("cloud command failed: no hosted deployment has been recorded for this app"),
            std::string::npos);

  write_cell(deployment_json("default", "passed", "2024-01-01T00:00:00.000Z") + "," +
             deployment_json("default", "failed", "2024-01-02T00:00:00.000Z"));
  auto status = run({"cloud", "status"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(status.out.starts_with("Cloud status: proj/app1/dev latest package " + std::string(kPackage) +
                                     " (no live activation, compatibility=quarantined)\n"))
      << status.out;
  auto status_json = run_json({"cloud", "status"});
  ASSERT_EQ(status_json.find("deployment_summaries")->as_array().size(), 1u);
  EXPECT_EQ(text(status_json.find("deployment_summaries")->as_array()[0], "deployed_at"), "2024-01-02T00:00:00.000Z");
  EXPECT_TRUE(flag(status_json, "management_plane_available"));

  auto verified = run({"cloud", "verify-status", "--package-digest", std::string(kPackage)});
  ASSERT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out, "Package " + std::string(kPackage) + " verification failed\n");

  ASSERT_EQ(run({"replay", "fixtures/happy-path.jsonl"}).status, 0);
  auto exported = run({"cloud", "export", "--output", "out/copy.json"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "Exported hosted lineage default to out/copy.json\n");
  EXPECT_TRUE(std::filesystem::exists(app_ / "out" / "copy.json"));
  ASSERT_EQ(cell().exports.size(), 1u);
  EXPECT_EQ(cell().exports[0].package_digest, kPackage);

  auto replayed = run_json({"cloud", "replay-export"});
  EXPECT_EQ(text(replayed, "export_artifact"), "generated/verification/hosted-export.json");
  EXPECT_EQ(text(replayed, "hosted_export_digest"), cell().exports.back().migration_package_digest);
  EXPECT_EQ(text(replayed, "local_replay_role"), "parity_verification_evidence_only");
  EXPECT_EQ(cell().exports.size(), 2u);

  auto unknown = run({"cloud", "export", "--lineage", "other"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("no hosted deployment has been recorded for lineage 'other'"), std::string::npos);
}

TEST_F(HostedData, LocalEndpointSmokeSendsNothing) {
  sign_in_local_and_select();
  auto without = run({"cloud", "endpoint-smoke"});
  ASSERT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(without.out,
            "Endpoint smoke: management=true, runtime=true, hosted_eval=false, effect_receipt=false, "
            "authority=wasm_authoritative, runtime_role=wasm_authoritative, "
            "endpoint=local://tesmar-cell/v0/apps/app1/envs/dev\n");
  auto with = run_json({"cloud", "endpoint-smoke", "--token", "t", "--lineage", "x"});
  EXPECT_TRUE(flag(with, "observation_accepted"));
  EXPECT_TRUE(flag(with, "effect_receipt_verified"));
  EXPECT_EQ(text(with, "lineage_id"), "x");
  EXPECT_TRUE(stand_in_.requests().empty());
}

TEST_F(HostedData, LiveObserveAndSmokeReachTheCellWithTheBearer) {
  const std::string token = sign_in_live_with_token();
  ASSERT_FALSE(token.empty());
  env_.set("TESMAR_RUNTIME_TOKEN", token);
  stand_in_.clear_requests();
  auto observed = run({"cloud", "observe", "--lineage", "a b/\xC3\xA9", "--payload-json", R"({"b":1,"a":2})"});
  ASSERT_EQ(observed.status, 0) << observed.err;
  EXPECT_EQ(observed.out, "Observed cli.observation on " + stand_in_.cell_url() + "/v0/apps/app1/envs/dev\n");
  auto posts = stand_in_.requests(Plane::Cell, "POST", "/v0/apps/app1/envs/dev/observe");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].authorization(), "Bearer " + token);
  EXPECT_EQ(posts[0].body, std::string(R"({"class":"cli.observation","lineage_id":"a b/)") + "\xC3\xA9" +
                               R"(","payload":{"a":2,"b":1}})");

  auto smoke = run_json({"cloud", "endpoint-smoke", "--lineage", "a b/\xC3\xA9"});
  EXPECT_TRUE(flag(smoke, "management_plane_available"));
  EXPECT_TRUE(flag(smoke, "runtime_cell_available"));
  EXPECT_TRUE(flag(smoke, "hosted_semantic_evaluation"));
  auto exports = stand_in_.requests(Plane::Cell, "GET", "/v0/apps/app1/envs/dev/export");
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0].query, "lineage_id=a%20b%2F%C3%A9");
}

TEST_F(HostedData, LiveErrorAnswersEndWithinTheTimeOut) {
  const std::string token = sign_in_live_with_token();
  const std::string route = "/v0/apps/{app}/envs/{env}/observe";
  struct Case {
    StandInAnswer answer;
    std::string_view want;
  };
  const Case cases[] = {
      {StandInAnswer::json(409, R"({"error":"stale"})"),
       "cloud command failed: runtime observe returned HTTP 409: stale"},
      {StandInAnswer::empty(204), "runtime observe returned HTTP 204; expected one of [200, 201, 202]"},
      {StandInAnswer::json(200, ""), "runtime observe response omitted system observed_at"},
      {StandInAnswer::json(202, R"({"observed_at":"soon"})"),
       "runtime observe response returned invalid observed_at: "},
      {StandInAnswer::malformed(200), "failed to decode runtime observe response: "},
      {StandInAnswer::redirect("http://127.0.0.1:1/elsewhere"), "runtime observe returned HTTP 302; expected one of"},
      {StandInAnswer::json(500, std::string(1000, 'x') + token), "runtime observe returned HTTP 500: "},
      // An answer that echoes the bearer back: the error quotes it redacted.
      {StandInAnswer::json(401, R"({"error":"bad token )" + token + R"("})"), "runtime observe returned HTTP 401: "},
      {StandInAnswer::hanging(std::chrono::seconds(20)), "runtime observe failed: "},
  };
  for (const auto& c : cases) {
    stand_in_.script(Plane::Cell, "POST", route, {c.answer});
    const auto started = std::chrono::steady_clock::now();
    auto outcome = run({"cloud", "observe", "--token", token});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(outcome.status, 1) << c.want;
    EXPECT_NE(outcome.err.find(c.want), std::string::npos) << outcome.err;
  }
  stand_in_.script(Plane::Cell, "POST", route, {});
  auto answered = run_json({"cloud", "observe", "--token", token});
  EXPECT_EQ(text(answered, "version"), "tesmar_live_cloud_management_v0");
}

TEST_F(HostedData, LiveReplayExportWritesTheHostedDocumentAndRecordsIt) {
  const std::string token = sign_in_live_with_token();
  write_cell(deployment_json("default", "passed", "2024-01-01T00:00:00.000Z"));
  stand_in_.script(Plane::Cell, "GET", "/v0/apps/{app}/envs/{env}/export",
                   {StandInAnswer::json(200, R"({"observations":[{"kind":"k","observed_at":"2024-01-02T03:04:05Z"},)"
                                             R"({"kind":"k","observed_at":"2024-01-02T03:04:06Z"}]})")});
  auto missing = run({"cloud", "replay-export"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("runtime token required"), std::string::npos);
  auto receipt = run_json({"cloud", "replay-export", "--token", token});
  EXPECT_EQ(text(receipt, "version"), "tesmar_live_cloud_management_v0");
  EXPECT_EQ(text(receipt, "hosted_export_digest"), "sha256:unreported");
  EXPECT_TRUE(flag(receipt, "hosted_authority_verified"));
  const auto state = cell();
  ASSERT_EQ(state.exports.size(), 1u);
  EXPECT_EQ(state.exports[0].version, "tesmar_live_cloud_management_v0");
  EXPECT_EQ(state.lineage_heads.at("default"), 2u);
  EXPECT_TRUE(std::filesystem::exists(app_ / "generated" / "verification" / "hosted-export.json"));
  const auto exports = stand_in_.requests(Plane::Cell, "GET", "/v0/apps/app1/envs/dev/export");
  ASSERT_FALSE(exports.empty());
  EXPECT_EQ(exports.back().authorization(), "Bearer " + token);
}

TEST_F(HostedData, LiveStatusReadsReadinessAndFailsClosed) {
  sign_in_live_with_token();
  stand_in_.script(Plane::Management, "GET", "/api/v0/managed-cloud/v1/readiness",
                   {StandInAnswer::json(503, R"({"error":"down"})")});
  auto status = run({"cloud", "status"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out,
            "Cloud status: no deployment recorded\nManaged Cloud V1 readiness: NotReady (production traffic=blocked, "
            "source=live-management-api-unavailable; blocking=readiness endpoint unavailable)\n");
  const auto readiness = stand_in_.requests(Plane::Management, "GET", "/api/v0/managed-cloud/v1/readiness");
  ASSERT_EQ(readiness.size(), 1u);
  EXPECT_EQ(readiness[0].query, "organization_id=org_stand_in");
  EXPECT_EQ(readiness[0].authorization(), "Bearer " + stand_in_.session_token());
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
