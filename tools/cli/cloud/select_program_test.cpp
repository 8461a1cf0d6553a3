// `tesmar cloud select` end to end against the hosted-service stand-in.
#include <gtest/gtest.h>

#include "cli/cloud/select.hpp"
#include "cli/cloud/session_files.hpp"
#include "cli/cloud/testing/cloud_app.hpp"

namespace tesmar::cli::app::cloud {
namespace {

using testing::CloudApp;
using testing::Plane;
using testing::StandInAnswer;
namespace json = core::json;

using Select = CloudApp;

TEST_F(Select, LocalSelectionGeneratesTheWorkspaceAppIdOnce) {
  ASSERT_EQ(run({"cloud", "login"}).status, 0);
  auto first = run({"cloud", "select", "--project", "p1"});
  ASSERT_EQ(first.status, 0) << first.err;
  const auto identity_path = app_ / ".tesmar" / "cloud" / "workspace-identity.json";
  auto identity = WorkspaceCloudIdentity::from_json(test_support::slurp(identity_path)).value();
  EXPECT_TRUE(valid_cloud_app_id(identity.cloud_app_id));
  EXPECT_EQ(identity.source_app_identity, "basic");
  EXPECT_EQ(first.out, "Selected p1/" + identity.cloud_app_id + "/dev\n");
  const std::string before = test_support::slurp(identity_path);
  auto receipt = run_json({"cloud", "select", "--project", "p2", "--environment", "prod"});
  EXPECT_EQ(receipt.find("app_id")->as_string(), identity.cloud_app_id);
  EXPECT_FALSE(receipt.find("scope_handoff")->as_bool());
  EXPECT_EQ(test_support::slurp(identity_path), before);
  EXPECT_EQ(CloudSession::from_json(session_text()).value().selection,
            (CloudSelection{"p2", identity.cloud_app_id, "prod"}));
  EXPECT_TRUE(stand_in_.requests().empty());
}

TEST_F(Select, InvalidStoredAppIdsAreReplacedAndUndecodableFilesRefused) {
  ASSERT_EQ(run({"cloud", "login"}).status, 0);
  const auto identity_path = app_ / ".tesmar" / "cloud" / "workspace-identity.json";
  for (const std::string& bad :
       std::vector<std::string>{"Upper", " lead", "-lead", "trail-", "", std::string(64, 'a')}) {
    test_support::write_file(
        identity_path, R"({"version":"v","cloud_app_id":")" + bad + R"(","source_app_identity":"x","created_at":"t"})");
    ASSERT_EQ(run({"cloud", "select", "--project", "p"}).status, 0);
    auto identity = WorkspaceCloudIdentity::from_json(test_support::slurp(identity_path)).value();
    EXPECT_NE(identity.cloud_app_id, bad);
    EXPECT_TRUE(valid_cloud_app_id(identity.cloud_app_id));
  }
  const std::string kept(63, 'b');
  test_support::write_file(
      identity_path, R"({"version":"v","cloud_app_id":")" + kept + R"(","source_app_identity":" ","created_at":"t"})");
  ASSERT_EQ(run({"cloud", "select", "--project", "p"}).status, 0);
  auto repaired = WorkspaceCloudIdentity::from_json(test_support::slurp(identity_path)).value();
  EXPECT_EQ(repaired.cloud_app_id, kept);
  EXPECT_EQ(repaired.source_app_identity, "basic");
  test_support::write_file(identity_path, "not json");
  auto refused = run({"cloud", "select", "--project", "p"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("failed to decode artifact " + identity_path.string() + ": ")) << refused.err;
  EXPECT_EQ(test_support::slurp(identity_path), "not json");
  // With an app id given the damaged file is neither read nor written.
  EXPECT_EQ(run({"cloud", "select", "--project", "p", "--app", "given"}).status, 0);
}

TEST_F(Select, LiveSelectionRegistersTheFourLevelsWithTheSessionBearer) {
  sign_in_live();
  auto outcome =
      run({"cloud", "select", "--project", "p 1", "--app", "a1", "--environment", "prod", "--app-name", "App One"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "Selected p 1/a1/prod\n");
  const std::pair<std::string, std::string> want[] = {
      {"/api/v0/orgs", R"({"name":"org_stand_in","organization_id":"org_stand_in"})"},
      {"/api/v0/projects", R"({"name":"p 1","organization_id":"org_stand_in","project_id":"p 1"})"},
      {"/api/v0/apps", R"({"app_id":"a1","name":"App One","organization_id":"org_stand_in","project_id":"p 1"})"},
      {"/api/v0/environments",
       R"({"app_id":"a1","environment_id":"prod","name":"prod","organization_id":"org_stand_in","project_id":"p 1"})"},
  };
  for (const auto& [route, body] : want) {
    auto sent = stand_in_.requests(Plane::Management, "POST", route);
    ASSERT_EQ(sent.size(), 1u) << route;
    EXPECT_EQ(sent[0].body, body);
    EXPECT_EQ(sent[0].authorization(), "Bearer " + stand_in_.session_token());
  }
}

TEST_F(Select, RefusedScopeKeepsTheEarlierSelection) {
  sign_in_live();
  ASSERT_EQ(run({"cloud", "select", "--project", "p", "--app", "a"}).status, 0);
  struct Case {
    StandInAnswer answer;
    std::string want;
  };
  const Case cases[] = {
      {StandInAnswer::json(200, R"({"scope_status":"created_or_selected","status":"accepted"})"),
       "live scope selection returned HTTP 200 for /api/v0/apps"},
      {StandInAnswer::json(202, R"({"scope_status":"created","status":"accepted"})"),
       "live scope response for /api/v0/apps did not confirm created_or_selected"},
      {StandInAnswer::json(403, R"({"error":"forbidden"})"),
       "live scope selection returned HTTP 403 for /api/v0/apps: {\"error\":\"forbidden\"}"},
  };
  for (const auto& c : cases) {
    stand_in_.script(Plane::Management, "POST", "/api/v0/apps", {c.answer});
    auto outcome = run({"cloud", "select", "--project", "q", "--app", "b"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "cloud command failed: " + c.want + "\n");
    EXPECT_EQ(CloudSession::from_json(session_text()).value().selection, (CloudSelection{"p", "a", "dev"}));
  }
}

TEST_F(Select, NeedsASession) {
  auto outcome = run({"cloud", "select", "--project", "p"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "cloud command failed: run `tesmar cloud login` before using hosted cloud commands\n");
}

TEST(CloudAppId, GeneratedFromSixBytes) {
  EXPECT_EQ(generated_cloud_app_id(std::string("\x00\x19\x01\x02\xab\xff", 6)), "brisk-arcade-0102abff");
  EXPECT_TRUE(valid_cloud_app_id("wise-zenith-00000000"));
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
