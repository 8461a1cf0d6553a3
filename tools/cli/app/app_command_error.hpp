// The command layer's one error type, `AppCommandError`, and its display texts. Every
// command-layer operation and the engine's dispatcher fail with it; the engine entry turns
// it into the one error line on standard error (after redaction, see redaction.hpp).
#pragma once

#include <string>
#include <variant>

namespace tesmar::cli::app {

struct AppCommandError {
  // Any error that is only a message, including a command a running dev session refused.
  struct Rejected { std::string message; };
  struct ReadFailed { std::string path; std::string error; };
  struct StoragePathUnreadable { std::string path; std::string error; };
  struct ArtifactJsonEncoding { std::string error; };
  struct UnexpectedResponse {};
  struct SelfUpdateFailed { std::string message; };
  struct LaunchFailed { std::string program; std::string error; };
  struct ExitedUnsuccessfully { std::string program; std::string status; };

  std::variant<Rejected, ReadFailed, StoragePathUnreadable, ArtifactJsonEncoding,
               UnexpectedResponse, SelfUpdateFailed, LaunchFailed, ExitedUnsuccessfully>
      value;
};

// The free-text case, the one the dispatcher builds for its own messages.
AppCommandError rejected(std::string message);

std::string message(const AppCommandError& error);

}  // namespace tesmar::cli::app
