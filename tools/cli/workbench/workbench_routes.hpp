// The Studio workbench routes of the development server that this module serves: the scenario
// branch of the target-aware append route. The route table of the engine registers them ahead of
// the lineage and observation API, whose append handler keeps every other target kind.
#pragma once

#include "cli/serve/request_context.hpp"
#include "cli/serve/router.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::workbench {

// POST /v1/observations/append with a target of kind "scenario_file".
serve::HandlerResult handle_scenario_observation_append(serve::RequestContext& ctx, core::json::Value body);

// POST /v1/observations/append: scenario targets here, every other target to the observation API.
void add_workbench_routes(serve::RouteTable& table);

}  // namespace tesmar::cli::workbench
