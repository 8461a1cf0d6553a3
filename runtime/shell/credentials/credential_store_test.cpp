#include "shell/credentials/credential_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "test_support/temp_dir.hpp"

namespace tesmar::shell::credentials {
namespace {

namespace fs = std::filesystem;
using Kind = CredentialStoreError::Kind;

constexpr std::string_view kSecret = "s3cr3t-value-that-must-never-show";

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

using test_support::TempDir;

// Counts its lookups, so a test can tell whether the store was consulted.
class FakeStore final : public CredentialSecretStore {
 public:
  explicit FakeStore(std::optional<std::string> secret) : secret_(std::move(secret)) {}
  std::expected<std::optional<std::string>, CredentialStoreError> load_secret(std::string_view account) const override {
    ++lookups;
    last_account = std::string(account);
    if (fail) return std::unexpected(CredentialStoreError{Kind::Inaccessible, "locked"});
    return secret_;
  }
  std::expected<void, CredentialStoreError> store_secret(std::string_view, std::string_view) const override {
    return {};
  }
  std::expected<void, CredentialStoreError> delete_secret(std::string_view) const override { return {}; }
  mutable int lookups = 0;
  mutable std::string last_account;
  bool fail = false;

 private:
  std::optional<std::string> secret_;
};

// What a store gives for an account, as one comparable text.
std::string loaded(const CredentialSecretStore& store, std::string_view account) {
  auto r = store.load_secret(account);
  if (!r) return "error: " + message(r.error());
  return r->value_or("<none>");
}

TEST(CredentialRef, NameRule) {
  struct Case {
    std::string_view input;
    std::string_view want;  // the name, or the error text
  };
  const Case cases[] = {
      {"  OPENAI_API_KEY  ", "OPENAI_API_KEY"},
      {"pricing.key-2", "pricing.key-2"},
      {"task-sk-1", "task-sk-1"},
      {"", "credential_ref must not be blank"},
      {" \t ", "credential_ref must not be blank"},
      {"has blank", "credential_ref must be a credential reference name, not a literal secret"},
      {"a=b", "credential_ref must be a credential reference name, not a literal secret"},
      {"a/b", "credential_ref must be a credential reference name, not a literal secret"},
      {"cl\xc3\xa9", "credential_ref must be a credential reference name, not a literal secret"},
      {"sk-abc123", "credential_ref must be a credential reference name, not a literal secret"},
      {"SK-abc123", "credential_ref must be a credential reference name, not a literal secret"},
      {"Sk-", "credential_ref must be a credential reference name, not a literal secret"},
  };
  for (const auto& c : cases) {
    auto r = validate_credential_ref_name(c.input);
    EXPECT_EQ(r ? *r : message(r.error()), c.want) << c.input;
  }
}

TEST(CredentialRef, ErrorTexts) {
  const std::pair<CredentialStoreError, std::string_view> cases[] = {
      {{Kind::BlankSecret, "API"}, "secret for credential_ref 'API' must not be blank"},
      {{Kind::Unsupported, {}}, "local OS credential store is not supported on this platform"},
      {{Kind::Inaccessible, "locked"}, "local OS credential store could not be accessed: locked"},
      {{Kind::OperationFailed, "boom"}, "local OS credential store operation failed: boom"},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(message(e), want);
}

TEST(CredentialRef, ManifestListIsSortedAndUnique) {
  manifest::TesmarManifest m;
  const auto http = [&](std::string name, std::optional<std::string> ref) {
    manifest::TesmarHttpResourceConfig h;
    h.credential_ref = std::move(ref);
    m.resources.http.emplace(std::move(name), h);
  };
  http("a", std::string(" shared "));
  http("b", std::string("shared"));
  http("c", std::nullopt);
  http("d", std::string("sk-literal"));
  http("e", std::string("_under"));
  manifest::TesmarModelResourceConfig model;
  model.credential_ref = "shared";
  m.resources.model.emplace("m", model);
  model.credential_ref = "Zed";
  m.resources.model.emplace("n", model);
  model.credential_ref = "9lives";
  m.resources.model.emplace("o", model);
  EXPECT_EQ(manifest_credential_refs(m), (std::vector<std::string>{"9lives", "Zed", "_under", "shared"}));
}

TEST(CredentialLookup, EnvironmentFirstThenStore) {
  const std::string name = "TESMAR_TEST_CRED_LOOKUP";
  ScopedEnv flag("TESMAR_DISABLE_OS_CREDENTIAL_LOOKUP", nullptr);
  {
    ScopedEnv env(name, "  env value  ");
    FakeStore store{std::string(kSecret)};
    auto r = resolve_credential_ref_with_details("  " + name + " ", store);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (ResolvedCredentialRef{name, "  env value  ", CredentialSource::Environment}));
    EXPECT_EQ(store.lookups, 0);
  }
  {
    ScopedEnv env(name, "   ");
    FakeStore store{std::string(kSecret)};
    auto r = resolve_credential_ref_with_details(name, store);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (ResolvedCredentialRef{name, std::string(kSecret), CredentialSource::Keychain}));
    EXPECT_EQ(store.last_account, name);
  }
  {
    ScopedEnv env(name, nullptr);
    FakeStore blank(std::nullopt);
    EXPECT_FALSE(resolve_credential_ref_with_details(name, blank));
    FakeStore failing{std::string(kSecret)};
    failing.fail = true;
    EXPECT_FALSE(resolve_credential_ref_with_details(name, failing));
    FakeStore untouched{std::string(kSecret)};
    EXPECT_FALSE(resolve_credential_ref_with_details("sk-live", untouched));
    EXPECT_EQ(untouched.lookups, 0);
  }
}

TEST(CredentialLookup, SwitchTurnsOffTheStore) {
  const std::string name = "TESMAR_TEST_CRED_SWITCH";
  struct Case {
    const char* flag;
    bool store_consulted;
  };
  const Case cases[] = {{" YES ", false}, {"1", false}, {"On", false}, {"true", false}, {"0", true},
                        {"off", true},    {"", true},   {"2", true},   {"yesss", true}, {nullptr, true}};
  for (const auto& c : cases) {
    ScopedEnv flag("TESMAR_DISABLE_OS_CREDENTIAL_LOOKUP", c.flag);
    ScopedEnv env(name, nullptr);
    FakeStore store{std::string(kSecret)};
    EXPECT_EQ(resolve_credential_ref_with_details(name, store).has_value(), c.store_consulted)
        << (c.flag ? c.flag : "unset");
    EXPECT_EQ(store.lookups, c.store_consulted ? 1 : 0) << (c.flag ? c.flag : "unset");
    ScopedEnv set(name, "from env");
    EXPECT_TRUE(resolve_credential_ref_with_details(name, store)) << "the environment wins while the switch is on";
  }
}

TEST(FileSecretStore, StoresPrivatelyAndReadsBack) {
  TempDir dir;
  const std::string path = (dir.path() / "nested" / "tesmar" / "credentials.json").string();
  FileCredentialSecretStore store(path);
  EXPECT_EQ(loaded(store, "API"), "<none>");
  ASSERT_TRUE(store.store_secret("API", kSecret));
  ASSERT_TRUE(store.store_secret("OTHER", "two"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir.path() / "nested").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(loaded(store, "API"), kSecret);
  EXPECT_EQ(store.has_secret("OTHER"), true);
  ASSERT_TRUE(store.delete_secret("API"));
  ASSERT_TRUE(store.delete_secret("API"));
  EXPECT_EQ(loaded(store, "API"), "<none>");
  EXPECT_EQ(loaded(store, "OTHER"), "two");

  auto blank = store.store_secret("API", "  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(message(blank.error()), "secret for credential_ref 'API' must not be blank");
}

TEST(FileSecretStore, RefusesFilesOthersCanRead) {
  TempDir dir;
  const std::string path = (dir.path() / "credentials.json").string();
  FileCredentialSecretStore store(path);
  ASSERT_TRUE(store.store_secret("API", kSecret));
  for (mode_t mode : {0640, 0604, 0660, 0644}) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    auto r = store.load_secret("API");
    ASSERT_FALSE(r) << std::oct << mode;
    EXPECT_EQ(message(r.error()), "local OS credential store could not be accessed: '" + path +
                                      "' is accessible by group or others; make it private with chmod 600");
    EXPECT_FALSE(store.store_secret("API", "new")) << "a widened file is not rewritten either";
  }
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(loaded(store, "API"), kSecret);

  const std::string link = (dir.path() / "link.json").string();
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  auto via_link = FileCredentialSecretStore(link).load_secret("API");
  ASSERT_FALSE(via_link);
  EXPECT_EQ(via_link.error().kind, Kind::Inaccessible);
}

TEST(FileSecretStore, ErrorsNeverShowSecrets) {
  TempDir dir;
  const std::string path = (dir.path() / "credentials.json").string();
  const std::string bodies[] = {
      R"({"secrets": {"API": ")" + std::string(kSecret) + R"(" )",
      R"({"secrets": {"API": ")" + std::string(kSecret) + R"(", "API": "x"}})",
      R"({"secrets": [")" + std::string(kSecret) + R"("]})",
  };
  for (const auto& body : bodies) {
    {
      std::ofstream out(path, std::ios::trunc);
      out << body;
    }
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    auto r = FileCredentialSecretStore(path).load_secret("API");
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(message(r.error()),
              "local OS credential store operation failed: '" + path + "' is not a valid credential file");
    EXPECT_EQ(message(r.error()).find(kSecret), std::string::npos);
  }
  {
    std::ofstream out(path, std::ios::trunc);
    out << R"({"secrets": {"API": "  "}})";
  }
  EXPECT_EQ(loaded(FileCredentialSecretStore(path), "API"), "<none>") << "a blank secret counts as none";
}

TEST(SystemSecretStore, UsesTheUserFileWithoutASessionBus) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  ScopedEnv backend("TESMAR_CREDENTIAL_STORE", "file");
  ScopedEnv flag("TESMAR_DISABLE_OS_CREDENTIAL_LOOKUP", nullptr);
  ScopedEnv env("TESMAR_TEST_CRED_SYSTEM", nullptr);
  EXPECT_EQ(FileCredentialSecretStore::default_path(), (dir.path() / "tesmar" / "credentials.json").string());
  SystemCredentialSecretStore system;
  ASSERT_TRUE(system.store_secret("TESMAR_TEST_CRED_SYSTEM", kSecret));
  auto r = resolve_credential_ref_with_details(" TESMAR_TEST_CRED_SYSTEM ");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ResolvedCredentialRef{"TESMAR_TEST_CRED_SYSTEM", std::string(kSecret), CredentialSource::Keychain}));
  EXPECT_FALSE(resolve_credential_ref_with_details("TESMAR_TEST_CRED_ABSENT"));
  auto entry = native_entry("API");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->service, "tesmar");
  EXPECT_EQ(entry->account, "API");
}

}  // namespace
}  // namespace tesmar::shell::credentials
