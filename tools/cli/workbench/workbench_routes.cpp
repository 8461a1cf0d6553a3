#include "cli/workbench/workbench_routes.hpp"

#include "cli/serve/routes.hpp"

namespace tesmar::cli::workbench {

void add_workbench_routes(serve::RouteTable& table) {
  table.add_with_json_value(serve::RouteGroup::Router, "POST", "/v1/observations/append",
                            [](serve::RequestContext& ctx, core::json::Value body) -> serve::HandlerResult {
                              const core::json::Value* target = body.is_object() ? body.find("target") : nullptr;
                              const core::json::Value* kind =
                                  target && target->is_object() ? target->find("target_kind") : nullptr;
                              if (kind && kind->is_string() && kind->as_string() == "scenario_file") {
                                return handle_scenario_observation_append(ctx, std::move(body));
                              }
                              return serve::handle_observation_append(ctx, std::move(body));
                            });
}

}  // namespace tesmar::cli::workbench
