// Timeline items of committed facts, checkpoint atom rows, user messages, session observations,
// intents and intent lifecycle effects.
#include "cli/sessions/timeline_items.hpp"

#include "cli/serve/request_params.hpp"
#include "cli/serve/store_access.hpp"
#include "cli/sessions/chat_provenance.hpp"
#include "cli/sessions/chat_transcript.hpp"
#include "cli/sessions/json_fields.hpp"
#include "cli/sessions/timeline_item_support.hpp"
#include "cli/sessions/timeline_texts.hpp"
#include "cli/workbench/checkpoint_state.hpp"
#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"
#include "shell/ledger/records.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::json::Object;
using core::json::Value;
using shell::ledger::EffectAttemptState;
using shell::ledger::EffectRequestStatus;
using shell::ledger::IntentPlaneEntryRecord;

std::optional<std::string> trimmed_or_none(std::string_view text) {
  const std::string_view t = core::text::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The shared fields of intent and lifecycle items.
AgentSessionTimelineItem intent_like_item(const TimelineScope& scope, const IntentPlaneEntryRecord& entry,
                                          std::string_view source) {
  const Value value = entry.intent_value.to_json_value();
  const std::string provenance = scope.base_path + "/provenance?intent_fact_id=" + enc(entry.intent_fact_id);
  AgentSessionTimelineItem item;
  item.detail = agent_session_timeline_relation_value_detail(entry.intent_relation, value);
  item.relation = entry.intent_relation;
  item.committed_head = entry.committed_head;
  item.fact_id = entry.intent_fact_id;
  item.value = value;
  item.provenance_url = provenance;
  item.order.head = entry.committed_head;
  item.order.ordinal = entry.committed_head;
  Object d = scope_data(scope);
  d.emplace("head", entry.committed_head);
  d.emplace("committed_head", entry.committed_head);
  d.emplace("relation", entry.intent_relation);
  d.emplace("intent", record_value(entry));
  d.emplace("value", value);
  d.emplace("source", std::string(source));
  d.emplace("provenance_url", provenance);
  item.data = Value(std::move(d));
  return item;
}

std::pair<std::string, std::string> lifecycle_texts(const IntentPlaneEntryRecord& entry) {
  if (entry.latest_attempt_state) {
    switch (*entry.latest_attempt_state) {
      case EffectAttemptState::Admitted:
        return {"effect.attempt.admitted", "admitted"};
      case EffectAttemptState::Started:
        return {"effect.started", "started"};
      case EffectAttemptState::Succeeded:
        return {"effect.succeeded", "succeeded"};
      case EffectAttemptState::Failed:
        return {"effect.failed", "failed"};
      case EffectAttemptState::RetryScheduled:
        return {"effect.retry_scheduled", "retry_scheduled"};
      case EffectAttemptState::ReconcileRequired:
        return {"reconciliation.required", "reconcile_required"};
    }
  }
  switch (entry.admission_status.value_or(EffectRequestStatus::Admitted)) {
    case EffectRequestStatus::Admitted:
      return {"effect.admitted", "admitted"};
    case EffectRequestStatus::Started:
      return {"effect.started", "started"};
    case EffectRequestStatus::Succeeded:
      return {"effect.succeeded", "succeeded"};
    case EffectRequestStatus::Failed:
      return {"effect.failed", "failed"};
    case EffectRequestStatus::ReconcileRequired:
      return {"reconciliation.required", "reconcile_required"};
    case EffectRequestStatus::Blocked:
      return {"effect.blocked", "blocked"};
  }
  return {"effect.admitted", "admitted"};
}

}  // namespace

std::vector<shell::ledger::FactPlaneEntryRecord> agent_session_timeline_trace_committed_facts(
    const serve::RelationIndex& index, const TesmarAgentInterfaceConfig& interface, const std::string& session_id,
    const std::vector<shell::ledger::FactPlaneEntryRecord>& first,
    const std::vector<shell::ledger::FactPlaneEntryRecord>& second) {
  std::set<std::string, std::less<>> seen;
  std::vector<shell::ledger::FactPlaneEntryRecord> out;
  for (const auto* list : {&first, &second}) {
    for (const auto& e : *list) {
      if (e.change == shell::ledger::AuditPlaneChange::Remove || e.relation.starts_with("access.")) continue;
      if (!relation_value_matches_agent_session(index, e.relation, e.value, interface.session_key, session_id))
        continue;
      std::string by_id = "fact-id:" + e.subject_id;
      std::string by_value = agent_session_fact_semantic_identity(e);
      if (seen.contains(by_id) || seen.contains(by_value)) continue;
      seen.insert(std::move(by_id));
      seen.insert(std::move(by_value));
      out.push_back(e);
    }
  }
  return out;
}

WorkItems agent_session_timeline_committed_facts(const TimelineScope& scope,
                                                 const TesmarAgentInterfaceConfig& interface,
                                                 std::vector<shell::ledger::FactPlaneEntryRecord> entries,
                                                 const std::optional<std::string>& worldview_id) {
  WorkItems out;
  for (auto& e : entries) {
    if (e.change == shell::ledger::AuditPlaneChange::Remove || e.relation == interface.input_observation) continue;
    const std::string event_type = agent_session_timeline_fact_event_type(interface, e.relation);
    const Value value = e.value.to_json_value();
    const std::string provenance = timeline_provenance_link(scope.base_path, "fact_id", e.subject_id, worldview_id);
    const auto outcome = canonical_decision_outcome(e.relation);
    AgentSessionTimelineItem item;
    item.id = "fact:" + std::to_string(e.committed_head) + ":" + e.subject_id;
    item.item_type = "fact";
    item.event_kind = agent_session_timeline_relation_event_kind(e.relation);
    item.source = "committed_fact";
    item.event_type = event_type;
    item.order.head = e.committed_head;
    item.order.ordinal = e.committed_head;
    item.title = agent_session_timeline_relation_title(e.relation);
    item.detail = agent_session_timeline_relation_value_detail(e.relation, value);
    item.status = agent_session_timeline_fact_status(event_type, e.relation);
    item.relation = e.relation;
    item.committed_head = e.committed_head;
    item.fact_id = e.subject_id;
    item.value = value;
    item.provenance_url = provenance;
    item.observed_at = e.recorded_at;
    Object d = scope_data(scope);
    d.emplace("head", e.committed_head);
    d.emplace("committed_head", e.committed_head);
    d.emplace("relation", e.relation);
    d.emplace("fact", record_value(e));
    d.emplace("value", value);
    d.emplace("source", "committed_fact");
    d.emplace("decision_outcome", outcome ? Value(std::string(decision_outcome_text(*outcome))) : Value());
    d.emplace("provenance_url", provenance);
    item.data = Value(std::move(d));
    out.push_back(finish_item(std::move(item)));
  }
  return out;
}

std::expected<WorkItems, ServeError> agent_session_timeline_atom_rows(
    const TimelineScope& scope, const TesmarAgentInterfaceConfig& interface,
    const std::vector<shell::evaluator::CheckpointAtomBatch>& batches, const std::optional<std::string>& worldview_id) {
  WorkItems out;
  for (const auto& batch : batches) {
    for (const auto& atom : batch.atoms) {
      const std::string kind = agent_session_timeline_relation_event_kind(atom.relation);
      if (kind != "proposal" && kind != "candidate") continue;
      bool has_session_field = false;
      bool names_session = false;
      for (const auto& f : atom.fields) {
        if (f.name != interface.session_key && f.name != "session_id") continue;
        has_session_field = true;
        if (is_text(f.value) && f.value.as_string() == scope.session_id) names_session = true;
      }
      if (has_session_field && !names_session) continue;
      auto tuple = workbench::atom_row_tuple_json(atom);
      if (!tuple) return std::unexpected(tuple.error());
      const std::string event_type = agent_session_timeline_fact_event_type(interface, atom.relation);
      const std::string provenance = timeline_provenance_link(scope.base_path, "atom_id", atom.atom_id, worldview_id);
      AgentSessionTimelineItem item;
      item.id = "atom:" + std::to_string(batch.observation_id) + ":" + atom.atom_id;
      item.item_type = "fact";
      item.event_kind = kind;
      item.source = "atom_row";
      item.event_type = event_type;
      item.order.head = batch.observation_id;
      item.order.ordinal = batch.observation_id;
      item.title = agent_session_timeline_relation_title(atom.relation);
      item.detail = agent_session_timeline_relation_value_detail(atom.relation, *tuple);
      item.status = agent_session_timeline_fact_status(event_type, atom.relation);
      item.relation = atom.relation;
      item.observation_id = batch.observation_id;
      item.observation_ref = batch.observation_ref;
      item.committed_head = batch.observation_id;
      item.fact_id = atom.atom_id;
      item.value = *tuple;
      item.provenance_url = provenance;
      item.observed_at = batch.observed_at;
      Object d = scope_data(scope);
      d.emplace("head", batch.observation_id);
      d.emplace("committed_head", batch.observation_id);
      d.emplace("relation", atom.relation);
      d.emplace("atom_id", atom.atom_id);
      d.emplace("observation_ref", atom.observation_ref);
      d.emplace("mapper", atom.mapper);
      d.emplace("mapper_output_digest", batch.mapper_output_digest);
      d.emplace("batch_id", batch.batch_id);
      d.emplace("value", std::move(*tuple));
      d.emplace("source", "atom_row");
      d.emplace("provenance_url", provenance);
      item.data = Value(std::move(d));
      out.push_back(finish_item(std::move(item)));
    }
  }
  return out;
}

std::expected<WorkItems, ServeError> agent_session_timeline_user_messages(const std::filesystem::path& app_dir,
                                                                          const TimelineScope& scope,
                                                                          const TesmarAgentInterfaceConfig& interface,
                                                                          const ProjectionActorContext& actor,
                                                                          std::uint64_t head) {
  auto messages =
      projected_agent_chat_user_messages(app_dir, scope.lineage_id, interface, actor, scope.session_id, head);
  if (!messages) return std::unexpected(messages.error());
  WorkItems out;
  for (auto& m : *messages) {
    const Value value(
        core::json::Array{Value(m.session_id), Value(m.message_id), Value(actor.actor_id.value_or("")), Value(m.text)});
    const Value message_json = record_value(m);
    AgentSessionTimelineItem item;
    item.id = "observation:" + m.id;
    item.item_type = "message";
    item.event_kind = "observation";
    item.source = "committed_observation";
    item.event_type = "chat.message.appended";
    item.order.head = m.head;
    item.order.ordinal = m.observation_id.value_or(m.head);
    item.title = "User Message";
    item.detail = compact_timeline_text(m.role + ": " + m.text, 180);
    item.status = "done";
    item.relation = interface.input_observation;
    item.role = m.role;
    item.observation_id = m.observation_id;
    item.observation_ref = m.observation_ref;
    item.committed_head = m.head;
    item.value = value;
    item.observed_at = m.observed_at;
    Object d = scope_data(scope);
    d.emplace("head", m.head);
    d.emplace("observation_head", m.head);
    d.emplace("observation_id", m.observation_id ? Value(*m.observation_id) : Value());
    d.emplace("observation_ref", nullable(m.observation_ref));
    d.emplace("relation", interface.input_observation);
    d.emplace("role", m.role);
    d.emplace("text", m.text);
    d.emplace("value", value);
    d.emplace("message", message_json);
    item.data = Value(std::move(d));
    item.message = std::move(m);
    out.push_back(finish_item(std::move(item)));
  }
  return out;
}

std::expected<WorkItems, ServeError> agent_session_timeline_session_observations(
    const std::filesystem::path& app_dir, const TimelineScope& scope, const TesmarAgentInterfaceConfig& interface,
    const ProjectionActorContext& actor, std::uint64_t head) {
  std::vector<shell::store::StoredObservation> observations;
  {
    auto store = serve::open_app_store(app_dir);
    if (!store) return std::unexpected(store.error());
    auto read = serve::from_store(store->read_lineage(scope.lineage_id));
    if (!read) return std::unexpected(read.error());
    observations = std::move(*read);
  }
  const bool chat = interface.type == shell::manifest::TesmarAgentInterfaceType::Chat;
  WorkItems out;
  for (const auto& stored : observations) {
    const auto& o = stored.observation;
    if (stored.observation_id > head) continue;
    if (chat && o.kind == interface.input_observation) continue;
    if (o.source == "agent-interface-session-start" || o.kind.starts_with("access.")) continue;
    // Another session's observation whose payload is not JSON is not this session's to show: it
    // is left out rather than failing the whole timeline.
    auto payload = core::json::parse(o.payload);
    if (!payload) continue;
    if (!agent_chat_payload_contains_session(*payload, interface.session_key, scope.session_id) ||
        !agent_chat_payload_visible_to_actor(*payload, actor)) {
      continue;
    }
    const bool effect = o.source.size() >= 7 && o.source.starts_with("effect:");
    AgentSessionTimelineItem item;
    item.id = "observation:" + std::to_string(stored.observation_id);
    item.item_type = "observation";
    item.event_kind = "observation";
    item.source = effect ? "effect_observation" : "committed_observation";
    item.event_type = effect ? "effect.observation.appended" : "observation.appended";
    item.order.head = stored.observation_id;
    item.order.ordinal = stored.observation_id;
    item.title = agent_session_timeline_observation_title(o.kind);
    item.detail = agent_session_timeline_observation_detail(o.kind, o.source, *payload);
    item.status = "done";
    item.relation = o.kind;
    item.role = "system";
    item.observation_id = stored.observation_id;
    item.observation_ref = o.ref;
    item.committed_head = stored.observation_id;
    item.value = *payload;
    item.observed_at = o.observed_at;
    Object d = scope_data(scope);
    d.emplace("head", stored.observation_id);
    d.emplace("observation_head", stored.observation_id);
    d.emplace("observation_id", stored.observation_id);
    d.emplace("observation_ref", o.ref);
    d.emplace("observation_kind", o.kind);
    d.emplace("observation_source", o.source);
    d.emplace("relation", o.kind);
    d.emplace("value", *payload);
    d.emplace("source", item.source);
    item.data = Value(std::move(d));
    out.push_back(finish_item(std::move(item)));
  }
  return out;
}

WorkItems agent_session_timeline_intents(const TimelineScope& scope, std::vector<IntentPlaneEntryRecord> entries) {
  WorkItems out;
  for (const auto& entry : entries) {
    if (entry.transition != shell::ledger::IntentPlaneTransition::Enter) continue;
    AgentSessionTimelineItem item = intent_like_item(scope, entry, "intent_plane");
    item.id = "intent:" + std::to_string(entry.committed_head) + ":" + entry.intent_fact_id;
    item.item_type = "intent";
    item.event_kind = "intent";
    item.source = "intent_plane";
    item.event_type = "chat.intent.admitted";
    item.title = agent_session_timeline_relation_title(entry.intent_relation);
    if (entry.admission_status == EffectRequestStatus::Succeeded) {
      item.status = "succeeded";
    } else if (!entry.request_id) {
      item.status = entry.admission_status ? std::string(shell::ledger::text(*entry.admission_status)) : "admitted";
    } else {
      item.status = entry.admission_status == EffectRequestStatus::Blocked ? "blocked" : "admitted";
    }
    item.observed_at = trimmed_or_none(entry.created_at);
    out.push_back(finish_item(std::move(item)));
  }
  return out;
}

WorkItems agent_session_timeline_intent_lifecycle_effects(const TimelineScope& scope,
                                                          std::vector<IntentPlaneEntryRecord> entries,
                                                          const std::set<std::string>& shown_request_ids) {
  WorkItems out;
  for (const auto& entry : entries) {
    if (entry.transition == shell::ledger::IntentPlaneTransition::Exit) continue;
    if (entry.request_id && shown_request_ids.contains(*entry.request_id)) continue;
    if (!entry.request_id && !entry.admission_status && !entry.latest_attempt_state) continue;
    const auto [event_type, status] = lifecycle_texts(entry);
    AgentSessionTimelineItem item = intent_like_item(scope, entry, "intent_lifecycle");
    item.id = "effect_from_intent:" + entry.request_id.value_or(entry.intent_fact_id);
    item.item_type = "effect";
    item.event_kind = "effect";
    item.source = "intent_lifecycle";
    item.event_type = event_type;
    item.title = agent_session_timeline_relation_title(entry.intent_relation) + " Effect";
    item.status = status;
    if (!entry.receipt_observation_ids.empty()) item.observation_id = entry.receipt_observation_ids.front();
    item.observed_at = trimmed_or_none(entry.updated_at);
    if (!item.observed_at) item.observed_at = trimmed_or_none(entry.created_at);
    out.push_back(finish_item(std::move(item)));
  }
  return out;
}

}  // namespace tesmar::cli::sessions
