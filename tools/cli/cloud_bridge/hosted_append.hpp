// Appending to a hosted lineage through the server: the hosted branch of the append route
// (checks, target resolution, refusals while the target is unusable, the package differs from
// the hosted activation or no write policy is declared, the hosted append, then a refresh whose
// summary and follow-up URLs the answer carries), the hosted target route, and the append with
// one retry after a stale hosted head that the chat routes use. Nothing is kept between requests.
#pragma once

#include <filesystem>

#include "cli/cloud_bridge/cloud_commands.hpp"
#include "cli/serve/request_context.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::cloud_bridge {

// POST /v1/observations/append with a target of kind "cloud_lineage".
serve::HandlerResult handle_cloud_observation_append(serve::RequestContext& ctx, const CloudCommands& commands,
                                                     core::json::Value body);
// GET /v1/observations/targets/cloud.
serve::HandlerResult handle_cloud_observation_target(serve::RequestContext& ctx, const CloudCommands& commands);

// The append; once more without the expected head when the hosted head had moved.
Outcome<AppendReceipt> execute_cloud_observation_append_with_stale_head_retry(const CloudCommands& commands,
                                                                              const std::filesystem::path& app_dir,
                                                                              const AppendArgs& command);

}  // namespace tesmar::cli::cloud_bridge
