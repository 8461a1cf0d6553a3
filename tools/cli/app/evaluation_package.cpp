#include "cli/app/evaluation_package.hpp"

#include "cli/app/artifact_files.hpp"
#include "cli/app/run_projection.hpp"
#include "cli/lang/ir_json.hpp"
#include "core/canonical/atom.hpp"
#include "core/digest/encoding.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;
namespace manifest = shell::manifest;
using core::json::Writer;

template <class Record>
void write_list(Writer& w, std::string_view key, const std::vector<Record>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) item.write_json(w);
  w.end_array();
}

template <class Table>
void write_table(Writer& w, std::string_view key, const Table& table) {
  w.key(key);
  w.begin_object();
  for (const auto& [id, record] : table) {
    w.key(id);
    record.write_json(w);
  }
  w.end_object();
}

std::expected<std::vector<PackagedSourceFile>, AppCommandError> package_source_files(
    const manifest::LoadedManifest& loaded, manifest::SourceKind kind) {
  std::vector<PackagedSourceFile> out;
  for (const auto& path : loaded.files_for(kind)) {
    auto file = package_source_file(loaded.app_dir(), path);
    if (!file) return std::unexpected(std::move(file.error()));
    out.push_back(std::move(*file));
  }
  return out;
}

// The bytes of a packaged file as they are on disk now, compared with what was packaged.
std::expected<void, AppCommandError> check_unchanged(const fs::path& app_dir, const std::string& path,
                                                     std::string_view domain, const std::string& digest) {
  const fs::path full = app_dir / path;
  auto bytes = read_artifact_bytes(full);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (hash_prefixed_bytes(domain, *bytes) != digest) {
    return std::unexpected(AppCommandError{AppCommandError::SourceChanged{full.string()}});
  }
  return {};
}

}  // namespace

void PackagedSourceFile::write_json(Writer& w) const {
  w.begin_object();
  w.member("path", path);
  w.member("content_digest", content_digest);
  w.member("contents", contents);
  w.end_object();
}

void PackagedHelperFile::write_json(Writer& w) const {
  w.begin_object();
  w.member("path", path);
  w.member("content_digest", content_digest);
  w.member("encoding", encoding);
  w.member("contents", contents);
  w.end_object();
}

void MapperLimitsReport::write_json(Writer& w) const {
  w.begin_object();
  w.key("max_operations");
  w.unsigned_integer(max_operations);
  w.key("max_string_size");
  w.unsigned_integer(max_string_size);
  w.key("max_array_size");
  w.unsigned_integer(max_array_size);
  w.key("payload_limit");
  w.unsigned_integer(payload_limit);
  w.key("timeout_ms");
  w.unsigned_integer(timeout_ms);
  w.end_object();
}

MapperLimitsReport mapper_limits_report(const manifest::MapperResourceLimits& limits) {
  const auto nanos = limits.timeout.count();
  return MapperLimitsReport{limits.max_operations, limits.max_string_size, limits.max_array_size, limits.payload_limit,
                            nanos <= 0 ? 0 : static_cast<std::uint64_t>(nanos) / 1'000'000};
}

void PackagedMapper::write_json(Writer& w) const {
  w.begin_object();
  w.member("name", name);
  w.member("path", path);
  w.member("semantic_digest", semantic_digest);
  w.key("limits");
  limits.write_json(w);
  w.key("relay_classes");
  w.begin_array();
  for (const auto& c : relay_classes) {
    w.begin_object();
    w.member("observation_class", c.observation_class);
    w.key("predicate_prefixes");
    w.begin_array();
    for (const auto& p : c.predicate_prefixes) w.string(p);
    w.end_array();
    w.member("relay_namespace", core::canonical::relay_namespace_name(c.relay_namespace));
    w.end_object();
  }
  w.end_array();
  w.key("source");
  source.write_json(w);
  w.end_object();
}

void RuntimeContractContent::write_json(Writer& w) const {
  w.begin_object();
  w.key("projections");
  w.begin_object();
  for (const auto& [name, projection] : projections) {
    w.key(name);
    w.begin_object();
    w.member("projection_digest", projection.projection_digest);
    w.key("declaration");
    projection.declaration.write_json(w);
    w.end_object();
  }
  w.end_object();
  write_table(w, "write_policies", write_policies);
  write_table(w, "agents", agents);
  write_table(w, "sensors", sensors);
  write_table(w, "proposers", proposers);
  w.end_object();
}

void EvaluationPackageContent::write_members(Writer& w) const {
  w.member("version", version);
  w.member("app_id", app_id);
  w.member("app_version", app_version);
  w.member("evaluator_digest", evaluator_digest);
  if (prompt_bundle_digest) w.member("prompt_bundle_digest", *prompt_bundle_digest);
  w.key("prompt_bundle");
  prompt_bundle.write_json(w);
  w.key("runtime_contract");
  runtime_contract.write_json(w);
  w.key("manifest");
  manifest.write_json(w);
  w.key("ontology_ir");
  lang::ir::write_json(w, ontology_ir);
  write_list(w, "ontology_files", ontology_files);
  write_list(w, "mappers", mappers);
  write_list(w, "helper_files", helper_files);
  write_list(w, "prompt_files", prompt_files);
  write_list(w, "schema_files", schema_files);
}

std::string EvaluationPackageContent::to_compact_json() const {
  Writer w;
  w.begin_object();
  write_members(w);
  w.end_object();
  return w.take_text();
}

std::string EvaluationPackageArtifact::to_pretty_json() const {
  Writer w(core::json::Layout::Pretty);
  w.begin_object();
  w.member("generated_at", generated_at);
  w.member("package_digest", package_digest);
  content.write_members(w);
  w.end_object();
  return w.take_text();
}

std::string artifact_digest(const EvaluationPackageContent& content) {
  return hash_prefixed_bytes("artifact", content.to_compact_json());
}

std::expected<PackagedSourceFile, AppCommandError> package_source_file(const fs::path& app_dir, const fs::path& path) {
  auto bytes = read_artifact_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!core::text::is_valid_utf8(*bytes)) {
    return std::unexpected(
        AppCommandError{AppCommandError::ReadFailed{path.string(), "stream did not contain valid UTF-8"}});
  }
  PackagedSourceFile file;
  file.path = render_relative_path(app_dir, path);
  file.content_digest = hash_prefixed_bytes("source_file", *bytes);
  file.contents = std::move(*bytes);
  return file;
}

std::expected<PackagedHelperFile, AppCommandError> package_helper_file(const fs::path& app_dir, const fs::path& path) {
  auto bytes = read_artifact_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  PackagedHelperFile file;
  file.path = render_relative_path(app_dir, path);
  file.content_digest = hash_prefixed_bytes("helper_file", *bytes);
  if (core::text::is_valid_utf8(*bytes)) {
    file.encoding = "utf8";
    file.contents = std::move(*bytes);
  } else {
    file.encoding = "base64";
    file.contents = core::digest::base64_encode(*bytes);
  }
  return file;
}

std::expected<RuntimeContractContent, AppCommandError> package_runtime_contract(
    const manifest::TesmarManifest& manifest) {
  RuntimeContractContent contract;
  for (const auto& [name, config] : manifest.projections) {
    auto digest = run_projection_digest(name, config);
    if (!digest) return std::unexpected(std::move(digest.error()));
    contract.projections.emplace(name, RuntimeContractProjection{std::move(*digest), config});
  }
  contract.write_policies = manifest.write_policies;
  contract.agents = manifest.agents;
  contract.sensors = manifest.sensors;
  contract.proposers = manifest.proposers;
  return contract;
}

std::expected<EvaluationPackageContent, AppCommandError> build_evaluation_package_content(
    const manifest::LoadedManifest& loaded, const manifest::PromptBundle& prompt_bundle,
    const std::optional<std::string>& prompt_bundle_digest, const lang::ir::Program& program,
    const std::string& evaluator_digest, const std::vector<MapperPackageInput>& mappers) {
  const auto& m = loaded.manifest();
  EvaluationPackageContent content;
  content.app_id = m.app_id;
  content.app_version = m.app_version;
  content.evaluator_digest = evaluator_digest;
  content.prompt_bundle_digest = prompt_bundle_digest;
  content.prompt_bundle = prompt_bundle;
  auto contract = package_runtime_contract(m);
  if (!contract) return std::unexpected(std::move(contract.error()));
  content.runtime_contract = std::move(*contract);
  auto manifest_file = package_source_file(loaded.app_dir(), loaded.manifest_path());
  if (!manifest_file) return std::unexpected(std::move(manifest_file.error()));
  content.manifest = std::move(*manifest_file);
  content.ontology_ir = program;
  auto ontology = package_source_files(loaded, manifest::SourceKind::Ontology);
  if (!ontology) return std::unexpected(std::move(ontology.error()));
  content.ontology_files = std::move(*ontology);
  for (const auto& mapper : mappers) {
    auto source = package_source_file(loaded.app_dir(), mapper.path);
    if (!source) return std::unexpected(std::move(source.error()));
    PackagedMapper packaged;
    packaged.name = mapper.name;
    packaged.path = render_relative_path(loaded.app_dir(), mapper.path);
    packaged.semantic_digest = mapper.semantic_digest;
    packaged.limits = mapper_limits_report(loaded.mapper_limits_for_path(mapper.path));
    packaged.relay_classes = mapper.relay_classes;
    packaged.source = std::move(*source);
    content.mappers.push_back(std::move(packaged));
  }
  for (const auto& path : loaded.files_for(manifest::SourceKind::Helpers)) {
    auto file = package_helper_file(loaded.app_dir(), path);
    if (!file) return std::unexpected(std::move(file.error()));
    content.helper_files.push_back(std::move(*file));
  }
  auto prompts = package_source_files(loaded, manifest::SourceKind::Prompts);
  if (!prompts) return std::unexpected(std::move(prompts.error()));
  content.prompt_files = std::move(*prompts);
  auto schemas = package_source_files(loaded, manifest::SourceKind::Schemas);
  if (!schemas) return std::unexpected(std::move(schemas.error()));
  content.schema_files = std::move(*schemas);
  return content;
}

std::expected<void, AppCommandError> check_packaged_sources_unchanged(const fs::path& app_dir,
                                                                      const EvaluationPackageContent& content) {
  if (auto ok = check_unchanged(app_dir, content.manifest.path, "source_file", content.manifest.content_digest); !ok) {
    return ok;
  }
  for (const auto* list : {&content.ontology_files, &content.prompt_files, &content.schema_files}) {
    for (const auto& f : *list) {
      if (auto ok = check_unchanged(app_dir, f.path, "source_file", f.content_digest); !ok) return ok;
    }
  }
  for (const auto& m : content.mappers) {
    if (auto ok = check_unchanged(app_dir, m.source.path, "source_file", m.source.content_digest); !ok) return ok;
  }
  for (const auto& h : content.helper_files) {
    if (auto ok = check_unchanged(app_dir, h.path, "helper_file", h.content_digest); !ok) return ok;
  }
  return {};
}

}  // namespace tesmar::cli::app
