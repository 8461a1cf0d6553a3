#include "wasm/decode/translate.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "wasm/exec/ops.hpp"

namespace tesmar::wasm::decode {
namespace {

using namespace exec;

constexpr uint8_t kUnknown = 0;  // the type of a value popped from an unreachable stack
constexpr size_t kNoRegion = size_t(-1);

std::string type_name(uint8_t t) { return t == kUnknown ? "any" : std::string(name(ValType(t))); }

struct NumericSig {
  uint8_t a = 0, b = 0, result = 0;  // b == 0: unary
};

constexpr uint8_t I32 = 0x7f, I64 = 0x7e, F32 = 0x7d, F64 = 0x7c;

std::array<NumericSig, 256> make_numeric_sigs() {
  std::array<NumericSig, 256> s{};
  auto set = [&](int from, int to, NumericSig sig) {
    for (int op = from; op <= to; ++op) s[size_t(op)] = sig;
  };
  set(0x45, 0x45, {I32, 0, I32});
  set(0x46, 0x4f, {I32, I32, I32});
  set(0x50, 0x50, {I64, 0, I32});
  set(0x51, 0x5a, {I64, I64, I32});
  set(0x5b, 0x60, {F32, F32, I32});
  set(0x61, 0x66, {F64, F64, I32});
  set(0x67, 0x69, {I32, 0, I32});
  set(0x6a, 0x78, {I32, I32, I32});
  set(0x79, 0x7b, {I64, 0, I64});
  set(0x7c, 0x8a, {I64, I64, I64});
  set(0x8b, 0x91, {F32, 0, F32});
  set(0x92, 0x98, {F32, F32, F32});
  set(0x99, 0x9f, {F64, 0, F64});
  set(0xa0, 0xa6, {F64, F64, F64});
  set(0xa7, 0xa7, {I64, 0, I32});
  set(0xa8, 0xa9, {F32, 0, I32});
  set(0xaa, 0xab, {F64, 0, I32});
  set(0xac, 0xad, {I32, 0, I64});
  set(0xae, 0xaf, {F32, 0, I64});
  set(0xb0, 0xb1, {F64, 0, I64});
  set(0xb2, 0xb3, {I32, 0, F32});
  set(0xb4, 0xb5, {I64, 0, F32});
  set(0xb6, 0xb6, {F64, 0, F32});
  set(0xb7, 0xb8, {I32, 0, F64});
  set(0xb9, 0xba, {I64, 0, F64});
  set(0xbb, 0xbb, {F32, 0, F64});
  set(0xbc, 0xbc, {F32, 0, I32});
  set(0xbd, 0xbd, {F64, 0, I64});
  set(0xbe, 0xbe, {I32, 0, F32});
  set(0xbf, 0xbf, {I64, 0, F64});
  set(0xc0, 0xc1, {I32, 0, I32});
  set(0xc2, 0xc4, {I64, 0, I64});
  return s;
}

const std::array<NumericSig, 256> kNumeric = make_numeric_sigs();

constexpr NumericSig kSaturating[8] = {{F32, 0, I32}, {F32, 0, I32}, {F64, 0, I32}, {F64, 0, I32},
                                       {F32, 0, I64}, {F32, 0, I64}, {F64, 0, I64}, {F64, 0, I64}};

struct MemAccess {
  uint8_t type;
  uint8_t max_align;
  bool store;
};

MemAccess mem_access(uint8_t op) {
  switch (op) {
    case 0x28:
      return {I32, 2, false};
    case 0x29:
      return {I64, 3, false};
    case 0x2a:
      return {F32, 2, false};
    case 0x2b:
      return {F64, 3, false};
    case 0x2c:
    case 0x2d:
      return {I32, 0, false};
    case 0x2e:
    case 0x2f:
      return {I32, 1, false};
    case 0x30:
    case 0x31:
      return {I64, 0, false};
    case 0x32:
    case 0x33:
      return {I64, 1, false};
    case 0x34:
    case 0x35:
      return {I64, 2, false};
    case 0x36:
      return {I32, 2, true};
    case 0x37:
      return {I64, 3, true};
    case 0x38:
      return {F32, 2, true};
    case 0x39:
      return {F64, 3, true};
    case 0x3a:
      return {I32, 0, true};
    case 0x3b:
      return {I32, 1, true};
    case 0x3c:
      return {I64, 0, true};
    case 0x3d:
      return {I64, 1, true};
    default:
      return {I64, 2, true};  // 0x3e
  }
}

struct Ctrl {
  uint8_t opcode = 0;  // 0 for the function body, else block / loop / if
  std::vector<uint8_t> params, results;
  uint32_t height = 0;  // operand-stack size below the frame's values
  bool unreachable = false;
  bool dead = false;  // entered from unreachable code: nothing inside is emitted
  bool has_else = false;
  uint32_t loop_pc = 0;
  int64_t else_patch = -1;
  std::vector<uint32_t> patches;  // words whose main operand becomes the end's position

  const std::vector<uint8_t>& label_types() const { return opcode == 0x03 ? params : results; }
};

class Translator {
 public:
  Translator(Module& m, bool has_data_count, uint32_t data_count, Reader& r)
      : m_(m), r_(r), code_(m.code), has_data_count_(has_data_count), data_count_(data_count) {}

  void run(uint32_t type_index, Code& out) {
    const FuncType& ft = m_.types[type_index];
    for (ValType t : ft.params) locals_.push_back(uint8_t(t));
    uint32_t groups = r_.count(2);
    uint64_t total = locals_.size();
    for (uint32_t i = 0; i < groups && r_.ok(); ++i) {
      uint32_t n = r_.u32();
      total += n;
      if (total > kMaxLocals) {
        r_.malformed("too many locals: more than " + std::to_string(kMaxLocals));
        return;
      }
      uint8_t t = valtype();
      locals_.insert(locals_.end(), n, t);
    }
    if (!r_.ok()) return;
    out.type_index = type_index;
    out.num_params = uint32_t(ft.params.size());
    out.num_locals = uint32_t(locals_.size());
    out.num_results = uint32_t(ft.results.size());
    out.start = uint32_t(code_.size());
    region_sites_ = m_.trap_sites.size();
    Ctrl fn;
    for (ValType t : ft.results) fn.results.push_back(uint8_t(t));
    ctrls_.push_back(std::move(fn));
    start_region();
    body();
    out.max_stack = max_height_;
  }

 private:
  bool live() const { return !ctrls_.back().unreachable && !ctrls_.back().dead; }
  uint32_t height() const { return uint32_t(locals_.size() + vals_.size()); }

  void invalid(const std::string& detail) { r_.fail(ErrorKind::Invalid, detail); }
  void unsupported(const std::string& what) { r_.fail(ErrorKind::Unsupported, "unsupported feature: " + what); }

  void emit(uint64_t w) {
    if (!live()) return;
    last_pos_ = code_.size();
    code_.push_back(w);
  }
  // The second word of an instruction.
  void emit_data(uint64_t w) {
    if (!live()) return;
    code_.push_back(w);
    last_pos_ = kNoRegion;
  }
  // The operation of the instruction just emitted, if it is still the last word of the code and so may be
  // fused with the next one (branch targets always start a new fuel run, so none lies in between).
  int last_op() const {
    if (!live() || last_pos_ == kNoRegion || last_pos_ + 1 != code_.size()) return -1;
    return op_of(code_[last_pos_]);
  }
  // Emits an i32 binary operation, fused with a preceding constant or local.get when possible.
  void emit_binop(uint8_t op) {
    int last = last_op();
    if (fusable_i32_binop(op) && last == kI32Const) {
      code_[last_pos_] = word(uint16_t(kImmBase + (op - 0x45)), main_of(code_[last_pos_]));
    } else if (fusable_i32_binop(op) && last == kLocalGet) {
      code_[last_pos_] = word(uint16_t(kLocalBase + (op - 0x45)), main_of(code_[last_pos_]));
    } else {
      emit(word(op));
    }
  }
  void count() {
    if (live()) ++fuel_count_;
  }
  void close_region() {
    if (fuel_pos_ != kNoRegion) code_[fuel_pos_] = word(kFuel, fuel_count_);
    fuel_pos_ = kNoRegion;
    // The sites of this run hold how many instructions of the run had been counted up to them.
    for (size_t i = region_sites_; i < m_.trap_sites.size(); ++i) {
      uint64_t& site = m_.trap_sites[i];
      site = (site & ~uint64_t(0xffffffffu)) | (fuel_count_ - uint32_t(site));
    }
    region_sites_ = m_.trap_sites.size();
  }
  // Records the instruction just emitted as one that may trap or call (see Module::trap_sites).
  void trap_site() {
    if (!live() || last_pos_ == kNoRegion) return;
    m_.trap_sites.push_back((uint64_t(last_pos_ + 1) << 32) | fuel_count_);
  }
  void start_region() {
    close_region();
    last_pos_ = kNoRegion;
    if (!live()) return;
    fuel_pos_ = code_.size();
    fuel_count_ = 0;
    code_.push_back(word(kFuel));
  }

  void push(uint8_t t) {
    vals_.push_back(t);
    if (vals_.size() > max_height_) max_height_ = uint32_t(vals_.size());
  }
  uint8_t pop() {
    Ctrl& c = ctrls_.back();
    if (vals_.size() == c.height) {
      if (!c.unreachable) invalid("type mismatch: operand stack is empty");
      return kUnknown;
    }
    uint8_t t = vals_.back();
    vals_.pop_back();
    return t;
  }
  uint8_t pop(uint8_t want) {
    uint8_t t = pop();
    if (t != want && t != kUnknown && want != kUnknown)
      invalid("type mismatch: expected " + type_name(want) + ", found " + type_name(t));
    return t == kUnknown ? want : t;
  }
  void pop_all(const std::vector<uint8_t>& types) {
    for (size_t i = types.size(); i-- > 0;) pop(types[i]);
  }
  void push_all(const std::vector<uint8_t>& types) {
    for (uint8_t t : types) push(t);
  }
  void set_unreachable() {
    vals_.resize(ctrls_.back().height);
    ctrls_.back().unreachable = true;
  }

  uint8_t valtype() {
    uint8_t b = r_.u8();
    switch (b) {
      case I32:
      case I64:
      case F32:
      case F64:
        return b;
      case 0x7b:
        unsupported("SIMD (v128 values)");
        return 0;
      case 0x70:
      case 0x6f:
        unsupported("reference-typed values");
        return 0;
      default:
        if (r_.ok()) r_.malformed("malformed value type");
        return 0;
    }
  }

  void block_type(std::vector<uint8_t>& params, std::vector<uint8_t>& results) {
    int64_t v = r_.s33();
    if (!r_.ok()) return;
    if (v == -64) return;
    if (v < 0) {
      switch (v) {
        case -1:
          results.push_back(I32);
          return;
        case -2:
          results.push_back(I64);
          return;
        case -3:
          results.push_back(F32);
          return;
        case -4:
          results.push_back(F64);
          return;
        case -5:
          unsupported("SIMD (v128 values)");
          return;
        case -16:
        case -17:
          unsupported("reference-typed values");
          return;
        default:
          r_.malformed("malformed block type");
          return;
      }
    }
    if (uint64_t(v) >= m_.types.size()) {
      invalid("unknown type " + std::to_string(v));
      return;
    }
    const FuncType& ft = m_.types[size_t(v)];
    for (ValType t : ft.params) params.push_back(uint8_t(t));
    for (ValType t : ft.results) results.push_back(uint8_t(t));
  }

  void enter(uint8_t opcode, std::vector<uint8_t> params, std::vector<uint8_t> results) {
    pop_all(params);
    Ctrl c;
    c.opcode = opcode;
    c.dead = !live();
    c.height = uint32_t(vals_.size());
    c.params = std::move(params);
    c.results = std::move(results);
    ctrls_.push_back(std::move(c));
    push_all(ctrls_.back().params);
  }

  // Pops the frame's results, checking that nothing else is left above its base.
  void check_frame_end() {
    Ctrl& c = ctrls_.back();
    pop_all(c.results);
    if (vals_.size() != c.height) invalid("type mismatch: values remain on the stack at the end of a block");
  }

  void patch(uint32_t pos, uint32_t target) { code_[pos] = (code_[pos] & 0xffffffffu) | (uint64_t(target) << 32); }

  // Emits the jump of a branch to label `depth` when the label's values are on top of the stack.
  void emit_branch(uint16_t plain_op, uint16_t move_op, uint32_t depth) {
    if (!live()) return;
    Ctrl& target = ctrls_[ctrls_.size() - 1 - depth];
    uint32_t arity = uint32_t(target.label_types().size());
    uint32_t target_height = uint32_t(locals_.size()) + target.height;
    bool move = height() - arity != target_height;
    uint32_t target_pc = target.opcode == 0x03 ? target.loop_pc : 0;
    uint32_t pos = uint32_t(code_.size());
    int last = last_op();
    if (plain_op == kBrIf && !move && last >= 0x45 && last <= 0x4f) {
      // compare; br_if
      pos = uint32_t(last_pos_);
      code_[pos] = word(uint16_t(kBrCmpBase + (last - 0x45)), target_pc);
    } else if (plain_op == kBrIf && !move && last >= kImmBase + 1 && last <= kImmBase + 0x0a) {
      // i32.const c; compare; br_if
      pos = uint32_t(last_pos_);
      uint32_t c = main_of(code_[pos]);
      code_[pos] = word(uint16_t(kBrCmpImmBase + (last - kImmBase)), target_pc);
      code_.push_back(c);
    } else if (plain_op == kBrIf && !move && last >= kLocalBase + 1 && last <= kLocalBase + 0x0a &&
               main_of(code_[last_pos_]) <= 0xffff) {
      // local.get x; compare; br_if
      pos = uint32_t(last_pos_);
      uint16_t x = uint16_t(main_of(code_[pos]));
      code_[pos] = word(uint16_t(kBrCmpLocalBase + (last - kLocalBase)), target_pc, x);
    } else {
      code_.push_back(word(move ? move_op : plain_op, target_pc));
      if (move) code_.push_back((uint64_t(target_height) << 32) | arity);
    }
    last_pos_ = kNoRegion;
    if (target.opcode != 0x03) target.patches.push_back(pos);
  }

  // The jump of an `if` to its else branch, taken when the condition is false; a comparison just before
  // is fused into it, negated. Returns the position whose main operand becomes the else target.
  int64_t emit_if_jump() {
    static constexpr uint8_t kNegated[] = {0, 0x47, 0x46, 0x4e, 0x4f, 0x4c, 0x4d, 0x4a, 0x4b, 0x48, 0x49};
    int last = last_op();
    int64_t pos = int64_t(last_pos_);
    if (last == 0x45) {
      code_[size_t(pos)] = word(kBrIf);  // i32.eqz; if: jump when the operand is not zero
    } else if (last >= 0x46 && last <= 0x4f) {
      code_[size_t(pos)] = word(uint16_t(kBrCmpBase + (kNegated[last - 0x45] - 0x45)));
    } else if (last >= kImmBase + 1 && last <= kImmBase + 0x0a) {
      uint32_t c = main_of(code_[size_t(pos)]);
      code_[size_t(pos)] = word(uint16_t(kBrCmpImmBase + (kNegated[last - kImmBase] - 0x45)));
      code_.push_back(c);
    } else if (last >= kLocalBase + 1 && last <= kLocalBase + 0x0a && main_of(code_[size_t(pos)]) <= 0xffff) {
      uint16_t x = uint16_t(main_of(code_[size_t(pos)]));
      code_[size_t(pos)] = word(uint16_t(kBrCmpLocalBase + (kNegated[last - kLocalBase] - 0x45)), 0, x);
    } else {
      pos = int64_t(code_.size());
      code_.push_back(word(kJumpIfZero));
    }
    last_pos_ = kNoRegion;
    return pos;
  }

  uint32_t label(uint32_t depth) {
    if (depth >= ctrls_.size()) {
      invalid("unknown label " + std::to_string(depth));
      return 0;
    }
    return depth;
  }

  void require_memory() {
    if (m_.memories.empty()) invalid("unknown memory 0");
  }

  void body() {
    while (r_.ok()) {
      uint8_t op = r_.u8();
      if (!r_.ok()) return;
      switch (op) {
        case 0x00:
          count();
          emit(word(kUnreachable));
          trap_site();
          set_unreachable();
          break;
        case 0x01:
          count();
          break;
        case 0x02:
        case 0x03:
        case 0x04: {
          count();
          std::vector<uint8_t> params, results;
          block_type(params, results);
          if (!r_.ok()) return;
          if (op == 0x04) pop(I32);
          bool was_live = live();
          int64_t else_patch = -1;
          if (op == 0x04 && was_live) else_patch = emit_if_jump();
          enter(op, std::move(params), std::move(results));
          ctrls_.back().else_patch = else_patch;
          if (op == 0x03) {
            start_region();
            ctrls_.back().loop_pc = uint32_t(fuel_pos_);
          } else if (op == 0x04) {
            start_region();
          }
          break;
        }
        case 0x05: {
          Ctrl& c = ctrls_.back();
          if (c.opcode != 0x04 || c.has_else) {
            invalid("else without a matching if");
            return;
          }
          check_frame_end();
          if (!c.dead) {
            if (!c.unreachable) {
              c.patches.push_back(uint32_t(code_.size()));
              code_.push_back(word(kJump));
            }
            if (c.else_patch >= 0) patch(uint32_t(c.else_patch), uint32_t(code_.size()));
          }
          c.else_patch = -1;
          c.has_else = true;
          c.unreachable = false;
          vals_.resize(c.height);
          push_all(c.params);
          start_region();
          break;
        }
        case 0x0b: {
          Ctrl& c = ctrls_.back();
          check_frame_end();
          if (!r_.ok()) return;
          if (c.opcode == 0x04 && !c.has_else && c.params != c.results) {
            invalid("type mismatch: if without else must leave its parameters as results");
            return;
          }
          uint32_t here = uint32_t(code_.size());
          if (!c.dead) {
            if (c.else_patch >= 0) patch(uint32_t(c.else_patch), here);
            for (uint32_t p : c.patches) patch(p, here);
          }
          Ctrl done = std::move(ctrls_.back());
          ctrls_.pop_back();
          if (ctrls_.empty()) {
            code_.push_back(word(kReturn, uint32_t(done.results.size())));
            close_region();
            if (!r_.at_end()) r_.malformed("section size mismatch: bytes after the end of the function body");
            return;
          }
          push_all(done.results);
          start_region();
          break;
        }
        case 0x0c: {
          count();
          uint32_t d = label(r_.u32());
          if (!r_.ok()) return;
          pop_all(ctrls_[ctrls_.size() - 1 - d].label_types());
          push_all(ctrls_[ctrls_.size() - 1 - d].label_types());
          emit_branch(kJump, kBr, d);
          set_unreachable();
          break;
        }
        case 0x0d: {
          count();
          uint32_t d = label(r_.u32());
          if (!r_.ok()) return;
          pop(I32);
          std::vector<uint8_t> types = ctrls_[ctrls_.size() - 1 - d].label_types();
          pop_all(types);
          push_all(types);
          emit_branch(kBrIf, kBrIfMove, d);
          start_region();
          break;
        }
        case 0x0e: {
          count();
          uint32_t n = r_.count(1);
          std::vector<uint32_t> depths;
          depths.reserve(size_t(n) + 1);
          for (uint32_t i = 0; i <= n && r_.ok(); ++i) depths.push_back(label(r_.u32()));
          if (!r_.ok()) return;
          pop(I32);
          const std::vector<uint8_t> def = ctrls_[ctrls_.size() - 1 - depths.back()].label_types();
          for (uint32_t d : depths) {
            const std::vector<uint8_t>& types = ctrls_[ctrls_.size() - 1 - d].label_types();
            if (types.size() != def.size()) {
              invalid("type mismatch: br_table labels of different arity");
              return;
            }
            // Every label must accept the values on the stack.
            size_t have = vals_.size() - ctrls_.back().height;
            for (size_t i = 0; i < types.size(); ++i) {
              size_t from_top = types.size() - i;
              if (from_top > have) {
                if (!ctrls_.back().unreachable) invalid("type mismatch: operand stack is empty");
                continue;
              }
              uint8_t t = vals_[vals_.size() - from_top];
              if (t != kUnknown && t != types[i]) invalid("type mismatch in br_table");
            }
          }
          pop_all(def);
          if (live()) {
            for (size_t i = 0; i < def.size(); ++i) vals_.push_back(def[i]);  // heights for the jump
            code_.push_back(word(kBrTable, n));
            for (uint32_t d : depths) {
              Ctrl& target = ctrls_[ctrls_.size() - 1 - d];
              uint32_t arity = uint32_t(target.label_types().size());
              uint32_t target_height = uint32_t(locals_.size()) + target.height;
              uint32_t pos = uint32_t(code_.size());
              code_.push_back(word(0, target.opcode == 0x03 ? target.loop_pc : 0));
              code_.push_back((uint64_t(target_height) << 32) | arity);
              if (target.opcode != 0x03) target.patches.push_back(pos);
            }
          }
          set_unreachable();
          break;
        }
        case 0x0f:
          count();
          pop_all(ctrls_.front().results);
          emit(word(kReturn, uint32_t(ctrls_.front().results.size())));
          set_unreachable();
          break;
        case 0x10: {
          count();
          uint32_t f = r_.u32();
          if (!r_.ok()) return;
          if (f >= m_.func_types.size()) {
            invalid("unknown function " + std::to_string(f));
            return;
          }
          call_types(m_.func_type(f));
          emit(word(kCall, f));
          trap_site();
          break;
        }
        case 0x11: {
          count();
          uint32_t t = r_.u32();
          uint32_t table = r_.u32();
          if (!r_.ok()) return;
          if (table >= m_.tables.size()) {
            invalid("unknown table " + std::to_string(table));
            return;
          }
          if (t >= m_.types.size()) {
            invalid("unknown type " + std::to_string(t));
            return;
          }
          pop(I32);
          call_types(m_.types[t]);
          emit(word(kCallIndirect, t, uint16_t(table)));
          trap_site();
          break;
        }
        case 0x1a:
          count();
          pop();
          emit(word(kDrop));
          break;
        case 0x1b:
        case 0x1c: {
          count();
          uint8_t want = kUnknown;
          if (op == 0x1c) {
            uint32_t n = r_.u32();
            if (r_.ok() && n != 1) {
              invalid("invalid result arity of a typed select");
              return;
            }
            want = valtype();
            if (!r_.ok()) return;
          }
          pop(I32);
          uint8_t a = pop(want);
          uint8_t b = pop(a == kUnknown ? want : a);
          push(a != kUnknown ? a : b);
          emit(word(kSelect));
          break;
        }
        case 0x20:
        case 0x21:
        case 0x22: {
          count();
          uint32_t i = r_.u32();
          if (!r_.ok()) return;
          if (i >= locals_.size()) {
            invalid("unknown local " + std::to_string(i));
            return;
          }
          uint8_t t = locals_[i];
          if (op == 0x20) {
            push(t);
            emit(word(kLocalGet, i));
          } else {
            pop(t);
            if (op == 0x22) push(t);
            emit(word(op == 0x21 ? kLocalSet : kLocalTee, i));
          }
          break;
        }
        case 0x23:
        case 0x24: {
          count();
          uint32_t g = r_.u32();
          if (!r_.ok()) return;
          if (g >= m_.global_types.size()) {
            invalid("unknown global " + std::to_string(g));
            return;
          }
          const GlobalType& gt = m_.global_types[g];
          if (op == 0x23) {
            push(uint8_t(gt.type));
            emit(word(kGlobalGet, g));
          } else {
            if (!gt.mutable_) {
              invalid("global is immutable: global.set of global " + std::to_string(g));
              return;
            }
            pop(uint8_t(gt.type));
            emit(word(kGlobalSet, g));
          }
          break;
        }
        case 0x3f:
        case 0x40: {
          count();
          uint8_t reserved = r_.u8();
          if (r_.ok() && reserved != 0) {
            r_.malformed("zero byte expected");
            return;
          }
          require_memory();
          if (op == 0x40) pop(I32);
          push(I32);
          emit(word(op));
          break;
        }
        case 0x41:
          count();
          {
            int32_t v = r_.s32();
            push(I32);
            emit(word(kI32Const, uint32_t(v)));
          }
          break;
        case 0x42:
          count();
          {
            int64_t v = r_.s64();
            push(I64);
            emit(word(kI64Const));
            emit_data(uint64_t(v));
          }
          break;
        case 0x43:
          count();
          {
            uint32_t v = r_.fixed32();
            push(F32);
            emit(word(kF32Const, v));
          }
          break;
        case 0x44:
          count();
          {
            uint64_t v = r_.fixed64();
            push(F64);
            emit(word(kF64Const));
            emit_data(v);
          }
          break;
        case 0xfc:
          prefixed();
          break;
        case 0xfd:
          unsupported("SIMD (0xfd instructions)");
          return;
        case 0xfe:
          unsupported("threads (0xfe atomic instructions)");
          return;
        case 0xfb:
          unsupported("garbage collection (0xfb instructions)");
          return;
        case 0x06:
        case 0x07:
        case 0x08:
        case 0x09:
        case 0x0a:
        case 0x18:
        case 0x19:
        case 0x1f:
          unsupported("exception handling");
          return;
        case 0x12:
        case 0x13:
          unsupported("tail calls");
          return;
        case 0x14:
        case 0x15:
        case 0xd3:
        case 0xd4:
        case 0xd5:
        case 0xd6:
          unsupported("typed function references");
          return;
        case 0x25:
        case 0x26:
        case 0xd0:
        case 0xd1:
        case 0xd2:
          unsupported("reference types");
          return;
        default:
          if (op >= 0x28 && op <= 0x3e) {
            count();
            MemAccess a = mem_access(op);
            uint32_t align = r_.u32();
            uint32_t offset = r_.u32();
            if (!r_.ok()) return;
            require_memory();
            if (align > a.max_align) {
              invalid("alignment must not be larger than natural");
              return;
            }
            if (a.store) {
              pop(a.type);
              pop(I32);
            } else {
              pop(I32);
              push(a.type);
            }
            int last = last_op();
            if (!a.store && last == kLocalGet && main_of(code_[last_pos_]) <= 0xffff) {
              code_[last_pos_] =
                  word(uint16_t(kLoadLocalBase + (op - 0x28)), offset, uint16_t(main_of(code_[last_pos_])));
            } else {
              emit(word(op, offset));
            }
            trap_site();
          } else if (op >= 0x45 && op <= 0xc4) {
            count();
            const NumericSig& s = kNumeric[op];
            if (s.b) pop(s.b);
            pop(s.a);
            push(s.result);
            emit_binop(op);
            if ((op >= 0x6d && op <= 0x70) || (op >= 0x7f && op <= 0x82) || (op >= 0xa8 && op <= 0xb1)) trap_site();
          } else {
            char buf[48];
            std::snprintf(buf, sizeof buf, "illegal opcode 0x%02x", op);
            r_.malformed(buf);
            return;
          }
      }
    }
  }

  void call_types(const FuncType& ft) {
    for (size_t i = ft.params.size(); i-- > 0;) pop(uint8_t(ft.params[i]));
    for (ValType t : ft.results) push(uint8_t(t));
  }

  void prefixed() {
    uint32_t sub = r_.u32();
    if (!r_.ok()) return;
    count();
    if (sub <= 7) {
      const NumericSig& s = kSaturating[sub];
      pop(s.a);
      push(s.result);
      emit(word(uint16_t(kSatBase + sub)));
      return;
    }
    switch (sub) {
      case 8: {  // memory.init
        uint32_t seg = r_.u32();
        uint8_t reserved = r_.u8();
        if (!r_.ok()) return;
        if (reserved != 0) return r_.malformed("zero byte expected");
        require_memory();
        if (!has_data_count_) return invalid("memory.init requires a data count section");
        if (seg >= data_count_) return invalid("unknown data segment " + std::to_string(seg));
        pop(I32), pop(I32), pop(I32);
        emit(word(kMemoryInit, seg));
        trap_site();
        return;
      }
      case 9: {  // data.drop
        uint32_t seg = r_.u32();
        if (!r_.ok()) return;
        if (!has_data_count_) return invalid("data.drop requires a data count section");
        if (seg >= data_count_) return invalid("unknown data segment " + std::to_string(seg));
        emit(word(kDataDrop, seg));
        return;
      }
      case 10: {  // memory.copy
        uint8_t a = r_.u8(), b = r_.u8();
        if (!r_.ok()) return;
        if (a != 0 || b != 0) return r_.malformed("zero byte expected");
        require_memory();
        pop(I32), pop(I32), pop(I32);
        emit(word(kMemoryCopy));
        trap_site();
        return;
      }
      case 11: {  // memory.fill
        uint8_t a = r_.u8();
        if (!r_.ok()) return;
        if (a != 0) return r_.malformed("zero byte expected");
        require_memory();
        pop(I32), pop(I32), pop(I32);
        emit(word(kMemoryFill));
        trap_site();
        return;
      }
      case 12: {  // table.init
        uint32_t seg = r_.u32();
        uint32_t table = r_.u32();
        if (!r_.ok()) return;
        if (seg >= m_.elems.size()) return invalid("unknown elem segment " + std::to_string(seg));
        if (table >= m_.tables.size()) return invalid("unknown table " + std::to_string(table));
        pop(I32), pop(I32), pop(I32);
        emit(word(kTableInit, seg, uint16_t(table)));
        trap_site();
        return;
      }
      case 13: {  // elem.drop
        uint32_t seg = r_.u32();
        if (!r_.ok()) return;
        if (seg >= m_.elems.size()) return invalid("unknown elem segment " + std::to_string(seg));
        emit(word(kElemDrop, seg));
        return;
      }
      case 14: {  // table.copy
        uint32_t dst = r_.u32();
        uint32_t src = r_.u32();
        if (!r_.ok()) return;
        if (dst >= m_.tables.size() || src >= m_.tables.size()) return invalid("unknown table");
        pop(I32), pop(I32), pop(I32);
        emit(word(kTableCopy, dst, uint16_t(src)));
        trap_site();
        return;
      }
      case 15:
      case 16:
      case 17:
        return unsupported("reference types (table.grow, table.size, table.fill)");
      default:
        return r_.malformed("illegal opcode 0xfc " + std::to_string(sub));
    }
  }

  Module& m_;
  Reader& r_;
  std::vector<uint64_t>& code_;
  bool has_data_count_;
  uint32_t data_count_;
  std::vector<uint8_t> locals_;
  std::vector<uint8_t> vals_;
  std::vector<Ctrl> ctrls_;
  uint32_t max_height_ = 0;
  size_t fuel_pos_ = kNoRegion;
  uint32_t fuel_count_ = 0;
  size_t last_pos_ = kNoRegion;  // first word of the last emitted instruction
  size_t region_sites_ = 0;      // first entry of Module::trap_sites recorded in the current run
};

}  // namespace

void translate_function(Module& m, bool has_data_count, uint32_t data_count, Reader& body, uint32_t type_index,
                        Code& out) {
  Translator t(m, has_data_count, data_count, body);
  t.run(type_index, out);
}

}  // namespace tesmar::wasm::decode
