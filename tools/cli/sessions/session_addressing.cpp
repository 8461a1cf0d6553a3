#include "cli/sessions/session_addressing.hpp"

#include "cli/app/app_command_error.hpp"
#include "core/text/utf8.hpp"
#include "shell/manifest/loaded_manifest.hpp"

namespace tesmar::cli::sessions {

using shell::manifest::TesmarAgentInterfaceLineagePolicy;

ServeError agent_interface_invalid(std::string message) {
  return ServeError{ServeError::AgentInterfaceInvalid{std::move(message)}};
}

std::expected<ResolvedAgentInterface, ServeError> resolve_agent_interface(const std::filesystem::path& app_dir,
                                                                          const std::string& agent_id,
                                                                          const std::string& interface_id) {
  auto loaded = shell::manifest::LoadedManifest::load(app_dir.string());
  if (!loaded) return std::unexpected(ServeError{ServeError::Manifest{std::move(loaded.error())}});
  const auto& agents = loaded->manifest().agents;
  const auto agent = agents.find(agent_id);
  if (agent == agents.end())
    return std::unexpected(agent_interface_invalid("agent '" + agent_id + "' is not declared"));
  const auto interface = agent->second.interfaces.find(interface_id);
  if (interface == agent->second.interfaces.end()) {
    return std::unexpected(
        agent_interface_invalid("agent interface '" + agent_id + "." + interface_id + "' is not declared"));
  }
  return ResolvedAgentInterface{agent->second, interface->second};
}

std::expected<ResolvedAgentInterface, ServeError> resolve_agent_chat_interface(const std::filesystem::path& app_dir,
                                                                               const std::string& agent_id,
                                                                               const std::string& interface_id) {
  auto resolved = resolve_agent_interface(app_dir, agent_id, interface_id);
  if (!resolved) return resolved;
  if (resolved->interface.type != shell::manifest::TesmarAgentInterfaceType::Chat) {
    return std::unexpected(
        agent_interface_invalid("agent interface '" + agent_id + "." + interface_id + "' is not a chat interface"));
  }
  return resolved;
}

std::expected<std::string, ServeError> validate_agent_chat_session_id(std::string_view raw) {
  const std::string_view id = core::text::trim(raw);
  if (id.empty()) return std::unexpected(agent_interface_invalid("chat session id must be non-empty"));
  if (id.find('/') != std::string_view::npos) {
    return std::unexpected(agent_interface_invalid("chat session id must not contain '/'"));
  }
  return std::string(id);
}

std::string agent_chat_session_base_path(std::string_view agent_id, std::string_view interface_id,
                                         std::string_view session_id) {
  return "/v1/agents/" + std::string(agent_id) + "/interfaces/" + std::string(interface_id) + "/sessions/" +
         std::string(session_id);
}

std::expected<ProjectionActorContext, ServeError> actor_context_for_agent_chat_session(const serve::Headers& headers,
                                                                                       bool allow_local_auth_fixture,
                                                                                       const std::string& session_id) {
  auto actor = serve::resolve_projection_actor_context(headers, allow_local_auth_fixture);
  if (!actor) return actor;
  if (!actor->session_id) {
    actor->session_id = session_id;
  } else if (*actor->session_id != session_id) {
    return std::unexpected(
        ServeError{ServeError::InvalidActorContext{"x-tesmar-session-id", *actor->session_id, "the path session id"}});
  }
  return actor;
}

std::expected<std::string, ServeError> resolve_session_scoped_lineage_id(std::string_view append_target,
                                                                         std::string_view session_id) {
  const std::string target(core::text::trim(append_target));
  constexpr std::string_view kPlaceholder = "{session_id}";
  if (target.find(kPlaceholder) != std::string::npos) {
    std::string out;
    std::size_t at = 0;
    for (auto p = target.find(kPlaceholder); p != std::string::npos; p = target.find(kPlaceholder, at)) {
      out += target.substr(at, p - at);
      out += session_id;
      at = p + kPlaceholder.size();
    }
    return out + target.substr(at);
  }
  if (target.empty()) {
    return std::unexpected(agent_interface_invalid("session-scoped append target resolved to an empty lineage"));
  }
  return target.back() == ':' ? target + std::string(session_id) : target + ":" + std::string(session_id);
}

bool session_scoped(const TesmarAgentInterfaceConfig& interface) {
  return interface.lineage_policy != TesmarAgentInterfaceLineagePolicy::Shared;
}

std::expected<std::string, ServeError> agent_session_start_lineage_id(bool scoped, std::string_view append_target,
                                                                      std::string_view session_id) {
  if (scoped) return resolve_session_scoped_lineage_id(append_target, session_id);
  return std::string(core::text::trim(append_target));
}

std::expected<std::string, ServeError> agent_interface_lineage_id(const TesmarAgentInterfaceConfig& interface,
                                                                  std::string_view session_id) {
  return agent_session_start_lineage_id(session_scoped(interface), interface.append_target, session_id);
}

std::optional<workbench::StudioWorldviewSelector> explicit_cloud_agent_chat_read_selector(
    const std::filesystem::path& app_dir, const http::QueryParams& query) {
  const auto it = query.find("worldview_id");
  if (it == query.end()) return std::nullopt;
  const std::string_view id = core::text::trim(it->second);
  if (id.empty() || !workbench::parse_studio_cloud_worldview_id(id)) return std::nullopt;
  return cloud_agent_chat_read_selector(app_dir, query, std::nullopt);
}

std::optional<workbench::StudioWorldviewSelector> cloud_agent_chat_read_selector(
    const std::filesystem::path&, const http::QueryParams& query,
    const std::optional<std::string>& evaluator_digest_override) {
  std::optional<std::pair<std::string, std::string>> parts;
  if (const auto it = query.find("worldview_id"); it != query.end()) {
    const std::string_view id = core::text::trim(it->second);
    if (!id.empty()) parts = workbench::parse_studio_cloud_worldview_id(id);
  }
  // Without a named hosted worldview the app's live hosted activation would be asked; this engine
  // has no cloud client yet, so there is none.
  if (!parts) return std::nullopt;
  if (evaluator_digest_override) parts->second = *evaluator_digest_override;
  return workbench::hosted_worldview_selector(std::move(parts->first), std::move(parts->second));
}

std::string agent_session_start_target_kind(const core::json::Value* target) {
  if (target && target->is_object()) {
    if (const auto* kind = target->find("target_kind"); kind && kind->is_string()) return kind->as_string();
  }
  return "local_lineage";
}

std::string enc(std::string_view text) { return http::percent_encode(text); }

}  // namespace tesmar::cli::sessions
