#include "shell/capabilities/effect_runtime_policy.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"

namespace tesmar::shell::capabilities {
namespace {

RuntimeScope scope() { return RuntimeScope{"tenant", "project", "app", "env", "main", "sha256:eval", "sha256:pkg", 1}; }

EffectAdmissionPolicyRequest canary() {
  EffectAdmissionPolicyRequest r;
  r.scope = scope();
  r.authority = ActiveEffectAuthority{"sha256:eval", "sha256:pkg", 1, 42};
  r.intent_id = "intent-1";
  r.observation_head = 42;
  r.allowed_capabilities = {"log.dev"};
  r.capability = TesmarEffectCapability::LogDev;
  r.run_role = RuntimeRole::LocalAuthoritative;
  r.grant_epochs = {1};
  return r;
}

TEST(RuntimeScope, ValidationNamesFirstBlankField) {
  auto s = scope();
  s.project_id = "   ";
  s.tenant_id = "";
  EXPECT_EQ(s.validate().error().field, "tenant_id");
  EXPECT_EQ(message(s.validate().error()), "runtime scope field 'tenant_id' must not be blank");
  s = scope();
  s.package_digest = "\t";
  EXPECT_EQ(s.validate().error().field, "package_digest");
  s = scope();
  s.activation_epoch = 0;
  EXPECT_TRUE(s.validate());
  auto other = scope();
  other.lineage_id = "fork";
  EXPECT_NE(other, scope());
}

TEST(RuntimeScope, JsonReadsBack) {
  const auto s = scope();
  EXPECT_EQ(s.to_json(),
            R"({"tenant_id":"tenant","project_id":"project","app_id":"app","environment_id":"env","lineage_id":"main",)"
            R"("evaluator_digest":"sha256:eval","package_digest":"sha256:pkg","activation_epoch":1})");
  auto v = core::json::parse(s.to_json());
  ASSERT_TRUE(v);
  EXPECT_EQ(RuntimeScope::from_json_value(*v), s);
  auto arr = core::json::parse(R"(["tenant","project","app","env","main","sha256:eval","sha256:pkg",1])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(RuntimeScope::from_json_value(*arr), s);
  v->as_object().emplace("extra", 1);
  EXPECT_EQ(RuntimeScope::from_json_value(*v), s);
  v->as_object().erase("activation_epoch");
  auto missing = RuntimeScope::from_json_value(*v);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "missing field `activation_epoch`");
}

struct Case {
  std::string_view label;
  void (*change)(EffectAdmissionPolicyRequest&);
  EffectAdmissionRefusal::Kind want;
  std::string_view text;
};

TEST(EffectAdmission, RefusesForTheFirstReason) {
  using K = EffectAdmissionRefusal::Kind;
  const Case cases[] = {
      {"invalid scope before blank intent",
       [](EffectAdmissionPolicyRequest& r) {
         r.scope.app_id = " ";
         r.intent_id = "";
       },
       K::InvalidScope, "invalid runtime scope: runtime scope field 'app_id' must not be blank"},
      {"blank intent", [](EffectAdmissionPolicyRequest& r) { r.intent_id = "  "; }, K::BlankField,
       "effect intent field 'intent_id' must not be blank"},
      {"evaluator", [](EffectAdmissionPolicyRequest& r) { r.authority.evaluator_digest = "sha256:other"; },
       K::EvaluatorDigestMismatch, "runtime scope evaluator digest does not match the active effect authority"},
      {"package", [](EffectAdmissionPolicyRequest& r) { r.authority.package_digest = "x"; }, K::PackageDigestMismatch,
       "runtime scope package digest does not match the active effect authority"},
      {"epoch", [](EffectAdmissionPolicyRequest& r) { r.authority.activation_epoch = 2; }, K::ActivationEpochMismatch,
       "runtime scope activation epoch does not match the active effect authority"},
      {"role before head",
       [](EffectAdmissionPolicyRequest& r) {
         r.run_role = RuntimeRole::CompatibilityOnly;
         r.observation_head = 7;
       },
       K::NonAuthoritativeRole,
       "effect intents are admitted only from local_authoritative runs, not compatibility_only"},
      {"hosted", [](EffectAdmissionPolicyRequest& r) { r.run_role = RuntimeRole::HostedAuthoritative; },
       K::NonAuthoritativeRole,
       "effect intents are admitted only from local_authoritative runs, not hosted_authoritative"},
      {"head", [](EffectAdmissionPolicyRequest& r) { r.observation_head = 7; }, K::ObservationHeadMismatch,
       "effect intent observation head 7 does not match the active effect authority head 42"},
      {"capability", [](EffectAdmissionPolicyRequest& r) { r.capability = TesmarEffectCapability::HttpFetch; },
       K::CapabilityNotAllowed, "capability 'http.fetch' is not allowed in this runtime"},
      {"grant", [](EffectAdmissionPolicyRequest& r) { r.grant_epochs.clear(); }, K::NoEffectGrant,
       "no effect grant is active for this runtime"},
  };
  for (const auto& c : cases) {
    auto request = canary();
    c.change(request);
    auto r = admit_effect_intent(request);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error().kind, c.want) << c.label;
    EXPECT_EQ(message(r.error()), c.text) << c.label;
  }
}

TEST(EffectAdmission, AdmitsTheCanary) {
  auto request = canary();
  request.idempotency_key = "ignored";
  auto r = admit_effect_intent(request);
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_EQ(*r, (EffectAdmissionPolicyReceipt{"intent-1", 42, 1, TesmarEffectCapability::LogDev}));
  EXPECT_EQ(parse_runtime_role("degraded"), RuntimeRole::Degraded);
  EXPECT_FALSE(parse_runtime_role("Degraded"));
}

}  // namespace
}  // namespace tesmar::shell::capabilities
