#include "cli/cloud/credential_provisioning.hpp"

#include "cli/app/artifact_files.hpp"
#include "cli/cloud/client.hpp"
#include "core/digest/sha256.hpp"
#include "core/json/writer.hpp"
#include "shell/credentials/credential_store.hpp"

namespace tesmar::cli::app::cloud {
namespace {

using core::json::Array;
using core::json::Object;
using core::json::Value;

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\n\r\f\v");
  return std::string(s.substr(first, last - first + 1));
}

std::string lower_ascii(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

Array texts(const std::vector<std::string>& list) {
  Array out;
  for (const auto& t : list) out.emplace_back(t);
  return out;
}

std::string policy_digest(const ManagedEffectCredentialProvision& p) {
  Object policy;
  policy.emplace("capability", p.capability);
  policy.emplace("credential_ref", p.credential_ref);
  policy.emplace("egress_hosts", texts(p.egress_hosts));
  policy.emplace("provider_name", p.provider_name);
  core::digest::Sha256 sha;
  update_digest_string(sha, "managed-provider-binding-policy:v1");
  update_digest_string(sha, core::json::write_compact(Value(std::move(policy))));
  return core::digest::digest_text(sha.finish());
}

std::expected<void, AppCommandError> require_accepted(const Value& answer, std::string_view label) {
  std::string status = "missing status";
  if (answer.is_object()) {
    auto it = answer.as_object().find("status");
    if (it != answer.as_object().end() && it->second.is_string()) status = it->second.as_string();
  }
  if (status == "accepted") return {};
  return std::unexpected(cloud_error(std::string(label) + " response was not accepted: " + status));
}

}  // namespace

std::expected<ManagedEffectCredentialProvisions, AppCommandError> collect_managed_effect_credential_provisions(
    const shell::manifest::TesmarManifest& manifest) {
  ManagedEffectCredentialProvisions out;
  for (const auto& [relation, binding] : manifest.capabilities.intents) {
    if (binding.capability != shell::capabilities::TesmarEffectCapability::LlmComplete || !binding.resource) continue;
    auto it = manifest.resources.model.find(*binding.resource);
    if (it == manifest.resources.model.end() || !it->second.credential_ref) continue;
    const std::string reference = trimmed(*it->second.credential_ref);
    if (reference.empty()) continue;
    const std::string provider = lower_ascii(trimmed(it->second.provider.value_or("openai")));
    if (provider != "openai") {
      return std::unexpected(cloud_error("hosted llm.complete resource '" + *binding.resource +
                                         "' uses unsupported managed provider '" + provider +
                                         "'; supported managed provider: openai"));
    }
    ManagedEffectCredentialProvision p{
        "llm.complete", "openai", reference, {std::string(kManagedOpenAiEgressHost)}, ""};
    p.policy_digest = policy_digest(p);
    out.try_emplace({p.capability, p.provider_name, p.credential_ref}, std::move(p));
  }
  return out;
}

std::expected<void, AppCommandError> provision_live_managed_effect_credentials(
    const CloudSession& session, const CloudDeploymentRecord& deployment,
    const shell::manifest::TesmarManifest& manifest) {
  auto provisions = collect_managed_effect_credential_provisions(manifest);
  if (!provisions) return std::unexpected(std::move(provisions.error()));
  for (const auto& [key, p] : *provisions) {
    const auto resolved = shell::credentials::resolve_credential_ref_with_details(p.credential_ref);
    if (!resolved) {
      return std::unexpected(cloud_error("hosted effect credential '" + p.credential_ref +
                                         "' is required before publishing to managed Cloud; add it in Studio "
                                         "Settings > Credentials or export " +
                                         p.credential_ref + " for the publish process"));
    }
    Object secret;
    secret.emplace("app_id", deployment.app_id);
    secret.emplace("environment_id", deployment.environment_id);
    secret.emplace("kms_key_id", "managed-kms:tesmar-cloud-v1");
    secret.emplace("organization_id", session.organization_id);
    secret.emplace("project_id", deployment.project_id);
    secret.emplace("secret_name", p.credential_ref);
    secret.emplace("secret_value", resolved->value);
    auto answer = live_management_json_request(session, "POST", "/api/v0/secrets", Value(std::move(secret)), {202});
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (auto ok = require_accepted(*answer, "managed secret setup"); !ok) return ok;

    Object binding;
    binding.emplace("app_id", deployment.app_id);
    binding.emplace("capability", p.capability);
    binding.emplace("egress_hosts", texts(p.egress_hosts));
    binding.emplace("environment_id", deployment.environment_id);
    binding.emplace("organization_id", session.organization_id);
    binding.emplace("policy_digest", p.policy_digest);
    binding.emplace("project_id", deployment.project_id);
    binding.emplace("provider_name", p.provider_name);
    binding.emplace("secret_refs", Array{Value(p.credential_ref)});
    answer =
        live_management_json_request(session, "POST", "/api/v0/provider-bindings", Value(std::move(binding)), {202});
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (auto ok = require_accepted(*answer, "managed provider binding setup"); !ok) return ok;
  }
  return {};
}

}  // namespace tesmar::cli::app::cloud
