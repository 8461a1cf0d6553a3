// rhai-run FILE: compiles and runs one script with the full standard library and no
// limits, `print` going to standard output. Prints the value of the last statement as
// debug text, or the error with its position and exits 1. Used by the benchmarks.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "rhai/engine/engine.hpp"
#include "rhai/engine/json.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: rhai-run FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "rhai-run: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  std::string script = buf.str();

  tesmar::rhai::Engine engine;
  engine.limits().max_expr_depth = 0;
  engine.limits().max_function_expr_depth = 0;
  engine.on_print([](std::string_view s) { std::cout << s << '\n'; });
  engine.on_debug([](std::string_view s, std::string_view, tesmar::rhai::Position) { std::cerr << s << '\n'; });
  engine.register_fn(
      "parse_json", {tesmar::rhai::ParamSpec::of(tesmar::rhai::Type::String)},
      [](tesmar::rhai::CallContext&,
         std::span<tesmar::rhai::Value* const> a) -> std::expected<tesmar::rhai::Value, tesmar::rhai::EvalError> {
        auto v = tesmar::rhai::parse_json(a[0]->str());
        if (!v) return std::unexpected(tesmar::rhai::EvalError::runtime(tesmar::rhai::Value::string(v.error())));
        return std::move(*v);
      });
  auto ast = engine.compile(script);
  if (!ast) {
    std::cerr << argv[1] << ": " << tesmar::rhai::message(ast.error()) << '\n';
    return 1;
  }
  ast->set_source(argv[1]);
  auto r = engine.run(*ast);
  if (!r) {
    std::cerr << argv[1] << ": " << tesmar::rhai::message(r.error()) << '\n';
    return 1;
  }
  std::cout << tesmar::rhai::to_debug(*r) << '\n';
  return 0;
}
