#include "rhai/engine/engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rhai/test/test_support.hpp"

namespace tesmar::rhai {
namespace {

using testing::Case;
using testing::check_cases;
using testing::nested;
using testing::run_text;

// ---- limits ----

TEST(Limits, OperationLimitAllowsExactlyTheLimit) {
  const char* script = "let s = 0; for i in 0..50 { s += i; } s";
  Engine probe;
  std::uint64_t used = 0;
  probe.on_progress([&](std::uint64_t ops) -> std::optional<Value> {
    used = ops;
    return std::nullopt;
  });
  ASSERT_EQ(run_text(probe, script), "1225");
  ASSERT_GT(used, 50u);

  Engine exact;
  exact.limits().max_operations = used;
  EXPECT_EQ(run_text(exact, script), "1225");
  Engine one_less;
  one_less.limits().max_operations = used - 1;
  auto r = one_less.eval(script);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::TooManyOperations);
}

TEST(Limits, OperationLimitStopsEndlessLoop) {
  Engine e;
  e.limits().max_operations = 1000;
  auto r = e.eval("loop { }");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::TooManyOperations);
  EXPECT_NE(message(r.error()).find("Too many operations"), std::string::npos);
}

TEST(Limits, OperationLimitIsCheckedBeforeTheProgressCallback) {
  Engine e;
  e.limits().max_operations = 10;
  std::uint64_t highest = 0;
  e.on_progress([&](std::uint64_t ops) -> std::optional<Value> {
    highest = std::max(highest, ops);
    return std::nullopt;
  });
  auto r = e.eval("loop { }");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::TooManyOperations);
  EXPECT_EQ(highest, 10u);
}

TEST(Limits, ProgressCallbackTerminatesWithItsValue) {
  Engine e;
  e.on_progress([](std::uint64_t ops) -> std::optional<Value> {
    if (ops > 100) return Value::string("__stop__");
    return std::nullopt;
  });
  auto r = e.eval("fn spin() { loop { } } spin()");
  ASSERT_FALSE(r);
  // Termination passes through the function call unwrapped, and cannot be caught.
  EXPECT_EQ(r.error().kind, ErrorKind::Terminated);
  EXPECT_EQ(r.error().value.str(), "__stop__");
  auto caught = e.eval("try { loop { } } catch { 1 }");
  ASSERT_FALSE(caught);
  EXPECT_EQ(caught.error().kind, ErrorKind::Terminated);
}

TEST(Limits, SizeLimits) {
  Engine e;
  e.limits().max_string_size = 10;
  e.limits().max_array_size = 3;
  e.limits().max_map_size = 2;
  constexpr Case kCases[] = {
      {"let s = \"0123456789\"; s.len()", "10"},
      {"let s = \"0123456789\"; s += \"x\";", "!Length of string exceeds maximum limit"},
      {"\"01234\" + \"567890\"", "!Length of string exceeds maximum limit"},
      {"`${\"0123456789\"}!`", "!Length of string exceeds maximum limit"},
      {"\"ab\".repeat(6)", "!Length of string exceeds maximum limit"},
      {"let a = [1, 2, 3]; a.len()", "3"},
      {"let a = [1, 2, 3]; a.push(4);", "!Size of array exceeds maximum limit"},
      {"let a = [1, 2]; a += [3, 4];", "!Size of array exceeds maximum limit"},
      {"[1, 2, 3, 4]", "!Size of array exceeds maximum limit"},
      {"let m = #{a: 1}; m.b = 2; m.c = 3;", "!Size of object map exceeds maximum limit"},
      {"fn f(s) { s + s } f(\"123456\")", "!Length of string exceeds maximum limit"},
      {"try { \"123456\" + \"123456\" } catch { 0 }", "!Length of string exceeds maximum limit"},
      // Nested contents count towards the limits of the container that holds them.
      {"let a = [\"123456\"]; a.push(\"123456\");", "!Length of string exceeds maximum limit"},
      {"let a = [[1, 2], []]; a[1].push(3); a[1].push(4);", "!Size of array exceeds maximum limit"},
      {"let m = #{a: [], b: []}; m.a.push(\"1234\"); m.b.push(\"1234\"); m.b.push(\"1234\");",
       "!Length of string exceeds maximum limit"},
      {"let m = #{}; m.x = #{}; m.x.y = 1; m.x.z = 2;", "!Size of object map exceeds maximum limit"},
      {"let a = [(), ()]; a[0] = \"123456\"; a[1] = \"123456\";", "!Length of string exceeds maximum limit"},
      {"let a = [1, 2, 3]; a[0] = 5; a", "[5, 2, 3]"},
  };
  check_cases(e, kCases);
}

TEST(Limits, ExpressionDepthAtParseTime) {
  Engine e;
  e.limits().max_expr_depth = 10;
  e.limits().max_function_expr_depth = 5;
  EXPECT_EQ(run_text(e, nested("(", "1", ")", 5)), "1");
  EXPECT_NE(run_text(e, nested("(", "1", ")", 12)).find("exceeds maximum complexity"), std::string::npos);
  // Inside a function the function limit applies.
  EXPECT_EQ(run_text(e, "fn f() { " + nested("(", "1", ")", 2) + " } f()"), "1");
  EXPECT_NE(run_text(e, "fn f() { " + nested("(", "1", ")", 8) + " } 1").find("exceeds maximum complexity"),
            std::string::npos);
  // A long flat chain of operators is not deep.
  std::string sum = "0";
  for (int i = 0; i < 500; ++i) sum += " + 1";
  EXPECT_EQ(run_text(e, sum), "500");
}

TEST(Limits, DeepNestingFailsCleanlyWhateverTheConfiguredLimit) {
  Engine e;
  e.limits().max_expr_depth = 100000;
  e.limits().max_function_expr_depth = 100000;
  const std::string scripts[] = {
      nested("(", "1", ")", 100000),          nested("[", "1", "]", 100000),
      nested("{", "1", "}", 100000),          nested("-", "1", "", 100000),
      nested("!", "true", "", 100000),        nested("if true { ", "1", " }", 100000),
      nested("|| ", "1", "", 100000),         nested("#{a: ", "1", "}", 100000),
      nested("`${", "1", "}`", 100000),       nested("2 ** ", "1", "", 100000),
      nested("true && ", "true", "", 100000), "fn f() { " + nested("(", "1", ")", 100000) + " }",
  };
  for (const auto& s : scripts) {
    auto r = e.compile(s);
    ASSERT_FALSE(r) << s.substr(0, 20);
    EXPECT_NE(r.error().text.find("exceeds maximum complexity"), std::string::npos) << r.error().text;
  }
}

TEST(Limits, CallDepthIs64) {
  Engine e;
  EXPECT_EQ(run_text(e, "fn r(n) { if n == 0 { 0 } else { 1 + r(n - 1) } } r(63)"), "63");
  auto r = e.eval("fn r(n) { if n == 0 { 0 } else { 1 + r(n - 1) } } r(64)");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::StackOverflow);
}

TEST(Limits, HighConfiguredCallDepthStillBoundsTheNativeStack) {
  Engine e;
  e.limits().max_call_levels = 1000000;
  e.limits().max_function_expr_depth = 0;
  auto r = e.eval("fn r(n) { " + nested("(", "r(n + 1)", ")", 10) + " } r(0)");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::StackOverflow);
  // Callbacks through native functions count too.
  auto cb = e.eval("fn r(n) { [n].map(|x| r(x + 1)) } r(0)");
  ASSERT_FALSE(cb);
  EXPECT_EQ(cb.error().kind, ErrorKind::StackOverflow);
}

TEST(Limits, DeeplyNestedValuesAreFreedAndPrinted) {
  Engine e;
  auto r = e.eval("let a = []; for i in 0..200000 { a = [a]; } a.len()");
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_EQ(to_debug(*r), "1");
  auto s = e.eval("let a = []; for i in 0..100000 { a = [a]; } a");
  ASSERT_TRUE(s);
  EXPECT_LT(to_debug(*s).size(), 1000u);
}

// ---- host API ----

TEST(Host, DisabledSymbolsFailToCompile) {
  Engine e;
  const char* symbols[] = {"debug",  "eval",   "Fn",        "call",       "curry",
                           "import", "export", "is_def_fn", "is_def_var", "print"};
  for (const char* s : symbols) e.disable_symbol(s);
  const char* scripts[] = {
      "debug(1)",
      "eval(\"1\")",
      "Fn(\"f\")",
      "call(f)",
      "let f = || 1; f.curry(1)",
      "import \"m\" as m;",
      "export x;",
      "is_def_fn(\"f\", 0)",
      "is_def_var(\"x\")",
      "print(1)",
      "let f = || 1; f.call()",
  };
  for (const char* s : scripts) {
    auto r = e.compile(s);
    EXPECT_FALSE(r) << s;
  }
  EXPECT_TRUE(e.compile("let x = 1; x + 1"));
}

TEST(Host, PrintAndDebugSinks) {
  Engine e;
  std::vector<std::string> printed, debugged;
  e.on_print([&](std::string_view s) { printed.emplace_back(s); });
  e.on_debug([&](std::string_view s, std::string_view, Position) { debugged.emplace_back(s); });
  ASSERT_TRUE(e.eval("print(\"hi\"); print(1); debug(\"hi\"); debug([1, 'c'])"));
  EXPECT_EQ(printed, (std::vector<std::string>{"hi", "1"}));
  EXPECT_EQ(debugged, (std::vector<std::string>{"\"hi\"", "[1, 'c']"}));
  Engine silent;
  EXPECT_TRUE(silent.eval("print(1); debug(2)"));
}

TEST(Host, TypedNativeFunctions) {
  Engine e;
  e.register_fn("twice", {ParamSpec::of(Type::Int)},
                [](CallContext&, std::span<Value* const> a) -> std::expected<Value, EvalError> {
                  return Value::integer(a[0]->as_int() * 2);
                });
  e.register_fn("twice", {ParamSpec::of(Type::String)},
                [](CallContext&, std::span<Value* const> a) -> std::expected<Value, EvalError> {
                  return Value::string(a[0]->str() + a[0]->str());
                });
  e.register_fn("fails", {}, [](CallContext&, std::span<Value* const>) -> std::expected<Value, EvalError> {
    return std::unexpected(EvalError::runtime(Value::string("native failure")));
  });
  constexpr Case kCases[] = {
      {"twice(21)", "42"},
      {"twice(\"ab\")", "\"abab\""},
      {"21.twice()", "42"},
      {"twice(1.5)", "!Function not found: twice (f64)"},
      {"twice(1, 2)", "!Function not found: twice (i64, i64)"},
      {"fails()", "!Runtime error: native failure"},
      {"try { fails() } catch (e) { e }", "\"native failure\""},
  };
  check_cases(e, kCases);
}

struct Token final : CustomObj {
  std::string text;
  explicit Token(std::string t) : text(std::move(t)) {}
  const void* type_key() const override { return custom_type_key<Token>(); }
  std::string_view type_name() const override { return "Token"; }
};

TEST(Host, CustomTypesAndTag) {
  Engine e;
  e.register_fn("token", {ParamSpec::of(Type::String)},
                [](CallContext&, std::span<Value* const> a) -> std::expected<Value, EvalError> {
                  return Value::custom(new Token(a[0]->str()));
                });
  e.register_fn("text", {ParamSpec::custom<Token>()},
                [](CallContext&, std::span<Value* const> a) -> std::expected<Value, EvalError> {
                  return Value::string(a[0]->custom_as<Token>().text);
                });
  e.register_fn("current_tag", {},
                [](CallContext& ctx, std::span<Value* const>) -> std::expected<Value, EvalError> { return ctx.tag(); });
  auto ast =
      e.compile("fn inner() { current_tag() } fn outer() { inner() } let t = token(\"x\"); [type_of(t), t.text()]");
  ASSERT_TRUE(ast);
  auto r = e.run(*ast);
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_EQ(to_debug(*r), "[\"Token\", \"x\"]");
  RunOptions opts;
  opts.tag = Value::string("obs-1");
  auto t = e.call_fn(*ast, "outer", {}, opts);
  ASSERT_TRUE(t) << message(t.error());
  EXPECT_EQ(to_debug(*t), "\"obs-1\"");
  EXPECT_EQ(to_debug(*e.call_fn(*ast, "outer", {})), "()");
  EXPECT_FALSE(e.eval("text(\"not a token\")"));
}

struct Point final : CustomObj {
  std::int64_t x = 0;
  const void* type_key() const override { return custom_type_key<Point>(); }
  std::string_view type_name() const override { return "Point"; }
};

TEST(Host, PropertiesAndIndexersOfHostTypes) {
  Engine e;
  e.register_fn("point", {}, [](CallContext&, std::span<Value* const>) -> std::expected<Value, EvalError> {
    return Value::custom(new Point());
  });
  e.register_getter("x", ParamSpec::custom<Point>(),
                    [](CallContext&, std::span<Value* const> a) -> std::expected<Value, EvalError> {
                      return Value::integer(a[0]->custom_as<Point>().x);
                    });
  e.register_setter("x", ParamSpec::custom<Point>(), ParamSpec::of(Type::Int),
                    [](CallContext&, std::span<Value* const> a) -> std::expected<Value, EvalError> {
                      auto* p = new Point();
                      p->x = a[1]->as_int();
                      *a[0] = Value::custom(p);  // host values are immutable: replace the value
                      return Value();
                    });
  e.register_indexer(ParamSpec::custom<Point>(), ParamSpec::of(Type::Int),
                     [](CallContext&, std::span<Value* const> a) -> std::expected<Value, EvalError> {
                       return Value::integer(a[0]->custom_as<Point>().x * a[1]->as_int());
                     });
  constexpr Case kCases[] = {
      {"let p = point(); p.x = 5; [p.x, p[3]]", "[5, 15]"},
      {"let p = point(); p.y", "!Property not found: y (on Point)"},
      {"let p = point(); p.x = \"s\";", "!Property not found: x (on Point)"},
  };
  check_cases(e, kCases);
}

TEST(Host, CallFnRunsTopLevelFirstAndReachesPrivateFunctions) {
  Engine e;
  auto ast = e.compile(R"(
    let unused = 1;
    private fn helper(x) { x + 1 }
    fn map_observation(obs) { [helper(obs.n)] }
  )");
  ASSERT_TRUE(ast);
  Map obs;
  obs["n"] = Value::integer(41);
  auto r = e.call_fn(*ast, "map_observation", {Value::make_map(obs)});
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_EQ(to_debug(*r), "[42]");
  auto p = e.call_fn(*ast, "helper", {Value::integer(1)});
  ASSERT_TRUE(p);
  EXPECT_EQ(to_debug(*p), "2");
  auto missing = e.call_fn(*ast, "helper", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::FunctionNotFound);

  auto failing = e.compile("let x = 1 / 0; fn f() { 1 }");
  ASSERT_TRUE(failing);
  auto top = e.call_fn(*failing, "f", {});
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().kind, ErrorKind::Arithmetic);
}

TEST(Host, ErrorsAreWrappedOncePerScriptFunctionFrame) {
  Engine e;
  e.limits().max_operations = 1000;
  auto ast = e.compile(R"(
    fn entry(kind) { if kind == 1 { middle() } else if kind == 2 { throw "direct" } else { spin() } }
    fn middle() { throw "deep"; }
    fn spin() { loop {} }
  )");
  ASSERT_TRUE(ast);
  ast->set_source("mappings/x.rhai");
  auto direct = e.call_fn(*ast, "entry", {Value::integer(2)});
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind, ErrorKind::InFunctionCall);
  EXPECT_EQ(direct.error().text, "entry");
  ASSERT_TRUE(direct.error().inner);
  EXPECT_EQ(direct.error().inner->kind, ErrorKind::Runtime);
  EXPECT_EQ(direct.error().inner->value.str(), "direct");

  auto deep = e.call_fn(*ast, "entry", {Value::integer(1)});
  ASSERT_FALSE(deep);
  ASSERT_EQ(deep.error().kind, ErrorKind::InFunctionCall);
  ASSERT_EQ(deep.error().inner->kind, ErrorKind::InFunctionCall);
  EXPECT_EQ(deep.error().inner->text, "middle");
  std::string text = message(deep.error());
  EXPECT_NE(text.find("Runtime error: deep (line 3, position 19)"), std::string::npos) << text;
  EXPECT_NE(text.find("in call to function 'middle'"), std::string::npos) << text;
  EXPECT_NE(text.find("in call to function 'entry' @ 'mappings/x.rhai'"), std::string::npos) << text;

  auto limit = e.call_fn(*ast, "entry", {Value::integer(3)});
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error().kind, ErrorKind::TooManyOperations);
}

TEST(Host, FunctionMetadata) {
  Engine e;
  auto ast = e.compile(R"(
    /// Adds one.
    fn add_one(x) { x + 1 }
    private fn hidden() { }
    fn "Custom".method(a, b) { }
    fn int.half() { this / 2 }
    let f = |x| x;
  )");
  ASSERT_TRUE(ast);
  auto fns = ast->functions();
  ASSERT_EQ(fns.size(), 4u);
  EXPECT_EQ(fns[0].signature(), "add_one(x)");
  EXPECT_EQ(fns[0].comments, (std::vector<std::string>{"/// Adds one."}));
  EXPECT_EQ(fns[1].signature(), "private hidden()");
  EXPECT_EQ(fns[2].signature(), "\"Custom\".method(a, b)");
  EXPECT_EQ(fns[3].this_type, "i64");
  EXPECT_EQ(
      run_text(
          e, "fn a(x) {} private fn b() {} get_fn_metadata_list().map(|f| `${f.access} ${f.name}/${f.params.len()}`)"),
      "[\"public a/1\", \"private b/0\"]");
}

TEST(Host, AstIsSharedByEngines) {
  Engine a;
  auto ast = a.compile("fn f(x) { x * 2 } f(21)");
  ASSERT_TRUE(ast);
  Ast copy = *ast;
  Engine b;
  b.limits().max_operations = 1;
  EXPECT_EQ(to_debug(*a.run(copy)), "42");
  EXPECT_FALSE(b.run(*ast));
  EXPECT_EQ(to_debug(*a.run(*ast)), "42");
}

TEST(Host, ParseErrorsCarryPositions) {
  Engine e;
  constexpr Case kCases[] = {
      {"let x = ;", "!(line 1, position 9)"},
      {"let x = 1\nlet y = 2;", "!Expecting ';' to terminate statement (line 2, position 1)"},
      {"\"abc", "!Unterminated string"},
      {"let var = 1;", "!'var' is a reserved keyword"},
      {"1 +", "!Script is incomplete"},
      {"x.", "!Expecting name of a property"},
      {"fn f(a, a) {}", "!Duplicated parameter"},
      {"#{a: 1, a: 2}", "!Duplicated property"},
      {"import \"x\" as y;", "!Modules are not supported"},
      {"9223372036854775808", "!Invalid number"},
  };
  check_cases(e, kCases);
}

}  // namespace
}  // namespace tesmar::rhai

#include "rhai/engine/typed.hpp"

namespace tesmar::rhai {
namespace {

TEST(Host, TypedRegistrationFromTheSignature) {
  Engine e;
  register_typed(e, "shout", [](CallContext&, const std::string& s, std::int64_t n) -> std::expected<Value, EvalError> {
    std::string r;
    for (std::int64_t i = 0; i < n; ++i) r += s;
    return Value::string(r + "!");
  });
  register_typed(e, "wrap", [](CallContext&, const Token& t) -> Value { return Value::string("<" + t.text + ">"); });
  register_typed(e, "tok", [](CallContext&, const std::string& s) -> Value { return Value::custom(new Token(s)); });
  register_typed(e, "first", [](CallContext&, const Array& a) -> Value { return a.empty() ? Value() : a[0]; });
  constexpr Case kCases[] = {
      {"shout(\"a\", 3)", "\"aaa!\""},
      {"\"b\".shout(2)", "\"bb!\""},
      {"shout(\"a\", 1.5)", "!Function not found: shout (string, f64)"},
      {"wrap(tok(\"x\"))", "\"<x>\""},
      {"wrap(\"x\")", "!Function not found: wrap (string)"},
      {"first([7, 8])", "7"},
  };
  check_cases(e, kCases);
}

}  // namespace
}  // namespace tesmar::rhai
