// What the lifecycle and publish jobs share: how a job that failed on a command error is
// recorded and answered (diagnostic, the operation's failed event, the failed job record, and
// the mapped status with `error` and `job`).
#pragma once

#include <string_view>

#include "cli/app/app_command_error.hpp"
#include "cli/serve/jobs.hpp"
#include "cli/serve/request_context.hpp"

namespace tesmar::cli::cloud_bridge {

serve::HandlerResult answer_failed_job(serve::RequestContext& ctx, const serve::StudioJobRecord& started,
                                       std::string_view operation, const app::AppCommandError& error);

}  // namespace tesmar::cli::cloud_bridge
