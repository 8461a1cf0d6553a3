// The application snapshot: one app loaded from disk, validated and compiled for the length of
// one command or request. It holds the loaded manifest, the typed rule program, the compiled
// mappers (in mapping-file order) and evaluator, the atom type contract and the app's two
// digests. Loading is where an app's sources are checked; every command of this module builds
// one at its start and drops it at its end, and nothing in it is shared or cached.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/analysis/program_analysis.hpp"
#include "cli/analysis/records.hpp"
#include "cli/analysis/reduct_analysis.hpp"
#include "cli/analysis/rule_shape.hpp"
#include "cli/app/app_command_error.hpp"
#include "cli/app/evaluation_package.hpp"
#include "cli/app/migration_package.hpp"
#include "cli/app/replay_requirements.hpp"
#include "cli/lang/ir.hpp"
#include "cli/lang/relay.hpp"
#include "cli/verify/run.hpp"
#include "shell/evaluator/runtime.hpp"
#include "shell/helper/helper_registry.hpp"
#include "shell/manifest/loaded_manifest.hpp"
#include "shell/manifest/prompt_bundle.hpp"
#include "shell/mapper/atom_type_contract.hpp"
#include "shell/mapper/mapper_runtime.hpp"
#include "shell/redaction/redaction_policy.hpp"
#include "shell/replay/replay.hpp"
#include "shell/replay/shadow_replay.hpp"
#include "shell/store/types.hpp"

namespace tesmar::cli::app {

struct CompiledMapper {
  std::string name;  // file stem
  std::string path;  // as the manifest's file list gives it
  std::string semantic_digest;
  std::vector<lang::validator::MapperAcceptanceClass> acceptance_classes;
  shell::mapper::MapperRuntime runtime;
};

// How credentials enter the snapshot's redaction policy.
enum class RedactionMode { ResolveCredentials, LazyCredentials };

struct AppSnapshot {
  shell::manifest::LoadedManifest manifest;
  lang::ir::Program program;
  std::string evaluator_digest;
  std::string package_digest;
  shell::manifest::PromptBundle prompt_bundle;
  shell::evaluator::EvaluatorRuntime evaluator;
  std::vector<CompiledMapper> mappers;
  std::optional<std::string> prompt_bundle_digest;
  bool has_model_facing_prompts = false;
  shell::mapper::MapperAtomTypeContract atom_type_contract;
  analysis::OntologyAnalysisReport analysis;
  rule_shape::ProgramShapeReport shape_report;
  reduct_analysis::NamespaceReductReport reduct_report;
  // Redacts the app's credential values (none with `LazyCredentials`).
  shell::redaction::RedactionPolicy redaction_policy;
  // The second compile of the same program that the verification engine compares against.
  shell::replay::ShadowEvaluatorRuntime shadow_evaluator;
  // The evaluation package content as loaded; `package_digest` is its artifact digest.
  EvaluationPackageContent package_content;

  // `start` is any path inside the app; the app directory is found upwards from it.
  static std::expected<AppSnapshot, AppCommandError> load_with_redaction_mode(const std::filesystem::path& start,
                                                                              RedactionMode mode);
  static std::filesystem::path generated_path(const std::filesystem::path& root, const std::filesystem::path& subdir,
                                              const std::string& file_name);

  // Replays (replays.cpp). The mapper list is the snapshot's mappers in order; checkpoints are
  // keyed by the evaluator digest.
  std::vector<shell::replay::MapperEntry> mapper_list() const;
  // The stored lineage from its newest checkpoint; the label becomes the summary's `fixture`.
  // One pass of evaluations serves the checkpointed replay and the attempt reports it records.
  std::expected<shell::replay::EvaluatorReplayResult, AppCommandError> replay_lineage_result(
      const std::string& lineage_id, const std::string& label) const;
  // The same replay as two passes, the checkpointed replay and then the attempt pass, each
  // evaluating on its own: what the one pass must equal (its tests compare the two).
  std::expected<shell::replay::EvaluatorReplayResult, AppCommandError> replay_lineage_result_in_two_passes(
      const std::string& lineage_id, const std::string& label) const;
  std::expected<shell::replay::ReplaySummary, AppCommandError> replay_lineage(const std::string& lineage_id,
                                                                              const std::string& label) const;
  // The lineage as it stood at `head`, replayed from scratch; writes nothing.
  std::expected<shell::replay::EvaluatorReplayResult, AppCommandError> replay_lineage_result_at_head(
      const std::string& lineage_id, const std::string& label, std::uint64_t head) const;
  struct ObservationReplay {
    std::vector<shell::store::StoredObservation> observations;
    shell::replay::EvaluatorReplayResult result;
  };
  // An observation list replayed in memory, numbered 1, 2, ...; writes nothing.
  std::expected<ObservationReplay, AppCommandError> replay_observations_result(
      const std::string& label, const std::string& lineage_id,
      const std::vector<core::canonical::Observation>& observations) const;
  std::expected<ObservationReplay, AppCommandError> replay_scenario_result(const std::filesystem::path& path,
                                                                           const std::string& lineage_id) const;
  // Appends a fixture file's observations to the lineage and replays it; the summary's
  // `fixture` is the fixture's app-relative path.
  std::expected<shell::replay::ReplaySummary, AppCommandError> replay_fixture(const std::filesystem::path& fixture,
                                                                              const std::string& lineage_id) const;
  // No row for a root lineage; for a forked one the parent replayed up to the fork point.
  std::expected<std::vector<ProjectionExportReplayLineageRequirement>, AppCommandError>
  inherited_memory_replay_requirements(const shell::store::LineageRecord& lineage) const;

  // The fixture argument resolved against the app directory (not checked to exist), or every
  // fixture file of the manifest in load order.
  std::vector<std::filesystem::path> selected_fixture_paths(const std::optional<std::string>& fixture) const;
  // Runs the verification engine over the selected fixtures; writes the bundle and any
  // counterexamples. Failing checks are in the run, not errors.
  std::expected<verify::VerificationRun, AppCommandError> verify(
      const std::optional<std::string>& fixture, const std::optional<std::string>& composition_report) const;

  // Writes `generated/tesmar-v1/<app_id>.evaluation-package.json` from the content read at load
  // (after checking no packaged file changed since) and returns its path.
  std::expected<std::filesystem::path, AppCommandError> export_evaluation_package() const;
  // Writes the evaluation package, the lineage's redacted observations and the migration
  // package under `generated/tesmar-v1` (after a fresh verification run) and returns the
  // package's path. The lineage must exist: nothing is written for one that does not.
  std::expected<std::filesystem::path, AppCommandError> export_migration_package(const std::string& lineage_id) const;
  // The manifest and every source file of the app with their digests, sorted by path.
  std::expected<std::vector<MigrationAppFileRef>, AppCommandError> migration_app_files() const;
};

AppCommandError replay_error(shell::replay::ReplayError error);

// The mapper semantic digest: tag, framed relative path and source, the limits that change
// what a mapper computes (not its expression depth) and the timeout in nanoseconds.
std::string mapper_semantic_digest(const std::string& relative_path, std::string_view source,
                                   const shell::manifest::MapperResourceLimits& limits);

// The mappers' relay classes merged by (observation class, namespace), prefixes unioned and sorted.
std::vector<lang::validator::MapperAcceptanceClass> collect_mapper_relay_classes(
    const std::vector<CompiledMapper>& mappers);
std::vector<shell::mapper::MapperAcceptanceClass> collect_shell_mapper_relay_classes(
    const std::vector<CompiledMapper>& mappers);

// Every relay relation the mappers can derive must be written by an attached sensor or proposer,
// or by a write policy of that writer kind.
std::expected<void, AppCommandError> validate_relay_tool_coverage(
    const shell::manifest::TesmarManifest& manifest, const std::vector<lang::ir::RelationDecl>& relations,
    const std::vector<lang::validator::MapperAcceptanceClass>& classes);

// Agents may name accepted relations in `writes` only under "candidate." or "proposal.".
std::expected<void, AppCommandError> validate_agent_manifest_model(
    const shell::manifest::TesmarManifest& manifest, const std::vector<lang::ir::RelationDecl>& relations);

std::expected<shell::evaluator::OntologyProgram, AppCommandError> lower_ontology_program(
    const lang::ir::Program& program);

// The two identities of a loaded app (see digests.cpp).
std::expected<std::string, AppCommandError> compute_evaluator_digest(
    const lang::ir::Program& program, const std::vector<shell::helper::HelperSource>& helpers,
    const std::vector<CompiledMapper>& mappers, const shell::mapper::MapperAtomTypeContract& contract);
// The evaluation package content of the app as loaded now and its `artifact_digest`.
struct RuntimePackage {
  EvaluationPackageContent content;
  std::string digest;
};
std::expected<RuntimePackage, AppCommandError> compute_runtime_package_digest(
    const shell::manifest::LoadedManifest& manifest, const shell::manifest::PromptBundle& prompt_bundle,
    const std::optional<std::string>& prompt_bundle_digest, const lang::ir::Program& program,
    const std::string& evaluator_digest, const std::vector<CompiledMapper>& mappers);

}  // namespace tesmar::cli::app
