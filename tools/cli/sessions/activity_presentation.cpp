// The activity presentation of timeline items: how the activity view shows each item.
#include <set>

#include "cli/sessions/json_fields.hpp"
#include "cli/sessions/timeline_contracts.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::json::Value;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool one_of(const std::string& s, std::initializer_list<std::string_view> list) {
  for (auto l : list) {
    if (s == l) return true;
  }
  return false;
}

std::string kind_of(const AgentSessionTimelineItem& item) {
  const std::string& k = item.event_kind;
  if (k == "intent") return "Intent";
  if (k == "effect") return "Effect";
  if (k == "proposal") return "Proposal";
  if (k == "decision") return "Decision";
  if (k == "boundary") return "Gate";
  if (k == "candidate") return "Candidate";
  if (k == "observation") return "Observation";
  return item.item_type == "boundary" ? "Gate" : "Fact";
}

std::string group_of(const std::string& kind) {
  if (kind == "Fact" || kind == "Candidate" || kind == "Observation") return "Evidence";
  if (kind == "Intent") return "Actions";
  if (kind == "Effect") return "Effects";
  if (kind == "Proposal" || kind == "Decision") return "Decisions";
  return "Gates";
}

std::string state_of(const AgentSessionTimelineItem& item, const std::string& kind) {
  if (const Value* outcome = member(item.data, "decision_outcome");
      outcome && outcome->is_string() && !core::text::is_blank(outcome->as_string())) {
    return outcome->as_string();
  }
  const std::string status = item.status.value_or("");
  if (kind == "Fact") return "derived";
  if (kind == "Observation") return "recorded";
  if (kind == "Gate") {
    if (contains(item.relation.value_or(""), "invariant") || contains(item.event_type, "invariant")) {
      return "invariant_failed";
    }
    if (contains(item.event_type, "reconciliation")) return "reconcile_required";
    return "contained";
  }
  if (kind == "Intent") {
    if (status == "done") return "admitted";
    if (one_of(status, {"failed", "blocked", "started", "admitted", "succeeded", "reconcile_required"})) return status;
    return "requested";
  }
  if (kind == "Effect") {
    if (status == "done") return "succeeded";
    if (one_of(status,
               {"failed", "blocked", "started", "admitted", "succeeded", "retry_scheduled", "reconcile_required"})) {
      return status;
    }
    return "started";
  }
  const bool outcome_word = one_of(status, {"refuted", "accepted", "approved", "rejected", "requires_review"});
  if (kind == "Decision") {
    if (status == "done") return "approved";
    if (status == "blocked") return "rejected";
    if (outcome_word) return status;
    return "requires_review";
  }
  return outcome_word ? status : "suggested";
}

bool failure_retryable(const AgentSessionTimelineItem& item) {
  if (!item.diagnostic || !item.diagnostic->is_object()) return true;
  if (string_member(*item.diagnostic, "retry_class") == "permanent") return false;
  const auto failure = string_member(*item.diagnostic, "failure_class");
  return !(failure && one_of(*failure, {"credential", "authorization", "authentication"}));
}

std::string attention_of(const AgentSessionTimelineItem& item, const std::string& kind, const std::string& state,
                         bool resolved) {
  if (kind == "Fact" && state == "derived") return "Completed";
  if (kind == "Observation" && state == "recorded") return "Completed";
  if (kind == "Gate") return state == "reconcile_required" ? "Needs Attention" : "Contained";
  if (kind == "Intent") {
    if (state == "succeeded") return "Completed";
    if (one_of(state, {"started", "admitted", "requested"})) return "In Flight";
    if (state == "blocked") return "Contained";
  }
  if (kind == "Effect") {
    if (state == "succeeded") return "Completed";
    if (one_of(state, {"started", "admitted", "retry_scheduled"})) return "In Flight";
    if (state == "failed" && failure_retryable(item)) return "In Flight";
    if (state == "blocked") return "Contained";
  }
  if (kind == "Decision") {
    if (one_of(state, {"accepted", "approved"})) return "Completed";
    if (one_of(state, {"refuted", "rejected"})) return "Contained";
  }
  if (kind == "Proposal") {
    if (one_of(state, {"accepted", "approved"})) return "Completed";
    if (state == "suggested") return resolved ? "Completed" : "In Flight";
    if (one_of(state, {"refuted", "rejected"})) return "Contained";
  }
  if (kind == "Candidate") {
    if (state == "accepted") return "Completed";
    if (state == "suggested") return resolved ? "Completed" : "In Flight";
    if (state == "refuted") return "Contained";
  }
  return "Needs Attention";
}

std::string subject_of(const AgentSessionTimelineItem& item) {
  std::string text;
  if (item.relation) {
    text = *item.relation;
  } else if (auto r = string_member(item.data, "relation")) {
    text = *r;
  } else {
    text = item.event_type;
  }
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (pieces.size() > 2 && pieces[0] == "decision") {
    std::string out;
    for (std::size_t i = 2; i < pieces.size(); ++i) out += (i > 2 ? "." : "") + pieces[i];
    return out;
  }
  return pieces.back().empty() ? text : pieces.back();
}

std::string source_label(const std::string& source) {
  static const std::pair<std::string_view, std::string_view> kLabels[] = {
      {"atom_row", "Atom evidence"},
      {"intent_plane", "Intent plane"},
      {"committed_fact", "Evaluator"},
      {"effect_request", "Effect request"},
      {"effect_attempt", "Effect attempt"},
      {"intent_lifecycle", "Effect lifecycle"},
      {"effect_observation", "Effect receipt"},
      {"rejected_attempt", "Boundary"},
      {"rejected_checkpoint", "Boundary"},
      {"committed_observation", "Observation"},
  };
  for (const auto& [from, to] : kLabels) {
    if (source == from) return std::string(to);
  }
  return source;
}

void collect_strings(const Value& value, std::vector<std::string>& out) {
  std::vector<const Value*> todo{&value};
  while (!todo.empty()) {
    const Value* v = todo.back();
    todo.pop_back();
    if (v->is_string()) {
      if (!core::text::is_blank(v->as_string())) out.push_back(v->as_string());
    } else if (v->is_array()) {
      for (auto it = v->as_array().rbegin(); it != v->as_array().rend(); ++it) todo.push_back(&*it);
    } else if (v->is_object()) {
      for (auto it = v->as_object().rbegin(); it != v->as_object().rend(); ++it) todo.push_back(&it->second);
    }
  }
}

bool is_decision_item(const AgentSessionTimelineItem& item) {
  return item.event_kind == "decision" ||
         (item.relation && item.relation->size() > 8 && item.relation->starts_with("decision."));
}

}  // namespace

std::optional<std::vector<std::string>> agent_session_activity_resolution_key(const AgentSessionTimelineItem& item) {
  if (!item.value) return std::nullopt;
  std::vector<std::string> strings;
  collect_strings(*item.value, strings);
  const std::string relation = item.relation.value_or("");
  if (strings.size() >= 3 && item.source == "atom_row" &&
      (relation.starts_with("candidate.") || relation.starts_with("proposal."))) {
    strings.erase(strings.begin());
  }
  if (strings.size() < 2) return std::nullopt;
  return std::vector<std::string>{strings[0], strings[1]};
}

void attach_agent_session_activity_presentation(std::vector<AgentSessionTimelineItem>& items) {
  std::set<std::vector<std::string>> decision_keys;
  for (const auto& item : items) {
    if (!is_decision_item(item)) continue;
    if (auto key = agent_session_activity_resolution_key(item)) decision_keys.insert(std::move(*key));
  }
  const std::uint64_t n = items.size();
  for (auto& item : items) {
    AgentSessionActivityPresentation p;
    p.kind = kind_of(item);
    p.kind_group = group_of(p.kind);
    p.state = state_of(item, p.kind);
    bool resolved = false;
    if (auto key = agent_session_activity_resolution_key(item)) resolved = decision_keys.contains(*key);
    p.attention_group = attention_of(item, p.kind, p.state, resolved);
    p.title = item.title;
    p.detail = item.detail;
    p.subject = subject_of(item);
    p.source = source_label(item.source);
    p.relation = item.relation;
    p.timestamp.trusted = item.observed_at.has_value();
    p.timestamp.observed_at = item.observed_at;
    p.timestamp.display = item.observed_at;
    if (item.observed_at) {
      if (auto millis = core::time::parse_time_millis(*item.observed_at)) p.timestamp.sort_millis = *millis;
    }
    const std::uint64_t r = item.order.display_rank;
    p.order.display_rank = r > n ? 1 : n + 1 - r;
    p.order.forward_display_rank = r;
    p.order.trusted_timestamp = item.observed_at;
    p.order.causal_head = item.order.head;
    p.order.phase = item.order.phase;
    p.order.ordinal = item.order.ordinal;
    item.activity = std::move(p);
  }
}

}  // namespace tesmar::cli::sessions
