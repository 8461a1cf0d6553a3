#include "cli/app/agent_interface_inspection.hpp"

#include "cli/app/artifact_files.hpp"
#include "cli/app/report_json.hpp"
#include "cli/app/run_projection.hpp"

namespace tesmar::cli::app {
namespace {

namespace manifest = shell::manifest;
using report_json::boolean;
using report_json::optional_record;
using report_json::optional_text;
using report_json::records;
using report_json::texts;

void enforcement(core::json::Writer& w, std::initializer_list<std::pair<std::string_view, const std::string*>> items) {
  w.key("enforcement");
  w.begin_object();
  for (const auto& [key, text] : items) w.member(key, *text);
  w.end_object();
}

AgentInterfaceInspectionReport empty_report(const AppSnapshot& snapshot) {
  const auto& m = snapshot.manifest.manifest();
  AgentInterfaceInspectionReport report;
  report.app_id = m.app_id;
  report.app_version = m.app_version;
  report.evaluator_digest = snapshot.evaluator_digest;
  report.package_digest = snapshot.package_digest;
  return report;
}

AppCommandError agent_not_declared(const std::string& agent_id) {
  return coded(CommandErrorCode::AgentInvalid, "agent '" + agent_id + "' is not declared");
}

}  // namespace

void AgentInterfaceSessionStartPayloadBindingInspection::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("field", field);
  w.member("value", value);
  boolean(w, "optional", optional);
  w.end_object();
}

void AgentInterfaceSessionStartIdempotencyInspection::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("mode", mode);
  texts(w, "key_fields", key_fields);
  w.end_object();
}

void AgentInterfaceSessionStartInspection::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("observation_kind", observation_kind);
  w.member("append_target", append_target);
  boolean(w, "create_lineage", create_lineage);
  w.member("source", source);
  texts(w, "required_actor_context", required_actor_context);
  records(w, "payload_bindings", payload_bindings);
  optional_text(w, "start_write_policy", start_write_policy);
  optional_record(w, "idempotency", idempotency);
  enforcement(w, {{"actor_context_boundary", &actor_context_boundary},
                  {"append_boundary", &append_boundary},
                  {"policy_boundary", &policy_boundary},
                  {"idempotency_boundary", &idempotency_boundary}});
  w.end_object();
}

void AgentInterfaceSessionAuthenticationInspection::write_json(core::json::Writer& w) const {
  w.begin_object();
  boolean(w, "required", required);
  optional_text(w, "relation", relation);
  texts(w, "args", args);
  optional_text(w, "projection", projection);
  optional_text(w, "projection_digest", projection_digest);
  boolean(w, "allow_unauthenticated_read", allow_unauthenticated_read);
  enforcement(w, {{"authentication_boundary", &authentication_boundary}, {"account_boundary", &account_boundary}});
  w.end_object();
}

void AgentInterfaceSessionLifecycleStateInspection::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("state", state);
  w.member("relation", relation);
  texts(w, "args", args);
  w.end_object();
}

void AgentInterfaceSessionLifecycleInspection::write_json(core::json::Writer& w) const {
  static const std::string kLifecycleBoundary =
      "lifecycle is derived from declared observations and facts, not UI state";
  static const std::string kAuthorizationBoundary =
      "lifecycle state is reported separately from readable and sendable authorization";
  w.begin_object();
  records(w, "states", states);
  // The order in which a session's states win when several hold at once.
  texts(w, "precedence", {"revoked", "ended", "paused", "active"});
  enforcement(w, {{"lifecycle_boundary", &kLifecycleBoundary}, {"authorization_boundary", &kAuthorizationBoundary}});
  w.end_object();
}

void AgentInterfaceSessionTimelineInspection::write_json(core::json::Writer& w) const {
  w.begin_object();
  optional_text(w, "projection", projection);
  w.member("effective_projection", effective_projection);
  w.member("projection_digest", projection_digest);
  texts(w, "activity_relations", activity_relations);
  enforcement(w, {{"timeline_boundary", &timeline_boundary}});
  w.end_object();
}

void AgentInterfaceInspection::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("agent_id", agent_id);
  w.member("interface_id", interface_id);
  w.member("interface_digest", interface_digest);
  w.member("interface_type", interface_type);
  w.member("append_target", append_target);
  w.member("lineage_policy", lineage_policy);
  optional_record(w, "fork_source", fork_source);
  w.member("session_key", session_key);
  w.member("input_observation", input_observation);
  w.member("output_relation", output_relation);
  optional_text(w, "terminal_predicate", terminal_predicate);
  texts(w, "terminal_key", terminal_key);
  w.member("projection", projection);
  w.member("projection_digest", projection_digest);
  optional_text(w, "write_policy", write_policy);
  optional_record(w, "session_start", session_start);
  optional_record(w, "session_authentication", session_authentication);
  optional_record(w, "session_lifecycle", session_lifecycle);
  optional_record(w, "session_timeline", session_timeline);
  w.member("run", run);
  optional_text(w, "streaming", streaming);
  enforcement(w, {{"append_boundary", &append_boundary},
                  {"read_boundary", &read_boundary},
                  {"session_scope", &session_scope},
                  {"output_boundary", &output_boundary}});
  w.end_object();
}

void AgentInterfaceInspectionReport::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("app_id", app_id);
  w.member("app_version", app_version);
  w.member("evaluator_digest", evaluator_digest);
  w.member("package_digest", package_digest);
  records(w, "interfaces", interfaces);
  w.end_object();
}

std::expected<std::string, AppCommandError> declared_projection_digest(const AppSnapshot& snapshot,
                                                                       const std::string& projection) {
  const auto& projections = snapshot.manifest.manifest().projections;
  const auto it = projections.find(projection);
  if (it == projections.end()) {
    return std::unexpected(
        coded(CommandErrorCode::ProjectionInvalid, "projection '" + projection + "' is not declared"));
  }
  return run_projection_digest(it->first, it->second);
}

AgentInterfaceSessionStartInspection inspect_agent_interface_session_start(
    const manifest::TesmarAgentInterfaceSessionStartConfig& config) {
  AgentInterfaceSessionStartInspection out;
  out.observation_kind = config.observation_kind;
  out.append_target = config.append_target;
  out.create_lineage = config.create_lineage;
  out.source = config.source;
  out.required_actor_context = config.required_actor_context;
  for (const auto& b : config.payload_bindings) out.payload_bindings.push_back({b.field, b.value, b.optional});
  out.start_write_policy = config.start_write_policy;
  if (config.idempotency) {
    out.idempotency = AgentInterfaceSessionStartIdempotencyInspection{std::string(label(config.idempotency->mode)),
                                                                      config.idempotency->key_fields};
  }
  out.actor_context_boundary =
      "requires trusted actor context fields: " + report_json::joined(config.required_actor_context, ", ");
  out.append_boundary = "records '" + config.observation_kind + "' observations to '" + config.append_target + "'";
  out.policy_boundary = config.start_write_policy
                            ? "start_write_policy '" + *config.start_write_policy + "' is evaluated before append"
                            : std::string("no start_write_policy declared");
  out.idempotency_boundary = out.idempotency ? out.idempotency->mode + " idempotency over " +
                                                   report_json::joined(out.idempotency->key_fields, ", ")
                                             : std::string("no session_start idempotency declared");
  return out;
}

AgentInterfaceSessionLifecycleInspection inspect_agent_interface_session_lifecycle(
    const std::vector<manifest::TesmarAgentInterfaceSessionLifecycleStateConfig>& states) {
  AgentInterfaceSessionLifecycleInspection out;
  for (const auto& s : states) out.states.push_back({std::string(label(s.state)), s.relation, s.args});
  return out;
}

std::expected<AgentInterfaceInspection, AppCommandError> inspect_agent_interface(
    const AppSnapshot& snapshot, const std::string& agent_id, const std::string& interface_id,
    const manifest::TesmarAgentInterfaceConfig& config) {
  AgentInterfaceInspection out;
  auto projection_digest = declared_projection_digest(snapshot, config.projection);
  if (!projection_digest) return std::unexpected(std::move(projection_digest.error()));
  out.projection_digest = std::move(*projection_digest);

  if (config.session_timeline) {
    AgentInterfaceSessionTimelineInspection timeline;
    timeline.projection = config.session_timeline->projection;
    timeline.effective_projection = config.session_timeline->projection.value_or(config.projection);
    auto digest = declared_projection_digest(snapshot, timeline.effective_projection);
    if (!digest) return std::unexpected(std::move(digest.error()));
    timeline.projection_digest = std::move(*digest);
    timeline.activity_relations = config.session_timeline->activity_relations;
    timeline.timeline_boundary =
        "session timeline rows are read through projection '" + timeline.effective_projection + "'";
    out.session_timeline = std::move(timeline);
  }

  out.agent_id = agent_id;
  out.interface_id = interface_id;
  // The agent and interface names are part of the digested text, so two identical
  // declarations under different names never share a digest.
  core::json::Writer w;
  w.begin_array();
  w.string(agent_id + "." + interface_id);
  config.write_json(w);
  w.end_array();
  out.interface_digest = hash_prefixed_bytes("agent_interface_declaration", w.take_text());

  out.interface_type = std::string(label(config.type));
  out.lineage_policy = std::string(label(config.lineage_policy));
  if (config.fork_source) out.fork_source = projection_source_inspection(*config.fork_source);
  out.append_target = config.append_target;
  out.session_key = config.session_key;
  out.input_observation = config.input_observation;
  out.output_relation = config.output_relation;
  out.terminal_predicate = config.terminal_predicate;
  out.terminal_key = config.terminal_key;
  out.projection = config.projection;
  out.write_policy = config.write_policy;
  if (config.session_start) out.session_start = inspect_agent_interface_session_start(*config.session_start);

  if (const auto& auth = config.session_authentication) {
    AgentInterfaceSessionAuthenticationInspection a;
    if (auth->projection) {
      auto digest = declared_projection_digest(snapshot, *auth->projection);
      if (!digest) return std::unexpected(std::move(digest.error()));
      a.projection_digest = std::move(*digest);
    }
    a.required = auth->required;
    a.relation = auth->relation;
    a.args = auth->args;
    a.projection = auth->projection;
    a.allow_unauthenticated_read = auth->allow_unauthenticated_read;
    a.authentication_boundary = auth->relation ? "requires session authentication evidence relation '" +
                                                     *auth->relation + "' over " + report_json::joined(auth->args, ", ")
                                               : "requires session authentication through projection '" +
                                                     auth->projection.value_or("undeclared_projection") + "'";
    a.account_boundary = "account login authorizes runtime access only; it is not agent-session evidence";
    out.session_authentication = std::move(a);
  }
  if (config.session_lifecycle) {
    out.session_lifecycle = inspect_agent_interface_session_lifecycle(config.session_lifecycle->states);
  }
  out.run = std::string(label(config.run));
  if (config.streaming) out.streaming = std::string(label(*config.streaming));

  out.append_boundary = "appends '" + config.input_observation + "' observations to '" + config.append_target + "'";
  out.read_boundary = "returns facts from projection '" + config.projection + "'";
  out.session_scope = "session key '" + config.session_key + "' with " + out.lineage_policy + " lineage policy";
  out.output_boundary = "assistant output is ontology-ratified relation '" + config.output_relation + "'";
  return out;
}

std::expected<AgentInterfaceInspectionReport, AppCommandError> agent_interface_list_report(
    const AppSnapshot& snapshot, const std::optional<std::string>& agent_id) {
  const auto& agents = snapshot.manifest.manifest().agents;
  auto report = empty_report(snapshot);
  for (const auto& [id, agent] : agents) {
    if (agent_id && *agent_id != id) continue;
    for (const auto& [name, config] : agent.interfaces) {
      auto inspection = inspect_agent_interface(snapshot, id, name, config);
      if (!inspection) return std::unexpected(std::move(inspection.error()));
      report.interfaces.push_back(std::move(*inspection));
    }
  }
  if (agent_id && !agents.contains(*agent_id)) return std::unexpected(agent_not_declared(*agent_id));
  return report;
}

std::expected<AgentInterfaceInspectionReport, AppCommandError> agent_interface_inspect_report(
    const AppSnapshot& snapshot, const std::string& agent_id, const std::string& interface_id) {
  const auto& agents = snapshot.manifest.manifest().agents;
  const auto agent = agents.find(agent_id);
  if (agent == agents.end()) return std::unexpected(agent_not_declared(agent_id));
  const auto interface = agent->second.interfaces.find(interface_id);
  if (interface == agent->second.interfaces.end()) {
    return std::unexpected(coded(CommandErrorCode::AgentInvalid,
                                 "agent '" + agent_id + "' interface '" + interface_id + "' is not declared"));
  }
  auto inspection = inspect_agent_interface(snapshot, agent_id, interface_id, interface->second);
  if (!inspection) return std::unexpected(std::move(inspection.error()));
  auto report = empty_report(snapshot);
  report.interfaces.push_back(std::move(*inspection));
  return report;
}

std::expected<AgentInterfaceInspectionReport, AppCommandError> execute_agent_interface_list_command(
    const std::filesystem::path& start, const std::optional<std::string>& agent_id) {
  auto snapshot = AppSnapshot::load_with_redaction_mode(start, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return agent_interface_list_report(*snapshot, agent_id);
}

std::expected<AgentInterfaceInspectionReport, AppCommandError> execute_agent_interface_inspect_command(
    const std::filesystem::path& start, const std::string& agent_id, const std::string& interface_id) {
  auto snapshot = AppSnapshot::load_with_redaction_mode(start, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return agent_interface_inspect_report(*snapshot, agent_id, interface_id);
}

}  // namespace tesmar::cli::app
