#include "rhai/test/test_support.hpp"

#include <gtest/gtest.h>

namespace tesmar::rhai::testing {

std::string run_text(const Engine& engine, std::string_view script) {
  auto ast = engine.compile(script);
  if (!ast) return "!" + message(ast.error());
  auto r = engine.run(*ast);
  if (!r) return "!" + message(r.error());
  return to_debug(*r);
}

std::string run_text(std::string_view script) { return run_text(Engine(), script); }

void check_cases(const Engine& engine, std::span<const Case> cases) {
  for (const auto& c : cases) {
    std::string got = run_text(engine, c.script);
    if (!c.want.empty() && c.want[0] == '!') {
      EXPECT_TRUE(got.starts_with("!") && got.find(c.want.substr(1)) != std::string::npos)
          << "script: " << c.script << "\n got: " << got << "\nwant error containing: " << c.want.substr(1);
    } else {
      EXPECT_EQ(got, c.want) << "script: " << c.script;
    }
  }
}

void check_cases(std::span<const Case> cases) { check_cases(Engine(), cases); }

std::string nested(std::string_view open, std::string_view inner, std::string_view close, int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

}  // namespace tesmar::rhai::testing
