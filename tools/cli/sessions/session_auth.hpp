// What the request's actor may do with a session: the authentication, lifecycle and
// authorization receipts (all derived afresh from the session lineage's facts, its start
// evidence and the interface's declarations), the auth and lifecycle reads of one session, and
// the catalog of an interface's sessions that the actor can see.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/serve/request_context.hpp"
#include "cli/sessions/session_access.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::sessions {

struct AgentSessionAuthenticationReceipt {
  std::string state;
  bool authenticated = false;
  bool required = false;
  bool allow_unauthenticated_read = false;
  std::string detail;
  std::optional<std::string> relation;
  std::optional<std::string> projection_id;
  void write_json(core::json::Writer& w) const;
};

struct AgentSessionLifecycleReceipt {
  std::string state;
  std::string detail;
  std::optional<std::string> evidence_relation;
  std::optional<std::string> evidence_state;
  void write_json(core::json::Writer& w) const;
};

struct AgentSessionAuthorizationReceipt {
  std::string state;
  bool authorized = false;
  bool readable = false;
  bool sendable = false;
  std::string detail;
  std::optional<std::string> access_relation;
  std::optional<std::string> write_policy_id;
  void write_json(core::json::Writer& w) const;
};

struct AgentSessionTargetReceipt {
  std::string target_kind;
  std::string lineage_id;
  std::optional<std::string> worldview_id;
  std::optional<std::string> evaluator_digest;
  void write_json(core::json::Writer& w) const;
};

struct AgentSessionAuthReceipt {
  std::string agent_id;
  std::string interface_id;
  std::string session_id;
  std::string lineage_id;
  std::string target_kind;
  std::uint64_t latest_head = 0;
  AgentSessionTargetReceipt target;
  AgentSessionLifecycleReceipt lifecycle;
  AgentSessionAuthenticationReceipt authentication;
  AgentSessionAuthorizationReceipt auth;
  AgentSessionStartEvidenceReceipt start;
  bool transcript_available = false;
  std::optional<std::string> write_policy_id;
  std::string projection_id;
  std::string output_relation;
  std::string transcript_url;
  std::string timeline_url;
  std::string events_url;
  std::string provenance_url;
  void write_json(core::json::Writer& w) const;
};

std::expected<AgentSessionAuthenticationReceipt, ServeError> agent_session_authentication_receipt(
    const TesmarAgentInterfaceConfig& interface, const ProjectionActorContext& actor, const SessionValues& ids,
    const std::vector<shell::evaluator::MaterializedFact>& facts, bool visible);
std::expected<AgentSessionLifecycleReceipt, ServeError> agent_session_lifecycle_receipt(
    const TesmarAgentInterfaceConfig& interface, const ProjectionActorContext& actor, const SessionValues& ids,
    const std::vector<shell::evaluator::MaterializedFact>& facts, bool visible, bool start_required,
    bool start_present);

std::expected<AgentSessionAuthReceipt, ServeError> build_local_agent_session_auth_receipt(
    const std::filesystem::path& app_dir, const std::string& agent_id, const std::string& interface_id,
    const ResolvedAgentInterface& resolved, const ProjectionActorContext& actor, const std::string& session_id);

serve::HandlerResult handle_agent_session_auth(serve::RequestContext& ctx, const std::string& agent_id,
                                               const std::string& interface_id, const std::string& raw_session);
serve::HandlerResult handle_agent_session_lifecycle(serve::RequestContext& ctx, const std::string& agent_id,
                                                    const std::string& interface_id, const std::string& raw_session);
serve::HandlerResult handle_agent_session_catalog(serve::RequestContext& ctx, const std::string& agent_id,
                                                  const std::string& interface_id);

// The session a start observation names for the actor (by the start's payload bindings).
std::optional<std::string> start_observation_session_id_for_actor(
    const shell::store::Observation& observation, const shell::manifest::TesmarAgentInterfaceSessionStartConfig& start,
    const ProjectionActorContext& actor);
// "Chat session", "Review handoff session", else the interface id with blanks for underscores.
std::string agent_session_title(const std::string& interface_id);

}  // namespace tesmar::cli::sessions
