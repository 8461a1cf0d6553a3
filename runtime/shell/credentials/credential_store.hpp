// Credential references: an app names each secret its HTTP and model resources need by a
// reference name (`credential_ref`); the secret lives outside the app, in an environment
// variable of that name or in the user's secret store under service "tesmar", account = the
// name. This module owns the name rule, the list of an app's references, the lookup
// (environment first, then the secret store) and the secret-store interface. The secret store
// is the desktop Secret Service (libsecret) when a session bus runs, else a per-user file
// readable by its owner only. Secrets never appear in an error text or a log line.
// Used by redaction, effect runners, cloud deployment and the Studio's credential settings.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/manifest/manifest.hpp"

namespace tesmar::shell::credentials {

inline constexpr std::string_view kCredentialService = "tesmar";

struct CredentialStoreError {
  enum class Kind : std::uint8_t {
    BlankCredentialRef,    // "credential_ref must not be blank"
    LiteralCredentialRef,  // "credential_ref must be a credential reference name, not a literal secret"
    BlankSecret,           // "secret for credential_ref '{detail}' must not be blank"
    Unsupported,           // "local OS credential store is not supported on this platform"
    Inaccessible,          // "local OS credential store could not be accessed: {detail}"
    OperationFailed,       // "local OS credential store operation failed: {detail}"
  };
  Kind kind = Kind::OperationFailed;
  std::string detail;  // a reference name or a cause; never a secret
  friend bool operator==(const CredentialStoreError&, const CredentialStoreError&) = default;
};
std::string message(const CredentialStoreError& e);

enum class CredentialSource : std::uint8_t { Environment, Keychain };

struct ResolvedCredentialRef {
  std::string credential_ref;
  std::string value;
  CredentialSource source = CredentialSource::Environment;
  friend bool operator==(const ResolvedCredentialRef&, const ResolvedCredentialRef&) = default;
};

// The trimmed name, or BlankCredentialRef / LiteralCredentialRef.
[[nodiscard]] std::expected<std::string, CredentialStoreError> validate_credential_ref_name(std::string_view reference);

// The valid reference names of the app's HTTP and model resources, ascending, each once.
std::vector<std::string> manifest_credential_refs(const manifest::TesmarManifest& manifest);

// A secret store addressed by account under the service "tesmar".
class CredentialSecretStore {
 public:
  virtual ~CredentialSecretStore() = default;
  [[nodiscard]] virtual std::expected<bool, CredentialStoreError> has_secret(std::string_view account) const;
  // Nothing when there is no entry or the stored secret is blank.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, CredentialStoreError> load_secret(
      std::string_view account) const = 0;
  [[nodiscard]] virtual std::expected<void, CredentialStoreError> store_secret(std::string_view account,
                                                                               std::string_view secret) const = 0;
  // Deleting an entry that does not exist succeeds.
  [[nodiscard]] virtual std::expected<void, CredentialStoreError> delete_secret(std::string_view account) const = 0;
};

// A file holding a JSON object {"secrets": {account: secret}}. It must be a regular file of
// the current user with no access for group or others; anything else is refused unread.
class FileCredentialSecretStore final : public CredentialSecretStore {
 public:
  explicit FileCredentialSecretStore(std::string path) : path_(std::move(path)) {}
  // $XDG_CONFIG_HOME/tesmar/credentials.json, or ~/.config/tesmar/credentials.json.
  [[nodiscard]] static std::expected<std::string, CredentialStoreError> default_path();
  const std::string& path() const { return path_; }
  [[nodiscard]] std::expected<std::optional<std::string>, CredentialStoreError> load_secret(
      std::string_view account) const override;
  [[nodiscard]] std::expected<void, CredentialStoreError> store_secret(std::string_view account,
                                                                       std::string_view secret) const override;
  [[nodiscard]] std::expected<void, CredentialStoreError> delete_secret(std::string_view account) const override;

 private:
  std::string path_;
};

// The desktop Secret Service over the session bus, items with attributes service and account.
class SecretServiceCredentialStore final : public CredentialSecretStore {
 public:
  static bool available();  // built with libsecret
  [[nodiscard]] std::expected<std::optional<std::string>, CredentialStoreError> load_secret(
      std::string_view account) const override;
  [[nodiscard]] std::expected<void, CredentialStoreError> store_secret(std::string_view account,
                                                                       std::string_view secret) const override;
  [[nodiscard]] std::expected<void, CredentialStoreError> delete_secret(std::string_view account) const override;
};

// The user's store: the Secret Service when built with it and a session bus runs
// (DBUS_SESSION_BUS_ADDRESS set), else the per-user file. TESMAR_CREDENTIAL_STORE = "file" or
// "secret-service" chooses one explicitly. Chosen anew at each call; holds no state.
class SystemCredentialSecretStore final : public CredentialSecretStore {
 public:
  [[nodiscard]] std::expected<std::optional<std::string>, CredentialStoreError> load_secret(
      std::string_view account) const override;
  [[nodiscard]] std::expected<void, CredentialStoreError> store_secret(std::string_view account,
                                                                       std::string_view secret) const override;
  [[nodiscard]] std::expected<void, CredentialStoreError> delete_secret(std::string_view account) const override;
};

// The store SystemCredentialSecretStore uses at this moment, as receipts name it:
// "secret_service" or "local_file".
std::string_view system_credential_store_label();

// The entry of service "tesmar" and this account; an empty account names no entry.
struct CredentialEntry {
  std::string service;
  std::string account;
};
[[nodiscard]] std::expected<CredentialEntry, CredentialStoreError> native_entry(std::string_view account);

// Environment variable of the trimmed name first (unset, non-UTF-8 or blank count as absent),
// then, unless TESMAR_DISABLE_OS_CREDENTIAL_LOOKUP is "1", "on", "yes" or "true", the store.
// Every failure gives nothing.
std::optional<ResolvedCredentialRef> resolve_credential_ref_with_details(std::string_view reference);
std::optional<ResolvedCredentialRef> resolve_credential_ref_with_details(std::string_view reference,
                                                                         const CredentialSecretStore& store);

}  // namespace tesmar::shell::credentials
