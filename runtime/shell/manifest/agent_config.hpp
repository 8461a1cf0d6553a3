// The agent tables of `tesmar.toml` as the manifest holds them: `[agents.<id>]`
// (`TesmarAgentConfig`) and `[sensors.<id>]` / `[proposers.<id>]` (`TesmarAgentToolConfig`),
// their JSON form, and the field checks the loader runs on them (with each agent's interfaces,
// checked by agent_interface_checks).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "shell/manifest/agent_interface.hpp"
#include "shell/manifest/field_rules.hpp"
#include "shell/manifest/projections.hpp"
#include "shell/manifest/write_policies.hpp"

namespace tesmar::shell::manifest {

struct TesmarAgentConfig {
  std::optional<std::string> description;
  std::optional<std::string> reads;
  std::optional<std::string> write_policy;
  std::vector<std::string> writes;
  std::vector<std::string> contributes_to;
  std::map<std::string, TesmarAgentInterfaceConfig, std::less<>> interfaces;  // by name, byte order
  std::vector<std::string> sensors;
  std::vector<std::string> proposers;
  std::vector<std::string> capabilities;
  std::vector<std::string> fixtures;

  void write_json(core::json::Writer& w) const;
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  friend bool operator==(const TesmarAgentConfig&, const TesmarAgentConfig&) = default;
};

struct TesmarAgentToolConfig {
  std::optional<std::string> description;
  std::string agent;
  std::optional<std::string> kind;
  std::optional<std::string> trigger_intent;
  std::optional<std::string> reads;
  std::optional<std::string> prompt;
  std::optional<std::string> schema;
  std::vector<std::string> writes;
  std::vector<std::string> contributes_to;
  std::vector<std::string> capabilities;
  std::vector<std::string> fixtures;

  void write_json(core::json::Writer& w) const;
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  friend bool operator==(const TesmarAgentToolConfig&, const TesmarAgentToolConfig&) = default;
};

using TesmarAgents = std::map<std::string, TesmarAgentConfig, std::less<>>;
using TesmarAgentTools = std::map<std::string, TesmarAgentToolConfig, std::less<>>;

// Every agent in id order with its interfaces, then every sensor and every proposer; the first
// fault is returned.
FieldResult validate_agent_configs(const TesmarAgents& agents, const TesmarAgentTools& sensors,
                                   const TesmarAgentTools& proposers, const TesmarProjections& projections,
                                   const TesmarWritePolicies& write_policies);

}  // namespace tesmar::shell::manifest
