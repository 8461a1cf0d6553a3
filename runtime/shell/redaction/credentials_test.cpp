#include "shell/redaction/credentials.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tesmar::shell::redaction {
namespace {

// A secret store in memory, so no test reads the user's own store.
class MemoryStore final : public credentials::CredentialSecretStore {
 public:
  std::map<std::string, std::string, std::less<>> secrets;
  std::expected<std::optional<std::string>, credentials::CredentialStoreError> load_secret(
      std::string_view account) const override {
    auto it = secrets.find(account);
    if (it == secrets.end()) return std::nullopt;
    return it->second;
  }
  std::expected<void, credentials::CredentialStoreError> store_secret(std::string_view,
                                                                      std::string_view) const override {
    return {};
  }
  std::expected<void, credentials::CredentialStoreError> delete_secret(std::string_view) const override { return {}; }
};

TEST(ResolvedCredentials, ResolvesManifestRefsFromTheEnvironment) {
  ::setenv("TESMAR_TEST_CRED_A", "alpha-secret", 1);
  ::setenv("TESMAR_TEST_CRED_B", "   ", 1);
  ::setenv("TESMAR_TEST_CRED_C", " spaced ", 1);
  ::unsetenv("TESMAR_TEST_CRED_MISSING");
  manifest::TesmarManifest m;
  m.resources.http["one"].credential_ref = "TESMAR_TEST_CRED_A";
  m.resources.http["two"].credential_ref = "TESMAR_TEST_CRED_B";
  m.resources.model["three"].credential_ref = "TESMAR_TEST_CRED_C";
  m.resources.model["four"].credential_ref = "TESMAR_TEST_CRED_A";
  m.resources.model["five"].credential_ref = "TESMAR_TEST_CRED_MISSING";
  m.resources.http["six"].credential_ref = "sk-literal";
  m.resources.http["seven"];

  m.resources.http["eight"].credential_ref = "TESMAR_TEST_CRED_STORED";
  MemoryStore store;
  store.secrets["TESMAR_TEST_CRED_STORED"] = "from-the-store";
  store.secrets["TESMAR_TEST_CRED_A"] = "shadowed-by-env";

  auto creds = resolve_manifest_credentials(m, store);
  EXPECT_EQ(creds.credentials().size(), 3u);
  EXPECT_EQ(creds.credential("TESMAR_TEST_CRED_STORED"), "from-the-store");
  EXPECT_EQ(creds.credential("TESMAR_TEST_CRED_A"), "alpha-secret");
  EXPECT_EQ(creds.credential("TESMAR_TEST_CRED_C"), " spaced ");
  EXPECT_EQ(creds.credential("tesmar_test_cred_a"), std::nullopt);
  EXPECT_EQ(creds.unresolved_refs(),
            (std::set<std::string, std::less<>>{"TESMAR_TEST_CRED_B", "TESMAR_TEST_CRED_MISSING"}));

  auto policy = RedactionPolicy::from_resolved_credentials(creds);
  EXPECT_EQ(policy.secret_values(), (std::vector<std::string>{"from-the-store", "alpha-secret", " spaced "}));
  EXPECT_EQ(policy.redact_text("k=alpha-secret v= spaced ; TESMAR_TEST_CRED_A"),
            "k=[redacted] v=[redacted]; TESMAR_TEST_CRED_A");
}

TEST(ResolvedCredentials, ManifestWithoutRefsGivesAnEmptyPolicy) {
  auto creds = resolve_manifest_credentials(manifest::TesmarManifest{}, MemoryStore{});
  EXPECT_TRUE(creds.credentials().empty());
  EXPECT_TRUE(creds.unresolved_refs().empty());
  EXPECT_TRUE(creds.redaction_policy().secret_values().empty());
  EXPECT_EQ(creds.redaction_policy().redact_text("Bearer x"), "Bearer [redacted]");
}

}  // namespace
}  // namespace tesmar::shell::redaction
