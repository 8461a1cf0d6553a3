// The projection export: what one declared projection shows one actor of one lineage, as a
// versioned artifact that may leave the app. Provenance leaves only as digests: each visible fact
// and intent carries the digest of its direct provenance edges and how many of them reach outside
// what is exported, never the edges themselves; the replay contract names every observation log,
// local and imported, that a consumer needs to reproduce the export.
#include <algorithm>
#include <set>

#include "cli/app/artifact_files.hpp"
#include "cli/app/exports.hpp"
#include "cli/app/projection_visibility.hpp"
#include "cli/app/replay_requirements.hpp"
#include "cli/app/snapshot.hpp"
#include "core/json/writer.hpp"
#include "core/time/timestamp.hpp"
#include "shell/redaction/credentials.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;
using core::json::Writer;
using shell::evaluator::MaterializedFact;
using shell::evaluator::ProvenanceEdge;

inline constexpr std::string_view kExportDir = "generated/tesmar-v1";

std::string compact_fact(const MaterializedFact& fact) {
  Writer w;
  shell::evaluator::write_json(w, fact);
  return w.take_text();
}

std::string compact_edges(const std::vector<ProvenanceEdge>& edges) {
  Writer w;
  w.begin_array();
  for (const auto& e : edges) shell::evaluator::write_json(w, e);
  w.end_array();
  return w.take_text();
}

struct DigestRef {
  std::string fact_id;
  std::string fact_digest;
  std::uint64_t direct_edge_count = 0;
  std::string direct_edge_digest;
  std::uint64_t redacted_boundary_count = 0;
  const ImportedProjectionProvenance* source = nullptr;
  std::string source_fact_digest;

  void write_json(Writer& w) const {
    w.begin_object();
    w.member("fact_id", fact_id);
    w.member("fact_digest", fact_digest);
    w.key("direct_edge_count");
    w.unsigned_integer(direct_edge_count);
    w.member("direct_edge_digest", direct_edge_digest);
    w.key("redacted_boundary_count");
    w.unsigned_integer(redacted_boundary_count);
    if (source) {
      w.key("source");
      w.begin_object();
      w.member("kind", "imported_projection_fact");
      w.member("import_name", source->import_name);
      w.member("projection_id", source->projection_id);
      w.member("projection_digest", source->projection_digest);
      w.member("lineage_id", source->lineage_id);
      w.member("evaluator_digest", source->evaluator_digest);
      w.key("committed_head");
      w.unsigned_integer(source->committed_head);
      w.member("source_fact_id", source->source_fact.fact_id);
      w.member("source_fact_digest", source_fact_digest);
      w.end_object();
    }
    w.end_object();
  }
};

// One reference per visible fact and intent, sorted by id. An imported item is judged against
// its import's own visible ids; a local one against everything exported.
std::vector<DigestRef> digest_refs(const MaterializedProjectionVisibility& visibility,
                                   const shell::evaluator::EvaluatorCheckpointState& state) {
  std::set<std::string, std::less<>> boundary;
  for (const auto* list : {&visibility.facts, &visibility.intents}) {
    for (const auto& item : *list) boundary.insert(item.fact_id);
  }
  std::vector<DigestRef> refs;
  for (const auto* list : {&visibility.facts, &visibility.intents}) {
    for (const auto& item : *list) {
      DigestRef ref;
      ref.fact_id = item.fact_id;
      ref.fact_digest = hash_prefixed_bytes("projection_fact", compact_fact(item));
      std::vector<ProvenanceEdge> edges;
      const auto imported = visibility.imported_provenance.find(item.fact_id);
      if (imported != visibility.imported_provenance.end()) {
        const auto& entry = imported->second;
        edges = entry.provenance_edges;
        for (const auto& e : edges) ref.redacted_boundary_count += entry.visible_ids.contains(e.source_id) ? 0 : 1;
        ref.source = &entry;
        ref.source_fact_digest = hash_prefixed_bytes("projection_source_fact", compact_fact(entry.source_fact));
      } else {
        for (const auto& e : state.provenance_edges) {
          if (e.derived_id == item.fact_id) edges.push_back(e);
        }
        for (const auto& e : edges) ref.redacted_boundary_count += boundary.contains(e.source_id) ? 0 : 1;
      }
      ref.direct_edge_count = edges.size();
      ref.direct_edge_digest = hash_prefixed_bytes("projection_provenance_edges", compact_edges(edges));
      refs.push_back(std::move(ref));
    }
  }
  std::stable_sort(refs.begin(), refs.end(),
                   [](const DigestRef& a, const DigestRef& b) { return a.fact_id < b.fact_id; });
  return refs;
}

void write_facts(Writer& w, std::string_view key, const std::vector<MaterializedFact>& facts) {
  w.key(key);
  w.begin_array();
  for (const auto& f : facts) shell::evaluator::write_json(w, f);
  w.end_array();
}

// The actor part of the file name: distinct actor contexts never share one export file.
std::string actor_file_part(const std::string& actor_context_digest) {
  const std::string_view digest = actor_context_digest;
  const auto colon = digest.find(':');
  const std::string_view hex = colon == std::string_view::npos ? digest : digest.substr(colon + 1);
  return "actor-" + encode_file_name_part(hex.substr(0, 16));
}

}  // namespace

std::expected<std::string, AppCommandError> execute_export_projection(const fs::path& start,
                                                                      const std::optional<std::string>& lineage,
                                                                      const RunModelContextProjection& projection) {
  auto snapshot = AppSnapshot::load_with_redaction_mode(start, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  const std::string& app_dir = snapshot->manifest.app_dir();
  const std::string lineage_id = lineage.value_or("default");
  // An export reads; it never creates the lineage it names.
  auto read_record = [&]() -> std::expected<shell::store::LineageRecord, AppCommandError> {
    auto s = shell::store::ObservationStore::open_app(app_dir);
    if (!s) return std::unexpected(store_error(std::move(s.error())));
    auto record = s->lineage(lineage_id);
    if (!record) return std::unexpected(store_error(std::move(record.error())));
    return std::move(*record);
  };
  if (auto record = read_record(); !record) return std::unexpected(std::move(record.error()));
  auto replayed = snapshot->replay_lineage_result(lineage_id, lineage_id);
  if (!replayed) return std::unexpected(std::move(replayed.error()));
  auto record = read_record();
  if (!record) return std::unexpected(std::move(record.error()));
  auto visibility = materialize_projection_visibility(*snapshot, lineage_id, *replayed, projection);
  if (!visibility) return std::unexpected(std::move(visibility.error()));
  const auto refs = digest_refs(*visibility, replayed->state);
  auto inherited = snapshot->inherited_memory_replay_requirements(*record);
  if (!inherited) return std::unexpected(std::move(inherited.error()));

  ProjectionExportReplayLineageRequirement primary;
  primary.kind = "primary_lineage";
  primary.lineage_id = lineage_id;
  primary.evaluator_digest = snapshot->evaluator_digest;
  primary.required_head = replayed->state.observation_head;
  primary.revision_digest = replayed->summary.revision_digest;
  primary.observations =
      primary_lineage_observation_replay_requirement(record->parent_lineage_id, visibility->redaction);

  const auto& receipt = visibility->receipt;
  Writer w = Writer::tree();
  w.begin_object();
  w.member("version", "tesmar_projection_export_v1");
  w.member("app_id", snapshot->manifest.manifest().app_id);
  w.member("lineage_id", lineage_id);
  w.member("evaluator_digest", snapshot->evaluator_digest);
  if (snapshot->prompt_bundle_digest) w.member("prompt_bundle_digest", *snapshot->prompt_bundle_digest);
  w.member("generated_at", core::time::system_timestamp_utc_millis());
  w.key("observation_head");
  w.unsigned_integer(replayed->state.observation_head);
  w.member("revision_digest", replayed->summary.revision_digest);
  w.key("complete_worldview");
  w.boolean(false);
  w.key("projection");
  w.begin_object();
  w.member("projection_id", receipt.projection_id);
  w.member("projection_digest", receipt.projection_digest);
  // Always computed by the visibility; the receipt keeps it optional for other callers.
  w.member("actor_context_digest", receipt.actor_context_digest.value_or(""));
  w.key("source_head");
  w.unsigned_integer(receipt.committed_head);
  if (!receipt.imports.empty()) {
    w.key("imports");
    w.begin_array();
    for (const auto& import : receipt.imports) import.write_json(w);
    w.end_array();
  }
  w.member("provenance_policy", visibility->provenance_policy);
  if (visibility->redaction) w.member("redaction", *visibility->redaction);
  w.end_object();
  w.key("visible_fact_count");
  w.unsigned_integer(visibility->facts.size());
  w.key("hidden_fact_count");
  w.unsigned_integer(visibility->hidden_fact_count);
  w.key("visible_intent_count");
  w.unsigned_integer(visibility->intents.size());
  w.key("hidden_intent_count");
  w.unsigned_integer(visibility->hidden_intent_count);
  write_facts(w, "facts", visibility->facts);
  write_facts(w, "intents", visibility->intents);
  w.key("provenance");
  w.begin_object();
  w.member("policy", "digest_only_with_redacted_boundaries");
  w.key("redacted_boundary_marker");
  w.begin_object();
  w.member("stable_id", "[PROVENANCE_REDACTED]");
  w.member("kind", "provenance_redacted");
  w.member("reason", "projection_boundary");
  w.end_object();
  w.key("digest_refs");
  w.begin_array();
  for (const auto& ref : refs) ref.write_json(w);
  w.end_array();
  w.end_object();
  w.key("replay");
  w.begin_object();
  w.key("self_contained");
  w.boolean(false);
  w.member("replayable_with", "external_observation_exports");
  w.key("primary");
  primary.write_json(w);
  if (!inherited->empty()) {
    w.key("inherited_memory_requirements");
    w.begin_array();
    for (const auto& row : *inherited) row.write_json(w);
    w.end_array();
  }
  if (!visibility->external_requirements.empty()) {
    w.key("external_requirements");
    w.begin_array();
    for (const auto& row : visibility->external_requirements) row.write_json(w);
    w.end_array();
  }
  w.end_object();
  w.end_object();

  auto value = snapshot->redaction_policy.redact_serializable(w.take_value());
  if (!value) {
    return std::unexpected(
        AppCommandError{AppCommandError::ArtifactJsonEncoding{shell::redaction::message(value.error())}});
  }
  const fs::path path = AppSnapshot::generated_path(
      app_dir, kExportDir,
      encode_file_name_part(snapshot->manifest.manifest().app_id) + "." + encode_file_name_part(lineage_id) + "." +
          encode_file_name_part(projection.projection) + "." + actor_file_part(receipt.actor_context_digest.value_or("")) +
          ".projection-export.json");
  if (auto ok = write_json_artifact(path, *value); !ok) return std::unexpected(ok.error());
  return render_relative_path(app_dir, path);
}

}  // namespace tesmar::cli::app
