#include "cli/sessions/timeline_ordering.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <type_traits>
#include <variant>

#include "core/json/writer.hpp"
#include "core/text/ascii.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::cli::sessions {
namespace {

using Indices = std::vector<std::size_t>;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::optional<std::int64_t> trusted_millis(const AgentSessionTimelineItem& item) {
  if (!item.observed_at) return std::nullopt;
  auto m = core::time::parse_time_millis(*item.observed_at);
  if (!m) return std::nullopt;
  return *m;
}

struct CausalGraph {
  std::vector<std::set<std::size_t>> predecessors;
  std::vector<std::set<std::size_t>> successors;
  std::map<std::string, Indices, std::less<>> facts;
  std::map<std::string, Indices, std::less<>> atom_rows;
  std::map<std::string, Indices, std::less<>> observation_refs;
  std::map<std::uint64_t, Indices> observation_ids;
  std::map<std::string, std::string, std::less<>> atom_batches;

  void edge(std::size_t a, std::size_t b) {
    if (a == b) return;
    predecessors[b].insert(a);
    successors[a].insert(b);
  }
  const Indices* find(const std::map<std::string, Indices, std::less<>>& m, std::string_view key) const {
    const auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
  }
  const Indices* batch_items(std::string_view batch_id) const {
    const auto ref = atom_batches.find(batch_id);
    return ref == atom_batches.end() ? nullptr : find(observation_refs, ref->second);
  }
  Indices provenance_source_indices(std::string_view kind, std::string_view id) const {
    const Indices* found = nullptr;
    if (kind == "fact") found = find(facts, id);
    if (kind == "atom_row") found = find(atom_rows, id);
    if (kind == "atom_batch") found = batch_items(id);
    return found ? *found : Indices{};
  }
};

void link_all(CausalGraph& g, const Indices& from, const Indices& to) {
  for (auto a : from)
    for (auto b : to) g.edge(a, b);
}

CausalGraph build_graph(const std::vector<TimelineWorkItem>& items,
                        const shell::evaluator::EvaluatorCheckpointState* state) {
  const std::size_t n = items.size();
  CausalGraph g;
  g.predecessors.resize(n);
  g.successors.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& item = items[i].item;
    if (item.fact_id) {
      g.facts[*item.fact_id].push_back(i);
      if (item.source == "atom_row") g.atom_rows[*item.fact_id].push_back(i);
    }
    if (item.observation_ref) g.observation_refs[*item.observation_ref].push_back(i);
    if (item.observation_id) g.observation_ids[*item.observation_id].push_back(i);
  }
  if (state) {
    for (const auto& batch : state->atom_batches)
      g.atom_batches.insert_or_assign(batch.batch_id, batch.observation_ref);
  }
  if (state && !state->provenance_edges.empty() && !g.facts.empty()) {
    for (const auto& edge : state->provenance_edges) {
      const Indices* targets = g.find(g.facts, edge.derived_id);
      if (!targets) continue;
      link_all(g, g.provenance_source_indices(edge.source_kind, edge.source_id), *targets);
      if (!edge.rule_justification) continue;
      for (const auto& witness : edge.rule_justification->clause_witnesses) {
        Indices sources;
        std::visit(
            [&](const auto& d) {
              using D = std::decay_t<decltype(d)>;
              auto take = [&](const Indices* found) {
                if (found) sources.insert(sources.end(), found->begin(), found->end());
              };
              if constexpr (std::is_same_v<D, shell::evaluator::RelationWitness>) {
                take(g.find(g.facts, d.fact_id));
              } else if constexpr (std::is_same_v<D, shell::evaluator::AtomRowWitness>) {
                take(g.find(g.atom_rows, d.atom_id));
              } else if constexpr (std::is_same_v<D, shell::evaluator::AtomWitness>) {
                take(g.batch_items(d.batch_id));
              } else if constexpr (std::is_same_v<D, shell::evaluator::AggregateWitness>) {
                for (const auto& id : d.contributing_fact_ids) take(g.find(g.facts, id));
              }
            },
            witness.detail);
        link_all(g, sources, *targets);
      }
    }
  }
  // Steps of one conversation or proposal: a lower tier before a higher one.
  std::map<std::string, Indices, std::less<>> groups;
  for (std::size_t i = 0; i < n; ++i) {
    if (items[i].key.semantic_group) groups[*items[i].key.semantic_group].push_back(i);
  }
  for (const auto& [group, members] : groups) {
    for (auto a : members) {
      for (auto b : members) {
        if (agent_session_timeline_observable_causal_tier(items[a]) <
            agent_session_timeline_observable_causal_tier(items[b])) {
          g.edge(a, b);
        }
      }
    }
  }
  // An intent before the effects of the same fact.
  std::map<std::string, Indices, std::less<>> intents;
  std::map<std::string, Indices, std::less<>> effects;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& item = items[i].item;
    if (!item.fact_id) continue;
    if (item.item_type == "intent") intents[*item.fact_id].push_back(i);
    if (item.item_type == "effect") effects[*item.fact_id].push_back(i);
  }
  for (const auto& [fact, list] : intents) {
    if (const auto e = effects.find(fact); e != effects.end()) link_all(g, list, e->second);
  }
  // An attempt before the atom rows of the observations it appended.
  for (std::size_t i = 0; i < n; ++i) {
    const auto& item = items[i].item;
    if (item.item_type != "effect" || item.source != "effect_attempt" || !item.observation_id) continue;
    const auto rows = g.observation_ids.find(*item.observation_id);
    if (rows == g.observation_ids.end()) continue;
    for (auto j : rows->second) {
      if (items[j].item.source == "atom_row") g.edge(i, j);
    }
  }
  return g;
}

}  // namespace

TimelineWorkItem agent_session_timeline_work_item(AgentSessionTimelineItem item) {
  TimelineWorkItem w;
  const core::json::Value* value = nullptr;
  static const core::json::Value kNull;
  if (item.value) {
    value = &*item.value;
  } else if (const auto* member = item.data.is_object() ? item.data.find("value") : nullptr) {
    value = member;
  } else {
    value = &kNull;
  }
  w.key.semantic_group = studio_timeline_ordering::studio_timeline_semantic_group(item.relation, value);
  w.key.id = item.id;
  w.key.head = item.order.head;
  w.key.ordinal = item.order.ordinal;
  w.key.phase = item.order.phase;
  w.item = std::move(item);
  return w;
}

std::string timeline_value_sort_key(const std::optional<core::json::Value>& value) {
  return value ? core::json::write_compact(*value) : std::string();
}

std::uint8_t agent_session_timeline_observable_causal_tier(const TimelineWorkItem& work) {
  const auto& item = work.item;
  const std::string relation = item.relation.value_or("");
  const std::string r = core::text::to_ascii_lowercase(relation);
  if (item.source == "committed_observation" || relation == "chat.user_message") return 0;
  if (item.item_type == "intent" && contains(r, "assistant_reply")) return 1;
  if (item.item_type == "effect" && contains(r, "assistant_reply")) return 2;
  if (item.source == "effect_observation") return 3;
  if (r.starts_with("candidate.")) return 4;
  if (r.starts_with("proposal.")) return 5;
  if (contains(r, ".policy.offer_") || contains(r, ".policy.deal_")) return 6;
  if (contains(r, "offer_ready") || r.starts_with("decision.") || contains(r, ".decision.") ||
      contains(item.event_type, "decision")) {
    return 7;
  }
  if (item.item_type == "intent") return 8;
  if (item.item_type == "effect") return 9;
  if (relation == "chat.assistant_message" || contains(r, "offer_sent") || contains(r, "deal_sent")) return 10;
  if (contains(item.event_type, "boundary")) return 11;
  return 6;
}

int agent_session_timeline_ready_cmp(std::size_t a, std::size_t b, const std::vector<TimelineWorkItem>& items) {
  const auto& x = items.at(a);
  const auto& y = items.at(b);
  auto three = [](const auto& l, const auto& r) { return l < r ? -1 : (r < l ? 1 : 0); };
  const auto tx = trusted_millis(x.item);
  const auto ty = trusted_millis(y.item);
  if (tx && ty && *tx != *ty) return *tx < *ty ? -1 : 1;
  if (int c = three(x.key.head, y.key.head)) return c;
  if (x.key.semantic_group.has_value() != y.key.semantic_group.has_value()) return x.key.semantic_group ? 1 : -1;
  if (x.key.semantic_group) {
    if (int c = three(*x.key.semantic_group, *y.key.semantic_group)) return c;
  }
  if (int c =
          three(agent_session_timeline_observable_causal_tier(x), agent_session_timeline_observable_causal_tier(y))) {
    return c;
  }
  if (x.item.relation.has_value() != y.item.relation.has_value()) return x.item.relation ? 1 : -1;
  if (x.item.relation) {
    if (int c = three(*x.item.relation, *y.item.relation)) return c;
  }
  if (int c = three(timeline_value_sort_key(x.item.value), timeline_value_sort_key(y.item.value))) return c;
  return three(x.key.id, y.key.id);
}

std::vector<AgentSessionTimelineItem> ordered_agent_session_timeline_items(
    std::vector<TimelineWorkItem> items, const shell::evaluator::EvaluatorCheckpointState* state) {
  const std::size_t n = items.size();
  const CausalGraph g = build_graph(items, state);
  std::vector<std::size_t> remaining(n);
  std::set<std::size_t> ready;
  for (std::size_t i = 0; i < n; ++i) {
    remaining[i] = g.predecessors[i].size();
    if (remaining[i] == 0) ready.insert(i);
  }
  std::vector<std::size_t> order;
  order.reserve(n);
  std::vector<bool> placed(n, false);
  while (!ready.empty()) {
    auto best = ready.begin();
    for (auto it = std::next(ready.begin()); it != ready.end(); ++it) {
      if (agent_session_timeline_ready_cmp(*it, *best, items) < 0) best = it;
    }
    const std::size_t chosen = *best;
    ready.erase(best);
    order.push_back(chosen);
    placed[chosen] = true;
    for (auto next : g.successors[chosen]) {
      const std::size_t before = remaining[next];
      if (remaining[next] > 0) --remaining[next];
      if (before <= 1 && !placed[next]) ready.insert(next);
    }
  }
  if (order.size() < n) {
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < n; ++i) {
      if (!placed[i]) rest.push_back(i);
    }
    std::stable_sort(rest.begin(), rest.end(),
                     [&](std::size_t a, std::size_t b) { return agent_session_timeline_ready_cmp(a, b, items) < 0; });
    order.insert(order.end(), rest.begin(), rest.end());
  }
  std::vector<AgentSessionTimelineItem> out;
  out.reserve(n);
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    auto item = std::move(items[order[rank]].item);
    item.order.display_rank = rank + 1;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace tesmar::cli::sessions
