#include "cli/app/migration_package.hpp"

#include <algorithm>

#include "cli/app/artifact_files.hpp"
#include "cli/app/snapshot.hpp"
#include "cli/grammar/command_table.hpp"
#include "core/json/codec.hpp"
#include "core/time/timestamp.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;
using core::json::Writer;
using shell::manifest::SourceKind;

inline constexpr std::string_view kPackageDir = "generated/tesmar-v1";

void write_mapper_digests(Writer& w, const std::vector<CompiledMapper>& mappers) {
  w.key("mapper_output_digests");
  w.begin_array();
  for (const auto& m : mappers) {
    w.begin_object();
    w.member("name", m.name);
    w.member("digest", m.semantic_digest);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

void MigrationAppFileRef::write_json(Writer& w) const {
  w.begin_object();
  w.member("path", path);
  w.member("source_kind", source_kind);
  w.member("digest", digest);
  w.end_object();
}

void MigrationArtifactRef::write_json(Writer& w) const {
  w.begin_object();
  w.member("path", path);
  w.member("digest", digest);
  w.member("media_type", media_type);
  core::json::write_member(w, "bytes", bytes);
  w.end_object();
}

std::expected<MigrationArtifactRef, AppCommandError> migration_artifact_ref(const fs::path& app_dir,
                                                                            const fs::path& file,
                                                                            std::string media_type) {
  auto bytes = read_artifact_bytes(file);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return MigrationArtifactRef{render_relative_path(app_dir, file), hash_prefixed_bytes("artifact", *bytes),
                              std::move(media_type), bytes->size()};
}

std::expected<std::vector<MigrationAppFileRef>, AppCommandError> AppSnapshot::migration_app_files() const {
  const fs::path app_dir = manifest.app_dir();
  std::vector<MigrationAppFileRef> files;
  auto add = [&](const fs::path& path, std::string_view kind) -> std::expected<void, AppCommandError> {
    const fs::path absolute = path.is_absolute() ? path : app_dir / path;
    auto digest = file_artifact_digest(absolute);
    if (!digest) return std::unexpected(std::move(digest.error()));
    files.push_back({render_relative_path(app_dir, absolute), std::string(kind), std::move(*digest)});
    return {};
  };
  if (auto ok = add(manifest.manifest_path(), "manifest"); !ok) return std::unexpected(std::move(ok.error()));
  const std::pair<SourceKind, std::string_view> kinds[] = {
      {SourceKind::Ontology, "ontology"}, {SourceKind::Mappings, "mapping"}, {SourceKind::Helpers, "helper"},
      {SourceKind::Prompts, "prompt"},    {SourceKind::Schemas, "schema"},   {SourceKind::Fixtures, "fixture"}};
  for (const auto& [kind, name] : kinds) {
    for (const auto& file : manifest.files_for(kind)) {
      if (auto ok = add(file, name); !ok) return std::unexpected(std::move(ok.error()));
    }
  }
  std::ranges::stable_sort(files, {}, &MigrationAppFileRef::path);
  return files;
}

std::expected<fs::path, AppCommandError> AppSnapshot::export_migration_package(const std::string& lineage_id) const {
  const fs::path app_dir = manifest.app_dir();
  const std::string& app_id = manifest.manifest().app_id;
  const std::string app_part = encode_file_name_part(app_id);
  // The lineage is looked up before anything is written: exporting one that does not exist
  // fails and leaves the store and `generated/` as they were.
  {
    auto s = shell::store::ObservationStore::open_app(app_dir);
    if (!s) return std::unexpected(store_error(std::move(s.error())));
    if (auto found = s->lineage(lineage_id); !found) return std::unexpected(store_error(std::move(found.error())));
  }
  auto evaluation_package = export_evaluation_package();
  if (!evaluation_package) return std::unexpected(std::move(evaluation_package.error()));
  auto run = verify(std::nullopt, std::nullopt);
  if (!run) return std::unexpected(std::move(run.error()));

  shell::store::LineageRecord lineage;
  std::string observations;
  {
    auto s = shell::store::ObservationStore::open_app(app_dir);
    if (!s) return std::unexpected(store_error(std::move(s.error())));
    auto found = s->lineage(lineage_id);
    if (!found) return std::unexpected(store_error(std::move(found.error())));
    lineage = std::move(*found);
    auto text = s->export_jsonl_redacted(lineage_id, redaction_policy.store_policy());
    if (!text) return std::unexpected(store_error(std::move(text.error())));
    observations = std::move(*text);
  }
  const fs::path observations_path =
      generated_path(app_dir, kPackageDir, app_part + "." + encode_file_name_part(lineage_id) + ".observations.jsonl");
  if (auto ok = write_bytes_artifact(observations_path, observations); !ok) return std::unexpected(ok.error());
  const std::string head_digest = hash_prefixed_bytes("migration-observation-head", observations);

  const fs::path bundle(run->summary.bundle_path);
  auto bundle_ref =
      migration_artifact_ref(app_dir, bundle.is_absolute() ? bundle : app_dir / bundle, "application/json");
  if (!bundle_ref) return std::unexpected(std::move(bundle_ref.error()));
  auto app_files = migration_app_files();
  if (!app_files) return std::unexpected(std::move(app_files.error()));
  auto package_ref = migration_artifact_ref(app_dir, *evaluation_package, "application/json");
  if (!package_ref) return std::unexpected(std::move(package_ref.error()));
  auto observations_ref = migration_artifact_ref(app_dir, observations_path, "application/x-ndjson");
  if (!observations_ref) return std::unexpected(std::move(observations_ref.error()));

  const std::string version(grammar::kVersion);
  Writer w(core::json::Layout::Pretty);
  w.begin_object();
  w.member("version", "tesmar_migration_package_v1");
  w.member("app_id", app_id);
  w.member("app_version", manifest.manifest().app_version);
  w.member("migration_id", "migration-" + app_id + "-" + std::to_string(core::time::system_unix_millis()));
  w.member("generated_at", core::time::system_timestamp_utc_millis());
  w.key("source_environment");
  w.begin_object();
  w.member("kind", "local");
  w.member("provider", "local-filesystem");
  w.member("tesmar_version", version);
  w.end_object();
  w.key("compatibility");
  w.begin_object();
  w.member("spec_version", "v1");
  w.member("min_tesmar_version", version);
  w.key("schema_versions");
  w.begin_object();
  w.member("evaluation_package", "tesmar_evaluation_package_v1");
  w.member("migration_package", "tesmar_migration_package_v1");
  w.member("observation_envelope", "tesmar_observation_envelope_v1");
  w.member("verification_bundle", "tesmar_verify_v1");
  w.end_object();
  w.end_object();
  w.key("semantic_identity");
  w.begin_object();
  w.member("lineage_id", lineage.lineage_id);
  if (lineage.parent_lineage_id) w.member("parent_lineage_id", *lineage.parent_lineage_id);
  core::json::write_member(w, "forked_observation_id", lineage.forked_observation_id);
  core::json::write_member(w, "observation_head", lineage.head_observation_id);
  w.member("observation_head_digest", head_digest);
  w.member("evaluator_digest", evaluator_digest);
  w.member("package_digest", package_digest);
  if (prompt_bundle_digest) w.member("prompt_bundle_digest", *prompt_bundle_digest);
  write_mapper_digests(w, mappers);
  w.end_object();
  w.key("artifacts");
  w.begin_object();
  w.key("app_files");
  w.begin_array();
  for (const auto& f : *app_files) f.write_json(w);
  w.end_array();
  w.key("evaluation_package");
  package_ref->write_json(w);
  w.key("observations");
  observations_ref->write_json(w);
  w.key("verification_bundle");
  bundle_ref->write_json(w);
  w.end_object();
  w.key("manifests");
  w.begin_object();
  for (const char* key : {"redaction_manifest", "retention_manifest", "actor_review_manifest", "effect_receipts"}) {
    w.key(key);
    w.null();
  }
  w.end_object();
  w.key("blobs");
  w.begin_array();
  w.end_array();
  w.key("import_validation");
  w.begin_object();
  w.member("policy", "fail_closed");
  for (const char* key : {"require_all_artifacts", "require_blob_digests", "require_digest_recompute",
                          "require_semantic_identity", "reject_semantic_identity_drift", "reject_missing_blob_bytes"}) {
    w.key(key);
    w.boolean(true);
  }
  w.member("unsupported_version_behavior", "reject");
  w.member("validator_version", "tesmar_migration_package_v1");
  w.end_object();
  w.key("round_trip");
  w.begin_object();
  w.member("expected_lineage_id", lineage.lineage_id);
  w.member("evaluator_digest", evaluator_digest);
  w.member("package_digest", package_digest);
  core::json::write_member(w, "observation_head", lineage.head_observation_id);
  w.member("observation_head_digest", head_digest);
  write_mapper_digests(w, mappers);
  w.member("verification_status", run->passed ? "passed" : "failed");
  w.member("verification_bundle_digest", bundle_ref->digest);
  w.end_object();
  w.end_object();

  // Named by app and lineage, so the packages of two lineages never replace each other.
  const fs::path path = generated_path(app_dir, kPackageDir,
                                       app_part + "." + encode_file_name_part(lineage_id) + ".migration-package.json");
  if (auto ok = write_bytes_artifact(path, w.take_text()); !ok) return std::unexpected(ok.error());
  return path;
}

std::expected<std::string, AppCommandError> execute_export_migration_package(
    const fs::path& start, const std::optional<std::string>& lineage) {
  auto snapshot = AppSnapshot::load_with_redaction_mode(start, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto path = snapshot->export_migration_package(lineage.value_or("default"));
  if (!path) return std::unexpected(std::move(path.error()));
  return render_relative_path(snapshot->manifest.app_dir(), *path);
}

}  // namespace tesmar::cli::app
