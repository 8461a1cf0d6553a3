// Agent sessions and chat over the development server: the routes under
// /v1/agents/{agent}/interfaces/{interface}/sessions through which a client starts a session of a
// declared agent interface, chats with it, and reads its transcript, chat events, provenance,
// authentication, lifecycle, catalog, timeline and the activity sessions of a worldview. This
// header holds what every session route shares: resolving the agent and interface against the
// manifest (read anew per request), the session id rules, the session's base path and lineage,
// the request's actor context bound to the session, and the selector of a hosted worldview.
// Every route loads what it needs per request and keeps nothing; the only lock any of them takes
// is the lineage run lease of the server's run coordinator (chat messages).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/http/query.hpp"
#include "cli/serve/actor_context.hpp"
#include "cli/serve/serve_error.hpp"
#include "cli/workbench/worldview_selector.hpp"
#include "core/json/json.hpp"
#include "shell/manifest/agent_config.hpp"
#include "shell/manifest/agent_interface.hpp"

namespace tesmar::cli::sessions {

using serve::ProjectionActorContext;
using serve::ServeError;
using shell::manifest::TesmarAgentConfig;
using shell::manifest::TesmarAgentInterfaceConfig;

// Copies of the agent's and the interface's declarations, owned by the request.
struct ResolvedAgentInterface {
  TesmarAgentConfig agent;
  TesmarAgentInterfaceConfig interface;
};

// The 400 "agent_interface.invalid" refusal with its text.
ServeError agent_interface_invalid(std::string message);

std::expected<ResolvedAgentInterface, ServeError> resolve_agent_interface(const std::filesystem::path& app_dir,
                                                                          const std::string& agent_id,
                                                                          const std::string& interface_id);
// The same, and the interface must be a chat interface.
std::expected<ResolvedAgentInterface, ServeError> resolve_agent_chat_interface(const std::filesystem::path& app_dir,
                                                                               const std::string& agent_id,
                                                                               const std::string& interface_id);

// The raw segment trimmed; refused when empty or holding "/".
std::expected<std::string, ServeError> validate_agent_chat_session_id(std::string_view raw);

// "/v1/agents/{agent}/interfaces/{interface}/sessions/{session}", ids unescaped.
std::string agent_chat_session_base_path(std::string_view agent_id, std::string_view interface_id,
                                         std::string_view session_id);

// The request's actor context with its session id bound to the path session; a session header
// naming another session is refused.
std::expected<ProjectionActorContext, ServeError> actor_context_for_agent_chat_session(const serve::Headers& headers,
                                                                                       bool allow_local_auth_fixture,
                                                                                       const std::string& session_id);

// "{session_id}" replaced, else the target and the session id joined by ":" (one colon).
std::expected<std::string, ServeError> resolve_session_scoped_lineage_id(std::string_view append_target,
                                                                         std::string_view session_id);
// The interface's chat lineage of a session: session-scoped for `per_session` and `fork_from`,
// the trimmed target itself for `shared`.
std::expected<std::string, ServeError> agent_interface_lineage_id(const TesmarAgentInterfaceConfig& interface,
                                                                  std::string_view session_id);
std::expected<std::string, ServeError> agent_session_start_lineage_id(bool session_scoped,
                                                                      std::string_view append_target,
                                                                      std::string_view session_id);
bool session_scoped(const TesmarAgentInterfaceConfig& interface);

// A hosted worldview named by the query's `worldview_id` ("cloud:{lineage}@{digest}"), else the
// app's live hosted activation (none until the engine has a cloud client); the override replaces
// the digest.
std::optional<workbench::StudioWorldviewSelector> cloud_agent_chat_read_selector(
    const std::filesystem::path& app_dir, const http::QueryParams& query,
    const std::optional<std::string>& evaluator_digest_override);
// Only a hosted worldview the query names itself.
std::optional<workbench::StudioWorldviewSelector> explicit_cloud_agent_chat_read_selector(
    const std::filesystem::path& app_dir, const http::QueryParams& query);

// The `target_kind` text of a start target object, else "local_lineage".
std::string agent_session_start_target_kind(const core::json::Value* target);

using workbench::hosted_road_unavailable;

// Percent-encoding of a URL component (ASCII letters, digits, "-", ".", "_", "~" kept).
std::string enc(std::string_view text);

}  // namespace tesmar::cli::sessions
