// Effect admission in a managed runtime: the runtime scope (tenant, project, app, environment,
// lineage, evaluator, package, activation epoch) with its check and JSON form, and the policy
// that admits an effect intent only when its scope matches the active effect authority, it
// comes from the locally authoritative run and its capability is allowed. Used by the
// evaluator module host (scopes) and the managed readiness canary (admission). Pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/capabilities/capability_tables.hpp"

namespace tesmar::shell::capabilities {

// The role of a runtime or of an evaluator run, by its text names in declaration order.
enum class RuntimeRole : std::uint8_t {
  LocalAuthoritative,
  HostedAuthoritative,
  CompatibilityOnly,
  DiagnosticOnly,
  Degraded,
  Deprecated,
};
std::string_view text(RuntimeRole r);
std::optional<RuntimeRole> parse_runtime_role(std::string_view s);

// Errors of the runtime's host adapters; a scope check yields only BlankField.
struct HostAdapterError {
  enum class Kind : std::uint8_t { BlankField };
  Kind kind = Kind::BlankField;
  std::string_view field;  // a field name, static text
  friend bool operator==(const HostAdapterError&, const HostAdapterError&) = default;
};
// "runtime scope field '{field}' must not be blank"
std::string message(const HostAdapterError& e);

struct RuntimeScope {
  std::string tenant_id;
  std::string project_id;
  std::string app_id;
  std::string environment_id;
  std::string lineage_id;
  std::string evaluator_digest;
  std::string package_digest;
  std::uint64_t activation_epoch = 0;

  // The seven texts must not be blank, tested in field order; the epoch may be 0.
  [[nodiscard]] std::expected<void, HostAdapterError> validate() const;
  void write_json(core::json::Writer& w) const;
  std::string to_json() const;
  // Requires all eight keys, ignores others; also takes an array of the eight values in order.
  [[nodiscard]] static std::expected<RuntimeScope, core::json::Error> from_json_value(const core::json::Value& v);
  friend bool operator==(const RuntimeScope&, const RuntimeScope&) = default;
};

struct ActiveEffectAuthority {
  std::string evaluator_digest;
  std::string package_digest;
  std::uint64_t activation_epoch = 0;
  std::uint64_t observation_head = 0;
};

struct EffectAdmissionPolicyRequest {
  RuntimeScope scope;
  ActiveEffectAuthority authority;
  std::string intent_id;
  std::uint64_t observation_head = 0;
  std::set<std::string, std::less<>> allowed_capabilities;  // capability text names
  TesmarEffectCapability capability = TesmarEffectCapability::LogDev;
  RuntimeRole run_role = RuntimeRole::LocalAuthoritative;
  std::vector<std::uint64_t> grant_epochs;
  std::optional<std::string> idempotency_key;  // not examined by admission
};

struct EffectAdmissionPolicyReceipt {
  std::string intent_id;
  std::uint64_t observation_head = 0;
  std::uint64_t activation_epoch = 0;
  TesmarEffectCapability capability = TesmarEffectCapability::LogDev;
  friend bool operator==(const EffectAdmissionPolicyReceipt&, const EffectAdmissionPolicyReceipt&) = default;
};

struct EffectAdmissionRefusal {
  enum class Kind : std::uint8_t {
    BlankField,  // field: "intent_id"
    EvaluatorDigestMismatch,
    PackageDigestMismatch,
    ActivationEpochMismatch,
    ObservationHeadMismatch,  // request_head, authority_head
    CapabilityNotAllowed,     // capability: the text name
    NoEffectGrant,
    NonAuthoritativeRole,  // role
    InvalidScope,          // scope_error
  };
  Kind kind = Kind::BlankField;
  std::string_view field;
  std::uint64_t request_head = 0;
  std::uint64_t authority_head = 0;
  std::string capability;
  RuntimeRole role = RuntimeRole::LocalAuthoritative;
  HostAdapterError scope_error;
  friend bool operator==(const EffectAdmissionRefusal&, const EffectAdmissionRefusal&) = default;
};
std::string message(const EffectAdmissionRefusal& r);

// The first reason to refuse, in a fixed order (scope, intent id, digests, epoch, role, head,
// capability, grant), or the receipt.
[[nodiscard]] std::expected<EffectAdmissionPolicyReceipt, EffectAdmissionRefusal> admit_effect_intent(
    const EffectAdmissionPolicyRequest& request);

}  // namespace tesmar::shell::capabilities
