// `tesmar cloud ...`: turns each parsed cloud command into the argument record of one command of
// the cloud library, calls it in the working directory and prints its receipt, as pretty JSON
// with `--json`, else as its text lines. The cloud commands hold all logic and errors; nothing
// here redacts, because no receipt carries a bearer credential (a runtime token issued or
// rotated is shown only in the `--json` form).
#pragma once

#include <expected>

#include "cli/app/app_command_error.hpp"
#include "cli/grammar/records.hpp"

namespace tesmar::cli::entry {

std::expected<void, app::AppCommandError> run_cloud(const grammar::Command& command,
                                                    const grammar::CloudCommand& cloud);

}  // namespace tesmar::cli::entry
