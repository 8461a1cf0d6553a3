// The Studio jobs: the engine's long commands (replaying a fixture into a lineage, verifying the
// app's fixtures, committing an operator's resolution of an effect attempt that awaits manual
// reconciliation, exporting the evaluation package) run for the Studio as jobs of the server's
// registry. A job runs inside the request that started it: it is registered running, moves to
// 1 of 2 under its label, runs its command and ends succeeded (2 of 2, with its result) or
// failed (with a diagnostic event first); the answer carries the finished record. Requests that
// do not name a fixture or an attempt properly are refused before any job exists.
#include <functional>

#include "cli/app/exports.hpp"
#include "cli/app/reconcile.hpp"
#include "cli/app/run.hpp"
#include "cli/app/verify_command.hpp"
#include "cli/http/query.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/routes.hpp"
#include "core/text/utf8.hpp"
#include "shell/inspection/commands.hpp"

namespace tesmar::cli::serve {
namespace {

namespace fs = std::filesystem;
using core::json::Object;
using core::json::Value;
using JobResult = std::expected<Value, app::AppCommandError>;

// A trimmed text, nothing when it is blank.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t(core::text::trim(*text));
  if (t.empty()) return std::nullopt;
  return t;
}

// The paths a Studio client names are the app's own files: an absolute path or one that climbs
// out with ".." would let a request read (and import) any file the server can read.
bool stays_inside_app(const std::string& path) {
  const fs::path p(path);
  if (p.is_absolute() || p.has_root_name()) return false;
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  return true;
}

HandlerResult refuse_outside_path(RequestContext& ctx, std::string_view field) {
  return write_error_response(ctx, 400, "payload.invalid_json",
                              std::string(field) + " must be a path inside the app directory");
}

// The answer of a command that a running dev session may answer in the server's place.
JobResult execution_result(std::expected<app::CommandExecution, app::AppCommandError> execution) {
  if (!execution) return std::unexpected(std::move(execution.error()));
  // A command that ran but did not succeed (a replay that failed, a verification whose checks
  // failed) fails its job, as it fails the command line.
  if (!execution->ok) return std::unexpected(app::rejected(execution->message));
  shell::inspection::CommandResponse response;
  response.ok = execution->ok;
  response.message = std::move(execution->message);
  response.replay = std::move(execution->replay);
  response.verify = std::move(execution->verify);
  response.reconcile_commit = std::move(execution->reconcile_commit);
  Object result;
  result.emplace("remote", execution->remote);
  result.emplace("response", response.to_json_value());
  return Value(std::move(result));
}

HandlerResult run_studio_job(RequestContext& ctx, const std::string& operation, const std::string& label,
                             const std::function<JobResult()>& command) {
  StudioJobRegistry& jobs = *ctx.state.jobs;
  const StudioJobRecord started = jobs.start_job(operation);
  jobs.update_progress(started.job_id, 1, 2, label);
  // The registry's lock is not held here: other requests read the job while its command runs.
  JobResult result = command();
  if (result) {
    auto done = jobs.complete_job(started.job_id, std::move(*result));
    return write_json_response(ctx, 202, done ? *done : started);
  }
  const ErrorAnswer answer = app_error_to_http(result.error());
  jobs.emit_diagnostic(answer.code, answer.message);
  auto failed = jobs.fail_job(started.job_id, answer.message);
  Object error;
  error.emplace("code", answer.code);
  error.emplace("message", answer.message);
  Object body;
  body.emplace("job", (failed ? *failed : started).to_json_value());
  body.emplace("error", Value(std::move(error)));
  return write_json_response(ctx, answer.status, Value(std::move(body)));
}

}  // namespace

HandlerResult handle_studio_replay(RequestContext& ctx, HttpStudioReplayRequest body) {
  auto fixture = trimmed(body.fixture);
  if (!fixture) return write_error_response(ctx, 400, "payload.invalid_json", "replay.fixture must be non-empty");
  if (!stays_inside_app(*fixture)) return refuse_outside_path(ctx, "replay.fixture");
  const auto lineage = trimmed(body.lineage_id);
  return run_studio_job(ctx, "replay", "replaying fixture", [&] {
    return execution_result(app::execute_replay_command_for_lineage(ctx.state.app_dir, *fixture, lineage));
  });
}

HandlerResult handle_studio_verify(RequestContext& ctx, HttpStudioVerifyRequest body) {
  const auto fixture = trimmed(body.fixture);
  const auto report = trimmed(body.composition_report);
  if (fixture && !stays_inside_app(*fixture)) return refuse_outside_path(ctx, "verify.fixture");
  if (report && !stays_inside_app(*report)) return refuse_outside_path(ctx, "verify.composition_report");
  return run_studio_job(ctx, "verify", "verifying fixtures", [&] {
    return execution_result(app::execute_verify_command_with_options(ctx.state.app_dir, fixture, report));
  });
}

HandlerResult handle_studio_reconcile_effect(RequestContext& ctx, HttpStudioReconcileRequest body) {
  const std::string effect_id = http::decode_query_component(ctx.param(0));
  // An effect id alone never picks one of its attempts: the attempt is named, or numbered.
  std::string attempt_id;
  if (auto named = trimmed(body.attempt_id)) {
    attempt_id = std::move(*named);
  } else if (effect_id.find('#') != std::string::npos) {
    attempt_id = effect_id;
  } else if (body.attempt_no) {
    attempt_id = effect_id + "#" + std::to_string(*body.attempt_no);
  } else {
    return write_error_response(ctx, 400, "reconcile.attempt_required",
                                "reconcile requires an attempt_id or attempt_no so ambiguous effects stay explicit");
  }
  return run_studio_job(ctx, "reconcile_effect", "committing reconcile resolution", [&] {
    return execution_result(app::execute_resolve_reconcile_command(ctx.state.app_dir, attempt_id, body.resolution));
  });
}

HandlerResult handle_studio_export_evaluation_package(RequestContext& ctx) {
  return run_studio_job(ctx, "export_evaluation_package", "exporting evaluation package", [&]() -> JobResult {
    auto path = app::execute_export_evaluation_package(ctx.state.app_dir);
    if (!path) return std::unexpected(std::move(path.error()));
    Object result;
    result.emplace("path", std::move(*path));
    return Value(std::move(result));
  });
}

void add_studio_job_routes(RouteTable& table) {
  table.add_with_body<HttpStudioReplayRequest>(RouteGroup::Router, "POST", "/v1/replay", BodyMode::Required,
                                               handle_studio_replay);
  table.add_with_body<HttpStudioVerifyRequest>(RouteGroup::Router, "POST", "/v1/verify", BodyMode::DefaultIfEmpty,
                                               handle_studio_verify);
  table.add_with_body<HttpStudioReconcileRequest>(RouteGroup::Router, "POST", "/v1/effects/{effect_id}/reconcile",
                                                  BodyMode::Required, handle_studio_reconcile_effect);
  table.add(RouteGroup::Router, "POST", "/v1/export/evaluation-package", handle_studio_export_evaluation_package);
}

}  // namespace tesmar::cli::serve
