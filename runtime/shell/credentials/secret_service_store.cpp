// The desktop Secret Service through libsecret: items of the schema "tesmar.credential" with
// the attributes service = "tesmar" and account = the reference name. Without libsecret every
// operation reports the store as unsupported, and the system store uses the credential file.
#include "shell/credentials/credential_store.hpp"

#include "core/text/utf8.hpp"

#if defined(TESMAR_HAVE_LIBSECRET)
#include <libsecret/secret.h>
#endif

namespace tesmar::shell::credentials {
namespace {

using Kind = CredentialStoreError::Kind;

#if defined(TESMAR_HAVE_LIBSECRET)

const SecretSchema* schema() {
  static const SecretSchema s = {"tesmar.credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Failures to reach the service (no bus, no daemon, a locked or absent collection) make the
// store inaccessible; everything else is a failed operation. GError texts never hold secrets.
CredentialStoreError map_error(GError* error) {
  CredentialStoreError e;
  e.kind = (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
            (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) ||
            (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED))
               ? Kind::Inaccessible
               : Kind::OperationFailed;
  e.detail = error->message != nullptr ? error->message : "unknown failure";
  g_error_free(error);
  return e;
}

#endif

}  // namespace

bool SecretServiceCredentialStore::available() {
#if defined(TESMAR_HAVE_LIBSECRET)
  return true;
#else
  return false;
#endif
}

std::expected<std::optional<std::string>, CredentialStoreError> SecretServiceCredentialStore::load_secret(
    std::string_view account) const {
#if defined(TESMAR_HAVE_LIBSECRET)
  const std::string a(account);
  GError* error = nullptr;
  gchar* secret =
      secret_password_lookup_sync(schema(), nullptr, &error, "service", "tesmar", "account", a.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(map_error(error));
  if (secret == nullptr) return std::optional<std::string>();
  std::string value(secret);
  secret_password_free(secret);
  if (!core::text::is_valid_utf8(value))
    return std::unexpected(CredentialStoreError{Kind::OperationFailed, "stored secret is not UTF-8 text"});
  if (core::text::is_blank(value)) return std::optional<std::string>();
  return std::optional(std::move(value));
#else
  (void)account;
  return std::unexpected(CredentialStoreError{Kind::Unsupported, {}});
#endif
}

std::expected<void, CredentialStoreError> SecretServiceCredentialStore::store_secret(std::string_view account,
                                                                                     std::string_view secret) const {
  if (core::text::is_blank(secret))
    return std::unexpected(CredentialStoreError{Kind::BlankSecret, std::string(account)});
#if defined(TESMAR_HAVE_LIBSECRET)
  const std::string a(account);
  const std::string s(secret);
  const std::string label = "tesmar credential " + a;
  GError* error = nullptr;
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), s.c_str(), nullptr, &error, "service",
                             "tesmar", "account", a.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(map_error(error));
  return {};
#else
  return std::unexpected(CredentialStoreError{Kind::Unsupported, {}});
#endif
}

std::expected<void, CredentialStoreError> SecretServiceCredentialStore::delete_secret(std::string_view account) const {
#if defined(TESMAR_HAVE_LIBSECRET)
  const std::string a(account);
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", "tesmar", "account", a.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(map_error(error));
  return {};
#else
  (void)account;
  return std::unexpected(CredentialStoreError{Kind::Unsupported, {}});
#endif
}

}  // namespace tesmar::shell::credentials
