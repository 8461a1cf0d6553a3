// Which fixture files a fixture argument selects, and the snapshot's verification over them.
#include "cli/app/snapshot.hpp"
#include "cli/verify/run.hpp"

namespace tesmar::cli::app {

namespace fs = std::filesystem;

std::vector<fs::path> AppSnapshot::selected_fixture_paths(const std::optional<std::string>& fixture) const {
  const fs::path app_dir = manifest.app_dir();
  if (fixture) {
    const fs::path p(*fixture);
    return {p.is_absolute() ? p : app_dir / p};
  }
  std::vector<fs::path> out;
  for (const auto& f : manifest.files_for(shell::manifest::SourceKind::Fixtures)) {
    const fs::path p(f);
    out.push_back(p.is_absolute() ? p : app_dir / p);
  }
  return out;
}

std::expected<verify::VerificationRun, AppCommandError> AppSnapshot::verify(
    const std::optional<std::string>& fixture, const std::optional<std::string>& composition_report) const {
  const fs::path app_dir = manifest.app_dir();
  verify::VerificationInputs in;
  in.app_dir = app_dir;
  in.app_id = manifest.manifest().app_id;
  in.app_version = manifest.manifest().app_version;
  in.evaluator_digest = evaluator_digest;
  in.prompt_bundle_digest = prompt_bundle_digest;
  in.llm_complete_active = has_model_facing_prompts;
  in.program = &program;
  in.analysis = &analysis;
  in.product = &evaluator;
  in.shadow = &shadow_evaluator;
  in.mappers = mapper_list();
  in.fixtures = selected_fixture_paths(fixture);
  in.app_fixtures = selected_fixture_paths(std::nullopt);
  in.policy = &redaction_policy;
  if (composition_report) {
    const fs::path p(*composition_report);
    in.composition_report = p.is_absolute() ? p : app_dir / p;
  }
  auto run = verify::run_verification(in);
  if (!run) {
    return std::unexpected(AppCommandError{
        AppCommandError::Verification{std::make_shared<const verify::VerificationError>(std::move(run.error()))}});
  }
  return std::move(*run);
}

}  // namespace tesmar::cli::app
