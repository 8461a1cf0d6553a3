#include "cli/serve/projection_provenance.hpp"

#include <algorithm>

#include "cli/app/write_policy.hpp"
#include "cli/serve/projection_filters.hpp"
#include "cli/serve/store_access.hpp"
#include "core/digest/sha256.hpp"
#include "core/text/utf8.hpp"
#include "shell/manifest/loaded_manifest.hpp"

namespace tesmar::cli::serve {
namespace {

using core::json::Object;
using core::json::Value;
using shell::provenance::ProvenanceNeighborhood;
using shell::provenance::ProvenanceNeighborhoodNode;
using shell::provenance::ProvenanceNeighborhoodSeed;
namespace prov = shell::provenance;

using NodesById = std::map<std::string, const ProvenanceNeighborhoodNode*, std::less<>>;
using Supports = std::map<std::string, std::vector<std::string>, std::less<>>;
using TextMap = std::map<std::string, std::string, std::less<>>;

// The observation references from which `start` can be reached along edges inside the
// neighbourhood. Iterative: a neighbourhood may be deep.
std::set<std::string> supporting_observation_refs(const std::string& start, const NodesById& nodes,
                                                  const Supports& supports) {
  std::set<std::string> found;
  std::set<std::string, std::less<>> visited;
  std::vector<std::string> pending{start};
  while (!pending.empty()) {
    std::string id = std::move(pending.back());
    pending.pop_back();
    if (!visited.insert(id).second) continue;
    auto node = nodes.find(id);
    if (node == nodes.end()) continue;
    if (std::holds_alternative<prov::ObservationNode>(node->second->detail)) found.insert(node->second->stable_id);
    if (auto s = supports.find(id); s != supports.end()) {
      for (auto it = s->second.rbegin(); it != s->second.rend(); ++it) pending.push_back(*it);
    }
  }
  return found;
}

std::optional<std::string> source_alias(const std::vector<std::string>& refs, const TextMap& lineage_by_ref,
                                        const TextMap& alias_by_lineage, const std::string& own_lineage) {
  if (refs.empty() || lineage_by_ref.empty() || alias_by_lineage.empty()) return std::nullopt;
  std::optional<std::string> alias;
  for (const auto& ref : refs) {
    auto lineage = lineage_by_ref.find(ref);
    if (lineage == lineage_by_ref.end() || lineage->second == own_lineage) return std::nullopt;
    auto a = alias_by_lineage.find(lineage->second);
    if (a == alias_by_lineage.end()) return std::nullopt;
    if (alias && *alias != a->second) return std::nullopt;
    alias = a->second;
  }
  return alias;
}

}  // namespace

std::optional<ProvenanceNeighborhoodSeed> provenance_seed_from_params(const http::QueryParams& params) {
  auto value = [&](std::string_view name) -> std::optional<std::string> {
    auto it = params.find(name);
    if (it == params.end()) return std::nullopt;
    const std::string_view v = core::text::trim(it->second);
    if (v.empty()) return std::nullopt;
    return std::string(v);
  };
  if (auto v = value("fact_id")) return ProvenanceNeighborhoodSeed::fact(*v);
  if (auto v = value("intent_fact_id")) return ProvenanceNeighborhoodSeed::intent(*v);
  if (auto v = value("contradiction_id")) return ProvenanceNeighborhoodSeed::contradiction(*v);
  if (auto v = value("violation_id")) return ProvenanceNeighborhoodSeed::invariant(*v);
  if (auto v = value("observation_ref")) return ProvenanceNeighborhoodSeed::observation(*v);
  const auto kind = value("seed_kind");
  const auto id = value("seed_id");
  if (!kind || !id) return std::nullopt;
  if (*kind == "fact") return ProvenanceNeighborhoodSeed::fact(*id);
  if (*kind == "intent") return ProvenanceNeighborhoodSeed::intent(*id);
  if (*kind == "contradiction") return ProvenanceNeighborhoodSeed::contradiction(*id);
  if (*kind == "invariant" || *kind == "violation") return ProvenanceNeighborhoodSeed::invariant(*id);
  if (*kind == "observation") return ProvenanceNeighborhoodSeed::observation(*id);
  return std::nullopt;
}

std::string redacted_provenance_node_id(std::string_view node_id) {
  return "provenance_redacted:" +
         core::digest::sha256_hex("tesmar-provenance-redacted:v1" + std::string(node_id)).substr(0, 16);
}

Value redacted_provenance_node(const std::string& redacted_id) {
  Object node;
  node.emplace("node_id", redacted_id);
  node.emplace("stable_id", "[PROVENANCE_REDACTED]");
  node.emplace("kind", "provenance_redacted");
  node.emplace("reason", "projection_boundary");
  return node;
}

std::expected<Value, ServeError> filter_provenance_neighborhood_for_projection(
    const std::filesystem::path& app_dir, const std::string& lineage_id, const std::string& evaluator_digest,
    const std::string& projection, const ProjectionActorContext& actor, ProvenanceNeighborhood neighborhood) {
  auto store = open_app_store(app_dir);
  if (!store) return std::unexpected(store.error());
  auto facts = from_store(shell::ledger::list_fact_plane_entries(*store, lineage_id, evaluator_digest));
  if (!facts) return std::unexpected(facts.error());
  return filter_provenance_neighborhood_for_projection_with_facts(app_dir, lineage_id, projection, actor,
                                                                  std::move(neighborhood), *facts);
}

std::expected<Value, ServeError> filter_provenance_neighborhood_for_projection_with_facts(
    const std::filesystem::path& app_dir, const std::string& lineage_id, const std::string& projection,
    const ProjectionActorContext& actor, ProvenanceNeighborhood neighborhood,
    const std::vector<shell::ledger::FactPlaneEntryRecord>& facts) {
  auto prepared = prepare_projection(app_dir, projection, PolicySet::Relations);
  if (!prepared) return std::unexpected(prepared.error());
  const auto& policies = prepared->config.relations;
  const AccessKeys keys = active_access_fact_keys(facts);

  NodesById nodes;
  for (const auto& node : neighborhood.nodes) nodes.insert_or_assign(node.node_id, &node);
  Supports supports;
  for (const auto& edge : neighborhood.edges) supports[edge.to].push_back(edge.from);
  TextMap lineage_by_ref;
  for (const auto& [id, node] : nodes) {
    if (const auto* o = std::get_if<prov::ObservationNode>(&node->detail); o && o->lineage_id) {
      lineage_by_ref.insert_or_assign(node->stable_id, *o->lineage_id);
    }
  }
  TextMap alias_by_lineage;
  for (const auto& import : prepared->config.imports) alias_by_lineage.insert_or_assign(import.lineage, import.name);

  auto visible_value = [&](const std::optional<std::string>& alias, const std::string& relation,
                           const core::canonical::CanonicalValue& value) {
    return projection_relation_value_visible(policies, alias, actor, prepared->index, keys, relation, value);
  };

  // First pass: facts judged under the import they come from decide which observations show.
  TextMap alias_by_fact;
  std::set<std::string> visible_refs;
  for (const auto& [id, node] : nodes) {
    const auto* fact = std::get_if<prov::FactNode>(&node->detail);
    if (!fact) continue;
    const auto refs_set = supporting_observation_refs(id, nodes, supports);
    const std::vector<std::string> refs(refs_set.begin(), refs_set.end());
    auto alias = source_alias(refs, lineage_by_ref, alias_by_lineage, lineage_id);
    if (!alias) continue;
    alias_by_fact.insert_or_assign(node->stable_id, *alias);
    auto visible = visible_value(alias, fact->relation, fact->value);
    if (!visible) return std::unexpected(visible.error());
    if (*visible) visible_refs.insert(refs.begin(), refs.end());
  }

  // Second pass: the visible nodes.
  std::set<std::string, std::less<>> visible_ids;
  for (const auto& [id, node] : nodes) {
    std::expected<bool, ServeError> visible = false;
    if (const auto* fact = std::get_if<prov::FactNode>(&node->detail)) {
      auto alias = alias_by_fact.find(node->stable_id);
      visible = visible_value(alias == alias_by_fact.end() ? std::nullopt : std::optional<std::string>(alias->second),
                              fact->relation, fact->value);
    } else if (const auto* a = std::get_if<prov::AssertionNode>(&node->detail)) {
      visible = visible_value(source_alias(a->observation_refs, lineage_by_ref, alias_by_lineage, lineage_id),
                              a->relation, a->value);
    } else if (const auto* r = std::get_if<prov::RetractionNode>(&node->detail)) {
      visible = visible_value(source_alias(r->observation_refs, lineage_by_ref, alias_by_lineage, lineage_id),
                              r->relation, r->value);
    } else if (std::holds_alternative<prov::ObservationNode>(node->detail)) {
      visible = visible_refs.contains(node->stable_id);
    }
    if (!visible) return std::unexpected(visible.error());
    if (*visible) visible_ids.insert(id);
  }

  Value out = neighborhood.to_json_value();
  core::json::Array node_list;
  for (const auto& id : visible_ids) node_list.push_back(nodes.at(id)->to_json_value());
  std::set<std::string> placeholders;
  core::json::Array edge_list;
  for (const auto& edge : neighborhood.edges) {
    const bool from_visible = visible_ids.contains(edge.from);
    const bool to_visible = visible_ids.contains(edge.to);
    if (!from_visible && !to_visible) continue;
    Value e = [&] {
      auto w = core::json::Writer::tree();
      edge.write_json(w);
      return w.take_value();
    }();
    if (!from_visible) {
      const std::string redacted = redacted_provenance_node_id(edge.from);
      e.as_object().insert_or_assign("from", redacted);
      placeholders.insert(redacted);
    } else if (!to_visible) {
      const std::string redacted = redacted_provenance_node_id(edge.to);
      e.as_object().insert_or_assign("to", redacted);
      placeholders.insert(redacted);
    }
    edge_list.push_back(std::move(e));
  }
  for (const auto& p : placeholders) node_list.push_back(redacted_provenance_node(p));
  if (!visible_ids.contains(neighborhood.center_node_id)) {
    const std::string center = redacted_provenance_node_id(neighborhood.center_node_id);
    node_list = core::json::Array{redacted_provenance_node(center)};
    edge_list.clear();
    out.as_object().insert_or_assign("center_node_id", center);
  }
  out.as_object().insert_or_assign("nodes", std::move(node_list));
  out.as_object().insert_or_assign("edges", std::move(edge_list));
  out.as_object().insert_or_assign("projection_id", projection);
  return out;
}

void collect_projection_observation_refs(const Value& value, std::vector<std::string>& refs) {
  auto add = [&](const std::string& ref) {
    if (std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.push_back(ref);
  };
  // Depth first in document order (members in ascending key order); a reference member is read
  // where it stands and not walked further. Iterative: a value may be deep.
  struct Item {
    const Value* value;
    enum class Role { Walk, RefList, Ref } role;
  };
  std::vector<Item> pending{{&value, Item::Role::Walk}};
  while (!pending.empty()) {
    const Item item = pending.back();
    pending.pop_back();
    const Value& v = *item.value;
    if (item.role == Item::Role::RefList) {
      if (v.is_array()) {
        for (const auto& e : v.as_array()) {
          if (e.is_string()) add(e.as_string());
        }
      }
      continue;
    }
    if (item.role == Item::Role::Ref) {
      if (v.is_string()) add(v.as_string());
      continue;
    }
    if (v.is_array()) {
      const auto& items = v.as_array();
      for (auto it = items.rbegin(); it != items.rend(); ++it) pending.push_back({&*it, Item::Role::Walk});
    } else if (v.is_object()) {
      const auto& members = v.as_object();
      for (auto it = members.rbegin(); it != members.rend(); ++it) {
        const auto role = it->first == "observation_refs"  ? Item::Role::RefList
                          : it->first == "observation_ref" ? Item::Role::Ref
                                                           : Item::Role::Walk;
        pending.push_back({&it->second, role});
      }
    }
  }
}

ReplaySupportIndex replay_support_index(const std::vector<shell::evaluator::MutationRecord>& mutations) {
  ReplaySupportIndex index;
  for (const auto& m : mutations) {
    auto& support = index[app::projection_fact_key(m.relation, m.value)];
    for (const auto& id : m.rule_ids) {
      if (std::find(support.rule_ids.begin(), support.rule_ids.end(), id) == support.rule_ids.end()) {
        support.rule_ids.push_back(id);
      }
    }
    for (const auto& ref : m.observation_refs) {
      if (std::find(support.observation_refs.begin(), support.observation_refs.end(), ref) ==
          support.observation_refs.end()) {
        support.observation_refs.push_back(ref);
      }
    }
  }
  return index;
}

ReplaySupport materialized_fact_support(const ReplaySupportIndex& index,
                                        const shell::evaluator::MaterializedFact& fact) {
  auto it = index.find(app::projection_fact_key(fact.relation, fact.value));
  return it == index.end() ? ReplaySupport{} : it->second;
}

}  // namespace tesmar::cli::serve
