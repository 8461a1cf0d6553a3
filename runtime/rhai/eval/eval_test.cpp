#include <gtest/gtest.h>

#include "rhai/test/test_support.hpp"

namespace tesmar::rhai {
namespace {

using testing::Case;
using testing::check_cases;

constexpr Case kLiterals[] = {
    {"42", "42"},
    {"0x1F", "31"},
    {"0o17", "15"},
    {"0b1010", "10"},
    {"1_000_000", "1000000"},
    {"1.5", "1.5"},
    {"1e3", "1000.0"},
    {"2.5e-3", "0.0025"},
    {"1e20", "1e20"},
    {"\"a\\tb\\n\"", "\"a\\tb\\n\""},
    {"\"line \\\n     continued\"", "\"line continued\""},
    {"'x'", "'x'"},
    {"'\\u0041'", "'A'"},
    {"true", "true"},
    {"()", "()"},
    {"[1, 2, 3,]", "[1, 2, 3]"},
    {"#{b: 1, a: \"x\",}", "#{\"a\": \"x\", \"b\": 1}"},
    {"let x = 5; `x = ${x}, twice ${x * 2}`", "\"x = 5, twice 10\""},
    {"`plain`", "\"plain\""},
    {"`a ${ #{k: 1}.k } b`", "\"a 1 b\""},
    {"#!/usr/bin/env rhai\n1 + 1", "2"},
    {"// comment\n/* block /* nested */ */ 7", "7"},
};

TEST(Eval, Literals) { check_cases(kLiterals); }

constexpr Case kOperators[] = {
    {"1 + 2 * 3", "7"},
    {"(1 + 2) * 3", "9"},
    {"2 ** 3 ** 2", "512"},
    {"1 << 2 + 1", "5"},  // shifts bind tighter than +
    {"1 + 2 << 1", "5"},
    {"6 | 1 == 7", "!Function not found: | (i64, bool)"},  // | binds looser than ==
    {"7 / 2", "3"},
    {"-7 / 2", "-3"},
    {"7 % 3", "1"},
    {"7.0 / 2", "3.5"},
    {"1 + 2.5", "3.5"},
    {"1 == 1.0", "true"},
    {"1 < 1.5", "true"},
    {"\"a\" < \"b\"", "true"},
    {"1 == \"1\"", "false"},
    {"1 != \"1\"", "true"},
    {"1 < \"1\"", "false"},
    {"\"a\" + 1", "\"a1\""},
    {"1 + \"a\"", "\"1a\""},
    {"'a' + 'b'", "\"ab\""},
    {"\"x\" + 'y'", "\"xy\""},
    {"[1] + [2, 3]", "[1, 2, 3]"},
    {"true && false || true", "true"},
    {"!true", "false"},
    {"-(-5)", "5"},
    {"5 & 3", "1"},
    {"5 ^ 3", "6"},
    {"-8 >> 1", "-4"},
    {"1 << -1", "0"},
    {"() ?? 5", "5"},
    {"3 ?? 5", "3"},
    {"2 in [1, 2]", "true"},
    {"\"b\" in \"abc\"", "true"},
    {"'z' in \"abc\"", "false"},
    {"\"k\" in #{k: 1}", "true"},
    {"3 in 1..3", "false"},
    {"3 in 1..=3", "true"},
    {"type_of(1..3)", "\"range\""},
    {"9223372036854775807 + 1", "!Addition overflow"},
    {"-9223372036854775807 - 2", "!Subtraction overflow"},
    {"4611686018427387904 * 2", "!Multiplication overflow"},
    {"1 / 0", "!Division by zero"},
    {"1 % 0", "!Modulo division by zero"},
    {"2 ** -1", "!negative power"},
    {"2 ** 63", "!Exponential overflow"},
    {"1 << 64", "!too many bits"},
    {"1.0 / 0", "inf"},
    {"true + 1", "!Function not found: + (bool, i64)"},
};

TEST(Eval, Operators) { check_cases(kOperators); }

constexpr Case kVariables[] = {
    {"let x = 1; x", "1"},
    {"let x = 1; { let x = 2; } x", "1"},
    {"let x = 1; let x = x + 1; x", "2"},
    {"let x; x", "()"},
    {"const X = 3; X * 2", "6"},
    {"const X = 3; X = 4;", "!Cannot assign to constant"},
    {"let x = 5; x += 2; x -= 1; x *= 3; x /= 2; x %= 5; x", "4"},
    {"let x = 2; x **= 3; x <<= 1; x >>= 2; x |= 1; x &= 7; x ^= 2; x", "7"},
    {"let s = \"a\"; s += \"b\"; s += 1; s", "\"ab1\""},
    {"let a = [1]; a += 2; a += [3, 4]; a", "[1, 2, 3, 4]"},
    {"y", "!Variable not found: y"},
    {"y = 1;", "!Variable not found: y"},
    {"let a = [1, 2]; let b = a; b.push(3); a", "[1, 2]"},
    {"let m = #{a: #{b: 1}}; m.a.b = 5; m.a.c = 6; m", "#{\"a\": #{\"b\": 5, \"c\": 6}}"},
    {"let a = [#{x: 1}]; a[0].x = 9; a", "[#{\"x\": 9}]"},
    {"let a = [1, 2, 3]; a[-1] = 7; a", "[1, 2, 7]"},
    {"let a = [1, 2, 3]; a[-1]", "3"},
    {"let a = [1, 2, 3]; a[3]", "!Array index 3 out of bounds"},
    {"let a = [[1, 2], [3]]; a[0][1] += 10; a", "[[1, 12], [3]]"},
    {"let m = #{}; m[\"k\"] = 1; m.k", "1"},
    {"let m = #{a: 1}; m.b", "()"},
    {"let m = #{a: 1}; m?.b?.c", "()"},
    {"let x = (); x?.b", "()"},
    {"let x = (); x?[0]", "()"},
    {"let s = \"héllo\"; s[1]", "'é'"},
    {"let s = \"abc\"; s[-1]", "'c'"},
    {"let s = \"abc\"; s[0] = 'X'; s", "\"Xbc\""},
    {"let s = \" hi \"; s.trim(); s", "\"hi\""},
    {"let m = #{list: []}; m.list.push(1); m.list.push(2); m", "#{\"list\": [1, 2]}"},
    {"let n = 0b101; n[0]", "true"},
};

TEST(Eval, Variables) { check_cases(kVariables); }

constexpr Case kControl[] = {
    {"if true { 1 } else { 2 }", "1"},
    {"if false { 1 }", "()"},
    {"let x = if 1 > 2 { \"a\" } else if 2 > 1 { \"b\" } else { \"c\" }; x", "\"b\""},
    {"if 1 { 2 }", "!Data type incorrect: i64 (expecting bool)"},
    {"let s = 0; for i in 0..5 { s += i; } s", "10"},
    {"let s = 0; for i in 0..=5 { s += i; } s", "15"},
    {"let s = 0; for i in range(0, 10, 3) { s += i; } s", "18"},
    {"let s = 0; for i in range(10, 0, -3) { s += i; } s", "22"},
    {"let s = []; for (x, i) in [\"a\", \"b\"] { s.push(`${i}${x}`); } s", "[\"0a\", \"1b\"]"},
    {"let s = \"\"; for c in \"abc\" { s = c + s; } s", "\"cba\""},
    {"let i = 0; while i < 10 { i += 1; if i == 5 { break; } } i", "5"},
    {"let i = 0; let n = 0; while i < 10 { i += 1; if i % 2 == 0 { continue; } n += 1; } n", "5"},
    {"let i = 0; loop { i += 1; if i > 3 { break i * 10; } }", "40"},
    {"let i = 0; do { i += 1; } while i < 3; i", "3"},
    {"let i = 0; do { i += 1; } until i >= 3; i", "3"},
    {"let x = loop { break; }; x", "()"},
    {"for x in #{a: 1} {}", "!For loop expects an iterable"},
    {"break;", "!not inside a loop"},
    {"let x = 3; switch x { 1 => \"one\", 2 | 3 => \"few\", _ => \"many\" }", "\"few\""},
    {"switch 7 { 0..5 => \"low\", 5..=10 => \"mid\", _ => \"high\" }", "\"mid\""},
    {"switch 4 { x if false => 1, 4 if true => 2, _ => 3 }", "!Variable not found: x"},
    {"switch 4 { 4 if false => 1, 4 => 2, _ => 3 }", "2"},
    {"switch \"b\" { \"a\" => 1, \"b\" => { let y = 2; y * 2 } }", "4"},
    {"switch 9 { 1 => 1 }", "()"},
    {"let r = { let a = 1; a + 1 }; r", "2"},
    {"fn f(x) { if x { return [1]; } [2] } [f(true), f(false)]", "[[1], [2]]"},
    {"let a = 0; if true { a = 1 } -1", "-1"},
    {"let n = 0; for i in 0..2 { n += 1 } (n)", "2"},
    {"let x = if true { 5 } else { 6 } + 1; x", "6"},
};

TEST(Eval, ControlFlow) { check_cases(kControl); }

constexpr Case kFunctions[] = {
    {"fn add(a, b) { a + b } add(1, 2)", "3"},
    {"later(2); fn later(x) { x * 10 }", "20"},
    {"fn f(x) { x } fn f(x, y) { x + y } f(1) + f(2, 3)", "6"},
    {"fn f() { return 5; 6 } f()", "5"},
    {"fn f() { return; } f()", "()"},
    {"fn fib(n) { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } } fib(15)", "610"},
    {"fn f(x) { x = 5; x } let y = 1; f(y); y", "1"},
    {"let x = 1; fn f() { x } f()", "!Variable not found: x"},
    {"fn inc() { this += 1; } let n = 5; n.inc(); n", "6"},
    {"fn get_a() { this.a } let m = #{a: 3}; m.get_a()", "3"},
    {"fn int.double() { this * 2 } 21.double()", "42"},
    {"fn int.double() { this * 2 } \"x\".double()", "!Function not found"},
    {"private fn p() { 1 } p()", "1"},
    {"fn f() { throw \"boom\"; } f()", "!Runtime error: boom"},
    {"fn f() { g() } fn g() { throw 1; } f()", "!in call to function 'g'"},
    {"fn f(a) { a } f()", "!Function not found: f ()"},
    {"fn f(a) { a } fn f(b) { b }", "!defined more than once"},
    {"fn r(n) { r(n + 1) } r(0)", "!Stack overflow"},
    {"fn f() { fn g() {} }", "!global level"},
    {"no_such(1, \"a\")", "!Function not found: no_such (i64, string)"},
    {"type_of(1)", "\"i64\""},
    {"type_of(1.0)", "\"f64\""},
    {"type_of(\"s\")", "\"string\""},
    {"type_of('c')", "\"char\""},
    {"type_of([])", "\"array\""},
    {"type_of(#{})", "\"map\""},
    {"type_of(())", "\"()\""},
    {"type_of(true)", "\"bool\""},
    {"type_of(|x| x)", "\"Fn\""},
    {"42.type_of()", "\"i64\""},
};

TEST(Eval, Functions) { check_cases(kFunctions); }

constexpr Case kClosures[] = {
    {"let f = |x| x * 2; f.call(4)", "8"},
    {"let f = |x| x * 2; f(4)", "8"},
    {"let f = |x, y| x + y; call(f, 1, 2)", "3"},
    {"let k = 10; let f = |x| x + k; f(1)", "11"},
    {"let k = 10; let f = |x| x + k; k = 20; f(1)", "21"},
    {"let n = 0; let inc = || n += 1; inc.call(); inc.call(); n", "2"},
    {"let fs = []; for i in 0..3 { fs.push(|| i); } fs.map(|f| f.call())", "[0, 1, 2]"},
    {"let a = 1; let f = || { let g = || a + 1; g.call() }; f.call()", "2"},
    {"fn add(a, b) { a + b } let f = Fn(\"add\"); f.call(1, 2)", "3"},
    {"fn add(a, b) { a + b } let f = Fn(\"add\").curry(10); f.call(5)", "15"},
    {"let obj = #{v: 1, bump: || this.v += 1}; obj.bump(); obj.v", "2"},
    {"[1, 2, 3].map(|x| x * x)", "[1, 4, 9]"},
    {"[1, 2, 3].map(|x, i| x * i)", "[0, 2, 6]"},
    {"fn sq(x) { x * x } [1, 2, 3].map(\"sq\")", "[1, 4, 9]"},
    {"fn sq(x) { x * x } [1, 2, 3].map(Fn(\"sq\"))", "[1, 4, 9]"},
    {"[1, 2, 3, 4].filter(|x| x % 2 == 0)", "[2, 4]"},
    {"[1, 2, 3].reduce(|acc, x| acc + x, 0)", "6"},
    {"[1, 2, 3].reduce(|acc, x| (acc ?? 0) + x)", "6"},
    {"[\"a\", \"b\"].reduce_rev(|acc, x| acc + x, \"\")", "\"ba\""},
    {"[1, 2, 3].some(|x| x > 2)", "true"},
    {"[1, 2, 3].all(|x| x > 2)", "false"},
    {"[1, 2, 3].none(|x| x > 5)", "true"},
    {"[1, 2, 3].find(|x| x > 1)", "2"},
    {"[1, 2, 3].find(|x| x > 5)", "()"},
    {"let a = [1, 2, 3, 4]; let r = a.retain(|x| x > 2); [a, r]", "[[3, 4], [1, 2]]"},
    {"let a = [1, 2, 3, 4]; let r = a.drain(|x| x > 2); [a, r]", "[[1, 2], [3, 4]]"},
    {"let a = [3, 1, 2]; a.sort(); a", "[1, 2, 3]"},
    {"let a = [3, 1, 2]; a.sort(|x, y| y - x); a", "[3, 2, 1]"},
    {"let a = [1, 1, 2, 2, 1]; a.dedup(); a", "[1, 2, 1]"},
    {"[5, 6, 7].index_of(|x| x == 6)", "1"},
    {"[5, 6, 7].index_of(7)", "2"},
    {"[1].map(|x| x.nope())", "!Function not found: nope (i64)"},
};

TEST(Eval, Closures) { check_cases(kClosures); }

constexpr Case kTryCatch[] = {
    {"try { throw 42; } catch (e) { e + 1 }", "43"},
    {"try { throw #{code: 7}; } catch (e) { e.code }", "7"},
    {"try { 1 / 0 } catch (e) { type_of(e) }", "\"map\""},
    {"try { 1 / 0 } catch (e) { e.message }", "\"Division by zero: 1 / 0\""},
    {"try { throw; } catch (e) { e }", "()"},
    {"try { 1 } catch { 2 }", "1"},
    {"try { throw 1; } catch { 2 }", "2"},
    {"fn f() { throw \"x\"; } try { f() } catch (e) { type_of(e) }", "\"map\""},
    {"fn r(n) { r(n + 1) } try { r(0) } catch { 1 }", "!Stack overflow"},
};

TEST(Eval, TryCatch) { check_cases(kTryCatch); }

}  // namespace
}  // namespace tesmar::rhai
