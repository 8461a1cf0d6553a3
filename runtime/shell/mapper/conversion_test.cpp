#include "shell/mapper/script_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/writer.hpp"
#include "shell/mapper/json_values.hpp"
#include "shell/mapper/sandbox_test_support.hpp"

namespace tesmar::shell::mapper {
namespace {

using core::canonical::CanonicalValue;

CanonicalValue canonical(std::string_view text) {
  auto v = CanonicalValue::from_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : CanonicalValue();
}

std::string to_script_text(const CanonicalValue& v) {
  auto d = canonical_to_dynamic(v);
  return d ? rhai::to_debug(*d) : "!" + message(d.error());
}

TEST(CanonicalToScript, EachAlternative) {
  struct Case {
    std::string_view json;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {"null", "()"},
      {"true", "true"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1.0", "1.0"},
      {"-0", "-0.0"},
      {"1e300", "1e300"},
      {R"("a\"é\n")", R"("a\"é\n")"},
      {R"({"b": [1, 2.5, {"c": null}], "A": {}, "a": []})", R"(#{"A": #{}, "a": [], "b": [1, 2.5, #{"c": ()}]})"},
  };
  for (const auto& c : kCases) EXPECT_EQ(to_script_text(canonical(c.json)), c.want) << c.json;
}

TEST(ScriptToCanonical, RoundTripKeepsKindsAndBits) {
  constexpr std::string_view kTexts[] = {
      "null",
      "false",
      "0",
      "-1",
      "9223372036854775807",
      "-9223372036854775808",
      "0.0",
      "-0.0",
      "1.0",
      "1e+16",
      "5e-324",
      R"("")",
      R"("\u0001 é /")",
      "[]",
      "{}",
      R"([[1, [2.0]], {"x": [null]}])",
      R"({"B": 1, "a": {"b": {"c": [true, "t"]}}})",
  };
  for (std::string_view text : kTexts) {
    CanonicalValue v = canonical(text);
    auto d = canonical_to_dynamic(v);
    ASSERT_TRUE(d) << text;
    auto back = dynamic_to_canonical(*d);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(canonical_text(*back), canonical_text(v)) << text;
  }
  // -0.0 keeps its sign, and an integer never turns into a float or back.
  auto neg_zero = dynamic_to_canonical(rhai::Value::floating(-0.0));
  ASSERT_TRUE(neg_zero);
  ASSERT_EQ(neg_zero->kind(), CanonicalValue::Kind::Float);
  EXPECT_TRUE(std::signbit(neg_zero->as_float()));
  EXPECT_EQ(dynamic_to_canonical(rhai::Value::integer(1))->kind(), CanonicalValue::Kind::Integer);
  EXPECT_EQ(dynamic_to_canonical(rhai::Value::floating(1.0))->kind(), CanonicalValue::Kind::Float);
  // Any float bit pattern is a canonical Float (written null).
  auto nan = dynamic_to_canonical(rhai::Value::floating(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->as_float()));
  EXPECT_EQ(canonical_text(*nan), "null");
}

TEST(ScriptToCanonical, ValuesOfScripts) {
  testing::Sandbox sb;
  sb.tag = make_invocation_tag("obs-1");
  struct Case {
    std::string_view script;
    std::string_view want;  // canonical text, or "!" and the failure
  };
  constexpr Case kCases[] = {
      {R"(#{ b: [1, 2.0, -0.0, "x", ()], a: true, "é": #{} })", R"({"a":true,"b":[1,2.0,-0.0,"x",null],"é":{}})"},
      {"let x = 5; let f = || x; x", "5"},  // a captured (shared) variable reads as its value
      {"let x = [1]; let f = || x; [x, x]", "[[1],[1]]"},
      {"'c'", "!unsupported atom value type 'data did not match any variant of untagged enum CanonicalValue'"},
      {"[1, [2, |x| x]]",
       "!unsupported atom value type 'data did not match any variant of untagged enum CanonicalValue'"},
      {"#{ r: 0..3 }", "!unsupported atom value type 'data did not match any variant of untagged enum CanonicalValue'"},
      {R"(atom("r", #{}))",
       "!unsupported atom value type 'data did not match any variant of untagged enum CanonicalValue'"},
  };
  for (const auto& c : kCases) {
    auto r = sb.run(c.script);
    ASSERT_TRUE(r) << c.script << ": " << testing::outcome(r);
    auto v = dynamic_to_canonical(*r);
    EXPECT_EQ(v ? canonical_text(*v) : "!" + message(v.error()), c.want) << c.script;
  }
}

TEST(ScriptToJson, NamesTheTypeWithoutAJsonForm) {
  testing::Sandbox sb;
  sb.tag = make_invocation_tag("obs-1");
  struct Case {
    std::string_view script;
    std::string_view want;  // compact JSON, or the type name that has no JSON form
  };
  constexpr Case kCases[] = {
      {R"(#{ n: 1, f: 1.5, z: -0.0, s: "x", u: (), l: [true] })",
       R"({"f":1.5,"l":[true],"n":1,"s":"x","u":null,"z":-0.0})"},
      {"-9223372036854775807 - 1", "-9223372036854775808"},
      {"'c'", "!char"},
      {"[|x| x]", "!Fn"},
      {R"(#{ a: atom("r", #{}) })", "!RuntimeAtom"},
      {"0..3", "!range"},
  };
  for (const auto& c : kCases) {
    auto r = sb.run(c.script);
    ASSERT_TRUE(r) << c.script << ": " << testing::outcome(r);
    auto v = dynamic_to_json_value(*r);
    if (v) {
      EXPECT_EQ(core::json::write_compact(*v), c.want) << c.script;
    } else {
      EXPECT_EQ(v.error().kind, MapperRuntimeError::Kind::UnsupportedAtomValue);
      EXPECT_EQ("!" + v.error().detail, c.want) << c.script;
    }
  }
}

rhai::Value nested_script_arrays(std::size_t depth) {
  rhai::Value v = rhai::Value::integer(1);
  for (std::size_t i = 0; i < depth; ++i) v = rhai::Value::array(rhai::Array{v});
  return v;
}

TEST(ScriptConversions, NestingBound) {
  EXPECT_TRUE(dynamic_to_canonical(nested_script_arrays(kMaxValueDepth)));
  EXPECT_TRUE(dynamic_to_json_value(nested_script_arrays(kMaxValueDepth)));
  // A script can nest values far deeper than any host tree should go; the conversions stop at
  // the bound instead of exhausting the native stack.
  const rhai::Value deep = nested_script_arrays(100'000);
  auto c = dynamic_to_canonical(deep);
  ASSERT_FALSE(c);
  EXPECT_EQ(message(c.error()), "unsupported atom value type 'nesting of 129 levels exceeds the 128-level limit'");
  auto j = dynamic_to_json_value(deep);
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().detail, "nesting of 129 levels exceeds the 128-level limit");

  CanonicalValue tree = 1;
  for (std::size_t i = 0; i < kMaxValueDepth + 1; ++i) {
    CanonicalValue::Array a;
    a.push_back(std::move(tree));
    tree = CanonicalValue(std::move(a));
  }
  auto d = canonical_to_dynamic(tree);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().detail, "nesting of 129 levels exceeds the 128-level limit");
  EXPECT_TRUE(canonical_to_dynamic(tree.as_array()[0]));
}

TEST(ScriptToCanonical, ScriptBuiltDeepValueIsRefused) {
  testing::Sandbox sb;
  sb.limits.max_operations = 10'000'000;
  auto r = sb.run("let a = 1; for i in 0..5000 { a = [a]; } a");
  ASSERT_TRUE(r) << testing::outcome(r);
  auto c = dynamic_to_canonical(*r);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().detail, "nesting of 129 levels exceeds the 128-level limit");
}

}  // namespace
}  // namespace tesmar::shell::mapper
