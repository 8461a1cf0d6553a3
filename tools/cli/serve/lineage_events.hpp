// What the server writes into a lineage's event log: the "observation.appended" event of every
// single append (and of each observation of a batch), the events of every run it starts (the
// evaluation, each fact and intent plane row, each effect request, the warnings and a closing
// event) or the one "run.failed" of a run that returned an error, and the one-round shadow
// refresh that follows an append. Each event is its own store transaction; a failure stops
// the sequence and the events already written stay.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/app/app_command_error.hpp"
#include "cli/app/observe.hpp"
#include "cli/app/run.hpp"
#include "cli/serve/serve_error.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::serve {

// A missing payload is "null"; a string is its own characters (already JSON text); anything
// else its compact JSON.
std::string observation_payload_string(const core::json::Value* payload);

// Writes nothing for an idempotent replay.
std::expected<void, ServeError> append_observation_event(const std::filesystem::path& app_dir,
                                                         const app::ObserveReceipt& receipt);

std::expected<void, ServeError> append_run_events(const std::filesystem::path& app_dir, const app::RunReceipt& receipt);
// Nothing is written when the lineage cannot be looked up.
std::expected<void, ServeError> append_run_failed_event(const std::filesystem::path& app_dir,
                                                        const std::string& lineage_id, const std::string& run_id,
                                                        const app::AppCommandError& error);

// "studio-refresh-{slug}-{millis}", the milliseconds raised past the last id this process gave.
std::string refresh_run_id(const std::string& lineage_id);
// One shadow round (mode "once", no effects) on the lineage, with its run events.
std::expected<app::RunReceipt, ServeError> refresh_local_worldview_after_append(const std::filesystem::path& app_dir,
                                                                                const std::string& lineage_id);

}  // namespace tesmar::cli::serve
