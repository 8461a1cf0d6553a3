// Stores, instances and calls: the part of the library a host uses after `compile`.
// A Store owns everything that instantiation creates (functions, tables, memories, globals, instances)
// and the fuel that every call on it consumes; handles into a store stay valid as long as the store.
// Instances are made from a compiled Module and the externs that satisfy its imports, in import order.
// Limits (call depth, value stack, memory and table size) protect the host from hostile modules.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wasm/decode/decode.hpp"
#include "wasm/module/module.hpp"

namespace tesmar::wasm {

struct Value {
  ValType type = ValType::I32;
  uint64_t bits = 0;

  static Value i32(int32_t v) { return {ValType::I32, uint32_t(v)}; }
  static Value i64(int64_t v) { return {ValType::I64, uint64_t(v)}; }
  static Value f32(float v);
  static Value f64(double v);
  int32_t as_i32() const { return int32_t(uint32_t(bits)); }
  int64_t as_i64() const { return int64_t(bits); }
  float as_f32() const;
  double as_f64() const;
  bool operator==(const Value&) const = default;
};

// "i32:7", "f64:1.5"
std::string to_string(const Value& v);

struct StoreLimits {
  uint32_t max_call_depth = 20000;                // nested wasm calls
  uint64_t max_value_stack = uint64_t(4) << 20;   // 64-bit slots for locals and operands of all frames
  uint64_t max_memory_bytes = uint64_t(1) << 30;  // per memory; memory.grow beyond it returns -1
  uint32_t max_table_elements = 1u << 20;         // per table
};

class Store;
struct Instance;

struct FuncInst;
struct TableInst;
struct MemInst;
struct GlobalInst;

// A host function reads its arguments and writes its results (as raw bits, in the order of its type).
// Returning an error makes the calling wasm code trap with that error.
using HostFunc =
    std::function<std::expected<void, Error>(Store&, std::span<const uint64_t> args, std::span<uint64_t> results)>;

struct Extern {
  ExternKind kind = ExternKind::Func;
  void* ptr = nullptr;  // FuncInst*, TableInst*, MemInst* or GlobalInst*, after kind

  FuncInst* func() const { return kind == ExternKind::Func ? static_cast<FuncInst*>(ptr) : nullptr; }
  TableInst* table() const { return kind == ExternKind::Table ? static_cast<TableInst*>(ptr) : nullptr; }
  MemInst* memory() const { return kind == ExternKind::Memory ? static_cast<MemInst*>(ptr) : nullptr; }
  GlobalInst* global() const { return kind == ExternKind::Global ? static_cast<GlobalInst*>(ptr) : nullptr; }
};

struct FuncInst {
  FuncType type;
  uint64_t type_key = 0;
  Instance* instance = nullptr;  // null for host functions
  const Code* code = nullptr;
  const uint64_t* body = nullptr;
  HostFunc host;
};

struct TableInst {
  Limits limits;
  std::vector<FuncInst*> elements;
};

// Linear memory. The bytes live in one malloc'd block that grows with realloc; `size` is the current size.
struct MemInst {
  Limits limits;
  uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t cap_bytes = 0;  // the store's memory limit when created

  MemInst() = default;
  MemInst(const MemInst&) = delete;
  MemInst& operator=(const MemInst&) = delete;
  ~MemInst();
  // Grows by `pages`; returns the old size in pages, or -1 when a maximum or the store's limit forbids it.
  int64_t grow(uint32_t pages);
  uint32_t pages() const { return uint32_t(size >> 16); }
};

struct GlobalInst {
  GlobalType type;
  uint64_t bits = 0;
};

struct Instance {
  std::shared_ptr<const Module> module;
  std::vector<FuncInst*> funcs;
  std::vector<TableInst*> tables;
  std::vector<MemInst*> memories;
  std::vector<GlobalInst*> globals;
  std::vector<bool> dropped_elems;
  std::vector<bool> dropped_datas;

  // Export lookups; an error when absent or of another kind.
  std::expected<Extern, Error> export_extern(std::string_view name) const;
  std::expected<FuncInst*, Error> func(std::string_view name) const;
  // Typed lookup: the export must be a function of exactly this type.
  std::expected<FuncInst*, Error> func(std::string_view name, const FuncType& type) const;
  std::expected<MemInst*, Error> memory(std::string_view name) const;
  std::expected<GlobalInst*, Error> global(std::string_view name) const;
  std::expected<TableInst*, Error> table(std::string_view name) const;
};

class Store {
 public:
  explicit Store(StoreLimits limits = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const StoreLimits& limits() const { return limits_; }

  // Fuel: every executed instruction consumes one unit; running out traps with "all fuel consumed".
  void set_fuel(uint64_t fuel) { fuel_ = fuel; }
  uint64_t fuel() const { return fuel_; }

  // Makes running code trap ("interrupted by the host") at its next straight-line run; callable from any
  // thread, for wall-clock deadlines (bulk memory operations and large frames cost one unit each).
  void interrupt() { interrupted_.store(true, std::memory_order_relaxed); }
  void clear_interrupt() { interrupted_.store(false, std::memory_order_relaxed); }
  const std::atomic<bool>& interrupted() const { return interrupted_; }

  // Instantiates `module` with `imports` (one per module import, in order): checks the imports, creates
  // the module's own tables, memories and globals, applies element and data segments, runs the start
  // function. A trap in the start function is an error; what the segments wrote before stays.
  std::expected<Instance*, Error> instantiate(std::shared_ptr<const Module> module, std::span<const Extern> imports);

  // Calls a function with arguments of its parameter types and returns its results.
  std::expected<std::vector<Value>, Error> call(FuncInst* f, std::span<const Value> args);

  FuncInst* create_host_func(FuncType type, HostFunc fn);
  TableInst* create_table(Limits limits);
  std::expected<MemInst*, Error> create_memory(Limits limits);
  GlobalInst* create_global(GlobalType type, uint64_t bits);

  // Bounds-checked copies out of and into linear memory.
  std::expected<void, Error> read(const MemInst* m, uint64_t offset, std::span<uint8_t> out) const;
  std::expected<void, Error> write(MemInst* m, uint64_t offset, std::span<const uint8_t> bytes);

  // Used by the interpreter.
  struct Frame {
    const uint64_t* ret_pc;
    size_t fp;  // index into the value stack
    FuncInst* func;
  };
  std::vector<uint64_t>& value_stack() { return stack_; }
  std::vector<Frame>& frames() { return frames_; }
  uint64_t& fuel_ref() { return fuel_; }
  size_t& stack_top() { return top_; }

 private:
  StoreLimits limits_;
  uint64_t fuel_ = 0;
  std::atomic<bool> interrupted_{false};
  std::deque<std::unique_ptr<FuncInst>> funcs_;
  std::deque<std::unique_ptr<TableInst>> tables_;
  std::deque<std::unique_ptr<MemInst>> memories_;
  std::deque<std::unique_ptr<GlobalInst>> globals_;
  std::deque<std::unique_ptr<Instance>> instances_;
  std::vector<uint64_t> stack_;
  size_t top_ = 0;  // first free slot of the value stack between calls
  std::vector<Frame> frames_;
};

// Reflection helpers over a compiled module.
const FuncType* import_func_type(const Module& m, const Import& im);
const FuncType* export_func_type(const Module& m, const Export& e);
// The declared minimum of an exported memory in bytes (0 for other exports).
uint64_t export_memory_min_bytes(const Module& m, const Export& e);

}  // namespace tesmar::wasm
