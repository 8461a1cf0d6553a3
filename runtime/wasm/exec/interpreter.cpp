#include "wasm/exec/interpreter.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "wasm/exec/ops.hpp"

namespace tesmar::wasm::exec {
namespace {

inline float f32_of(uint64_t v) { return std::bit_cast<float>(uint32_t(v)); }
inline double f64_of(uint64_t v) { return std::bit_cast<double>(v); }
inline uint64_t bits_of(float f) { return std::bit_cast<uint32_t>(f); }
inline uint64_t bits_of(double d) { return std::bit_cast<uint64_t>(d); }

template <typename F>
inline F wasm_min(F a, F b) {
  if (a != a || b != b) return a + b;
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
template <typename F>
inline F wasm_max(F a, F b) {
  if (a != a || b != b) return a + b;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// Rounding that turns a signalling NaN into a quiet one, as WebAssembly requires of every float result.
template <typename F, typename R>
inline F quiet_round(F x, R round) {
  if (x != x) return x + x;
  return round(x);
}

// Truncation with range checks; `lo` and `hi` are the exclusive bounds of values that fit.
template <typename I, typename F>
inline bool trunc_checked(F x, double lo, double hi, I& out, TrapKind& trap) {
  if (x != x) {
    trap = TrapKind::InvalidConversion;
    return false;
  }
  double d = double(x);
  if (!(d > lo && d < hi)) {
    trap = TrapKind::IntegerOverflow;
    return false;
  }
  out = I(x);
  return true;
}

template <typename I, typename F>
inline I trunc_sat(F x) {
  if (x != x) return 0;
  constexpr double lo = double(std::numeric_limits<I>::min());
  // 2^bits for unsigned, 2^(bits-1) for signed: the first value that does not fit.
  constexpr double hi =
      std::is_signed_v<I> ? -double(std::numeric_limits<I>::min()) * 1.0 : double(std::numeric_limits<I>::max()) + 1.0;
  double d = double(x);
  if (d <= lo) return std::numeric_limits<I>::min();
  if (d >= hi) return std::numeric_limits<I>::max();
  return I(x);
}

constexpr size_t kInitialStack = 1 << 14;

// The loads as X(opcode, type in memory, conversion of the loaded v to a stack slot).
#define LOADS(X)                                   \
  X(0x28, uint32_t, uint64_t(v))                   \
  X(0x29, uint64_t, v)                             \
  X(0x2a, uint32_t, uint64_t(v))                   \
  X(0x2b, uint64_t, v)                             \
  X(0x2c, int8_t, uint64_t(uint32_t(int32_t(v))))  \
  X(0x2d, uint8_t, uint64_t(v))                    \
  X(0x2e, int16_t, uint64_t(uint32_t(int32_t(v)))) \
  X(0x2f, uint16_t, uint64_t(v))                   \
  X(0x30, int8_t, uint64_t(int64_t(v)))            \
  X(0x31, uint8_t, uint64_t(v))                    \
  X(0x32, int16_t, uint64_t(int64_t(v)))           \
  X(0x33, uint16_t, uint64_t(v))                   \
  X(0x34, int32_t, uint64_t(int64_t(v)))           \
  X(0x35, uint32_t, uint64_t(v))

// The fusable i32 operations (see ops.hpp) as X(opcode, expression of uint32_t a and b).
#define I32_COMPARES(X)             \
  X(0x46, a == b)                   \
  X(0x47, a != b)                   \
  X(0x48, int32_t(a) < int32_t(b))  \
  X(0x49, a < b)                    \
  X(0x4a, int32_t(a) > int32_t(b))  \
  X(0x4b, a > b)                    \
  X(0x4c, int32_t(a) <= int32_t(b)) \
  X(0x4d, a <= b)                   \
  X(0x4e, int32_t(a) >= int32_t(b)) \
  X(0x4f, a >= b)
#define I32_BINOPS(X)                       \
  I32_COMPARES(X)                           \
  X(0x6a, a + b)                            \
  X(0x6b, a - b)                            \
  X(0x6c, a* b)                             \
  X(0x71, a& b)                             \
  X(0x72, a | b)                            \
  X(0x73, a ^ b)                            \
  X(0x74, a << (b & 31))                    \
  X(0x75, uint32_t(int32_t(a) >> (b & 31))) \
  X(0x76, a >> (b & 31))                    \
  X(0x77, std::rotl(a, int(b & 31)))        \
  X(0x78, std::rotr(a, int(b & 31)))

// Calls a host function whose arguments are at value_stack()[args_index ..] and leaves its results there.
// The arguments are copied out first, so that a host re-entering the store cannot disturb them.
bool call_host(Store& s, FuncInst* f, size_t args_index, Error& error) {
  std::vector<uint64_t>& stack = s.value_stack();
  size_t np = f->type.params.size(), nr = f->type.results.size();
  std::vector<uint64_t> args(stack.begin() + ptrdiff_t(args_index), stack.begin() + ptrdiff_t(args_index + np));
  std::vector<uint64_t> results(nr);
  s.stack_top() = args_index;
  auto r = f->host(s, args, results);
  if (!r) {
    error = r.error();
    if (error.kind != ErrorKind::Trap) error = Error{ErrorKind::Trap, message(r.error()), TrapKind::Host, 0};
    return false;
  }
  if (stack.size() < args_index + nr) stack.resize(args_index + nr);
  std::copy(results.begin(), results.end(), stack.begin() + ptrdiff_t(args_index));
  return true;
}

}  // namespace

std::expected<void, Error> invoke(Store& s, FuncInst* entry, size_t base) {
  // The dispatch table holds addresses of labels of this function, so it is filled here, once per process;
  // stores on several threads may enter at the same time.
  static void* labels[kOpCount];
  static std::atomic<bool> labels_ready{false};
  if (!labels_ready.load(std::memory_order_acquire)) {
    static std::mutex labels_mutex;
    std::lock_guard<std::mutex> lock(labels_mutex);
    if (!labels_ready.load(std::memory_order_relaxed)) {
      for (auto& l : labels) l = &&L_bad;
#define LABEL(op, name) labels[op] = &&name;
#include "wasm/exec/labels.inc"
#define FUSED_LABELS(op, expr)                   \
  labels[kImmBase + (op - 0x45)] = &&L_imm_##op; \
  labels[kLocalBase + (op - 0x45)] = &&L_loc_##op;
      I32_BINOPS(FUSED_LABELS)
#define BR_LABELS(op, expr) labels[kBrCmpBase + (op - 0x45)] = &&L_brc_##op;
      I32_COMPARES(BR_LABELS)
      labels[kBrCmpBase] = &&L_brc_eqz;
#define BRI_LABELS(op, expr)                          \
  labels[kBrCmpImmBase + (op - 0x45)] = &&L_bri_##op; \
  labels[kBrCmpLocalBase + (op - 0x45)] = &&L_brl_##op;
      I32_COMPARES(BRI_LABELS)
#define LOAD_LABELS(op, T, CONV) labels[kLoadLocalBase + (op - 0x28)] = &&L_ldl_##op;
      LOADS(LOAD_LABELS)
#undef LOAD_LABELS
#undef FUSED_LABELS
#undef BR_LABELS
#undef BRI_LABELS
#undef LABEL
      labels_ready.store(true, std::memory_order_release);
    }
  }

  std::vector<uint64_t>& stack = s.value_stack();
  std::vector<Store::Frame>& frames = s.frames();
  const StoreLimits& lim = s.limits();
  const size_t base_depth = frames.size();
  const std::atomic<bool>& interrupted = s.interrupted();
  uint64_t fuel = s.fuel_ref();
  TrapKind trap = TrapKind::None;
  std::string trap_detail;
  Error host_error;
  bool host_failed = false;

  uint64_t* st = stack.data();
  uint64_t* sp = st + base;
  uint64_t* fp = sp;
  const uint64_t* pc = nullptr;
  const uint64_t* cb = nullptr;  // start of the module's code: branch targets are offsets from it
  FuncInst* cur = nullptr;
  Instance* inst = nullptr;
  MemInst* mem = nullptr;
  uint8_t* mb = nullptr;
  uint64_t ms = 0;
  FuncInst* callee = entry;
  uint64_t w = 0;

#define RELOAD_MEM()               \
  do {                             \
    if (!inst->memories.empty()) { \
      mem = inst->memories[0];     \
      mb = mem->data;              \
      ms = mem->size;              \
    } else {                       \
      mem = nullptr;               \
      mb = nullptr;                \
      ms = 0;                      \
    }                              \
  } while (0)
#define NEXT()                 \
  do {                         \
    w = *pc++;                 \
    goto* labels[uint16_t(w)]; \
  } while (0)
#define TRAP(kind) \
  do {             \
    trap = (kind); \
    goto L_trap;   \
  } while (0)
#define IMM main_of(w)

  // The entry call: arguments are already on the stack at `base`.
  sp = st + base + entry->type.params.size();
  goto L_do_call;

L_do_call : {
  FuncInst* f = callee;
  if (!f->instance) {
    size_t args_index = size_t(sp - st) - f->type.params.size();
    size_t fp_index = size_t(fp - st);
    s.fuel_ref() = fuel;
    bool ok = call_host(s, f, args_index, host_error);
    fuel = s.fuel_ref();
    st = stack.data();
    fp = st + fp_index;
    if (!ok) {
      host_failed = true;
      goto L_trap;
    }
    sp = st + args_index + f->type.results.size();
    if (frames.size() == base_depth) goto L_done;
    if (inst) RELOAD_MEM();
    NEXT();
  }
  const Code* c = f->code;
  if (frames.size() >= lim.max_call_depth) TRAP(TrapKind::CallStackExhausted);
  uint64_t* nfp = sp - c->num_params;
  size_t need = size_t(nfp - st) + c->num_locals + c->max_stack + 2;
  if (need > stack.size()) {
    if (need > lim.max_value_stack) TRAP(TrapKind::ValueStackExhausted);
    size_t sp_i = size_t(sp - st), fp_i = size_t(fp - st), nfp_i = size_t(nfp - st);
    size_t grown = std::max<size_t>({need, stack.size() * 2, kInitialStack});
    stack.resize(std::min<size_t>(grown, lim.max_value_stack));
    st = stack.data();
    sp = st + sp_i;
    fp = st + fp_i;
    nfp = st + nfp_i;
  }
  frames.push_back(Store::Frame{pc, size_t(fp - st), cur});
  fp = nfp;
  sp = fp + c->num_locals;
  for (uint64_t* l = fp + c->num_params; l < sp; ++l) *l = 0;
  pc = f->body;
  cb = f->body - c->start;
  cur = f;
  if (f->instance != inst) {
    inst = f->instance;
    RELOAD_MEM();
  }
  NEXT();
}

L_kFuel:
  if (fuel < IMM) {
    fuel = 0;
    TRAP(TrapKind::FuelExhausted);
  }
  if (interrupted.load(std::memory_order_relaxed)) TRAP(TrapKind::Interrupted);
  fuel -= IMM;
  NEXT();

L_kUnreachable:
  TRAP(TrapKind::Unreachable);

L_kJump:
  pc = cb + IMM;
  NEXT();
L_kJumpIfZero:
  if (uint32_t(*--sp) == 0) pc = cb + IMM;
  NEXT();
L_kBrIf:
  if (uint32_t(*--sp) != 0) pc = cb + IMM;
  NEXT();
L_kBr : {
  uint64_t hw = *pc;
  uint32_t arity = uint32_t(hw);
  uint64_t* dst = fp + (hw >> 32);
  std::memmove(dst, sp - arity, arity * sizeof(uint64_t));
  sp = dst + arity;
  pc = cb + IMM;
  NEXT();
}
L_kBrIfMove:
  if (uint32_t(*--sp) != 0) goto L_kBr;
  ++pc;
  NEXT();
L_kBrTable : {
  uint32_t i = uint32_t(*--sp);
  uint32_t n = IMM;
  if (i > n) i = n;
  const uint64_t* e = pc + 2 * i;
  uint64_t hw = e[1];
  uint32_t arity = uint32_t(hw);
  uint64_t* dst = fp + (hw >> 32);
  std::memmove(dst, sp - arity, arity * sizeof(uint64_t));
  sp = dst + arity;
  pc = cb + main_of(e[0]);
  NEXT();
}
L_kReturn : {
  uint32_t n = IMM;
  if (n == 1)
    fp[0] = sp[-1];
  else
    std::memmove(fp, sp - n, n * sizeof(uint64_t));
  sp = fp + n;
  Store::Frame fr = frames.back();
  frames.pop_back();
  if (frames.size() == base_depth) goto L_done;
  pc = fr.ret_pc;
  fp = st + fr.fp;
  cur = fr.func;
  cb = cur->body - cur->code->start;
  inst = cur->instance;
  RELOAD_MEM();
  NEXT();
}
L_kCall:
  callee = inst->funcs[IMM];
  goto L_do_call;
L_kCallIndirect : {
  uint32_t i = uint32_t(*--sp);
  TableInst* t = inst->tables[small_of(w)];
  if (i >= t->elements.size()) TRAP(TrapKind::UndefinedElement);
  FuncInst* f = t->elements[i];
  if (!f) TRAP(TrapKind::UninitializedElement);
  const Module& m = *inst->module;
  if (!same_type(f->type_key, f->type, m.type_keys[IMM], m.types[IMM])) TRAP(TrapKind::IndirectCallTypeMismatch);
  callee = f;
  goto L_do_call;
}
L_kDrop:
  --sp;
  NEXT();
L_kSelect : {
  uint32_t c = uint32_t(sp[-1]);
  sp -= 2;
  if (!c) sp[-1] = sp[0];
  NEXT();
}
L_kLocalGet:
  *sp++ = fp[IMM];
  NEXT();
L_kLocalSet:
  fp[IMM] = *--sp;
  NEXT();
L_kLocalTee:
  fp[IMM] = sp[-1];
  NEXT();
L_kGlobalGet:
  *sp++ = inst->globals[IMM]->bits;
  NEXT();
L_kGlobalSet:
  inst->globals[IMM]->bits = *--sp;
  NEXT();

  // Memory access: the effective address is a 33-bit sum, checked against the size before the access.
#define LOAD(T, CONV)                                           \
  {                                                             \
    uint64_t ea = uint64_t(uint32_t(sp[-1])) + IMM;             \
    if (ea + sizeof(T) > ms) TRAP(TrapKind::MemoryOutOfBounds); \
    T v;                                                        \
    std::memcpy(&v, mb + ea, sizeof(T));                        \
    sp[-1] = CONV;                                              \
    NEXT();                                                     \
  }
#define STORE(T, VAL)                                           \
  {                                                             \
    uint64_t ea = uint64_t(uint32_t(sp[-2])) + IMM;             \
    if (ea + sizeof(T) > ms) TRAP(TrapKind::MemoryOutOfBounds); \
    T v = T(VAL);                                               \
    std::memcpy(mb + ea, &v, sizeof(T));                        \
    sp -= 2;                                                    \
    NEXT();                                                     \
  }
#define LOAD_HANDLERS(op, T, CONV) L_load_##op : LOAD(T, CONV)
  LOADS(LOAD_HANDLERS)
#undef LOAD_HANDLERS
  // The same with the address read from a local.
#define LOAD_LOCAL_HANDLERS(op, T, CONV)                        \
  L_ldl_##op : {                                                \
    uint64_t ea = uint64_t(uint32_t(fp[small_of(w)])) + IMM;    \
    if (ea + sizeof(T) > ms) TRAP(TrapKind::MemoryOutOfBounds); \
    T v;                                                        \
    std::memcpy(&v, mb + ea, sizeof(T));                        \
    *sp++ = CONV;                                               \
    NEXT();                                                     \
  }
  LOADS(LOAD_LOCAL_HANDLERS)
#undef LOAD_LOCAL_HANDLERS
L_kI32Store:
  STORE(uint32_t, sp[-1])
L_kI64Store:
  STORE(uint64_t, sp[-1])
L_kF32Store:
  STORE(uint32_t, sp[-1])
L_kF64Store:
  STORE(uint64_t, sp[-1])
L_kI32Store8:
  STORE(uint8_t, sp[-1])
L_kI32Store16:
  STORE(uint16_t, sp[-1])
L_kI64Store8:
  STORE(uint8_t, sp[-1])
L_kI64Store16:
  STORE(uint16_t, sp[-1])
L_kI64Store32:
  STORE(uint32_t, sp[-1])
#undef LOAD
#undef STORE

L_kMemorySize:
  *sp++ = uint64_t(ms >> 16);
  NEXT();
L_kMemoryGrow : {
  int64_t r = mem->grow(uint32_t(sp[-1]));
  sp[-1] = uint64_t(uint32_t(int32_t(r)));
  RELOAD_MEM();
  NEXT();
}
L_kI32Const:
  *sp++ = IMM;
  NEXT();
L_kI64Const:
  *sp++ = *pc++;
  NEXT();
L_kF32Const:
  *sp++ = IMM;
  NEXT();
L_kF64Const:
  *sp++ = *pc++;
  NEXT();

#define U32A uint32_t(sp[-2])
#define U32B uint32_t(sp[-1])
#define I32A int32_t(uint32_t(sp[-2]))
#define I32B int32_t(uint32_t(sp[-1]))
#define U64A sp[-2]
#define U64B sp[-1]
#define I64A int64_t(sp[-2])
#define I64B int64_t(sp[-1])
#define F32A f32_of(sp[-2])
#define F32B f32_of(sp[-1])
#define F64A f64_of(sp[-2])
#define F64B f64_of(sp[-1])
#define BIN(expr)         \
  {                       \
    uint64_t r_ = (expr); \
    --sp;                 \
    sp[-1] = r_;          \
    NEXT();               \
  }
#define UN(expr)     \
  {                  \
    sp[-1] = (expr); \
    NEXT();          \
  }
#define B(x) uint64_t((x) ? 1 : 0)

L_0x45:
  UN(B(U32B == 0))
L_0x46:
  BIN(B(U32A == U32B))
L_0x47:
  BIN(B(U32A != U32B))
L_0x48:
  BIN(B(I32A < I32B))
L_0x49:
  BIN(B(U32A < U32B))
L_0x4a:
  BIN(B(I32A > I32B))
L_0x4b:
  BIN(B(U32A > U32B))
L_0x4c:
  BIN(B(I32A <= I32B))
L_0x4d:
  BIN(B(U32A <= U32B))
L_0x4e:
  BIN(B(I32A >= I32B))
L_0x4f:
  BIN(B(U32A >= U32B))
L_0x50:
  UN(B(U64B == 0))
L_0x51:
  BIN(B(U64A == U64B))
L_0x52:
  BIN(B(U64A != U64B))
L_0x53:
  BIN(B(I64A < I64B))
L_0x54:
  BIN(B(U64A < U64B))
L_0x55:
  BIN(B(I64A > I64B))
L_0x56:
  BIN(B(U64A > U64B))
L_0x57:
  BIN(B(I64A <= I64B))
L_0x58:
  BIN(B(U64A <= U64B))
L_0x59:
  BIN(B(I64A >= I64B))
L_0x5a:
  BIN(B(U64A >= U64B))
L_0x5b:
  BIN(B(F32A == F32B))
L_0x5c:
  BIN(B(F32A != F32B))
L_0x5d:
  BIN(B(F32A < F32B))
L_0x5e:
  BIN(B(F32A > F32B))
L_0x5f:
  BIN(B(F32A <= F32B))
L_0x60:
  BIN(B(F32A >= F32B))
L_0x61:
  BIN(B(F64A == F64B))
L_0x62:
  BIN(B(F64A != F64B))
L_0x63:
  BIN(B(F64A < F64B))
L_0x64:
  BIN(B(F64A > F64B))
L_0x65:
  BIN(B(F64A <= F64B))
L_0x66:
  BIN(B(F64A >= F64B))
L_0x67:
  UN(uint64_t(std::countl_zero(U32B)))
L_0x68:
  UN(uint64_t(std::countr_zero(U32B)))
L_0x69:
  UN(uint64_t(std::popcount(U32B)))
L_0x6a:
  BIN(uint32_t(U32A + U32B))
L_0x6b:
  BIN(uint32_t(U32A - U32B))
L_0x6c:
  BIN(uint32_t(U32A * U32B))
L_0x6d:
  if (U32B == 0) TRAP(TrapKind::DivideByZero);
  if (I32A == std::numeric_limits<int32_t>::min() && I32B == -1) TRAP(TrapKind::IntegerOverflow);
  BIN(uint32_t(I32A / I32B))
L_0x6e:
  if (U32B == 0) TRAP(TrapKind::DivideByZero);
  BIN(uint32_t(U32A / U32B))
L_0x6f:
  if (U32B == 0) TRAP(TrapKind::DivideByZero);
  BIN(I32B == -1 ? 0 : uint32_t(I32A % I32B))
L_0x70:
  if (U32B == 0) TRAP(TrapKind::DivideByZero);
  BIN(uint32_t(U32A % U32B))
L_0x71:
  BIN(uint32_t(U32A & U32B))
L_0x72:
  BIN(uint32_t(U32A | U32B))
L_0x73:
  BIN(uint32_t(U32A ^ U32B))
L_0x74:
  BIN(uint32_t(U32A << (U32B & 31)))
L_0x75:
  BIN(uint32_t(I32A >> (U32B & 31)))
L_0x76:
  BIN(uint32_t(U32A >> (U32B & 31)))
L_0x77:
  BIN(uint32_t(std::rotl(U32A, int(U32B & 31))))
L_0x78:
  BIN(uint32_t(std::rotr(U32A, int(U32B & 31))))
L_0x79:
  UN(uint64_t(std::countl_zero(U64B)))
L_0x7a:
  UN(uint64_t(std::countr_zero(U64B)))
L_0x7b:
  UN(uint64_t(std::popcount(U64B)))
L_0x7c:
  BIN(U64A + U64B)
L_0x7d:
  BIN(U64A - U64B)
L_0x7e:
  BIN(U64A * U64B)
L_0x7f:
  if (U64B == 0) TRAP(TrapKind::DivideByZero);
  if (I64A == std::numeric_limits<int64_t>::min() && I64B == -1) TRAP(TrapKind::IntegerOverflow);
  BIN(uint64_t(I64A / I64B))
L_0x80:
  if (U64B == 0) TRAP(TrapKind::DivideByZero);
  BIN(U64A / U64B)
L_0x81:
  if (U64B == 0) TRAP(TrapKind::DivideByZero);
  BIN(I64B == -1 ? 0 : uint64_t(I64A % I64B))
L_0x82:
  if (U64B == 0) TRAP(TrapKind::DivideByZero);
  BIN(U64A % U64B)
L_0x83:
  BIN(U64A & U64B)
L_0x84:
  BIN(U64A | U64B)
L_0x85:
  BIN(U64A ^ U64B)
L_0x86:
  BIN(U64A << (U64B & 63))
L_0x87:
  BIN(uint64_t(I64A >> (U64B & 63)))
L_0x88:
  BIN(U64A >> (U64B & 63))
L_0x89:
  BIN(std::rotl(U64A, int(U64B & 63)))
L_0x8a:
  BIN(std::rotr(U64A, int(U64B & 63)))
L_0x8b:
  UN(uint64_t(U32B & 0x7fffffffu))
L_0x8c:
  UN(uint64_t(U32B ^ 0x80000000u))
L_0x8d:
  UN(bits_of(quiet_round(F32B, [](float x) { return std::ceil(x); })))
L_0x8e:
  UN(bits_of(quiet_round(F32B, [](float x) { return std::floor(x); })))
L_0x8f:
  UN(bits_of(quiet_round(F32B, [](float x) { return std::trunc(x); })))
L_0x90:
  UN(bits_of(quiet_round(F32B, [](float x) { return std::nearbyint(x); })))
L_0x91:
  UN(bits_of(std::sqrt(F32B)))
L_0x92:
  BIN(bits_of(F32A + F32B))
L_0x93:
  BIN(bits_of(F32A - F32B))
L_0x94:
  BIN(bits_of(F32A * F32B))
L_0x95:
  BIN(bits_of(F32A / F32B))
L_0x96:
  BIN(bits_of(wasm_min(F32A, F32B)))
L_0x97:
  BIN(bits_of(wasm_max(F32A, F32B)))
L_0x98:
  BIN(uint64_t((U32A & 0x7fffffffu) | (U32B & 0x80000000u)))
L_0x99:
  UN(U64B & 0x7fffffffffffffffull)
L_0x9a:
  UN(U64B ^ 0x8000000000000000ull)
L_0x9b:
  UN(bits_of(quiet_round(F64B, [](double x) { return std::ceil(x); })))
L_0x9c:
  UN(bits_of(quiet_round(F64B, [](double x) { return std::floor(x); })))
L_0x9d:
  UN(bits_of(quiet_round(F64B, [](double x) { return std::trunc(x); })))
L_0x9e:
  UN(bits_of(quiet_round(F64B, [](double x) { return std::nearbyint(x); })))
L_0x9f:
  UN(bits_of(std::sqrt(F64B)))
L_0xa0:
  BIN(bits_of(F64A + F64B))
L_0xa1:
  BIN(bits_of(F64A - F64B))
L_0xa2:
  BIN(bits_of(F64A * F64B))
L_0xa3:
  BIN(bits_of(F64A / F64B))
L_0xa4:
  BIN(bits_of(wasm_min(F64A, F64B)))
L_0xa5:
  BIN(bits_of(wasm_max(F64A, F64B)))
L_0xa6:
  BIN((U64A & 0x7fffffffffffffffull) | (U64B & 0x8000000000000000ull))
L_0xa7:
  UN(uint64_t(uint32_t(U64B)))
#define TRUNC(I, F, lo, hi)                                   \
  {                                                           \
    I out;                                                    \
    if (!trunc_checked<I>(F, lo, hi, out, trap)) goto L_trap; \
    UN(uint64_t(std::make_unsigned_t<I>(out)))                \
  }
L_0xa8:
  TRUNC(int32_t, F32B, -2147483649.0, 2147483648.0)
L_0xa9:
  TRUNC(uint32_t, F32B, -1.0, 4294967296.0)
L_0xaa:
  TRUNC(int32_t, F64B, -2147483649.0, 2147483648.0)
L_0xab:
  TRUNC(uint32_t, F64B, -1.0, 4294967296.0)
L_0xac:
  UN(uint64_t(int64_t(I32B)))
L_0xad:
  UN(uint64_t(U32B))
L_0xae:
  if (F32B == -9223372036854775808.0f) UN(uint64_t(std::numeric_limits<int64_t>::min()))
  TRUNC(int64_t, F32B, -9223372036854775808.0, 9223372036854775808.0)
L_0xaf:
  TRUNC(uint64_t, F32B, -1.0, 18446744073709551616.0)
L_0xb0:
  if (F64B == -9223372036854775808.0) UN(uint64_t(std::numeric_limits<int64_t>::min()))
  TRUNC(int64_t, F64B, -9223372036854775808.0, 9223372036854775808.0)
L_0xb1:
  TRUNC(uint64_t, F64B, -1.0, 18446744073709551616.0)
#undef TRUNC
L_0xb2:
  UN(bits_of(float(I32B)))
L_0xb3:
  UN(bits_of(float(U32B)))
L_0xb4:
  UN(bits_of(float(I64B)))
L_0xb5:
  UN(bits_of(float(U64B)))
L_0xb6:
  UN(bits_of(float(F64B)))
L_0xb7:
  UN(bits_of(double(I32B)))
L_0xb8:
  UN(bits_of(double(U32B)))
L_0xb9:
  UN(bits_of(double(I64B)))
L_0xba:
  UN(bits_of(double(U64B)))
L_0xbb:
  UN(bits_of(double(F32B)))
L_0xbc:
  UN(uint64_t(U32B))
L_0xbd:
  NEXT();
L_0xbe:
  UN(uint64_t(U32B))
L_0xbf:
  NEXT();
L_0xc0:
  UN(uint64_t(uint32_t(int32_t(int8_t(U32B)))))
L_0xc1:
  UN(uint64_t(uint32_t(int32_t(int16_t(U32B)))))
L_0xc2:
  UN(uint64_t(int64_t(int8_t(U64B))))
L_0xc3:
  UN(uint64_t(int64_t(int16_t(U64B))))
L_0xc4:
  UN(uint64_t(int64_t(int32_t(U64B))))

L_sat0:
  UN(uint64_t(uint32_t(trunc_sat<int32_t>(F32B))))
L_sat1:
  UN(uint64_t(trunc_sat<uint32_t>(F32B)))
L_sat2:
  UN(uint64_t(uint32_t(trunc_sat<int32_t>(F64B))))
L_sat3:
  UN(uint64_t(trunc_sat<uint32_t>(F64B)))
L_sat4:
  UN(uint64_t(trunc_sat<int64_t>(F32B)))
L_sat5:
  UN(trunc_sat<uint64_t>(F32B))
L_sat6:
  UN(uint64_t(trunc_sat<int64_t>(F64B)))
L_sat7:
  UN(trunc_sat<uint64_t>(F64B))

L_kMemoryInit : {
  uint64_t n = uint32_t(sp[-1]), src = uint32_t(sp[-2]), dst = uint32_t(sp[-3]);
  sp -= 3;
  const DataSegment& seg = inst->module->datas[IMM];
  uint64_t len = inst->dropped_datas[IMM] ? 0 : seg.bytes.size();
  if (src + n > len || dst + n > ms) TRAP(TrapKind::MemoryOutOfBounds);
  if (n) std::memcpy(mb + dst, seg.bytes.data() + src, n);
  NEXT();
}
L_kDataDrop:
  inst->dropped_datas[IMM] = true;
  NEXT();
L_kMemoryCopy : {
  uint64_t n = uint32_t(sp[-1]), src = uint32_t(sp[-2]), dst = uint32_t(sp[-3]);
  sp -= 3;
  if (src + n > ms || dst + n > ms) TRAP(TrapKind::MemoryOutOfBounds);
  if (n) std::memmove(mb + dst, mb + src, n);
  NEXT();
}
L_kMemoryFill : {
  uint64_t n = uint32_t(sp[-1]), dst = uint32_t(sp[-3]);
  uint8_t v = uint8_t(sp[-2]);
  sp -= 3;
  if (dst + n > ms) TRAP(TrapKind::MemoryOutOfBounds);
  if (n) std::memset(mb + dst, v, n);
  NEXT();
}
L_kTableInit : {
  uint64_t n = uint32_t(sp[-1]), src = uint32_t(sp[-2]), dst = uint32_t(sp[-3]);
  sp -= 3;
  const ElemSegment& seg = inst->module->elems[IMM];
  uint64_t len = inst->dropped_elems[IMM] ? 0 : seg.items.size();
  TableInst* t = inst->tables[small_of(w)];
  if (src + n > len || dst + n > t->elements.size()) TRAP(TrapKind::TableOutOfBounds);
  for (uint64_t i = 0; i < n; ++i) {
    const ConstExpr& e = seg.items[src + i];
    t->elements[dst + i] = e.kind == ConstExpr::Kind::RefFunc ? inst->funcs[e.index] : nullptr;
  }
  NEXT();
}
L_kElemDrop:
  inst->dropped_elems[IMM] = true;
  NEXT();
L_kTableCopy : {
  uint64_t n = uint32_t(sp[-1]), src = uint32_t(sp[-2]), dst = uint32_t(sp[-3]);
  sp -= 3;
  TableInst* td = inst->tables[IMM];
  TableInst* ts = inst->tables[small_of(w)];
  if (src + n > ts->elements.size() || dst + n > td->elements.size()) TRAP(TrapKind::TableOutOfBounds);
  if (n) std::memmove(td->elements.data() + dst, ts->elements.data() + src, n * sizeof(FuncInst*));
  NEXT();
}

#define FUSED_HANDLERS(op, expr)                          \
  L_imm_##op : {                                          \
    uint32_t a = uint32_t(sp[-1]), b = IMM;               \
    sp[-1] = uint64_t(uint32_t(expr));                    \
    NEXT();                                               \
  }                                                       \
  L_loc_##op : {                                          \
    uint32_t a = uint32_t(sp[-1]), b = uint32_t(fp[IMM]); \
    sp[-1] = uint64_t(uint32_t(expr));                    \
    NEXT();                                               \
  }
  I32_BINOPS(FUSED_HANDLERS)
#define BR_HANDLERS(op, expr)                                    \
  L_brc_##op : {                                                 \
    uint32_t a = uint32_t(sp[-2]), b = uint32_t(sp[-1]);         \
    sp -= 2;                                                     \
    if (expr) pc = cb + IMM;                                     \
    NEXT();                                                      \
  }                                                              \
  L_bri_##op : {                                                 \
    uint32_t a = uint32_t(*--sp), b = uint32_t(*pc++);           \
    if (expr) pc = cb + IMM;                                     \
    NEXT();                                                      \
  }                                                              \
  L_brl_##op : {                                                 \
    uint32_t a = uint32_t(*--sp), b = uint32_t(fp[small_of(w)]); \
    if (expr) pc = cb + IMM;                                     \
    NEXT();                                                      \
  }
  I32_COMPARES(BR_HANDLERS)
L_brc_eqz:
  if (uint32_t(*--sp) == 0) pc = cb + IMM;
  NEXT();
#undef FUSED_HANDLERS
#undef BR_HANDLERS

L_bad:
  trap_detail = "internal error: bad instruction";
  TRAP(TrapKind::Unreachable);

L_trap:
  // Every run on the way was charged in full when it began; give back what a trap left unexecuted, in the
  // trapping function and in each caller after its call.
  if (trap != TrapKind::FuelExhausted) {
    if (cur) fuel += cur->instance->module->unexecuted_after(size_t(pc - cb));
    for (size_t k = frames.size(); k-- > base_depth;) {
      const Store::Frame& fr = frames[k];
      if (fr.func)
        fuel += fr.func->instance->module->unexecuted_after(size_t(fr.ret_pc - (fr.func->body - fr.func->code->start)));
    }
  }
  frames.resize(base_depth);
  s.fuel_ref() = fuel;
  if (host_failed) return std::unexpected(host_error);
  return std::unexpected(Error{ErrorKind::Trap, trap_detail, trap, 0});

L_done:
  s.fuel_ref() = fuel;
  return {};

#undef RELOAD_MEM
#undef NEXT
#undef TRAP
#undef IMM
}

}  // namespace tesmar::wasm::exec
