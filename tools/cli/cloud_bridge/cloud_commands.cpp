#include "cli/cloud_bridge/cloud_commands.hpp"

#include <string_view>

namespace tesmar::cli::cloud_bridge {
namespace {

template <class T>
std::expected<T, app::AppCommandError> unavailable(std::string_view command) {
  return std::unexpected(cloud_command_failed(std::string(command) + " is not available in this build"));
}

std::optional<std::string> string_member(const Value& v, std::string_view key) {
  const Value* m = v.is_object() ? v.find(key) : nullptr;
  if (m && m->is_string()) return m->as_string();
  return std::nullopt;
}

}  // namespace

app::AppCommandError cloud_command_failed(std::string message) { return app::cloud_error(std::move(message)); }

std::optional<std::string> cloud_command_failure_message(const app::AppCommandError& error) {
  const auto* cloud = std::get_if<app::AppCommandError::Cloud>(&error.value);
  if (!cloud) return std::nullopt;
  return cloud->message;
}

Value to_json(const TargetDiagnostic& d) {
  core::json::Object o;
  o.emplace("code", d.code);
  o.emplace("severity", d.severity);
  o.emplace("message", d.message);
  return Value(std::move(o));
}

TargetReceipt target_receipt_from_json(Value json) {
  TargetReceipt r;
  if (const Value* target = json.is_object() ? json.find("target") : nullptr) r.target = *target;
  if (const Value* runtime = json.is_object() ? json.find("runtime") : nullptr) r.runtime = *runtime;
  r.lineage_id = string_member(r.target, "lineage_id");
  r.evaluator_digest = string_member(r.target, "evaluator_digest");
  r.package_digest = string_member(r.target, "package_digest");
  if (const Value* head = r.target.is_object() ? r.target.find("current_observation_head") : nullptr) {
    r.current_observation_head = head->as_u64();
  }
  if (const Value* list = json.is_object() ? json.find("diagnostics") : nullptr; list && list->is_array()) {
    for (const Value& d : list->as_array()) {
      r.diagnostics.push_back({string_member(d, "code").value_or(""), string_member(d, "severity").value_or(""),
                               string_member(d, "message").value_or("")});
    }
  }
  r.json = std::move(json);
  return r;
}

CloudCommands unavailable_cloud_commands() {
  CloudCommands c;
  c.hosted_auth_start = [](auto&&...) { return unavailable<HostedAuthStarted>("hosted browser sign-in"); };
  c.hosted_auth_callback = [](auto&&...) { return unavailable<Value>("hosted sign-in completion"); };
  c.login = [](auto&&...) { return unavailable<Value>("cloud login"); };
  c.login_complete = [](auto&&...) { return unavailable<Value>("cloud login completion"); };
  c.magic_auth_start = [](auto&&...) { return unavailable<Value>("magic auth start"); };
  c.magic_auth_complete = [](auto&&...) { return unavailable<Value>("magic auth complete"); };
  c.auth_state = [](auto&&...) { return unavailable<Value>("cloud auth state"); };
  c.select = [](auto&&...) { return unavailable<Value>("cloud select"); };
  c.sign_out = [](auto&&...) { return unavailable<Value>("cloud sign-out"); };
  c.runtime_token_issue = [](auto&&...) { return unavailable<Value>("cloud runtime token issue"); };
  c.deploy = [](auto&&...) { return unavailable<Value>("cloud deploy"); };
  c.promote = [](auto&&...) { return unavailable<Value>("cloud promote"); };
  c.pause = [](auto&&...) { return unavailable<Value>("cloud pause"); };
  c.archive = [](auto&&...) { return unavailable<Value>("cloud archive"); };
  c.rollback = [](auto&&...) { return unavailable<Value>("cloud rollback"); };
  c.status = [](auto&&...) { return unavailable<Value>("cloud status"); };
  c.observation_target = [](auto&&...) { return unavailable<TargetReceipt>("cloud observation target"); };
  c.observation_append = [](auto&&...) { return unavailable<AppendReceipt>("cloud observation append"); };
  c.hosted_worldview = [](auto&&...) { return unavailable<HostedWorldviewReceipt>("cloud hosted worldview"); };
  c.endpoint_smoke = [](auto&&...) { return unavailable<Value>("cloud endpoint smoke"); };
  c.observe = [](auto&&...) { return unavailable<Value>("cloud observe"); };
  c.replay_export = [](auto&&...) { return unavailable<Value>("cloud replay export"); };
  return c;
}

}  // namespace tesmar::cli::cloud_bridge
