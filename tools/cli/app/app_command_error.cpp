#include "cli/app/app_command_error.hpp"

namespace tesmar::cli::app {

AppCommandError rejected(std::string message) {
  return AppCommandError{AppCommandError::Rejected{std::move(message)}};
}

std::string message(const AppCommandError& error) {
  struct Display {
    std::string operator()(const AppCommandError::Rejected& e) const {
      return "running shell rejected the command: " + e.message;
    }
    std::string operator()(const AppCommandError::ReadFailed& e) const {
      return "failed to read " + e.path + ": " + e.error;
    }
    std::string operator()(const AppCommandError::StoragePathUnreadable& e) const {
      return "failed to read storage path " + e.path + ": " + e.error;
    }
    std::string operator()(const AppCommandError::ArtifactJsonEncoding& e) const {
      return "failed to encode artifact JSON: " + e.error;
    }
    std::string operator()(const AppCommandError::UnexpectedResponse&) const {
      return "running shell returned an unexpected response";
    }
    std::string operator()(const AppCommandError::SelfUpdateFailed& e) const {
      return "self-update failed: " + e.message;
    }
    std::string operator()(const AppCommandError::LaunchFailed& e) const {
      return "failed to launch " + e.program + ": " + e.error;
    }
    std::string operator()(const AppCommandError::ExitedUnsuccessfully& e) const {
      return e.program + " exited unsuccessfully: " + e.status;
    }
  };
  return std::visit(Display{}, error.value);
}

}  // namespace tesmar::cli::app
