// Managed effect credentials: before an app is published to a live management plane, every model
// credential its `llm.complete` intent bindings name is resolved on this machine, uploaded as a
// managed secret, and a provider binding registers which secret the managed model provider uses
// and which hosts it may reach. Deploy and promote call this on the live path only, after the
// compatibility gate and before publishing. The secret value leaves the machine only in the body
// of the managed secret request, and never appears in an error or an output.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/deployment_records.hpp"
#include "cli/cloud/session_files.hpp"
#include "shell/manifest/manifest.hpp"

namespace tesmar::cli::app::cloud {

// The host of OpenAI's public model API: the one egress host of the managed "openai" provider.
inline constexpr std::string_view kManagedOpenAiEgressHost = "api.openai.com";

struct ManagedEffectCredentialProvision {
  std::string capability;     // "llm.complete"
  std::string provider_name;  // "openai"
  std::string credential_ref;
  std::vector<std::string> egress_hosts;
  std::string policy_digest;
};

using ManagedEffectCredentialProvisions =
    std::map<std::tuple<std::string, std::string, std::string>, ManagedEffectCredentialProvision>;

// Phase 1, no request: the provisions of the manifest's model intent bindings, ordered by
// (capability, provider, credential_ref). Fails on a provider other than "openai".
std::expected<ManagedEffectCredentialProvisions, AppCommandError> collect_managed_effect_credential_provisions(
    const shell::manifest::TesmarManifest& manifest);

// Both phases: resolve each credential, then POST /api/v0/secrets and /api/v0/provider-bindings,
// each answered 202 {"status":"accepted"}. What was provisioned before a failure stays.
std::expected<void, AppCommandError> provision_live_managed_effect_credentials(
    const CloudSession& session, const CloudDeploymentRecord& deployment,
    const shell::manifest::TesmarManifest& manifest);

}  // namespace tesmar::cli::app::cloud
