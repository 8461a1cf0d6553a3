#include "shell/capabilities/effect_runtime_policy.hpp"

#include <array>

#include "core/json/record.hpp"
#include "core/text/utf8.hpp"
#include "shell/capabilities/capability.hpp"

namespace tesmar::shell::capabilities {
namespace {

constexpr std::array<std::string_view, 6> kRoleTexts = {
    "local_authoritative", "hosted_authoritative", "compatibility_only", "diagnostic_only", "degraded", "deprecated"};
constexpr std::array<std::string_view, 8> kScopeKeys = {"tenant_id",      "project_id",      "app_id",
                                                        "environment_id", "lineage_id",      "evaluator_digest",
                                                        "package_digest", "activation_epoch"};

}  // namespace

std::string_view text(RuntimeRole r) { return kRoleTexts[static_cast<std::size_t>(r)]; }

std::optional<RuntimeRole> parse_runtime_role(std::string_view s) {
  for (std::size_t i = 0; i < kRoleTexts.size(); ++i) {
    if (kRoleTexts[i] == s) return static_cast<RuntimeRole>(i);
  }
  return std::nullopt;
}

std::string message(const HostAdapterError& e) {
  return "runtime scope field '" + std::string(e.field) + "' must not be blank";
}

std::expected<void, HostAdapterError> RuntimeScope::validate() const {
  const std::string* texts[] = {&tenant_id,  &project_id,       &app_id,        &environment_id,
                                &lineage_id, &evaluator_digest, &package_digest};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    if (core::text::is_blank(*texts[i]))
      return std::unexpected(HostAdapterError{HostAdapterError::Kind::BlankField, kScopeKeys[i]});
  }
  return {};
}

void RuntimeScope::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("tenant_id", tenant_id);
  w.member("project_id", project_id);
  w.member("app_id", app_id);
  w.member("environment_id", environment_id);
  w.member("lineage_id", lineage_id);
  w.member("evaluator_digest", evaluator_digest);
  w.member("package_digest", package_digest);
  w.key("activation_epoch");
  w.unsigned_integer(activation_epoch);
  w.end_object();
}

std::string RuntimeScope::to_json() const {
  core::json::Writer w;
  write_json(w);
  return w.take_text();
}

std::expected<RuntimeScope, core::json::Error> RuntimeScope::from_json_value(const core::json::Value& v) {
  const core::json::Value* fields[8] = {};
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.size() != 8) return std::unexpected(core::json::invalid_value(v, "struct RuntimeScope with 8 elements"));
    for (std::size_t i = 0; i < 8; ++i) fields[i] = &a[i];
  } else {
    auto r = core::json::RecordReader::open(v, "struct RuntimeScope");
    if (!r) return std::unexpected(r.error());
    for (std::size_t i = 0; i < 8; ++i) {
      fields[i] = r->find(kScopeKeys[i]);
      if (fields[i] == nullptr) return std::unexpected(core::json::missing_field(kScopeKeys[i]));
    }
  }
  RuntimeScope s;
  std::string* texts[] = {&s.tenant_id,  &s.project_id,       &s.app_id,        &s.environment_id,
                          &s.lineage_id, &s.evaluator_digest, &s.package_digest};
  for (std::size_t i = 0; i < 7; ++i) {
    auto t = core::json::read_string(*fields[i]);
    if (!t) return std::unexpected(t.error());
    *texts[i] = std::move(*t);
  }
  auto epoch = core::json::read_u64(*fields[7]);
  if (!epoch) return std::unexpected(epoch.error());
  s.activation_epoch = *epoch;
  return s;
}

std::string message(const EffectAdmissionRefusal& r) {
  using K = EffectAdmissionRefusal::Kind;
  switch (r.kind) {
    case K::BlankField:
      return "effect intent field '" + std::string(r.field) + "' must not be blank";
    case K::EvaluatorDigestMismatch:
      return "runtime scope evaluator digest does not match the active effect authority";
    case K::PackageDigestMismatch:
      return "runtime scope package digest does not match the active effect authority";
    case K::ActivationEpochMismatch:
      return "runtime scope activation epoch does not match the active effect authority";
    case K::ObservationHeadMismatch:
      return "effect intent observation head " + std::to_string(r.request_head) +
             " does not match the active effect authority head " + std::to_string(r.authority_head);
    case K::CapabilityNotAllowed:
      return "capability '" + r.capability + "' is not allowed in this runtime";
    case K::NoEffectGrant:
      return "no effect grant is active for this runtime";
    case K::NonAuthoritativeRole:
      return "effect intents are admitted only from local_authoritative runs, not " + std::string(text(r.role));
    case K::InvalidScope:
      return "invalid runtime scope: " + message(r.scope_error);
  }
  return "effect intent refused";
}

std::expected<EffectAdmissionPolicyReceipt, EffectAdmissionRefusal> admit_effect_intent(
    const EffectAdmissionPolicyRequest& request) {
  using K = EffectAdmissionRefusal::Kind;
  const auto refuse = [](K kind) {
    EffectAdmissionRefusal r;
    r.kind = kind;
    return r;
  };
  const RuntimeScope& scope = request.scope;
  const ActiveEffectAuthority& authority = request.authority;
  if (auto v = scope.validate(); !v) {
    EffectAdmissionRefusal r = refuse(K::InvalidScope);
    r.scope_error = v.error();
    return std::unexpected(std::move(r));
  }
  if (core::text::is_blank(request.intent_id)) {
    EffectAdmissionRefusal r = refuse(K::BlankField);
    r.field = "intent_id";
    return std::unexpected(std::move(r));
  }
  if (scope.evaluator_digest != authority.evaluator_digest) return std::unexpected(refuse(K::EvaluatorDigestMismatch));
  if (scope.package_digest != authority.package_digest) return std::unexpected(refuse(K::PackageDigestMismatch));
  if (scope.activation_epoch != authority.activation_epoch) return std::unexpected(refuse(K::ActivationEpochMismatch));
  if (request.run_role != RuntimeRole::LocalAuthoritative) {
    EffectAdmissionRefusal r = refuse(K::NonAuthoritativeRole);
    r.role = request.run_role;
    return std::unexpected(std::move(r));
  }
  if (request.observation_head != authority.observation_head) {
    EffectAdmissionRefusal r = refuse(K::ObservationHeadMismatch);
    r.request_head = request.observation_head;
    r.authority_head = authority.observation_head;
    return std::unexpected(std::move(r));
  }
  const std::string_view name = text(request.capability);
  if (!request.allowed_capabilities.contains(name)) {
    EffectAdmissionRefusal r = refuse(K::CapabilityNotAllowed);
    r.capability = std::string(name);
    return std::unexpected(std::move(r));
  }
  if (request.grant_epochs.empty()) return std::unexpected(refuse(K::NoEffectGrant));
  return EffectAdmissionPolicyReceipt{request.intent_id, request.observation_head, scope.activation_epoch,
                                      request.capability};
}

}  // namespace tesmar::shell::capabilities
