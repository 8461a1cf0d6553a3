#include "shell/redaction/credentials.hpp"

namespace tesmar::shell::redaction {
namespace {

template <typename Lookup>
ResolvedCredentials resolve_with(const manifest::TesmarManifest& manifest, Lookup lookup) {
  std::map<std::string, std::string, std::less<>> found;
  std::set<std::string, std::less<>> unresolved;
  for (auto& name : credentials::manifest_credential_refs(manifest)) {
    if (auto resolved = lookup(name)) {
      found.insert_or_assign(std::move(name), std::move(resolved->value));
    } else {
      unresolved.insert(std::move(name));
    }
  }
  return ResolvedCredentials(std::move(found), std::move(unresolved));
}

}  // namespace

std::optional<std::string> ResolvedCredentials::credential(std::string_view name) const {
  auto it = credentials_.find(name);
  if (it == credentials_.end()) return std::nullopt;
  return it->second;
}

RedactionPolicy ResolvedCredentials::redaction_policy() const {
  std::vector<std::string> values;
  values.reserve(credentials_.size());
  for (const auto& [name, value] : credentials_) values.push_back(value);
  return RedactionPolicy::from_secret_values(std::move(values));
}

RedactionPolicy RedactionPolicy::from_resolved_credentials(const ResolvedCredentials& credentials) {
  return credentials.redaction_policy();
}

ResolvedCredentials resolve_manifest_credentials(const manifest::TesmarManifest& manifest) {
  return resolve_with(manifest,
                      [](const std::string& name) { return credentials::resolve_credential_ref_with_details(name); });
}

ResolvedCredentials resolve_manifest_credentials(const manifest::TesmarManifest& manifest,
                                                 const credentials::CredentialSecretStore& store) {
  return resolve_with(
      manifest, [&](const std::string& name) { return credentials::resolve_credential_ref_with_details(name, store); });
}

}  // namespace tesmar::shell::redaction
