#include "cli/app/agent_inspection.hpp"

#include "cli/app/artifact_files.hpp"
#include "cli/app/report_json.hpp"

namespace tesmar::cli::app {
namespace {

namespace manifest = shell::manifest;
using report_json::optional_text;
using report_json::records;
using report_json::texts;

// A declaration digest: the domain-framed compact JSON array of the key and the declaration as
// the manifest writes it, so equal declarations under different keys still differ.
template <class Declaration>
std::string declaration_digest(std::string_view domain, const std::string& key, const Declaration& declaration) {
  core::json::Writer w;
  w.begin_array();
  w.string(key);
  declaration.write_json(w);
  w.end_array();
  return hash_prefixed_bytes(domain, w.take_text());
}

// Both fields stay null without a projection; a named one must be declared.
std::expected<void, AppCommandError> resolve_reads(const AppSnapshot& snapshot, const std::optional<std::string>& reads,
                                                   std::optional<std::string>& projection,
                                                   std::optional<std::string>& digest) {
  if (!reads) return {};
  projection = *reads;
  auto d = declared_projection_digest(snapshot, *reads);
  if (!d) return std::unexpected(std::move(d.error()));
  digest = std::move(*d);
  return {};
}

template <class Report>
void fill_identity(Report& report, const AppSnapshot& snapshot) {
  const auto& m = snapshot.manifest.manifest();
  report.app_id = m.app_id;
  report.app_version = m.app_version;
  report.evaluator_digest = snapshot.evaluator_digest;
  report.package_digest = snapshot.package_digest;
}

template <class Report>
void write_identity(core::json::Writer& w, const Report& report) {
  w.member("app_id", report.app_id);
  w.member("app_version", report.app_version);
  w.member("evaluator_digest", report.evaluator_digest);
  w.member("package_digest", report.package_digest);
}

}  // namespace

void AgentInspection::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("agent_id", agent_id);
  w.member("agent_digest", agent_digest);
  optional_text(w, "description", description);
  optional_text(w, "reads_projection", reads_projection);
  optional_text(w, "reads_projection_digest", reads_projection_digest);
  optional_text(w, "write_policy", write_policy);
  texts(w, "writes", writes);
  texts(w, "contributes_to", contributes_to);
  texts(w, "capabilities", capabilities);
  texts(w, "fixtures", fixtures);
  texts(w, "sensors", sensors);
  texts(w, "proposers", proposers);
  records(w, "interfaces", interfaces);
  w.key("enforcement");
  w.begin_object();
  w.member("read_boundary", read_boundary);
  w.member("write_boundary", write_boundary);
  w.member("relay_boundary", relay_boundary);
  w.member("provenance_identity", provenance_identity);
  w.end_object();
  w.end_object();
}

void AgentToolInspection::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("tool_id", tool_id);
  w.member("tool_type", tool_type);
  w.member("tool_digest", tool_digest);
  w.member("agent_id", agent_id);
  optional_text(w, "kind", kind);
  optional_text(w, "trigger_intent", trigger_intent);
  optional_text(w, "reads_projection", reads_projection);
  optional_text(w, "reads_projection_digest", reads_projection_digest);
  optional_text(w, "prompt", prompt);
  optional_text(w, "schema", schema);
  texts(w, "writes", writes);
  texts(w, "contributes_to", contributes_to);
  texts(w, "capabilities", capabilities);
  texts(w, "fixtures", fixtures);
  w.key("enforcement");
  w.begin_object();
  w.member("read_boundary", read_boundary);
  w.member("relay_namespace", relay_namespace);
  w.member("contributes_to_boundary", contributes_to_boundary);
  w.end_object();
  w.end_object();
}

void AgentInspectionReport::write_json(core::json::Writer& w) const {
  w.begin_object();
  write_identity(w, *this);
  records(w, "agents", agents);
  w.end_object();
}

void AgentInspectReport::write_json(core::json::Writer& w) const {
  w.begin_object();
  write_identity(w, *this);
  w.key("agent");
  agent.write_json(w);
  records(w, "sensors", sensors);
  records(w, "proposers", proposers);
  w.end_object();
}

bool tool_writes_cover_relation(const std::vector<std::string>& writes, const std::string& relation) {
  for (const auto& pattern : writes) {
    if (pattern == relation) return true;
    if (pattern.size() < 2 || !pattern.ends_with(".*")) continue;
    const std::string_view stem(pattern.data(), pattern.size() - 2);
    if (relation == stem) return true;
    if (relation.size() > stem.size() && relation.starts_with(stem) && relation[stem.size()] == '.') return true;
  }
  return false;
}

std::expected<AgentInspection, AppCommandError> inspect_agent(const AppSnapshot& snapshot,
                                                              const std::string& agent_id) {
  const auto& agents = snapshot.manifest.manifest().agents;
  const auto it = agents.find(agent_id);
  if (it == agents.end()) {
    return std::unexpected(coded(CommandErrorCode::AgentInvalid, "agent '" + agent_id + "' is not declared"));
  }
  const auto& agent = it->second;
  AgentInspection out;
  for (const auto& [name, config] : agent.interfaces) {
    auto inspection = inspect_agent_interface(snapshot, agent_id, name, config);
    if (!inspection) return std::unexpected(std::move(inspection.error()));
    out.interfaces.push_back(std::move(*inspection));
  }
  out.agent_id = agent_id;
  out.agent_digest = declaration_digest("agent_declaration", agent_id, agent);
  out.description = agent.description;
  if (auto r = resolve_reads(snapshot, agent.reads, out.reads_projection, out.reads_projection_digest); !r) {
    return std::unexpected(std::move(r.error()));
  }
  out.write_policy = agent.write_policy;
  out.writes = agent.writes;
  out.contributes_to = agent.contributes_to;
  out.capabilities = agent.capabilities;
  out.fixtures = agent.fixtures;
  out.sensors = agent.sensors;
  out.proposers = agent.proposers;
  out.read_boundary =
      agent.reads ? "authorized projection '" + *agent.reads + "'" : std::string("no projection declared");
  out.write_boundary = agent.write_policy ? "pre-append write policy '" + *agent.write_policy + "'"
                                          : std::string("no direct append policy declared");
  out.relay_boundary = "candidate.* sensors and proposal.* proposers are manifest-validated";
  out.provenance_identity = "agent_id '" + agent_id + "' is stable provenance identity";
  return out;
}

std::expected<AgentToolInspection, AppCommandError> inspect_agent_tool(const AppSnapshot& snapshot,
                                                                       const std::string& tool_type,
                                                                       const std::string& tool_id,
                                                                       const manifest::TesmarAgentToolConfig& tool) {
  AgentToolInspection out;
  out.tool_id = tool_id;
  out.tool_type = tool_type;
  out.tool_digest = declaration_digest(tool_type + "_declaration", tool_id, tool);
  out.agent_id = tool.agent;
  out.kind = tool.kind;
  out.trigger_intent = tool.trigger_intent;
  if (auto r = resolve_reads(snapshot, tool.reads, out.reads_projection, out.reads_projection_digest); !r) {
    return std::unexpected(std::move(r.error()));
  }
  out.prompt = tool.prompt;
  out.schema = tool.schema;
  out.writes = tool.writes;
  out.contributes_to = tool.contributes_to;
  out.capabilities = tool.capabilities;
  out.fixtures = tool.fixtures;
  out.read_boundary =
      tool.reads ? "authorized projection '" + *tool.reads + "'" : std::string("inherits no projection by declaration");
  out.relay_namespace =
      tool_type == "sensor" ? "writes must stay under candidate.*" : "writes must stay under proposal.*";
  out.contributes_to_boundary = "contributes_to names accepted facts derived by ontology";
  return out;
}

std::expected<AgentInspectionReport, AppCommandError> agent_inspection_report(const AppSnapshot& snapshot) {
  AgentInspectionReport report;
  fill_identity(report, snapshot);
  for (const auto& [agent_id, agent] : snapshot.manifest.manifest().agents) {
    auto inspection = inspect_agent(snapshot, agent_id);
    if (!inspection) return std::unexpected(std::move(inspection.error()));
    report.agents.push_back(std::move(*inspection));
  }
  return report;
}

std::expected<AgentInspectReport, AppCommandError> agent_inspect_report(const AppSnapshot& snapshot,
                                                                        const std::string& agent_id) {
  AgentInspectReport report;
  auto agent = inspect_agent(snapshot, agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  report.agent = std::move(*agent);
  const auto& m = snapshot.manifest.manifest();
  for (const auto& [tool_type, table, out] :
       {std::tuple{"sensor", &m.sensors, &report.sensors}, std::tuple{"proposer", &m.proposers, &report.proposers}}) {
    for (const auto& [tool_id, tool] : *table) {
      if (tool.agent != agent_id) continue;
      auto inspection = inspect_agent_tool(snapshot, tool_type, tool_id, tool);
      if (!inspection) return std::unexpected(std::move(inspection.error()));
      out->push_back(std::move(*inspection));
    }
  }
  fill_identity(report, snapshot);
  return report;
}

std::expected<AgentInspectionReport, AppCommandError> execute_agent_list_command(const std::filesystem::path& start) {
  auto snapshot = AppSnapshot::load_with_redaction_mode(start, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return agent_inspection_report(*snapshot);
}

std::expected<AgentInspectReport, AppCommandError> execute_agent_inspect_command(const std::filesystem::path& start,
                                                                                 const std::string& agent_id) {
  auto snapshot = AppSnapshot::load_with_redaction_mode(start, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return agent_inspect_report(*snapshot, agent_id);
}

}  // namespace tesmar::cli::app
