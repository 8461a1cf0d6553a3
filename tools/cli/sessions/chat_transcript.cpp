#include "cli/sessions/chat_transcript.hpp"

#include <algorithm>

#include "cli/serve/evaluator_digest.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/store_access.hpp"
#include "cli/sessions/chat_events.hpp"
#include "cli/sessions/json_fields.hpp"
#include "cli/sessions/session_access.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"
#include "shell/ledger/fact_plane.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::canonical::CanonicalValue;
using core::json::Value;

int role_rank(const std::string& role) {
  if (role == "user") return 0;
  if (role == "assistant") return 1;
  return 2;
}

// A payload member compared with the actor's field: a payload naming the field shows the turn
// only to a request that carries the same value.
bool field_visible(const Value& payload, std::string_view key, const std::optional<std::string>& actor_value) {
  const Value* named = member(payload, key);
  if (!named || !named->is_string()) return true;
  return actor_value && *actor_value == named->as_string();
}

}  // namespace

void ChatTranscriptMessageProjection::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("id", id);
  w.member("role", role);
  w.member("session_id", session_id);
  w.member("message_id", message_id);
  w.member("text", text);
  u64_member(w, "head", head);
  if (observation_id) u64_member(w, "observation_id", *observation_id);
  if (observation_ref) w.member("observation_ref", *observation_ref);
  if (fact_id) w.member("fact_id", *fact_id);
  if (relation) w.member("relation", *relation);
  if (value) w.member("value", *value);
  if (provenance_url) w.member("provenance_url", *provenance_url);
  if (source) w.member("source", *source);
  if (observed_at) w.member("observed_at", *observed_at);
  w.end_object();
}

void AgentChatTranscriptReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("agent_id", agent_id);
  w.member("interface_id", interface_id);
  w.member("session_id", session_id);
  w.member("lineage_id", lineage_id);
  w.member("projection_id", projection_id);
  w.member("output_relation", output_relation);
  w.key("messages");
  w.begin_array();
  for (const auto& m : messages) m.write_json(w);
  w.end_array();
  w.key("assistant_messages");
  w.begin_array();
  for (const auto& m : assistant_messages) m.write_json(w);
  w.end_array();
  w.end_object();
}

std::optional<std::string> chat_transcript_value_string(const Value& value,
                                                        std::initializer_list<std::string_view> keys,
                                                        std::size_t position) {
  if (value.is_object()) {
    for (auto key : keys) {
      if (const Value* m = value.find(key); m && m->is_string()) return m->as_string();
    }
    return std::nullopt;
  }
  if (value.is_array()) {
    if (position >= value.as_array().size()) return std::nullopt;
    const Value& element = value.as_array()[position];
    if (element.is_string()) return element.as_string();
    if (element.is_number()) return core::json::write_compact(element);
    if (element.is_bool()) return std::string(element.as_bool() ? "true" : "false");
  }
  return std::nullopt;
}

ChatTranscriptMessageProjection chat_transcript_message_from_assistant(const ChatAssistantMessageProjection& message,
                                                                       const std::string& session_id) {
  ChatTranscriptMessageProjection out;
  out.id = "assistant:" + message.fact_id;
  out.role = "assistant";
  out.session_id = chat_transcript_value_string(message.value, {"session_id", "session"}, 0).value_or(session_id);
  out.message_id = chat_transcript_value_string(message.value, {"message_id", "id"}, 1).value_or(message.fact_id);
  if (auto text = chat_transcript_value_string(message.value, {"text", "body", "message"}, 2)) {
    out.text = std::move(*text);
  } else {
    std::optional<std::string> last;
    if (message.value.is_array()) {
      for (const auto& e : message.value.as_array()) {
        if (e.is_string()) last = e.as_string();
      }
    }
    out.text = last ? *last : core::json::write_compact(message.value);
  }
  out.head = message.committed_head;
  out.fact_id = message.fact_id;
  out.relation = message.relation;
  out.value = message.value;
  out.provenance_url = message.provenance_url;
  return out;
}

bool agent_chat_payload_visible_to_actor(const Value& payload, const ProjectionActorContext& actor) {
  const std::optional<std::string> kind =
      actor.actor_kind ? std::optional<std::string>(std::string(serve::actor_kind_text(*actor.actor_kind)))
                       : std::nullopt;
  return field_visible(payload, "actor_id", actor.actor_id) && field_visible(payload, "actor_kind", kind) &&
         field_visible(payload, "tenant_id", actor.tenant_id);
}

std::expected<std::optional<ChatTranscriptMessageProjection>, ServeError> chat_transcript_message_from_user_observation(
    const shell::store::StoredObservation& stored, const TesmarAgentInterfaceConfig& interface,
    const ProjectionActorContext& actor, const std::string& session_id) {
  const auto& o = stored.observation;
  auto payload = core::json::parse(o.payload);
  if (!payload) return std::unexpected(serve::encode_error(core::json::message(payload.error())));
  const Value* session = member(*payload, interface.session_key);
  if (!session) session = member(*payload, "session_id");
  if (!session || !session->is_string() || session->as_string() != session_id) {
    return std::optional<ChatTranscriptMessageProjection>{};
  }
  if (!agent_chat_payload_visible_to_actor(*payload, actor)) return std::optional<ChatTranscriptMessageProjection>{};
  const Value* text = member(*payload, "text");
  if (!text || !text->is_string()) return std::optional<ChatTranscriptMessageProjection>{};
  ChatTranscriptMessageProjection out;
  out.id = "user:" + std::to_string(stored.observation_id);
  out.role = "user";
  out.session_id = session_id;
  const auto message_id = string_member(*payload, "message_id");
  out.message_id = message_id && !core::text::is_blank(*message_id) ? *message_id : o.ref;
  out.text = text->as_string();
  out.head = stored.observation_id;
  out.observation_id = stored.observation_id;
  out.observation_ref = o.ref;
  out.source = o.source;
  out.observed_at = o.observed_at;
  return std::optional(std::move(out));
}

void sort_transcript(std::vector<ChatTranscriptMessageProjection>& messages) {
  std::stable_sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) {
    if (a.head != b.head) return a.head < b.head;
    if (role_rank(a.role) != role_rank(b.role)) return role_rank(a.role) < role_rank(b.role);
    return a.id < b.id;
  });
}

std::expected<std::vector<ChatTranscriptMessageProjection>, ServeError> projected_agent_chat_user_messages(
    const std::filesystem::path& app_dir, const std::string& lineage_id, const TesmarAgentInterfaceConfig& interface,
    const ProjectionActorContext& actor, const std::string& session_id, std::uint64_t head) {
  auto store = serve::open_app_store(app_dir);
  if (!store) return std::unexpected(store.error());
  auto observations = serve::from_store(store->read_lineage(lineage_id));
  if (!observations) return std::unexpected(observations.error());
  std::vector<ChatTranscriptMessageProjection> out;
  for (const auto& o : *observations) {
    if (o.observation.kind != interface.input_observation || o.observation_id > head) continue;
    auto turn = chat_transcript_message_from_user_observation(o, interface, actor, session_id);
    if (!turn) return std::unexpected(turn.error());
    if (*turn) out.push_back(std::move(**turn));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.head != b.head) return a.head < b.head;
    return a.id < b.id;
  });
  return out;
}

bool agent_chat_payload_contains_session(const Value& value, const std::string& session_key,
                                         const std::string& session_id) {
  // An explicit stack: a payload's depth is the client's choice and must not run the native
  // stack out.
  std::vector<const Value*> todo{&value};
  while (!todo.empty()) {
    const Value* v = todo.back();
    todo.pop_back();
    if (v->is_object()) {
      std::vector<const Value*> children;
      for (const auto& [key, child] : v->as_object()) {
        if ((key == session_key || key == "session_id") && child.is_string() && child.as_string() == session_id) {
          return true;
        }
        children.push_back(&child);
      }
      for (auto it = children.rbegin(); it != children.rend(); ++it) todo.push_back(*it);
    } else if (v->is_array()) {
      for (auto it = v->as_array().rbegin(); it != v->as_array().rend(); ++it) todo.push_back(&*it);
    }
  }
  return false;
}

bool relation_value_matches_agent_session(const serve::RelationIndex& index, const std::string& relation,
                                          const CanonicalValue& value, const std::string& session_key,
                                          const std::string& session_id) {
  const CanonicalValue* candidate = nullptr;
  if (value.kind() == CanonicalValue::Kind::Object) {
    for (const std::string& name :
         {session_key, std::string("session_id"), std::string("chat_session_id"), std::string("session")}) {
      const auto it = value.as_object().find(name);
      if (it != value.as_object().end()) {
        candidate = &it->second;
        break;
      }
    }
  } else if (is_list(value)) {
    const auto fields = index.find(relation);
    if (fields == index.end()) return false;
    std::optional<std::size_t> at;
    for (const std::string& name :
         {session_key, std::string("session_id"), std::string("chat_session_id"), std::string("session")}) {
      const auto found = std::find(fields->second.begin(), fields->second.end(), name);
      if (found != fields->second.end()) {
        at = static_cast<std::size_t>(found - fields->second.begin());
        break;
      }
    }
    if (!at || *at >= value.as_array().size()) return false;
    candidate = &value.as_array()[*at];
  }
  if (!candidate || !is_text(*candidate)) return false;
  const std::string_view trimmed = core::text::trim(candidate->as_string());
  return !trimmed.empty() && trimmed == session_id;
}

std::expected<bool, ServeError> agent_chat_record_in_scope_for_session(const shell::store::LineageEventRecord& event,
                                                                       const serve::RelationIndex& index,
                                                                       const TesmarAgentInterfaceConfig& interface,
                                                                       const std::string& session_id) {
  if (event.event_type != "fact.delta") return true;
  const Value* fact = member(event.payload, "fact");
  if (!fact) return true;
  auto record = shell::ledger::FactPlaneEntryRecord::from_json_value(*fact);
  if (!record) return std::unexpected(ServeError{ServeError::InvalidJson{core::json::message(record.error())}});
  if (index.empty()) return true;
  const auto fields = index.find(record->relation);
  if (fields == index.end()) return true;
  const bool has_session_field = std::any_of(fields->second.begin(), fields->second.end(), [&](const std::string& f) {
    return f == interface.session_key || f == "session_id";
  });
  if (!has_session_field) return true;
  return agent_chat_fact_matches_session(*record, index, interface.session_key, session_id);
}

serve::HandlerResult handle_agent_chat_transcript(serve::RequestContext& ctx, const std::string& agent_id,
                                                  const std::string& interface_id, const std::string& raw_session) {
  const auto& app_dir = ctx.state.app_dir;
  auto session_id = validate_agent_chat_session_id(raw_session);
  if (!session_id) return std::unexpected(session_id.error());
  auto resolved = resolve_agent_chat_interface(app_dir, agent_id, interface_id);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& interface = resolved->interface;
  auto actor =
      actor_context_for_agent_chat_session(ctx.request.headers, ctx.state.allow_local_auth_fixture, *session_id);
  if (!actor) return std::unexpected(actor.error());
  auto lineage = agent_interface_lineage_id(interface, *session_id);
  if (!lineage) return std::unexpected(lineage.error());
  if (explicit_cloud_agent_chat_read_selector(app_dir, ctx.query())) {
    return std::unexpected(hosted_road_unavailable("a transcript of a hosted worldview"));
  }
  std::uint64_t head = 0;
  std::optional<std::string> digest;
  {
    auto store = serve::open_app_store(app_dir);
    if (!store) return std::unexpected(store.error());
    auto record = store->lineage(*lineage);
    if (!record) {
      if (cloud_agent_chat_read_selector(app_dir, ctx.query(), std::nullopt)) {
        return std::unexpected(hosted_road_unavailable("a transcript of a hosted worldview"));
      }
      return std::unexpected(serve::store_error(std::move(record.error())));
    }
    head = record->head_observation_id;
    auto chosen = serve::query_evaluator_digest(ctx, *store, *lineage);
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen) return {};
    digest = std::move(*chosen);
  }
  const std::string base = agent_chat_session_base_path(agent_id, interface_id, *session_id);
  AgentChatTranscriptReceipt receipt;
  receipt.agent_id = agent_id;
  receipt.interface_id = interface_id;
  receipt.session_id = *session_id;
  receipt.lineage_id = *lineage;
  receipt.projection_id = interface.projection;
  receipt.output_relation = interface.output_relation;
  auto visible = agent_chat_session_visible(app_dir, *lineage, interface, *actor, *session_id);
  if (!visible) return std::unexpected(visible.error());
  if (*visible) {
    auto assistant = projected_agent_chat_messages(app_dir, *lineage, *digest, interface.projection,
                                                   interface.output_relation, *actor, head, base);
    if (!assistant) return std::unexpected(assistant.error());
    auto users = projected_agent_chat_user_messages(app_dir, *lineage, interface, *actor, *session_id, head);
    if (!users) return std::unexpected(users.error());
    receipt.messages = std::move(*users);
    for (const auto& m : *assistant) receipt.messages.push_back(chat_transcript_message_from_assistant(m, *session_id));
    sort_transcript(receipt.messages);
    receipt.assistant_messages = std::move(*assistant);
  }
  return serve::write_json_response(ctx, 200, receipt);
}

}  // namespace tesmar::cli::sessions
