// The Studio read model as a running session serves it: the app reloaded, the lineage head read
// again, and the model built over the session's own status, as one JSON value.
#pragma once

#include <expected>
#include <string>

#include "cli/app/app_command_error.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::dev {

struct SessionState;

std::expected<core::json::Value, app::AppCommandError> load_studio_snapshot(SessionState& state);
// The lineage id a snapshot value shows.
std::string studio_snapshot_lineage(const core::json::Value& snapshot);

}  // namespace tesmar::cli::dev
