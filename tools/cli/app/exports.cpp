#include "cli/app/exports.hpp"

#include "cli/app/artifact_files.hpp"
#include "cli/app/replay_requirements.hpp"
#include "cli/app/snapshot.hpp"
#include "core/json/writer.hpp"
#include "core/time/timestamp.hpp"
#include "shell/manifest/loaded_manifest.hpp"
#include "shell/redaction/credentials.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;
namespace store = shell::store;
using core::json::Writer;

inline constexpr std::string_view kPackageDir = "generated/tesmar-v1";

std::expected<store::ObservationStore, AppCommandError> open_store(const std::string& app_dir) {
  auto s = store::ObservationStore::open_app(app_dir);
  if (!s) return std::unexpected(store_error(std::move(s.error())));
  return std::move(*s);
}

// The record of a lineage that must already exist: exports read, they never create.
std::expected<store::LineageRecord, AppCommandError> existing_lineage(store::ObservationStore& s,
                                                                      const std::string& lineage_id) {
  auto record = s.lineage(lineage_id);
  if (!record) return std::unexpected(store_error(std::move(record.error())));
  return std::move(*record);
}

template <class Record>
void write_list(Writer& w, std::string_view key, const std::vector<Record>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) shell::evaluator::write_json(w, item);
  w.end_array();
}

void write_contract(Writer& w, const ProjectionExportReplayLineageRequirement& primary,
                    const std::vector<ProjectionExportReplayLineageRequirement>& inherited) {
  w.begin_object();
  w.key("self_contained");
  w.boolean(inherited.empty());
  w.member("replayable_with",
           inherited.empty() ? "primary_observation_export" : "child_suffix_and_inherited_parent_observation_exports");
  w.key("primary");
  primary.write_json(w);
  if (!inherited.empty()) {
    w.key("inherited_memory_requirements");
    w.begin_array();
    for (const auto& row : inherited) row.write_json(w);
    w.end_array();
  }
  w.end_object();
}

}  // namespace

std::expected<fs::path, AppCommandError> AppSnapshot::export_evaluation_package() const {
  const fs::path app_dir = manifest.app_dir();
  // The content was read when the app loaded; a file changed since then must not be packaged
  // with the digests of its old text.
  if (auto ok = check_packaged_sources_unchanged(app_dir, package_content); !ok) return std::unexpected(ok.error());
  EvaluationPackageArtifact artifact{core::time::system_timestamp_utc_millis(), package_digest, package_content};
  const fs::path path = generated_path(app_dir, kPackageDir,
                                       encode_file_name_part(manifest.manifest().app_id) + ".evaluation-package.json");
  if (auto ok = write_bytes_artifact(path, artifact.to_pretty_json()); !ok) return std::unexpected(ok.error());
  return path;
}

std::expected<std::string, AppCommandError> execute_export_evaluation_package(const fs::path& start) {
  auto snapshot = AppSnapshot::load_with_redaction_mode(start, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto path = snapshot->export_evaluation_package();
  if (!path) return std::unexpected(std::move(path.error()));
  return render_relative_path(snapshot->manifest.app_dir(), *path);
}

std::expected<std::string, AppCommandError> execute_export_observations(const fs::path& start,
                                                                        const std::optional<std::string>& lineage) {
  auto app_dir = shell::manifest::find_app_dir(start.string());
  if (!app_dir)
    return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(app_dir.error())}});
  auto loaded = shell::manifest::LoadedManifest::load(*app_dir);
  if (!loaded)
    return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(loaded.error())}});
  const auto policy = shell::redaction::resolve_manifest_credentials(loaded->manifest()).redaction_policy();
  auto s = open_store(*app_dir);
  if (!s) return std::unexpected(std::move(s.error()));
  const std::string lineage_id = lineage.value_or("default");
  if (auto record = existing_lineage(*s, lineage_id); !record) return std::unexpected(std::move(record.error()));
  auto text = s->export_jsonl_redacted(lineage_id, policy.store_policy());
  if (!text) return std::unexpected(store_error(std::move(text.error())));
  return std::move(*text);
}

std::expected<std::string, AppCommandError> execute_export_facts(const fs::path& start,
                                                                 const std::optional<std::string>& lineage) {
  auto snapshot = AppSnapshot::load_with_redaction_mode(start, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  const std::string& app_dir = snapshot->manifest.app_dir();
  const std::string lineage_id = lineage.value_or("default");
  store::LineageRecord record;
  {
    auto s = open_store(app_dir);
    if (!s) return std::unexpected(std::move(s.error()));
    auto found = existing_lineage(*s, lineage_id);
    if (!found) return std::unexpected(std::move(found.error()));
  }
  auto replayed = snapshot->replay_lineage_result(lineage_id, lineage_id);
  if (!replayed) return std::unexpected(std::move(replayed.error()));
  {
    // Read after the replay, as the replay may have recorded attempts but never moves the head.
    auto s = open_store(app_dir);
    if (!s) return std::unexpected(std::move(s.error()));
    auto found = existing_lineage(*s, lineage_id);
    if (!found) return std::unexpected(std::move(found.error()));
    record = std::move(*found);
  }
  auto inherited = snapshot->inherited_memory_replay_requirements(record);
  if (!inherited) return std::unexpected(std::move(inherited.error()));
  ProjectionExportReplayLineageRequirement primary;
  primary.kind = "primary_lineage";
  primary.lineage_id = record.lineage_id;
  primary.evaluator_digest = snapshot->evaluator_digest;
  primary.required_head = record.head_observation_id;
  primary.revision_digest = replayed->summary.revision_digest;
  primary.observations = primary_lineage_observation_replay_requirement(record.parent_lineage_id, std::nullopt);

  const auto& state = replayed->state;
  Writer w = Writer::tree();
  w.begin_object();
  w.member("version", "tesmar_fact_export_v1");
  w.member("app_id", snapshot->manifest.manifest().app_id);
  w.member("lineage_id", lineage_id);
  w.key("lineage");
  w.begin_object();
  w.member("lineage_id", record.lineage_id);
  if (record.parent_lineage_id) w.member("parent_lineage_id", *record.parent_lineage_id);
  w.key("forked_observation_id");
  w.unsigned_integer(record.forked_observation_id);
  w.key("observation_head");
  w.unsigned_integer(record.head_observation_id);
  w.end_object();
  w.member("evaluator_digest", snapshot->evaluator_digest);
  if (snapshot->prompt_bundle_digest) w.member("prompt_bundle_digest", *snapshot->prompt_bundle_digest);
  w.member("generated_at", core::time::system_timestamp_utc_millis());
  w.key("observation_head");
  w.unsigned_integer(state.observation_head);
  w.member("revision_digest", replayed->summary.revision_digest);
  w.key("replay");
  write_contract(w, primary, *inherited);
  write_list(w, "facts", state.facts);
  write_list(w, "intents", state.intents);
  write_list(w, "contradictions", state.contradictions);
  write_list(w, "assertions", state.assertions);
  write_list(w, "retractions", state.retractions);
  write_list(w, "provenance_edges", state.provenance_edges);
  w.end_object();
  auto value = snapshot->redaction_policy.redact_serializable(w.take_value());
  if (!value) {
    return std::unexpected(
        AppCommandError{AppCommandError::ArtifactJsonEncoding{shell::redaction::message(value.error())}});
  }
  const fs::path path = AppSnapshot::generated_path(app_dir, kPackageDir,
                                                    encode_file_name_part(snapshot->manifest.manifest().app_id) + "." +
                                                        encode_file_name_part(lineage_id) + ".fact-export.json");
  if (auto ok = write_json_artifact(path, *value); !ok) return std::unexpected(ok.error());
  return render_relative_path(app_dir, path);
}

}  // namespace tesmar::cli::app
