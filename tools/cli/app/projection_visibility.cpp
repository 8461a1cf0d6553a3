#include "cli/app/projection_visibility.hpp"

#include <limits>

#include "cli/app/write_policy.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

using shell::evaluator::MaterializedFact;
using shell::manifest::TesmarProjectionConfig;

std::unexpected<AppCommandError> invalid(std::string message) {
  return std::unexpected(coded(CommandErrorCode::ProjectionInvalid, std::move(message)));
}

void add_saturating(std::uint64_t& total, std::uint64_t more) {
  total = more > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                   : total + more;
}

// The fact key of every fact of a replay: the access index of rows read from that replay.
std::set<std::string> fact_keys_of(const shell::evaluator::EvaluatorCheckpointState& state) {
  std::set<std::string> keys;
  for (const auto& f : state.facts) keys.insert(projection_fact_key(f.relation, f.value));
  return keys;
}

// The rows of `rows` that the policies show for `source`, in order; the others are counted.
std::expected<std::vector<MaterializedFact>, AppCommandError> visible_rows(
    const std::vector<MaterializedFact>& rows, const TesmarProjectionConfig& config,
    const std::optional<std::string>& source, const RunModelContextProjection& projection,
    const DeclaredRelationFields& relations, const std::set<std::string>& keys, std::uint64_t& hidden) {
  std::vector<MaterializedFact> out;
  for (const auto& row : rows) {
    auto visible = run_projection_fact_visible_for_source(config.relations, source, projection, relations, keys, row);
    if (!visible) return std::unexpected(std::move(visible.error()));
    if (*visible) {
      out.push_back(row);
    } else {
      add_saturating(hidden, 1);
    }
  }
  return out;
}

std::expected<ImportedProjectionVisibility, AppCommandError> import_visibility(
    const AppSnapshot& snapshot, const std::string& projection_name,
    const shell::manifest::TesmarProjectionImportConfig& import, const RunModelContextProjection& projection,
    const DeclaredRelationFields& relations) {
  const auto& projections = snapshot.manifest.manifest().projections;
  std::uint64_t available = 0;
  {
    auto store = shell::store::ObservationStore::open_app(snapshot.manifest.app_dir());
    if (!store) return std::unexpected(store_error(std::move(store.error())));
    auto record = store->lineage(import.lineage);
    if (!record) return std::unexpected(store_error(std::move(record.error())));
    available = record->head_observation_id;
  }
  ImportedProjectionVisibility out;
  out.name = import.name;
  auto& receipt = out.receipt;
  receipt.name = import.name;
  receipt.projection_id = import.projection;
  receipt.lineage_id = import.lineage;
  receipt.evaluator_digest = snapshot.evaluator_digest;
  receipt.source_available_head = available;
  std::uint64_t replay_head = available;
  if (const auto* pinned = std::get_if<std::uint64_t>(&import.head.value)) {
    if (*pinned > available) {
      return invalid("projection import pins lineage '" + import.lineage + "' at head " + std::to_string(*pinned) +
                     ", but the lineage head is " + std::to_string(available));
    }
    replay_head = *pinned;
    receipt.dependency_mode = "pinned";
    receipt.declared_head = std::to_string(*pinned);
    receipt.lag_observations = available - *pinned;
    receipt.freshness_status = "pinned";
  } else {
    receipt.dependency_mode = "live";
    receipt.declared_head = std::get<std::string>(import.head.value);
    receipt.lag_observations = 0;
    receipt.freshness_status = "current";
  }
  receipt.committed_head = replay_head;
  const auto imported = projections.find(import.projection);
  if (imported == projections.end()) {
    return invalid("projection '" + projection_name + "' import '" + import.name +
                   "' references undeclared projection '" + import.projection + "'");
  }
  const TesmarProjectionConfig& config = imported->second;
  if (!config.imports.empty()) {
    return invalid("projection '" + projection_name + "' import '" + import.name + "' references projection '" +
                   import.projection + "' with nested imports; nested projection dependencies are not supported yet");
  }
  if (auto ok = validate_run_projection_relation_policies(import.projection, config.relations, relations,
                                                          std::set<std::string>{});
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto digest = run_projection_digest(import.projection, config);
  if (!digest) return std::unexpected(std::move(digest.error()));
  receipt.projection_digest = std::move(*digest);
  auto replayed = snapshot.replay_lineage_result_at_head(
      import.lineage,
      projection_name + " import '" + import.name + "' from " + import.lineage + "@" + std::to_string(replay_head),
      replay_head);
  if (!replayed) return std::unexpected(std::move(replayed.error()));
  out.fact_keys = fact_keys_of(replayed->state);
  auto facts = visible_rows(replayed->state.facts, config, std::nullopt, projection, relations, out.fact_keys,
                            out.hidden_fact_count);
  if (!facts) return std::unexpected(std::move(facts.error()));
  auto intents = visible_rows(replayed->state.intents, config, std::nullopt, projection, relations, out.fact_keys,
                              out.hidden_intent_count);
  if (!intents) return std::unexpected(std::move(intents.error()));
  out.facts = std::move(*facts);
  out.intents = std::move(*intents);
  out.provenance_edges = replayed->state.provenance_edges;
  out.revision_digest = replayed->summary.revision_digest;
  out.redaction = config.redaction;
  return out;
}

// The rows of one import's list that this projection lets through for that import, under
// their import-qualified ids.
void take_imported(const ImportedProjectionVisibility& import, const std::vector<MaterializedFact>& rows,
                   const std::set<std::string>& visible_ids, std::vector<MaterializedFact>& out, std::uint64_t& hidden,
                   std::map<std::string, ImportedProjectionProvenance>& provenance) {
  std::uint64_t withheld = 0;
  for (const auto& row : rows) {
    if (!visible_ids.contains(row.fact_id)) {
      ++withheld;
      continue;
    }
    const std::string qualified = "import:" + import.name + ":" + row.fact_id;
    out.push_back(MaterializedFact{qualified, row.relation, row.value});
    insert_imported_provenance(provenance, import, row, qualified, visible_ids);
  }
  add_saturating(hidden, withheld);
}

}  // namespace

void insert_imported_provenance(std::map<std::string, ImportedProjectionProvenance>& provenance,
                                const ImportedProjectionVisibility& import, const MaterializedFact& source,
                                const std::string& qualified_id, const std::set<std::string>& visible_ids) {
  ImportedProjectionProvenance p;
  p.import_name = import.name;
  p.projection_id = import.receipt.projection_id;
  p.projection_digest = import.receipt.projection_digest;
  p.lineage_id = import.receipt.lineage_id;
  p.evaluator_digest = import.receipt.evaluator_digest;
  p.committed_head = import.receipt.committed_head;
  p.source_fact = source;
  for (const auto& edge : import.provenance_edges) {
    if (edge.derived_id == source.fact_id) p.provenance_edges.push_back(edge);
  }
  p.visible_ids = visible_ids;
  provenance.insert_or_assign(qualified_id, std::move(p));
}

ProjectionExportReplayExternalRequirement projection_export_import_replay_requirement(
    const ImportedProjectionVisibility& import) {
  const auto& receipt = import.receipt;
  ProjectionExportReplayExternalRequirement r;
  r.name = receipt.name;
  r.projection_id = receipt.projection_id;
  r.projection_digest = receipt.projection_digest;
  r.lineage_id = receipt.lineage_id;
  r.evaluator_digest = receipt.evaluator_digest;
  r.required_head = receipt.committed_head;
  r.revision_digest = import.revision_digest;
  r.dependency_mode = receipt.dependency_mode;
  r.declared_head = receipt.declared_head;
  r.source_available_head = receipt.source_available_head;
  r.lag_observations = receipt.lag_observations;
  r.freshness_status = receipt.freshness_status;
  r.observations = projection_export_observation_replay_requirement_with("external_observation_export_at_required_head",
                                                                         import.redaction);
  return r;
}

std::expected<MaterializedProjectionVisibility, AppCommandError> materialize_projection_visibility(
    const AppSnapshot& snapshot, const std::string& lineage_id, const shell::replay::EvaluatorReplayResult& current,
    const RunModelContextProjection& projection) {
  const auto& projections = snapshot.manifest.manifest().projections;
  const auto found = projections.find(projection.projection);
  if (found == projections.end()) return invalid("projection '" + projection.projection + "' is not declared");
  const TesmarProjectionConfig& config = found->second;
  const auto relations = declared_relation_fields(snapshot.program);
  std::set<std::string> import_names;
  for (const auto& import : config.imports) import_names.insert(import.name);
  if (auto ok =
          validate_run_projection_relation_policies(projection.projection, config.relations, relations, import_names);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  MaterializedProjectionVisibility out;
  for (const auto& import : config.imports) {
    auto visible = import_visibility(snapshot, projection.projection, import, projection, relations);
    if (!visible) return std::unexpected(std::move(visible.error()));
    out.imports.push_back(std::move(*visible));
  }
  const auto local_keys = fact_keys_of(current.state);
  auto facts =
      visible_rows(current.state.facts, config, std::nullopt, projection, relations, local_keys, out.hidden_fact_count);
  if (!facts) return std::unexpected(std::move(facts.error()));
  out.facts = std::move(*facts);
  // Which rows of each import this projection shows, judged by its policies for that import
  // against the import's own access index.
  std::vector<std::set<std::string>> visible_ids(out.imports.size());
  for (std::size_t i = 0; i < out.imports.size(); ++i) {
    const auto& import = out.imports[i];
    for (const auto* rows : {&import.facts, &import.intents}) {
      for (const auto& row : *rows) {
        auto visible = run_projection_fact_visible_for_source(config.relations, import.name, projection, relations,
                                                              import.fact_keys, row);
        if (!visible) return std::unexpected(std::move(visible.error()));
        if (*visible) visible_ids[i].insert(row.fact_id);
      }
    }
    take_imported(import, import.facts, visible_ids[i], out.facts, out.hidden_fact_count, out.imported_provenance);
    add_saturating(out.hidden_fact_count, import.hidden_fact_count);
  }
  auto intents = visible_rows(current.state.intents, config, std::nullopt, projection, relations, local_keys,
                              out.hidden_intent_count);
  if (!intents) return std::unexpected(std::move(intents.error()));
  out.intents = std::move(*intents);
  for (std::size_t i = 0; i < out.imports.size(); ++i) {
    const auto& import = out.imports[i];
    take_imported(import, import.intents, visible_ids[i], out.intents, out.hidden_intent_count,
                  out.imported_provenance);
    add_saturating(out.hidden_intent_count, import.hidden_intent_count);
  }

  auto& receipt = out.receipt;
  receipt.projection_id = projection.projection;
  auto digest = run_projection_digest(projection.projection, config);
  if (!digest) return std::unexpected(std::move(digest.error()));
  receipt.projection_digest = std::move(*digest);
  receipt.lineage_id = lineage_id;
  receipt.evaluator_digest = snapshot.evaluator_digest;
  receipt.committed_head = current.state.observation_head;
  receipt.effect_admission =
      config.freshness && config.freshness->block_effects_on_stale ? "block_on_stale" : std::string("warn");
  for (const auto& import : out.imports) {
    receipt.imports.push_back(import.receipt);
    out.external_requirements.push_back(projection_export_import_replay_requirement(import));
  }
  auto actor = run_projection_actor_context_digest(projection);
  if (!actor) return std::unexpected(std::move(actor.error()));
  receipt.actor_context_digest = std::move(*actor);
  out.provenance_policy = std::string(shell::manifest::provenance_policy_name(
      config.provenance.value_or(shell::manifest::TesmarProjectionProvenancePolicy::PolicyFiltered)));
  out.redaction = config.redaction;
  return out;
}

}  // namespace tesmar::cli::app
