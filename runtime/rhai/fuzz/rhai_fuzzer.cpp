// libFuzzer target: compile and run arbitrary script text under small limits (and read
// the same bytes as JSON).
// Any input must end in a value or an error, never in a crash, a leak or a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rhai/engine/engine.hpp"
#include "rhai/engine/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar::rhai;
  if (size > 4096) return 0;
  std::string_view script(reinterpret_cast<const char*>(data), size);
  // The same bytes as a JSON document.
  if (auto j = parse_json(script, 64)) (void)to_debug(*j);
  Engine engine;
  engine.limits().max_operations = 20000;
  engine.limits().max_string_size = 4096;
  engine.limits().max_array_size = 1024;
  engine.limits().max_map_size = 1024;
  engine.limits().max_expr_depth = 64;
  engine.limits().max_function_expr_depth = 32;
  auto ast = engine.compile(script);
  if (!ast) {
    (void)message(ast.error());
    return 0;
  }
  auto r = engine.run(*ast);
  if (r) {
    (void)to_debug(*r);
  } else {
    (void)message(r.error());
  }
  // Call every script function once with unit arguments as well.
  for (const auto& f : ast->functions()) {
    std::vector<Value> args(f.params.size());
    RunOptions opts;
    opts.eval_ast = false;
    auto c = engine.call_fn(*ast, f.name, std::move(args), opts);
    if (!c) (void)message(c.error());
  }
  return 0;
}
