// The violation texts enter observation payloads and digests: this table pins them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"
#include "shell/llm/schema_validation.hpp"

namespace tesmar::shell::llm {
namespace {

namespace json = core::json;

std::vector<std::string> violations(std::string_view schema, std::string_view instance) {
  auto s = json::parse(schema);
  auto i = json::parse(instance);
  EXPECT_TRUE(s && i) << schema << " / " << instance;
  auto r = json_schema_violations(*s, *i);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::vector<std::string>{"compile error: " + r.error()};
}

struct Case {
  std::string_view schema;
  std::string_view instance;
  std::vector<std::string> want;
};

TEST(SchemaViolationTexts, GoldenTable) {
  const Case cases[] = {
      {R"({"type":"string"})", R"("ok")", {}},
      {R"({"type":"string"})", "1", {"$: type integer is not allowed"}},
      {R"({"type":["string","null"]})", "1.5", {"$: type number is not allowed"}},
      {R"({"enum":["a","b"]})", R"("c")", {"$: is not one of the allowed values"}},
      {R"({"const":{"a":1}})", R"({"a":2})", {"$: does not equal the constant value"}},
      {R"({"required":["id","name"]})",
       "{}",
       {"$: lacks the required member 'id'", "$: lacks the required member 'name'"}},
      {R"({"minLength":3,"maxLength":4})", R"("ab")", {"$: must be at least 3 characters long"}},
      {R"({"maxLength":2})", R"("h\u00e9y")", {"$: must be at most 2 characters long"}},
      {R"({"minimum":1.5})", "1", {"$: must be >= 1.5"}},
      {R"({"maximum":10})", "11", {"$: must be <= 10"}},
      {R"({"exclusiveMinimum":0})", "0", {"$: must be > 0"}},
      {R"({"exclusiveMaximum":-2.25})", "0", {"$: must be < -2.25"}},
      {R"({"multipleOf":3})", "7", {"$: must be a multiple of 3"}},
      {R"({"minItems":2})", "[1]", {"$: must have at least 2 items"}},
      {R"({"maxItems":1})", "[1,2]", {"$: must have at most 1 items"}},
      {R"({"uniqueItems":true})", "[1,2,1]", {"$: has equal items 0 and 2"}},
      {R"({"minProperties":1})", "{}", {"$: must have at least 1 members"}},
      {R"({"maxProperties":0})", R"({"a":1})", {"$: must have at most 0 members"}},
      {R"({"pattern":"^[a-z]+$"})", R"("abc1")", {"$: does not match the pattern"}},
      {R"({"format":"date-time"})", R"("yesterday")", {"$: must be a date-time"}},
      {R"({"format":"date"})", R"("2024-13-01")", {"$: must be a date"}},
      {R"({"not":{"type":"integer"}})", "1", {"$: must not match the 'not' schema"}},
      {R"({"anyOf":[{"type":"string"},{"type":"integer"}]})",
       "true",
       {"$: does not match subschema 0", "$: does not match subschema 1", "$: must match at least one 'anyOf' schema",
        "$: type boolean is not allowed", "$: type boolean is not allowed"}},
      {R"({"oneOf":[{"type":"integer"},{"minimum":0}]})",
       "1",
       {"$: must match exactly one 'oneOf' schema but matches several"}},
      {R"({"contains":{"type":"string"}})", "[1,2]", {"$: must have an item that matches the 'contains' schema"}},
      {R"({"if":{"type":"integer"},"then":{"minimum":5}})",
       "3",
       {"$: does not match the 'then' or 'else' schema that 'if' selects", "$: must be >= 5"}},
      {R"({"dependencies":{"a":["b"]}})", R"({"a":1})", {"$: lacks the member 'b' that a dependency requires"}},
      {R"({"properties":{"user":{"properties":{"first name":{"type":"string"}}}}})",
       R"({"user":{"first name":7}})",
       {"$.user: member 'first name' does not match its schema", "$.user[\"first name\"]: type integer is not allowed",
        "$: member 'user' does not match its schema"}},
      {R"({"items":{"type":"integer"}})",
       R"([1,"x"])",
       {"$: item 1 does not match the 'items' schema", "$[1]: type string is not allowed"}},
      {R"({"properties":{"0":{"type":"string"}}})",
       R"({"0":1})",
       {"$: member '0' does not match its schema", "$[\"0\"]: type integer is not allowed"}},
      {R"({"additionalProperties":false,"properties":{"a":{}}})",
       R"({"a":1,"b":2})",
       {"$: has the member 'b', which is not allowed"}},
      {R"({"additionalProperties":{"type":"string"}})",
       R"({"b":2})",
       {"$.b: type integer is not allowed", "$: a member does not match the 'additionalProperties' schema"}},
      {R"({"allOf":[{"type":"integer"}]})",
       R"("x")",
       {"$: does not match subschema 0", "$: type string is not allowed"}},
      {R"({"propertyNames":{"maxLength":1}})", R"({"ab":1})", {"$: does not match the schema"}},
      {R"({"properties":{"a":false}})", R"({"a":1})", {"$: member 'a' does not match its schema"}},
  };
  for (const auto& c : cases) EXPECT_EQ(violations(c.schema, c.instance), c.want) << c.schema << " " << c.instance;
}

TEST(SchemaViolationTexts, LongStringsAreNotMatchedAgainstPatterns) {
  const std::string at_limit(kMaxPatternSubjectBytes, 'a');
  const std::string over(kMaxPatternSubjectBytes + 1, 'a');
  // A string this long overflows the default thread stack in the pattern matcher.
  EXPECT_EQ(violations(R"({"pattern":"^(([a-z]|[0-9])|(_|-))*$"})", "\"" + at_limit + "\""),
            std::vector<std::string>{});
  EXPECT_EQ(violations(R"({"properties":{"id":{"pattern":"^x"}}})", R"({"id":"x","text":")" + over + "\"}"),
            std::vector<std::string>{"$.text: is longer than 65536 bytes, the most that a pattern or format is "
                                     "checked against"});
  // Without patterns or formats any length is checked.
  EXPECT_EQ(violations(R"({"type":"string"})", "\"" + over + "\""), std::vector<std::string>{});
}

TEST(SchemaViolationTexts, SchemaThatDoesNotCompile) {
  auto schema = json::parse(R"({"$ref":"http://example.com/other.json"})");
  auto r = json_schema_violations(*schema, json::Value(1));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  auto bad_pattern = json::parse(R"({"pattern":"(unclosed"})");
  EXPECT_FALSE(json_schema_violations(*bad_pattern, json::Value("x")));
  EXPECT_TRUE(json_schema_violations(*bad_pattern, json::Value(1)));
}

TEST(SchemaValidationErrors, FromThePromptBundle) {
  manifest::PromptBundle bundle;
  bundle.schema_files.push_back({"schemas/a.json", R"({"type":"object","required":["x"]})"});
  bundle.schema_files.push_back({"schemas/bad.json", R"({"type":7})"});
  LlmRequestEnvelope request;
  EXPECT_EQ(*schema_validation_errors(request, bundle, CanonicalValue(1)), std::vector<std::string>{});
  request.structured_output_schema_ref = " schemas//a.json";
  EXPECT_EQ(*schema_validation_errors(request, bundle, CanonicalValue(CanonicalValue::Object{})),
            std::vector<std::string>{"$: lacks the required member 'x'"});
  request.structured_output_schema_ref = "schemas/none.json";
  EXPECT_EQ(schema_validation_errors(request, bundle, CanonicalValue(1)).error().text,
            "structured output schema 'schemas/none.json' was not found in the prompt bundle");
  request.structured_output_schema_ref = "schemas/bad.json";
  auto bad = schema_validation_errors(request, bundle, CanonicalValue(1));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.starts_with("failed to compile structured output schema 'schemas/bad.json': "))
      << bad.error().text;
}

}  // namespace
}  // namespace tesmar::shell::llm
