// The arms of the example and template commands: `examples list|resolve|install|sync` and
// `templates list|resolve|create`. Each takes the process's current directory, calls one
// catalog operation and prints its text rows or, with `--json`, its record as pretty JSON.
#pragma once

#include <expected>

#include "cli/app/app_command_error.hpp"
#include "cli/grammar/records.hpp"

namespace tesmar::cli::entry {

std::expected<void, app::AppCommandError> run_examples(const grammar::Command::Examples& command);
std::expected<void, app::AppCommandError> run_templates(const grammar::Command::Templates& command);

}  // namespace tesmar::cli::entry
