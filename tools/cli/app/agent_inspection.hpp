// Agent inspection: for every declared agent what it may read, write and relay, with a content
// digest per declaration and a plain-language sentence per boundary; for one agent also the
// sensors and proposers that name it. Derived from the loaded application snapshot alone (no
// store, no evaluation). Called by `agent list`, `agent inspect`, the Studio's agent reads and
// the relay-coverage check of the snapshot loader (`tool_writes_cover_relation`).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/agent_interface_inspection.hpp"
#include "cli/app/app_command_error.hpp"
#include "cli/app/snapshot.hpp"
#include "core/json/writer.hpp"
#include "shell/manifest/agent_config.hpp"

namespace tesmar::cli::app {

struct AgentInspection {
  std::string agent_id;
  std::string agent_digest;
  std::optional<std::string> description;
  std::optional<std::string> reads_projection;
  std::optional<std::string> reads_projection_digest;  // null exactly when no projection is read
  std::optional<std::string> write_policy;
  std::vector<std::string> writes;
  std::vector<std::string> contributes_to;
  std::vector<std::string> capabilities;
  std::vector<std::string> fixtures;
  std::vector<std::string> sensors;
  std::vector<std::string> proposers;
  std::vector<AgentInterfaceInspection> interfaces;
  // Written as the nested `enforcement` object.
  std::string read_boundary;
  std::string write_boundary;
  std::string relay_boundary;
  std::string provenance_identity;
  void write_json(core::json::Writer& w) const;
};

struct AgentToolInspection {
  std::string tool_id;
  std::string tool_type;  // "sensor" or "proposer"
  std::string tool_digest;
  std::string agent_id;
  std::optional<std::string> kind;
  std::optional<std::string> trigger_intent;
  std::optional<std::string> reads_projection;
  std::optional<std::string> reads_projection_digest;
  std::optional<std::string> prompt;
  std::optional<std::string> schema;
  std::vector<std::string> writes;
  std::vector<std::string> contributes_to;
  std::vector<std::string> capabilities;
  std::vector<std::string> fixtures;
  // Written as the nested `enforcement` object.
  std::string read_boundary;
  std::string relay_namespace;
  std::string contributes_to_boundary;
  void write_json(core::json::Writer& w) const;
};

struct AgentInspectionReport {
  std::string app_id;
  std::string app_version;
  std::string evaluator_digest;
  std::string package_digest;
  std::vector<AgentInspection> agents;
  void write_json(core::json::Writer& w) const;
};

struct AgentInspectReport {
  std::string app_id;
  std::string app_version;
  std::string evaluator_digest;
  std::string package_digest;
  AgentInspection agent;
  std::vector<AgentToolInspection> sensors;
  std::vector<AgentToolInspection> proposers;
  void write_json(core::json::Writer& w) const;
};

// Whether any of the `writes` patterns covers `relation`: the pattern itself, or a pattern
// ending in ".*" whose stem is the relation or a dotted prefix of it ("candidate.*" covers
// "candidate" and "candidate.x", never "candidates.x"). Byte-wise and case-sensitive.
bool tool_writes_cover_relation(const std::vector<std::string>& writes, const std::string& relation);

std::expected<AgentInspection, AppCommandError> inspect_agent(const AppSnapshot& snapshot, const std::string& agent_id);
std::expected<AgentToolInspection, AppCommandError> inspect_agent_tool(
    const AppSnapshot& snapshot, const std::string& tool_type, const std::string& tool_id,
    const shell::manifest::TesmarAgentToolConfig& tool);
// Every agent in ascending id; the first failing agent fails the whole report.
std::expected<AgentInspectionReport, AppCommandError> agent_inspection_report(const AppSnapshot& snapshot);
// One agent with the sensors and then the proposers whose `agent` names it.
std::expected<AgentInspectReport, AppCommandError> agent_inspect_report(const AppSnapshot& snapshot,
                                                                        const std::string& agent_id);

std::expected<AgentInspectionReport, AppCommandError> execute_agent_list_command(const std::filesystem::path& start);
std::expected<AgentInspectReport, AppCommandError> execute_agent_inspect_command(const std::filesystem::path& start,
                                                                                 const std::string& agent_id);

}  // namespace tesmar::cli::app
