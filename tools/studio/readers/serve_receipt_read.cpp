#include "studio/readers/serve_receipt_read.hpp"

#include <array>

namespace tesmar::studio::readers {
namespace {

namespace rv = shell::runtime_version;
namespace json = core::json;
using json_read::boolean;
using json_read::RecordRead;
using json_read::text;
using json_read::texts;
using json_read::u64;
using json_read::unit_variant;
using json_read::Value;
using json_read::VariantName;

template <class E>
using Read = json_read::Read<E>;

// The names come from the engine's own text functions, so reader and writer cannot drift.
const std::array<VariantName<rv::RuntimeEndpointFamily>, 6>& endpoint_families() {
  using F = rv::RuntimeEndpointFamily;
  static const std::array<VariantName<F>, 6> names{{
      {rv::endpoint_family_text(F::LocalCli), F::LocalCli},
      {rv::endpoint_family_text(F::StudioServe), F::StudioServe},
      {rv::endpoint_family_text(F::CloudManagement), F::CloudManagement},
      {rv::endpoint_family_text(F::CloudRuntimeCell), F::CloudRuntimeCell},
      {rv::endpoint_family_text(F::HostedEvaluator), F::HostedEvaluator},
      {rv::endpoint_family_text(F::ManagedEffectBroker), F::ManagedEffectBroker},
  }};
  return names;
}

const std::array<VariantName<rv::RuntimeRole>, 6>& runtime_roles() {
  using R = rv::RuntimeRole;
  static const std::array<VariantName<R>, 6> names{{
      {rv::runtime_role_text(R::LocalAuthoritative), R::LocalAuthoritative},
      {rv::runtime_role_text(R::HostedAuthoritative), R::HostedAuthoritative},
      {rv::runtime_role_text(R::CompatibilityOnly), R::CompatibilityOnly},
      {rv::runtime_role_text(R::DiagnosticOnly), R::DiagnosticOnly},
      {rv::runtime_role_text(R::Degraded), R::Degraded},
      {rv::runtime_role_text(R::Deprecated), R::Deprecated},
  }};
  return names;
}

constexpr std::array<VariantName<rv::RuntimeContractCompatibility>, 2> kCompatibilities{{
    {"breaking", rv::RuntimeContractCompatibility::Breaking},
    {"non_breaking", rv::RuntimeContractCompatibility::NonBreaking},
}};

// A JSON object read as a map from its keys to values read with `read`.
template <class T, class F>
Read<std::map<std::string, T>> map_of(const Value& v, F read) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  std::map<std::string, T> out;
  for (const auto& [key, item] : v.as_object()) {
    auto r = read(item);
    if (!r) return std::unexpected(std::move(r.error()));
    out.emplace(key, std::move(*r));
  }
  return out;
}

Read<rv::RuntimeReceiptContract> receipt_contract_from_json(const Value& v) {
  RecordRead r(v, "struct RuntimeReceiptContract", 4);
  rv::RuntimeReceiptContract x;
  r.required("kind", x.kind, text);
  r.required("contract_id", x.contract_id, text);
  r.optional("schema_digest", x.schema_digest, text);
  r.required("compatibility", x.compatibility, [](const Value& c) { return unit_variant(c, kCompatibilities); });
  return r.finish(std::move(x));
}

Read<rv::RuntimeIdentityFreshness> freshness_from_json(const Value& v) {
  RecordRead r(v, "struct RuntimeIdentityFreshness", 3);
  rv::RuntimeIdentityFreshness x;
  r.required("checked_at", x.checked_at, text);
  r.optional("expires_at", x.expires_at, text);
  r.required("evidence_source", x.evidence_source, text);
  return r.finish(std::move(x));
}

}  // namespace

Read<rv::RuntimeIdentity> runtime_identity_from_json(const Value& v) {
  RecordRead r(v, "struct RuntimeIdentity", 16);
  rv::RuntimeIdentity x;
  r.required("version", x.version, text);
  r.required("tesmar_version", x.tesmar_version, text);
  r.required("build_id", x.build_id, text);
  r.optional("built_at", x.built_at, text);
  r.required("endpoint_family", x.endpoint_family, [](const Value& f) { return unit_variant(f, endpoint_families()); });
  r.required("runtime_role", x.runtime_role, [](const Value& f) { return unit_variant(f, runtime_roles()); });
  r.required("runtime_contract_version", x.runtime_contract_version, text);
  r.required("runtime_api_contract_version", x.runtime_api_contract_version, text);
  r.required("evaluator_abi_version", x.evaluator_abi_version, text);
  r.required("supported_evaluator_abi_versions", x.supported_evaluator_abi_versions, texts);
  r.required("wit_contract_digest", x.wit_contract_digest, text);
  r.required("effect_broker_contract_version", x.effect_broker_contract_version, text);
  r.required("receipt_contracts", x.receipt_contracts,
             [](const Value& m) { return map_of<rv::RuntimeReceiptContract>(m, receipt_contract_from_json); });
  r.required("component_digests", x.component_digests, [](const Value& m) { return map_of<std::string>(m, text); });
  r.required("freshness", x.freshness, freshness_from_json);
  r.required("semantic_identity_note", x.semantic_identity_note, text);
  return r.finish(std::move(x));
}

Read<cli::serve::ServeRetentionStatus> serve_retention_from_json(const Value& v) {
  RecordRead r(v, "struct ServeRetentionStatus", 3);
  cli::serve::ServeRetentionStatus x;
  r.required("automatic_gc", x.automatic_gc, boolean);
  r.required("event_retention", x.event_retention, text);
  r.required("no_silent_gc", x.no_silent_gc, texts);
  return r.finish(std::move(x));
}

Read<cli::serve::ServeReceipt> serve_receipt_from_json(const Value& v) {
  RecordRead r(v, "struct ServeReceipt", 14);
  cli::serve::ServeReceipt x;
  r.required("version", x.version, text);
  r.required("runtime_identity", x.runtime_identity, runtime_identity_from_json);
  r.required("app_id", x.app_id, text);
  r.required("app_dir", x.app_dir, text);
  r.required("listen_addr", x.listen_addr, text);
  r.required("loopback_only", x.loopback_only, boolean);
  r.required("auth_required", x.auth_required, boolean);
  r.required("protected_endpoints", x.protected_endpoints, texts);
  r.required("credential_redaction_active", x.credential_redaction_active, boolean);
  r.required("unresolved_credential_ref_count", x.unresolved_credential_ref_count, u64);
  r.required("inspection_protocol_version", x.inspection_protocol_version, text);
  r.required("inspection_descriptor_path", x.inspection_descriptor_path, text);
  r.optional("inspection_listen_addr", x.inspection_listen_addr, text);
  r.required("retention", x.retention, serve_retention_from_json);
  return r.finish(std::move(x));
}

Read<cli::serve::ServeReceipt> read_serve_receipt(std::string_view body) {
  return json_read::read_text(body, serve_receipt_from_json);
}

}  // namespace tesmar::studio::readers
