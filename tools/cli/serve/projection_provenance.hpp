// Provenance reads narrowed to a projection. The seed of a read comes from its query
// parameters; when the read names a projection, the neighbourhood is cut down to the nodes the
// actor may see, and a hidden node that touches the visible part is replaced by a placeholder
// with a stable opaque id, so the graph keeps its shape without revealing what is behind the
// boundary. A fact derived from observations of an imported lineage is judged by the policies
// written for that import. Also the two helpers of the same family that hosted records use.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/http/query.hpp"
#include "cli/serve/actor_context.hpp"
#include "cli/serve/serve_error.hpp"
#include "core/json/json.hpp"
#include "shell/evaluator/state.hpp"
#include "shell/ledger/fact_plane.hpp"
#include "shell/provenance/neighborhood.hpp"

namespace tesmar::cli::serve {

std::optional<shell::provenance::ProvenanceNeighborhoodSeed> provenance_seed_from_params(
    const http::QueryParams& params);

std::expected<core::json::Value, ServeError> filter_provenance_neighborhood_for_projection(
    const std::filesystem::path& app_dir, const std::string& lineage_id, const std::string& evaluator_digest,
    const std::string& projection, const ProjectionActorContext& actor,
    shell::provenance::ProvenanceNeighborhood neighborhood);
std::expected<core::json::Value, ServeError> filter_provenance_neighborhood_for_projection_with_facts(
    const std::filesystem::path& app_dir, const std::string& lineage_id, const std::string& projection,
    const ProjectionActorContext& actor, shell::provenance::ProvenanceNeighborhood neighborhood,
    const std::vector<shell::ledger::FactPlaneEntryRecord>& facts);

// "provenance_redacted:" and 16 hexadecimal digits of the digest of the node id.
std::string redacted_provenance_node_id(std::string_view node_id);
core::json::Value redacted_provenance_node(const std::string& redacted_id);

// Appends, without repeats, the "observation_ref" and "observation_refs" strings found in a value.
void collect_projection_observation_refs(const core::json::Value& value, std::vector<std::string>& refs);

struct ReplaySupport {
  std::vector<std::string> rule_ids;
  std::vector<std::string> observation_refs;
};
using ReplaySupportIndex = std::map<std::string, ReplaySupport, std::less<>>;
ReplaySupportIndex replay_support_index(const std::vector<shell::evaluator::MutationRecord>& mutations);
ReplaySupport materialized_fact_support(const ReplaySupportIndex& index,
                                        const shell::evaluator::MaterializedFact& fact);

}  // namespace tesmar::cli::serve
