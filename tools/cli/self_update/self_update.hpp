// The `self-update` command. This program never downloads or installs code: on Linux the
// operation always fails, and users update by building from source. The outcome record and
// its one-line text are kept for platforms where an updater exists.
#pragma once

#include <expected>
#include <string>

#include "cli/app/app_command_error.hpp"

namespace tesmar::cli::self_update {

inline constexpr std::string_view kUnsupportedPlatform = "Linux is not supported. Install from source.";

struct UpdateOutcome {
  std::string current_version;
  std::string latest_version;
  bool installed = false;
};

// `check_only` is the `--check` flag; on Linux it makes no difference.
std::expected<UpdateOutcome, app::AppCommandError> execute_self_update_command(bool check_only);

// The one line the dispatcher prints for an outcome (without the newline).
std::string outcome_line(const UpdateOutcome& outcome);

}  // namespace tesmar::cli::self_update
