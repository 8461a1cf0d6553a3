// The staged publish job: sign in, select, deploy, promote, issue a runtime token, smoke-test the
// endpoint, record an observation, export the hosted evidence and read it back, as one Studio job
// within its request. The plaintext runtime token passes from stage 5 to stages 6 to 8 and is
// never placed in the job's result or events.
#include <fstream>
#include <sstream>
#include <system_error>

#include "cli/cloud_bridge/cloud_bridge_routes.hpp"
#include "cli/cloud_bridge/cloud_jobs.hpp"
#include "cli/serve/responses.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

namespace fs = std::filesystem;
using core::json::Object;

constexpr std::uint64_t kStages = 9;
constexpr std::string_view kDefaultExport = "generated/verification/studio-hosted-export.json";
constexpr std::string_view kLastAction = "Verified, deployed, promoted, tokened, smoke-tested, and exported.";

const Value& member(const Value& receipt, std::string_view key) {
  static const Value kNull;
  const Value* v = receipt.is_object() ? receipt.find(key) : nullptr;
  return v ? *v : kNull;
}
std::string text_member(const Value& receipt, std::string_view key) {
  const Value& v = member(receipt, key);
  return v.is_string() ? v.as_string() : std::string();
}
bool flag_member(const Value& receipt, std::string_view key) {
  const Value& v = member(receipt, key);
  return v.is_bool() && v.as_bool();
}

void report(serve::StudioJobRegistry& jobs, const std::string& job_id, std::uint64_t step, std::string_view label) {
  jobs.update_progress(job_id, step, kStages, std::string(label));
  Object data;
  data.emplace("job_id", job_id);
  data.emplace("current", step);
  data.emplace("total", kStages);
  data.emplace("label", std::string(label));
  jobs.emit_event("cloud.publish.progress", Value(std::move(data)));
}

// The path inside the app folder that `text` names (relative paths are taken from the app
// folder), following symbolic links as far as they exist; nothing when it leads outside.
std::optional<fs::path> path_inside_app(const fs::path& app_dir, const fs::path& text) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(app_dir, ec);
  if (ec) return std::nullopt;
  const fs::path resolved = fs::weakly_canonical(text.is_absolute() ? text : app_dir / text, ec);
  if (ec) return std::nullopt;
  auto r = root.begin();
  auto p = resolved.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == resolved.end() || *p != *r) return std::nullopt;
  }
  if (p == resolved.end()) return std::nullopt;  // the app folder itself is no file
  return resolved;
}

Value published_export(const fs::path& app_dir, const std::string& artifact) {
  auto path = path_inside_app(app_dir, artifact);
  if (!path) return Value(nullptr);
  std::ifstream in(*path, std::ios::binary);
  if (!in) return Value(nullptr);
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = core::json::parse(text.str());
  return parsed ? std::move(*parsed) : Value(nullptr);
}

Outcome<Value> execute_studio_cloud_publish(RequestContext& ctx, const CloudCommands& c,
                                            const HttpStudioCloudPublishRequest& request, const fs::path& export_output,
                                            const std::string& job_id) {
  auto& jobs = *ctx.state.jobs;
  const fs::path& app_dir = ctx.state.app_dir;
  Object start;
  start.emplace("project_id", request.project_id);
  jobs.emit_event("cloud.publish.started", Value(std::move(start)));

  report(jobs, job_id, 1, "authenticating cloud account");
  LoginArgs login_args;
  login_args.management_plane_url =
      resolve_studio_management_plane_url(request.management_plane_url, ctx.state.allow_local_auth_fixture);
  const bool live =
      login_args.management_plane_url.starts_with("http://") || login_args.management_plane_url.starts_with("https://");
  login_args.subject_id = request.subject_id.value_or(live ? "" : "local-studio-user");
  login_args.organization_id = request.organization_id.value_or(live ? "" : "tesmar-local");
  login_args.runtime_cell_url = request.runtime_cell_url;
  login_args.invite_code = request.invite_code;
  login_args.wait = request.wait_for_browser;
  login_args.timeout_seconds = request.timeout_seconds.value_or(120);
  auto login = c.login(app_dir, login_args);
  if (!login) return std::unexpected(login.error());
  if (text_member(*login, "auth_status") == "pending_browser_authorization") {
    return std::unexpected(cloud_command_failed("cloud publish requires completed browser authorization"));
  }

  report(jobs, job_id, 2, "selecting cloud project");
  SelectArgs select_args;
  select_args.project_id = request.project_id;
  select_args.project_name = request.project_name;
  select_args.app_id = request.app_id;
  select_args.app_name = request.app_name;
  select_args.environment_id = request.environment_id.value_or("prod");
  select_args.environment_name = request.environment_name;
  select_args.organization_name = request.organization_name;
  auto selection = c.select(app_dir, select_args);
  if (!selection) return std::unexpected(selection.error());

  const std::string lineage = request.lineage_id.value_or("default");
  report(jobs, job_id, 3, "verifying workspace package");
  auto deploy = c.deploy(app_dir, lineage);
  if (!deploy) return std::unexpected(deploy.error());

  report(jobs, job_id, 4, "making cloud activation live");
  auto promote = c.promote(app_dir, lineage);
  if (!promote) return std::unexpected(promote.error());

  report(jobs, job_id, 5, "issuing hosted runtime token");
  RuntimeTokenArgs token_args;
  token_args.scopes =
      request.token_scopes.empty() ? std::vector<std::string>{"observe", "export"} : request.token_scopes;
  token_args.ttl_seconds = request.token_ttl_seconds.value_or(2592000);
  token_args.token_id = request.token_id.value_or("studio-runtime-token");
  auto token = c.runtime_token_issue(app_dir, token_args);
  if (!token) return std::unexpected(token.error());
  const Value& plaintext = member(*token, "token");
  if (!plaintext.is_string()) {
    return std::unexpected(
        cloud_command_failed("cloud token issue did not return plaintext token for endpoint verification"));
  }
  const std::string secret = plaintext.as_string();

  report(jobs, job_id, 6, "smoke-testing hosted runtime");
  auto smoke = c.endpoint_smoke(app_dir, lineage, secret);
  if (!smoke) return std::unexpected(smoke.error());

  const std::string observed_class = request.observed_class.value_or("studio.publish_smoke");
  const std::string payload =
      request.observe_payload_json.value_or(R"({"action":"publish","source":"tesmar-studio-app"})");
  report(jobs, job_id, 7, "recording hosted observation");
  auto observe = c.observe(app_dir, lineage, observed_class, payload, secret);
  if (!observe) return std::unexpected(observe.error());

  report(jobs, job_id, 8, "exporting hosted evidence");
  auto replay = c.replay_export(app_dir, lineage, export_output, secret);
  if (!replay) return std::unexpected(replay.error());

  report(jobs, job_id, 9, "replay-verifying hosted export");
  // The replay export replays the exported observations against the app's fixtures and reports
  // the outcome without failing; a publish whose hosted evidence does not replay is no success.
  if (!flag_member(*replay, "local_replay_verified")) {
    return std::unexpected(cloud_command_failed(
        "cloud publish could not replay-verify the hosted export: its local replay did not match the app's "
        "fixtures (" +
        text_member(*replay, "export_artifact") + ")"));
  }
  Value hosted_export = published_export(app_dir, text_member(*replay, "export_artifact"));
  std::uint64_t worldview_head = 1;
  if (const Value* list = hosted_export.is_object() ? hosted_export.find("observations") : nullptr;
      list && list->is_array()) {
    worldview_head = list->as_array().size();
  }

  Object summary;
  for (std::string_view key : {"provider", "subject_id", "organization_id", "session_token_digest",
                               "management_plane_url", "runtime_cell_url", "expires_at"}) {
    summary.emplace(std::string(key), text_member(*login, key));
  }
  for (std::string_view key : {"project_id", "app_id", "environment_id"}) {
    summary.emplace(std::string(key), text_member(*selection, key));
  }
  summary.emplace("lineage_id", lineage);
  for (std::string_view key :
       {"source_app_identity", "package_digest", "evaluator_digest", "evaluator_component_digest",
        "evaluator_wit_digest", "component_abi_version", "runtime_profile_digest", "verification_bundle"}) {
    summary.emplace(std::string(key), text_member(*deploy, key));
  }
  summary.emplace("activation_epoch", member(*promote, "activation_epoch").as_u64().value_or(0));
  summary.emplace("endpoint", text_member(*token, "runtime_endpoint"));
  summary.emplace("token_id", text_member(*token, "token_id"));
  summary.emplace("token_digest", text_member(*token, "token_digest"));
  core::json::Array scopes;
  if (const Value& s = member(*token, "scopes"); s.is_array()) {
    for (const Value& scope : s.as_array()) {
      if (scope.is_string()) scopes.push_back(scope);
    }
  }
  summary.emplace("token_scopes", std::move(scopes));
  summary.emplace("endpoint_smoke_passed",
                  flag_member(*smoke, "management_plane_available") && flag_member(*smoke, "runtime_cell_available"));
  summary.emplace("observation_accepted",
                  flag_member(*smoke, "observation_accepted") && flag_member(*observe, "observation_accepted"));
  summary.emplace("export_available", flag_member(*smoke, "export_available"));
  summary.emplace("observed_class", observed_class);
  summary.emplace("export_artifact", text_member(*replay, "export_artifact"));
  summary.emplace("hosted_export_digest", text_member(*replay, "hosted_export_digest"));
  summary.emplace("runtime_role", text_member(*replay, "runtime_role"));
  summary.emplace("local_replay_verified", flag_member(*replay, "local_replay_verified"));
  summary.emplace("worldview_head", worldview_head);
  summary.emplace("last_action", std::string(kLastAction));

  Object completed;
  completed.emplace("summary", Value(summary));
  completed.emplace("deploy", *deploy);
  completed.emplace("promote", *promote);
  jobs.emit_event("cloud.publish.completed", Value(std::move(completed)));

  Object result;
  result.emplace("summary", Value(std::move(summary)));
  result.emplace("hosted_export", std::move(hosted_export));
  result.emplace("login", std::move(*login));
  result.emplace("selection", std::move(*selection));
  result.emplace("deploy", std::move(*deploy));
  result.emplace("promote", std::move(*promote));
  result.emplace("smoke", std::move(*smoke));
  result.emplace("observe", std::move(*observe));
  result.emplace("replay", std::move(*replay));
  return Value(std::move(result));
}

}  // namespace

HandlerResult handle_studio_cloud_publish(RequestContext& ctx, const CloudCommands& c,
                                          HttpStudioCloudPublishRequest body) {
  // The export is written where the request says, so it must stay inside the served app: a
  // client of the server may not make it write files elsewhere.
  const fs::path requested = body.export_output ? fs::path(*body.export_output) : fs::path(kDefaultExport);
  auto export_output = path_inside_app(ctx.state.app_dir, requested);
  if (!export_output) {
    return serve::write_error_response(ctx, 400, "cloud.publish.export_output_outside_app",
                                       "export_output must name a file inside the app folder");
  }
  auto& jobs = *ctx.state.jobs;
  const auto started = jobs.start_job("cloud.publish");
  auto result = execute_studio_cloud_publish(ctx, c, body, *export_output, started.job_id);
  if (!result) return answer_failed_job(ctx, started, "cloud.publish", result.error());
  auto done = jobs.complete_job(started.job_id, std::move(*result));
  return serve::write_json_response(ctx, 202, done ? *done : started);
}

}  // namespace tesmar::cli::cloud_bridge
