// The arms of the fixture-authoring commands: `shrink-fixture` and the `fixture` subcommands
// (template, promote-counterexample, review, migrate-observed-at). Each calls its operation with
// the start directory "." and prints the returned report as pretty JSON; none has a text form.
#pragma once

#include <expected>

#include "cli/app/app_command_error.hpp"
#include "cli/grammar/records.hpp"

namespace tesmar::cli::entry {

std::expected<void, app::AppCommandError> run_shrink_fixture(const grammar::Command::ShrinkFixture& command);
std::expected<void, app::AppCommandError> run_fixture(const grammar::Command::Fixture& command);

}  // namespace tesmar::cli::entry
