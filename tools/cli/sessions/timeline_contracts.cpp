#include "cli/sessions/timeline_contracts.hpp"

#include <algorithm>
#include <set>

#include "core/text/utf8.hpp"

namespace tesmar::cli::sessions {
namespace {

const std::vector<std::string> kEventKinds = {"observation", "fact",   "candidate", "proposal",
                                              "decision",    "intent", "effect",    "boundary"};
const std::vector<std::string> kActivityKinds = {"Observation", "Candidate", "Fact",   "Proposal",
                                                 "Decision",    "Intent",    "Effect", "Gate"};

// The pieces of the first present names' values: split at ",", trimmed, empty pieces dropped.
std::vector<std::string> query_list(const http::QueryParams& query, std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (auto name : names) {
    const auto it = query.find(name);
    if (it == query.end()) continue;
    std::string_view rest = it->second;
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view piece = core::text::trim(rest.substr(0, comma));
      if (!piece.empty()) out.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

std::vector<AgentSessionActivityAttentionOption> attention_options() {
  return {{"all", "All"},
          {"Needs Attention", "Needs Attention"},
          {"Contained", "Contained"},
          {"In Flight", "In Flight"},
          {"Completed", "Completed"}};
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

AgentSessionTimelineOrderContract agent_session_timeline_order_contract(bool hosted) {
  return {"causal_forward",
          {"order.display_rank asc",
           hosted ? "provenance witness DAG linear extension when available, dependencies first"
                  : "provenance witness DAG linear extension, dependencies first",
           "observed_at asc when causal siblings are concurrent", "semantic plane rank for concurrent siblings",
           "relation asc, canonical tuple asc, stable id asc"}};
}

std::vector<AgentSessionTimelineFilterOption> agent_session_timeline_filter_options() {
  return {{"all", "All Events", kEventKinds},
          {"observations", "Observations", {"observation"}},
          {"facts", "Facts", {"fact"}},
          {"candidates", "Candidates", {"candidate"}},
          {"proposals", "Proposals", {"proposal"}},
          {"decisions", "Decisions", {"decision"}},
          {"intents", "Intents", {"intent"}},
          {"effects", "Effects", {"effect"}},
          {"gates", "Gates", {"boundary"}}};
}

AgentSessionTimelineFilterContract agent_session_timeline_filter_contract() {
  return {{"observations", "facts", "candidates", "proposals", "decisions", "intents", "effects", "gates"},
          agent_session_timeline_filter_options()};
}

std::vector<AgentSessionTimelineFilterSummary> agent_session_timeline_filter_summaries(
    const std::vector<AgentSessionTimelineItem>& items) {
  std::vector<AgentSessionTimelineFilterSummary> out;
  for (auto& option : agent_session_timeline_filter_options()) {
    const auto count = std::count_if(items.begin(), items.end(),
                                     [&](const auto& i) { return contains(option.event_kinds, i.event_kind); });
    out.push_back({option.filter, option.title, static_cast<std::uint64_t>(count), option.event_kinds});
  }
  return out;
}

std::vector<AgentSessionActivityKindOption> agent_session_activity_kind_options() {
  return {{"evidence", "Evidence", "Evidence", {"Observation", "Candidate", "Fact"}},
          {"decisions", "Decisions", "Decisions", {"Proposal", "Decision"}},
          {"actions", "Actions", "Actions", {"Intent"}},
          {"effects", "Effects", "Effects", {"Effect"}},
          {"gates", "Gates", "Gates", {"Gate"}},
          {"Observation", "Observation", "Evidence", {"Observation"}},
          {"Candidate", "Candidate", "Evidence", {"Candidate"}},
          {"Fact", "Fact", "Evidence", {"Fact"}},
          {"Proposal", "Proposal", "Decisions", {"Proposal"}},
          {"Decision", "Decision", "Decisions", {"Decision"}},
          {"Intent", "Intent", "Actions", {"Intent"}},
          {"Effect", "Effect", "Effects", {"Effect"}},
          {"Gate", "Gate", "Gates", {"Gate"}}};
}

AgentSessionActivityFilterContract agent_session_activity_filter_contract() {
  return {"all", kActivityKinds, attention_options(), agent_session_activity_kind_options()};
}

AgentSessionActivityFilterSummaries agent_session_activity_filter_summaries(
    const std::vector<AgentSessionTimelineItem>& items, const std::optional<std::string>& attention) {
  AgentSessionActivityFilterSummaries out;
  for (const auto& option : attention_options()) {
    std::uint64_t count = 0;
    for (const auto& i : items) {
      if (!i.activity) continue;
      if (option.filter == "all" || i.activity->attention_group == option.filter) ++count;
    }
    out.attention.push_back({option.filter, option.title, count});
  }
  for (const auto& option : agent_session_activity_kind_options()) {
    std::uint64_t count = 0;
    for (const auto& i : items) {
      if (!i.activity || !contains(option.kinds, i.activity->kind)) continue;
      if (attention && *attention != "all" && i.activity->attention_group != *attention) continue;
      ++count;
    }
    out.kinds.push_back({option.filter, option.title, option.group, count, option.kinds});
  }
  return out;
}

AgentSessionActivityOrderContract agent_session_activity_order_contract(
    const std::vector<AgentSessionTimelineItem>& items) {
  std::vector<const AgentSessionTimelineItem*> sorted;
  for (const auto& i : items) sorted.push_back(&i);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    const std::uint64_t ra = a->activity ? a->activity->order.display_rank : 0;
    const std::uint64_t rb = b->activity ? b->activity->order.display_rank : 0;
    if (a->activity.has_value() != b->activity.has_value()) return !a->activity.has_value();
    if (ra != rb) return ra < rb;
    return a->id < b->id;
  });
  AgentSessionActivityOrderContract contract;
  contract.direction = "latest_first";
  contract.key = {"activity.order.display_rank asc", "trusted timestamp desc when distinct",
                  "causal logical order inverted from forward provenance DAG",
                  "semantic phase, ordinal, relation, stable id"};
  for (const auto* i : sorted) contract.item_ids.push_back(i->id);
  return contract;
}

AgentSessionTimelineReceipt filter_agent_session_timeline_receipt(AgentSessionTimelineReceipt receipt,
                                                                  const http::QueryParams& query) {
  std::optional<std::string> attention;
  for (auto& piece : query_list(query, {"activity_attention", "attention"})) {
    if (piece != "all") {
      attention = piece;
      break;
    }
  }
  receipt.activity_filters = agent_session_activity_filter_summaries(receipt.items, attention);

  std::set<std::string> kinds;
  for (const auto& piece : query_list(query, {"activity_kind", "activity_kinds", "kind"})) {
    if (piece == "all") {
      kinds.clear();
      break;
    }
    const auto& options = receipt.activity_filter_contract.kind_options;
    const auto option = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.filter == piece; });
    if (option != options.end()) {
      kinds.insert(option->kinds.begin(), option->kinds.end());
    } else {
      kinds.insert(piece);
    }
  }
  std::set<std::string> event_kinds;
  bool all = false;
  for (const auto& piece : query_list(query, {"filter", "filters"})) {
    if (piece == "all") {
      event_kinds.clear();
      all = true;
      break;
    }
    const auto& options = receipt.filter_contract.options;
    const auto option = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.filter == piece; });
    if (option != options.end()) event_kinds.insert(option->event_kinds.begin(), option->event_kinds.end());
  }
  if (!all) {
    for (auto& piece : query_list(query, {"event_kind", "event_kinds"})) event_kinds.insert(std::move(piece));
  }
  std::vector<AgentSessionTimelineItem> kept;
  for (auto& item : receipt.items) {
    if (!event_kinds.empty() && !event_kinds.contains(item.event_kind)) continue;
    if (attention && (!item.activity || item.activity->attention_group != *attention)) continue;
    if (!kinds.empty() && (!item.activity || !kinds.contains(item.activity->kind))) continue;
    kept.push_back(std::move(item));
  }
  receipt.items = std::move(kept);
  receipt.activity_order = agent_session_activity_order_contract(receipt.items);
  return receipt;
}

}  // namespace tesmar::cli::sessions
