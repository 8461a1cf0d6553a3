// The route table of the engine's development server: the server core and the lineage and
// observation API, with the Studio workbench routes, the agent-session routes and the cloud bridge
// of the modules above the server. `serve` and `studio serve` serve it.
#pragma once

#include <memory>

#include "cli/serve/router.hpp"

namespace tesmar::cli::entry {

std::shared_ptr<const serve::RouteTable> engine_route_table();

}  // namespace tesmar::cli::entry
