// The run route (one server run per lineage, under the lineage's lease) and the run reads.
#include "cli/serve/actor_context.hpp"
#include "cli/serve/lineage_events.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/routes.hpp"
#include "cli/serve/store_access.hpp"

namespace tesmar::cli::serve {

using core::json::Object;
using core::json::Value;

HandlerResult handle_run(RequestContext& ctx, HttpRunRequest body) {
  const std::string& lineage_id = ctx.param(0);
  if (body.until && *body.until != "quiescent") {
    return write_error_response(ctx, 400, "payload.invalid_json", "run.until must be 'quiescent' when supplied");
  }
  const std::string run_id = http_run_id();
  auto lease = ctx.state.runs->try_begin(lineage_id, run_id);
  if (!lease) return write_json_response(ctx, 409, RunConcurrentReceipt(std::move(lease.error())));

  app::RunCommand command;
  command.lineage = lineage_id;
  command.run_id = run_id;
  if (body.projection) {
    // The actor headers only say whose view the run's model calls get; they grant nothing.
    auto actor = resolve_projection_actor_context(ctx.request.headers, ctx.state.allow_local_auth_fixture);
    if (!actor) return std::unexpected(actor.error());  // the lease is released with `lease`
    command.model_context_projection = run_model_context_projection_from_actor_context(*body.projection, *actor);
  }
  command.max_rounds = body.run.max_rounds;
  command.max_effects = body.run.max_effects;
  command.once = body.run.once;
  command.effect_authority = body.run.effect_mode;
  auto receipt = app::execute_run_command(ctx.state.app_dir, command);
  lease->release();

  if (!receipt) {
    if (auto e = append_run_failed_event(ctx.state.app_dir, lineage_id, run_id, receipt.error()); !e) {
      return std::unexpected(e.error());
    }
    return write_error_answer(ctx, app_error_to_http(receipt.error()));
  }
  if (auto e = append_run_events(ctx.state.app_dir, *receipt); !e) return std::unexpected(e.error());
  return write_json_response(ctx, 200, *receipt);
}

HandlerResult handle_lineage_runs(RequestContext& ctx) {
  const std::string& lineage_id = ctx.param(0);
  auto store = open_app_store(ctx.state.app_dir);
  if (!store) return std::unexpected(store.error());
  auto runs = from_store(store->list_run_invocations(lineage_id));
  if (!runs) return std::unexpected(runs.error());
  core::json::Array list;
  for (const auto& r : *runs) list.push_back(run_invocation_json(r));
  Object body;
  body.emplace("lineage_id", lineage_id);
  body.emplace("runs", std::move(list));
  return write_json_response(ctx, 200, Value(std::move(body)));
}

HandlerResult handle_lineage_run(RequestContext& ctx) {
  const std::string& lineage_id = ctx.param(0);
  const std::string& run_id = ctx.param(1);
  auto store = open_app_store(ctx.state.app_dir);
  if (!store) return std::unexpected(store.error());
  if (auto lineage = from_store(store->lineage(lineage_id)); !lineage) return std::unexpected(lineage.error());
  auto run = from_store(store->run_invocation(run_id));
  if (!run) return std::unexpected(run.error());
  if (!*run) return write_error_response(ctx, 404, "run.not_found", "run invocation '" + run_id + "' was not found");
  if ((*run)->lineage_id != lineage_id) {
    return write_error_response(ctx, 404, "run.not_found",
                                "run invocation '" + run_id + "' does not belong to lineage '" + lineage_id + "'");
  }
  return write_json_response(ctx, 200, run_invocation_json(**run));
}

}  // namespace tesmar::cli::serve
