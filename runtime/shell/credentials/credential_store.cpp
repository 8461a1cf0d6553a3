#include "shell/credentials/credential_store.hpp"

#include <cstdlib>
#include <set>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::shell::credentials {
namespace {

using Kind = CredentialStoreError::Kind;

std::optional<std::string_view> environment(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

bool os_lookup_disabled() {
  const auto v = environment("TESMAR_DISABLE_OS_CREDENTIAL_LOOKUP");
  if (!v || !core::text::is_valid_utf8(*v)) return false;
  const std::string t = core::text::to_ascii_lowercase(core::text::trim(*v));
  return t == "1" || t == "on" || t == "yes" || t == "true";
}

}  // namespace

std::string message(const CredentialStoreError& e) {
  switch (e.kind) {
    case Kind::BlankCredentialRef:
      return "credential_ref must not be blank";
    case Kind::LiteralCredentialRef:
      return "credential_ref must be a credential reference name, not a literal secret";
    case Kind::BlankSecret:
      return "secret for credential_ref '" + e.detail + "' must not be blank";
    case Kind::Unsupported:
      return "local OS credential store is not supported on this platform";
    case Kind::Inaccessible:
      return "local OS credential store could not be accessed: " + e.detail;
    case Kind::OperationFailed:
      return "local OS credential store operation failed: " + e.detail;
  }
  return e.detail;
}

std::expected<std::string, CredentialStoreError> validate_credential_ref_name(std::string_view reference) {
  const std::string_view t = core::text::trim(reference);
  if (t.empty()) return std::unexpected(CredentialStoreError{Kind::BlankCredentialRef, {}});
  for (char c : t) {
    if (!core::text::is_ascii_alphanumeric(c) && c != '.' && c != '_' && c != '-') {
      return std::unexpected(CredentialStoreError{Kind::LiteralCredentialRef, {}});
    }
  }
  // A name that starts like a secret key is most likely the key itself, pasted in.
  if (core::text::to_ascii_lowercase(t).starts_with("sk-"))
    return std::unexpected(CredentialStoreError{Kind::LiteralCredentialRef, {}});
  return std::string(t);
}

std::vector<std::string> manifest_credential_refs(const manifest::TesmarManifest& manifest) {
  std::set<std::string> names;
  const auto add = [&](const std::optional<std::string>& ref) {
    if (!ref) return;
    if (auto name = validate_credential_ref_name(*ref)) names.insert(std::move(*name));
  };
  for (const auto& [name, http] : manifest.resources.http) add(http.credential_ref);
  for (const auto& [name, model] : manifest.resources.model) add(model.credential_ref);
  return {names.begin(), names.end()};
}

std::expected<bool, CredentialStoreError> CredentialSecretStore::has_secret(std::string_view account) const {
  auto s = load_secret(account);
  if (!s) return std::unexpected(std::move(s.error()));
  return s->has_value();
}

std::expected<CredentialEntry, CredentialStoreError> native_entry(std::string_view account) {
  if (account.empty())
    return std::unexpected(CredentialStoreError{Kind::OperationFailed, "an entry needs an account name"});
  return CredentialEntry{std::string(kCredentialService), std::string(account)};
}

namespace {

enum class Backend { File, SecretService };

Backend chosen_backend() {
  const auto forced = environment("TESMAR_CREDENTIAL_STORE");
  if (forced && *forced == "file") return Backend::File;
  if (forced && *forced == "secret-service") return Backend::SecretService;
  const auto bus = environment("DBUS_SESSION_BUS_ADDRESS");
  if (SecretServiceCredentialStore::available() && bus && !core::text::is_blank(*bus)) return Backend::SecretService;
  return Backend::File;
}

template <class F>
auto with_backend(F&& f) {
  if (chosen_backend() == Backend::SecretService) return f(SecretServiceCredentialStore());
  auto path = FileCredentialSecretStore::default_path();
  using R = decltype(f(SecretServiceCredentialStore()));
  if (!path) return R(std::unexpected(std::move(path.error())));
  return f(FileCredentialSecretStore(std::move(*path)));
}

}  // namespace

std::string_view system_credential_store_label() {
  return chosen_backend() == Backend::SecretService ? "secret_service" : "local_file";
}

std::expected<std::optional<std::string>, CredentialStoreError> SystemCredentialSecretStore::load_secret(
    std::string_view account) const {
  if (auto e = native_entry(account); !e) return std::unexpected(std::move(e.error()));
  return with_backend([&](const CredentialSecretStore& s) { return s.load_secret(account); });
}

std::expected<void, CredentialStoreError> SystemCredentialSecretStore::store_secret(std::string_view account,
                                                                                    std::string_view secret) const {
  if (auto e = native_entry(account); !e) return std::unexpected(std::move(e.error()));
  return with_backend([&](const CredentialSecretStore& s) { return s.store_secret(account, secret); });
}

std::expected<void, CredentialStoreError> SystemCredentialSecretStore::delete_secret(std::string_view account) const {
  if (auto e = native_entry(account); !e) return std::unexpected(std::move(e.error()));
  return with_backend([&](const CredentialSecretStore& s) { return s.delete_secret(account); });
}

std::optional<ResolvedCredentialRef> resolve_credential_ref_with_details(std::string_view reference,
                                                                         const CredentialSecretStore& store) {
  auto name = validate_credential_ref_name(reference);
  if (!name) return std::nullopt;
  if (const auto v = environment(*name); v && core::text::is_valid_utf8(*v) && !core::text::is_blank(*v)) {
    return ResolvedCredentialRef{*name, std::string(*v), CredentialSource::Environment};
  }
  if (os_lookup_disabled()) return std::nullopt;
  auto secret = store.load_secret(*name);
  if (!secret || !*secret) return std::nullopt;
  return ResolvedCredentialRef{std::move(*name), std::move(**secret), CredentialSource::Keychain};
}

std::optional<ResolvedCredentialRef> resolve_credential_ref_with_details(std::string_view reference) {
  return resolve_credential_ref_with_details(reference, SystemCredentialSecretStore());
}

}  // namespace tesmar::shell::credentials
