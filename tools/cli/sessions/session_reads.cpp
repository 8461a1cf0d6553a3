// The auth and lifecycle reads of one session and the catalog of an interface's sessions, all
// built from the session's auth receipt. A worldview id that names a hosted worldview asks for
// the hosted reads, which need the cloud client.
#include <algorithm>
#include <map>

#include "cli/serve/responses.hpp"
#include "cli/serve/store_access.hpp"
#include "cli/sessions/json_fields.hpp"
#include "cli/sessions/session_auth.hpp"
#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::sessions {
namespace {

using serve::HandlerResult;
using serve::RequestContext;

struct AgentSessionSummaryReceipt {
  const AgentSessionAuthReceipt* auth = nullptr;
  void write_json(core::json::Writer& w) const {
    const auto& a = *auth;
    w.begin_object();
    w.member("session_id", a.session_id);
    w.member("lineage_id", a.lineage_id);
    w.member("title", agent_session_title(a.interface_id));
    w.member("detail", a.auth.detail);
    u64_member(w, "latest_head", a.latest_head);
    w.key("target");
    a.target.write_json(w);
    w.key("lifecycle");
    a.lifecycle.write_json(w);
    w.key("authentication");
    a.authentication.write_json(w);
    w.key("auth");
    a.auth.write_json(w);
    w.key("start");
    a.start.write_json(w);
    bool_member(w, "transcript_available", a.transcript_available);
    w.end_object();
  }
};

struct AgentSessionLifecycleReadReceipt {
  const AgentSessionAuthReceipt* auth = nullptr;
  void write_json(core::json::Writer& w) const {
    const auto& a = *auth;
    w.begin_object();
    w.member("agent_id", a.agent_id);
    w.member("interface_id", a.interface_id);
    w.member("session_id", a.session_id);
    w.member("lineage_id", a.lineage_id);
    w.member("target_kind", a.target_kind);
    u64_member(w, "latest_head", a.latest_head);
    w.key("target");
    a.target.write_json(w);
    w.key("lifecycle");
    a.lifecycle.write_json(w);
    w.key("authentication");
    a.authentication.write_json(w);
    w.key("auth");
    a.auth.write_json(w);
    w.key("start");
    a.start.write_json(w);
    w.end_object();
  }
};

struct AgentSessionCatalogReceipt {
  std::string agent_id;
  std::string interface_id;
  AgentSessionTargetReceipt target;
  std::vector<AgentSessionAuthReceipt> sessions;
  void write_json(core::json::Writer& w) const {
    w.begin_object();
    w.member("agent_id", agent_id);
    w.member("interface_id", interface_id);
    w.member("target_kind", target.target_kind);
    w.key("target");
    target.write_json(w);
    w.key("sessions");
    w.begin_array();
    for (const auto& s : sessions) AgentSessionSummaryReceipt{&s}.write_json(w);
    w.end_array();
    w.end_object();
  }
};

// Whether the query names a hosted worldview itself.
bool hosted_read(RequestContext& ctx) {
  return explicit_cloud_agent_chat_read_selector(ctx.state.app_dir, ctx.query()).has_value();
}

// The session a lineage id names under the interface's lineage template.
std::optional<std::string> session_of_lineage(std::string_view template_text, const std::string& lineage_id) {
  const std::string_view t = core::text::trim(template_text);
  if (t.empty()) return std::nullopt;
  constexpr std::string_view kPlaceholder = "{session_id}";
  std::string id;
  if (const auto at = t.find(kPlaceholder); at != std::string_view::npos) {
    const std::string_view prefix = t.substr(0, at);
    const std::string_view suffix = t.substr(at + kPlaceholder.size());
    if (lineage_id.size() < prefix.size() + suffix.size() || !lineage_id.starts_with(prefix) ||
        !lineage_id.ends_with(suffix)) {
      return std::nullopt;
    }
    id = lineage_id.substr(prefix.size(), lineage_id.size() - prefix.size() - suffix.size());
  } else {
    const std::string prefix = t.back() == ':' ? std::string(t) : std::string(t) + ":";
    if (!lineage_id.starts_with(prefix)) return std::nullopt;
    id = lineage_id.substr(prefix.size());
  }
  if (id.empty() || !validate_agent_chat_session_id(id)) return std::nullopt;
  return id;
}

// The session an input observation names, by the session key or "session_id".
std::optional<std::string> session_of_input(const shell::store::Observation& o, const std::string& session_key) {
  auto payload = core::json::parse(o.payload);
  if (!payload) return std::nullopt;
  const core::json::Value* session = member(*payload, session_key);
  if (!session) session = member(*payload, "session_id");
  if (!session || !session->is_string() || !validate_agent_chat_session_id(session->as_string())) return std::nullopt;
  return session->as_string();
}

}  // namespace

HandlerResult handle_agent_session_auth(RequestContext& ctx, const std::string& agent_id,
                                        const std::string& interface_id, const std::string& raw_session) {
  auto session_id = validate_agent_chat_session_id(raw_session);
  if (!session_id) return std::unexpected(session_id.error());
  auto resolved = resolve_agent_interface(ctx.state.app_dir, agent_id, interface_id);
  if (!resolved) return std::unexpected(resolved.error());
  auto actor =
      actor_context_for_agent_chat_session(ctx.request.headers, ctx.state.allow_local_auth_fixture, *session_id);
  if (!actor) return std::unexpected(actor.error());
  if (hosted_read(ctx)) return std::unexpected(hosted_road_unavailable("the auth read of a hosted worldview"));
  auto receipt =
      build_local_agent_session_auth_receipt(ctx.state.app_dir, agent_id, interface_id, *resolved, *actor, *session_id);
  if (!receipt) return std::unexpected(receipt.error());
  return serve::write_json_response(ctx, 200, *receipt);
}

HandlerResult handle_agent_session_lifecycle(RequestContext& ctx, const std::string& agent_id,
                                             const std::string& interface_id, const std::string& raw_session) {
  auto session_id = validate_agent_chat_session_id(raw_session);
  if (!session_id) return std::unexpected(session_id.error());
  auto resolved = resolve_agent_interface(ctx.state.app_dir, agent_id, interface_id);
  if (!resolved) return std::unexpected(resolved.error());
  auto actor =
      actor_context_for_agent_chat_session(ctx.request.headers, ctx.state.allow_local_auth_fixture, *session_id);
  if (!actor) return std::unexpected(actor.error());
  if (hosted_read(ctx)) return std::unexpected(hosted_road_unavailable("the lifecycle read of a hosted worldview"));
  auto receipt =
      build_local_agent_session_auth_receipt(ctx.state.app_dir, agent_id, interface_id, *resolved, *actor, *session_id);
  if (!receipt) return std::unexpected(receipt.error());
  return serve::write_json_response(ctx, 200, AgentSessionLifecycleReadReceipt{&*receipt});
}

HandlerResult handle_agent_session_catalog(RequestContext& ctx, const std::string& agent_id,
                                           const std::string& interface_id) {
  const auto& app_dir = ctx.state.app_dir;
  auto resolved = resolve_agent_interface(app_dir, agent_id, interface_id);
  if (!resolved) return std::unexpected(resolved.error());
  if (hosted_read(ctx)) return std::unexpected(hosted_road_unavailable("the session catalog of a hosted worldview"));
  auto actor = serve::resolve_projection_actor_context(ctx.request.headers, ctx.state.allow_local_auth_fixture);
  if (!actor) return std::unexpected(actor.error());
  const auto& interface = resolved->interface;

  // Session id -> head value; a repeated id keeps the larger head.
  std::map<std::string, std::uint64_t> candidates;
  auto add = [&](const std::string& id, std::uint64_t head) {
    auto [it, inserted] = candidates.emplace(id, head);
    if (!inserted) it->second = std::max(it->second, head);
  };
  {
    auto store = serve::open_app_store(app_dir);
    if (!store) return std::unexpected(store.error());
    if (!session_scoped(interface)) {
      const std::string lineage(core::text::trim(interface.append_target));
      auto record = store->lineage_optional(lineage);
      if (!record) return std::unexpected(serve::store_error(std::move(record.error())));
      if (*record) {
        auto observations = serve::from_store(store->read_lineage(lineage));
        if (!observations) return std::unexpected(observations.error());
        const std::uint64_t head = (*record)->head_observation_id;
        for (const auto& o : *observations) {
          if (interface.session_start) {
            if (auto id = start_observation_session_id_for_actor(o.observation, *interface.session_start, *actor)) {
              add(*id, head);
            }
          } else if (o.observation.kind == interface.input_observation) {
            if (auto id = session_of_input(o.observation, interface.session_key)) add(*id, head);
          }
        }
      }
    } else {
      auto lineages = serve::from_store(store->list_lineages());
      if (!lineages) return std::unexpected(lineages.error());
      for (const auto& l : *lineages) {
        if (auto id = session_of_lineage(interface.append_target, l.lineage_id)) add(*id, l.head_observation_id);
      }
    }
  }
  std::vector<std::pair<std::string, std::uint64_t>> ordered(candidates.begin(), candidates.end());
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  AgentSessionCatalogReceipt catalog;
  catalog.agent_id = agent_id;
  catalog.interface_id = interface_id;
  catalog.target = AgentSessionTargetReceipt{"local_lineage", interface.append_target, std::nullopt, std::nullopt};
  for (const auto& [id, head] : ordered) {
    auto session_actor = *actor;
    auto receipt =
        build_local_agent_session_auth_receipt(app_dir, agent_id, interface_id, *resolved, session_actor, id);
    if (!receipt) return std::unexpected(receipt.error());
    const bool listed = receipt->start.required ? receipt->start.present : receipt->auth.readable;
    if (listed) catalog.sessions.push_back(std::move(*receipt));
  }
  std::stable_sort(catalog.sessions.begin(), catalog.sessions.end(), [](const auto& a, const auto& b) {
    if (a.latest_head != b.latest_head) return a.latest_head > b.latest_head;
    return a.session_id < b.session_id;
  });
  return serve::write_json_response(ctx, 200, catalog);
}

}  // namespace tesmar::cli::sessions
