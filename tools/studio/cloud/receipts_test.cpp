#include "studio/cloud/receipts.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace tesmar::studio::cloud {
namespace {

namespace json = core::json;

// A JSON object text edited key by key: set (or add) a key's JSON text, or remove the key.
class Doc {
 public:
  explicit Doc(std::string_view text) : value_(json::parse(text).value()) {}
  Doc& set(std::string_view key, std::string_view json_text) {
    value_.as_object().insert_or_assign(std::string(key), json::parse(json_text).value());
    return *this;
  }
  Doc& drop(std::string_view key) {
    value_.as_object().erase(std::string(key));
    return *this;
  }
  std::string text() const { return json::write_compact(value_); }

 private:
  json::Value value_;
};

const std::string kMetrics =
    R"({"source":"cell","summary_kind":"lineage","canonical_app_facts":true,"runtime_health":"ok","request_count":1,)"
    R"("observation_count":7,"effect_count":0,"storage_bytes":10,"error_count":0,"degraded_count":0,)"
    R"("last_replay_export_status":"none"})";

std::string summary_json(std::string_view app, bool active) {
  return Doc(R"({"project_id":"p","environment_id":"e","lineage_id":"l","version":"v","lifecycle_status":"live",)"
             R"("evaluator_digest":"ed","package_digest":"pd","compatibility_status":"compatible","health":"ok",)"
             R"("deployed_at":"t"})")
      .set("app_id", json::quote(app))
      .set("active_activation", active ? "true" : "false")
      .set("metrics", kMetrics)
      .text();
}

Doc status_doc() {
  return Doc(R"({"version":"tesmar_cloud_status_v1","provider":"tesmar","management_plane_available":true,)"
             R"("runtime_cell_available":false,"deployments":[],"deployment_summaries":[],"effect_broker":{}})")
      .set("metrics", kMetrics);
}

std::string status_error(const Doc& d) {
  auto r = read_status_receipt(d.text());
  return r ? "ok" : r.error().text;
}

TEST(CloudStatusReceipt, DefaultsAndRefusals) {
  auto plain = read_status_receipt(status_doc().text());
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(plain->managed_cloud_v1_readiness, default_cloud_managed_v1_readiness());
  EXPECT_EQ(plain->managed_cloud_v1_readiness.state, "NotReady");
  EXPECT_EQ(plain->managed_cloud_v1_readiness.blocking_diagnostics.size(), 1u);
  EXPECT_FALSE(plain->runtime_compatibility);
  EXPECT_EQ(plain->metrics.runtime_role, "wasm_authoritative");
  EXPECT_EQ(plain->metrics.evaluator_fuel_used, 0u);
  EXPECT_EQ(plain->metrics.observation_count, 7u);

  struct Case {
    Doc doc;
    std::string_view want;
  };
  const Case cases[] = {
      {status_doc().set("managed_cloud_v1_readiness", "null"),
       "invalid type: null, expected struct CloudManagedV1ReadinessStatus"},
      {status_doc().set("runtime_compatibility", "null"),
       "invalid type: null, expected struct RuntimeCompatibilityReport"},
      {status_doc().drop("deployments"), "missing field `deployments`"},
      {status_doc().drop("deployment_summaries"), "missing field `deployment_summaries`"},
      {status_doc().set("selected_project", "null").set("latest_deployment", "null").set("live_activation", "null"),
       "ok"},
      {status_doc().set("compatibility_status", "null").set("selected_app", "\"a\"").set("future_key", "[1]"), "ok"},
      {status_doc().set("effect_broker", "[]"), "invalid type: sequence, expected struct CloudEffectBrokerState"},
      {status_doc().set("metrics", Doc(kMetrics).drop("request_count").text()), "missing field `request_count`"},
      {status_doc().set("metrics", Doc(kMetrics).set("request_count", "-1").text()),
       "invalid value: integer `-1`, expected u64"},
      {status_doc().set("metrics", Doc(kMetrics).set("error_count", "1.5").text()),
       "invalid type: floating point `1.5`, expected u64"},
      {status_doc().set("metrics", Doc(kMetrics).set("runtime_role", "null").text()),
       "invalid type: null, expected a string"},
      {status_doc().set("deployment_summaries", "[" + summary_json("a", true) + "]"), "ok"},
      {status_doc().set("deployment_summaries", "[" + Doc(summary_json("a", true)).drop("health").text() + "]"),
       "missing field `health`"},
      {status_doc().set("managed_cloud_v1_readiness",
                        R"({"state":"Ready","production_traffic_allowed":true,"evidence_source":"s","checked_at":"t",)"
                        R"("blocking_diagnostics":[]})"),
       "missing field `summary`"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_error(c.doc), c.want) << c.doc.text();
}

TEST(CloudStatusReceipt, DeploymentSummaryDefaults) {
  auto s = json_read::read_text(summary_json("app", false), deployment_summary_from_json);
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->runtime_role, "wasm_authoritative");
  EXPECT_EQ(s->component_abi_version, "tesmar.evaluator-wasm-abi.v1");
  EXPECT_EQ(s->runtime_profile_digest, "sha256:tesmar-runtime-profile-v1");
  EXPECT_FALSE(s->evaluator_component_digest);
  EXPECT_FALSE(s->activation_epoch);
  auto given = json_read::read_text(
      Doc(summary_json("app", false)).set("evaluator_wit_digest", "\"sha256:w\"").set("activation_epoch", "3").text(),
      deployment_summary_from_json);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->evaluator_wit_digest, "sha256:w");
  EXPECT_EQ(given->activation_epoch, 3u);
  auto null_digest = json_read::read_text(Doc(summary_json("app", false)).set("evaluator_wit_digest", "null").text(),
                                          deployment_summary_from_json);
  ASSERT_FALSE(null_digest);
  EXPECT_EQ(null_digest.error().text, "invalid type: null, expected a string");
}

TEST(CloudStatusReceipt, ArrayFormAndTrailingText) {
  const std::string readiness = R"(["Ready",true,"src","t",["x"],"sum"])";
  auto r = json_read::read_text(readiness, readiness_from_json);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->summary, "sum");
  auto short_form = json_read::read_text(R"(["Ready",true])", readiness_from_json);
  EXPECT_EQ(short_form.error().text, "invalid length 2, expected struct CloudManagedV1ReadinessStatus with 6 elements");
  EXPECT_FALSE(read_status_receipt(status_doc().text() + " trailing"));
  EXPECT_EQ(serve_response_error("/v1/cloud/status", json::Error{"missing field `metrics`"}),
            "serve response for /v1/cloud/status was not valid JSON: missing field `metrics`");
}

Doc login_doc() {
  return Doc(
      R"({"version":"v","provider":"workos","subject_id":"user_1","organization_id":"org","session_token_digest":"d",)"
      R"("management_plane_url":"https://m","runtime_cell_url":"https://c","expires_at":"t","scopes":["a"],)"
      R"("account_readiness_status":"ready","auth_client":"studio","auth_intent":"sign_in","session_path":"s"})");
}

Doc auth_state_doc() {
  return Doc(R"({"version":"v","provider":"workos","auth_state":"unauthenticated","signed_in":false,"scopes":[],)"
             R"("missing_scopes":[],"session_path":".tesmar/cloud/session.json","secret_material_persisted":false})");
}

TEST(CloudSignInReceipts, ReadWithTheirOptionalKeys) {
  auto login = read_login_receipt(login_doc().text());
  ASSERT_TRUE(login) << login.error().text;
  EXPECT_FALSE(login->auth_status);
  EXPECT_FALSE(login->user_code);
  EXPECT_EQ(read_login_receipt(login_doc().drop("expires_at").text()).error().text, "missing field `expires_at`");
  EXPECT_TRUE(read_login_receipt(login_doc().set("auth_status", "\"authorization_pending\"").text()));
  EXPECT_TRUE(read_login_receipt(login_doc().set("missing_scopes", "[\"x\"]").text()));
  EXPECT_EQ(read_login_receipt(login_doc().set("auth_client", "\"desktop\"").text()).error().text,
            "unknown variant `desktop`, expected `cli` or `studio`");

  auto state = read_auth_state_receipt(auth_state_doc().text());
  ASSERT_TRUE(state) << state.error().text;
  EXPECT_EQ(state->auth_state, CloudAuthState::Unauthenticated);
  EXPECT_FALSE(state->subject_id);
  EXPECT_FALSE(state->auth_client);
  EXPECT_EQ(
      read_auth_state_receipt(auth_state_doc().drop("missing_scopes").set("signed_in", "true").text()).error().text,
      "missing field `missing_scopes`");
  EXPECT_EQ(
      read_auth_state_receipt(auth_state_doc().set("auth_state", "\"authorization_pending\"").text()).error().text,
      "unknown variant `authorization_pending`, expected one of `unauthenticated`, "
      "`pending_browser_authorization`, `authenticated`, `expired`, `revoked`, `denied`, `offline`, "
      "`account_not_ready`, `insufficient_scope`");
  EXPECT_FALSE(read_auth_state_receipt(auth_state_doc().set("auth_state", "\"Expired\"").text()));
  auto object_form = read_auth_state_receipt(auth_state_doc().set("auth_state", R"({"expired":null})").text());
  ASSERT_TRUE(object_form);
  EXPECT_EQ(object_form->auth_state, CloudAuthState::Expired);

  const std::string start = R"({"version":"v","provider":"p","status":"sent","email":"a@x.org",)"
                            R"("management_plane_url":"https://m","auth_client":"studio")";
  auto started = read_magic_auth_start_receipt(start + R"(,"expires_in":600})");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->expires_in, 600u);
  EXPECT_FALSE(started->expires_at);
  EXPECT_EQ(read_magic_auth_start_receipt(start + R"(,"expires_in":-5})").error().text,
            "invalid value: integer `-5`, expected u64");
  EXPECT_EQ(read_magic_auth_start_receipt(R"({"version":"v","provider":"p","status":"sent","email":"a@x.org",)"
                                          R"("management_plane_url":"https://m"})")
                .error()
                .text,
            "missing field `auth_client`");
  EXPECT_EQ(read_magic_auth_start_receipt(R"([])").error().text,
            "invalid length 0, expected struct CloudMagicAuthStartReceipt with 8 elements");
}

TEST(CloudSignInReceipts, NamesRoundTrip) {
  for (auto s : {CloudAuthState::Unauthenticated, CloudAuthState::PendingBrowserAuthorization,
                 CloudAuthState::InsufficientScope}) {
    auto back = auth_state_from_json(json::Value(name_of(s)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(name_of(CloudAuthIntent::SignUp), "sign_up");
}

}  // namespace
}  // namespace tesmar::studio::cloud
