#include "studio/credentials/credential_secrets.hpp"

#include <cstdlib>

#include "core/digest/sha256.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::studio::credentials {
namespace {

namespace cs = shell::credentials;
using Kind = CredentialStoreError::Kind;

constexpr std::string_view kIdentityPrefix = "path-sha256-";
constexpr std::size_t kIdentityLength = 76;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The user's store and its label, fixed for one operation.
template <class F>
auto on_system_store(F&& f) {
  const cs::SystemCredentialSecretStore store;
  return f(CredentialSecrets(store, std::string(cs::system_credential_store_label())));
}

}  // namespace

std::string workspace_credential_identity_for_path(const std::filesystem::path& workspace) {
  return std::string(kIdentityPrefix) + core::digest::sha256_hex(core::text::to_utf8_lossy(workspace.native()));
}

std::expected<std::string, CredentialStoreError> workspace_secret_account(std::string_view identity,
                                                                          std::string_view reference) {
  bool valid = identity.size() == kIdentityLength && identity.starts_with(kIdentityPrefix);
  for (std::size_t i = kIdentityPrefix.size(); valid && i < identity.size(); ++i) valid = is_hex_digit(identity[i]);
  if (!valid) return std::unexpected(CredentialStoreError{Kind::LiteralCredentialRef, {}});
  return "workspace." + std::string(identity) + "." + std::string(reference);
}

bool credential_ref_has_environment_override(std::string_view reference) {
  auto name = cs::validate_credential_ref_name(reference);
  if (!name) return false;
  const char* value = std::getenv(name->c_str());
  return value != nullptr && core::text::is_valid_utf8(value) && !core::text::is_blank(value);
}

std::expected<CredentialSecretReceipt, CredentialStoreError> CredentialSecrets::store_at(
    const std::string& name, const std::string& account, std::string_view secret) const {
  if (auto stored = store_.store_secret(account, secret); !stored) return std::unexpected(std::move(stored.error()));
  return CredentialSecretReceipt{name, label_, false};
}

std::expected<CredentialSecretReceipt, CredentialStoreError> CredentialSecrets::delete_at(
    const std::string& name, const std::string& account) const {
  // The store's removal does not say whether there was an entry: ask first.
  auto had = store_.has_secret(account);
  if (!had) return std::unexpected(std::move(had.error()));
  if (auto gone = store_.delete_secret(account); !gone) return std::unexpected(std::move(gone.error()));
  return CredentialSecretReceipt{name, label_, *had};
}

std::expected<CredentialSecretReceipt, CredentialStoreError> CredentialSecrets::store_local(
    std::string_view reference, std::string_view secret) const {
  auto name = cs::validate_credential_ref_name(reference);
  if (!name) return std::unexpected(std::move(name.error()));
  if (core::text::is_blank(secret)) return std::unexpected(CredentialStoreError{Kind::BlankSecret, *name});
  return store_at(*name, *name, secret);
}

std::expected<CredentialSecretReceipt, CredentialStoreError> CredentialSecrets::delete_local(
    std::string_view reference) const {
  auto name = cs::validate_credential_ref_name(reference);
  if (!name) return std::unexpected(std::move(name.error()));
  return delete_at(*name, *name);
}

std::expected<bool, CredentialStoreError> CredentialSecrets::has_local(std::string_view reference) const {
  auto name = cs::validate_credential_ref_name(reference);
  if (!name) return std::unexpected(std::move(name.error()));
  return store_.has_secret(*name);
}

std::expected<CredentialSecretReceipt, CredentialStoreError> CredentialSecrets::store_workspace(
    std::string_view identity, std::string_view reference, std::string_view secret) const {
  auto name = cs::validate_credential_ref_name(reference);
  if (!name) return std::unexpected(std::move(name.error()));
  if (core::text::is_blank(secret)) return std::unexpected(CredentialStoreError{Kind::BlankSecret, *name});
  auto account = workspace_secret_account(identity, *name);
  if (!account) return std::unexpected(std::move(account.error()));
  return store_at(*name, *account, secret);
}

std::expected<CredentialSecretReceipt, CredentialStoreError> CredentialSecrets::delete_workspace(
    std::string_view identity, std::string_view reference) const {
  auto name = cs::validate_credential_ref_name(reference);
  if (!name) return std::unexpected(std::move(name.error()));
  auto account = workspace_secret_account(identity, *name);
  if (!account) return std::unexpected(std::move(account.error()));
  return delete_at(*name, *account);
}

std::expected<bool, CredentialStoreError> CredentialSecrets::has_workspace(std::string_view identity,
                                                                           std::string_view reference) const {
  auto name = cs::validate_credential_ref_name(reference);
  if (!name) return std::unexpected(std::move(name.error()));
  auto account = workspace_secret_account(identity, *name);
  if (!account) return std::unexpected(std::move(account.error()));
  return store_.has_secret(*account);
}

std::expected<CredentialSecretReceipt, CredentialStoreError> store_local_credential_secret(std::string_view reference,
                                                                                           std::string_view secret) {
  return on_system_store([&](const CredentialSecrets& s) { return s.store_local(reference, secret); });
}
std::expected<CredentialSecretReceipt, CredentialStoreError> delete_local_credential_secret(
    std::string_view reference) {
  return on_system_store([&](const CredentialSecrets& s) { return s.delete_local(reference); });
}
std::expected<bool, CredentialStoreError> credential_ref_has_local_secret(std::string_view reference) {
  return on_system_store([&](const CredentialSecrets& s) { return s.has_local(reference); });
}
std::expected<CredentialSecretReceipt, CredentialStoreError> store_workspace_credential_secret(
    std::string_view identity, std::string_view reference, std::string_view secret) {
  return on_system_store([&](const CredentialSecrets& s) { return s.store_workspace(identity, reference, secret); });
}
std::expected<CredentialSecretReceipt, CredentialStoreError> delete_workspace_credential_secret(
    std::string_view identity, std::string_view reference) {
  return on_system_store([&](const CredentialSecrets& s) { return s.delete_workspace(identity, reference); });
}
std::expected<bool, CredentialStoreError> credential_ref_has_workspace_secret(std::string_view identity,
                                                                              std::string_view reference) {
  return on_system_store([&](const CredentialSecrets& s) { return s.has_workspace(identity, reference); });
}

}  // namespace tesmar::studio::credentials
