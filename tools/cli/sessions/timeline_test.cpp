// The ordering, presentation and filtering of agent-session timelines, on hand-made items.
#include <gtest/gtest.h>

#include "cli/sessions/activity_sessions.hpp"
#include "cli/sessions/timeline_contracts.hpp"
#include "cli/sessions/timeline_items.hpp"
#include "cli/sessions/timeline_ordering.hpp"
#include "cli/studio_timeline_ordering/studio_timeline_ordering.hpp"
#include "core/json/reader.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::json::Value;
namespace sto = studio_timeline_ordering;

Value json(std::string_view text) { return *core::json::parse(text); }

AgentSessionTimelineItem item(std::string id, std::uint64_t head, std::string item_type = "fact",
                              std::optional<std::string> relation = std::nullopt) {
  AgentSessionTimelineItem i;
  i.id = std::move(id);
  i.item_type = std::move(item_type);
  i.event_kind = "fact";
  i.source = "committed_fact";
  i.event_type = "chat.fact.delta";
  i.order.head = head;
  i.relation = std::move(relation);
  i.data = Value(core::json::Object{});
  return i;
}

std::vector<std::string> ids(const std::vector<AgentSessionTimelineItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

TEST(StudioTimelineOrdering, PhasesAndSemanticGroups) {
  EXPECT_EQ(sto::studio_timeline_phase("chat.message.appended", "chat.assistant_message"), 1);
  EXPECT_EQ(sto::studio_timeline_phase("chat.message.appended", "chat.user_message"), 7);
  EXPECT_EQ(sto::studio_timeline_phase("chat.boundary.rejected", std::nullopt), 0);
  EXPECT_EQ(sto::studio_timeline_phase("fact", "Decision.Accepted"), 2);
  EXPECT_EQ(sto::studio_timeline_phase("fact", "sales.policy.offer_terms"), 3);
  EXPECT_EQ(sto::studio_timeline_phase("other", "x.y"), 8);
  struct Case {
    std::optional<std::string> relation;
    std::string_view value;
    std::optional<std::string_view> group;
  };
  const Case cases[] = {
      {std::nullopt, R"({"message_id":"  ","proposal_id":" p-1 "})", "proposal_id:p-1"},
      {std::nullopt, R"({"message_id":42})", "message_id:42"},
      {"chat.user_message", R"(["s1","m1","hello"])", "message_id:m1"},
      {"proposal.offer_suggested", R"(["atom:7","s1","p1"])", "proposal_id:p1"},
      {"proposal.offer_suggested", R"(["atom:7","s1"])", std::nullopt},
      {"decision.accepted", R"(["p1"])", "proposal_id:p1"},
      {"inventory.stock", R"(["a","b"])", std::nullopt},
  };
  for (const auto& c : cases) {
    const Value v = json(c.value);
    const auto group = sto::studio_timeline_semantic_group(c.relation, &v);
    EXPECT_EQ(group.has_value(), c.group.has_value()) << c.value;
    if (group && c.group) {
      EXPECT_EQ(*group, *c.group) << c.value;
    }
  }
  auto fallback = item("x", 1);
  fallback.data = json(R"({"value":{"request_id":"r1"}})");
  EXPECT_EQ(agent_session_timeline_work_item(fallback).key.semantic_group, "request_id:r1");
}

TEST(TimelineOrdering, TiersFollowTheObservableCausalSteps) {
  struct Case {
    std::string item_type, source, relation, event_type;
    std::uint8_t tier;
  };
  const Case cases[] = {
      {"fact", "committed_observation", "x", "e", 0},    {"intent", "s", "llm.assistant_reply", "e", 1},
      {"fact", "effect_observation", "x", "e", 3},       {"fact", "s", "candidate.offer", "e", 4},
      {"fact", "s", "proposal.offer_suggested", "e", 5}, {"fact", "s", "sales.policy.offer_ready", "e", 6},
      {"fact", "s", "sales.offer_ready", "e", 7},        {"intent", "s", "x", "e", 8},
      {"fact", "s", "chat.assistant_message", "e", 10},  {"fact", "s", "x", "chat.boundary.rejected", 11},
      {"fact", "s", "inventory.stock", "e", 6},
  };
  for (const auto& c : cases) {
    auto i = item("x", 1, c.item_type, c.relation);
    i.source = c.source;
    i.event_type = c.event_type;
    EXPECT_EQ(agent_session_timeline_observable_causal_tier(agent_session_timeline_work_item(i)), c.tier)
        << c.relation << " " << c.source;
  }
}

TEST(TimelineOrdering, TimeThenHeadThenGroupsAndEdgesDecide) {
  auto late = item("a", 1);
  late.observed_at = "2026-01-01T00:00:02.000Z";
  auto early = item("b", 5);
  early.observed_at = "2026-01-01T00:00:01.000Z";
  // An item without a time is compared by head: the comparator is no total order, and the
  // walk over the ready items in index order decides.
  auto untimed = item("c", 3);
  // An effect comes after its intent even when its head is lower.
  auto effect = item("effect", 0, "effect");
  effect.fact_id = "f1";
  auto intent = item("intent", 9, "intent");
  intent.fact_id = "f1";
  std::vector<TimelineWorkItem> work;
  for (auto* i : {&late, &early, &untimed, &effect, &intent}) work.push_back(agent_session_timeline_work_item(*i));
  const auto ordered = ordered_agent_session_timeline_items(std::move(work), nullptr);
  EXPECT_EQ(ids(ordered), (std::vector<std::string>{"c", "b", "a", "intent", "effect"}));
  for (std::size_t r = 0; r < ordered.size(); ++r) EXPECT_EQ(ordered[r].order.display_rank, r + 1);
}

TEST(TimelineOrdering, ProvenanceEdgesPlaceFactsAfterTheirSourcesAndCyclesLast) {
  shell::evaluator::EvaluatorCheckpointState state;
  auto edge = [](std::string derived, std::string kind, std::string source) {
    shell::evaluator::ProvenanceEdge e;
    e.derived_id = std::move(derived);
    e.source_kind = std::move(kind);
    e.source_id = std::move(source);
    return e;
  };
  // derived (head 1) depends on the row (head 9); x and y depend on each other.
  state.provenance_edges = {edge("derived", "atom_row", "row"), edge("x", "fact", "y"), edge("y", "fact", "x")};
  auto derived = item("1-derived", 1);
  derived.fact_id = "derived";
  auto row = item("2-row", 9);
  row.source = "atom_row";
  row.fact_id = "row";
  auto x = item("x", 0);
  x.fact_id = "x";
  auto y = item("y", 0);
  y.fact_id = "y";
  auto free = item("z", 20);
  std::vector<TimelineWorkItem> work;
  for (auto* i : {&x, &y, &derived, &row, &free}) work.push_back(agent_session_timeline_work_item(*i));
  const auto ordered = ordered_agent_session_timeline_items(std::move(work), &state);
  EXPECT_EQ(ids(ordered), (std::vector<std::string>{"2-row", "1-derived", "z", "x", "y"}));
}

TEST(ActivityPresentation, RanksRunLatestFirstAndStatesFollowTheKind) {
  std::vector<AgentSessionTimelineItem> items;
  auto decision = item("d", 1, "fact", "decision.accepted");
  decision.event_kind = "decision";
  decision.value = json(R"(["offer-1","deal-2"])");
  decision.data = json(R"({"decision_outcome":"accepted"})");
  auto proposal = item("p", 1, "fact", "proposal.offer_suggested");
  proposal.event_kind = "proposal";
  proposal.source = "atom_row";
  proposal.value = json(R"(["atom-id","offer-1","deal-2"])");
  auto effect = item("e", 1, "effect");
  effect.event_kind = "effect";
  effect.status = "failed";
  effect.diagnostic = json(R"({"retry_class":"transient","failure_class":"credential"})");
  auto gate = item("g", 1, "boundary", "x.invariant.y");
  gate.event_kind = "boundary";
  gate.event_type = "reconciliation.required";
  auto fact = item("f", 1);
  fact.observed_at = "not a time";
  items = {decision, proposal, effect, gate, fact};
  for (std::size_t r = 0; r < items.size(); ++r) items[r].order.display_rank = r + 1;
  attach_agent_session_activity_presentation(items);
  struct Want {
    std::string_view kind, state, attention;
    std::uint64_t rank;
  };
  const Want want[] = {{"Decision", "accepted", "Completed", 5},
                       {"Proposal", "suggested", "Completed", 4},
                       {"Effect", "failed", "Needs Attention", 3},
                       {"Gate", "invariant_failed", "Contained", 2},
                       {"Fact", "derived", "Completed", 1}};
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& a = *items[i].activity;
    EXPECT_EQ(a.kind, want[i].kind) << i;
    EXPECT_EQ(a.state, want[i].state) << i;
    EXPECT_EQ(a.attention_group, want[i].attention) << i;
    EXPECT_EQ(a.order.display_rank, want[i].rank) << i;
  }
  EXPECT_TRUE(items[4].activity->timestamp.trusted);
  EXPECT_FALSE(items[4].activity->timestamp.sort_millis);
  EXPECT_EQ(agent_session_activity_order_contract(items).item_ids, (std::vector<std::string>{"f", "g", "e", "p", "d"}));
}

TEST(TimelineFilters, ParametersNarrowTheItemsAndKeepTheTimelineCounts) {
  AgentSessionTimelineReceipt receipt;
  for (std::string kind : {"fact", "intent", "boundary", "decision"}) {
    auto i = item(kind, 1);
    i.event_kind = kind;
    receipt.items.push_back(i);
  }
  for (std::size_t r = 0; r < receipt.items.size(); ++r) receipt.items[r].order.display_rank = r + 1;
  attach_agent_session_activity_presentation(receipt.items);
  receipt.filter_contract = agent_session_timeline_filter_contract();
  receipt.activity_filter_contract = agent_session_activity_filter_contract();
  receipt.filters = agent_session_timeline_filter_summaries(receipt.items);
  struct Case {
    http::QueryParams query;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {{}, {"fact", "intent", "boundary", "decision"}},
      {{{"filters", " facts , intents "}}, {"fact", "intent"}},
      {{{"filters", "facts"}, {"event_kind", "boundary"}}, {"fact", "boundary"}},
      {{{"filters", "all"}, {"event_kind", "boundary"}}, {"fact", "intent", "boundary", "decision"}},
      {{{"filter", "nosuch"}}, {"fact", "intent", "boundary", "decision"}},
      {{{"filter", "nosuch"}, {"event_kinds", "decision"}}, {"decision"}},
      {{{"kind", "evidence"}}, {"fact"}},
      {{{"kind", "Intent,all"}}, {"fact", "intent", "boundary", "decision"}},
      {{{"kind", "Mystery"}}, {}},
      {{{"attention", "all,Contained"}}, {"boundary"}},
  };
  for (const auto& c : cases) {
    const auto filtered = filter_agent_session_timeline_receipt(receipt, c.query);
    EXPECT_EQ(ids(filtered.items), c.kept);
    EXPECT_EQ(filtered.filters[0].count, 4u);
  }
}

TEST(ActivitySessions, SessionIdsComeFromTheSessionFields) {
  serve::RelationIndex index{{"r", {"chat_session_id", "session_id"}}, {"short", {"a", "session"}}};
  using core::canonical::CanonicalValue;
  auto value = [](std::string_view t) { return CanonicalValue::from_json_value(*core::json::parse(t)); };
  EXPECT_EQ(relation_value_activity_session_id(index, "r", value(R"(["x"," s2 "])")), "s2");
  EXPECT_FALSE(relation_value_activity_session_id(index, "short", value(R"(["a"])")));
  EXPECT_FALSE(relation_value_activity_session_id(index, "undeclared", value(R"(["s"])")));
  EXPECT_EQ(relation_value_activity_session_id(index, "undeclared", value(R"({"chat_session_id":" abc "})")), "abc");
  EXPECT_FALSE(relation_value_activity_session_id(index, "r", value(R"({"session_id":"","chat_session_id":"x"})")));
  EXPECT_EQ(activity_session_filter({{"session_id", " abc "}}), "abc");
  EXPECT_FALSE(activity_session_filter({{"session_id", "  "}}));
  const Value report =
      json(R"({"attempted_head":7,"rejected_checkpoint":{"intents":[{"relation":"r","value":["x","s1"]}],
      "facts":[{"relation":"r","value":["x","s1"]},{"relation":"r","value":["x","s2"]}]}})");
  EXPECT_TRUE(attempt_report_matches_activity_session(index, report, "s1"));
  EXPECT_FALSE(attempt_report_matches_activity_session(index, report, "s3"));
  const auto sessions = activity_sessions_from_records(index, {}, {}, {}, {report});
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(core::json::write_compact(sessions[0]), R"({"count":2,"latest_sequence":7,"session_id":"s1"})");
  EXPECT_EQ(core::json::write_compact(sessions[1]), R"({"count":1,"latest_sequence":7,"session_id":"s2"})");
}

TEST(TimelineItems, TheDiagnosticLineSummarisesAProviderFailure) {
  EXPECT_EQ(agent_session_timeline_diagnostic_line(json(R"({"provider_ref":" OpenAI ","redacted_provider_message":
      "rate limited","provider_error_code":"429","retry_class":"safe_auto_retry"})")),
            "OpenAI: rate limited (429); retry: safe auto retry");
  EXPECT_EQ(agent_session_timeline_diagnostic_line(json(R"({"redacted_provider_message":"429 rate limited",
      "provider_error_code":"429"})")),
            "LLM provider: 429 rate limited");
  EXPECT_EQ(agent_session_timeline_diagnostic_line(json("{}")), "LLM provider: LLM provider call failed");
  EXPECT_EQ(agent_session_timeline_diagnostic_line(json(R"({"provider_ref":"Acme Cloud","remediation":"Retry."})")),
            "acme cloud: LLM provider call failed. Retry.");
}

}  // namespace
}  // namespace tesmar::cli::sessions
