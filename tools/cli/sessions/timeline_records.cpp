#include "cli/sessions/timeline_records.hpp"

#include "cli/sessions/json_fields.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::json::Writer;

void strings(Writer& w, std::string_view key, const std::vector<std::string>& list) {
  w.key(key);
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

template <class T>
void records(Writer& w, std::string_view key, const std::vector<T>& list, void (*one)(Writer&, const T&)) {
  w.key(key);
  w.begin_array();
  for (const auto& r : list) one(w, r);
  w.end_array();
}

void filter_option(Writer& w, const AgentSessionTimelineFilterOption& o) {
  w.begin_object();
  w.member("filter", o.filter);
  w.member("title", o.title);
  strings(w, "event_kinds", o.event_kinds);
  w.end_object();
}
void filter_summary(Writer& w, const AgentSessionTimelineFilterSummary& s) {
  w.begin_object();
  w.member("filter", s.filter);
  w.member("title", s.title);
  u64_member(w, "count", s.count);
  strings(w, "event_kinds", s.event_kinds);
  w.end_object();
}
void attention_option(Writer& w, const AgentSessionActivityAttentionOption& o) {
  w.begin_object();
  w.member("filter", o.filter);
  w.member("title", o.title);
  w.end_object();
}
void kind_option(Writer& w, const AgentSessionActivityKindOption& o) {
  w.begin_object();
  w.member("filter", o.filter);
  w.member("title", o.title);
  w.member("group", o.group);
  strings(w, "kinds", o.kinds);
  w.end_object();
}
void attention_summary(Writer& w, const AgentSessionActivityAttentionSummary& s) {
  w.begin_object();
  w.member("filter", s.filter);
  w.member("title", s.title);
  u64_member(w, "count", s.count);
  w.end_object();
}
void kind_summary(Writer& w, const AgentSessionActivityKindSummary& s) {
  w.begin_object();
  w.member("filter", s.filter);
  w.member("title", s.title);
  w.member("group", s.group);
  u64_member(w, "count", s.count);
  strings(w, "kinds", s.kinds);
  w.end_object();
}
void item(Writer& w, const AgentSessionTimelineItem& i) { i.write_json(w); }

}  // namespace

void AgentSessionTimelineOrder::write_json(Writer& w) const {
  w.begin_object();
  u64_member(w, "head", head);
  u64_member(w, "phase", phase);
  u64_member(w, "ordinal", ordinal);
  u64_member(w, "display_rank", display_rank);
  w.end_object();
}

void AgentSessionActivityTimestamp::write_json(Writer& w) const {
  w.begin_object();
  bool_member(w, "trusted", trusted);
  if (observed_at) w.member("observed_at", *observed_at);
  if (display) w.member("display", *display);
  if (sort_millis) {
    w.key("sort_millis");
    w.integer(*sort_millis);
  }
  w.end_object();
}

void AgentSessionActivityOrder::write_json(Writer& w) const {
  w.begin_object();
  w.member("direction", direction);
  u64_member(w, "display_rank", display_rank);
  u64_member(w, "forward_display_rank", forward_display_rank);
  if (trusted_timestamp) w.member("trusted_timestamp", *trusted_timestamp);
  u64_member(w, "causal_head", causal_head);
  u64_member(w, "phase", phase);
  u64_member(w, "ordinal", ordinal);
  w.end_object();
}

void AgentSessionActivityPresentation::write_json(Writer& w) const {
  w.begin_object();
  w.member("kind", kind);
  w.member("kind_group", kind_group);
  w.member("state", state);
  w.member("attention_group", attention_group);
  w.member("title", title);
  w.member("detail", detail);
  w.member("subject", subject);
  w.member("source", source);
  nullable_member(w, "relation", relation);
  w.key("timestamp");
  timestamp.write_json(w);
  w.key("order");
  order.write_json(w);
  w.end_object();
}

void AgentSessionTimelineItem::write_json(Writer& w) const {
  w.begin_object();
  w.member("id", id);
  w.member("item_type", item_type);
  w.member("event_kind", event_kind);
  w.member("source", source);
  w.member("event_type", event_type);
  w.key("order");
  order.write_json(w);
  w.member("title", title);
  w.member("detail", detail);
  if (status) w.member("status", *status);
  if (relation) w.member("relation", *relation);
  if (role) w.member("role", *role);
  if (observation_id) u64_member(w, "observation_id", *observation_id);
  if (observation_ref) w.member("observation_ref", *observation_ref);
  if (committed_head) u64_member(w, "committed_head", *committed_head);
  if (attempted_head) u64_member(w, "attempted_head", *attempted_head);
  if (fact_id) w.member("fact_id", *fact_id);
  if (value) w.member("value", *value);
  if (message) {
    w.key("message");
    message->write_json(w);
  }
  if (provenance_url) w.member("provenance_url", *provenance_url);
  if (diagnostic) w.member("diagnostic", *diagnostic);
  if (observed_at) w.member("observed_at", *observed_at);
  if (activity) {
    w.key("activity");
    activity->write_json(w);
  }
  w.member("data", data);
  w.end_object();
}

void AgentSessionTimelineOrderContract::write_json(Writer& w) const {
  w.begin_object();
  w.member("direction", direction);
  strings(w, "key", key);
  w.end_object();
}

void AgentSessionActivityOrderContract::write_json(Writer& w) const {
  w.begin_object();
  w.member("direction", direction);
  strings(w, "key", key);
  strings(w, "item_ids", item_ids);
  w.end_object();
}

void AgentSessionTimelineFilterContract::write_json(Writer& w) const {
  w.begin_object();
  strings(w, "default_selection", default_selection);
  records(w, "options", options, &filter_option);
  w.end_object();
}

void AgentSessionActivityFilterContract::write_json(Writer& w) const {
  w.begin_object();
  w.member("default_attention", default_attention);
  strings(w, "default_kinds", default_kinds);
  records(w, "attention_options", attention_options, &attention_option);
  records(w, "kind_options", kind_options, &kind_option);
  w.end_object();
}

void AgentSessionActivityFilterSummaries::write_json(Writer& w) const {
  w.begin_object();
  records(w, "attention", attention, &attention_summary);
  records(w, "kinds", kinds, &kind_summary);
  w.end_object();
}

void AgentSessionTimelineReceipt::write_json(Writer& w) const {
  w.begin_object();
  w.member("agent_id", agent_id);
  w.member("interface_id", interface_id);
  w.member("session_id", session_id);
  w.member("lineage_id", lineage_id);
  w.member("evaluator_digest", evaluator_digest);
  w.member("projection_id", projection_id);
  w.member("output_relation", output_relation);
  w.key("target");
  target.write_json(w);
  w.key("order");
  order.write_json(w);
  w.key("filter_contract");
  filter_contract.write_json(w);
  records(w, "filters", filters, &filter_summary);
  w.key("activity_order");
  activity_order.write_json(w);
  w.key("activity_filter_contract");
  activity_filter_contract.write_json(w);
  w.key("activity_filters");
  activity_filters.write_json(w);
  records(w, "items", items, &item);
  w.end_object();
}

}  // namespace tesmar::cli::sessions
