// Timeline items of effect requests and their attempts, and of rejected evaluation attempts.
#include <map>

#include "cli/serve/attempt_reports.hpp"
#include "cli/serve/store_access.hpp"
#include "cli/sessions/chat_provenance.hpp"
#include "cli/sessions/json_fields.hpp"
#include "cli/sessions/timeline_item_support.hpp"
#include "cli/sessions/timeline_items.hpp"
#include "cli/sessions/timeline_texts.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "shell/ledger/attempt_reports.hpp"
#include "shell/ledger/effect_record_json.hpp"
#include "shell/ledger/ledger.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::json::Object;
using core::json::Value;
using shell::ledger::EffectAttemptRecord;
using shell::ledger::EffectAttemptState;
using shell::ledger::EffectRequestRecord;
using shell::ledger::EffectRequestStatus;

struct StateTexts {
  std::string event_type;
  std::string status;
  std::string label;
};

StateTexts request_texts(EffectRequestStatus s) {
  switch (s) {
    case EffectRequestStatus::Admitted:
      return {"effect.admitted", "admitted", "Admitted"};
    case EffectRequestStatus::Started:
      return {"effect.started", "started", "Started"};
    case EffectRequestStatus::Succeeded:
      return {"effect.succeeded", "succeeded", "Succeeded"};
    case EffectRequestStatus::Failed:
      return {"effect.failed", "failed", "Failed"};
    case EffectRequestStatus::ReconcileRequired:
      return {"reconciliation.required", "reconcile_required", "Reconcile Required"};
    case EffectRequestStatus::Blocked:
      return {"effect.blocked", "blocked", "Blocked"};
  }
  return {"effect.admitted", "admitted", "Admitted"};
}

StateTexts attempt_texts(EffectAttemptState s) {
  switch (s) {
    case EffectAttemptState::Admitted:
      return {"effect.attempt.admitted", "admitted", "Attempt Admitted"};
    case EffectAttemptState::Started:
      return {"effect.started", "started", "Attempt Started"};
    case EffectAttemptState::Succeeded:
      return {"effect.succeeded", "succeeded", "Attempt Succeeded"};
    case EffectAttemptState::Failed:
      return {"effect.failed", "failed", "Attempt Failed"};
    case EffectAttemptState::RetryScheduled:
      return {"effect.retry_scheduled", "retry_scheduled", "Retry Scheduled"};
    case EffectAttemptState::ReconcileRequired:
      return {"reconciliation.required", "reconcile_required", "Reconcile Required"};
  }
  return {"effect.attempt.admitted", "admitted", "Attempt Admitted"};
}

std::optional<std::string> first_non_empty(std::initializer_list<const std::optional<std::string>*> texts) {
  for (const auto* t : texts) {
    if (!t || !*t) continue;
    const std::string_view trimmed = core::text::trim(**t);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// The request's and its attempts' shared members.
Object effect_data(const TimelineScope& scope, const EffectRequestRecord& r, const Value& value,
                   const std::string& provenance, std::string_view source) {
  Object d = scope_data(scope);
  d.emplace("head", r.observation_head);
  d.emplace("committed_head", r.observation_head);
  d.emplace("relation", r.intent_relation);
  d.emplace("request", record_value(r));
  d.emplace("value", value);
  d.emplace("source", std::string(source));
  d.emplace("provenance_url", provenance);
  return d;
}

}  // namespace

std::string agent_session_timeline_diagnostic_line(const Value& diagnostic) {
  std::string label = "LLM provider";
  if (auto provider = string_member(diagnostic, "provider_ref")) {
    const std::string lowered = core::text::to_ascii_lowercase(core::text::trim(*provider));
    if (lowered == "anthropic") {
      label = "Anthropic";
    } else if (lowered == "openai") {
      label = "OpenAI";
    } else if (!lowered.empty()) {
      label = lowered;
    }
  }
  const std::string message =
      string_member(diagnostic, "redacted_provider_message").value_or("LLM provider call failed");
  std::string line = label + ": " + message;
  if (auto code = string_member(diagnostic, "provider_error_code"); code && message.find(*code) == std::string::npos) {
    line += " (" + *code + ")";
  }
  if (auto retry = string_member(diagnostic, "retry_class")) {
    std::replace(retry->begin(), retry->end(), '_', ' ');
    line += "; retry: " + *retry;
  }
  if (auto remediation = string_member(diagnostic, "remediation")) line += ". " + *remediation;
  return compact_timeline_text(line, 220);
}

std::expected<WorkItems, ServeError> agent_session_timeline_effects(shell::store::ObservationStore& store,
                                                                    const TimelineScope& scope,
                                                                    std::vector<EffectRequestRecord> requests) {
  std::map<std::string, std::vector<EffectAttemptRecord>, std::less<>> attempts;
  for (const auto& r : requests) {
    auto listed = serve::from_store(shell::ledger::list_effect_attempts(store, r.request_id));
    if (!listed) return std::unexpected(listed.error());
    attempts.insert_or_assign(r.request_id, std::move(*listed));
  }
  WorkItems out;
  for (const auto& r : requests) {
    const Value value = r.intent_value.to_json_value();
    const std::string provenance = scope.base_path + "/provenance?intent_fact_id=" + enc(r.intent_fact_id);
    const StateTexts texts = request_texts(r.status);
    const std::optional<std::string> admitted = r.admitted_at;
    const std::optional<std::string> updated = r.updated_at;
    AgentSessionTimelineItem item;
    item.id = "effect_request:" + r.request_id;
    item.item_type = "effect";
    item.event_kind = "effect";
    item.source = "effect_request";
    item.event_type = texts.event_type;
    item.order.head = r.observation_head;
    item.order.ordinal = r.observation_head;
    item.title = agent_session_timeline_relation_title(r.intent_relation) + " Effect " + texts.label;
    item.detail = agent_session_timeline_relation_value_detail(r.intent_relation, value);
    item.status = texts.status;
    item.relation = r.intent_relation;
    item.committed_head = r.observation_head;
    item.fact_id = r.intent_fact_id;
    item.value = value;
    item.provenance_url = provenance;
    item.observed_at = first_non_empty({&admitted, &updated});
    item.data = Value(effect_data(scope, r, value, provenance, "effect_request"));
    out.push_back(finish_item(std::move(item)));

    const auto found = attempts.find(r.request_id);
    if (found == attempts.end()) continue;
    for (const auto& a : found->second) {
      const StateTexts state = attempt_texts(a.state);
      std::optional<Value> diagnostic;
      if (a.llm_capture && a.llm_capture->response.diagnostic)
        diagnostic = record_value(*a.llm_capture->response.diagnostic);
      const bool failing = a.state == EffectAttemptState::Failed || a.state == EffectAttemptState::RetryScheduled ||
                           a.state == EffectAttemptState::ReconcileRequired;
      const std::optional<std::string> admitted_at = a.admitted_at;
      AgentSessionTimelineItem attempt;
      attempt.id = "effect_attempt:" + r.request_id + "#" + std::to_string(a.attempt_no);
      attempt.item_type = "effect";
      attempt.event_kind = "effect";
      attempt.source = "effect_attempt";
      attempt.event_type = state.event_type;
      attempt.order.head = r.observation_head;
      attempt.order.ordinal = r.observation_head + a.attempt_no;
      attempt.title = diagnostic && failing
                          ? std::string("LLM Call Failed")
                          : agent_session_timeline_relation_title(r.intent_relation) + " " + state.label;
      attempt.detail = diagnostic ? agent_session_timeline_diagnostic_line(*diagnostic)
                                  : agent_session_timeline_relation_value_detail(r.intent_relation, value);
      attempt.status = state.status;
      attempt.relation = r.intent_relation;
      if (!a.appended_observation_ids.empty()) attempt.observation_id = a.appended_observation_ids.front();
      attempt.committed_head = r.observation_head;
      attempt.fact_id = r.intent_fact_id;
      attempt.value = value;
      attempt.provenance_url = provenance;
      attempt.diagnostic = diagnostic;
      attempt.observed_at = first_non_empty({&a.terminal_at, &a.started_at, &admitted_at});
      Object d = effect_data(scope, r, value, provenance, "effect_attempt");
      d.emplace("attempt", record_value(a));
      d.emplace("diagnostic", diagnostic ? *diagnostic : Value());
      attempt.data = Value(std::move(d));
      out.push_back(finish_item(std::move(attempt)));
    }
  }
  return out;
}

std::expected<WorkItems, ServeError> agent_session_timeline_rejected_attempts(
    const std::filesystem::path& app_dir, shell::store::ObservationStore& store, const TimelineScope& scope,
    const std::string& evaluator_digest, const TesmarAgentInterfaceConfig& interface,
    const std::set<std::string>& shown_keys, const CommittedFactEntries& committed) {
  (void)app_dir;
  auto snapshots =
      serve::from_store(shell::ledger::list_attempt_report_snapshots(store, scope.lineage_id, evaluator_digest));
  if (!snapshots) return std::unexpected(snapshots.error());
  WorkItems out;
  for (auto& snapshot : *snapshots) {
    if (snapshot.record.outcome != shell::ledger::AttemptOutcome::Rejected) continue;
    const auto record = snapshot.record;
    const auto state = snapshot.state;
    auto report = serve::studio_attempt_report_value(std::move(snapshot), interface.projection);
    if (!report) return std::unexpected(report.error());
    const std::uint64_t attempted = record.attempted_head;
    AgentSessionTimelineItem boundary;
    boundary.id = "attempt-report:" + scope.lineage_id + ":" + evaluator_digest + ":" + std::to_string(attempted);
    boundary.item_type = "boundary";
    boundary.event_kind = "boundary";
    boundary.source = "rejected_attempt";
    boundary.event_type = "chat.boundary.rejected";
    boundary.order.head = attempted;
    boundary.order.ordinal = 0;
    boundary.title = "Invariant Rejected";
    boundary.detail = "Attempt rejected before the attempted head committed.";
    boundary.status = "blocked";
    boundary.relation = "boundary.invariant_rejected";
    boundary.role = "system";
    boundary.committed_head = record.prior_committed_head;
    boundary.attempted_head = attempted;
    boundary.observed_at = record.created_at;
    Object bd = scope_data(scope);
    bd.emplace("head", attempted);
    bd.emplace("attempted_head", attempted);
    bd.emplace("event_type", "chat.boundary.rejected");
    bd.emplace("relation", "boundary.invariant_rejected");
    bd.emplace("attempt_report", std::move(*report));
    bd.emplace("outcome", "rejected");
    boundary.data = Value(std::move(bd));
    out.push_back(finish_item(std::move(boundary)));
    if (!state) continue;
    for (const auto& fact : state->facts) {
      if (fact.relation == interface.input_observation) continue;
      shell::ledger::FactPlaneEntryRecord rejected;
      rejected.lineage_id = scope.lineage_id;
      rejected.evaluator_digest = evaluator_digest;
      rejected.committed_head = attempted;
      rejected.fact_delta_id = "rejected-checkpoint:" + std::to_string(attempted) + ":" + fact.fact_id;
      rejected.subject_id = fact.fact_id;
      rejected.relation = fact.relation;
      rejected.value = fact.value;
      rejected.recorded_at = record.created_at;
      const std::string by_id = "fact-id:" + fact.fact_id;
      const std::string by_value = agent_session_fact_semantic_identity(rejected);
      if (shown_keys.contains(by_id) || shown_keys.contains(by_value)) continue;
      const shell::ledger::FactPlaneEntryRecord* chosen = &rejected;
      bool from_committed = false;
      if (auto c = committed.find(by_id); c != committed.end()) {
        chosen = &c->second;
        from_committed = true;
      } else if (auto v = committed.find(by_value); v != committed.end()) {
        chosen = &v->second;
        from_committed = true;
      }
      const std::string source = from_committed ? "committed_fact" : "rejected_checkpoint";
      const std::uint64_t head = from_committed ? chosen->committed_head : attempted;
      const std::string event_type = agent_session_timeline_fact_event_type(interface, chosen->relation);
      const Value value = chosen->value.to_json_value();
      const std::string provenance = scope.base_path + "/provenance?fact_id=" + enc(chosen->subject_id);
      const auto outcome = canonical_decision_outcome(chosen->relation);
      AgentSessionTimelineItem item;
      item.id = source + ":" + std::to_string(head) + ":" + chosen->subject_id;
      item.item_type = "fact";
      item.event_kind = agent_session_timeline_relation_event_kind(chosen->relation);
      item.source = source;
      item.event_type = event_type;
      item.order.head = head;
      item.order.ordinal = head;
      item.title = agent_session_timeline_relation_title(chosen->relation);
      item.detail = agent_session_timeline_relation_value_detail(chosen->relation, value);
      item.status = from_committed ? agent_session_timeline_fact_status(event_type, chosen->relation) : "blocked";
      item.relation = chosen->relation;
      item.committed_head = from_committed ? std::optional(chosen->committed_head) : record.prior_committed_head;
      if (!from_committed) item.attempted_head = attempted;
      item.fact_id = chosen->subject_id;
      item.value = value;
      item.provenance_url = provenance;
      item.observed_at = chosen->recorded_at;
      Object d = scope_data(scope);
      d.emplace("head", head);
      d.emplace("committed_head", item.committed_head ? Value(*item.committed_head) : Value());
      d.emplace("attempted_head", item.attempted_head ? Value(*item.attempted_head) : Value());
      d.emplace("relation", chosen->relation);
      d.emplace("fact", record_value(*chosen));
      d.emplace("value", value);
      d.emplace("source", source);
      d.emplace("outcome", "rejected");
      d.emplace("decision_outcome", outcome ? Value(std::string(decision_outcome_text(*outcome))) : Value());
      d.emplace("provenance_url", provenance);
      item.data = Value(std::move(d));
      out.push_back(finish_item(std::move(item)));
    }
  }
  return out;
}

}  // namespace tesmar::cli::sessions
