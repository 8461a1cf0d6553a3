// The two identities of a loaded app. The evaluator digest names what decides a lineage's
// derivations (program, atom type contract, helpers, mapper semantics); checkpoints are keyed
// by it. The runtime package digest names the whole deployable package on top of it.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/app/snapshot.hpp"
#include "cli/lang/ir_json.hpp"
#include "core/digest/sha256.hpp"
#include "core/host/file.hpp"
#include "core/json/writer.hpp"
#include "shell/manifest/manifest.hpp"

namespace tesmar::cli::app {
namespace {

namespace manifest = shell::manifest;

std::expected<std::string, AppCommandError> read_file(const std::string& path) {
  auto bytes = core::host::read_file(path);
  if (!bytes)
    return std::unexpected(AppCommandError{AppCommandError::ReadFailed{path, core::host::message(bytes.error())}});
  return std::move(*bytes);
}

// {"path","content_digest","contents"} of one packaged file.
std::expected<void, AppCommandError> write_source_file(core::json::Writer& w, const std::string& app_dir,
                                                       const std::string& path) {
  auto content = read_file(path);
  if (!content) return std::unexpected(content.error());
  w.begin_object();
  w.member("path", manifest::render_relative_path(app_dir, path));
  w.member("content_digest", core::digest::sha256_digest(*content));
  w.member("contents", *content);
  w.end_object();
  return {};
}

std::expected<void, AppCommandError> write_source_files(core::json::Writer& w, const manifest::LoadedManifest& loaded,
                                                        manifest::SourceKind kind) {
  w.begin_array();
  for (const auto& path : loaded.files_for(kind)) {
    if (auto ok = write_source_file(w, loaded.app_dir(), path); !ok) return ok;
  }
  w.end_array();
  return {};
}

// A manifest table of records by id, ids in ascending order.
template <class Table>
void write_table(core::json::Writer& w, std::string_view key, const Table& table) {
  w.key(key);
  w.begin_object();
  for (const auto& [id, record] : table) {
    w.key(id);
    record.write_json(w);
  }
  w.end_object();
}

}  // namespace

std::expected<std::string, AppCommandError> compute_evaluator_digest(
    const lang::ir::Program& program, const std::vector<shell::helper::HelperSource>& helpers,
    const std::vector<CompiledMapper>& mappers, const shell::mapper::MapperAtomTypeContract& contract) {
  core::digest::Sha256 sha;
  sha.update("tesmar-evaluator-digest:v1");
  sha.update(lang::ir::to_json(program));
  sha.update(contract.to_json());
  for (const auto& h : helpers) {
    sha.update_framed(h.path);
    sha.update_framed(shell::helper::kind_name(h.kind));
    sha.update_framed(h.content_digest());
  }
  for (const auto& m : mappers) sha.update_framed(m.semantic_digest);
  return core::digest::digest_text(sha.finish());
}

std::expected<std::string, AppCommandError> compute_runtime_package_digest(
    const manifest::LoadedManifest& loaded, const manifest::PromptBundle& prompt_bundle,
    const std::optional<std::string>& prompt_bundle_digest, const lang::ir::Program& program,
    const std::string& evaluator_digest, const std::vector<CompiledMapper>& mappers) {
  const auto& m = loaded.manifest();
  core::json::Writer w;
  w.begin_object();
  w.member("version", "tesmar_evaluation_package_v1");
  w.member("app_id", m.app_id);
  w.member("app_version", m.app_version);
  w.member("evaluator_digest", evaluator_digest);
  if (prompt_bundle_digest) w.member("prompt_bundle_digest", *prompt_bundle_digest);
  w.key("prompt_bundle");
  prompt_bundle.write_json(w);
  // The runtime contract: the manifest tables a running package reads.
  w.key("runtime_contract");
  w.begin_object();
  write_table(w, "projections", m.projections);
  write_table(w, "write_policies", m.write_policies);
  write_table(w, "agents", m.agents);
  write_table(w, "sensors", m.sensors);
  write_table(w, "proposers", m.proposers);
  w.end_object();
  w.key("manifest");
  if (auto ok = write_source_file(w, loaded.app_dir(), loaded.manifest_path()); !ok) return std::unexpected(ok.error());
  w.key("ontology_ir");
  w.value(lang::ir::to_json_value(program));
  w.key("ontology_files");
  if (auto ok = write_source_files(w, loaded, manifest::SourceKind::Ontology); !ok) return std::unexpected(ok.error());
  w.key("mappers");
  w.begin_array();
  for (const auto& mapper : mappers) {
    auto source = read_file(mapper.path);
    if (!source) return std::unexpected(source.error());
    w.begin_object();
    w.member("name", mapper.name);
    w.member("path", manifest::render_relative_path(loaded.app_dir(), mapper.path));
    w.member("semantic_digest", mapper.semantic_digest);
    w.member("source", *source);
    w.end_object();
  }
  w.end_array();
  w.key("helper_files");
  if (auto ok = write_source_files(w, loaded, manifest::SourceKind::Helpers); !ok) return std::unexpected(ok.error());
  w.key("prompt_files");
  if (auto ok = write_source_files(w, loaded, manifest::SourceKind::Prompts); !ok) return std::unexpected(ok.error());
  w.key("schema_files");
  if (auto ok = write_source_files(w, loaded, manifest::SourceKind::Schemas); !ok) return std::unexpected(ok.error());
  w.end_object();
  return core::digest::framed_domain_digest("artifact", w.take_text());
}

}  // namespace tesmar::cli::app
