// wasm-run: instantiates a module without imports, calls one export with the given arguments and prints
// its results and the fuel consumed, or the trap (exit status 1). Used by the benchmarks and by hand.
//
//   wasm-run [--fuel N] FILE.wasm FUNCTION [ARGS...]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "wasm/runtime/runtime.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: wasm-run [--fuel N] FILE.wasm FUNCTION [ARGS...]\n");
  return 2;
}

bool parse_arg(const std::string& text, tesmar::wasm::ValType t, tesmar::wasm::Value& out) {
  using tesmar::wasm::ValType;
  using tesmar::wasm::Value;
  char* end = nullptr;
  errno = 0;
  switch (t) {
    case ValType::I32: {
      long long v = std::strtoll(text.c_str(), &end, 0);
      if (v < INT32_MIN || v > UINT32_MAX) return false;
      out = Value::i32(int32_t(uint32_t(v)));
      break;
    }
    case ValType::I64: {
      if (!text.empty() && text[0] == '-')
        out = Value::i64(std::strtoll(text.c_str(), &end, 0));
      else
        out = Value::i64(int64_t(std::strtoull(text.c_str(), &end, 0)));
      break;
    }
    case ValType::F32:
      out = Value::f32(std::strtof(text.c_str(), &end));
      break;
    case ValType::F64:
      out = Value::f64(std::strtod(text.c_str(), &end));
      break;
    default:
      return false;
  }
  return errno == 0 && end && *end == '\0' && !text.empty();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tesmar::wasm;
  std::vector<std::string> args(argv + 1, argv + argc);
  uint64_t fuel = UINT64_MAX;
  if (args.size() >= 2 && args[0] == "--fuel") {
    char* end = nullptr;
    fuel = std::strtoull(args[1].c_str(), &end, 10);
    if (!end || *end) return usage();
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 2) return usage();
  std::ifstream in(args[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "wasm-run: cannot read %s\n", args[0].c_str());
    return 1;
  }
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  auto module = compile(bytes);
  if (!module) {
    std::fprintf(stderr, "wasm-run: %s\n", message(module.error()).c_str());
    return 1;
  }
  Store store;
  store.set_fuel(fuel);
  auto inst = store.instantiate(*module, {});
  if (!inst) {
    std::fprintf(stderr, "wasm-run: %s\n", message(inst.error()).c_str());
    return 1;
  }
  auto func = (*inst)->func(args[1]);
  if (!func) {
    std::fprintf(stderr, "wasm-run: %s\n", message(func.error()).c_str());
    return 1;
  }
  const FuncType& type = (*func)->type;
  if (args.size() - 2 != type.params.size()) {
    std::fprintf(stderr, "wasm-run: %s has type %s\n", args[1].c_str(), to_string(type).c_str());
    return 2;
  }
  std::vector<Value> call_args;
  for (size_t i = 0; i < type.params.size(); ++i) {
    Value v;
    if (!parse_arg(args[2 + i], type.params[i], v)) {
      std::fprintf(stderr, "wasm-run: argument %zu is not a %s: %s\n", i + 1, std::string(name(type.params[i])).c_str(),
                   args[2 + i].c_str());
      return 2;
    }
    call_args.push_back(v);
  }
  uint64_t before = store.fuel();
  auto results = store.call(*func, call_args);
  uint64_t consumed = before - store.fuel();
  if (!results) {
    std::fprintf(stderr, "%s\nfuel consumed: %llu\n", message(results.error()).c_str(),
                 static_cast<unsigned long long>(consumed));
    return 1;
  }
  for (const Value& v : *results) std::printf("%s\n", to_string(v).c_str());
  std::printf("fuel consumed: %llu\n", static_cast<unsigned long long>(consumed));
  return 0;
}
