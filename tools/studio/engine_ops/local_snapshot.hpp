// The local live snapshot, an engine operation only the Studio runs in its own process: it is
// the engine's Studio snapshot command without its detour through a running development
// session: it never looks for a session's descriptor, always builds the snapshot here from the
// app (loaded with its credentials resolved) and the store, and carries no session status. The
// live data client calls it on a background worker for what the server's reads do not cover.
// (The development server's default options, from which the Studio's chat starts its own
// server, are `cli::serve::ServeCommand{}`.)
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/app/app_command_error.hpp"
#include "cli/studio_snapshot/live_snapshot.hpp"

namespace tesmar::studio::engine_ops {

// The app is found at or above `start`; failures are the engine command's errors (the manifest
// error when no app is found, the load error, the store error) unchanged. Without a lineage the
// snapshot is of the lineage the engine's build chooses.
std::expected<cli::studio_snapshot::StudioLiveSnapshot, cli::app::AppCommandError>
execute_load_local_studio_snapshot_for_lineage(const std::filesystem::path& start,
                                               const std::optional<std::string>& lineage_id);

}  // namespace tesmar::studio::engine_ops
