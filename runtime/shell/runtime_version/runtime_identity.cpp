#include "shell/runtime_version/runtime_identity.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/digest/sha256.hpp"
#include "evaluator-guest/embedded_module.hpp"

namespace tesmar::shell::runtime_version {
namespace {

// The schema of the assistant reply receipt, pretty-printed: its digest names the contract.
constexpr std::string_view kAssistantReplySchema =
    "{\n  \"kind\": \"llm.assistant_reply_result\",\n  \"contract_id\": \"llm.assistant_reply_result/v2\",\n"
    "  \"required\": [\n    \"system_context.session_id\",\n    \"system_context.message_id\",\n"
    "    \"model_output.text\"\n  ]\n}";

void optional_string(core::json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

}  // namespace

std::string_view endpoint_family_text(RuntimeEndpointFamily family) {
  switch (family) {
    case RuntimeEndpointFamily::LocalCli:
      return "local_cli";
    case RuntimeEndpointFamily::StudioServe:
      return "studio_serve";
    case RuntimeEndpointFamily::CloudManagement:
      return "cloud_management";
    case RuntimeEndpointFamily::CloudRuntimeCell:
      return "cloud_runtime_cell";
    case RuntimeEndpointFamily::HostedEvaluator:
      return "hosted_evaluator";
    case RuntimeEndpointFamily::ManagedEffectBroker:
      return "managed_effect_broker";
  }
  return "local_cli";
}

std::string_view runtime_role_text(RuntimeRole role) {
  switch (role) {
    case RuntimeRole::LocalAuthoritative:
      return "local_authoritative";
    case RuntimeRole::HostedAuthoritative:
      return "hosted_authoritative";
    case RuntimeRole::CompatibilityOnly:
      return "compatibility_only";
    case RuntimeRole::DiagnosticOnly:
      return "diagnostic_only";
    case RuntimeRole::Degraded:
      return "degraded";
    case RuntimeRole::Deprecated:
      return "deprecated";
  }
  return "local_authoritative";
}

void RuntimeReceiptContract::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("kind", kind);
  w.member("contract_id", contract_id);
  optional_string(w, "schema_digest", schema_digest);
  w.member("compatibility", compatibility == RuntimeContractCompatibility::Breaking ? "breaking" : "non_breaking");
  w.end_object();
}

void RuntimeIdentityFreshness::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("checked_at", checked_at);
  optional_string(w, "expires_at", expires_at);
  w.member("evidence_source", evidence_source);
  w.end_object();
}

void RuntimeIdentity::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("tesmar_version", tesmar_version);
  w.member("build_id", build_id);
  optional_string(w, "built_at", built_at);
  w.member("endpoint_family", endpoint_family_text(endpoint_family));
  w.member("runtime_role", runtime_role_text(runtime_role));
  w.member("runtime_contract_version", runtime_contract_version);
  w.member("runtime_api_contract_version", runtime_api_contract_version);
  w.member("evaluator_abi_version", evaluator_abi_version);
  w.key("supported_evaluator_abi_versions");
  w.begin_array();
  for (const auto& v : supported_evaluator_abi_versions) w.string(v);
  w.end_array();
  w.member("wit_contract_digest", wit_contract_digest);
  w.member("effect_broker_contract_version", effect_broker_contract_version);
  w.key("receipt_contracts");
  w.begin_object();
  for (const auto& [kind, contract] : receipt_contracts) {
    w.key(kind);
    contract.write_json(w);
  }
  w.end_object();
  w.key("component_digests");
  w.begin_object();
  for (const auto& [name, digest] : component_digests) w.member(name, digest);
  w.end_object();
  w.key("freshness");
  freshness.write_json(w);
  w.member("semantic_identity_note", semantic_identity_note);
  w.end_object();
}

std::string evaluator_wit_digest() { return core::digest::sha256_digest(kEvaluatorInterfaceText); }

std::string evaluator_component_digest() {
  const auto bytes = evaluator_guest::embedded_evaluator_module();
  return core::digest::sha256_digest(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::map<std::string, RuntimeReceiptContract> current_platform_receipt_contracts() {
  std::map<std::string, RuntimeReceiptContract> contracts;
  contracts.emplace("llm.assistant_reply_result",
                    RuntimeReceiptContract{"llm.assistant_reply_result", "llm.assistant_reply_result/v2",
                                           core::digest::sha256_digest(kAssistantReplySchema),
                                           RuntimeContractCompatibility::Breaking});
  return contracts;
}

std::string current_timestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::int64_t seconds = nanos / 1'000'000'000;
  std::int64_t fraction = nanos % 1'000'000'000;
  if (fraction < 0) {
    fraction += 1'000'000'000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm) || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) return "1970-01-01T00:00:00Z";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buffer;
  if (fraction != 0) {
    std::snprintf(buffer, sizeof buffer, ".%09lld", static_cast<long long>(fraction));
    std::string digits = buffer;
    while (digits.back() == '0') digits.pop_back();
    out += digits;
  }
  return out + "Z";
}

RuntimeIdentity runtime_identity(RuntimeEndpointFamily family, RuntimeRole role) {
  RuntimeIdentity identity;
  identity.endpoint_family = family;
  identity.runtime_role = role;
  identity.component_digests = {{"evaluator_component", evaluator_component_digest()},
                                {"runtime_profile", "sha256:tesmar-runtime-profile-v1"}};
  identity.wit_contract_digest = evaluator_wit_digest();
  const bool hosted = family == RuntimeEndpointFamily::CloudRuntimeCell ||
                      family == RuntimeEndpointFamily::HostedEvaluator ||
                      family == RuntimeEndpointFamily::ManagedEffectBroker;
  identity.effect_broker_contract_version =
      hosted ? "tesmar.managed-cloud-v1-effect-broker.v1" : "tesmar.managed-effect-broker.v0";
  identity.receipt_contracts = current_platform_receipt_contracts();
  identity.freshness.checked_at = current_timestamp();
  return identity;
}

RuntimeIdentity local_cli_runtime_identity() {
  return runtime_identity(RuntimeEndpointFamily::LocalCli, RuntimeRole::LocalAuthoritative);
}

RuntimeIdentity studio_serve_runtime_identity() {
  return runtime_identity(RuntimeEndpointFamily::StudioServe, RuntimeRole::LocalAuthoritative);
}

}  // namespace tesmar::shell::runtime_version
