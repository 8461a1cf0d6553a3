#include "shell/runtime_version/runtime_identity.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <span>

#include "core/digest/sha256.hpp"
#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "evaluator-guest/embedded_module.hpp"
#include "shell/runtime_version/record_reading.hpp"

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
  identity.effect_broker_contract_version = std::string(effect_broker_contract_for(family));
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

RuntimeIdentity cloud_management_runtime_identity() {
  return runtime_identity(RuntimeEndpointFamily::CloudManagement, RuntimeRole::CompatibilityOnly);
}

RuntimeIdentity cloud_runtime_cell_identity() {
  return runtime_identity(RuntimeEndpointFamily::CloudRuntimeCell, RuntimeRole::HostedAuthoritative);
}

RuntimeIdentity hosted_evaluator_runtime_identity() {
  return runtime_identity(RuntimeEndpointFamily::HostedEvaluator, RuntimeRole::HostedAuthoritative);
}

RuntimeIdentity managed_effect_broker_runtime_identity() {
  return runtime_identity(RuntimeEndpointFamily::ManagedEffectBroker, RuntimeRole::HostedAuthoritative);
}

std::string_view effect_broker_contract_for(RuntimeEndpointFamily family) {
  switch (family) {
    case RuntimeEndpointFamily::CloudRuntimeCell:
    case RuntimeEndpointFamily::HostedEvaluator:
    case RuntimeEndpointFamily::ManagedEffectBroker:
      return "tesmar.managed-cloud-v1-effect-broker.v1";
    default:
      return "tesmar.managed-effect-broker.v0";
  }
}

namespace {

using core::json::Error;
using core::json::RecordReader;
using core::json::Value;
using detail::enum_from;
using detail::string_list;

constexpr std::array<std::string_view, 6> kFamilies = {
    "local_cli", "studio_serve", "cloud_management", "cloud_runtime_cell", "hosted_evaluator", "managed_effect_broker"};
constexpr std::array<std::string_view, 6> kRoles = {
    "local_authoritative", "hosted_authoritative", "compatibility_only", "diagnostic_only", "degraded", "deprecated"};
constexpr std::array<std::string_view, 2> kCompatibilities = {"breaking", "non_breaking"};

std::expected<RuntimeReceiptContract, Error> receipt_contract_from_json(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct RuntimeReceiptContract"));
  RuntimeReceiptContract out;
  out.kind = TESMAR_TRY(r.string("kind"));
  out.contract_id = TESMAR_TRY(r.string("contract_id"));
  out.schema_digest = TESMAR_TRY(r.optional_string("schema_digest"));
  out.compatibility =
      TESMAR_TRY(enum_from<RuntimeContractCompatibility>(*TESMAR_TRY(r.required("compatibility")), kCompatibilities));
  return out;
}

std::expected<RuntimeIdentityFreshness, Error> freshness_from_json(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct RuntimeIdentityFreshness"));
  RuntimeIdentityFreshness out;
  out.checked_at = TESMAR_TRY(r.string("checked_at"));
  out.expires_at = TESMAR_TRY(r.optional_string("expires_at"));
  out.evidence_source = TESMAR_TRY(r.string("evidence_source"));
  return out;
}

}  // namespace

std::expected<RuntimeEndpointFamily, Error> endpoint_family_from_text(std::string_view text) {
  return enum_from<RuntimeEndpointFamily>(Value(text), kFamilies);
}

std::expected<RuntimeIdentity, Error> runtime_identity_from_json(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct RuntimeIdentity"));
  RuntimeIdentity out;
  out.version = TESMAR_TRY(r.string("version"));
  out.tesmar_version = TESMAR_TRY(r.string("tesmar_version"));
  out.build_id = TESMAR_TRY(r.string("build_id"));
  out.built_at = TESMAR_TRY(r.optional_string("built_at"));
  out.endpoint_family =
      TESMAR_TRY(enum_from<RuntimeEndpointFamily>(*TESMAR_TRY(r.required("endpoint_family")), kFamilies));
  out.runtime_role = TESMAR_TRY(enum_from<RuntimeRole>(*TESMAR_TRY(r.required("runtime_role")), kRoles));
  out.runtime_contract_version = TESMAR_TRY(r.string("runtime_contract_version"));
  out.runtime_api_contract_version = TESMAR_TRY(r.string("runtime_api_contract_version"));
  out.evaluator_abi_version = TESMAR_TRY(r.string("evaluator_abi_version"));
  out.supported_evaluator_abi_versions =
      TESMAR_TRY(string_list(*TESMAR_TRY(r.required("supported_evaluator_abi_versions"))));
  out.wit_contract_digest = TESMAR_TRY(r.string("wit_contract_digest"));
  out.effect_broker_contract_version = TESMAR_TRY(r.string("effect_broker_contract_version"));
  const Value* contracts = TESMAR_TRY(r.required("receipt_contracts"));
  if (!contracts->is_object()) return std::unexpected(core::json::invalid_type(*contracts, "a map"));
  for (const auto& [kind, contract] : contracts->as_object()) {
    out.receipt_contracts.emplace(kind, TESMAR_TRY(receipt_contract_from_json(contract)));
  }
  const Value* components = TESMAR_TRY(r.required("component_digests"));
  if (!components->is_object()) return std::unexpected(core::json::invalid_type(*components, "a map"));
  for (const auto& [name, digest] : components->as_object()) {
    out.component_digests.emplace(name, TESMAR_TRY(core::json::read_string(digest)));
  }
  out.freshness = TESMAR_TRY(freshness_from_json(*TESMAR_TRY(r.required("freshness"))));
  out.semantic_identity_note = TESMAR_TRY(r.string("semantic_identity_note"));
  return out;
}

std::expected<RuntimeIdentity, Error> runtime_identity_from_json_text(std::string_view text) {
  return runtime_identity_from_json(TESMAR_TRY(core::json::parse(text)));
}

std::optional<std::string> assistant_reply_result_contract_id(const Value& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto& o = payload.as_object();
  auto member = [](const core::json::Object& obj, std::string_view key) -> const Value* {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &it->second;
  };
  auto non_blank_string = [](const Value* v) {
    if (v == nullptr || !v->is_string()) return false;
    return v->as_string().find_first_not_of(" \t\n\r\f\v") != std::string::npos;
  };
  const Value* context = member(o, "system_context");
  const Value* output = member(o, "model_output");
  if (context != nullptr && context->is_object() && output != nullptr && output->is_object()) {
    const Value* text = member(output->as_object(), "text");
    if (non_blank_string(member(context->as_object(), "session_id")) &&
        non_blank_string(member(context->as_object(), "message_id")) && text != nullptr && text->is_string()) {
      return "llm.assistant_reply_result/v2";
    }
  }
  auto is_string = [&](std::string_view key) {
    const Value* v = member(o, key);
    return v != nullptr && v->is_string();
  };
  if (is_string("session_id") && is_string("message_id") && is_string("text")) return "llm.assistant_reply_result/v1";
  return std::nullopt;
}

}  // namespace tesmar::shell::runtime_version
