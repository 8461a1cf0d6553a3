// The credential secrets the Studio's settings panel saves, probes and clears: machine-wide ones
// under the reference name itself (the entry the engine's lookup reads when no environment
// variable of that name is set) and workspace-scoped ones under "workspace.{identity}.{name}",
// so that two workspaces can hold different secrets for one reference; no lookup reads the
// latter. Both live in the engine's credential store (service "tesmar": the Secret Service, or
// the owner-only file). Every operation validates the reference first, keeps no state and
// blocks for as long as the store takes: the Studio calls them from background tasks only.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/credentials/credential_store.hpp"

namespace tesmar::studio::credentials {

using shell::credentials::CredentialSecretStore;
using shell::credentials::CredentialStoreError;

// What a save or a removal did. `store` names the store that holds the secret ("secret_service"
// or "local_file"); `removed` tells whether a removal found an entry (always false for a save).
struct CredentialSecretReceipt {
  std::string credential_ref;  // the validated name, never the store's account
  std::string store;
  bool removed = false;
  friend bool operator==(const CredentialSecretReceipt&, const CredentialSecretReceipt&) = default;
};

// "path-sha256-" and the 64 lowercase hex digits of SHA-256 over the path's text as given (not
// made absolute or canonical; bytes that are not UTF-8 replaced by U+FFFD): 76 characters.
std::string workspace_credential_identity_for_path(const std::filesystem::path& workspace);

// "workspace.{identity}.{reference}". The identity must be 76 bytes, "path-sha256-" and 64 hex
// digits of either case (kept as given); anything else is refused as an invalid reference,
// there being no error of its own for it. The reference is taken as validated by the caller.
std::expected<std::string, CredentialStoreError> workspace_secret_account(std::string_view identity,
                                                                          std::string_view reference);

// A set, non-blank, UTF-8 environment variable named exactly as the validated reference; an
// invalid reference answers false. Environment values win over stored ones in every lookup.
bool credential_ref_has_environment_override(std::string_view reference);

// The operations on a given store, named by `store_label` in receipts (tests pass their own).
class CredentialSecrets {
 public:
  CredentialSecrets(const CredentialSecretStore& store, std::string store_label)
      : store_(store), label_(std::move(store_label)) {}

  // The secret is stored exactly as given; one that is blank after trimming is refused.
  std::expected<CredentialSecretReceipt, CredentialStoreError> store_local(std::string_view reference,
                                                                           std::string_view secret) const;
  std::expected<CredentialSecretReceipt, CredentialStoreError> delete_local(std::string_view reference) const;
  std::expected<bool, CredentialStoreError> has_local(std::string_view reference) const;

  std::expected<CredentialSecretReceipt, CredentialStoreError> store_workspace(std::string_view identity,
                                                                               std::string_view reference,
                                                                               std::string_view secret) const;
  std::expected<CredentialSecretReceipt, CredentialStoreError> delete_workspace(std::string_view identity,
                                                                                std::string_view reference) const;
  std::expected<bool, CredentialStoreError> has_workspace(std::string_view identity, std::string_view reference) const;

 private:
  std::expected<CredentialSecretReceipt, CredentialStoreError> store_at(const std::string& name,
                                                                        const std::string& account,
                                                                        std::string_view secret) const;
  std::expected<CredentialSecretReceipt, CredentialStoreError> delete_at(const std::string& name,
                                                                         const std::string& account) const;
  const CredentialSecretStore& store_;
  std::string label_;
};

// The same on the user's store, chosen as the engine's lookup chooses it.
std::expected<CredentialSecretReceipt, CredentialStoreError> store_local_credential_secret(std::string_view reference,
                                                                                           std::string_view secret);
std::expected<CredentialSecretReceipt, CredentialStoreError> delete_local_credential_secret(std::string_view reference);
std::expected<bool, CredentialStoreError> credential_ref_has_local_secret(std::string_view reference);
std::expected<CredentialSecretReceipt, CredentialStoreError> store_workspace_credential_secret(
    std::string_view identity, std::string_view reference, std::string_view secret);
std::expected<CredentialSecretReceipt, CredentialStoreError> delete_workspace_credential_secret(
    std::string_view identity, std::string_view reference);
std::expected<bool, CredentialStoreError> credential_ref_has_workspace_secret(std::string_view identity,
                                                                              std::string_view reference);

}  // namespace tesmar::studio::credentials
