#include "cli/app/remote.hpp"

#include <sys/stat.h>

#include <thread>
#include <variant>

#include "shell/inspection/client.hpp"
#include "shell/inspection/descriptor.hpp"

namespace tesmar::cli::app {
namespace {

namespace inspection = shell::inspection;

}  // namespace

std::expected<std::optional<inspection::InspectionResponse>, AppCommandError> ask_running_session(
    const std::filesystem::path& app_dir, const inspection::InspectionRequest& request) {
  // No file (or none whose metadata can be read): no session, and no waiting.
  struct stat st {};
  if (::stat(inspection::descriptor_path(app_dir).c_str(), &st) != 0) return std::nullopt;
  auto descriptor = inspection::read_descriptor(app_dir);
  if (!descriptor) return std::unexpected(AppCommandError{AppCommandError::Inspection{message(descriptor.error())}});
  for (int attempt = 0; attempt < kRemoteAttempts; ++attempt) {
    auto answer = inspection::send_request(*descriptor, request);
    if (answer) return std::move(*answer);
    std::this_thread::sleep_for(kRemoteAttemptPause);
  }
  return std::nullopt;
}

std::expected<std::optional<inspection::CommandResponse>, AppCommandError> try_remote_command(
    const std::filesystem::path& app_dir, const inspection::ShellCommand& command) {
  auto answer = ask_running_session(app_dir, inspection::inspection_request::Command{command});
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!*answer) return std::nullopt;
  if (auto* response = std::get_if<inspection::inspection_response::Command>(&**answer)) {
    return std::move(response->response);
  }
  if (auto* error = std::get_if<inspection::inspection_response::Error>(&**answer)) {
    return std::unexpected(rejected(std::move(error->message)));
  }
  return std::unexpected(AppCommandError{AppCommandError::UnexpectedResponse{}});
}

bool session_descriptor_exists(const std::filesystem::path& app_dir) {
  struct stat st {};
  return ::stat(inspection::descriptor_path(app_dir).c_str(), &st) == 0;
}

CommandExecution command_execution_from_response(inspection::CommandResponse response) {
  CommandExecution execution;
  execution.message = std::move(response.message);
  execution.ok = response.ok;
  execution.remote = true;
  if (response.lineage_fork) {
    execution.lineage_fork = LineageForkSummary{std::move(response.lineage_fork->parent_lineage_id),
                                                std::move(response.lineage_fork->lineage_id),
                                                response.lineage_fork->fork_head_observation_id};
  }
  execution.replay = std::move(response.replay);
  execution.verify = std::move(response.verify);
  execution.reconcile_attempts = std::move(response.reconcile_attempts);
  execution.contradictions = std::move(response.contradictions);
  execution.reconcile_commit = std::move(response.reconcile_commit);
  execution.contradiction_preview = std::move(response.contradiction_preview);
  execution.contradiction_commit = std::move(response.contradiction_commit);
  return execution;
}

}  // namespace tesmar::cli::app
