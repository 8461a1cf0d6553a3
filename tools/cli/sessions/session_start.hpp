// Starting an agent-interface session: the start observation is checked by the local append
// admission preview and the interface's start write policy, then appended to the session's
// target (its local lineage, forked first for a fork-from interface; a scenario file; or a hosted
// lineage, which needs the cloud client and is refused until the engine has one), and the
// local worldview is refreshed once. The start preview runs the same checks and writes nothing
// but what fork-source seeding writes. Also the pieces the two share.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/observe.hpp"
#include "cli/app/snapshot.hpp"
#include "cli/serve/request_context.hpp"
#include "cli/sessions/session_addressing.hpp"
#include "cli/sessions/session_requests.hpp"
#include "cli/sessions/session_start_values.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::sessions {

serve::HandlerResult handle_agent_session_create_or_start(serve::RequestContext& ctx, const std::string& agent_id,
                                                          const std::string& interface_id,
                                                          HttpAgentSessionStartRequest body);
serve::HandlerResult handle_agent_session_start(serve::RequestContext& ctx, const std::string& agent_id,
                                                const std::string& interface_id, const std::string& raw_session,
                                                HttpAgentSessionStartRequest body);
serve::HandlerResult handle_agent_session_start_preview(serve::RequestContext& ctx, const std::string& agent_id,
                                                        const std::string& interface_id, const std::string& raw_session,
                                                        HttpAgentSessionStartPreviewRequest body);

// "session-{pid}-{ms}-{n}": n counts the ids this process has made, so two creations within one
// millisecond start two sessions, not one session twice.
std::string generated_session_id();

// The names of `required_actor_context` the actor does not satisfy, in declaration order.
std::vector<std::string> missing_actor_context(const std::vector<std::string>& required,
                                               const ProjectionActorContext& actor);

// "agent-session-start:{agent}:{interface}:{session}".
std::string session_start_reference(const SessionValues& ids);
// {kind, ref, payload, metadata: {source, agent_id, interface_id, session_id, actor_context_source}}.
core::json::Value session_start_observation_draft(const shell::manifest::TesmarAgentInterfaceSessionStartConfig& start,
                                                  const SessionValues& ids, const core::json::Value& payload,
                                                  const ProjectionActorContext& actor);

// Whether the policy of `context` would admit the command's observation, judged on the lineage's
// access facts replayed in memory: {"allowed": true, ...} or {"allowed": false, "code", "message",
// ...}; an error when the check itself fails.
std::expected<core::json::Value, app::AppCommandError> start_write_policy_verdict(
    const app::AppSnapshot& snapshot, const app::ObserveCommand& command,
    const app::ObserveWritePolicyContext& context);

}  // namespace tesmar::cli::sessions
