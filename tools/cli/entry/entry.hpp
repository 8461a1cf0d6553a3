// The frame of the engine program `tesmar`: `main` parses the command line, runs the one
// command through `run` and turns a failure into one (redacted) line on standard error and
// exit status 1. A command line that does not parse ends with status 2 inside the parser;
// help and version requests end there with status 0.
#pragma once

#include <expected>

#include "cli/app/app_command_error.hpp"
#include "cli/grammar/records.hpp"

namespace tesmar::cli::entry {

// The process entry, called by the program's `::main`.
int main(int argc, char** argv);

// Parses argv and runs the command; prints nothing after a failure.
std::expected<void, app::AppCommandError> run(int argc, char** argv);

// Runs one parsed command. A command whose operation is not built yet fails with the
// free-text error "{command} is not available yet".
std::expected<void, app::AppCommandError> dispatch(const grammar::Command& command);

}  // namespace tesmar::cli::entry
