// Script helpers for the registry tests: every function but the method is a helper. Functions see no top-level variables.
let greeting = "hello";

fn add(a, b) { a + b }
private fn secret() { "from a private helper" }
fn "Custom".method() { 1 }
fn nothing() { }
fn closure() { |x| x }
fn boom() { throw "boom"; }
fn bad_json() { parse_json("{") }
fn spin() { loop { } }
fn make_atom() { atom("source.x", #{}) }
fn echo(v) { v }
fn kinds(a, b, c, d, e, f, g) { [type_of(a), type_of(b), type_of(c), type_of(d), type_of(e), type_of(f), type_of(g)] }
fn inner_boom() { boom() }
