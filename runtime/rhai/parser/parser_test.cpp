#include "rhai/parser/parser.hpp"

#include <gtest/gtest.h>

namespace tesmar::rhai {
namespace {

struct Case {
  std::string_view src;
  std::string_view error;  // empty: must parse
};

constexpr Case kCases[] = {
    {"let x = 1; x", ""},
    {"if a { 1 } else { 2 } let y = 2;", ""},
    {"fn f() {} fn g() {}", ""},
    {"switch x { 1 => 1, _ => 2 }", ""},
    {"let f = |a, b| { a + b };", ""},
    {"let x = 1 let y = 2;", "Expecting ';' to terminate statement (line 1, position 11)"},
    {"if a 1", "Expecting '{' to start a statement block"},
    {"fn (a) {}", "Expecting name of a function"},
    {"1 = 2;", "Assignment to an expression that is not a variable"},
    {"f() = 2;", "Assignment to an expression that is not a variable"},
    {"a.len() = 2;", "Assignment to an expression that is not a variable"},
    {"a?.b = 2;", "cannot be used on the left of an assignment"},
    {"continue;", "'continue' not inside a loop"},
    {"loop { fn f() {} }", "Functions can only be defined at global level"},
    {"this", "'this' can only be used in functions"},
    {"switch x { _ => 1, _ => 2 }", "Duplicated default case"},
    {"fn type_of(x) {}", "reserved function name"},
    {"let = 1;", "Expecting name of a variable"},
    {"[1, 2", "Expecting ']' to end the array literal"},
    {"(1", "Expecting ')' to close the parenthesised expression"},
    {"m::f()", "Modules are not supported"},
    {"global.x", "Expecting '::' after 'global'"},
};

TEST(Parser, AcceptsAndRejects) {
  for (const auto& c : kCases) {
    auto r = parse_script(c.src, ParseOptions{});
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.src << ": " << (r ? "" : message(r.error()));
    } else {
      ASSERT_FALSE(r) << c.src;
      EXPECT_NE(message(r.error()).find(c.error), std::string::npos) << c.src << ": " << message(r.error());
    }
  }
}

TEST(Parser, ResolvesVariablesToSlotsAndReusesThem) {
  auto r = parse_script("let a = 1; { let b = 2; } { let c = 3; } fn f(x, y) { let z = x; z }", ParseOptions{});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->main_slots, 2);  // b and c share a slot
  ASSERT_EQ((*r)->fns.size(), 1u);
  EXPECT_EQ((*r)->fns[0].num_slots, 3);
}

TEST(Parser, BindsCallsToFunctionsDefinedLater) {
  auto r = parse_script("g(1); fn g(x) { x }", ParseOptions{});
  ASSERT_TRUE(r);
  const Node* call = (*r)->main->list[0];
  ASSERT_EQ(call->kind, NodeKind::Call);
  EXPECT_EQ(call->fn_index, 0);
}

TEST(Parser, ClosuresCaptureThroughLevels) {
  auto r = parse_script("let a = 1; let f = || { let g = || a; g }; f", ParseOptions{});
  ASSERT_TRUE(r);
  // Both closures capture `a`: the outer one so that it can hand it to the inner one.
  ASSERT_EQ((*r)->fns.size(), 2u);
  EXPECT_EQ((*r)->fns[0].capture_slots.size(), 1u);
  EXPECT_EQ((*r)->fns[1].capture_slots.size(), 1u);
}

}  // namespace
}  // namespace tesmar::rhai
