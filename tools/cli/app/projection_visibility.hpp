// What one projection shows one actor on one lineage: the lineage's replayed facts and intents
// that the projection's relation policies let through, the rows of every import (another lineage
// replayed in memory, pinned at a head or followed live) that pass first the imported
// projection's own policies and then this projection's policies written for that import, the
// counts of what was withheld, where each imported row came from, what a replay of each import
// needs, and the model-context receipt naming the projection, its digest, the heads it read and
// the actor. The run's model turns and the projection export use it; it writes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/app/replay_requirements.hpp"
#include "cli/app/run_projection.hpp"
#include "cli/app/snapshot.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/llm/request_records.hpp"
#include "shell/replay/replay.hpp"

namespace tesmar::cli::app {

struct ImportedProjectionVisibility {
  std::string name;
  std::vector<shell::evaluator::MaterializedFact> facts;
  std::vector<shell::evaluator::MaterializedFact> intents;
  std::vector<shell::evaluator::ProvenanceEdge> provenance_edges;
  shell::llm::LlmContextProjectionImportReceipt receipt;
  std::string revision_digest;
  std::optional<std::string> redaction;
  std::uint64_t hidden_fact_count = 0;
  std::uint64_t hidden_intent_count = 0;
  std::set<std::string> fact_keys;
};

struct ImportedProjectionProvenance {
  std::string import_name;
  std::string projection_id;
  std::string projection_digest;
  std::string lineage_id;
  std::string evaluator_digest;
  std::uint64_t committed_head = 0;
  shell::evaluator::MaterializedFact source_fact;
  std::vector<shell::evaluator::ProvenanceEdge> provenance_edges;
  std::set<std::string> visible_ids;
};

struct MaterializedProjectionVisibility {
  std::vector<shell::evaluator::MaterializedFact> facts;
  std::vector<shell::evaluator::MaterializedFact> intents;
  shell::llm::LlmContextProjectionReceipt receipt;
  std::string provenance_policy;
  std::vector<ImportedProjectionVisibility> imports;
  // One per import, in manifest order: what an export of the projection must name to be replayed.
  std::vector<ProjectionExportReplayExternalRequirement> external_requirements;
  std::optional<std::string> redaction;
  std::uint64_t hidden_fact_count = 0;
  std::uint64_t hidden_intent_count = 0;
  // Keyed by the import-qualified id "import:{import}:{fact id}".
  std::map<std::string, ImportedProjectionProvenance> imported_provenance;
};

std::expected<MaterializedProjectionVisibility, AppCommandError> materialize_projection_visibility(
    const AppSnapshot& snapshot, const std::string& lineage_id, const shell::replay::EvaluatorReplayResult& current,
    const RunModelContextProjection& projection);

void insert_imported_provenance(std::map<std::string, ImportedProjectionProvenance>& provenance,
                                const ImportedProjectionVisibility& import,
                                const shell::evaluator::MaterializedFact& source, const std::string& qualified_id,
                                const std::set<std::string>& visible_ids);

// The import's replay requirement: its receipt's lineage, head, dependency and freshness, the
// revision digest of its replay, and its observation log at that head under its redaction.
ProjectionExportReplayExternalRequirement projection_export_import_replay_requirement(
    const ImportedProjectionVisibility& import);

}  // namespace tesmar::cli::app
