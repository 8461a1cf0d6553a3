#include "studio/model/comparison.hpp"

#include <map>
#include <string_view>
#include <unordered_set>

#include "core/text/utf8.hpp"

namespace tesmar::studio::model {
namespace {

using shell::evaluator::MaterializedFact;
using Canonical = core::canonical::CanonicalValue;
using FactsByKey = std::map<std::string, MaterializedFact, std::less<>>;

std::unordered_set<std::string_view> ids_of(const std::vector<DerivedFact>& facts) {
  std::unordered_set<std::string_view> ids;
  ids.reserve(facts.size());
  for (const auto& f : facts) ids.insert(f.id);
  return ids;
}

// Facts with the same key collapse into one entry; the later one stays.
FactsByKey by_key(const std::vector<DerivedFact>& facts) {
  FactsByKey out;
  for (const auto& f : facts) {
    auto m = materialized_snapshot_fact(f);
    std::string key = m.fact_id;
    out.insert_or_assign(std::move(key), std::move(m));
  }
  return out;
}

std::vector<MaterializedFact> missing_from(const FactsByKey& side, const FactsByKey& other) {
  std::vector<MaterializedFact> out;
  for (const auto& [key, fact] : side)
    if (!other.contains(key)) out.push_back(fact);
  return out;
}

}  // namespace

MaterializedFact materialized_snapshot_fact(const DerivedFact& fact) {
  MaterializedFact m;
  m.fact_id = fact.relation + "|";
  for (std::size_t i = 0; i < fact.fields.size(); ++i) {
    if (i > 0) m.fact_id += '\x1f';
    m.fact_id += fact.fields[i];
  }
  m.relation = fact.relation;
  bool all_pairs = true;
  for (const auto& field : fact.fields) all_pairs = all_pairs && field.find('=') != std::string::npos;
  if (all_pairs) {
    Canonical::Object object;
    for (const auto& field : fact.fields) {
      const auto eq = field.find('=');
      const std::string_view field_view(field);
      object.insert_or_assign(std::string(core::text::trim(field_view.substr(0, eq))),
                              Canonical(std::string(core::text::trim(field_view.substr(eq + 1)))));
    }
    m.value = Canonical(std::move(object));
  } else {
    Canonical::Array items;
    for (const auto& field : fact.fields) items.emplace_back(field);
    m.value = Canonical(std::move(items));
  }
  return m;
}

ComparisonResult ComparisonResult::from_snapshots_with_direction(const EvaluatorSnapshot& a, const EvaluatorSnapshot& b,
                                                                 bool direction) {
  ComparisonResult r;
  const auto ids_a = ids_of(a.facts);
  const auto ids_b = ids_of(b.facts);
  for (const auto& f : a.facts) (ids_b.contains(f.id) ? r.common : r.only_a).push_back(f);
  for (const auto& f : b.facts)
    if (!ids_a.contains(f.id)) r.only_b.push_back(f);
  const FactsByKey keyed_a = by_key(a.facts);
  const FactsByKey keyed_b = by_key(b.facts);
  const FactsByKey& newer = direction ? keyed_a : keyed_b;
  const FactsByKey& older = direction ? keyed_b : keyed_a;
  r.delta.facts_added = missing_from(newer, older);
  r.delta.facts_removed = missing_from(older, newer);
  r.direction = direction;
  return r;
}

std::string_view label_text(WorldviewDiffStatus status) {
  switch (status) {
    case WorldviewDiffStatus::OnlyA:
      return "ONLY IN A";
    case WorldviewDiffStatus::OnlyB:
      return "ONLY IN B";
    case WorldviewDiffStatus::Common:
      return "COMMON";
    case WorldviewDiffStatus::Divergent:
      return "DIVERGENT";
  }
  return "";
}

std::vector<WorldviewDiffEntry> build_worldview_diff(const ReplayRun& a, const ReplayRun& b) {
  const auto ids_a = ids_of(a.facts);
  const auto ids_b = ids_of(b.facts);
  std::vector<WorldviewDiffEntry> out;
  const auto entry = [](const DerivedFact& f, WorldviewDiffStatus status) {
    std::optional<std::string> rule;
    if (!f.provenance.rule_ids.empty()) rule = f.provenance.rule_ids.front();
    return WorldviewDiffEntry{f.relation, f.fields, std::move(rule), status};
  };
  for (const auto& f : a.facts)
    out.push_back(entry(f, ids_b.contains(f.id) ? WorldviewDiffStatus::Common : WorldviewDiffStatus::OnlyA));
  for (const auto& f : b.facts)
    if (!ids_a.contains(f.id)) out.push_back(entry(f, WorldviewDiffStatus::OnlyB));
  return out;
}

std::vector<TimelineMarker> build_timeline_markers(const std::vector<Observation>& observations) {
  std::vector<TimelineMarker> out;
  for (std::size_t i = 0; i < observations.size(); ++i) {
    const std::string& kind = observations[i].kind;
    if (kind == "contradiction_resolution")
      out.push_back({i, TimelineMarkerKind::Resolution});
    else if (kind == "timer_fired" || kind == "http_response")
      out.push_back({i, TimelineMarkerKind::EffectOutcome});
    else if (kind == "llm_response")
      out.push_back({i, TimelineMarkerKind::ModelResponse});
  }
  return out;
}

}  // namespace tesmar::studio::model
