// Lineage routes: list, create, read, fork, status and activation of the served app's lineages.
#include "cli/app/activation.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/routes.hpp"
#include "cli/serve/store_access.hpp"

namespace tesmar::cli::serve {

using core::json::Object;
using core::json::Value;

HandlerResult handle_list_lineages(RequestContext& ctx) {
  auto store = open_app_store(ctx.state.app_dir);
  if (!store) return std::unexpected(store.error());
  auto lineages = from_store(store->list_lineages());
  if (!lineages) return std::unexpected(lineages.error());
  core::json::Array list;
  for (const auto& l : *lineages) list.push_back(lineage_record_json(l));
  Object body;
  body.emplace("lineages", std::move(list));
  return write_json_response(ctx, 200, Value(std::move(body)));
}

HandlerResult handle_create_lineage(RequestContext& ctx, HttpCreateLineageRequest body) {
  auto store = open_app_store(ctx.state.app_dir);
  if (!store) return std::unexpected(store.error());
  if (store->lineage(body.lineage_id)) {
    return write_error_response(ctx, 409, "lineage.already_exists", "lineage '" + body.lineage_id + "' already exists");
  }
  auto created = from_store(store->ensure_lineage(body.lineage_id));
  if (!created) return std::unexpected(created.error());
  return write_json_response(ctx, 201, lineage_record_json(*created));
}

HandlerResult handle_get_lineage(RequestContext& ctx) {
  auto store = open_app_store(ctx.state.app_dir);
  if (!store) return std::unexpected(store.error());
  auto lineage = from_store(store->lineage(ctx.param(0)));
  if (!lineage) return std::unexpected(lineage.error());
  return write_json_response(ctx, 200, lineage_record_json(*lineage));
}

HandlerResult handle_fork_lineage(RequestContext& ctx, HttpForkLineageRequest body) {
  const std::string& parent_id = ctx.param(0);
  auto store = open_app_store(ctx.state.app_dir);
  if (!store) return std::unexpected(store.error());
  auto parent = from_store(store->lineage(parent_id));
  if (!parent) return std::unexpected(parent.error());
  auto child = from_store(store->fork_lineage(parent_id, body.fork_head.value_or(parent->head_observation_id)));
  if (!child) return std::unexpected(child.error());
  app::LineageForkSummary summary{parent_id, child->lineage_id, child->forked_observation_id};
  return write_json_response(ctx, 201, summary);
}

HandlerResult handle_lineage_status(RequestContext& ctx) {
  const std::string& lineage_id = ctx.param(0);
  auto store = open_app_store(ctx.state.app_dir);
  if (!store) return std::unexpected(store.error());
  auto lineage = from_store(store->lineage(lineage_id));
  if (!lineage) return std::unexpected(lineage.error());
  auto activation = from_store(store->committed_activation(lineage_id));
  if (!activation) return std::unexpected(activation.error());
  auto runs = from_store(store->list_run_invocations(lineage_id));
  if (!runs) return std::unexpected(runs.error());
  const auto active = ctx.state.runs->active_run_id(lineage_id);

  core::json::Array run_list;
  for (const auto& r : *runs) run_list.push_back(run_invocation_json(r));
  Object serve_info;
  serve_info.emplace("listen_addr", ctx.state.receipt.listen_addr);
  serve_info.emplace("inspection_protocol_version", ctx.state.receipt.inspection_protocol_version);
  serve_info.emplace("inspection_descriptor_path", ctx.state.receipt.inspection_descriptor_path);
  serve_info.emplace("retention", to_json_value(ctx.state.receipt.retention));
  Object body;
  body.emplace("lineage", lineage_record_json(*lineage));
  body.emplace("committed_activation", *activation ? committed_activation_json(**activation) : Value());
  body.emplace("active_run_id", active ? Value(*active) : Value());
  body.emplace("runs", std::move(run_list));
  body.emplace("serve", std::move(serve_info));
  return write_json_response(ctx, 200, Value(std::move(body)));
}

HandlerResult handle_lineage_activation(RequestContext& ctx) {
  const std::string& lineage_id = ctx.param(0);
  auto store = open_app_store(ctx.state.app_dir);
  if (!store) return std::unexpected(store.error());
  if (auto lineage = from_store(store->lineage(lineage_id)); !lineage) return std::unexpected(lineage.error());
  auto activation = from_store(store->committed_activation(lineage_id));
  if (!activation) return std::unexpected(activation.error());
  if (!*activation) {
    return write_error_response(ctx, 404, "activation.not_found",
                                "lineage '" + lineage_id + "' has no committed activation");
  }
  return write_json_response(ctx, 200, committed_activation_json(**activation));
}

HandlerResult handle_activation_promote(RequestContext& ctx, HttpActivationRequest body) {
  app::ActivationPromoteCommand command;
  command.lineage = ctx.param(0);
  command.reason = body.reason;
  command.select_for_live = body.select_for_live;
  return write_command_response(ctx, app::execute_activation_promote_command(ctx.state.app_dir, command));
}

}  // namespace tesmar::cli::serve
