// Parsing and running scripts on the smallest stack a script is given: whatever the configured
// limits allow, a script nested too deep ends in a depth error, never in a stack overflow of the
// process; and scripts as deep as a mapper's default limit (256 levels) parse and run. In a
// sanitizer build the smallest stack and the budgets are as many times larger as its frames are.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "rhai/engine/engine.hpp"
#include "rhai/parser/native_stack.hpp"
#include "rhai/test/test_support.hpp"

namespace tesmar::rhai {
namespace {

using testing::nested;

// Runs `work` on a new thread with a stack of `bytes`.
void on_stack_of(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

struct Shape {
  const char* name;
  std::string_view before, open, inner, close, after;
};
void on_smallest_stack(const std::function<void()>& work) { on_stack_of(kMinScriptStack, work); }

constexpr Shape kShapes[] = {
    {"parentheses", "", "(", "1", ")", ""},
    {"arrays", "", "[", "1", "]", ""},
    {"blocks", "", "{", "1", "}", ""},
    {"negation", "", "-", "1", "", ""},
    {"not", "", "!", "true", "", ""},
    {"if", "", "if true { ", "1", " }", ""},
    {"closures", "", "|| ", "1", "", ""},
    {"maps", "", "#{a: ", "1", "}", ""},
    {"interpolation", "", "`${", "1", "}`", ""},
    {"powers", "", "1 ** ", "1", "", ""},
    {"and", "", "true && ", "true", "", ""},
    {"calls", "", "abs(", "1", ")", ""},
    {"indexes", "", "[0][", "0", "]", ""},
    {"while", "", "while false { ", "", " }", ""},
    {"function body", "fn f() { ", "(", "1", ")", " } f()"},
};

std::string script(const Shape& s, int depth) {
  return std::string(s.before) + nested(s.open, s.inner, s.close, depth) + std::string(s.after);
}

TEST(NativeStack, NestingPastTheBudgetFailsCleanlyWhateverTheLimits) {
  on_smallest_stack([] {
    Engine e;
    e.limits().max_expr_depth = 0;
    e.limits().max_function_expr_depth = 0;
    e.limits().max_call_levels = 1'000'000;
    for (const auto& s : kShapes) {
      auto r = e.eval(script(s, 100'000));
      ASSERT_FALSE(r) << s.name;
      const std::string text = message(r.error());
      EXPECT_TRUE(text.find("exceeds maximum complexity") != std::string::npos ||
                  r.error().kind == ErrorKind::StackOverflow)
          << s.name << ": " << text;
    }
    // Deep recursion of script functions, directly and through a native callback.
    for (const char* script : {"fn r(n) { (((r(n + 1)))) } r(0)", "fn r(n) { [n].map(|x| r(x + 1)) } r(0)"}) {
      auto r = e.eval(script);
      ASSERT_FALSE(r) << script;
      EXPECT_EQ(r.error().kind, ErrorKind::StackOverflow) << message(r.error());
    }
  });
}

// What the configured depth limit lets through on a large stack runs on the smallest one too.
TEST(NativeStack, TheDefaultMapperDepthFitsTheSmallestStack) {
  auto engine = [] {
    Engine e;
    e.limits().max_expr_depth = 256;
    e.limits().max_function_expr_depth = 256;
    return e;
  };
  for (const auto& s : kShapes) {
    int deepest = 0;  // the deepest nesting that runs, found by bisection
    on_stack_of(64 * kMinScriptStack, [&] {
      const Engine e = engine();
      for (int fails = 1000; fails - deepest > 1;) {
        const int mid = (deepest + fails) / 2;
        (e.eval(script(s, mid)) ? deepest : fails) = mid;
      }
    });
    EXPECT_GT(deepest, 60) << s.name;
    on_smallest_stack([&] {
      auto r = engine().eval(script(s, deepest));
      EXPECT_TRUE(r) << s.name << " at " << deepest << ": " << message(r.error());
    });
  }
}

}  // namespace
}  // namespace tesmar::rhai
