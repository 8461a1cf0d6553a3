// The records of an agent-session timeline answer: the receipt, its items with their order and
// activity presentation, and the order and filter contracts with their summaries. Plain records;
// each writes itself in declaration order (optional members left out or null as noted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/sessions/chat_transcript.hpp"
#include "cli/sessions/session_auth.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::sessions {

struct AgentSessionTimelineOrder {
  std::uint64_t head = 0;
  std::uint8_t phase = 0;
  std::uint64_t ordinal = 0;
  std::uint64_t display_rank = 0;
  void write_json(core::json::Writer& w) const;
};

struct AgentSessionActivityTimestamp {
  bool trusted = false;
  std::optional<std::string> observed_at;  // left out when absent
  std::optional<std::string> display;
  std::optional<std::int64_t> sort_millis;
  void write_json(core::json::Writer& w) const;
};

struct AgentSessionActivityOrder {
  std::string direction = "latest_first";
  std::uint64_t display_rank = 0;
  std::uint64_t forward_display_rank = 0;
  std::optional<std::string> trusted_timestamp;  // left out when absent
  std::uint64_t causal_head = 0;
  std::uint8_t phase = 0;
  std::uint64_t ordinal = 0;
  void write_json(core::json::Writer& w) const;
};

struct AgentSessionActivityPresentation {
  std::string kind;
  std::string kind_group;
  std::string state;
  std::string attention_group;
  std::string title;
  std::string detail;
  std::string subject;
  std::string source;
  std::optional<std::string> relation;  // null when absent
  AgentSessionActivityTimestamp timestamp;
  AgentSessionActivityOrder order;
  void write_json(core::json::Writer& w) const;
};

struct AgentSessionTimelineItem {
  std::string id;
  std::string item_type;
  std::string event_kind;
  std::string source;
  std::string event_type;
  AgentSessionTimelineOrder order;
  std::string title;
  std::string detail;
  // Left out when absent.
  std::optional<std::string> status;
  std::optional<std::string> relation;
  std::optional<std::string> role;
  std::optional<std::uint64_t> observation_id;
  std::optional<std::string> observation_ref;
  std::optional<std::uint64_t> committed_head;
  std::optional<std::uint64_t> attempted_head;
  std::optional<std::string> fact_id;
  std::optional<core::json::Value> value;
  std::optional<ChatTranscriptMessageProjection> message;
  std::optional<std::string> provenance_url;
  std::optional<core::json::Value> diagnostic;
  std::optional<std::string> observed_at;
  std::optional<AgentSessionActivityPresentation> activity;
  core::json::Value data;
  void write_json(core::json::Writer& w) const;
};

struct AgentSessionTimelineOrderContract {
  std::string direction;
  std::vector<std::string> key;
  void write_json(core::json::Writer& w) const;
};
struct AgentSessionActivityOrderContract {
  std::string direction;
  std::vector<std::string> key;
  std::vector<std::string> item_ids;
  void write_json(core::json::Writer& w) const;
};
struct AgentSessionTimelineFilterOption {
  std::string filter;
  std::string title;
  std::vector<std::string> event_kinds;
};
struct AgentSessionTimelineFilterContract {
  std::vector<std::string> default_selection;
  std::vector<AgentSessionTimelineFilterOption> options;
  void write_json(core::json::Writer& w) const;
};
struct AgentSessionTimelineFilterSummary {
  std::string filter;
  std::string title;
  std::uint64_t count = 0;
  std::vector<std::string> event_kinds;
};
struct AgentSessionActivityAttentionOption {
  std::string filter;
  std::string title;
};
struct AgentSessionActivityKindOption {
  std::string filter;
  std::string title;
  std::string group;
  std::vector<std::string> kinds;
};
struct AgentSessionActivityFilterContract {
  std::string default_attention;
  std::vector<std::string> default_kinds;
  std::vector<AgentSessionActivityAttentionOption> attention_options;
  std::vector<AgentSessionActivityKindOption> kind_options;
  void write_json(core::json::Writer& w) const;
};
struct AgentSessionActivityAttentionSummary {
  std::string filter;
  std::string title;
  std::uint64_t count = 0;
};
struct AgentSessionActivityKindSummary {
  std::string filter;
  std::string title;
  std::string group;
  std::uint64_t count = 0;
  std::vector<std::string> kinds;
};
struct AgentSessionActivityFilterSummaries {
  std::vector<AgentSessionActivityAttentionSummary> attention;
  std::vector<AgentSessionActivityKindSummary> kinds;
  void write_json(core::json::Writer& w) const;
};

struct AgentSessionTimelineReceipt {
  std::string agent_id;
  std::string interface_id;
  std::string session_id;
  std::string lineage_id;
  std::string evaluator_digest;
  std::string projection_id;
  std::string output_relation;
  AgentSessionTargetReceipt target;
  AgentSessionTimelineOrderContract order;
  AgentSessionTimelineFilterContract filter_contract;
  std::vector<AgentSessionTimelineFilterSummary> filters;
  AgentSessionActivityOrderContract activity_order;
  AgentSessionActivityFilterContract activity_filter_contract;
  AgentSessionActivityFilterSummaries activity_filters;
  std::vector<AgentSessionTimelineItem> items;
  void write_json(core::json::Writer& w) const;
};

}  // namespace tesmar::cli::sessions
