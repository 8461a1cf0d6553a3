// Deploy, promote, pause, archive and rollback, each run as one Studio job within its request.
#include "cli/cloud_bridge/cloud_bridge_routes.hpp"
#include "cli/cloud_bridge/cloud_jobs.hpp"
#include "cli/serve/responses.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

struct Member {
  std::string_view operation;
  std::string_view label;
  std::string_view result_key;
};

HandlerResult run_lifecycle_job(RequestContext& ctx, const Member& m, const std::function<Receipt()>& command) {
  auto& jobs = *ctx.state.jobs;
  const auto started = jobs.start_job(std::string(m.operation));
  jobs.update_progress(started.job_id, 1, 2, std::string(m.label));
  auto receipt = command();
  if (!receipt) return answer_failed_job(ctx, started, m.operation, receipt.error());
  core::json::Object result;
  result.emplace(std::string(m.result_key), std::move(*receipt));
  jobs.emit_event(std::string(m.operation) + ".completed", Value(result));
  auto done = jobs.complete_job(started.job_id, Value(std::move(result)));
  return serve::write_json_response(ctx, 202, done ? *done : started);
}

LifecycleArgs lifecycle_args(HttpStudioCloudLifecycleRequest body, bool with_package) {
  LifecycleArgs args;
  args.lineage_id = body.lineage_id.value_or("default");
  if (with_package) args.package_digest = std::move(body.package_digest);
  args.reason = std::move(body.reason);
  return args;
}

}  // namespace

HandlerResult answer_failed_job(RequestContext& ctx, const serve::StudioJobRecord& started, std::string_view operation,
                                const app::AppCommandError& error) {
  auto& jobs = *ctx.state.jobs;
  const auto mapped = serve::app_error_to_http(error);
  jobs.emit_diagnostic(mapped.code, mapped.message);
  core::json::Object failed;
  failed.emplace("code", mapped.code);
  failed.emplace("message", mapped.message);
  jobs.emit_event(std::string(operation) + ".failed", Value(failed));
  auto record = jobs.fail_job(started.job_id, mapped.message);
  core::json::Object body;
  body.emplace("error", Value(std::move(failed)));
  body.emplace("job", (record ? *record : started).to_json_value());
  return serve::write_json_response(ctx, mapped.status, Value(std::move(body)));
}

HandlerResult handle_studio_cloud_deploy(RequestContext& ctx, const CloudCommands& c,
                                         HttpStudioCloudLineageRequest body) {
  const std::string lineage = body.lineage_id.value_or("default");
  return run_lifecycle_job(ctx, {"cloud.deploy", "deploying cloud package", "deploy"},
                           [&] { return c.deploy(ctx.state.app_dir, lineage); });
}

HandlerResult handle_studio_cloud_promote(RequestContext& ctx, const CloudCommands& c,
                                          HttpStudioCloudLineageRequest body) {
  const std::string lineage = body.lineage_id.value_or("default");
  return run_lifecycle_job(ctx, {"cloud.promote", "promoting cloud package", "promote"},
                           [&] { return c.promote(ctx.state.app_dir, lineage); });
}

HandlerResult handle_studio_cloud_pause(RequestContext& ctx, const CloudCommands& c,
                                        HttpStudioCloudLifecycleRequest body) {
  const auto args = lifecycle_args(std::move(body), false);
  return run_lifecycle_job(ctx, {"cloud.pause", "pausing cloud activation", "pause"},
                           [&] { return c.pause(ctx.state.app_dir, args); });
}

HandlerResult handle_studio_cloud_archive(RequestContext& ctx, const CloudCommands& c,
                                          HttpStudioCloudLifecycleRequest body) {
  const auto args = lifecycle_args(std::move(body), true);
  return run_lifecycle_job(ctx, {"cloud.archive", "archiving cloud deployment", "archive"},
                           [&] { return c.archive(ctx.state.app_dir, args); });
}

HandlerResult handle_studio_cloud_rollback(RequestContext& ctx, const CloudCommands& c,
                                           HttpStudioCloudLifecycleRequest body) {
  const auto args = lifecycle_args(std::move(body), true);
  return run_lifecycle_job(ctx, {"cloud.rollback", "rolling back cloud activation", "rollback"},
                           [&] { return c.rollback(ctx.state.app_dir, args); });
}

}  // namespace tesmar::cli::cloud_bridge
