// The development server's one error type, `ServeError`, and how every failure becomes an
// answer: the status, the stable dotted code and the message of the error body, both for the
// server's own errors and for the command layer's `AppCommandError` (`app_error_to_http`).
// Route handlers return a `ServeError` to the router, which answers it; they map command errors
// themselves where their answer says so.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "cli/app/app_command_error.hpp"
#include "shell/manifest/manifest_error.hpp"
#include "shell/store/error.hpp"

namespace tesmar::cli::serve {

struct ServeError {
  struct App {
    app::AppCommandError error;
  };
  struct Manifest {
    shell::manifest::ManifestError error;
  };
  struct Store {
    shell::store::ObservationStoreError error;
  };
  struct InvalidBindHost {
    std::string host;
  };
  struct NonLoopbackBind {
    std::string host;
  };
  struct NonLoopbackWithoutToken {
    std::string host;
  };
  struct Bind {
    std::string address;
    std::string error;
  };
  struct Io {
    std::string error;
  };
  struct Encode {
    std::string error;
  };
  struct InvalidJson {
    std::string error;
  };
  struct InvalidQueryParameter {
    std::string name;
    std::string value;
    std::string expectation;
  };
  struct InvalidActorContext {
    std::string field;
    std::string value;
    std::string expectation;
  };
  struct ProjectionInvalid {
    std::string message;
  };
  struct ProjectionDenied {
    std::string message;
  };
  struct AgentInterfaceInvalid {
    std::string message;
  };

  std::variant<App, Manifest, Store, InvalidBindHost, NonLoopbackBind, NonLoopbackWithoutToken, Bind, Io, Encode,
               InvalidJson, InvalidQueryParameter, InvalidActorContext, ProjectionInvalid, ProjectionDenied,
               AgentInterfaceInvalid>
      value;
};

std::string message(const ServeError& error);

ServeError app_error(app::AppCommandError error);
ServeError store_error(shell::store::ObservationStoreError error);
ServeError io_error(std::string error);
ServeError encode_error(std::string error);
ServeError invalid_query_parameter(std::string name, std::string value, std::string expectation);

// Status, code and message of an error body.
struct ErrorAnswer {
  std::uint16_t status = 500;
  std::string code;
  std::string message;
  friend bool operator==(const ErrorAnswer&, const ErrorAnswer&) = default;
};

// How the router answers a `ServeError`.
ErrorAnswer serve_error_answer(const ServeError& error);
// How a command-layer error is answered: by its store error kind, its dotted code, or words in
// its text.
ErrorAnswer app_error_to_http(const app::AppCommandError& error);

}  // namespace tesmar::cli::serve
