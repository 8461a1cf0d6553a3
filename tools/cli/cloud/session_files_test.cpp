#include "cli/cloud/session_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/cloud/testing/environment.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app::cloud {
namespace {

using test_support::slurp;
using test_support::TempDir;
using testing::ScopedEnvironment;
namespace json = core::json;

constexpr std::string_view kMinimal = R"({
  "version": "tesmar_cloud_session_v0", "provider": "workos-device", "subject_id": "u1",
  "organization_id": "o1", "session_token_digest": "secret-bearer", "management_plane_url": "https://m.example",
  "runtime_cell_url": "https://c.example", "expires_at": "workos-session"
})";

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

struct Fixture : ::testing::Test {
  TempDir dir{"cloud-session"};
  ScopedEnvironment env;
  CloudPaths paths = cloud_paths(dir.path() / "app");
  Fixture() {
    env.unset("TESMAR_STUDIO_CONFIG_DIR");
    env.set("HOME", (dir / "home").string());
    env.unset("USERPROFILE");
  }
  std::filesystem::path copy_path() const { return dir / "home" / ".tesmar-studio" / "cloud" / "session.json"; }
};

TEST_F(Fixture, MinimalSessionReadsDefaultsAndWritesEveryKeyButTheTokenReference) {
  auto session = CloudSession::from_json(kMinimal);
  ASSERT_TRUE(session) << json::message(session.error());
  EXPECT_EQ(session->scopes, default_studio_session_scopes());
  EXPECT_EQ(session->account_readiness_status, "ready");
  EXPECT_EQ(session->auth_client, CloudAuthClient::Cli);
  EXPECT_EQ(session->auth_intent, CloudAuthIntent::SignIn);
  EXPECT_FALSE(session->selection);
  ASSERT_TRUE(write_cloud_session(paths.session, *session));
  const std::string text = slurp(paths.session);
  EXPECT_EQ(text.find("runtime_token"), std::string::npos);
  EXPECT_NE(text.find("\"auth_status\": null"), std::string::npos);
  EXPECT_NE(text.find("\"selection\": null"), std::string::npos);
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_EQ(CloudSession::from_json(text).value(), *session);
  // The bearer credential lives here only: owner-only file in owner-only folders.
  EXPECT_EQ(mode_of(paths.session), 0600u);
  EXPECT_EQ(mode_of(paths.session.parent_path()), 0700u);
  EXPECT_EQ(mode_of(paths.session.parent_path().parent_path()), 0700u);
}

TEST_F(Fixture, BrokenWorkspaceFileNeverFallsBackToTheStudioCopy) {
  test_support::write_file(copy_path(), kMinimal);
  for (std::string_view broken : {"", "not json", R"({"version":"x"})"}) {
    test_support::write_file(paths.session, broken);
    auto loaded = load_session(paths.session);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(message(loaded.error()).starts_with("failed to decode artifact " + paths.session.string() + ": "))
        << message(loaded.error());
  }
}

TEST_F(Fixture, StudioCopyServesAWorkspaceWithoutASessionFile) {
  test_support::write_file(copy_path(), kMinimal);
  auto read = read_workspace_or_studio_account_session(paths.session);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->path, copy_path());
  EXPECT_EQ(load_session(paths.session).value().subject_id, "u1");
}

TEST_F(Fixture, UnusableStudioCopyMeansSignedOut) {
  for (std::string_view copy : {"", "  \n", "{}", "[1]"}) {
    test_support::write_file(copy_path(), copy);
    auto loaded = load_session(paths.session);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(message(loaded.error()),
              "cloud command failed: run `tesmar cloud login` before using hosted cloud commands");
  }
}

TEST_F(Fixture, EmptyConfigFolderVariableCountsAsUnset) {
  env.set("TESMAR_STUDIO_CONFIG_DIR", "");
  EXPECT_EQ(studio_account_session_path(), copy_path());
  env.set("TESMAR_STUDIO_CONFIG_DIR", (dir / "cfg").string());
  EXPECT_EQ(studio_account_session_path(), dir / "cfg" / "cloud" / "session.json");
  env.unset("TESMAR_STUDIO_CONFIG_DIR");
  env.set("HOME", "");
  EXPECT_EQ(studio_account_session_path(), std::nullopt);
}

TEST_F(Fixture, OnlySignedInLiveStudioSessionsReachTheStudioCopy) {
  struct Case {
    CloudAuthClient client;
    std::string url;
    std::optional<std::string> status;
    bool copied;
  };
  const Case cases[] = {
      {CloudAuthClient::Studio, "https://m.example", std::nullopt, true},
      {CloudAuthClient::Studio, "https://m.example", "authenticated", true},
      {CloudAuthClient::Studio, "https://m.example", "pending_browser_authorization", false},
      {CloudAuthClient::Studio, "local://tesmar-management", std::nullopt, false},
      {CloudAuthClient::Cli, "https://m.example", std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(copy_path());
    CloudSession s = CloudSession::from_json(kMinimal).value();
    s.auth_client = c.client;
    s.management_plane_url = c.url;
    s.auth_status = c.status;
    s.selection = CloudSelection{"p", "a", "e"};
    ASSERT_TRUE(write_cloud_session(paths.session, s));
    ASSERT_EQ(std::filesystem::exists(copy_path()), c.copied) << c.url;
    if (c.copied) {
      auto copy = CloudSession::from_json(slurp(copy_path())).value();
      EXPECT_FALSE(copy.selection);
      EXPECT_EQ(mode_of(copy_path()), 0600u);
    }
  }
}

TEST_F(Fixture, SessionPastItsExpiryCountsAsSignedOut) {
  CloudSession s = CloudSession::from_json(kMinimal).value();
  s.session_expires_at = "2000-01-01T00:00:00.000Z";
  ASSERT_TRUE(write_cloud_session(paths.session, s));
  auto loaded = load_session(paths.session);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(message(loaded.error()),
            "cloud command failed: run `tesmar cloud login` before using hosted cloud commands");
  s.session_expires_at = "2999-01-01T00:00:00.000Z";
  ASSERT_TRUE(write_cloud_session(paths.session, s));
  EXPECT_TRUE(load_session(paths.session));
  EXPECT_TRUE(session_expired(s, "2999-01-01T00:00:00.000Z"));
  EXPECT_FALSE(session_expired(CloudSession::from_json(kMinimal).value(), "2999-01-01T00:00:00.000Z"));
}

TEST_F(Fixture, BareFileNameIsWrittenThroughTheCurrentFolder) {
  const auto old = std::filesystem::current_path();
  std::filesystem::create_directories(dir / "cwd");
  std::filesystem::current_path(dir / "cwd");
  auto written = write_json_atomic("session.json", CloudSession::from_json(kMinimal).value());
  std::filesystem::current_path(old);
  ASSERT_TRUE(written);
  EXPECT_TRUE(std::filesystem::exists(dir / "cwd" / "session.json"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "cwd"), std::filesystem::directory_iterator()), 1);
}

TEST(SessionFingerprint, IsShortStableAndHidesTheSecret) {
  const std::string fp = session_token_fingerprint("secret-bearer");
  EXPECT_EQ(fp.size(), 15u);
  EXPECT_TRUE(fp.starts_with("fp:"));
  EXPECT_EQ(fp, session_token_fingerprint("secret-bearer"));
  EXPECT_NE(fp, session_token_fingerprint("secret-bearer2"));
  EXPECT_EQ(fp.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
