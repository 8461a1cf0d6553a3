// The cloud receipts that the development server's cloud routes answer the Studio with, and
// their readers: sign-in (`CloudLoginReceipt`, POST /v1/cloud/login and
// /v1/cloud/magic-auth/complete), e-mail code start (`CloudMagicAuthStartReceipt`, POST
// /v1/cloud/magic-auth/start), account state (`CloudAuthStateReceipt`, GET /v1/cloud/auth) and
// cloud status (`CloudStatusReceipt` with its deployment and usage summaries, GET
// /v1/cloud/status). The engine writes them and never reads them back; the Studio's live data
// client is their only reader, and the hosted-cloud state keeps the last ones whole.
//
// Readers take one JSON document (only white space may follow it). Keys are matched exactly;
// keys a record does not define are skipped; a key given twice, a missing required key, a value
// of the wrong JSON type (null included, except for optional keys) or an unknown enumeration
// name fails the whole read with the JSON reader's message. An array holding one value per key,
// in declaration order, is accepted in place of an object. Copies are whole (plain values).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "studio/json_read/record_read.hpp"

namespace tesmar::studio::cloud {

using json_read::Read;
using json_read::Value;

enum class CloudAuthState {
  Unauthenticated,
  PendingBrowserAuthorization,
  Authenticated,
  Expired,
  Revoked,
  Denied,
  Offline,
  AccountNotReady,
  InsufficientScope,
};
// The snake_case name: "unauthenticated", "pending_browser_authorization", ...
std::string_view name_of(CloudAuthState state);

enum class CloudAuthClient { Cli, Studio };
enum class CloudAuthIntent { SignIn, SignUp };
std::string_view name_of(CloudAuthClient client);  // "cli", "studio"
std::string_view name_of(CloudAuthIntent intent);  // "sign_in", "sign_up"

Read<CloudAuthState> auth_state_from_json(const Value& v);
Read<CloudAuthClient> auth_client_from_json(const Value& v);
Read<CloudAuthIntent> auth_intent_from_json(const Value& v);

// A completed sign-in. `auth_status` is the sign-in's free status word ("authenticated",
// "pending_browser_authorization", ...).
struct CloudLoginReceipt {
  std::string version;
  std::string provider;
  std::string subject_id;
  std::string organization_id;
  std::string session_token_digest;
  std::string management_plane_url;
  std::string runtime_cell_url;
  std::string expires_at;
  std::optional<std::string> auth_status;
  std::optional<std::string> user_code;
  std::optional<std::string> verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::vector<std::string> scopes;
  std::string account_readiness_status;
  CloudAuthClient auth_client = CloudAuthClient::Studio;
  CloudAuthIntent auth_intent = CloudAuthIntent::SignIn;
  std::string session_path;
  friend bool operator==(const CloudLoginReceipt&, const CloudLoginReceipt&) = default;
};

struct CloudMagicAuthStartReceipt {
  std::string version;
  std::string provider;
  std::string status;
  std::string email;
  std::string management_plane_url;
  std::optional<std::string> expires_at;
  std::optional<std::uint64_t> expires_in;  // seconds
  CloudAuthClient auth_client = CloudAuthClient::Studio;
  friend bool operator==(const CloudMagicAuthStartReceipt&, const CloudMagicAuthStartReceipt&) = default;
};

struct CloudAuthStateReceipt {
  std::string version;
  std::string provider;
  CloudAuthState auth_state = CloudAuthState::Unauthenticated;
  bool signed_in = false;
  std::optional<std::string> subject_id;
  std::optional<std::string> organization_id;
  std::optional<std::string> session_token_digest;
  std::optional<std::string> management_plane_url;
  std::optional<std::string> runtime_cell_url;
  std::optional<std::string> expires_at;
  std::optional<std::string> account_readiness_status;
  std::vector<std::string> scopes;
  std::vector<std::string> missing_scopes;
  std::optional<CloudAuthClient> auth_client;
  std::optional<CloudAuthIntent> auth_intent;
  std::optional<std::string> user_code;
  std::optional<std::string> verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::string session_path;
  bool secret_material_persisted = false;
  friend bool operator==(const CloudAuthStateReceipt&, const CloudAuthStateReceipt&) = default;
};

// Managed-cloud readiness evidence. `state` is free text.
struct CloudManagedV1ReadinessStatus {
  std::string state;
  bool production_traffic_allowed = false;
  std::string evidence_source;
  std::string checked_at;
  std::vector<std::string> blocking_diagnostics;
  std::string summary;
  friend bool operator==(const CloudManagedV1ReadinessStatus&, const CloudManagedV1ReadinessStatus&) = default;
};

// The not-ready record that stands in when a status receipt carries no readiness evidence.
CloudManagedV1ReadinessStatus default_cloud_managed_v1_readiness();

inline constexpr std::string_view kDefaultCloudRuntimeRole = "wasm_authoritative";
inline constexpr std::string_view kDefaultCloudComponentAbiVersion = "tesmar.evaluator-wasm-abi.v1";
inline constexpr std::string_view kDefaultCloudRuntimeProfileDigest = "sha256:tesmar-runtime-profile-v1";

struct CloudUsageMetricsSummary {
  std::string source;
  std::string summary_kind;
  bool canonical_app_facts = false;
  std::string runtime_health;
  std::string runtime_role = std::string(kDefaultCloudRuntimeRole);
  std::uint64_t request_count = 0;
  std::uint64_t observation_count = 0;  // observations of the hosted lineage
  std::uint64_t effect_count = 0;
  std::uint64_t storage_bytes = 0;
  std::uint64_t error_count = 0;
  std::uint64_t degraded_count = 0;
  std::uint64_t evaluator_cold_start_count = 0;
  std::uint64_t evaluator_warm_start_count = 0;
  std::uint64_t evaluator_compile_cache_hit_count = 0;
  std::uint64_t evaluator_fuel_used = 0;
  std::uint64_t evaluator_memory_high_water_bytes = 0;
  std::uint64_t checkpoint_bytes = 0;
  std::uint64_t adapter_attempt_count = 0;
  std::uint64_t adapter_receipt_rejection_count = 0;
  std::uint64_t replay_suppression_count = 0;
  std::string last_replay_export_status;
  std::optional<std::string> last_replay_export_at;
  std::optional<std::string> last_replay_export_digest;
  std::optional<std::string> last_activity_at;
  friend bool operator==(const CloudUsageMetricsSummary&, const CloudUsageMetricsSummary&) = default;
};

// The records of the engine's cloud deployment module (deployment, activation, package
// compatibility, effect broker state, runtime compatibility report) are held as the JSON objects
// the receipt carried: the engine has no reader of its own for them yet. A defaulted member that
// was absent is none: the engine's default applies (for the two evaluator digests, the embedded
// evaluator module's, which this build does not carry yet).
struct CloudDeploymentStatusSummary {
  std::string project_id;
  std::string app_id;
  std::string environment_id;
  std::string lineage_id;
  std::string version;
  std::string lifecycle_status;
  bool active_activation = false;  // this deployment is the live activation
  std::optional<std::uint64_t> activation_epoch;
  std::string evaluator_digest;
  std::string package_digest;
  std::string runtime_role = std::string(kDefaultCloudRuntimeRole);
  std::optional<std::string> evaluator_component_digest;
  std::optional<std::string> evaluator_wit_digest;
  std::string component_abi_version = std::string(kDefaultCloudComponentAbiVersion);
  std::string runtime_profile_digest = std::string(kDefaultCloudRuntimeProfileDigest);
  std::string compatibility_status;
  std::optional<Value> runtime_compatibility;
  std::string health;
  std::string deployed_at;
  std::optional<std::string> last_activity_at;
  CloudUsageMetricsSummary metrics;
  friend bool operator==(const CloudDeploymentStatusSummary&, const CloudDeploymentStatusSummary&) = default;
};

struct CloudStatusReceipt {
  std::string version;
  std::string provider;
  bool management_plane_available = false;
  bool runtime_cell_available = false;
  CloudManagedV1ReadinessStatus managed_cloud_v1_readiness = default_cloud_managed_v1_readiness();
  std::optional<Value> runtime_compatibility;  // none: the engine's default report
  std::optional<std::string> selected_project;
  std::optional<std::string> selected_app;
  std::optional<std::string> selected_environment;
  std::vector<Value> deployments;  // deployment records
  std::vector<CloudDeploymentStatusSummary> deployment_summaries;
  std::optional<Value> latest_deployment;     // a deployment record
  std::optional<Value> live_activation;       // an activation record
  std::optional<Value> compatibility_status;  // a package compatibility record
  Value effect_broker;                        // the effect broker state
  CloudUsageMetricsSummary metrics;
  friend bool operator==(const CloudStatusReceipt&, const CloudStatusReceipt&) = default;
};

Read<CloudLoginReceipt> login_receipt_from_json(const Value& v);
Read<CloudMagicAuthStartReceipt> magic_auth_start_receipt_from_json(const Value& v);
Read<CloudAuthStateReceipt> auth_state_receipt_from_json(const Value& v);
Read<CloudManagedV1ReadinessStatus> readiness_from_json(const Value& v);
Read<CloudUsageMetricsSummary> usage_metrics_from_json(const Value& v);
Read<CloudDeploymentStatusSummary> deployment_summary_from_json(const Value& v);
Read<CloudStatusReceipt> status_receipt_from_json(const Value& v);

// From the text of an answer body.
Read<CloudLoginReceipt> read_login_receipt(std::string_view body);
Read<CloudMagicAuthStartReceipt> read_magic_auth_start_receipt(std::string_view body);
Read<CloudAuthStateReceipt> read_auth_state_receipt(std::string_view body);
Read<CloudStatusReceipt> read_status_receipt(std::string_view body);

// How the live data client reports an answer that does not decode:
// "serve response for {path} was not valid JSON: {reader's message}".
std::string serve_response_error(std::string_view path, const core::json::Error& error);

}  // namespace tesmar::studio::cloud
