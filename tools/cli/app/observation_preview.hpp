// The observation preview: a dry run of one draft observation against one target (a local
// lineage or a scenario fixture file) that says, before anything is written, what the
// observation would look like once normalised, what each mapper makes of it, which atoms need a
// relay, what it would change in the derived facts, intents and contradictions, and whether the
// target would accept it (`append_allowed`). The development server's append route admits an
// append only on this verdict. It writes nothing: both replays run in memory.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cli/app/app_command_error.hpp"
#include "cli/app/snapshot.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::app {

// {"code", "message", "severity"}.
core::json::Value preview_diagnostic(std::string_view code, std::string_view severity, std::string_view message);

// Whether the kind is one only system components may write on live targets.
bool privileged_observation_kind(std::string_view kind);

// The preview record of the request (redacted with the snapshot's policy), or the store's or
// the timestamp parser's error.
std::expected<core::json::Value, AppCommandError> observation_preview(const AppSnapshot& snapshot,
                                                                      const core::json::Value& request);

}  // namespace tesmar::cli::app
