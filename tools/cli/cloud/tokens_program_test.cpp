// `tesmar cloud token issue|rotate|revoke` and `tesmar cloud readiness` end to end against the
// hosted-service stand-in and the local simulated cell.
#include <gtest/gtest.h>

#include <chrono>

#include "cli/cloud/local_cell.hpp"
#include "cli/cloud/runtime_tokens.hpp"
#include "cli/cloud/session_files.hpp"
#include "cli/cloud/testing/cloud_app.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {
namespace {

using testing::CloudApp;
using testing::Plane;
using testing::StandInAnswer;
namespace json = core::json;

std::string text(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string("<absent>");
}

struct Tokens : CloudApp {
  std::filesystem::path cell_path() const { return app_ / ".tesmar" / "cloud" / "local-cell.json"; }
  std::vector<CloudRuntimeTokenRecord> rows() const { return load_cell_state(cell_path()).value().runtime_tokens; }
  void expect_files_hold_no_token(const std::string& token) const {
    EXPECT_EQ(session_text().find(token), std::string::npos);
    EXPECT_EQ(test_support::slurp(cell_path()).find(token), std::string::npos);
  }
};

TEST_F(Tokens, LocalIssueRotateAndRevoke) {
  ASSERT_EQ(run({"cloud", "login"}).status, 0);
  ASSERT_EQ(run({"cloud", "select", "--project", "p", "--app", "a"}).status, 0);
  auto issued = run({"cloud", "token", "issue", "--token-id", "t1"});
  ASSERT_EQ(issued.status, 0) << issued.err;
  EXPECT_EQ(issued.out,
            "Issued runtime token t1 for local://tesmar-cell/v0/apps/a/envs/dev. Store the token in "
            "TESMAR_RUNTIME_TOKEN.\n");
  EXPECT_EQ(issued.out.find(std::string(kLocalRuntimeTokenPrefix)), std::string::npos);

  auto receipt = run_json({"cloud", "token", "issue", "--scope", " runtime:observe ", "--scope", "observe"}, true);
  const std::string token = text(receipt, "token");
  EXPECT_EQ(token.size(), 30u);
  EXPECT_TRUE(token.starts_with(kLocalRuntimeTokenPrefix));
  EXPECT_TRUE(text(receipt, "token_id").starts_with("token_"));
  EXPECT_EQ(text(receipt, "token_id").size(), 22u);
  EXPECT_EQ(json::write_compact(*receipt.find("scopes")), R"(["observe"])");
  EXPECT_EQ(text(receipt, "version"), "tesmar_local_cloud_cell_v0");
  expect_files_hold_no_token(token);
  // The stored digest does not give the token away.
  EXPECT_EQ(text(receipt, "token_digest").find(token.substr(14, 8)), std::string::npos);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef", 14), std::string::npos);
  ASSERT_EQ(rows().size(), 2u);
  EXPECT_EQ(rows()[1].token_digest, text(receipt, "token_digest"));

  auto rotated = run({"cloud", "token", "rotate", "--from-token-id", "t1", "--token-id", "t2"});
  ASSERT_EQ(rotated.status, 0) << rotated.err;
  EXPECT_EQ(rotated.out, "Rotated runtime token t1 to t2\n");
  EXPECT_EQ(rows()[0].status, "revoked:rotated");
  EXPECT_EQ(rows().back().token_id, "t2");
  EXPECT_EQ(CloudSession::from_json(session_text()).value().runtime_token->token_id, "t2");

  auto revoked = run({"cloud", "token", "revoke", "--token-id", "t2"});
  ASSERT_EQ(revoked.status, 0) << revoked.err;
  EXPECT_EQ(revoked.out, "Revoked runtime token t2\n");
  EXPECT_EQ(rows().back().status, "revoked:user_revoked");
  EXPECT_FALSE(CloudSession::from_json(session_text()).value().runtime_token);

  auto unknown = run({"cloud", "token", "revoke", "--token-id", "nope"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err,
            "cloud command failed: runtime token 'nope' is not recorded for this app; issue or select a token before "
            "revoke\n");
}

TEST_F(Tokens, IssueNeedsAScope) {
  ASSERT_EQ(run({"cloud", "login"}).status, 0);
  auto outcome = run({"cloud", "token", "issue"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "cloud command failed: run `tesmar cloud select --project <id> --environment <id>` before token issue\n");
  auto rotate = run({"cloud", "token", "rotate", "--from-token-id", "x"});
  EXPECT_EQ(rotate.err,
            "cloud command failed: run `tesmar cloud select --project <id> --environment <id>` before deploy\n");
}

TEST_F(Tokens, LiveTokensTravelOnlyInTheJsonReceipt) {
  sign_in_live();
  ASSERT_EQ(run({"cloud", "select", "--project", "p", "--app", "a", "--environment", "prod"}).status, 0);
  auto issued = run({"cloud", "token", "issue", "--scope", "export", "--token-id", " "});
  ASSERT_EQ(issued.status, 0) << issued.err;
  auto sent = stand_in_.requests(Plane::Management, "POST", "/api/v0/tokens/runtime");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body,
            R"({"app_id":"a","environment_id":"prod","expires_in_seconds":300,"organization_id":"org_stand_in",)"
            R"("project_id":"p","scopes":["export"],"token_id":" "})");
  EXPECT_EQ(sent[0].authorization(), "Bearer " + stand_in_.session_token());
  EXPECT_EQ(issued.out, "Issued runtime token   for " + stand_in_.cell_url() +
                            "/v0/apps/a/envs/prod. Store the token in TESMAR_RUNTIME_TOKEN.\n");

  auto receipt = run_json({"cloud", "token", "rotate", "--from-token-id", " ", "--expires-in-seconds", "60"}, true);
  EXPECT_EQ(text(receipt, "token"), stand_in_.issued_runtime_tokens().back());
  EXPECT_EQ(text(receipt, "old_token_id"), " ");
  EXPECT_EQ(text(receipt, "version"), "tesmar_live_cloud_management_v0");
  auto rotate_sent = stand_in_.requests(Plane::Management, "POST", "/api/v0/tokens/runtime/rotate");
  ASSERT_EQ(rotate_sent.size(), 1u);
  EXPECT_NE(rotate_sent[0].body.find(R"("expires_in_seconds":60)"), std::string::npos);
  EXPECT_NE(rotate_sent[0].body.find(R"("rotate_from_token_id":" ")"), std::string::npos);
  for (const auto& token : stand_in_.issued_runtime_tokens()) expect_files_hold_no_token(token);

  auto revoked = run({"cloud", "token", "revoke", "--token-id", "rt_2", "--reason", "leaked"});
  ASSERT_EQ(revoked.status, 0) << revoked.err;
  EXPECT_EQ(
      stand_in_.requests(Plane::Management, "POST", "/api/v0/tokens/runtime/revoke")[0].body,
      R"({"app_id":"a","environment_id":"prod","organization_id":"org_stand_in","reason":"leaked","token_id":"rt_2"})");
}

TEST_F(Tokens, ErrorAnswersFailWithinTheTimeOutWithoutSecrets) {
  sign_in_live();
  ASSERT_EQ(run({"cloud", "select", "--project", "p", "--app", "a"}).status, 0);
  env_.set("TESMAR_CLOUD_HTTP_TIMEOUT_MS", "400");
  const std::string secret = stand_in_.session_token();
  struct Case {
    StandInAnswer answer;
    std::string want;
  };
  const Case cases[] = {
      {StandInAnswer::json(401, R"({"error":"bearer )" + secret + R"( expired"})"),
       "live management returned HTTP 401: bearer [redacted] expired"},
      {StandInAnswer::json(503, "<html>" + std::string(500, 'z')), "live management returned HTTP 503: <html>"},
      {StandInAnswer::malformed(201), "failed to decode live management response: "},
      {StandInAnswer::json(201, R"({"token_digest":"d"})"), "live login response omitted token_id"},
      {StandInAnswer::redirect("https://elsewhere.example/"),
       "live management returned HTTP 302; expected one of [201]"},
      {StandInAnswer::hanging(std::chrono::seconds(10)), "live management failed: "},
  };
  for (const auto& c : cases) {
    stand_in_.script(Plane::Management, "POST", "/api/v0/tokens/runtime", {c.answer});
    const auto start = std::chrono::steady_clock::now();
    auto outcome = run({"cloud", "token", "issue"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.starts_with("cloud command failed: " + c.want)) << outcome.err;
    EXPECT_LT(outcome.err.size(), 400u);
  }
}

TEST_F(Tokens, ReadinessLiveAndLocal) {
  ASSERT_EQ(run({"cloud", "login", "--organization", "acme"}).status, 0);
  auto local = run({"cloud", "readiness"});
  EXPECT_EQ(local.out, "Account readiness: acme on founder-free (ready)\n");
  sign_in_live();
  auto live = run_json({"cloud", "readiness"});
  EXPECT_EQ(text(live, "billing_status"), "active");
  EXPECT_EQ(stand_in_.requests(Plane::Management, "GET", "/api/v0/account/readiness")[0].authorization(),
            "Bearer " + stand_in_.session_token());
}

TEST(TokenScopes, Normalisation) {
  EXPECT_EQ(normalized_runtime_scopes({" runtime:observe ", "observe"}), std::vector<std::string>{"observe"});
  EXPECT_EQ(normalized_runtime_scopes({"runtime: export"}), std::vector<std::string>{" export"});
  EXPECT_EQ(normalized_runtime_scopes({" "}), (std::vector<std::string>{"observe", "export"}));
  EXPECT_EQ(normalized_runtime_scopes({}), (std::vector<std::string>{"observe", "export"}));
}

TEST(TokenState, FromReferenceAndRows) {
  const CloudSelection scope{"p", "a", "e"};
  auto row = [](std::string id, std::vector<std::string> scopes, std::string status, std::string app = "a") {
    return CloudRuntimeTokenRecord{id, "d-" + id, app, "e", "u", std::move(scopes), std::move(status), "t"};
  };
  CloudSession with_ref;
  with_ref.runtime_token = CloudRuntimeTokenSession{"r", "d-r", "u", {"export"}, "x"};
  EXPECT_EQ(cloud_runtime_token_state(with_ref, {}, scope).state, "insufficient_scope");
  auto usable = cloud_runtime_token_state(with_ref, {row("u1", {"observe"}, "issued")}, scope);
  EXPECT_EQ(usable.state, "available");
  EXPECT_EQ(usable.token_id, "u1");
  with_ref.runtime_token->scopes = {"observe"};
  EXPECT_EQ(cloud_runtime_token_state(with_ref, {row("r", {"observe"}, "revoked:user_revoked")}, scope).state,
            "revoked");
  CloudSession none;
  EXPECT_EQ(cloud_runtime_token_state(none, {}, scope), (CloudRuntimeTokenState{"missing", {}, {}, {}}));
  EXPECT_EQ(cloud_runtime_token_state(none, {row("x", {"export"}, "issued")}, scope).state, "missing");
  EXPECT_EQ(cloud_runtime_token_state(none, {row("x", {"observe"}, "issued", "other")}, scope).token_id, std::nullopt);
}

TEST(TokenLookup, ExplicitThenEnvironment) {
  testing::ScopedEnvironment env;
  env.set("TESMAR_RUNTIME_TOKEN", "  tok  ");
  EXPECT_EQ(optional_runtime_token(std::string(" "), std::nullopt), "tok");
  EXPECT_EQ(optional_runtime_token(std::string(" x "), std::nullopt), "x");
  env.unset("TESMAR_RUNTIME_TOKEN");
  EXPECT_EQ(optional_runtime_token(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(optional_runtime_token(std::nullopt, std::string(" ")), std::nullopt);
}

TEST(HostedRuntimeErrorCode, CaseSensitiveSubstrings) {
  EXPECT_EQ(hosted_runtime_error_code("provider binding missing for x"),
            CommandErrorCode::HostedEffectProviderBindingMissing);
  EXPECT_EQ(hosted_runtime_error_code("egress refused"), CommandErrorCode::HostedEffectProviderUnavailable);
  EXPECT_EQ(hosted_runtime_error_code("Provider down"), CommandErrorCode::HostedEvaluatorTrap);
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
