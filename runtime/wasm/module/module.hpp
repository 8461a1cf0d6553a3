// The decoded and translated form of a WebAssembly module: its types, imports, exports, segments and
// the internal code of every function. A Module is immutable once `compile` (decode/decode.hpp) has
// made it, and may be shared by many stores and instances at once.
// Errors of every stage of the library (decoding, validation, linking, traps, host misuse) are values of
// `Error`, whose `message` is the text a host shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar::wasm {

enum class ValType : uint8_t { I32 = 0x7f, I64 = 0x7e, F32 = 0x7d, F64 = 0x7c, FuncRef = 0x70 };

std::string_view name(ValType t);

struct FuncType {
  std::vector<ValType> params;
  std::vector<ValType> results;
  bool operator==(const FuncType&) const = default;
};

// "(i32, i32) -> i64"
std::string to_string(const FuncType& t);

// A key equal for two types exactly when they are equal, as long as neither has more than 24 parameters
// and results in all; larger types get a key with the top bit set and must be compared in full.
uint64_t type_key(const FuncType& t);
inline bool same_type(uint64_t key_a, const FuncType& a, uint64_t key_b, const FuncType& b) {
  return key_a == key_b && (!(key_a >> 63) || a == b);
}

struct Limits {
  uint32_t min = 0;
  std::optional<uint32_t> max;
};

struct GlobalType {
  ValType type = ValType::I32;
  bool mutable_ = false;
};

enum class ExternKind : uint8_t { Func = 0, Table = 1, Memory = 2, Global = 3 };

std::string_view name(ExternKind k);

struct Import {
  std::string module;
  std::string name;
  ExternKind kind = ExternKind::Func;
  uint32_t type_index = 0;  // Func: index into Module::types
  Limits limits;            // Table, Memory
  GlobalType global;        // Global
};

struct Export {
  std::string name;
  ExternKind kind = ExternKind::Func;
  uint32_t index = 0;  // into the module's index space of that kind (imports first)
};

enum class ErrorKind : uint8_t {
  Malformed,    // the bytes are not a WebAssembly binary module
  Unsupported,  // a feature this interpreter does not run (SIMD, threads, ...)
  Invalid,      // the module does not validate
  Link,         // imports do not match, or an export is missing or of another type
  Instantiate,  // a segment does not fit, or a limit of the store is exceeded when instantiating
  Trap,         // execution trapped
  Usage,        // the host called the API wrongly (argument count or types, bounds of a memory access)
};

enum class TrapKind : uint8_t {
  None,
  Unreachable,
  DivideByZero,
  IntegerOverflow,
  InvalidConversion,
  MemoryOutOfBounds,
  TableOutOfBounds,
  IndirectCallTypeMismatch,
  UndefinedElement,
  UninitializedElement,
  CallStackExhausted,
  ValueStackExhausted,
  FuelExhausted,
  Interrupted,
  Host,
};

struct Error {
  ErrorKind kind = ErrorKind::Invalid;
  std::string detail;
  TrapKind trap = TrapKind::None;
  size_t offset = 0;  // byte offset in the module for Malformed / Invalid
};

// The text shown to users, e.g. "wasm trap: all fuel consumed".
std::string message(const Error& e);

// The text of a trap kind ("integer divide by zero").
std::string_view trap_text(TrapKind k);

// A constant that names this interpreter and the version of its internal code; hosts put it in cache keys.
std::string_view engine_version();

// Values of constant expressions (global initialisers, segment offsets).
struct ConstExpr {
  enum class Kind : uint8_t { Value, GlobalGet, RefFunc, RefNull } kind = Kind::Value;
  uint64_t bits = 0;   // Value: the value's bits
  uint32_t index = 0;  // GlobalGet: global index; RefFunc: function index
};

struct Global {
  GlobalType type;
  ConstExpr init;
};

struct ElemSegment {
  enum class Mode : uint8_t { Active, Passive, Declarative } mode = Mode::Active;
  uint32_t table = 0;
  ConstExpr offset;
  std::vector<ConstExpr> items;  // RefFunc or RefNull
};

struct DataSegment {
  bool active = true;
  uint32_t memory = 0;
  ConstExpr offset;
  std::vector<uint8_t> bytes;
};

// A function's translated body; see exec/ops.hpp for the encoding.
struct Code {
  uint32_t type_index = 0;
  uint32_t num_params = 0;
  uint32_t num_locals = 0;  // params included
  uint32_t num_results = 0;
  uint32_t max_stack = 0;  // highest operand-stack height above the locals
  uint32_t start = 0;      // offset in Module::code
};

struct Module {
  std::vector<FuncType> types;
  std::vector<uint64_t> type_keys;  // type_key of each entry of types
  std::vector<Import> imports;
  std::vector<uint32_t> func_types;      // type index of every function, imported first
  std::vector<Limits> tables;            // all tables, imported first
  std::vector<Limits> memories;          // all memories, imported first
  std::vector<GlobalType> global_types;  // all globals, imported first
  std::vector<Global> globals;           // defined globals only
  std::vector<Export> exports;
  std::optional<uint32_t> start;
  std::vector<ElemSegment> elems;
  std::vector<DataSegment> datas;
  uint32_t num_imported_funcs = 0;
  uint32_t num_imported_tables = 0;
  uint32_t num_imported_memories = 0;
  uint32_t num_imported_globals = 0;
  std::vector<Code> codes;     // defined functions only
  std::vector<uint64_t> code;  // the internal code of all defined functions
  // For every instruction that can trap or call, ordered by position: (position after its first word) << 32
  // | the number of instructions that follow it in its straight-line run. When a trap ends a run early,
  // the interpreter gives that many units of fuel back, so that exactly the executed instructions are paid.
  std::vector<uint64_t> trap_sites;

  // The instructions after the trapping or calling instruction whose first word ends at `after`.
  uint32_t unexecuted_after(size_t after) const;

  const FuncType& func_type(uint32_t func_index) const { return types[func_types[func_index]]; }
};

}  // namespace tesmar::wasm
