// The credential values of one app: every credential ref that the manifest's HTTP and model
// resources name, resolved once (environment, then the user's secret store). The redaction
// policy of an app is built from these values; the effect drivers fetch a resource's secret here.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/credentials/credential_store.hpp"
#include "shell/manifest/manifest.hpp"
#include "shell/redaction/redaction_policy.hpp"

namespace tesmar::shell::redaction {

class ResolvedCredentials {
 public:
  ResolvedCredentials() = default;
  ResolvedCredentials(std::map<std::string, std::string, std::less<>> credentials,
                      std::set<std::string, std::less<>> unresolved_refs)
      : credentials_(std::move(credentials)), unresolved_refs_(std::move(unresolved_refs)) {}

  // Ref name -> value as found (untrimmed).
  const std::map<std::string, std::string, std::less<>>& credentials() const { return credentials_; }
  const std::set<std::string, std::less<>>& unresolved_refs() const { return unresolved_refs_; }

  // The value stored under exactly `name` (case-sensitive).
  std::optional<std::string> credential(std::string_view name) const;
  // A policy over every resolved value; ref names are not secrets.
  RedactionPolicy redaction_policy() const;

 private:
  std::map<std::string, std::string, std::less<>> credentials_;
  std::set<std::string, std::less<>> unresolved_refs_;
};

// Resolves every ref of the manifest; never fails (a ref without value is recorded as unresolved).
ResolvedCredentials resolve_manifest_credentials(const manifest::TesmarManifest& manifest);
// The same with the secret store given (the other looks in the user's own store).
ResolvedCredentials resolve_manifest_credentials(const manifest::TesmarManifest& manifest,
                                                 const credentials::CredentialSecretStore& store);

}  // namespace tesmar::shell::redaction
