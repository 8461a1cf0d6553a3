#include "shell/mapper/sandbox_engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "shell/mapper/sandbox_test_support.hpp"

namespace tesmar::shell::mapper {
namespace {

using testing::Sandbox;
using testing::sandbox_with;
using namespace std::chrono_literals;

struct Case {
  std::string_view script;
  std::string_view want;  // to_debug of the value, or "!" and the failure
};

void check(const Sandbox& sb, std::span<const Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(sb.eval(c.script), c.want) << c.script;
}

MapperResourceLimits small_limits() {
  MapperResourceLimits l;
  l.max_string_size = 10;
  l.max_array_size = 3;
  return l;
}

TEST(SandboxJson, ParseJsonGivesScriptValues) {
  constexpr Case kCases[] = {
      {R"(parse_json(` {"b": 1, "a": [true, null, 1.5, "x"]} `))", R"(#{"a": [true, (), 1.5, "x"], "b": 1})"},
      {R"(parse_json(`{"k": 1, "k": 2}`))", R"(#{"k": 2})"},
      {R"(parse_json("7"))", "7"},
      {R"(parse_json("-0"))", "-0.0"},
      {R"(parse_json("1.0"))", "1.0"},
      {R"(parse_json("1e2"))", "100.0"},
      {R"(parse_json("9223372036854775807"))", "9223372036854775807"},
      {R"(parse_json("-9223372036854775808"))", "-9223372036854775808"},
      {R"(type_of(parse_json("9223372036854775808")))", "\"f64\""},
      {R"(parse_json("9223372036854775808") == 9223372036854775807.0)", "true"},
      {R"(parse_json("null"))", "()"},
      {R"(parse_json(`"é\n"`))", "\"é\\n\""},
      {R"(parse_json(`{"a": {"b": [[], {}]}}`).a.b)", "[[], #{}]"},
      {R"(parse_json_opt(`[1, 2]`))", "[1, 2]"},
  };
  check(Sandbox{}, kCases);
}

TEST(SandboxJson, ParseFailures) {
  constexpr Case kCases[] = {
      {R"(parse_json(""))", "!InvalidJson: EOF while parsing a value at line 1 column 0"},
      {R"(parse_json("{"))", "!InvalidJson: EOF while parsing an object at line 1 column 1"},
      {R"(parse_json("[1,]"))", "!InvalidJson: trailing comma at line 1 column 4"},
      {R"(parse_json("1 2"))", "!InvalidJson: trailing characters at line 1 column 3"},
      {R"(parse_json("1e400"))", "!InvalidJson: number out of range at line 1 column 5"},
      {R"(parse_json_opt(""))", "()"},
      {R"(parse_json_opt("{"))", "()"},
      {R"(parse_json_opt("nope"))", "()"},
      // A native failure is an ordinary script error: scripts may catch it.
      {R"(try { parse_json("") } catch (e) { type_of(e) })", "\"NativeRuntimeFailure\""},
      {R"(parse_json(1))", "!Function not found: parse_json (i64)"},
      {R"(parse_json_opt(()))", "!Function not found: parse_json_opt (())"},
  };
  check(Sandbox{}, kCases);
}

TEST(SandboxJson, LimitsApplyToBothFunctions) {
  struct LimitCase {
    std::string_view fn;
    std::string_view text;  // handed in by the host, as a payload is
    std::string_view want;
  };
  constexpr LimitCase kCases[] = {
      {"strict", R"("0123456789")", "\"0123456789\""},
      {"strict", R"("0123456789a")", "!InvalidValue: string of 11 bytes exceeds the 10-byte limit"},
      // Only a parse failure becomes unit in the optional form.
      {"optional", R"("0123456789a")", "!InvalidValue: string of 11 bytes exceeds the 10-byte limit"},
      {"optional", R"({"0123456789a": 1})", "!InvalidValue: object key of 11 bytes exceeds the 10-byte limit"},
      {"optional", R"({"k": "0123456789"})", R"(#{"k": "0123456789"})"},
      {"strict", "[1, 2, 3]", "[1, 2, 3]"},
      {"strict", R"([1, 2, 3, "0123456789a"])", "!InvalidValue: array of 4 items exceeds the 3-item limit"},
      {"optional", R"([1, 2, 3, 4)", "()"},
  };
  const Sandbox sb = sandbox_with(small_limits());
  for (const LimitCase& c : kCases) {
    auto r = sb.call("fn strict(t) { parse_json(t) } fn optional(t) { parse_json_opt(t) }", c.fn,
                     {rhai::Value::string(std::string(c.text))});
    EXPECT_EQ(testing::outcome(r), c.want) << c.fn << " " << c.text;
  }
}

TEST(SandboxJson, WrappedFailureStillNamesItsMessage) {
  // Raised inside a script function, the failure reaches the host wrapped in that function's
  // call error; the full error text still carries the failure's message.
  auto r = Sandbox{}.run(R"(fn read(t) { parse_json(t) } read("{"))");
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind, rhai::ErrorKind::InFunctionCall);
  EXPECT_EQ(find_native_failure(r.error()), nullptr);
  ASSERT_TRUE(r.error().inner);
  EXPECT_NE(find_native_failure(*r.error().inner), nullptr);
  EXPECT_NE(rhai::message(r.error()).find("Runtime error: EOF while parsing an object at line 1 column 1"),
            std::string::npos)
      << rhai::message(r.error());
}

TEST(SandboxTime, FunctionsAndTheirFailures) {
  constexpr Case kCases[] = {
      {R"(time_unix_ms("1970-01-01T00:00:01Z"))", "1000"},
      {R"(time_unix_ms("2024-02-29T12:00:00Z"))", "1709208000000"},
      {R"(time_unix_ms("unix:-5"))", "-5"},
      {R"(time_unix_ms("2023-02-29T12:00:00Z"))", "!InvalidValue: invalid day in '2023-02-29T12:00:00Z'"},
      {R"(time_unix_ms("nope"))", "!InvalidValue: invalid RFC3339 timestamp 'nope'"},
      {R"(time_unix_ms("unix:1.5"))", "!InvalidValue: invalid unix millisecond timestamp 'unix:1.5'"},
      {R"(time_diff_ms("2024-01-01T00:00:00Z", "unix:1704067200000"))", "0"},
      {R"(time_diff_ms("unix:1000", "unix:0"))", "1000"},
      {R"(time_diff_ms("unix:0", "unix:1000"))", "-1000"},
      {R"(time_diff_ms("bad", "worse"))", "!InvalidValue: invalid RFC3339 timestamp 'bad'"},
      {R"(time_diff_ms("unix:0", "worse"))", "!InvalidValue: invalid RFC3339 timestamp 'worse'"},
      {R"(time_diff_ms("unix:9223372036854775807", "unix:-1"))",
       "!InvalidValue: time_diff_ms overflowed i64 milliseconds"},
      {R"(time_add_ms("2024-01-01T00:00:00Z", 1500))", "\"2024-01-01T00:00:01.500Z\""},
      {R"(time_add_ms("unix:0", -1))", "\"1969-12-31T23:59:59.999Z\""},
      {R"(time_add_ms("unix:9223372036854775807", 1))", "!InvalidValue: time_add_ms overflowed i64 milliseconds"},
      {R"(time_add_ms("2024-01-01T00:00:00", 1))",
       "!InvalidValue: invalid timezone designator in '2024-01-01T00:00:00'"},
      {R"(time_format_utc("2024-05-01T12:00:00+02:00"))", "\"2024-05-01T10:00:00.000Z\""},
      {R"(time_format_utc("unix:86400000"))", "\"1970-01-02T00:00:00.000Z\""},
      {R"(time_format_utc("2024-01-01T00:00:00+24:00"))",
       "!InvalidValue: invalid timezone offset in '2024-01-01T00:00:00+24:00'"},
      {R"(time_within_ms("2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", 0))", "true"},
      {R"(time_within_ms("2024-01-01T00:00:01Z", "2024-01-01T00:00:00Z", 1000))", "false"},
      {R"(time_within_ms("unix:0", "unix:1000", 1000))", "true"},
      {R"(time_within_ms("unix:0", "unix:1000", 999))", "false"},
      {R"(time_within_ms("not a time", "neither", -1))", "!InvalidValue: time_within_ms window must be non-negative"},
      {R"(time_within_ms("not a time", "unix:0", 1))", "!InvalidValue: invalid RFC3339 timestamp 'not a time'"},
      {R"(time_within_ms("unix:-9223372036854775808", "unix:9223372036854775807", 5))",
       "!InvalidValue: time_within_ms overflowed i64 milliseconds"},
      {R"(time_local_date("unix:0", 0))", "\"1970-01-01\""},
      {R"(time_local_date("unix:0", -1))", "\"1969-12-31\""},
      {R"(time_local_date("2024-01-01T23:30:00Z", 60))", "\"2024-01-02\""},
      {R"(time_local_date("unix:-62167219200000", 0))", "\"0000-01-01\""},
      {R"(time_local_date("unix:-62167219200001", 0))", "\"-001-12-31\""},
      {R"(time_local_date("unix:253402300800000", 0))", "\"10000-01-01\""},
      {R"(time_local_date("unix:0", 9223372036854775807))", "!InvalidValue: timezone offset overflowed milliseconds"},
      {R"(time_local_date("unix:9223372036854775807", 1))", "!InvalidValue: local timestamp overflowed milliseconds"},
      {R"(time_local_date("x", 0))", "!InvalidValue: invalid RFC3339 timestamp 'x'"},
      {R"(time_local_weekday("unix:0", 0))", "4"},
      {R"(time_local_weekday("unix:0", -60))", "3"},
      {R"(time_local_weekday("2024-01-07T12:00:00Z", 0))", "7"},
      {R"(time_local_weekday("unix:0", 9223372036854775807))",
       "!InvalidValue: timezone offset overflowed milliseconds"},
      // Wrong argument types never reach the functions.
      {R"(time_add_ms("unix:0", 1.5))", "!Function not found: time_add_ms (string, f64)"},
      {R"(time_unix_ms(0))", "!Function not found: time_unix_ms (i64)"},
      {R"(time_within_ms("unix:0", "unix:0"))", "!Function not found: time_within_ms (string, string)"},
      {R"(time_local_weekday("unix:0", "0"))", "!Function not found: time_local_weekday (string, string)"},
  };
  check(Sandbox{}, kCases);
}

TEST(SandboxAtom, NeedsTheInvocationContext) {
  constexpr Case kNoTag[] = {
      {R"(atom("r", #{}))", "!Runtime error: mapper invocation is missing observation context"},
      {R"(atom("r", #{}, "k"))", "!Runtime error: mapper invocation is missing observation context"},
      {R"(atom("r", [1]))", "!Function not found: atom (string, array)"},
      {R"(atom("r", #{}, 1))", "!Function not found: atom (string, map, i64)"},
  };
  check(Sandbox{}, kNoTag);

  Sandbox other_tag;
  other_tag.tag = rhai::Value::string("obs-1");
  EXPECT_EQ(other_tag.eval(R"(atom("r", #{}))"), "!Runtime error: mapper invocation is missing observation context");

  Sandbox empty_ref;
  empty_ref.tag = make_invocation_tag("");
  EXPECT_EQ(empty_ref.eval(R"(atom("r", #{}))"),
            "!Runtime error: mapper invocation has an empty observation reference");

  Sandbox no_atoms;
  no_atoms.omit_atoms = true;
  no_atoms.tag = make_invocation_tag("obs-1");
  EXPECT_EQ(no_atoms.eval(R"(atom("r", #{}))"), "!Function not found: atom (string, map)");
  EXPECT_EQ(no_atoms.eval(R"(parse_json("1"))"), "1");
}

TEST(SandboxAtom, CopiesRelationKeyAndFieldsUnchecked) {
  Sandbox sb;
  sb.tag = make_invocation_tag("obs-1");
  // The tag belongs to the whole run, so script functions called from the top level see it too.
  auto r = sb.run(R"(
    fn inner(x) { atom(" rel ", #{ b: x, a: [1, ()], atom_id: "kept" }, " key ") }
    fn outer() { inner(2.5) }
    [outer(), atom("other", #{})]
  )");
  ASSERT_TRUE(r) << testing::outcome(r);
  ASSERT_TRUE(r->is_array());
  ASSERT_EQ(r->arr().size(), 2u);
  ASSERT_TRUE(r->arr()[0].is_custom_of<RuntimeAtom>());
  const auto& keyed = r->arr()[0].custom_as<RuntimeAtom>();
  EXPECT_EQ(keyed.relation, " rel ");
  EXPECT_EQ(keyed.source_key, std::optional<std::string>(" key "));
  EXPECT_EQ(rhai::to_debug(rhai::Value::make_map(keyed.fields)), R"(#{"a": [1, ()], "atom_id": "kept", "b": 2.5})");
  const auto& plain = r->arr()[1].custom_as<RuntimeAtom>();
  EXPECT_EQ(plain.relation, "other");
  EXPECT_FALSE(plain.source_key.has_value());
  EXPECT_TRUE(plain.fields.empty());
  EXPECT_EQ(sb.eval(R"(type_of(atom("r", #{})))"), "\"RuntimeAtom\"");
  // Variables captured by a closure are shared cells; the functions still see their values.
  EXPECT_EQ(sb.eval(R"(let m = #{ a: 1 }; let k = "k"; let f = || [m, k]; type_of(atom("r", m, k)))"),
            "\"RuntimeAtom\"");
  EXPECT_EQ(sb.eval(R"(let t = "[1]"; let f = || t; parse_json(t))"), "[1]");
}

TEST(SandboxContext, EnsureMapperInvocationContext) {
  EXPECT_EQ(*ensure_mapper_invocation_context(make_invocation_tag("obs-9")), "obs-9");
  auto missing = ensure_mapper_invocation_context(rhai::Value());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, rhai::ErrorKind::Runtime);
  EXPECT_EQ(rhai::to_display(missing.error().value), "mapper invocation is missing observation context");
  auto empty = ensure_mapper_invocation_context(make_invocation_tag(""));
  ASSERT_FALSE(empty);
  EXPECT_EQ(rhai::to_display(empty.error().value), "mapper invocation has an empty observation reference");
}

TEST(SandboxSymbols, DisabledSymbolsFailToCompile) {
  constexpr std::string_view kScripts[][2] = {
      {"debug", R"(debug("x"))"},
      {"eval", R"(eval("1 + 1"))"},
      {"Fn", R"(fn f() { 1 } let p = Fn("f"); 0)"},
      {"call", R"(let f = |x| x + 1; f.call(1))"},
      {"curry", R"(let f = |x, y| x + y; f.curry(1))"},
      {"import", R"(import "module" as m;)"},
      {"export", R"(let x = 1; export x;)"},
      {"is_def_fn", R"(is_def_fn("f", 0))"},
      {"is_def_var", R"(is_def_var("x"))"},
      {"print", R"(print("x"))"},
  };
  rhai::Engine sandbox = build_rhai_sandbox_engine(MapperResourceLimits{}, std::nullopt, false);
  rhai::Engine plain;
  for (const auto& [symbol, script] : kScripts) {
    auto ast = sandbox.compile(script);
    ASSERT_FALSE(ast) << script;
    EXPECT_NE(ast.error().text.find("'" + std::string(symbol) + "'"), std::string::npos) << ast.error().text;
    // Compile errors, not run errors: nothing of the script runs.
    if (symbol != "import" && symbol != "export") {
      EXPECT_TRUE(plain.compile(script)) << script;
    }
  }
}

TEST(SandboxLibrary, RegistersTheReducedStandardLibrary) {
  constexpr Case kCases[] = {
      {R"(let s = "  Ab "; s.trim(); s.to_lower())", "\"ab\""},
      {R"("a,b".split(","))", "[\"a\", \"b\"]"},
      {R"(let a = [3, 1, 2]; a.sort(); a)", "[1, 2, 3]"},
      {R"([1, 2, 3].filter(|x| x > 1).map(|x| x * 10))", "[20, 30]"},
      {R"(#{b: 1, a: 2}.keys())", "[\"a\", \"b\"]"},
      {R"(sqrt(16.0))", "4.0"},
      {R"(max(2, 5))", "5"},
      {R"(1 < 2 && "a" != "b")", "true"},
      {R"(let n = 0; for i in range(0, 10, 3) { n += i; } n)", "18"},
      {R"(parse_int("ff", 16))", "255"},
      // No clock of its own and no blobs.
      {R"(timestamp())", "!Function not found: timestamp ()"},
      {R"(blob(4))", "!Function not found: blob (i64)"},
  };
  check(Sandbox{}, kCases);
}

TEST(SandboxLimits, OperationLimitIsExactAndCannotBeCaught) {
  constexpr std::string_view kScript = "let x = 0; for i in 0..20 { x += i; } x";
  // Count the operations of the script once with an unlimited engine of the same groups.
  std::uint64_t ops = 0;
  rhai::Engine counter = build_rhai_sandbox_engine(MapperResourceLimits{}, std::nullopt, true);
  counter.limits().max_operations = 0;
  counter.on_progress([&ops](std::uint64_t n) -> std::optional<rhai::Value> {
    ops = n;
    return std::nullopt;
  });
  ASSERT_TRUE(counter.eval(kScript));
  ASSERT_GT(ops, 20u);

  Sandbox sb;
  sb.limits.max_operations = ops;
  EXPECT_EQ(sb.eval(kScript), "190");
  sb.limits.max_operations = ops - 1;
  EXPECT_EQ(sb.eval(kScript), "!Too many operations");
  sb.limits.max_operations = 1000;
  EXPECT_EQ(sb.eval("loop { }"), "!Too many operations");
  EXPECT_EQ(sb.eval("try { loop { } } catch { 1 }"), "!Too many operations");
  EXPECT_EQ(sb.run("fn spin() { loop { } } spin()").error().kind, rhai::ErrorKind::TooManyOperations);
}

TEST(SandboxLimits, StringArrayAndMapSizes) {
  constexpr Case kCases[] = {
      {R"(let s = "012345678"; s += "9"; s)", "\"0123456789\""},
      {R"(let s = "0123456789"; s += "a"; s)", "!Length of string exceeds maximum limit"},
      {R"("0123456789" + "a")", "!Length of string exceeds maximum limit"},
      {R"(let a = [1, 2]; a.push(3); a)", "[1, 2, 3]"},
      {R"(let a = [1, 2, 3]; a.push(4); a)", "!Size of array exceeds maximum limit"},
      {R"([1, 2, 3, 4])", "!Size of array exceeds maximum limit"},
      // Object maps keep the raw interpreter's unlimited size.
      {R"(let m = #{}; for i in 0..50 { m["k" + i] = i; } m.len())", "50"},
  };
  check(sandbox_with(small_limits()), kCases);
}

std::string nested(std::size_t depth) { return std::string(depth, '(') + "1" + std::string(depth, ')'); }

TEST(SandboxLimits, ExpressionDepthIsCheckedAtCompileTime) {
  MapperResourceLimits limits;
  limits.max_expr_depth = 20;
  rhai::Engine e = build_rhai_sandbox_engine(limits, std::nullopt, false);
  EXPECT_TRUE(e.compile(nested(10)));
  EXPECT_TRUE(e.compile("fn f() { " + nested(10) + " }"));
  auto global = e.compile(nested(30));
  ASSERT_FALSE(global);
  EXPECT_EQ(global.error().text, "Expression exceeds maximum complexity");
  auto in_fn = e.compile("fn f() { " + nested(30) + " }");
  ASSERT_FALSE(in_fn);
  EXPECT_EQ(in_fn.error().text, "Expression in function body exceeds maximum complexity");

  // The configured depth replaces the raw interpreter's 64 and 32 in both places.
  rhai::Engine deep = build_rhai_sandbox_engine(MapperResourceLimits{}, std::nullopt, false);
  EXPECT_TRUE(deep.compile(nested(100)));
  EXPECT_TRUE(deep.compile("fn f() { " + nested(100) + " }"));
  // Far past every bound: a compile error, never a native stack overflow.
  EXPECT_FALSE(deep.compile(nested(100'000)));
  EXPECT_FALSE(deep.compile(std::string(100'000, '[') + std::string(100'000, ']')));
}

TEST(SandboxLimits, HugeConfiguredLimitsStillEndInErrors) {
  MapperResourceLimits limits;
  limits.max_expr_depth = 100'000;
  limits.max_operations = 100'000'000;
  rhai::Engine e = build_rhai_sandbox_engine(limits, std::nullopt, false);
  EXPECT_FALSE(e.compile(nested(100'000)));
  EXPECT_FALSE(e.compile("fn f() { " + nested(100'000) + " }"));
  auto ast = e.compile("fn f(n) { f(n + 1) } f(0)");
  ASSERT_TRUE(ast);
  auto r = e.run(*ast);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, rhai::ErrorKind::StackOverflow);
}

TEST(SandboxLimits, CallDepthStaysAt64) {
  Sandbox sb;
  sb.limits.max_operations = 1'000'000;
  EXPECT_EQ(sb.eval("fn f(n) { if n == 0 { 0 } else { 1 + f(n - 1) } } f(60)"), "60");
  auto deep = sb.run("fn f(n) { if n == 0 { 0 } else { 1 + f(n - 1) } } f(100)");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, rhai::ErrorKind::StackOverflow);
}

TEST(SandboxTimeout, EndsTheRunWithTheToken) {
  Sandbox sb;
  sb.limits.max_operations = 1'000'000'000'000;
  sb.limits.timeout = 20ms;
  sb.started_at = std::chrono::steady_clock::now();
  auto spin = sb.run("loop { }");
  ASSERT_FALSE(spin);
  EXPECT_EQ(spin.error().kind, rhai::ErrorKind::Terminated);
  EXPECT_TRUE(is_timeout(spin.error()));
  EXPECT_EQ(rhai::to_display(spin.error().value), "__tesmar_mapper_timeout__");
  EXPECT_EQ(kTimeoutToken.size(), 25u);

  // Already past the limit: the first operation ends the run; scripts cannot catch it, and it
  // passes through script-function calls unchanged.
  sb.started_at = std::chrono::steady_clock::now() - 10s;
  sb.limits.timeout = 5s;
  auto caught = sb.run("try { 1 + 1 } catch { 2 }");
  ASSERT_FALSE(caught);
  EXPECT_TRUE(is_timeout(caught.error()));
  auto nested = sb.run("fn f() { 1 } f()");
  ASSERT_FALSE(nested);
  EXPECT_TRUE(is_timeout(nested.error()));

  // Within the limit nothing happens.
  sb.started_at = std::chrono::steady_clock::now();
  EXPECT_EQ(sb.eval("40 + 2"), "42");
}

TEST(SandboxTimeout, WithoutAStartThereIsNoWallClockLimit) {
  Sandbox sb;
  sb.limits.timeout = 1ns;
  sb.limits.max_operations = 10'000'000;
  EXPECT_EQ(sb.eval("let n = 0; for i in 0..20000 { n += 1; } n"), "20000");
  // Another termination value is not a timeout.
  rhai::EvalError other = rhai::EvalError::make(rhai::ErrorKind::Terminated, "");
  other.value = rhai::Value::string("__tesmar_mapper_timeout__ ");
  EXPECT_FALSE(is_timeout(other));
}

}  // namespace
}  // namespace tesmar::shell::mapper
