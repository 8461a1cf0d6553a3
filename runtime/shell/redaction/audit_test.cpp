#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "shell/redaction/redaction_policy.hpp"

namespace tesmar::shell::redaction {
namespace {

using F = RedactionFinding;

struct AuditCase {
  std::string_view document;
  std::vector<F> want;
};

const std::string kKey = "contains an sk-* style token";
const std::string kCred = "contains a resolved credential value";
const std::string kBearer = "contains a bearer token";

TEST(RedactionAudit, FindsSecretsInDocumentOrder) {
  const std::vector<AuditCase> cases = {
      {R"({})", {}},
      {R"("")", {}},
      {R"({"token":null,"a":"[redacted]","b":{"secret":"[hidden]","password":"***","api_key":"****","TOKEN":"x REDACTED"}})",
       {}},
      {R"({"token":5,"secret":[ "bearer q" ],"password":{"x":1},"access_token":false})",
       {{"bundle", "bundle.access_token", "unredacted sensitive field 'access_token'"},
        {"bundle", "bundle.password", "unredacted sensitive field 'password'"},
        {"bundle", "bundle.secret", "unredacted sensitive field 'secret'"},
        {"bundle", "bundle.secret[0]", kBearer},
        {"bundle", "bundle.token", "unredacted sensitive field 'token'"}}},
      {R"({"Authorization":"Bearer abc"})",
       {{"bundle", "bundle.Authorization", "unredacted sensitive field 'Authorization'"},
        {"bundle", "bundle.Authorization", kBearer}}},
      {R"(["pwd1 pwd22 bearer a bearer b sk-1 sk-2", "fine"])",
       {{"bundle", "bundle[0]", kCred}, {"bundle", "bundle[0]", kBearer}, {"bundle", "bundle[0]", kKey}}},
      {R"({"e":"{\"k\":[\"x\",\"sk-9\"]}","f":"{broken pwd1"})",
       {{"bundle", "bundle.e.k[1]", kKey}, {"bundle", "bundle.f", kCred}}},
      {R"({"a.b":{"c":"pwd22"}})", {{"bundle", "bundle.a.b.c", kCred}}},
      {R"("ask-1 sk- Bearer [redacted] sk-redacted")", {}},
  };
  auto p = RedactionPolicy::from_secret_values({"pwd1", "pwd22"});
  for (const auto& c : cases) {
    EXPECT_EQ(p.audit_json("bundle", *core::json::parse(c.document)), c.want) << c.document;
  }
}

TEST(RedactionAudit, TextAuditGivesAtMostOneFindingPerCheck) {
  EXPECT_EQ(audit_text_at({"aaa", "a"}, "x", "loc", "a aaa"), (std::vector<F>{{"x", "loc", kCred}}));
  EXPECT_TRUE(audit_text_at({}, "x", "loc", "").empty());
}

TEST(RedactionAudit, ObservationsAreLocatedByRef) {
  auto p = RedactionPolicy::from_secret_values({"pwd1"});
  std::vector<store::Observation> obs = {
      {"kind.pwd1", R"({"token":"t","n":[1,"bearer z"]})", "r1", "pwd1", "sk-abc"},
      {"k", "\"plain pwd1\"", "r1", "", "s"},
  };
  EXPECT_EQ(p.audit_observations("replay", obs),
            (std::vector<F>{{"replay", "observation:r1.kind", kCred},
                            {"replay", "observation:r1.payload.n[1]", kBearer},
                            {"replay", "observation:r1.payload.token", "unredacted sensitive field 'token'"},
                            {"replay", "observation:r1.timestamp", kCred},
                            {"replay", "observation:r1.source", kKey},
                            {"replay", "observation:r1.payload", kCred}}));
  EXPECT_TRUE(p.audit_observations("replay", {}).empty());
}

TEST(RedactionAudit, FindingJsonForms) {
  F f{"bundle", "bundle.token", "unredacted sensitive field 'token'"};
  EXPECT_EQ(f.to_json(),
            R"({"artifact":"bundle","location":"bundle.token","detail":"unredacted sensitive field 'token'"})");
  EXPECT_EQ(*RedactionPolicy().render_json(f),
            R"({"artifact":"bundle","detail":"unredacted sensitive field 'token'","location":"bundle.token"})");
}

}  // namespace
}  // namespace tesmar::shell::redaction
