#include "studio/engine_ops/agents.hpp"

#include "cli/app/snapshot.hpp"
#include "shell/manifest/loaded_manifest.hpp"

namespace tesmar::studio::engine_ops {
namespace {

using cli::app::AppCommandError;

// The snapshot is dropped when the caller's report is built.
std::expected<cli::app::AppSnapshot, AppCommandError> load_lazily(const std::filesystem::path& start) {
  auto found = shell::manifest::find_app_dir(start.string());
  if (!found) return std::unexpected(AppCommandError{AppCommandError::Manifest{message(found.error())}});
  return cli::app::AppSnapshot::load_with_redaction_mode(*found, cli::app::RedactionMode::LazyCredentials);
}

}  // namespace

std::expected<cli::app::AgentInspectionReport, AppCommandError> execute_agent_list_command_lazy_credentials(
    const std::filesystem::path& start) {
  auto snapshot = load_lazily(start);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return cli::app::agent_inspection_report(*snapshot);
}

std::expected<cli::app::AgentInspectReport, AppCommandError> execute_agent_inspect_command_lazy_credentials(
    const std::filesystem::path& start, const std::string& agent_id) {
  auto snapshot = load_lazily(start);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return cli::app::agent_inspect_report(*snapshot, agent_id);
}

}  // namespace tesmar::studio::engine_ops
