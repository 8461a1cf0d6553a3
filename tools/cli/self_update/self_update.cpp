#include "cli/self_update/self_update.hpp"

namespace tesmar::cli::self_update {

std::expected<UpdateOutcome, app::AppCommandError> execute_self_update_command(bool /*check_only*/) {
  return std::unexpected(
      app::AppCommandError{app::AppCommandError::SelfUpdateFailed{std::string(kUnsupportedPlatform)}});
}

std::string outcome_line(const UpdateOutcome& outcome) {
  if (outcome.installed) {
    return "Updated tesmar " + outcome.current_version + " \u2192 " + outcome.latest_version;
  }
  if (outcome.current_version != outcome.latest_version) {
    return "Update available: " + outcome.current_version + " \u2192 " + outcome.latest_version +
           " (run `tesmar self-update` to install)";
  }
  return "Already up to date (" + outcome.current_version + ")";
}

}  // namespace tesmar::cli::self_update
