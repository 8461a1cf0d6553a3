#include "cli/sessions/chat_events.hpp"

#include <algorithm>

#include "cli/serve/request_params.hpp"
#include "cli/sessions/json_fields.hpp"
#include "cli/sessions/timeline_texts.hpp"
#include "cli/workbench/checkpoint_state.hpp"
#include "core/json/reader.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::json::Object;
using core::json::Value;
using shell::evaluator::CheckpointAtomBatch;

constexpr std::string_view kUnratified =
    "raw provider output is unratified UX data until the ontology derives the chat output relation";

const Value* at_pointer(const Value& v, std::initializer_list<std::string_view> path) {
  const Value* cur = &v;
  for (auto key : path) {
    cur = member(*cur, key);
    if (!cur) return nullptr;
  }
  return cur;
}

std::optional<std::string> trimmed_param(const http::QueryParams* query, std::string_view name) {
  if (!query) return std::nullopt;
  const auto it = query->find(name);
  if (it == query->end()) return std::nullopt;
  const std::string_view t = core::text::trim(it->second);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool batch_in_scope(const AgentChatEventScope& scope, const CheckpointAtomBatch& batch) {
  return scope.resume.kind != serve::EventResumePoint::Kind::AfterHead || batch.observation_id > scope.resume.value;
}

// An atom with session fields belongs to the session only when one of them names it.
bool atom_in_session(const core::canonical::CanonicalAtom& atom, const std::string& session_key,
                     const std::string& session_id) {
  bool has = false;
  for (const auto& f : atom.fields) {
    if (f.name != session_key && f.name != "session_id") continue;
    has = true;
    if (is_text(f.value) && f.value.as_string() == session_id) return true;
  }
  return !has;
}

std::string atom_event_type(const std::string& output_relation, const std::string& relation) {
  if (relation == output_relation) return "chat.assistant_message";
  if (relation.starts_with("proposal.")) return "chat.proposal.received";
  if (auto decision = agent_session_decision_event_type(relation)) return *decision;
  if (relation.find(".invariant.") != std::string::npos || relation.starts_with("invariant.")) {
    return "chat.boundary.invariant";
  }
  return "chat.fact.delta";
}

Object token_data(const AgentChatEventScope& scope, std::uint64_t head, const std::string& lineage_id,
                  const std::string& relation, const std::vector<std::string>& tokens, std::size_t index) {
  std::string so_far;
  for (std::size_t i = 0; i <= index; ++i) so_far += tokens[i];
  Object d;
  d.emplace("agent_id", scope.agent_id);
  d.emplace("head", head);
  d.emplace("interface_id", scope.interface_id);
  d.emplace("lineage_id", lineage_id);
  d.emplace("message", std::string(kUnratified));
  d.emplace("ratified", false);
  d.emplace("session_id", scope.session_id);
  d.emplace("source_relation", relation);
  d.emplace("text_delta", tokens[index]);
  d.emplace("text_so_far", std::move(so_far));
  d.emplace("token_count", tokens.size());
  d.emplace("token_index", index);
  d.emplace("unratified", true);
  d.emplace("ux_only", true);
  return d;
}

}  // namespace

std::optional<std::string> agent_chat_state_event_type(const std::string& output_relation,
                                                       const shell::store::LineageEventRecord& event) {
  const std::string& t = event.event_type;
  if (t == "fact.delta") {
    const auto relation = string_member(event.payload, "relation");
    if (!relation) return std::nullopt;
    if (*relation == output_relation) return "chat.assistant_message";
    if (relation->starts_with("proposal.")) return "chat.proposal.received";
    if (auto decision = agent_session_decision_event_type(*relation)) return decision;
    return "chat.fact.delta";
  }
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"run.failed", "chat.failure"},
      {"run.warning", "chat.warning"},
      {"run.completed", "chat.quiescent"},
      {"evaluation.completed", "chat.run.evaluated"},
      {"observation.appended", "chat.message.appended"},
      {"intent.admitted", "chat.intent.admitted"},
      {"effect.started", "chat.effect.started"},
      {"effect.succeeded", "chat.effect.succeeded"},
      {"effect.failed", "chat.effect.failed"},
      {"reconciliation.required", "chat.reconciliation.required"},
  };
  for (const auto& [from, to] : kTypes) {
    if (t == from) return std::string(to);
  }
  return std::nullopt;
}

std::expected<serve::SseEvent, ServeError> agent_chat_state_event(const std::string& agent_id,
                                                                  const std::string& interface_id,
                                                                  const std::string& session_id,
                                                                  const std::string& output_relation,
                                                                  const shell::store::LineageEventRecord& event) {
  auto type = agent_chat_state_event_type(output_relation, event);
  if (!type) return std::unexpected(agent_interface_invalid("lineage event is not a chat state event"));
  Object data;
  data.emplace("agent_id", agent_id);
  data.emplace("head", event.observation_head);
  data.emplace("interface_id", interface_id);
  data.emplace("lineage_event", serve::lineage_event_json(event));
  data.emplace("lineage_id", event.lineage_id);
  data.emplace("session_id", session_id);
  return serve::SseEvent{event.event_id, std::move(*type), Value(std::move(data))};
}

bool agent_chat_message_event_matches(const shell::store::LineageEventRecord& event,
                                      const TesmarAgentInterfaceConfig& interface, const std::string& session_id) {
  if (event.event_type != "observation.appended") return false;
  const Value* kind = at_pointer(event.payload, {"observation", "observation", "kind"});
  if (!kind) kind = at_pointer(event.payload, {"observation", "kind"});
  if (!kind || !kind->is_string() || kind->as_string() != interface.input_observation) return false;
  const Value* payload = at_pointer(event.payload, {"observation", "observation", "payload"});
  if (!payload) payload = at_pointer(event.payload, {"observation", "payload"});
  if (!payload || !payload->is_string()) return false;
  auto parsed = core::json::parse(payload->as_string());
  if (!parsed) return false;
  const Value* session = member(*parsed, interface.session_key);
  if (!session) session = member(*parsed, "session_id");
  return session && session->is_string() && session->as_string() == session_id;
}

std::expected<void, ServeError> agent_chat_atom_row_events(const AgentChatEventScope& scope,
                                                           const std::vector<CheckpointAtomBatch>& batches,
                                                           std::vector<serve::SseEvent>& out, std::size_t budget) {
  const auto event_type = trimmed_param(scope.query, "event_type");
  const auto relation_filter = trimmed_param(scope.query, "relation");
  std::size_t added = 0;
  for (const auto& batch : batches) {
    if (!batch_in_scope(scope, batch)) continue;
    for (const auto& atom : batch.atoms) {
      if (added >= budget) return {};
      const std::string type = atom_event_type(scope.interface->output_relation, atom.relation);
      if (event_type && *event_type != type) continue;
      if (relation_filter && *relation_filter != atom.relation) continue;
      const std::string kind = agent_session_timeline_relation_event_kind(atom.relation);
      if (kind != "proposal" && kind != "candidate") continue;
      if (!atom_in_session(atom, scope.interface->session_key, scope.session_id)) continue;
      auto tuple = workbench::atom_row_tuple_json(atom);
      if (!tuple) return std::unexpected(tuple.error());
      Object d;
      d.emplace("agent_id", scope.agent_id);
      d.emplace("atom_id", atom.atom_id);
      d.emplace("batch_id", batch.batch_id);
      d.emplace("head", batch.observation_id);
      d.emplace("interface_id", scope.interface_id);
      d.emplace("lineage_id", scope.lineage_id);
      d.emplace("mapper", atom.mapper);
      d.emplace("observation_ref", atom.observation_ref);
      d.emplace("relation", atom.relation);
      d.emplace("session_id", scope.session_id);
      d.emplace("source", "atom_row");
      d.emplace("value", std::move(*tuple));
      out.push_back(serve::SseEvent::ephemeral(type, Value(std::move(d))));
      ++added;
    }
  }
  return {};
}

std::expected<void, ServeError> agent_chat_raw_token_events(
    const AgentChatEventScope& scope, const serve::RelationIndex& index,
    const std::vector<const shell::store::LineageEventRecord*>& events, std::vector<serve::SseEvent>& out,
    std::size_t budget) {
  if (scope.interface->streaming != shell::manifest::TesmarAgentInterfaceStreamingMode::StateEventsAndRawTokens) {
    return {};
  }
  std::size_t added = 0;
  for (const auto* event : events) {
    if (added >= budget) return {};
    if (event->event_type != "fact.delta") continue;
    const auto relation = string_member(event->payload, "relation");
    if (!relation || relation->size() < 9 || !relation->starts_with("proposal.")) continue;
    const Value* fact_value = member(event->payload, "fact");
    if (!fact_value) {
      return std::unexpected(ServeError{ServeError::ProjectionInvalid{"proposal fact event is missing fact payload"}});
    }
    auto fact = shell::ledger::FactPlaneEntryRecord::from_json_value(*fact_value);
    if (!fact) return std::unexpected(ServeError{ServeError::InvalidJson{core::json::message(fact.error())}});
    if (fact->change == shell::ledger::AuditPlaneChange::Remove) continue;
    if (!agent_chat_fact_matches_session(*fact, index, scope.interface->session_key, scope.session_id)) continue;
    if (!is_list(fact->value)) continue;
    const auto& tuple = fact->value.as_array();
    std::optional<std::string> text;
    if (const auto fields = index.find(fact->relation); fields != index.end()) {
      for (std::string_view name : {"text", "content", "message", "reply", "body"}) {
        const auto at = std::find(fields->second.begin(), fields->second.end(), name);
        if (at == fields->second.end()) continue;
        const auto pos = static_cast<std::size_t>(at - fields->second.begin());
        if (pos < tuple.size() && is_text(tuple[pos]) && !core::text::is_blank(tuple[pos].as_string())) {
          text = tuple[pos].as_string();
          break;
        }
      }
    }
    if (!text) {
      for (auto it = tuple.rbegin(); it != tuple.rend(); ++it) {
        if (is_text(*it)) {
          if (!core::text::is_blank(it->as_string())) text = it->as_string();
          break;
        }
      }
    }
    if (!text) continue;
    const auto tokens = chat_raw_token_deltas(*text);
    for (std::size_t i = 0; i < tokens.size() && added < budget; ++i, ++added) {
      Object d = token_data(scope, event->observation_head, event->lineage_id, fact->relation, tokens, i);
      d.emplace("source_event_id", event->event_id);
      d.emplace("source_fact_id", fact->subject_id);
      out.push_back(serve::SseEvent::ephemeral("chat.raw_token.delta", Value(std::move(d))));
    }
  }
  return {};
}

void agent_chat_raw_token_atom_events(const AgentChatEventScope& scope, const std::vector<CheckpointAtomBatch>& batches,
                                      std::vector<serve::SseEvent>& out, std::size_t budget) {
  if (scope.interface->streaming != shell::manifest::TesmarAgentInterfaceStreamingMode::StateEventsAndRawTokens) return;
  const auto event_type = trimmed_param(scope.query, "event_type");
  const auto relation_filter = trimmed_param(scope.query, "relation");
  std::size_t added = 0;
  for (const auto& batch : batches) {
    if (!batch_in_scope(scope, batch)) continue;
    for (const auto& atom : batch.atoms) {
      if (added >= budget) return;
      if (atom.relation.size() < 9 || !atom.relation.starts_with("proposal.")) continue;
      if (event_type && *event_type != "chat.raw_token.delta") continue;
      if (relation_filter && *relation_filter != atom.relation) continue;
      if (!atom_in_session(atom, scope.interface->session_key, scope.session_id)) continue;
      std::optional<std::string> text;
      for (std::string_view name : {"text", "content", "message", "delta"}) {
        for (const auto& f : atom.fields) {
          if (f.name == name && is_text(f.value)) {
            text = f.value.as_string();
            break;
          }
        }
        if (text) break;
      }
      if (!text) {
        for (auto it = atom.fields.rbegin(); it != atom.fields.rend(); ++it) {
          if (is_text(it->value)) {
            text = it->value.as_string();
            break;
          }
        }
      }
      if (!text) continue;
      const auto tokens = chat_raw_token_deltas(*text);
      for (std::size_t i = 0; i < tokens.size() && added < budget; ++i, ++added) {
        Object d = token_data(scope, batch.observation_id, scope.lineage_id, atom.relation, tokens, i);
        d.emplace("source_atom_id", atom.atom_id);
        out.push_back(serve::SseEvent::ephemeral("chat.raw_token.delta", Value(std::move(d))));
      }
    }
  }
}

std::vector<std::string> chat_raw_token_deltas(std::string_view text) {
  std::vector<std::string> tokens;
  std::string run;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    const auto c = core::text::decode_utf8(text.substr(at), &length);
    if (length == 0) length = 1;
    const std::string_view ch = text.substr(at, length);
    if (c && core::text::is_unicode_whitespace(*c)) {
      if (!run.empty()) tokens.push_back(std::move(run));
      run.clear();
      tokens.emplace_back(ch);
    } else {
      run += ch;
    }
    at += length;
  }
  if (!run.empty()) tokens.push_back(std::move(run));
  return tokens;
}

bool agent_chat_fact_matches_session(const shell::ledger::FactPlaneEntryRecord& fact, const serve::RelationIndex& index,
                                     const std::string& session_key, const std::string& session_id) {
  const auto fields = index.find(fact.relation);
  if (fields == index.end() || !is_list(fact.value)) return false;
  for (std::size_t i = 0; i < fields->second.size(); ++i) {
    const auto& name = fields->second[i];
    if (name != session_key && name != "session_id") continue;
    const auto& tuple = fact.value.as_array();
    return i < tuple.size() && is_text(tuple[i]) && tuple[i].as_string() == session_id;
  }
  return false;
}

}  // namespace tesmar::cli::sessions
