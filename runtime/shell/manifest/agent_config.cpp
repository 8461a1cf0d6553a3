#include "shell/manifest/agent_config.hpp"

#include "core/json/codec.hpp"
#include "shell/manifest/agent_interface_checks.hpp"

namespace tesmar::shell::manifest {
namespace {

FieldResult check_optional_non_blank(const std::string& field, const std::optional<std::string>& value) {
  if (value) return validate_non_blank(field, *value);
  return {};
}

FieldResult check_relations(const std::string& path, std::string_view list, const std::vector<std::string>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto r = validate_relation_name(path + "." + std::string(list) + "[" + std::to_string(i) + "]", items[i]); !r) {
      return r;
    }
  }
  return {};
}

// `table` is "sensors" or "proposers"; the role decides the namespace a tool may write.
FieldResult check_tools(std::string_view table, const TesmarAgentTools& tools, const TesmarAgents& agents,
                        const TesmarProjections& projections) {
  const bool sensor = table == "sensors";
  for (const auto& [id, tool] : tools) {
    const std::string p = "[" + std::string(table) + "." + id + "]";
    if (auto r = validate_identifier(p, id); !r) return r;
    if (auto r = check_optional_non_blank(p + ".description", tool.description); !r) return r;
    if (auto r = validate_declared_ref(p + ".agent", tool.agent, agents, "agent"); !r) return r;
    if (auto r = check_optional_non_blank(p + ".kind", tool.kind); !r) return r;
    if (tool.trigger_intent) {
      if (auto r = validate_relation_name(p + ".trigger_intent", *tool.trigger_intent); !r) return r;
      if (!tool.trigger_intent->starts_with("intent.")) {
        return std::unexpected(ManifestError::invalid_field(
            p + ".trigger_intent", "'" + *tool.trigger_intent + "' must use the intent.* namespace"));
      }
    }
    if (tool.reads) {
      if (auto r = validate_declared_ref(p + ".reads", *tool.reads, projections, "projection"); !r) return r;
    }
    if (auto r = check_optional_non_blank(p + ".prompt", tool.prompt); !r) return r;
    if (auto r = check_optional_non_blank(p + ".schema", tool.schema); !r) return r;
    for (std::size_t i = 0; i < tool.writes.size(); ++i) {
      const std::string field = p + ".writes[" + std::to_string(i) + "]";
      const std::string& surface = tool.writes[i];
      if (auto r = validate_relay_write_surface(field, surface); !r) return r;
      if (sensor && !surface.starts_with("candidate.")) {
        return std::unexpected(
            ManifestError::invalid_field(field, "sensor write surface '" + surface + "' must use candidate.*"));
      }
      if (!sensor && !surface.starts_with("proposal.")) {
        return std::unexpected(
            ManifestError::invalid_field(field, "proposer write surface '" + surface + "' must use proposal.*"));
      }
    }
    if (auto r = check_relations(p, "contributes_to", tool.contributes_to); !r) return r;
    if (auto r = validate_capability_refs(p, tool.capabilities); !r) return r;
    if (auto r = validate_non_blank_items(p + ".fixtures", tool.fixtures); !r) return r;
  }
  return {};
}

}  // namespace

void TesmarAgentConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  core::json::write_member(w, "description", description);
  core::json::write_member(w, "reads", reads);
  core::json::write_member(w, "write_policy", write_policy);
  core::json::write_member(w, "writes", writes);
  core::json::write_member(w, "contributes_to", contributes_to);
  w.key("interfaces");
  w.begin_object();
  for (const auto& [name, interface] : interfaces) {
    w.key(name);
    interface.write_json(w);
  }
  w.end_object();
  core::json::write_member(w, "sensors", sensors);
  core::json::write_member(w, "proposers", proposers);
  core::json::write_member(w, "capabilities", capabilities);
  core::json::write_member(w, "fixtures", fixtures);
  w.end_object();
}

std::string TesmarAgentConfig::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

void TesmarAgentToolConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  core::json::write_member(w, "description", description);
  w.member("agent", agent);
  core::json::write_member(w, "kind", kind);
  core::json::write_member(w, "trigger_intent", trigger_intent);
  core::json::write_member(w, "reads", reads);
  core::json::write_member(w, "prompt", prompt);
  core::json::write_member(w, "schema", schema);
  core::json::write_member(w, "writes", writes);
  core::json::write_member(w, "contributes_to", contributes_to);
  core::json::write_member(w, "capabilities", capabilities);
  core::json::write_member(w, "fixtures", fixtures);
  w.end_object();
}

std::string TesmarAgentToolConfig::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

FieldResult validate_agent_configs(const TesmarAgents& agents, const TesmarAgentTools& sensors,
                                   const TesmarAgentTools& proposers, const TesmarProjections& projections,
                                   const TesmarWritePolicies& write_policies) {
  for (const auto& [id, agent] : agents) {
    const std::string p = "[agents." + id + "]";
    if (auto r = validate_identifier(p, id); !r) return r;
    if (auto r = check_optional_non_blank(p + ".description", agent.description); !r) return r;
    if (agent.reads) {
      if (auto r = validate_declared_ref(p + ".reads", *agent.reads, projections, "projection"); !r) return r;
    }
    if (agent.write_policy) {
      if (auto r = validate_declared_ref(p + ".write_policy", *agent.write_policy, write_policies, "write policy");
          !r) {
        return r;
      }
    }
    for (std::size_t i = 0; i < agent.writes.size(); ++i) {
      // An agent writes observation kinds or relay relations.
      const std::string field = p + ".writes[" + std::to_string(i) + "]";
      const std::string& entry = agent.writes[i];
      if (entry.starts_with("candidate.") || entry.starts_with("proposal.")) {
        if (auto r = validate_relay_write_surface(field, entry); !r) return r;
      } else if (auto r = validate_observation_kind(field, entry); !r) {
        return r;
      }
    }
    if (auto r = check_relations(p, "contributes_to", agent.contributes_to); !r) return r;
    for (const auto& [name, interface] : agent.interfaces) {
      if (auto r = validate_agent_interface(p, name, interface, projections, write_policies); !r) return r;
    }
    const auto check_members = [&](std::string_view list, const TesmarAgentTools& tools, std::string_view kind,
                                   const std::vector<std::string>& members) -> FieldResult {
      for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string field = p + "." + std::string(list) + "[" + std::to_string(i) + "]";
        if (auto r = validate_declared_ref(field, members[i], tools, kind); !r) return r;
        if (tools.find(members[i])->second.agent != id) {
          return std::unexpected(ManifestError::invalid_field(
              field, std::string(kind) + " '" + members[i] + "' declares a different agent"));
        }
      }
      return {};
    };
    if (auto r = check_members("sensors", sensors, "sensor", agent.sensors); !r) return r;
    if (auto r = check_members("proposers", proposers, "proposer", agent.proposers); !r) return r;
    if (auto r = validate_capability_refs(p, agent.capabilities); !r) return r;
    if (auto r = validate_non_blank_items(p + ".fixtures", agent.fixtures); !r) return r;
  }
  if (auto r = check_tools("sensors", sensors, agents, projections); !r) return r;
  return check_tools("proposers", proposers, agents, projections);
}

}  // namespace tesmar::shell::manifest
