// The internal code that function bodies are translated into, and that exec/interpreter.cpp runs.
// Code is a sequence of 64-bit words. The first word of an instruction holds the operation in its low 16
// bits, a small operand in bits 16..31 and the main operand in bits 32..63; some operations take one or
// more following words. Branch targets are word offsets into Module::code, resolved at translation, and
// every straight-line run of WebAssembly instructions starts with one Fuel word that charges all of them.
#pragma once

#include <cstdint>

namespace tesmar::wasm::exec {

// Numeric operations without immediates, loads, stores, memory.size/grow and the constants keep their
// WebAssembly opcode (0x28..0xc4). Operations of the 0xfc prefix are 0x100 + their sub-opcode.
enum Op : uint16_t {
  kI32Load = 0x28,
  kI64Load = 0x29,
  kF32Load = 0x2a,
  kF64Load = 0x2b,
  kI32Load8S = 0x2c,
  kI32Load8U = 0x2d,
  kI32Load16S = 0x2e,
  kI32Load16U = 0x2f,
  kI64Load8S = 0x30,
  kI64Load8U = 0x31,
  kI64Load16S = 0x32,
  kI64Load16U = 0x33,
  kI64Load32S = 0x34,
  kI64Load32U = 0x35,
  kI32Store = 0x36,
  kI64Store = 0x37,
  kF32Store = 0x38,
  kF64Store = 0x39,
  kI32Store8 = 0x3a,
  kI32Store16 = 0x3b,
  kI64Store8 = 0x3c,
  kI64Store16 = 0x3d,
  kI64Store32 = 0x3e,
  kMemorySize = 0x3f,
  kMemoryGrow = 0x40,
  kI32Const = 0x41,  // value in the main operand
  kI64Const = 0x42,  // value in the next word
  kF32Const = 0x43,  // bits in the main operand
  kF64Const = 0x44,  // bits in the next word
  // 0x45 .. 0xc4: numeric operations
  kSatBase = 0x100,     // 0x100 .. 0x107: saturating float-to-int conversions
  kMemoryInit = 0x108,  // main: data segment
  kDataDrop = 0x109,    // main: data segment
  kMemoryCopy = 0x10a,
  kMemoryFill = 0x10b,
  kTableInit = 0x10c,  // main: element segment; small: table
  kElemDrop = 0x10d,   // main: element segment
  kTableCopy = 0x10e,  // main: destination table; small: source table

  kFuel = 0x200,  // main: number of WebAssembly instructions in the run that starts here
  kUnreachable,
  kJump,          // main: target
  kJumpIfZero,    // main: target; pops the condition
  kBrIf,          // main: target; pops the condition (no values to move)
  kBr,            // main: target; next word: height << 32 | arity (moves arity values down to height)
  kBrIfMove,      // like kBr, taken when the popped condition is not zero
  kBrTable,       // main: number of labels n; then n + 1 pairs (target, height << 32 | arity)
  kReturn,        // main: number of results
  kCall,          // main: function index
  kCallIndirect,  // main: type index; small: table index
  kDrop,
  kSelect,
  kLocalGet,  // main: local index
  kLocalSet,
  kLocalTee,
  kGlobalGet,  // main: global index
  kGlobalSet,

  // Fused forms, made by the translator from adjacent instructions of one straight-line run. For an i32
  // binary operation or comparison `op` (0x46 .. 0x78), index = op - 0x45.
  kImmBase = 0x300,         // i32.const c; op          main: c
  kLocalBase = 0x340,       // local.get x; op          main: x
  kBrCmpBase = 0x380,       // cmp; br_if (no values moved), cmp in 0x45 .. 0x4f     main: target
  kBrCmpImmBase = 0x390,    // i32.const c; cmp; br_if  main: target; next word: c
  kLoadLocalBase = 0x3a0,   // local.get x; load (0x28 .. 0x35, index op - 0x28)   main: offset; small: x
  kBrCmpLocalBase = 0x3b0,  // local.get x; cmp; br_if  main: target; small: x
  kOpCount = 0x3c0
};

// The i32 operations that have fused forms: comparisons and the binary operations that cannot trap.
constexpr bool fusable_i32_binop(uint8_t op) {
  return (op >= 0x46 && op <= 0x4f) || (op >= 0x6a && op <= 0x6c) || (op >= 0x71 && op <= 0x78);
}

constexpr uint64_t word(uint16_t op, uint32_t main = 0, uint16_t small = 0) {
  return uint64_t(op) | (uint64_t(small) << 16) | (uint64_t(main) << 32);
}
constexpr uint16_t op_of(uint64_t w) { return uint16_t(w); }
constexpr uint16_t small_of(uint64_t w) { return uint16_t(w >> 16); }
constexpr uint32_t main_of(uint64_t w) { return uint32_t(w >> 32); }

}  // namespace tesmar::wasm::exec
