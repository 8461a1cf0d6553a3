#include "cli/entry/agent_output.hpp"

#include "cli/app/report_json.hpp"

namespace tesmar::cli::entry {
namespace {

std::string list(const std::vector<std::string>& items) {
  return items.empty() ? std::string("none") : app::report_json::joined(items, ", ");
}

template <class Report>
std::string head(std::string_view title, const Report& report) {
  return std::string(title) + " for " + report.app_id + " " + report.app_version + " (package " +
         report.package_digest + ")\n";
}

void agent_lines(std::string& out, const app::AgentInspection& agent) {
  std::vector<std::string> interfaces;
  for (const auto& i : agent.interfaces) interfaces.push_back(i.interface_id);
  out += "- " + agent.agent_id + " (" + agent.agent_digest + ")\n";
  out += "  reads: " + render_optional_digest_ref(agent.reads_projection, agent.reads_projection_digest) + "\n";
  out += "  writes: " + list(agent.writes) + "\n";
  out += "  contributes_to: " + list(agent.contributes_to) + "\n";
  out += "  interfaces: " + list(interfaces) + "\n";
  out += "  enforcement: " + agent.read_boundary + "; " + agent.write_boundary + "; " + agent.relay_boundary + "\n";
}

}  // namespace

std::string render_optional_digest_ref(const std::optional<std::string>& name,
                                       const std::optional<std::string>& digest) {
  if (!name) return "none";
  if (!digest) return *name;
  return *name + " (" + *digest + ")";
}

std::string render_trace_value(const core::canonical::CanonicalValue& value) { return value.to_json(); }

std::string render_trace_facts(const std::vector<app::AgentTraceDerivedFact>& facts) {
  if (facts.empty()) return "none";
  std::string out;
  for (const auto& f : facts) {
    if (!out.empty()) out += ", ";
    out += f.relation + " " + render_trace_value(f.value);
  }
  return out;
}

std::string render_agent_list_report(const app::AgentInspectionReport& report) {
  std::string out = head("Agents", report);
  for (const auto& agent : report.agents) agent_lines(out, agent);
  if (report.agents.empty()) out += "No agents declared.\n";
  return out;
}

std::string render_agent_inspect_report(const app::AgentInspectReport& report) {
  std::string out = head("Agents", report);
  agent_lines(out, report.agent);
  if (!report.sensors.empty()) {
    out += "Sensors\n";
    for (const auto& s : report.sensors) {
      out += "- " + s.tool_id + " reads " + render_optional_digest_ref(s.reads_projection, s.reads_projection_digest) +
             " writes " + list(s.writes) + " contributes_to " + list(s.contributes_to) + "\n";
    }
  }
  if (!report.proposers.empty()) {
    out += "Proposers\n";
    for (const auto& p : report.proposers) {
      out += "- " + p.tool_id + " trigger " + p.trigger_intent.value_or("manual") + " reads " +
             render_optional_digest_ref(p.reads_projection, p.reads_projection_digest) + " writes " + list(p.writes) +
             " contributes_to " + list(p.contributes_to) + "\n";
    }
  }
  return out;
}

std::string render_agent_trace_report(const app::AgentTraceReport& report) {
  const auto& s = report.summary;
  std::string out = "Agent traces for " + report.app_id + " " + report.app_version + " (" +
                    (report.fixture ? "fixture " + *report.fixture : "lineage " + report.lineage_id) + ")\n";
  out += "Summary: " + std::to_string(s.entry_count) + " entries, " + std::to_string(s.accepted_count) + " accepted, " +
         std::to_string(s.rejected_or_pending_count) + " rejected_or_pending, " + std::to_string(s.admitted_count) +
         " admitted, " + std::to_string(s.ratified_no_intent_count) + " ratified_no_intent, " +
         std::to_string(s.unratified_count) + " unratified\n";
  for (const auto& e : report.entries) {
    std::vector<std::string> refs;
    for (const auto& o : e.source_observations) refs.push_back(o.observation_ref);
    out += "- " + e.tool_type + " " + e.agent_id + "." + e.tool_id + " -> " + e.status + " [" +
           e.reads_projection.value_or("no projection") + "]\n";
    out += "  relay: " + e.relay_relation + " " + render_trace_value(e.relay_value) + "\n";
    out += "  accepted: " + render_trace_facts(e.accepted) + "\n";
    out += "  intents: " + render_trace_facts(e.intents) + "\n";
    out += "  observations: " + list(refs) + "\n";
    out += "  actors: " + list(e.actor_kinds) + "\n";
  }
  if (report.entries.empty()) out += "No matching relay traces.\n";
  return out;
}

std::string render_agent_interface_report(const app::AgentInterfaceInspectionReport& report) {
  std::string out = head("Agent interfaces", report);
  for (const auto& i : report.interfaces) {
    out += "- " + i.agent_id + "." + i.interface_id + " [" + i.interface_type + "]\n";
    out += "  lineage: " + i.lineage_policy + " via " + i.append_target + "\n";
    out += "  input: " + i.input_observation + " -> output: " + i.output_relation + "\n";
    out += "  projection: " + render_optional_digest_ref(i.projection, i.projection_digest) + "\n";
    out += "  write_policy: " + i.write_policy.value_or("none") + "\n";
    out += "  enforcement: " + i.append_boundary + "; " + i.read_boundary + "; " + i.output_boundary + "\n";
  }
  if (report.interfaces.empty()) out += "No agent interfaces declared.\n";
  return out;
}

std::string render_projection_report(const app::ProjectionInspectionReport& report) {
  std::string out = head("Projections", report);
  for (const auto& p : report.projections) {
    std::vector<std::string> relations;
    for (const auto& r : p.relations) relations.push_back(r.relation);
    std::vector<std::string> events;
    for (const auto& r : p.event_overrides) events.push_back(r.relation);
    out += "- " + p.projection_id + " (" + p.projection_digest + ")\n";
    out +=
        "  source: lineage=" + p.source.lineage + " evaluator=" + p.source.evaluator + " head=" + p.source.head + "\n";
    out += "  relations: " + app::report_json::joined(relations, ", ") + "\n";
    out +=
        "  events: " + (events.empty() ? std::string("inherits read policy") : app::report_json::joined(events, ", ")) +
        "\n";
    out += "  provenance: " + p.provenance + " redaction: " + p.redaction.value_or("none") + "\n";
    out += "  enforcement: " + std::string(app::kProjectionApiReadsBoundary) + "; " +
           std::string(app::kProjectionEventStreamsBoundary) + "; " + std::string(app::kProjectionProvenanceBoundary) +
           "\n";
  }
  if (report.projections.empty()) out += "No projections declared.\n";
  return out;
}

}  // namespace tesmar::cli::entry
