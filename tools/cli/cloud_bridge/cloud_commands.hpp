// The cloud commands as the development server's cloud bridge calls them: one table of
// functions, each running one command of the cloud library for an app directory and giving its
// receipt as the JSON value it serialises to (answered to clients as it is), or the command's
// error. The bridge reads only the few receipt members its answers name. The table is a value,
// so the server's tests hand the bridge a scripted table instead of a hosted service; the
// engine's table (`engine_cloud_commands`) runs the cloud library.
//
// Two receipts are held as records because the bridge amends and summarises them: the hosted
// worldview refresh and the hosted append.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/app/observe.hpp"
#include "core/canonical/observation.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::cloud_bridge {

namespace fs = std::filesystem;
using core::json::Value;
using Receipt = std::expected<Value, app::AppCommandError>;

// "cloud command failed: {message}": how the cloud commands report their own failures.
app::AppCommandError cloud_command_failed(std::string message);
// The message of such a failure; nothing for every other kind of command error.
std::optional<std::string> cloud_command_failure_message(const app::AppCommandError& error);

struct HostedAuthStartArgs {
  std::string subject_id;
  std::string organization_id;
  std::string auth_intent = "sign_in";  // "sign_in" or "sign_up"
  std::string management_plane_url;
  std::optional<std::string> runtime_cell_url;
  std::optional<std::string> invite_code;
  std::string redirect_url;
  bool force_account_selection = false;
};

// A started browser sign-in: the receipt to answer and what its completion needs, kept by the
// server under `state` until the browser comes back.
struct HostedAuthStarted {
  Value receipt;
  std::string state;
  std::any pending;  // the cloud library's own record, handed back to the callback unchanged
};

struct LoginArgs {
  std::string subject_id;
  std::string organization_id;
  std::string management_plane_url;
  std::optional<std::string> runtime_cell_url;
  std::optional<std::string> invite_code;
  bool wait = false;
  std::uint64_t timeout_seconds = 120;
  bool studio_client = true;
  std::string auth_intent = "sign_in";
  bool force_account_selection = false;
};

struct SelectArgs {
  std::string project_id;
  std::optional<std::string> project_name;
  std::optional<std::string> app_id;
  std::optional<std::string> app_name;
  std::string environment_id = "prod";
  std::optional<std::string> environment_name;
  std::optional<std::string> organization_name;
};

struct LifecycleArgs {
  std::string lineage_id;
  std::optional<std::string> package_digest;  // archive and rollback only
  std::optional<std::string> reason;
};

struct RuntimeTokenArgs {
  std::vector<std::string> scopes;
  std::string token_id;
  std::uint64_t ttl_seconds = 0;
};

struct TargetDiagnostic {
  std::string code;
  std::string severity;
  std::string message;
  friend bool operator==(const TargetDiagnostic&, const TargetDiagnostic&) = default;
};
Value to_json(const TargetDiagnostic& d);

// A hosted worldview refreshed from the cloud. The bridge changes only `state`, `diagnostics`,
// `remediation`, `hosted_observations`, `projected_head`, `replayed_observation_count` and the
// two local replay flags.
struct HostedWorldviewReceipt {
  Value runtime_compatibility;  // the compatibility report as it serialises
  std::string version;
  std::string provider;
  std::string lineage_id;
  std::string state;
  std::vector<TargetDiagnostic> diagnostics;
  std::vector<std::string> remediation;
  std::vector<core::canonical::Observation> hosted_observations;
  std::vector<Value> managed_facts;
  std::vector<Value> managed_intents;
  std::vector<Value> managed_effects;
  std::optional<std::string> evaluator_digest;
  std::optional<std::string> package_digest;
  std::optional<std::string> hosted_observations_artifact;
  std::optional<std::string> hosted_export_digest;
  std::optional<std::string> managed_projection_source;
  std::optional<std::string> managed_runtime_truth;
  std::uint64_t latest_known_head = 0;
  std::uint64_t projected_head = 0;
  std::uint64_t replayed_observation_count = 0;
  bool local_replay_handoff = false;
  bool local_replay_verified = false;
  bool secret_material_persisted = false;
};

struct HostedWorldviewArgs {
  std::optional<std::uint64_t> requested_head;
  std::string lineage_id;
  std::optional<std::string> evaluator_digest;
};

// The resolved hosted append target: the whole receipt as it serialises, with the members the
// bridge decides on read out of it.
struct TargetReceipt {
  Value json;     // version, provider, target, runtime, runtime_compatibility, diagnostics, ...
  Value target;   // the `target` member
  Value runtime;  // the `runtime` member
  std::optional<std::string> lineage_id;
  std::optional<std::string> evaluator_digest;
  std::optional<std::string> package_digest;
  std::optional<std::uint64_t> current_observation_head;
  std::vector<TargetDiagnostic> diagnostics;
};
// Reads the members above out of the serialised receipt; members of the wrong type read absent.
TargetReceipt target_receipt_from_json(Value json);

struct AppendArgs {
  std::optional<std::uint64_t> expected_head;
  std::string lineage_id;
  std::string kind;
  std::string payload;
  std::optional<std::string> source;
  std::optional<std::string> observation_ref;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> idempotency_digest;
  std::optional<std::string> idempotency_algorithm;
  std::optional<app::ObserveWritePolicyContext> write_policy;
};

struct AppendReceipt {
  Value target;  // the target as resolved by the append, serialised
  std::string runtime_endpoint;
  std::string runtime_token_id;
  std::string token_digest;
  std::vector<std::string> token_scopes;
  std::string observation_address;
  std::string observation_ref;
  std::string observation_kind;
  std::string observation_digest;
  std::string observed_at;
  std::uint64_t observation_id = 0;
  std::uint64_t from_head = 0;
  std::uint64_t to_head = 0;
  bool idempotent_replay = false;
  std::optional<std::string> idempotency_digest;
  Value effect_broker;
  std::vector<Value> policy_diagnostics;
  std::vector<Value> warnings;
};

template <class T>
using Outcome = std::expected<T, app::AppCommandError>;

struct CloudCommands {
  std::function<Outcome<HostedAuthStarted>(const fs::path&, const HostedAuthStartArgs&)> hosted_auth_start;
  // code, state, the kept pending record
  std::function<Receipt(const fs::path&, const std::string&, const std::string&, const std::any&)> hosted_auth_callback;
  std::function<Receipt(const fs::path&, const LoginArgs&)> login;
  std::function<Receipt(const fs::path&, std::uint64_t)> login_complete;
  // email, management plane, invite code
  std::function<Receipt(const fs::path&, const std::string&, const std::string&, const std::optional<std::string>&)>
      magic_auth_start;
  // email, code, management plane, runtime cell, invite code
  std::function<Receipt(const fs::path&, const std::string&, const std::string&, const std::string&,
                        const std::optional<std::string>&, const std::optional<std::string>&)>
      magic_auth_complete;
  std::function<Receipt(const fs::path&)> auth_state;
  std::function<Receipt(const fs::path&, const SelectArgs&)> select;
  std::function<Receipt(const fs::path&)> sign_out;
  std::function<Receipt(const fs::path&, const RuntimeTokenArgs&)> runtime_token_issue;

  std::function<Receipt(const fs::path&, const std::string&)> deploy;
  std::function<Receipt(const fs::path&, const std::string&)> promote;
  std::function<Receipt(const fs::path&, const LifecycleArgs&)> pause;
  std::function<Receipt(const fs::path&, const LifecycleArgs&)> archive;
  std::function<Receipt(const fs::path&, const LifecycleArgs&)> rollback;

  std::function<Receipt(const fs::path&)> status;
  std::function<Outcome<TargetReceipt>(const fs::path&, std::optional<std::uint64_t>,
                                       const std::optional<std::string>&)>
      observation_target;
  std::function<Outcome<AppendReceipt>(const fs::path&, const AppendArgs&)> observation_append;
  std::function<Outcome<HostedWorldviewReceipt>(const fs::path&, const HostedWorldviewArgs&)> hosted_worldview;
  // lineage, runtime token
  std::function<Receipt(const fs::path&, const std::string&, const std::string&)> endpoint_smoke;
  // lineage, class, payload JSON text, runtime token
  std::function<Receipt(const fs::path&, const std::string&, const std::string&, const std::string&,
                        const std::string&)>
      observe;
  // lineage, output path, runtime token
  std::function<Receipt(const fs::path&, const std::string&, const fs::path&, const std::string&)> replay_export;
};

// Every member answers "cloud command failed: {command} is not available in this build"; tests
// start from it and script what they use.
CloudCommands unavailable_cloud_commands();
// The table the engine's server uses: the cloud library's commands (engine_cloud_commands.cpp),
// the unavailable answer for those it does not provide yet.
std::shared_ptr<const CloudCommands> engine_cloud_commands();

}  // namespace tesmar::cli::cloud_bridge
