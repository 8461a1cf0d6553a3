#include <gtest/gtest.h>

#include "rhai/test/test_support.hpp"

namespace tesmar::rhai {
namespace {

using testing::Case;
using testing::check_cases;

constexpr Case kStrings[] = {
    {"\"héllo\".len()", "5"},
    {"\"héllo\".bytes()", "6"},
    {"\"abc\".len", "3"},
    {"\"\".is_empty()", "true"},
    {"\"aBc\".to_upper()", "\"ABC\""},
    {"\"aBc\".to_lower()", "\"abc\""},
    {"let s = \"aBc\"; s.make_upper(); s", "\"ABC\""},
    {"let s = \"  x y \\t\"; s.trim(); s", "\"x y\""},
    {"let s = \"  x\"; s.trim_start(); s", "\"x\""},
    {"\"hello\".contains(\"ell\")", "true"},
    {"\"hello\".contains('z')", "false"},
    {"\"hello\".starts_with(\"he\")", "true"},
    {"\"hello\".ends_with(\"lo\")", "true"},
    {"\"héllo\".index_of('l')", "2"},
    {"\"hello\".index_of(\"l\", 3)", "3"},
    {"\"hello\".index_of(\"z\")", "-1"},
    {"\"hello\".sub_string(1, 3)", "\"ell\""},
    {"\"hello\".sub_string(2)", "\"llo\""},
    {"\"hello\".sub_string(-3, 2)", "\"ll\""},
    {"\"hello\".sub_string(1..3)", "\"el\""},
    {"\"hello\".sub_string(10, 2)", "\"\""},
    {"let s = \"hello\"; s.crop(1, 2); s", "\"el\""},
    {"let s = \"a-b-c\"; s.replace(\"-\", \"+\"); s", "\"a+b+c\""},
    {"let s = \"a-b-c\"; s.replace('-', '_'); s", "\"a_b_c\""},
    {"let s = \"banana\"; s.remove(\"an\"); s", "\"ba\""},
    {"let s = \"ab\"; s.append(1); s", "\"ab1\""},
    {"let s = \"hello\"; s.truncate(2); s", "\"he\""},
    {"let s = \"hello\"; let c = s.pop(); [s, c]", "[\"hell\", 'o']"},
    {"let s = \"7\"; s.pad(3, '0'); s", "\"700\""},
    {"\"a,b,,c\".split(\",\")", "[\"a\", \"b\", \"\", \"c\"]"},
    {"\"a,b,c\".split(',', 2)", "[\"a\", \"b,c\"]"},
    {"\"  a  b \".split()", "[\"a\", \"b\"]"},
    {"\"hello\".split(2)", "[\"he\", \"llo\"]"},
    {"\"a.b.c\".split_rev(\".\")", "[\"c\", \"b\", \"a\"]"},
    {"\"ab\".to_chars()", "['a', 'b']"},
    {"\"abc\".get(1)", "'b'"},
    {"\"abc\".get(5)", "()"},
    {"let s = \"abc\"; s.set(0, 'z'); s", "\"zbc\""},
    {"\"ab\".repeat(3)", "\"ababab\""},
    {"\"abc\".reverse()", "\"cba\""},
    {"parse_int(\"42\")", "42"},
    {"parse_int(\" -7 \")", "-7"},
    {"parse_int(\"ff\", 16)", "255"},
    {"parse_int(\"x\")", "!Error parsing integer number 'x'"},
    {"parse_float(\"1.5\")", "1.5"},
    {"parse_float(\"abc\")", "!Error parsing floating-point number"},
    {"parse_float(\" +2.5e1 \")", "25.0"},
    {"parse_float(\"1e400\")", "inf"},
    {"parse_float(\"-1e-400\")", "-0.0"},
    {"parse_float(\"0x1p3\")", "!Error parsing floating-point number"},
    {"1e400", "inf"},
    {"42.to_string()", "\"42\""},
    {"[1, \"a\"].to_string()", "\"[1, \\\"a\\\"]\""},
    {"\"a\".to_debug()", "\"\\\"a\\\"\""},
    {"'a'.to_upper()", "'A'"},
    {"'A'.to_int()", "65"},
    {"65.to_char()", "'A'"},
};

TEST(Stdlib, Strings) { check_cases(kStrings); }

constexpr Case kArrays[] = {
    {"[1, 2, 3].len()", "3"},
    {"[].is_empty()", "true"},
    {"let a = [1]; a.push(2); a.append([3, 4]); a", "[1, 2, 3, 4]"},
    {"let a = [1, 3]; a.insert(1, 2); a.insert(-1, 9); a", "[1, 2, 9, 3]"},
    {"let a = [1, 2]; let x = a.pop(); [a, x]", "[[1], 2]"},
    {"[].pop()", "()"},
    {"let a = [1, 2]; let x = a.shift(); [a, x]", "[[2], 1]"},
    {"let a = [1, 2, 3]; let x = a.remove(1); [a, x]", "[[1, 3], 2]"},
    {"let a = [1, 2, 3]; a.remove(9)", "()"},
    {"let a = [1, 2, 3]; a.clear(); a", "[]"},
    {"let a = [1, 2, 3]; a.truncate(1); a", "[1]"},
    {"let a = [1, 2, 3]; a.chop(2); a", "[2, 3]"},
    {"let a = [1, 2, 3]; a.reverse(); a", "[3, 2, 1]"},
    {"let a = [1]; a.pad(3, 0); a", "[1, 0, 0]"},
    {"[1, 2, 3].get(-1)", "3"},
    {"[1, 2, 3].get(5)", "()"},
    {"let a = [1, 2]; a.set(0, 9); a", "[9, 2]"},
    {"[1, 2, 3, 4].extract(1, 2)", "[2, 3]"},
    {"[1, 2, 3, 4].extract(2)", "[3, 4]"},
    {"[1, 2, 3, 4].extract(1..=2)", "[2, 3]"},
    {"let a = [1, 2, 3, 4]; let b = a.split(1); [a, b]", "[[1], [2, 3, 4]]"},
    {"let a = [1, 2, 3, 4]; let b = a.drain(1, 2); [a, b]", "[[1, 4], [2, 3]]"},
    {"let a = [1, 2, 3, 4]; let b = a.retain(1..3); [a, b]", "[[2, 3], [1, 4]]"},
    {"let a = [1, 2, 3]; a.splice(1, 1, [7, 8]); a", "[1, 7, 8, 3]"},
    {"[1, 2, 3].contains(2)", "true"},
    {"[1, 2, 3].index_of(9)", "-1"},
    {"let a = [\"b\", \"a\"]; a.sort(); a", "[\"a\", \"b\"]"},
    {"let a = [1, 2]; a.sort(|x, y| \"no\")", "!expecting i64"},
    {"let a = [#{}, 1]; a.sort()", "!cannot be compared"},
    {"let a = [1, 1, 2]; a.dedup(|x, y| x == y); a", "[1, 2]"},
    {"[1, 2, 3].find_map(|x| if x > 1 { x * 10 })", "20"},
    {"[1, 2].zip([3, 4], |a, b| a + b)", "[4, 6]"},
    {"let n = 0; [1, 2, 3].for_each(|x| n += x); n", "6"},
    {"[1, 2] == [1, 2]", "true"},
    {"[1, 2] != [1, 3]", "true"},
    {"[1, 2].filter(|x| x)", "!expecting bool"},
    {"let a = [1, 2, 3]; a.len", "3"},
};

TEST(Stdlib, Arrays) { check_cases(kArrays); }

constexpr Case kMaps[] = {
    {"#{a: 1, b: 2}.len()", "2"},
    {"#{}.is_empty()", "true"},
    {"#{a: 1}.contains(\"a\")", "true"},
    {"#{a: 1}.get(\"b\")", "()"},
    {"let m = #{}; m.set(\"x\", 1); m", "#{\"x\": 1}"},
    {"let m = #{a: 1, b: 2}; let x = m.remove(\"a\"); [m, x]", "[#{\"b\": 2}, 1]"},
    {"#{b: 1, a: 2}.keys()", "[\"a\", \"b\"]"},
    {"#{b: 1, a: 2}.values()", "[2, 1]"},
    {"let m = #{a: 1}; m.mixin(#{b: 2, a: 3}); m", "#{\"a\": 3, \"b\": 2}"},
    {"let m = #{a: 1}; m.fill_with(#{b: 2, a: 3}); m", "#{\"a\": 1, \"b\": 2}"},
    {"let m = #{a: 1}; m += #{b: 2}; m", "#{\"a\": 1, \"b\": 2}"},
    {"#{a: 1} + #{b: 2}", "#{\"a\": 1, \"b\": 2}"},
    {"#{a: 1, b: 2}.filter(|k, v| v > 1)", "#{\"b\": 2}"},
    {"let m = #{a: 1, b: 2}; m.retain(|k, v| k == \"a\"); m", "#{\"a\": 1}"},
    {"#{a: [1, \"x\\n\"], b: (), c: 1.5, d: true}.to_json()",
     "\"{\\\"a\\\":[1,\\\"x\\\\n\\\"],\\\"b\\\":null,\\\"c\\\":1.5,\\\"d\\\":true}\""},
    {"#{a: 1} == #{a: 1}", "true"},
    {"#{\"odd key\": 1}[\"odd key\"]", "1"},
};

TEST(Stdlib, Maps) { check_cases(kMaps); }

constexpr Case kMath[] = {
    {"(-5).abs()", "5"},
    {"abs(-2.5)", "2.5"},
    {"sign(-3)", "-1"},
    {"max(1, 5)", "5"},
    {"min(1.5, 0.5)", "0.5"},
    {"max(2, 1.5)", "2.0"},
    {"sqrt(16.0)", "4.0"},
    {"sqrt(16)", "4.0"},
    {"floor(1.7)", "1.0"},
    {"ceiling(1.2)", "2.0"},
    {"round(2.5)", "3.0"},
    {"int(2.7)", "2.0"},
    {"fraction(2.5)", "0.5"},
    {"2.7.to_int()", "2"},
    {"1e30.to_int()", "!Integer overflow"},
    {"3.to_float()", "3.0"},
    {"is_nan(0.0 / 0.0)", "true"},
    {"exp(0.0)", "1.0"},
    {"ln(1.0)", "0.0"},
    {"log(100.0)", "2.0"},
    {"log(8.0, 2.0)", "3.0"},
    {"PI() > 3.14", "true"},
    {"255.to_hex()", "\"ff\""},
    {"8.to_octal()", "\"10\""},
    {"5.to_binary()", "\"101\""},
    {"(-1).to_hex()", "\"ffffffffffffffff\""},
    {"7.is_odd()", "true"},
    {"0.is_zero()", "true"},
    {"let r = range(0, 10, 5); type_of(r)", "\"range\""},
    {"(1..5).len()", "4"},
    {"(1..5).start", "1"},
    {"2.0 ** 3", "8.0"},
    {"7.5 % 2", "1.5"},
    {"0.1 + 0.2", "0.30000000000000004"},
    {"1.0e-7", "1e-7"},
    {"-0.0", "-0.0"},
    {"100000000000000.0", "100000000000000.0"},
};

TEST(Stdlib, Math) { check_cases(kMath); }

constexpr Case kFnPtrs[] = {
    {"fn f() { 1 } let p = Fn(\"f\"); [p.name, p.is_anonymous, type_of(p)]", "[\"f\", false, \"Fn\"]"},
    {"let p = |x| x; p.is_anonymous", "true"},
    {"fn f(a, b, c) { a + b + c } let p = Fn(\"f\").curry(1).curry(2); p.call(3)", "6"},
    {"fn f(x) { x } is_def_fn(\"f\", 1)", "true"},
    {"fn f(x) { x } is_def_fn(\"f\", 2)", "false"},
    {"let x = 1; is_def_var(\"x\")", "true"},
    {"is_def_var(\"nope\")", "false"},
    {"Fn(\"nope\").call()", "!Function not found: nope ()"},
    {"let p = Fn(\"to_upper\"); p.call(\"a\")", "\"A\""},
};

TEST(Stdlib, FunctionPointers) { check_cases(kFnPtrs); }

TEST(Stdlib, RawEngineHasNoLibrary) {
  Engine raw = Engine::new_raw();
  constexpr Case kCases[] = {
      {"1 + 2", "3"},
      {"\"ab\" + 1", "\"ab1\""},
      {"\"ab\".len()", "!Function not found: len (string)"},
      {"[1].map(|x| x)", "!Function not found: map (array, Fn)"},
  };
  check_cases(raw, kCases);
  Engine some = Engine::new_raw();
  some.register_packages(package::kBasicArray);
  EXPECT_EQ(testing::run_text(some, "[1, 2].len()"), "2");
  EXPECT_NE(testing::run_text(some, "\"ab\".len()").find("Function not found"), std::string::npos);
}

}  // namespace
}  // namespace tesmar::rhai

namespace tesmar::rhai {
namespace {

TEST(Stdlib, RangesAtTheEdgesOfTheIntegers) {
  constexpr testing::Case kCases[] = {
      {"(-9223372036854775807 - 1..9223372036854775807).len()", "9223372036854775807"},
      {"(0..=9223372036854775807).len()", "9223372036854775807"},
      {"\"abc\".sub_string(-9223372036854775807 - 1..=9223372036854775807)", "\"abc\""},
      {"[1, 2].extract(1..=9223372036854775807)", "[2]"},
      {"let n = 0; for i in 9223372036854775806..=9223372036854775807 { n += 1; } n", "2"},
      {"let n = 0; for i in range(9223372036854775800, 9223372036854775807, 5) { n += 1; } n", "2"},
  };
  testing::check_cases(kCases);
}

}  // namespace
}  // namespace tesmar::rhai
