#include "shell/redaction/redaction_policy.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace tesmar::shell::redaction {
namespace {

JsonValue parse(std::string_view text) { return *core::json::parse(text); }

TEST(RedactionPolicy, NormalisesSecretValues) {
  auto p = RedactionPolicy::from_secret_values(
      {"bbbb", "  ", "", "abcd", "bbbb", " pad ", "aaaa", "\t\n", "abc", "x", "\xC3\xA9t\xC3\xA9"});
  EXPECT_EQ(p.secret_values(), (std::vector<std::string>{" pad ", "aaaa", "abcd", "bbbb"}));
  auto q = p.with_secret_values({"zzzzzz", "aaaa", "zz"});
  EXPECT_EQ(q.secret_values(), (std::vector<std::string>{"zzzzzz", " pad ", "aaaa", "abcd", "bbbb"}));
  EXPECT_EQ(p.secret_values().size(), 4u);  // unchanged
}

struct TextCase {
  std::vector<std::string> secrets;
  std::string_view input;
  std::string_view want;
};

const TextCase kTextCases[] = {
    // secret values: four characters at least, longest first, case-sensitive, overlapping values
    {{"x"}, "axbxc", "axbxc"},
    {{"abc"}, "abcd", "abcd"},
    {{"\xC3\xA9t\xC3\xA9s"}, "\xC3\xA9t\xC3\xA9s", "[redacted]"},
    {{"hunter2", "hunter"}, "pw=hunter2 or hunter", "pw=[redacted] or [redacted]"},
    {{"abcabc", "bcab"}, "abcabcab", "[redacted]ab"},
    {{"aaaa"}, "aaaaa", "[redacted]a"},
    {{"Secret"}, "secret Secret", "secret [redacted]"},
    {{" padded "}, "apadded b, x padded y", "apadded b, x[redacted]y"},
    {{"reds"}, "reds", "[redacted]"},
    {{"dact"}, "redacted", "re[redacted]ed"},
    // bearer tokens
    {{}, "Authorization: Bearer abc.DEF-123", "Authorization: Bearer [redacted]"},
    {{}, "BEARER tok, next", "BEARER [redacted], next"},
    {{}, "xbearer tok", "xbearer [redacted]"},
    {{}, "bearer  tok", "bearer  tok"},
    {{}, "bearer\ttok", "bearer\ttok"},
    {{}, "bearer \"tok\"", "bearer \"tok\""},
    {{}, "Bearer [redacted]", "Bearer [redacted]"},
    {{}, "Bearer xREDACTEDx", "Bearer xREDACTEDx"},
    {{}, "bearer ", "bearer "},
    {{}, "bearer a+b/c=~_ bearer d", "bearer [redacted] bearer [redacted]"},
    // key-like words
    {{}, "key sk-abc_DEF-1 end", "key [redacted] end"},
    {{}, "sk-live!", "[redacted]!"},
    {{}, "ask-abc", "ask-abc"},
    {{}, "1sk-abc _sk-abc -sk-abc", "1sk-abc _sk-abc -sk-abc"},
    {{}, "sk- alone", "sk- alone"},
    {{}, "SK-abc", "SK-abc"},
    {{}, "sk-redacted", "sk-redacted"},
    {{}, "(sk-a)xsk-b sk-c", "([redacted])xsk-b [redacted]"},
    {{}, "\xc3\xa9sk-abc", "\xc3\xa9[redacted]"},
    // passes run in order: a secret value masked first leaves no token behind
    {{"tok1"}, "Bearer tok1", "Bearer [redacted]"},
    {{}, "", ""},
};

TEST(RedactionPolicy, RedactsText) {
  for (const auto& c : kTextCases) {
    auto p = RedactionPolicy::from_secret_values(c.secrets);
    EXPECT_EQ(p.redact_text(c.input), c.want) << c.input;
  }
}

TEST(RedactionPolicy, BearerSpansAndReplaceRanges) {
  EXPECT_EQ(bearer_token_spans("a bearer xy, Bearer z"), (std::vector<ByteRange>{{9, 11}, {20, 21}}));
  EXPECT_EQ(replace_ranges("abcdef", {}), "abcdef");
  EXPECT_EQ(replace_ranges("abcdef", {{1, 2}, {1, 3}, {4, 6}}), "a[redacted]cd[redacted]");
  EXPECT_EQ(replace_ranges("abcdef", {{3, 4}, {0, 1}}), "abc[redacted]ef");
}

TEST(RedactionPolicy, SensitiveKeysAndMaskedTokens) {
  for (std::string_view k :
       {"api_key", "apiKey", "API-Key", "secret", "Secret", "token", "TOKEN", "password", "access_token", "accessToken",
        "client_secret", "refresh_token", "Authorization", "to-ken"}) {
    EXPECT_TRUE(is_sensitive_key(k)) << k;
  }
  for (std::string_view k : {"x_api_key", "token_count", "secret_ref", "", "tokens", "auth"}) {
    EXPECT_FALSE(is_sensitive_key(k)) << k;
  }
  for (std::string_view t : {"[redacted]", " REDACTED ", "xRedactedx", "[hidden]", "[HIDDEN]", "***", " **** "}) {
    EXPECT_TRUE(is_redacted_token(t)) << t;
  }
  for (std::string_view t : {"", "  ", "**", "*****", "hidden", "redact"}) EXPECT_FALSE(is_redacted_token(t)) << t;
}

struct JsonCase {
  std::string_view input;
  std::string_view want;
};

const JsonCase kJsonCases[] = {
    {R"({"token":null,"password":1,"secret":[1],"api_key":{"a":1},"Authorization":true,"token_count":3})",
     R"({"Authorization":"[redacted]","api_key":"[redacted]","password":"[redacted]","secret":"[redacted]","token":"[redacted]","token_count":3})"},
    {R"({"s3cr":"s3cr","n":[1,2.5,false,null]})", R"({"n":[1,2.5,false,null],"s3cr":"[redacted]"})"},
    {R"({"h":"Bearer abc","k":"sk-xyz"})", R"({"h":"Bearer [redacted]","k":"[redacted]"})"},
    // embedded JSON comes back compact and key-sorted, at every depth
    {R"({"e":" {\"b\": 1, \"a\": [2]} "})", R"({"e":"{\"a\":[2],\"b\":1}"})"},
    {R"({"e":"{\"token\":\"x\",\"in\":\"{\\\"z\\\":1,\\\"y\\\":2}\"}"})",
     R"({"e":"{\"in\":\"{\\\"y\\\":2,\\\"z\\\":1}\",\"token\":\"[redacted]\"}"})"},
    // scalars and broken documents stay plain text
    {R"(["5","\"s3cr\"","{not json s3cr","true"])", R"(["5","\"[redacted]\"","{not json [redacted]","true"])"},
};

TEST(RedactionPolicy, RedactsJsonValues) {
  auto p = RedactionPolicy::from_secret_values({"s3cr"});
  for (const auto& c : kJsonCases) {
    auto v = parse(c.input);
    p.redact_json_value(v);
    EXPECT_EQ(core::json::write_compact(v), c.want) << c.input;
  }
}

TEST(RedactionPolicy, EmbeddedJson) {
  EXPECT_FALSE(parse_embedded_json("").has_value());
  EXPECT_FALSE(parse_embedded_json("  5").has_value());
  EXPECT_FALSE(parse_embedded_json("{\"a\":1} x").has_value());
  EXPECT_TRUE(parse_embedded_json(" [1] ").has_value());
  RedactionPolicy p;
  EXPECT_EQ(p.redact_embedded_json_text(" [ {\"b\":1,\"a\":\"bearer q\"} ] "),
            "[{\"a\":\"bearer [redacted]\",\"b\":1}]");
}

struct Record {
  std::string api_key;
  std::string note;
  JsonValue to_json_value() const {
    core::json::Writer w = core::json::Writer::tree();
    w.begin_object();
    w.member("note", note);
    w.member("api_key", api_key);
    w.end_object();
    return w.take_value();
  }
};

struct Failing {
  std::expected<JsonValue, SerializeError> to_json_value() const {
    return std::unexpected(SerializeError{"key must be a string"});
  }
};

TEST(RedactionPolicy, RendersRecordsKeySorted) {
  auto p = RedactionPolicy::from_secret_values({"pwd1"});
  Record r{"k", "uses pwd1"};
  EXPECT_EQ(*p.render_json(r), R"({"api_key":"[redacted]","note":"uses [redacted]"})");
  EXPECT_EQ(*p.render_pretty_json(r), "{\n  \"api_key\": \"[redacted]\",\n  \"note\": \"uses [redacted]\"\n}");
  EXPECT_EQ(p.redact_serializable(r)->find("note")->as_string(), "uses [redacted]");
  auto failed = p.render_json(Failing{});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(message(failed.error()), "key must be a string");
}

// Wraps `v` in `depth` arrays without copying the tree (an initializer list would copy it).
JsonValue nest(JsonValue v, int depth) {
  for (int i = 0; i < depth; ++i) {
    core::json::Array a;
    a.push_back(std::move(v));
    v = JsonValue(std::move(a));
  }
  return v;
}

TEST(RedactionPolicy, DeepValuesDoNotExhaustTheStack) {
  JsonValue v = nest(JsonValue("bearer deep"), 100000);
  RedactionPolicy p;
  p.redact_json_value(v);
  const JsonValue* cur = &v;
  while (cur->is_array()) cur = &cur->as_array()[0];
  EXPECT_EQ(cur->as_string(), "bearer [redacted]");
  JsonValue w = nest(JsonValue("bearer deep"), 5000);
  EXPECT_EQ(p.audit_json("deep", w).size(), 1u);
}

TEST(RedactionPolicy, StoreExportHookRedacts) {
  auto p = RedactionPolicy::from_secret_values({"hunter2"});
  store::Observation o{"k.hunter2", R"({"password":"x","n":"hunter2"})", "r", "2026-01-01T00:00:00.000Z",
                       "src bearer t"};
  auto text = store::export_observations_jsonl_redacted({o}, p.store_policy());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(
      *text,
      R"({"kind":"k.[redacted]","payload":{"n":"[redacted]","password":"[redacted]"},"ref":"r","observed_at":"2026-01-01T00:00:00.000Z","source":"src bearer [redacted]"})"
      "\n");
}

}  // namespace
}  // namespace tesmar::shell::redaction
