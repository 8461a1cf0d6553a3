#include "studio/credentials/credential_secrets.hpp"

#include <gtest/gtest.h>

#include "core/digest/sha256.hpp"
#include "studio/testing/scoped.hpp"

namespace tesmar::studio::credentials {
namespace {

namespace cs = shell::credentials;
using Kind = CredentialStoreError::Kind;

const std::string kIdentity = workspace_credential_identity_for_path("/work/booking");

class CredentialSecretsTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  cs::FileCredentialSecretStore store_{(dir_ / "credentials.json").string()};
  CredentialSecrets secrets_{store_, "test_store"};
};

std::string message_of(const CredentialStoreError& e) { return cs::message(e); }

TEST(WorkspaceIdentity, DigestsThePathTextAsGiven) {
  EXPECT_EQ(kIdentity, "path-sha256-" + core::digest::sha256_hex("/work/booking"));
  EXPECT_EQ(kIdentity.size(), 76u);
  EXPECT_NE(workspace_credential_identity_for_path("/work/booking/"), kIdentity);
  EXPECT_EQ(workspace_credential_identity_for_path(std::string("/w/\xff")),
            "path-sha256-" + core::digest::sha256_hex("/w/\xef\xbf\xbd"));
}

TEST(WorkspaceIdentity, AccountsAcceptOnlyWellFormedIdentities) {
  EXPECT_EQ(workspace_secret_account(kIdentity, "api"), "workspace." + kIdentity + ".api");
  std::string upper = kIdentity;
  for (std::size_t i = 12; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  EXPECT_EQ(workspace_secret_account(upper, "api"), "workspace." + upper + ".api");
  const std::string bad[] = {kIdentity.substr(0, 75), kIdentity + "0", "path-sha512-" + kIdentity.substr(12),
                             kIdentity.substr(0, 75) + "g"};
  for (const auto& identity : bad) {
    auto r = workspace_secret_account(identity, "api");
    ASSERT_FALSE(r) << identity;
    EXPECT_EQ(message_of(r.error()), "credential_ref must be a credential reference name, not a literal secret");
  }
}

TEST_F(CredentialSecretsTest, StoresProbesAndRemovesInBothScopes) {
  auto saved = secrets_.store_local("  api.key ", "  s3cret ");
  ASSERT_TRUE(saved) << message_of(saved.error());
  EXPECT_EQ(*saved, (CredentialSecretReceipt{"api.key", "test_store", false}));
  EXPECT_EQ(store_.load_secret("api.key").value(), "  s3cret ");
  EXPECT_EQ(secrets_.has_local("api.key"), true);
  EXPECT_EQ(secrets_.has_workspace(kIdentity, "api.key"), false);

  ASSERT_TRUE(secrets_.store_workspace(kIdentity, "api.key", "other"));
  EXPECT_EQ(store_.load_secret("workspace." + kIdentity + ".api.key").value(), "other");
  ASSERT_TRUE(secrets_.store_workspace(kIdentity, "api.key", "replaced"));
  EXPECT_EQ(store_.load_secret("workspace." + kIdentity + ".api.key").value(), "replaced");

  EXPECT_EQ(secrets_.delete_workspace(kIdentity, "api.key").value(),
            (CredentialSecretReceipt{"api.key", "test_store", true}));
  EXPECT_EQ(secrets_.delete_workspace(kIdentity, "api.key").value().removed, false);
  EXPECT_EQ(secrets_.has_workspace(kIdentity, "api.key"), false);
  EXPECT_EQ(secrets_.has_local("api.key"), true);  // the machine-wide entry is untouched
  EXPECT_EQ(secrets_.delete_local("api.key").value().removed, true);
  EXPECT_EQ(secrets_.has_local("api.key"), false);
}

TEST_F(CredentialSecretsTest, RefusalsComeInTheirOrder) {
  struct Case {
    std::expected<CredentialSecretReceipt, CredentialStoreError> got;
    std::string_view want;
  };
  const Case cases[] = {
      {secrets_.store_local(" ", " "), "credential_ref must not be blank"},
      {secrets_.store_local("api", " \t"), "secret for credential_ref 'api' must not be blank"},
      {secrets_.store_local("SK-live-123", "x"),
       "credential_ref must be a credential reference name, not a literal secret"},
      {secrets_.store_local("api key", "x"),
       "credential_ref must be a credential reference name, not a literal secret"},
      {secrets_.store_workspace("bad", "api", " "), "secret for credential_ref 'api' must not be blank"},
      {secrets_.store_workspace("bad", "api", "x"),
       "credential_ref must be a credential reference name, not a literal secret"},
      {secrets_.delete_workspace("bad", "api"),
       "credential_ref must be a credential reference name, not a literal secret"},
      {secrets_.delete_local(""), "credential_ref must not be blank"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.want;
    EXPECT_EQ(message_of(c.got.error()), c.want);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "credentials.json"));  // nothing was written
}

TEST(EnvironmentOverride, OnlyASetNonBlankUtf8Value) {
  testing::ScopedEnv set("TESMAR_TEST_OVERRIDE_SET", "value");
  testing::ScopedEnv blanks("TESMAR_TEST_OVERRIDE_BLANK", "  ");
  testing::ScopedEnv bytes("TESMAR_TEST_OVERRIDE_BYTES", std::string("\xff"));
  testing::ScopedEnv unset("TESMAR_TEST_OVERRIDE_UNSET", std::nullopt);
  EXPECT_TRUE(credential_ref_has_environment_override(" TESMAR_TEST_OVERRIDE_SET "));
  EXPECT_FALSE(credential_ref_has_environment_override("TESMAR_TEST_OVERRIDE_BLANK"));
  EXPECT_FALSE(credential_ref_has_environment_override("TESMAR_TEST_OVERRIDE_BYTES"));
  EXPECT_FALSE(credential_ref_has_environment_override("TESMAR_TEST_OVERRIDE_UNSET"));
  EXPECT_FALSE(credential_ref_has_environment_override("not a name"));
}

TEST(SystemStore, UsesTheEnginesStoreAndNamesIt) {
  testing::TempDir config;
  testing::ScopedEnv backend("TESMAR_CREDENTIAL_STORE", "file");
  testing::ScopedEnv home("XDG_CONFIG_HOME", config.path().string());
  auto saved = store_workspace_credential_secret(kIdentity, "api", "s");
  ASSERT_TRUE(saved) << message_of(saved.error());
  EXPECT_EQ(saved->store, "local_file");
  EXPECT_EQ(credential_ref_has_workspace_secret(kIdentity, "api"), true);
  EXPECT_EQ(credential_ref_has_local_secret("api"), false);
  ASSERT_TRUE(store_local_credential_secret("api", "m"));
  // The engine's lookup finds the machine-wide secret, never the workspace one.
  testing::ScopedEnv no_env("api", std::nullopt);
  auto resolved = cs::resolve_credential_ref_with_details("api");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->value, "m");
  EXPECT_EQ(delete_local_credential_secret("api").value().removed, true);
  EXPECT_EQ(delete_workspace_credential_secret(kIdentity, "api").value().removed, true);
  EXPECT_EQ(delete_local_credential_secret("api").value().removed, false);
}

}  // namespace
}  // namespace tesmar::studio::credentials
