#include "shell/mapper/json_values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "shell/mapper/sandbox_values.hpp"

namespace tesmar::shell::mapper {
namespace {

namespace json = core::json;

MapperResourceLimits limits_of(std::uint64_t string_size, std::uint64_t array_size) {
  MapperResourceLimits l;
  l.max_string_size = string_size;
  l.max_array_size = array_size;
  return l;
}

std::string walk(const json::Value& v, const MapperResourceLimits& l) {
  auto r = enforce_json_value_limits(v, l);
  if (r) return "ok";
  EXPECT_EQ(r.error().kind, MapperRuntimeError::Kind::UnsupportedAtomValue);
  return r.error().detail;
}

TEST(JsonLimitWalk, FirstViolationInWalkOrder) {
  struct Case {
    std::string_view json;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {R"({"k": "0123456789"})", "ok"},
      {R"({"k": "0123456789a"})", "string of 11 bytes exceeds the 10-byte limit"},
      {R"({"0123456789a": 1})", "object key of 11 bytes exceeds the 10-byte limit"},
      {R"({"0123456789": 1})", "ok"},
      // Multi-byte characters count in bytes: "é" is two.
      {R"("ééééé")", "ok"},
      {R"("éééééa")", "string of 11 bytes exceeds the 10-byte limit"},
      {"[1, 2, 3]", "ok"},
      // The count is checked before any item is looked at.
      {R"(["0123456789abc", 2, 3, 4])", "array of 4 items exceeds the 3-item limit"},
      {R"([1, ["0123456789ab"], [1, 2, 3, 4]])", "string of 12 bytes exceeds the 10-byte limit"},
      {R"([1, [1, 2, 3, 4], ["0123456789ab"]])", "array of 4 items exceeds the 3-item limit"},
      // Entries in key order, each key before its value.
      {R"({"b": "0123456789ab", "a": [1, 2, 3, 4]})", "array of 4 items exceeds the 3-item limit"},
      {R"({"a": "0123456789abc", "b0123456789": 1})", "string of 13 bytes exceeds the 10-byte limit"},
      {R"({"a0123456789": "0123456789abc"})", "object key of 11 bytes exceeds the 10-byte limit"},
      // Object maps have no entry limit; scalars always pass.
      {R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5})", "ok"},
      {R"([null, true, -1.5])", "ok"},
      {"18446744073709551615", "ok"},
  };
  const MapperResourceLimits l = limits_of(10, 3);
  for (const Case& c : kCases) {
    auto v = json::parse(c.json, {json::DuplicateKeys::LaterWins});
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(walk(*v, l), c.want) << c.json;
  }
}

json::Value nested_arrays(std::size_t depth) {
  json::Value v = 1;
  for (std::size_t i = 0; i < depth; ++i) {
    json::Array a;
    a.push_back(std::move(v));  // an initializer list would copy the whole tree
    v = json::Value(std::move(a));
  }
  return v;
}

TEST(JsonLimitWalk, NestingBound) {
  const MapperResourceLimits l;
  EXPECT_EQ(walk(nested_arrays(kMaxValueDepth), l), "ok");
  EXPECT_EQ(walk(nested_arrays(kMaxValueDepth + 1), l), "nesting of 129 levels exceeds the 128-level limit");
  json::Value objects = 1;
  for (int i = 0; i < 200; ++i) {
    json::Object o;
    o.emplace("k", std::move(objects));
    objects = json::Value(std::move(o));
  }
  EXPECT_EQ(walk(objects, l), "nesting of 129 levels exceeds the 128-level limit");
  // Far deeper than the bound: still an error, and the walk itself never recurses.
  EXPECT_EQ(walk(nested_arrays(5'000), l), "nesting of 129 levels exceeds the 128-level limit");
}

std::string parse(std::string_view text, const MapperResourceLimits& l, bool optional) {
  auto r = parse_json_dynamic(text, l, optional);
  if (r) return rhai::to_debug(*r);
  if (const NativeRuntimeFailure* f = find_native_failure(r.error())) {
    return std::string(f->kind == NativeRuntimeFailure::Kind::InvalidJson ? "InvalidJson: " : "InvalidValue: ") +
           f->message;
  }
  return rhai::describe(r.error());
}

TEST(ParseJsonDynamic, DeepDocumentsAreRefusedNotCrashing) {
  const MapperResourceLimits l;
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(parse(ok, l, false).substr(0, 4), "[[[[");
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse(too_deep, l, false), "InvalidJson: recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(parse(too_deep, l, true), "()");
  const std::string huge = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  EXPECT_EQ(parse(huge, l, false), "InvalidJson: recursion limit exceeded at line 1 column 128");
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 100'000; ++i) s += R"({"a":)";
    return s;
  }();
  EXPECT_EQ(parse(objects, l, true), "()");
}

TEST(ParseJsonDynamic, NumbersAndKeys) {
  const MapperResourceLimits l;
  EXPECT_EQ(parse(R"({"z": 1, "B": 2, "a": 3, "é": 4})", l, false), R"(#{"B": 2, "a": 3, "z": 1, "é": 4})");
  EXPECT_EQ(parse("18446744073709551615", l, false), "1.8446744073709552e19");
  EXPECT_EQ(parse("-0", l, false), "-0.0");
  EXPECT_EQ(parse("-1", l, false), "-1");
  EXPECT_EQ(parse("  \n true \t", l, false), "true");
}

TEST(JsonToDynamic, RefusesNestingPastTheBound) {
  EXPECT_TRUE(json_to_dynamic(nested_arrays(kMaxValueDepth)));
  auto deep = json_to_dynamic(nested_arrays(kMaxValueDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "nesting of 129 levels exceeds the 128-level limit");
}

}  // namespace
}  // namespace tesmar::shell::mapper
