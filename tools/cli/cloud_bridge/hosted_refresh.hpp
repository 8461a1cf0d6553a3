// A hosted worldview refreshed from the cloud and summarised: the refresh itself (the hosted
// worldview command for one lineage), the summary every hosted read embeds under
// `hosted_refresh`, one hosted observation as that summary shows it, and the rules that judge a
// refresh terminal (a hosted run the chat routes report as failed with a stable code). Worldview
// ids ("cloud:<lineage>@<digest>") are the workbench's (worldview_selector.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud_bridge/cloud_commands.hpp"
#include "core/canonical/observation.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::cloud_bridge {

// Runs the hosted worldview command; its error comes back unchanged.
Outcome<HostedWorldviewReceipt> cloud_hosted_worldview_refresh_for(const CloudCommands& commands,
                                                                   const std::filesystem::path& app_dir,
                                                                   const std::string& lineage_id,
                                                                   const std::optional<std::string>& evaluator_digest,
                                                                   std::optional<std::uint64_t> requested_head);

// The 23-member summary; the managed records themselves are only counted.
Value cloud_hosted_refresh_json(const HostedWorldviewReceipt& receipt);
// {kind, observed_at, payload (parsed, else null), reference, source, summary}.
Value cloud_hosted_observation_json(const core::canonical::Observation& observation);

// Managed effects whose `status` or else `attempt_state` is "succeeded", or else whose
// `external_io_attempted` is true.
std::uint64_t managed_effect_attempt_count(const HostedWorldviewReceipt& receipt);
// Severity "error", or a code of the terminal list.
bool hosted_refresh_has_terminal_runtime_diagnostic(const std::vector<TargetDiagnostic>& diagnostics);
std::optional<app::CommandErrorCode> hosted_refresh_terminal_diagnostic_code(const HostedWorldviewReceipt& receipt);

}  // namespace tesmar::cli::cloud_bridge
