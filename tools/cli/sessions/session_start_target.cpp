#include "cli/sessions/session_start_target.hpp"

#include <set>

#include "cli/workbench/scenario_target.hpp"
#include "cli/workbench/worldview_selector.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::json::Object;
using core::json::Value;

std::string default_target_id(const SessionValues& ids) {
  return "agent-session-start:" + ids.agent_id + ":" + ids.interface_id + ":" + ids.session_id;
}

Value warning(std::string_view code, std::string_view message) {
  Object w;
  w.emplace("code", std::string(code));
  w.emplace("message", std::string(message));
  w.emplace("severity", "warning");
  return Value(std::move(w));
}

}  // namespace

std::expected<Value, ServeError> agent_session_start_observation_target(
    const std::optional<std::uint64_t>& expected_head, const std::filesystem::path& app_dir, const SessionValues& ids,
    const shell::manifest::TesmarAgentInterfaceSessionStartConfig& start, const Value* target,
    const std::optional<std::string>& derived_scenario_path) {
  Value out;
  if (target) {
    if (!target->is_object()) return std::unexpected(agent_interface_invalid("session_start target must be an object"));
    out = *target;
  } else {
    Object built;
    built.emplace("target_id", default_target_id(ids));
    built.emplace("target_kind", "local_lineage");
    built.emplace("lineage_id", ids.lineage_id);
    built.emplace("create_lineage", start.create_lineage);
    out = Value(std::move(built));
  }
  const auto scenario = workbench::scenario_target_path_from_json(out);
  const std::string kind = agent_session_start_target_kind(&out);
  auto& object = out.as_object();
  if (object.find("target_kind") == object.end()) object.emplace("target_kind", kind);
  if (object.find("target_id") == object.end()) object.emplace("target_id", default_target_id(ids));
  if (expected_head && object.find("current_observation_head") == object.end()) {
    object.emplace("current_observation_head", *expected_head);
  }
  if (kind == "scenario_file") {
    if (derived_scenario_path) object.insert_or_assign("derived_scenario_path", *derived_scenario_path);
    if (object.find("lineage_id") == object.end() && scenario) {
      object.emplace("lineage_id", workbench::scenario_lineage_id_for_scenario_path(app_dir, *scenario));
    }
  } else if (kind == "local_lineage") {
    object.insert_or_assign("lineage_id", ids.lineage_id);
    object.insert_or_assign("create_lineage", start.create_lineage);
  } else if (kind == "cloud_lineage") {
    const auto lineage = object.find("lineage_id");
    if (lineage == object.end() || !lineage->second.is_string() || core::text::is_blank(lineage->second.as_string())) {
      return std::unexpected(agent_interface_invalid("cloud_lineage session_start target requires lineage_id"));
    }
  } else {
    return std::unexpected(agent_interface_invalid("session_start target_kind '" + kind +
                                                   "' is not supported by the local Studio runtime"));
  }
  return out;
}

Value agent_session_start_append_admission_preview_request(const Value& target, Value request) {
  const std::string kind = agent_session_start_target_kind(&target);
  if (!request.is_object()) return request;
  auto& object = request.as_object();
  const auto member = object.find("target");
  if (member == object.end() || !member->second.is_object()) return request;
  auto& t = member->second.as_object();
  if (kind == "scenario_file") {
    t.erase("current_observation_head");
    t.erase("expected_head");
  } else if (kind == "cloud_lineage") {
    t.insert_or_assign("target_kind", "local_lineage");
    t.insert_or_assign("create_lineage", true);
    t.erase("current_observation_head");
    t.erase("expected_head");
    t.erase("writability");
  }
  return request;
}

Value session_start_denied_receipt(const SessionValues& ids, const TesmarAgentInterfaceConfig& interface,
                                   const std::string& actor_context_digest, std::string_view reason) {
  const std::string base = agent_chat_session_base_path(ids.agent_id, ids.interface_id, ids.session_id);
  Object links;
  links.emplace("events_url", base + "/events?since=head:0");
  links.emplace("messages_url", base + "/messages");
  links.emplace("transcript_url", base + "/transcript");
  Object projection;
  projection.emplace("projection_id", interface.projection);
  Object receipt;
  receipt.emplace("actor_context_digest", actor_context_digest);
  receipt.emplace("agent_id", ids.agent_id);
  receipt.emplace("append_receipt", Value());
  receipt.emplace("interface_id", ids.interface_id);
  receipt.emplace("lineage_id", ids.lineage_id);
  receipt.emplace("links", Value(std::move(links)));
  receipt.emplace("projection", Value(std::move(projection)));
  receipt.emplace("reason", std::string(reason));
  receipt.emplace("session_id", ids.session_id);
  receipt.emplace("started", false);
  return Value(std::move(receipt));
}

std::vector<Value> session_start_preview_warnings(serve::ActorContextSource source,
                                                  const std::vector<Value>& diagnostics) {
  std::vector<Value> out;
  std::set<std::string> given;
  if (source == serve::ActorContextSource::LocalAuthFixture) {
    out.push_back(warning("session_start.local_fixture_actor_context", "Preview used local fixture actor context."));
  }
  for (const auto& d : diagnostics) {
    const Value* code = d.is_object() ? d.find("code") : nullptr;
    if (!code || !code->is_string()) continue;
    const std::string& c = code->as_string();
    if (c.find("stale") != std::string::npos && given.insert("stale").second) {
      out.push_back(warning("session_start.authority_stale",
                            "Session start preview observed a stale target or authority diagnostic."));
    } else if ((c.find("not_found") != std::string::npos || c.find("unavailable") != std::string::npos) &&
               given.insert("unavailable").second) {
      out.push_back(warning("session_start.authority_unavailable",
                            "Session start preview could not reach every authority surface."));
    }
  }
  return out;
}

}  // namespace tesmar::cli::sessions
