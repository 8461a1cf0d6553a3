#include "rhai/engine/json.hpp"

#include <gtest/gtest.h>

namespace tesmar::rhai {
namespace {

struct Case {
  std::string_view json;
  std::string_view want;  // debug text, or "!" + error fragment
};

constexpr Case kCases[] = {
    {R"({"b": [1, 2.5, "x", true, null], "a": {}})", R"(#{"a": #{}, "b": [1, 2.5, "x", true, ()]})"},
    {" 42 ", "42"},
    {"-0", "0"},
    {"1e2", "100.0"},
    {"9223372036854775808", "9.223372036854776e18"},
    {R"("\u00e9\ud83d\ude00\n")", "\"é😀\\n\""},
    {R"({"k": 1, "k": 2})", R"(#{"k": 2})"},
    {"[]", "[]"},
    {"", "!unexpected end of input"},
    {"{", "!expected a string key"},
    {"[1,]", "!unexpected character"},
    {"01", "!trailing characters"},
    {"{\"a\" 1}", "!expected ':'"},
    {"\"\\ud800\"", "!invalid surrogate pair"},
    {"nul", "!unexpected character"},
};

TEST(Json, ParsesToScriptValues) {
  for (const auto& c : kCases) {
    auto r = parse_json(c.json);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(r) << c.json;
      EXPECT_NE(r.error().find(c.want.substr(1)), std::string::npos) << c.json << ": " << r.error();
    } else {
      ASSERT_TRUE(r) << c.json << ": " << r.error();
      EXPECT_EQ(to_debug(*r), c.want) << c.json;
    }
  }
}

TEST(Json, DeepNestingIsBounded) {
  std::string deep(100000, '[');
  auto r = parse_json(deep, 512);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("nesting too deep"), std::string::npos);
  std::string ok = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(parse_json(ok, 512));
}

}  // namespace
}  // namespace tesmar::rhai
