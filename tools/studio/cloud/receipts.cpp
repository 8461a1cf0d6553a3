#include "studio/cloud/receipts.hpp"

namespace tesmar::studio::cloud {
namespace {

using json_read::boolean;
using json_read::RecordRead;
using json_read::text;
using json_read::texts;
using json_read::u64;
using json_read::VariantName;
namespace json = core::json;

constexpr std::array<VariantName<CloudAuthState>, 9> kAuthStates{{
    {"unauthenticated", CloudAuthState::Unauthenticated},
    {"pending_browser_authorization", CloudAuthState::PendingBrowserAuthorization},
    {"authenticated", CloudAuthState::Authenticated},
    {"expired", CloudAuthState::Expired},
    {"revoked", CloudAuthState::Revoked},
    {"denied", CloudAuthState::Denied},
    {"offline", CloudAuthState::Offline},
    {"account_not_ready", CloudAuthState::AccountNotReady},
    {"insufficient_scope", CloudAuthState::InsufficientScope},
}};
constexpr std::array<VariantName<CloudAuthClient>, 2> kAuthClients{{
    {"cli", CloudAuthClient::Cli},
    {"studio", CloudAuthClient::Studio},
}};
constexpr std::array<VariantName<CloudAuthIntent>, 2> kAuthIntents{{
    {"sign_in", CloudAuthIntent::SignIn},
    {"sign_up", CloudAuthIntent::SignUp},
}};

template <class E, std::size_t N>
std::string_view name_in(const std::array<VariantName<E>, N>& names, E value) {
  for (const auto& n : names)
    if (n.value == value) return n.name;
  return "";
}

// A record of the engine's cloud deployment module, kept as the object it is.
auto engine_record(std::string_view name) {
  return [expected = "struct " + std::string(name)](const Value& v) -> Read<Value> {
    if (!v.is_object()) return std::unexpected(json::invalid_type(v, expected));
    return v;
  };
}

}  // namespace

std::string_view name_of(CloudAuthState state) { return name_in(kAuthStates, state); }
std::string_view name_of(CloudAuthClient client) { return name_in(kAuthClients, client); }
std::string_view name_of(CloudAuthIntent intent) { return name_in(kAuthIntents, intent); }

Read<CloudAuthState> auth_state_from_json(const Value& v) { return json_read::unit_variant(v, kAuthStates); }
Read<CloudAuthClient> auth_client_from_json(const Value& v) { return json_read::unit_variant(v, kAuthClients); }
Read<CloudAuthIntent> auth_intent_from_json(const Value& v) { return json_read::unit_variant(v, kAuthIntents); }

Read<CloudLoginReceipt> login_receipt_from_json(const Value& v) {
  RecordRead r(v, "struct CloudLoginReceipt", 17);
  CloudLoginReceipt x;
  r.required("version", x.version, text);
  r.required("provider", x.provider, text);
  r.required("subject_id", x.subject_id, text);
  r.required("organization_id", x.organization_id, text);
  r.required("session_token_digest", x.session_token_digest, text);
  r.required("management_plane_url", x.management_plane_url, text);
  r.required("runtime_cell_url", x.runtime_cell_url, text);
  r.required("expires_at", x.expires_at, text);
  r.optional("auth_status", x.auth_status, text);
  r.optional("user_code", x.user_code, text);
  r.optional("verification_uri", x.verification_uri, text);
  r.optional("verification_uri_complete", x.verification_uri_complete, text);
  r.required("scopes", x.scopes, texts);
  r.required("account_readiness_status", x.account_readiness_status, text);
  r.required("auth_client", x.auth_client, auth_client_from_json);
  r.required("auth_intent", x.auth_intent, auth_intent_from_json);
  r.required("session_path", x.session_path, text);
  return r.finish(std::move(x));
}

Read<CloudMagicAuthStartReceipt> magic_auth_start_receipt_from_json(const Value& v) {
  RecordRead r(v, "struct CloudMagicAuthStartReceipt", 8);
  CloudMagicAuthStartReceipt x;
  r.required("version", x.version, text);
  r.required("provider", x.provider, text);
  r.required("status", x.status, text);
  r.required("email", x.email, text);
  r.required("management_plane_url", x.management_plane_url, text);
  r.optional("expires_at", x.expires_at, text);
  r.optional("expires_in", x.expires_in, u64);
  r.required("auth_client", x.auth_client, auth_client_from_json);
  return r.finish(std::move(x));
}

Read<CloudAuthStateReceipt> auth_state_receipt_from_json(const Value& v) {
  RecordRead r(v, "struct CloudAuthStateReceipt", 20);
  CloudAuthStateReceipt x;
  r.required("version", x.version, text);
  r.required("provider", x.provider, text);
  r.required("auth_state", x.auth_state, auth_state_from_json);
  r.required("signed_in", x.signed_in, boolean);
  r.optional("subject_id", x.subject_id, text);
  r.optional("organization_id", x.organization_id, text);
  r.optional("session_token_digest", x.session_token_digest, text);
  r.optional("management_plane_url", x.management_plane_url, text);
  r.optional("runtime_cell_url", x.runtime_cell_url, text);
  r.optional("expires_at", x.expires_at, text);
  r.optional("account_readiness_status", x.account_readiness_status, text);
  r.required("scopes", x.scopes, texts);
  r.required("missing_scopes", x.missing_scopes, texts);
  r.optional("auth_client", x.auth_client, auth_client_from_json);
  r.optional("auth_intent", x.auth_intent, auth_intent_from_json);
  r.optional("user_code", x.user_code, text);
  r.optional("verification_uri", x.verification_uri, text);
  r.optional("verification_uri_complete", x.verification_uri_complete, text);
  r.required("session_path", x.session_path, text);
  r.required("secret_material_persisted", x.secret_material_persisted, boolean);
  return r.finish(std::move(x));
}

CloudManagedV1ReadinessStatus default_cloud_managed_v1_readiness() {
  return {"NotReady",
          false,
          "missing-status-field",
          "unknown",
          {"cloud status receipt did not include managed Cloud V1 readiness evidence"},
          "Managed Cloud V1 readiness: NotReady (production traffic=blocked, source=missing-status-field; "
          "blocking=readiness evidence unavailable)"};
}

Read<CloudManagedV1ReadinessStatus> readiness_from_json(const Value& v) {
  RecordRead r(v, "struct CloudManagedV1ReadinessStatus", 6);
  CloudManagedV1ReadinessStatus x;
  r.required("state", x.state, text);
  r.required("production_traffic_allowed", x.production_traffic_allowed, boolean);
  r.required("evidence_source", x.evidence_source, text);
  r.required("checked_at", x.checked_at, text);
  r.required("blocking_diagnostics", x.blocking_diagnostics, texts);
  r.required("summary", x.summary, text);
  return r.finish(std::move(x));
}

Read<CloudUsageMetricsSummary> usage_metrics_from_json(const Value& v) {
  RecordRead r(v, "struct CloudUsageMetricsSummary", 24);
  CloudUsageMetricsSummary x;
  r.required("source", x.source, text);
  r.required("summary_kind", x.summary_kind, text);
  r.required("canonical_app_facts", x.canonical_app_facts, boolean);
  r.required("runtime_health", x.runtime_health, text);
  r.defaulted("runtime_role", x.runtime_role, text);
  r.required("request_count", x.request_count, u64);
  r.required("observation_count", x.observation_count, u64);
  r.required("effect_count", x.effect_count, u64);
  r.required("storage_bytes", x.storage_bytes, u64);
  r.required("error_count", x.error_count, u64);
  r.required("degraded_count", x.degraded_count, u64);
  r.defaulted("evaluator_cold_start_count", x.evaluator_cold_start_count, u64);
  r.defaulted("evaluator_warm_start_count", x.evaluator_warm_start_count, u64);
  r.defaulted("evaluator_compile_cache_hit_count", x.evaluator_compile_cache_hit_count, u64);
  r.defaulted("evaluator_fuel_used", x.evaluator_fuel_used, u64);
  r.defaulted("evaluator_memory_high_water_bytes", x.evaluator_memory_high_water_bytes, u64);
  r.defaulted("checkpoint_bytes", x.checkpoint_bytes, u64);
  r.defaulted("adapter_attempt_count", x.adapter_attempt_count, u64);
  r.defaulted("adapter_receipt_rejection_count", x.adapter_receipt_rejection_count, u64);
  r.defaulted("replay_suppression_count", x.replay_suppression_count, u64);
  r.required("last_replay_export_status", x.last_replay_export_status, text);
  r.optional("last_replay_export_at", x.last_replay_export_at, text);
  r.optional("last_replay_export_digest", x.last_replay_export_digest, text);
  r.optional("last_activity_at", x.last_activity_at, text);
  return r.finish(std::move(x));
}

Read<CloudDeploymentStatusSummary> deployment_summary_from_json(const Value& v) {
  RecordRead r(v, "struct CloudDeploymentStatusSummary", 21);
  CloudDeploymentStatusSummary x;
  r.required("project_id", x.project_id, text);
  r.required("app_id", x.app_id, text);
  r.required("environment_id", x.environment_id, text);
  r.required("lineage_id", x.lineage_id, text);
  r.required("version", x.version, text);
  r.required("lifecycle_status", x.lifecycle_status, text);
  r.required("active_activation", x.active_activation, boolean);
  r.optional("activation_epoch", x.activation_epoch, u64);
  r.required("evaluator_digest", x.evaluator_digest, text);
  r.required("package_digest", x.package_digest, text);
  r.defaulted("runtime_role", x.runtime_role, text);
  // Defaulted: absent stays none, null is refused like any value that is not a string.
  r.defaulted("evaluator_component_digest", x.evaluator_component_digest, json_read::present(text));
  r.defaulted("evaluator_wit_digest", x.evaluator_wit_digest, json_read::present(text));
  r.defaulted("component_abi_version", x.component_abi_version, text);
  r.defaulted("runtime_profile_digest", x.runtime_profile_digest, text);
  r.required("compatibility_status", x.compatibility_status, text);
  r.defaulted("runtime_compatibility", x.runtime_compatibility,
              json_read::present(engine_record("RuntimeCompatibilityReport")));
  r.required("health", x.health, text);
  r.required("deployed_at", x.deployed_at, text);
  r.optional("last_activity_at", x.last_activity_at, text);
  r.required("metrics", x.metrics, usage_metrics_from_json);
  return r.finish(std::move(x));
}

Read<CloudStatusReceipt> status_receipt_from_json(const Value& v) {
  RecordRead r(v, "struct CloudStatusReceipt", 16);
  CloudStatusReceipt x;
  r.required("version", x.version, text);
  r.required("provider", x.provider, text);
  r.required("management_plane_available", x.management_plane_available, boolean);
  r.required("runtime_cell_available", x.runtime_cell_available, boolean);
  r.defaulted("managed_cloud_v1_readiness", x.managed_cloud_v1_readiness, readiness_from_json);
  r.defaulted("runtime_compatibility", x.runtime_compatibility,
              json_read::present(engine_record("RuntimeCompatibilityReport")));
  r.optional("selected_project", x.selected_project, text);
  r.optional("selected_app", x.selected_app, text);
  r.optional("selected_environment", x.selected_environment, text);
  r.required("deployments", x.deployments, json_read::list_of(engine_record("CloudDeploymentRecord")));
  r.required("deployment_summaries", x.deployment_summaries, json_read::list_of(deployment_summary_from_json));
  r.optional("latest_deployment", x.latest_deployment, engine_record("CloudDeploymentRecord"));
  r.optional("live_activation", x.live_activation, engine_record("CloudActivationRecord"));
  r.optional("compatibility_status", x.compatibility_status, engine_record("CloudPackageCompatibility"));
  r.required("effect_broker", x.effect_broker, engine_record("CloudEffectBrokerState"));
  r.required("metrics", x.metrics, usage_metrics_from_json);
  return r.finish(std::move(x));
}

Read<CloudLoginReceipt> read_login_receipt(std::string_view body) {
  return json_read::read_text(body, login_receipt_from_json);
}
Read<CloudMagicAuthStartReceipt> read_magic_auth_start_receipt(std::string_view body) {
  return json_read::read_text(body, magic_auth_start_receipt_from_json);
}
Read<CloudAuthStateReceipt> read_auth_state_receipt(std::string_view body) {
  return json_read::read_text(body, auth_state_receipt_from_json);
}
Read<CloudStatusReceipt> read_status_receipt(std::string_view body) {
  return json_read::read_text(body, status_receipt_from_json);
}

std::string serve_response_error(std::string_view path, const core::json::Error& error) {
  return "serve response for " + std::string(path) + " was not valid JSON: " + core::json::message(error);
}

}  // namespace tesmar::studio::cloud
