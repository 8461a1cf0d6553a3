#include "cli/entry/serve_routes.hpp"

#include "cli/cloud_bridge/cloud_bridge_routes.hpp"
#include "cli/serve/routes.hpp"
#include "cli/sessions/session_routes.hpp"
#include "cli/workbench/studio_reads.hpp"
#include "cli/workbench/workbench_routes.hpp"

namespace tesmar::cli::entry {

std::shared_ptr<const serve::RouteTable> engine_route_table() {
  static const std::shared_ptr<const serve::RouteTable> kTable = [] {
    auto table = std::make_shared<serve::RouteTable>();
    serve::add_core_routes(*table);
    // Ahead of the observation API: the first route of a path wins. The cloud bridge's append
    // takes hosted targets and hands scenario files to the workbench's, which keeps the
    // observation API's own append for every other target.
    cloud_bridge::add_cloud_bridge_routes(*table, cloud_bridge::engine_cloud_commands());
    workbench::add_workbench_routes(*table);
    serve::add_lineage_routes(*table);
    workbench::add_studio_overview_routes(*table);
    sessions::add_agent_session_routes(*table);
    return table;
  }();
  return kTable;
}

}  // namespace tesmar::cli::entry
