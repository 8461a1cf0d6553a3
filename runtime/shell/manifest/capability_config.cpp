#include "shell/manifest/capability_config.hpp"

#include "shell/capabilities/capability.hpp"

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::shell::manifest {

std::expected<std::optional<TesmarProviderReplayMode>, std::string> parse_provider_replay_mode(
    std::string_view field, const std::optional<std::string>& value) {
  if (!value) return std::optional<TesmarProviderReplayMode>();
  const std::string_view t = core::text::trim(*value);
  if (t == "record") return std::optional(TesmarProviderReplayMode::Record);
  if (t == "replay") return std::optional(TesmarProviderReplayMode::Replay);
  return std::unexpected(std::string(field) + " must be either 'record' or 'replay'");
}

std::expected<void, ManifestError> validate_capabilities(const TesmarCapabilityConfig& capabilities,
                                                         const TesmarResourceConfig& resources) {
  if (auto r = capabilities::validate(capabilities, resources); !r)
    return std::unexpected(ManifestError::capability(capabilities::message(r.error())));
  return {};
}

std::expected<void, ManifestError> validate_capabilities_with_retry_policies(const TesmarCapabilityConfig& capabilities,
                                                                             const TesmarResourceConfig& resources,
                                                                             const EffectRetryPolicies& policies) {
  if (auto r = capabilities::validate_with_retry_policies(capabilities, resources, policies); !r)
    return std::unexpected(ManifestError::capability(capabilities::message(r.error())));
  return {};
}

}  // namespace tesmar::shell::manifest
