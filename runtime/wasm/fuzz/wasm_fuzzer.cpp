// libFuzzer target: decode, validate and translate the input; when it is a valid module, instantiate it
// (imports satisfied by stand-ins of the right type) and call every exported function with zero
// arguments, all under a small fuel budget and tight store limits.
#include <cstddef>
#include <cstdint>
#include <span>

#include "wasm/runtime/runtime.hpp"

using namespace tesmar::wasm;

namespace {

Extern stand_in(Store& s, const Module& m, const Import& im) {
  switch (im.kind) {
    case ExternKind::Func: {
      const FuncType& t = m.types[im.type_index];
      return Extern{ExternKind::Func, s.create_host_func(t,
                                                         [](Store&, std::span<const uint64_t>,
                                                            std::span<uint64_t> results) -> std::expected<void, Error> {
                                                           for (uint64_t& r : results) r = 0;
                                                           return {};
                                                         })};
    }
    case ExternKind::Table:
      return Extern{ExternKind::Table, s.create_table(im.limits)};
    case ExternKind::Memory: {
      auto mem = s.create_memory(im.limits);
      return mem ? Extern{ExternKind::Memory, *mem} : Extern{ExternKind::Memory, nullptr};
    }
    case ExternKind::Global:
      return Extern{ExternKind::Global, s.create_global(im.global, 0)};
  }
  return {};
}

// One run: instantiate and call every function export; returns the fuel left after each step.
std::vector<uint64_t> run(const std::shared_ptr<const Module>& module) {
  std::vector<uint64_t> fuel_trace;
  StoreLimits limits;
  limits.max_call_depth = 500;
  limits.max_value_stack = 1 << 16;
  limits.max_memory_bytes = 16 << 20;
  limits.max_table_elements = 1 << 16;
  Store store(limits);
  store.set_fuel(100'000);
  const Module& m = *module;
  std::vector<Extern> imports;
  for (const Import& im : m.imports) imports.push_back(stand_in(store, m, im));
  auto inst = store.instantiate(module, imports);
  fuel_trace.push_back(store.fuel());
  if (!inst) {
    (void)message(inst.error());
    return fuel_trace;
  }
  for (const Export& e : m.exports) {
    if (e.kind != ExternKind::Func) continue;
    FuncInst* f = *(*inst)->func(e.name);
    std::vector<Value> args;
    for (ValType t : f->type.params) args.push_back(Value{t, 0});
    uint64_t before = store.fuel();
    auto r = store.call(f, args);
    if (!r) (void)message(r.error());
    // Fuel only goes down, and a trap never gives back more than its call was charged.
    if (store.fuel() > before) __builtin_trap();
    fuel_trace.push_back(store.fuel());
    if (store.fuel() == 0) break;
  }
  for (MemInst* mem : (*inst)->memories) {
    uint8_t probe[8];
    (void)store.read(mem, mem->size >= 8 ? mem->size - 8 : 0, probe);
  }
  return fuel_trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto module = compile(std::span(data, size));
  if (!module) {
    (void)message(module.error());
    return 0;
  }
  // The same module and inputs must always consume the same fuel.
  if (run(*module) != run(*module)) __builtin_trap();
  return 0;
}
