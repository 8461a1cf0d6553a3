// What a session start derives from the interface's `session_start` declaration and the request
// before anything is written: the start observation's payload (from its value references), the
// idempotency key and digest of the start, the write-policy context of the start policy, and the
// digest of the request's actor context. All pure functions of their inputs.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "cli/app/observe.hpp"
#include "cli/sessions/session_addressing.hpp"
#include "core/json/json.hpp"
#include "shell/manifest/session_start.hpp"

namespace tesmar::cli::sessions {

// The ids a value reference may name.
struct SessionValues {
  std::string agent_id;
  std::string interface_id;
  std::string session_id;
  std::string lineage_id;
};

// "session.*", "actor.*" or "metadata.a.b"; nothing when unavailable or null.
std::optional<core::json::Value> session_start_binding_value(std::string_view reference,
                                                             const ProjectionActorContext& actor,
                                                             const SessionValues& ids,
                                                             const core::json::Object& metadata);

std::expected<core::json::Value, ServeError> session_start_payload(
    const std::vector<shell::manifest::TesmarAgentInterfaceSessionStartPayloadBindingConfig>& bindings,
    const ProjectionActorContext& actor, const SessionValues& ids, const core::json::Object& metadata);

struct SessionStartIdempotency {
  std::optional<std::string> idempotency_key;
  std::optional<std::string> idempotency_digest;
  std::optional<std::string> idempotency_algorithm;
};
std::expected<SessionStartIdempotency, ServeError> session_start_idempotency(
    const shell::manifest::TesmarAgentInterfaceSessionStartConfig& start, const SessionValues& ids,
    const ProjectionActorContext& actor, const core::json::Object& metadata, const core::json::Value& payload,
    const std::optional<std::string>& client_key, const std::string& actor_context_digest);

// The start policy's context: the actor's fields, then the request metadata as text, then the
// server's own "agent_id", "interface_id" and "session_id", which request metadata cannot
// replace: a write policy keyed on them judges the session it is actually asked about.
app::ObserveWritePolicyContext session_start_write_policy_context(const std::string& policy,
                                                                  const ProjectionActorContext& actor,
                                                                  const SessionValues& ids,
                                                                  const core::json::Object& metadata);

// "sha256:" over "tesmar-session-actor-context:v1" and the compact JSON of the actor's fields
// {actor_id, actor_kind, scopes, session_id, source, tenant_id} (absent ones null).
std::string agent_session_actor_context_digest(const ProjectionActorContext& actor);

}  // namespace tesmar::cli::sessions
