#include "studio/hosted/export_snapshot.hpp"

#include "studio/model/read_model_json.hpp"

namespace tesmar::studio::hosted {
namespace {

namespace json = core::json;
namespace prov = shell::provenance;
using Canonical = core::canonical::CanonicalValue;
using Kind = HostedStudioErrorKind;

std::unexpected<HostedStudioError> fail(std::string message, Kind kind) {
  return std::unexpected(HostedStudioError{std::move(message), kind});
}

// A text member, or nothing when absent or not a string.
std::optional<std::string> text_at(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->as_string();
}

// A head figure counts only as a non-negative integer.
std::optional<std::uint64_t> figure(const json::Value& head, std::string_view key) {
  const json::Value* m = head.find(key);
  if (m == nullptr || !m->is_integer()) return std::nullopt;
  return m->as_u64();
}

std::vector<model::Observation> hosted_observations(const json::Array& items, const std::string& lineage) {
  std::vector<model::Observation> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const json::Value& item = items[i];
    model::Observation o;
    o.id = text_at(item, "observation_id").value_or("obs-live-" + std::to_string(i + 1));
    o.timestamp = text_at(item, "recorded_at").value_or(text_at(item, "timestamp").value_or("hosted-runtime"));
    o.kind = text_at(item, "kind").value_or("hosted.observation");
    o.lineage_id = lineage;
    o.summary = "hosted " + o.kind;
    const json::Value* payload = item.find("payload");
    o.payload = payload != nullptr ? *payload : json::Value(json::Object{});
    out.push_back(std::move(o));
  }
  return out;
}

// A list that reads entirely and is not empty; otherwise nothing (its reading error is dropped).
template <class F>
auto whole_list(const json::Value& hosted_export, std::string_view key, F read)
    -> std::optional<typename decltype(json_read::list_of(read)(std::declval<const json::Value&>()))::value_type> {
  const json::Value* m = hosted_export.find(key);
  if (m == nullptr) return std::nullopt;
  auto items = json_read::list_of(read)(*m);
  if (!items || items->empty()) return std::nullopt;
  return std::move(*items);
}

model::DerivedFact head_fact(const std::string& lineage, const model::Observation& last) {
  model::DerivedFact f;
  f.id = "fact:hosted:" + lineage + ":head";
  f.relation = "hosted.lineage_observed";
  f.fields = {"lineage_id=" + lineage};
  f.provenance.supporting_observations = {{last.id, last.timestamp, last.summary}};
  f.provenance.rule_ids = {"hosted.runtime_export"};
  return f;
}

HostedProvenanceEntry head_provenance(const model::DerivedFact& fact, const std::string& lineage, std::uint64_t head,
                                      const model::Observation& last) {
  const prov::ProvenanceTimeMetadata time{last.timestamp, last.timestamp, 1, std::nullopt};
  prov::ProvenanceNeighborhoodNode fact_node;
  fact_node.node_id = fact.id;
  fact_node.stable_id = fact.id;
  fact_node.time = time;
  fact_node.detail =
      prov::FactNode{"hosted.lineage_observed", Canonical(Canonical::Object{{"lineage_id", Canonical(lineage)}})};

  prov::ProvenanceNeighborhoodNode observation_node;
  observation_node.node_id = "obs:" + std::to_string(head);
  observation_node.stable_id = last.id;
  observation_node.time = time;
  observation_node.detail = prov::ObservationNode{lineage,   head,           lineage + "#" + std::to_string(head),
                                                  last.kind, last.timestamp, "hosted-runtime"};

  HostedProvenanceEntry entry;
  entry.seed = prov::ProvenanceNeighborhoodSeed::fact(fact.id);
  entry.radius = 2;
  entry.neighborhood.radius = 2;
  entry.neighborhood.seed = entry.seed;
  entry.neighborhood.center_node_id = fact.id;
  entry.neighborhood.edges = {
      {observation_node.node_id, fact.id, prov::ProvenanceNeighborhoodEdgeKind::ObservationSource, std::nullopt}};
  entry.neighborhood.nodes = {std::move(fact_node), std::move(observation_node)};
  return entry;
}

bool covers_every_provenance_observation(const std::vector<HostedProvenanceEntry>& provenance,
                                         const HostedEvidenceExport& evidence) {
  for (const auto& entry : provenance) {
    for (const auto& node : entry.neighborhood.nodes) {
      const auto* observation = std::get_if<prov::ObservationNode>(&node.detail);
      if (observation == nullptr || !observation->observation_id) continue;
      const std::uint64_t id = *observation->observation_id;
      if (id < evidence.first_observation || id > evidence.last_observation) return false;
    }
  }
  return true;
}

}  // namespace

std::expected<HostedInspectionSnapshot, HostedStudioError> hosted_snapshot_from_live_export(
    const HostedLineageSelection& selection, const json::Value& hosted_export) {
  const std::string& lineage = selection.lineage_id;
  const std::uint64_t head = selection.worldview_head;

  const json::Value* items = hosted_export.find("observations");
  if (items == nullptr || !items->is_array())
    return fail("hosted runtime export omitted observations", Kind::InvalidExport);
  auto observations = hosted_observations(items->as_array(), lineage);
  if (observations.empty()) return fail("hosted runtime export contained no observations", Kind::EmptyExport);

  const std::string digest =
      text_at(hosted_export, "hosted_export_digest")
          .value_or(text_at(hosted_export, "export_digest").value_or("sha256:hosted-export-unavailable"));
  const model::DerivedFact synthetic_fact = head_fact(lineage, observations.back());

  const json::Value* head_object = hosted_export.find("head");
  if (head_object == nullptr) head_object = hosted_export.find("head_status");
  if (head_object == nullptr) head_object = &hosted_export;
  const std::uint64_t observation_head = figure(*head_object, "observation_head").value_or(head);
  const std::uint64_t projected_head =
      figure(*head_object, "projected_head").value_or(figure(*head_object, "worldview_head").value_or(head));
  const std::uint64_t lag = figure(*head_object, "lag_observations")
                                .value_or(observation_head >= projected_head ? observation_head - projected_head : 0);

  HostedInspectionSnapshot s;
  s.selection = selection;
  s.route = RuntimeRouteHint{lineage, text_at(hosted_export, "cell_id").value_or("hosted-cell"), "hosted-runtime-api",
                             1, std::nullopt};
  s.facts = whole_list(hosted_export, "facts", model::derived_fact_from_json).value_or(std::vector{synthetic_fact});
  s.intents = whole_list(hosted_export, "intents", model::intent_lifecycle_from_json)
                  .value_or(std::vector<model::IntentLifecycle>{});
  s.effects = whole_list(hosted_export, "effects", model::effect_audit_entry_from_json)
                  .value_or(std::vector<model::EffectAuditEntry>{});
  if (auto p = parse_hosted_array(hosted_export, "provenance_neighborhoods")) {
    s.provenance = std::move(*p);
  } else if (auto q = parse_hosted_array(hosted_export, "provenance")) {
    s.provenance = std::move(*q);
  } else {
    s.provenance = {head_provenance(synthetic_fact, lineage, head, observations.back())};
  }
  s.evidence_export = HostedEvidenceExport{lineage, digest, 1, head, items->as_array().size(), true};
  s.observations = std::move(observations);
  s.worldview_head = projected_head;
  s.observation_head = observation_head;
  s.projected_head = projected_head;
  s.lag_observations = lag;

  if (lag != 0) {
    return fail(
        "hosted projection is " + std::to_string(lag) + " observations behind head " + std::to_string(observation_head),
        Kind::StaleProjection);
  }
  if (projected_head != head) {
    return fail("hosted snapshot head " + std::to_string(projected_head) + " does not match selected worldview head " +
                    std::to_string(head),
                Kind::StaleProjection);
  }
  const auto& evidence = s.evidence_export;
  if (!evidence) return fail("hosted evidence export is unavailable for this lineage", Kind::InvalidExport);
  if (!evidence->replay_verified)
    return fail("hosted evidence export does not replay to the selected worldview", Kind::InvalidExport);
  if (evidence->lineage_id != s.selection.lineage_id)
    return fail("hosted evidence export targets a different lineage", Kind::InvalidExport);
  if (evidence->last_observation != s.selection.worldview_head ||
      evidence->observation_count != s.observations.size() || evidence->first_observation == 0 ||
      evidence->first_observation > evidence->last_observation) {
    return fail("hosted evidence export does not cover the selected worldview", Kind::InvalidExport);
  }
  if (!covers_every_provenance_observation(s.provenance, *evidence))
    return fail("hosted evidence export does not cover every provenance observation", Kind::InvalidExport);
  return s;
}

}  // namespace tesmar::studio::hosted
