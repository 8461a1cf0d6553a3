// The two identities of a loaded app. The evaluator digest names what decides a lineage's
// derivations (program, atom type contract, helpers, mapper semantics); checkpoints are keyed
// by it. The runtime package digest is the artifact digest of the app's evaluation package
// content, so it names the whole deployable package on top of it.

#include "cli/app/snapshot.hpp"
#include "cli/lang/ir_json.hpp"
#include "core/digest/sha256.hpp"
#include "shell/manifest/manifest.hpp"

namespace tesmar::cli::app {

namespace manifest = shell::manifest;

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

std::expected<RuntimePackage, AppCommandError> compute_runtime_package_digest(
    const manifest::LoadedManifest& loaded, const manifest::PromptBundle& prompt_bundle,
    const std::optional<std::string>& prompt_bundle_digest, const lang::ir::Program& program,
    const std::string& evaluator_digest, const std::vector<CompiledMapper>& mappers) {
  std::vector<MapperPackageInput> inputs;
  for (const auto& m : mappers) {
    inputs.push_back(MapperPackageInput{m.name, m.path, m.semantic_digest, m.runtime.relay_requirements()});
  }
  auto content =
      build_evaluation_package_content(loaded, prompt_bundle, prompt_bundle_digest, program, evaluator_digest, inputs);
  if (!content) return std::unexpected(std::move(content.error()));
  std::string digest = artifact_digest(*content);
  return RuntimePackage{std::move(*content), std::move(digest)};
}

}  // namespace tesmar::cli::app
