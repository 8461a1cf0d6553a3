// Agent interface inspection: what each declared agent interface (a chat or review hand-off
// session entry point of an agent) does and which boundaries enforce it, field by field, with the
// content digests of the declaration and of the projections it reads through. Derived from the
// loaded application snapshot alone (no store, no evaluation). Used by `agent interface list`,
// `agent interface inspect` and the agent inspection, which nests these records.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/app/projection_report.hpp"
#include "cli/app/snapshot.hpp"
#include "core/json/writer.hpp"
#include "shell/manifest/agent_interface.hpp"

namespace tesmar::cli::app {

struct AgentInterfaceSessionStartPayloadBindingInspection {
  std::string field;
  std::string value;
  bool optional = false;
  void write_json(core::json::Writer& w) const;
};

struct AgentInterfaceSessionStartIdempotencyInspection {
  std::string mode;
  std::vector<std::string> key_fields;
  void write_json(core::json::Writer& w) const;
};

struct AgentInterfaceSessionStartInspection {
  std::string observation_kind;
  std::string append_target;
  bool create_lineage = false;
  std::string source;
  std::vector<std::string> required_actor_context;
  std::vector<AgentInterfaceSessionStartPayloadBindingInspection> payload_bindings;
  std::optional<std::string> start_write_policy;
  std::optional<AgentInterfaceSessionStartIdempotencyInspection> idempotency;
  // Enforcement sentences, written as the nested `enforcement` object.
  std::string actor_context_boundary;
  std::string append_boundary;
  std::string policy_boundary;
  std::string idempotency_boundary;
  void write_json(core::json::Writer& w) const;
};

struct AgentInterfaceSessionAuthenticationInspection {
  bool required = false;
  std::optional<std::string> relation;
  std::vector<std::string> args;
  std::optional<std::string> projection;
  std::optional<std::string> projection_digest;  // null exactly when no projection is declared
  bool allow_unauthenticated_read = false;
  // Enforcement sentences, written as the nested `enforcement` object.
  std::string authentication_boundary;
  std::string account_boundary;
  void write_json(core::json::Writer& w) const;
};

struct AgentInterfaceSessionLifecycleStateInspection {
  std::string state;
  std::string relation;
  std::vector<std::string> args;
  void write_json(core::json::Writer& w) const;
};

// Also written: the fixed precedence of states and the two lifecycle boundary sentences.
struct AgentInterfaceSessionLifecycleInspection {
  std::vector<AgentInterfaceSessionLifecycleStateInspection> states;
  void write_json(core::json::Writer& w) const;
};

struct AgentInterfaceSessionTimelineInspection {
  std::optional<std::string> projection;
  std::string effective_projection;
  std::string projection_digest;
  std::vector<std::string> activity_relations;
  std::string timeline_boundary;  // written as the nested `enforcement` object
  void write_json(core::json::Writer& w) const;
};

struct AgentInterfaceInspection {
  std::string agent_id;
  std::string interface_id;
  std::string interface_digest;
  std::string interface_type;
  std::string append_target;
  std::string lineage_policy;
  std::optional<ProjectionSourceInspection> fork_source;
  std::string session_key;
  std::string input_observation;
  std::string output_relation;
  std::optional<std::string> terminal_predicate;
  std::vector<std::string> terminal_key;
  std::string projection;
  std::string projection_digest;
  std::optional<std::string> write_policy;
  std::optional<AgentInterfaceSessionStartInspection> session_start;
  std::optional<AgentInterfaceSessionAuthenticationInspection> session_authentication;
  std::optional<AgentInterfaceSessionLifecycleInspection> session_lifecycle;
  std::optional<AgentInterfaceSessionTimelineInspection> session_timeline;
  std::string run;
  std::optional<std::string> streaming;
  // Enforcement sentences, written as the nested `enforcement` object.
  std::string append_boundary;
  std::string read_boundary;
  std::string session_scope;
  std::string output_boundary;
  void write_json(core::json::Writer& w) const;
};

struct AgentInterfaceInspectionReport {
  std::string app_id;
  std::string app_version;
  std::string evaluator_digest;
  std::string package_digest;
  std::vector<AgentInterfaceInspection> interfaces;
  void write_json(core::json::Writer& w) const;
};

// The digest of a declared projection by name; "projection.invalid" when it is not declared.
std::expected<std::string, AppCommandError> declared_projection_digest(const AppSnapshot& snapshot,
                                                                       const std::string& projection);

std::expected<AgentInterfaceInspection, AppCommandError> inspect_agent_interface(
    const AppSnapshot& snapshot, const std::string& agent_id, const std::string& interface_id,
    const shell::manifest::TesmarAgentInterfaceConfig& config);
AgentInterfaceSessionStartInspection inspect_agent_interface_session_start(
    const shell::manifest::TesmarAgentInterfaceSessionStartConfig& config);
AgentInterfaceSessionLifecycleInspection inspect_agent_interface_session_lifecycle(
    const std::vector<shell::manifest::TesmarAgentInterfaceSessionLifecycleStateConfig>& states);

// Every interface of every agent (or of the named agent) in id and name order; an undeclared
// agent filter is "agent.invalid" even though nothing would be listed.
std::expected<AgentInterfaceInspectionReport, AppCommandError> agent_interface_list_report(
    const AppSnapshot& snapshot, const std::optional<std::string>& agent_id);
std::expected<AgentInterfaceInspectionReport, AppCommandError> agent_interface_inspect_report(
    const AppSnapshot& snapshot, const std::string& agent_id, const std::string& interface_id);

std::expected<AgentInterfaceInspectionReport, AppCommandError> execute_agent_interface_list_command(
    const std::filesystem::path& start, const std::optional<std::string>& agent_id);
std::expected<AgentInterfaceInspectionReport, AppCommandError> execute_agent_interface_inspect_command(
    const std::filesystem::path& start, const std::string& agent_id, const std::string& interface_id);

}  // namespace tesmar::cli::app
