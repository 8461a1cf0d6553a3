#include "cli/entry/serve_routes.hpp"

#include "cli/serve/routes.hpp"
#include "cli/sessions/session_routes.hpp"
#include "cli/workbench/workbench_routes.hpp"

namespace tesmar::cli::entry {

std::shared_ptr<const serve::RouteTable> engine_route_table() {
  static const std::shared_ptr<const serve::RouteTable> kTable = [] {
    auto table = std::make_shared<serve::RouteTable>();
    serve::add_core_routes(*table);
    // Ahead of the observation API: the first route of a path wins, and this one keeps the
    // observation API's own append for every target but a scenario file.
    workbench::add_workbench_routes(*table);
    serve::add_lineage_routes(*table);
    sessions::add_agent_session_routes(*table);
    return table;
  }();
  return kTable;
}

}  // namespace tesmar::cli::entry
