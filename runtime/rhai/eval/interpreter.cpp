#include "rhai/eval/interpreter.hpp"

#include <cmath>

#include "rhai/eval/text.hpp"

namespace tesmar::rhai {

namespace {

const Value kUnit;

std::string i2s(std::int64_t v) { return std::to_string(v); }

// Checked integer power; false on overflow.
bool int_pow(std::int64_t base, std::int64_t exp, std::int64_t& out) {
  std::int64_t r = 1;
  std::int64_t b = base;
  while (exp > 0) {
    if (exp & 1) {
      if (__builtin_mul_overflow(r, b, &r)) return false;
    }
    exp >>= 1;
    if (exp > 0 && __builtin_mul_overflow(b, b, &b)) return false;
  }
  out = r;
  return true;
}

// Array index with negative counting from the end; false when out of bounds.
bool norm_index(std::int64_t i, std::size_t len, std::size_t& out) {
  auto n = static_cast<std::int64_t>(len);
  if (i < 0) i += n;
  if (i < 0 || i >= n) return false;
  out = static_cast<std::size_t>(i);
  return true;
}

bool is_simple(const Node* n) {
  return n->kind == NodeKind::Literal || n->kind == NodeKind::Local || n->kind == NodeKind::This;
}

}  // namespace

// ---------------------------------------------------------------- CallContext

const Value& CallContext::tag() const { return interp_->tag(); }
const Limits& CallContext::limits() const { return interp_->limits(); }
bool CallContext::fail(EvalError e) {
  if (e.pos.none()) e.pos = pos_;
  return interp_->fail(std::move(e));
}
bool CallContext::fail(ErrorKind kind, std::string text) { return fail(EvalError::make(kind, std::move(text), pos_)); }
bool CallContext::call_fn_ptr(const Value& fp, std::span<Value> args, Value& out) {
  return interp_->call_fn_ptr(fp, args, out, pos_);
}
bool CallContext::check_size(const Value& v) { return interp_->check_size(v, pos_); }

bool NativeFn::call(CallContext& ctx, Value** args, Value& out) const {
  if (impl) return impl(ctx, args, out);
  auto r = host(ctx, std::span<Value* const>(args, params.size()));
  if (!r) return ctx.fail(std::move(r.error()));
  out = std::move(*r);
  return true;
}

const NativeFn& FnTable::add(NativeFn f) {
  store_.push_back(std::make_unique<NativeFn>(std::move(f)));
  const NativeFn* p = store_.back().get();
  by_hash_[fn_hash(p->name, p->params.size())].push_back(p);
  return *p;
}

// ---------------------------------------------------------------- stack

Value* Interpreter::ValueStack::push(std::size_t n, StackMark& m) {
  m = StackMark{cur_, top_};
  // Most runs need few slots: start small, then grow in large chunks.
  if (chunks_.empty()) chunks_.push_back(Chunk{std::make_unique<Value[]>(kFirstChunk), kFirstChunk});
  if (top_ + n > chunks_[cur_].size) {
    ++cur_;
    if (cur_ == chunks_.size() || chunks_[cur_].size < n) {
      std::size_t sz = n > kChunk ? n : kChunk;
      if (cur_ == chunks_.size()) chunks_.push_back(Chunk{std::make_unique<Value[]>(sz), sz});
      else chunks_[cur_] = Chunk{std::make_unique<Value[]>(sz), sz};
    }
    top_ = 0;
  }
  Value* base = chunks_[cur_].data.get() + top_;
  top_ += n;
  return base;
}

void Interpreter::ValueStack::pop(const StackMark& m, Value* base, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) base[i] = Value();
  cur_ = m.chunk;
  top_ = m.top;
}

// ---------------------------------------------------------------- setup

Interpreter::Interpreter(const EngineConfig& cfg, const ScriptData& sd, const std::string& source, const Value& tag)
    : cfg_(cfg), std_(standard_library()), sd_(sd), source_(source), tag_(tag) {
  check_at_ = cfg.progress ? 0 : (cfg.limits.max_operations ? cfg.limits.max_operations + 1 : UINT64_MAX);
}

Interpreter::~Interpreter() {
  for (auto& cell : shared_cells_) cell.shared_inner() = Value();
}

bool Interpreter::tick_slow() {
  if (cfg_.limits.max_operations != 0 && ops_ > cfg_.limits.max_operations) {
    return error(ErrorKind::TooManyOperations, "", Position{});
  }
  if (cfg_.progress) {
    auto r = cfg_.progress(ops_);
    if (r) {
      EvalError e = EvalError::make(ErrorKind::Terminated, "");
      e.value = std::move(*r);
      return fail(std::move(e));
    }
  }
  return true;
}

bool Interpreter::fail(EvalError e) {
  err_ = std::move(e);
  flow_ = Flow::Error;
  return false;
}

bool Interpreter::error(ErrorKind k, std::string text, Position pos) {
  return fail(EvalError::make(k, std::move(text), pos));
}

bool Interpreter::type_mismatch(std::string_view expected, const Value& got, Position pos) {
  return error(ErrorKind::MismatchDataType,
               "Data type incorrect: " + std::string(got.deref().type_name()) + " (expecting " +
                   std::string(expected) + ")",
               pos);
}

bool Interpreter::check_size(const Value& v, Position pos) {
  const Limits& l = cfg_.limits;
  switch (v.type()) {
    case Type::String:
      if (l.max_string_size && v.str().size() > l.max_string_size)
        return error(ErrorKind::DataTooLarge, "Length of string", pos);
      return true;
    case Type::Array:
      if (l.max_array_size && v.arr().size() > l.max_array_size)
        return error(ErrorKind::DataTooLarge, "Size of array", pos);
      return true;
    case Type::Map:
      if (l.max_map_size && v.map().size() > l.max_map_size)
        return error(ErrorKind::DataTooLarge, "Size of object map", pos);
      return true;
    default:
      return true;
  }
}

bool Interpreter::run_main(Value& out) {
  flow_ = Flow::Normal;
  if (native_depth_ + sd_.main_depth > kNativeDepthBudget) return error(ErrorKind::StackOverflow, "", Position{});
  StackMark m;
  std::size_t n = static_cast<std::size_t>(sd_.main_slots);
  Value* frame = stack_.push(n, m);
  Value* saved_fp = fp_;
  Value* saved_this = this_;
  fp_ = frame;
  this_ = nullptr;
  native_depth_ += sd_.main_depth;
  bool ok = eval_block(sd_.main, out);
  native_depth_ -= sd_.main_depth;
  fp_ = saved_fp;
  this_ = saved_this;
  if (!ok && flow_ == Flow::Return) {
    // `return` at top level ends the script with its value.
    flow_ = Flow::Normal;
    out = std::move(ret_);
    ok = true;
  }
  stack_.pop(m, frame, n);
  return ok;
}

bool Interpreter::call_named(std::string_view name, std::span<Value> args, Value& out) {
  flow_ = Flow::Normal;
  const FnDef* def = nullptr;
  auto it = sd_.fns_by_name.find(name);
  if (it != sd_.fns_by_name.end()) {
    for (auto i : it->second) {
      const FnDef& f = sd_.fns[static_cast<std::size_t>(i)];
      if (f.params.size() == args.size() && !f.is_closure) {
        def = &f;
        break;
      }
    }
  }
  if (!def) {
    std::vector<Value*> ptrs;
    for (auto& a : args) ptrs.push_back(&a);
    return not_found(name, ptrs.data(), ptrs.size(), Position{});
  }
  return call_script_values(def, nullptr, {}, args, nullptr, out, Position{});
}

// ---------------------------------------------------------------- calls

bool Interpreter::enter_call(const FnDef* def, Position pos) {
  if (call_depth_ >= cfg_.limits.max_call_levels || native_depth_ + def->depth + 2 > kNativeDepthBudget) {
    return error(ErrorKind::StackOverflow, "", pos);
  }
  return true;
}

bool Interpreter::invoke(const FnDef* def, Value* frame, Value* this_ptr, Value& out, Position pos) {
  Value* saved_fp = fp_;
  Value* saved_this = this_;
  fp_ = frame;
  this_ = this_ptr;
  ++call_depth_;
  native_depth_ += def->depth + 2;
  bool ok = eval(def->body, out);
  native_depth_ -= def->depth + 2;
  --call_depth_;
  fp_ = saved_fp;
  this_ = saved_this;
  if (ok) return true;
  if (flow_ == Flow::Return) {
    flow_ = Flow::Normal;
    out = std::move(ret_);
    ret_ = Value();
    return true;
  }
  if (flow_ == Flow::Error && !err_.is_system()) {
    EvalError wrapped = EvalError::make(ErrorKind::InFunctionCall, def->name, pos);
    wrapped.source = source_;
    wrapped.inner = std::make_shared<EvalError>(std::move(err_));
    err_ = std::move(wrapped);
  }
  return false;
}

bool Interpreter::call_script(const FnDef* def, Value* this_ptr, const std::vector<Node*>& arg_nodes, Value& out,
                              Position pos) {
  if (!enter_call(def, pos)) return false;
  StackMark m;
  std::size_t n = static_cast<std::size_t>(def->num_slots);
  Value* frame = stack_.push(n, m);
  for (std::size_t i = 0; i < arg_nodes.size(); ++i) {
    if (!eval(arg_nodes[i], frame[i])) {
      stack_.pop(m, frame, n);
      return false;
    }
  }
  bool ok = invoke(def, frame, this_ptr, out, pos);
  stack_.pop(m, frame, n);
  return ok;
}

bool Interpreter::call_script_values(const FnDef* def, Value* this_ptr, std::span<const Value> pre,
                                     std::span<Value> args, const Array* captures, Value& out, Position pos) {
  if (!enter_call(def, pos)) return false;
  StackMark m;
  std::size_t n = static_cast<std::size_t>(def->num_slots);
  Value* frame = stack_.push(n, m);
  std::size_t k = 0;
  for (const auto& v : pre) frame[k++] = v.deref();
  for (auto& v : args) frame[k++] = v.deref();
  if (captures) {
    for (std::size_t i = 0; i < def->capture_slots.size() && i < captures->size(); ++i)
      frame[def->capture_slots[i]] = (*captures)[i];
  }
  bool ok = invoke(def, frame, this_ptr, out, pos);
  stack_.pop(m, frame, n);
  return ok;
}

const NativeFn* Interpreter::find_native(std::uint64_t hash, Value** args, std::size_t n) const {
  auto match = [&](const std::vector<const NativeFn*>* cands, std::uint32_t mask) -> const NativeFn* {
    if (!cands) return nullptr;
    for (const NativeFn* f : *cands) {
      if (f->group != 0 && (f->group & mask) == 0) continue;
      bool ok = true;
      for (std::size_t i = 0; i < n && ok; ++i) ok = f->params[i].matches(*args[i]);
      if (ok) return f;
    }
    return nullptr;
  };
  if (!cfg_.host_fns.empty()) {
    if (const NativeFn* f = match(cfg_.host_fns.find(hash), 0xFFFFFFFFu)) return f;
  }
  if (cfg_.packages == 0) return nullptr;
  return match(std_.find(hash), cfg_.packages);
}

bool Interpreter::call_native(const NativeFn* f, Value** args, Value& out, Position pos) {
  CallContext ctx(this, pos);
  if (!f->call(ctx, args, out)) {
    if (flow_ != Flow::Error) return error(ErrorKind::Runtime, "", pos);
    return false;
  }
  if (out.is_heap() && !check_size(out, pos)) return false;
  if (f->mut_first && args[0]->is_heap() && !check_size(*args[0], pos)) return false;
  return true;
}

bool Interpreter::not_found(std::string_view name, Value** args, std::size_t n, Position pos) {
  std::string sig(name);
  sig += " (";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) sig += ", ";
    sig += args[i]->deref().type_name();
  }
  sig += ")";
  return error(ErrorKind::FunctionNotFound, sig, pos);
}

bool Interpreter::call_fn_ptr(const Value& fpv, std::span<Value> args, Value& out, Position pos, Value* this_ptr) {
  const Value& fp = fpv.deref();
  if (!fp.is_fn_ptr()) return type_mismatch("Fn", fp, pos);
  const auto& d = fp.fn();
  std::size_t total = d.curry.size() + args.size();
  if (!tick()) return false;
  if (const FnDef* def = sd_.find_fn(d.name, total); def && def->this_type.empty()) {
    return call_script_values(def, this_ptr, d.curry, args, &d.captures, out, pos);
  }
  Value* small[8];
  std::vector<Value*> big;
  Value** ptrs = small;
  if (total > 8) {
    big.resize(total);
    ptrs = big.data();
  }
  std::vector<Value> curried(d.curry.begin(), d.curry.end());
  for (std::size_t i = 0; i < curried.size(); ++i) ptrs[i] = &curried[i];
  for (std::size_t i = 0; i < args.size(); ++i) ptrs[curried.size() + i] = &args[i];
  if (const NativeFn* f = find_native(fn_hash(d.name, total), ptrs, total)) return call_native(f, ptrs, out, pos);
  return not_found(d.name, ptrs, total, pos);
}

// ---------------------------------------------------------------- evaluation

bool Interpreter::eval(const Node* n, Value& out) {
  switch (n->kind) {
    case NodeKind::Literal:
      out = n->lit;
      return !out.is_heap() || check_size(out, n->pos);
    case NodeKind::Local: out = fp_[n->slot].deref(); return true;
    case NodeKind::Binary: return eval_binary(n, out);
    case NodeKind::Call: return eval_call(n, out);
    case NodeKind::Chain: return eval_chain(n, out);
    case NodeKind::Block: return eval_block(n, out);
    case NodeKind::If: return eval_if(n, out);
    case NodeKind::Assign: return eval_assign(n, out);
    case NodeKind::Let: {
      Value& slot = fp_[n->slot];
      if (n->a) {
        Value v;
        if (!eval(n->a, v)) return false;
        if (n->is_global) globals_.insert_or_assign(n->name, v);
        slot = std::move(v);
      } else {
        slot = Value();
      }
      out = Value();
      return true;
    }
    case NodeKind::Return: {
      if (n->a) {
        if (!eval(n->a, ret_)) return false;
      } else {
        ret_ = Value();
      }
      flow_ = Flow::Return;
      return false;
    }
    case NodeKind::And:
    case NodeKind::Or: {
      bool a;
      if (!cond(n->a, a)) return false;
      bool is_and = n->kind == NodeKind::And;
      if (a != is_and) {
        out = Value::boolean(a);
        return true;
      }
      bool b;
      if (!cond(n->b, b)) return false;
      out = Value::boolean(b);
      return true;
    }
    case NodeKind::Coalesce: {
      if (!eval(n->a, out)) return false;
      if (!out.is_unit()) return true;
      return eval(n->b, out);
    }
    case NodeKind::Unresolved: return error(ErrorKind::VariableNotFound, n->name, n->pos);
    case NodeKind::Global: {
      auto it = globals_.find(n->name);
      if (it == globals_.end()) return error(ErrorKind::VariableNotFound, "global::" + n->name, n->pos);
      out = it->second;
      return true;
    }
    case NodeKind::This:
      if (!this_) return error(ErrorKind::VariableNotFound, "this", n->pos);
      out = this_->deref();
      return true;
    case NodeKind::Interp: return eval_interp(n, out);
    case NodeKind::ArrayLit: return eval_array(n, out);
    case NodeKind::MapLit: return eval_map(n, out);
    case NodeKind::Unary: return eval_unary(n, out);
    case NodeKind::In: return eval_in(n, out);
    case NodeKind::RangeLit: {
      Value a, b;
      if (!eval(n->a, a) || !eval(n->b, b)) return false;
      if (!a.is_int()) return type_mismatch("i64", a, n->a->pos);
      if (!b.is_int()) return type_mismatch("i64", b, n->b->pos);
      out = Value::range(a.as_int(), b.as_int(), n->flag);
      return true;
    }
    case NodeKind::Closure: return eval_closure(n, out);
    case NodeKind::Switch: return eval_switch(n, out);
    case NodeKind::While: return eval_while(n, out);
    case NodeKind::DoWhile: return eval_do(n, out);
    case NodeKind::For: return eval_for(n, out);
    case NodeKind::Break:
    case NodeKind::Continue: {
      if (n->a) {
        if (!eval(n->a, ret_)) return false;
      } else {
        ret_ = Value();
      }
      flow_ = n->kind == NodeKind::Break ? Flow::Break : Flow::Continue;
      return false;
    }
    case NodeKind::Throw: {
      Value v;
      if (n->a && !eval(n->a, v)) return false;
      return fail(EvalError::runtime(std::move(v), n->pos));
    }
    case NodeKind::Try: return eval_try(n, out);
    case NodeKind::Nop: out = Value(); return true;
    case NodeKind::Prop:
    case NodeKind::Index:
    case NodeKind::Method:
    case NodeKind::SwitchCase:
      break;
  }
  return error(ErrorKind::Runtime, "", n->pos);
}

bool Interpreter::eval_block(const Node* n, Value& out) {
  out = Value();
  for (const Node* s : n->list) {
    if (!tick()) {
      if (err_.pos.none()) err_.pos = s->pos;
      return false;
    }
    if (!eval(s, out)) return false;
  }
  return true;
}

bool Interpreter::cond(const Node* n, bool& result) {
  if (n->kind == NodeKind::Binary && n->a->kind == NodeKind::Local && n->op >= Op::Eq) {
    // Fast path for `i < n` style conditions on integers.
    const Value& a = fp_[n->a->slot].deref();
    Value bv;
    const Value* b = &bv;
    if (n->b->kind == NodeKind::Literal) b = &n->b->lit;
    else if (n->b->kind == NodeKind::Local) b = &fp_[n->b->slot].deref();
    else if (!eval(n->b, bv)) return false;
    if (a.is_int() && b->is_int()) {
      std::int64_t x = a.as_int(), y = b->as_int();
      switch (n->op) {
        case Op::Eq: result = x == y; return true;
        case Op::Ne: result = x != y; return true;
        case Op::Lt: result = x < y; return true;
        case Op::Le: result = x <= y; return true;
        case Op::Gt: result = x > y; return true;
        case Op::Ge: result = x >= y; return true;
        default: break;
      }
    }
    Value r;
    if (!binary_op(n->op, a, *b, r, n->pos)) return false;
    if (!r.is_bool()) return type_mismatch("bool", r, n->pos);
    result = r.as_bool();
    return true;
  }
  Value v;
  if (!eval(n, v)) return false;
  if (!v.is_bool()) return type_mismatch("bool", v, n->pos);
  result = v.as_bool();
  return true;
}

bool Interpreter::eval_binary(const Node* n, Value& out) {
  if (n->a->kind == NodeKind::Binary) {
    // A left-leaning chain (a + b + c ...): walk down its spine and evaluate upwards
    // in a loop, so that a long chain does not recurse.
    const Node* small[16];
    std::vector<const Node*> big;
    std::size_t count = 0;
    const Node* x = n;
    while (x->kind == NodeKind::Binary) {
      if (count < 16) {
        small[count] = x;
      } else {
        if (count == 16) big.assign(small, small + 16);
        big.push_back(x);
      }
      ++count;
      x = x->a;
    }
    const Node* const* spine = count <= 16 ? small : big.data();
    Value acc;
    if (!eval(x, acc)) return false;
    for (std::size_t i = count; i-- > 0;) {
      const Node* s = spine[i];
      Value bv;
      const Value* b = &bv;
      if (s->b->kind == NodeKind::Literal) b = &s->b->lit;
      else if (s->b->kind == NodeKind::Local) b = &fp_[s->b->slot].deref();
      else if (!eval(s->b, bv)) return false;
      Value r;
      if (!binary_op(s->op, acc, *b, r, s->pos)) return false;
      acc = std::move(r);
    }
    out = std::move(acc);
    return true;
  }
  Value av, bv;
  const Value* a = &av;
  const Value* b = &bv;
  if (n->a->kind == NodeKind::Local) a = &fp_[n->a->slot].deref();
  else if (n->a->kind == NodeKind::Literal) a = &n->a->lit;
  else if (!eval(n->a, av)) return false;
  if (n->b->kind == NodeKind::Literal) b = &n->b->lit;
  else if (n->b->kind == NodeKind::Local) b = &fp_[n->b->slot].deref();
  else {
    if (a != &av && n->a->kind == NodeKind::Local) {
      // The right side may change the variable: keep the left value.
      av = *a;
      a = &av;
    }
    if (!eval(n->b, bv)) return false;
  }
  return binary_op(n->op, *a, *b, out, n->pos);
}

bool Interpreter::binary_op(Op op, const Value& a, const Value& b, Value& out, Position pos) {
  if (a.is_int() && b.is_int()) {
    std::int64_t x = a.as_int(), y = b.as_int(), r = 0;
    switch (op) {
      case Op::Add:
        if (__builtin_add_overflow(x, y, &r)) return arith("Addition overflow: " + i2s(x) + " + " + i2s(y), pos);
        out = Value::integer(r);
        return true;
      case Op::Sub:
        if (__builtin_sub_overflow(x, y, &r)) return arith("Subtraction overflow: " + i2s(x) + " - " + i2s(y), pos);
        out = Value::integer(r);
        return true;
      case Op::Mul:
        if (__builtin_mul_overflow(x, y, &r))
          return arith("Multiplication overflow: " + i2s(x) + " * " + i2s(y), pos);
        out = Value::integer(r);
        return true;
      case Op::Div:
        if (y == 0) return arith("Division by zero: " + i2s(x) + " / " + i2s(y), pos);
        if (x == INT64_MIN && y == -1) return arith("Division overflow: " + i2s(x) + " / " + i2s(y), pos);
        out = Value::integer(x / y);
        return true;
      case Op::Mod:
        if (y == 0) return arith("Modulo division by zero: " + i2s(x) + " % " + i2s(y), pos);
        if (x == INT64_MIN && y == -1) {
          out = Value::integer(0);
          return true;
        }
        out = Value::integer(x % y);
        return true;
      case Op::Pow:
        if (y < 0) return arith("Integer raised to a negative power: " + i2s(x) + " ** " + i2s(y), pos);
        if (!int_pow(x, y, r)) return arith("Exponential overflow: " + i2s(x) + " ** " + i2s(y), pos);
        out = Value::integer(r);
        return true;
      case Op::Shl:
      case Op::Shr: {
        bool left = op == Op::Shl;
        std::int64_t s = y;
        if (s < 0) {
          if (s == INT64_MIN) return arith("Shift by too many bits: " + i2s(x) + (left ? " << " : " >> ") + i2s(y), pos);
          left = !left;
          s = -s;
        }
        if (s >= 64) {
          return arith(std::string(left ? "Left-shift" : "Right-shift") + " by too many bits: " + i2s(x) +
                           (op == Op::Shl ? " << " : " >> ") + i2s(y),
                       pos);
        }
        out = Value::integer(left ? static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << s) : (x >> s));
        return true;
      }
      case Op::BitAnd: out = Value::integer(x & y); return true;
      case Op::BitOr: out = Value::integer(x | y); return true;
      case Op::BitXor: out = Value::integer(x ^ y); return true;
      case Op::Eq: out = Value::boolean(x == y); return true;
      case Op::Ne: out = Value::boolean(x != y); return true;
      case Op::Lt: out = Value::boolean(x < y); return true;
      case Op::Le: out = Value::boolean(x <= y); return true;
      case Op::Gt: out = Value::boolean(x > y); return true;
      case Op::Ge: out = Value::boolean(x >= y); return true;
      default: break;
    }
  }
  return binary_slow(op, a, b, out, pos);
}

namespace {
const char* op_name(Op op) {
  switch (op) {
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Mod: return "%";
    case Op::Pow: return "**";
    case Op::Shl: return "<<";
    case Op::Shr: return ">>";
    case Op::BitAnd: return "&";
    case Op::BitOr: return "|";
    case Op::BitXor: return "^";
    case Op::Eq: return "==";
    case Op::Ne: return "!=";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
    case Op::Neg: return "-";
    case Op::Not: return "!";
    case Op::Plus: return "+";
    default: return "?";
  }
}

bool is_number(const Value& v) { return v.is_int() || v.is_float(); }
double num(const Value& v) { return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float(); }

template <class T>
bool compare(Op op, const T& x, const T& y) {
  switch (op) {
    case Op::Eq: return x == y;
    case Op::Ne: return x != y;
    case Op::Lt: return x < y;
    case Op::Le: return x <= y;
    case Op::Gt: return x > y;
    case Op::Ge: return x >= y;
    default: return false;
  }
}
}  // namespace

bool Interpreter::binary_slow(Op op, const Value& av, const Value& bv, Value& out, Position pos) {
  const Value& a = av.deref();
  const Value& b = bv.deref();
  bool is_cmp = op >= Op::Eq && op <= Op::Ge;
  if (a.is_int() && b.is_int()) return binary_op(op, a, b, out, pos);
  if (is_number(a) && is_number(b)) {
    double x = num(a), y = num(b);
    switch (op) {
      case Op::Add: out = Value::floating(x + y); return true;
      case Op::Sub: out = Value::floating(x - y); return true;
      case Op::Mul: out = Value::floating(x * y); return true;
      case Op::Div: out = Value::floating(x / y); return true;
      case Op::Mod: out = Value::floating(std::fmod(x, y)); return true;
      case Op::Pow: out = Value::floating(std::pow(x, y)); return true;
      default:
        if (is_cmp) {
          out = Value::boolean(compare(op, x, y));
          return true;
        }
        break;
    }
  }
  // Host operators for custom types come first.
  Value* args[2] = {const_cast<Value*>(&a), const_cast<Value*>(&b)};
  if ((a.is_custom() || b.is_custom()) && !cfg_.host_fns.empty()) {
    if (const NativeFn* f = find_native(fn_hash(op_name(op), 2), args, 2)) return call_native(f, args, out, pos);
  }
  if (is_cmp) {
    if (a.type() == b.type()) {
      switch (a.type()) {
        case Type::String: out = Value::boolean(compare(op, a.str(), b.str())); return true;
        case Type::Char: out = Value::boolean(compare(op, a.as_char(), b.as_char())); return true;
        case Type::Bool: out = Value::boolean(compare(op, a.as_bool(), b.as_bool())); return true;
        default:
          break;
      }
    }
    if (op == Op::Eq || op == Op::Ne) {
      bool eq = values_equal(a, b);
      out = Value::boolean(op == Op::Eq ? eq : !eq);
      return true;
    }
    if (a.is_unit() && b.is_unit()) {
      out = Value::boolean(op == Op::Le || op == Op::Ge);
      return true;
    }
    // Ordering across types (or of containers) is false.
    out = Value::boolean(false);
    return true;
  }
  switch (op) {
    case Op::Add:
      if (a.is_string() || b.is_string() || (a.is_char() && b.is_char())) {
        if (a.is_array() || b.is_array() || a.is_map() || b.is_map()) break;
        std::string s;
        if (a.is_string() && b.is_string()) {
          s.reserve(a.str().size() + b.str().size());
          s += a.str();
          s += b.str();
        } else {
          s = a.is_string() ? a.str() : to_display(a);
          if (b.is_string()) s += b.str();
          else s += to_display(b);
        }
        out = Value::string(std::move(s));
        return check_size(out, pos);
      }
      if (a.is_array() && b.is_array()) {
        Array r = a.arr();
        r.insert(r.end(), b.arr().begin(), b.arr().end());
        out = Value::array(std::move(r));
        return check_size(out, pos);
      }
      if (a.is_map() && b.is_map()) {
        Map r = a.map();
        for (const auto& [k, v] : b.map()) r.insert_or_assign(k, v);
        out = Value::make_map(std::move(r));
        return check_size(out, pos);
      }
      break;
    case Op::BitAnd:
    case Op::BitOr:
    case Op::BitXor:
      if (a.is_bool() && b.is_bool()) {
        bool x = a.as_bool(), y = b.as_bool();
        out = Value::boolean(op == Op::BitAnd ? (x && y) : op == Op::BitOr ? (x || y) : (x != y));
        return true;
      }
      break;
    default:
      break;
  }
  return not_found(op_name(op), args, 2, pos);
}

bool Interpreter::eval_unary(const Node* n, Value& out) {
  Value v;
  if (!eval(n->a, v)) return false;
  switch (n->op) {
    case Op::Neg:
      if (v.is_int()) {
        if (v.as_int() == INT64_MIN) return arith("Negation overflow: -" + i2s(v.as_int()), n->pos);
        out = Value::integer(-v.as_int());
        return true;
      }
      if (v.is_float()) {
        out = Value::floating(-v.as_float());
        return true;
      }
      break;
    case Op::Plus:
      if (v.is_int() || v.is_float()) {
        out = std::move(v);
        return true;
      }
      break;
    case Op::Not:
      if (v.is_bool()) {
        out = Value::boolean(!v.as_bool());
        return true;
      }
      break;
    default:
      break;
  }
  Value* args[1] = {&v};
  if (v.is_custom() && !cfg_.host_fns.empty()) {
    if (const NativeFn* f = find_native(fn_hash(op_name(n->op), 1), args, 1)) return call_native(f, args, out, n->pos);
  }
  return not_found(op_name(n->op), args, 1, n->pos);
}

bool Interpreter::eval_in(const Node* n, Value& out) {
  Value a, b;
  if (!eval(n->a, a) || !eval(n->b, b)) return false;
  const Value& x = a.deref();
  const Value& c = b.deref();
  bool r = false;
  switch (c.type()) {
    case Type::Array:
      for (const auto& e : c.arr())
        if (values_equal(e, x)) {
          r = true;
          break;
        }
      break;
    case Type::String:
      if (x.is_string()) r = c.str().find(x.str()) != std::string::npos;
      else if (x.is_char()) {
        std::string s;
        append_utf8(s, x.as_char());
        r = c.str().find(s) != std::string::npos;
      } else {
        Value* args[2] = {&b, &a};
        return not_found("contains", args, 2, n->pos);
      }
      break;
    case Type::Map:
      if (x.is_string()) r = c.map().count(x.str()) != 0;
      else if (x.is_char()) {
        std::string s;
        append_utf8(s, x.as_char());
        r = c.map().count(s) != 0;
      } else {
        Value* args[2] = {&b, &a};
        return not_found("contains", args, 2, n->pos);
      }
      break;
    case Type::Range: {
      if (!x.is_int()) {
        Value* args[2] = {&b, &a};
        return not_found("contains", args, 2, n->pos);
      }
      const auto& rg = c.range();
      r = x.as_int() >= rg.start && (rg.inclusive ? x.as_int() <= rg.end : x.as_int() < rg.end);
      break;
    }
    default: {
      Value* args[2] = {&b, &a};
      if (const NativeFn* f = find_native(fn_hash("contains", 2), args, 2)) {
        Value res;
        if (!call_native(f, args, res, n->pos)) return false;
        r = res.is_bool() && res.as_bool();
        break;
      }
      return not_found("contains", args, 2, n->pos);
    }
  }
  out = Value::boolean(r);
  return true;
}

bool Interpreter::eval_interp(const Node* n, Value& out) {
  std::string s;
  for (const Node* p : n->list) {
    Value v;
    if (!eval(p, v)) return false;
    if (v.is_string()) s += v.str();
    else s += to_display(v);
    if (cfg_.limits.max_string_size && s.size() > cfg_.limits.max_string_size)
      return error(ErrorKind::DataTooLarge, "Length of string", n->pos);
  }
  out = Value::string(std::move(s));
  return true;
}

bool Interpreter::eval_array(const Node* n, Value& out) {
  Array a;
  a.reserve(n->list.size());
  for (const Node* e : n->list) {
    Value v;
    if (!eval(e, v)) return false;
    a.push_back(std::move(v));
  }
  out = Value::array(std::move(a));
  return check_size(out, n->pos);
}

bool Interpreter::eval_map(const Node* n, Value& out) {
  Map m;
  for (std::size_t i = 0; i < n->list.size(); ++i) {
    Value v;
    if (!eval(n->list[i], v)) return false;
    m.insert_or_assign(n->keys[i], std::move(v));
  }
  out = Value::make_map(std::move(m));
  return check_size(out, n->pos);
}

bool Interpreter::eval_closure(const Node* n, Value& out) {
  Array caps;
  caps.reserve(n->list.size());
  for (const Node* r : n->list) {
    Value& slot = fp_[r->slot];
    // A captured variable becomes a shared cell: the closure and the scope see one value.
    if (!slot.is_shared()) {
      slot = Value::shared(std::move(slot));
      shared_cells_.push_back(slot);
    }
    caps.push_back(slot);
  }
  out = Value::fn_ptr(sd_.fns[static_cast<std::size_t>(n->fn_index)].name, {}, std::move(caps));
  return true;
}

bool Interpreter::eval_call(const Node* n, Value& out) {
  if (n->special != Special::None) return eval_special(n, nullptr, out);
  if (!tick()) {
    if (err_.pos.none()) err_.pos = n->pos;
    return false;
  }
  if (n->fn_index >= 0) {
    return call_script(&sd_.fns[static_cast<std::size_t>(n->fn_index)], nullptr, n->list, out, n->pos);
  }
  std::size_t argc = n->list.size();
  Value small[4];
  std::vector<Value> big;
  Value* vals = small;
  if (argc > 4) {
    big.resize(argc);
    vals = big.data();
  }
  Value* ptrs[16];
  std::vector<Value*> bigp;
  Value** args = ptrs;
  if (argc > 16) {
    bigp.resize(argc);
    args = bigp.data();
  }
  for (std::size_t i = 0; i < argc; ++i) {
    if (!eval(n->list[i], vals[i])) return false;
    args[i] = &vals[i];
  }
  if (const NativeFn* f = find_native(n->hash, args, argc)) return call_native(f, args, out, n->pos);
  if (n->a) {
    // A variable holding a function pointer, called like a function.
    const Value& fp = fp_[n->a->slot].deref();
    if (fp.is_fn_ptr()) {
      Value holder = fp;
      return call_fn_ptr(holder, std::span<Value>(vals, argc), out, n->pos);
    }
  }
  return not_found(n->name, args, argc, n->pos);
}

bool Interpreter::eval_special(const Node* n, const Value* obj, Value& out) {
  // Arguments, with the object of a method call first.
  std::vector<Value> args;
  if (obj) args.push_back(obj->deref());
  for (const Node* a : n->list) {
    Value v;
    if (!eval(a, v)) return false;
    args.push_back(std::move(v));
  }
  if (!tick()) return false;
  auto bad = [&]() {
    std::vector<Value*> p;
    for (auto& a : args) p.push_back(&a);
    return not_found(n->name, p.data(), p.size(), n->pos);
  };
  switch (n->special) {
    case Special::TypeOf:
      if (args.size() != 1) return bad();
      out = Value::string(std::string(args[0].type_name()));
      return true;
    case Special::FnPtr:
      if (args.size() != 1 || !args[0].is_string()) return bad();
      out = Value::fn_ptr(args[0].str());
      return true;
    case Special::CallFn: {
      if (args.empty() || !args[0].is_fn_ptr()) return bad();
      Value fp = args[0];
      return call_fn_ptr(fp, std::span<Value>(args.data() + 1, args.size() - 1), out, n->pos);
    }
    case Special::Curry: {
      if (args.empty() || !args[0].is_fn_ptr()) return bad();
      const auto& d = args[0].fn();
      Array curry = d.curry;
      for (std::size_t i = 1; i < args.size(); ++i) curry.push_back(args[i]);
      out = Value::fn_ptr(d.name, std::move(curry), d.captures);
      return true;
    }
    case Special::IsDefFn: {
      if (args.size() != 2 || !args[0].is_string() || !args[1].is_int()) return bad();
      out = Value::boolean(args[1].as_int() >= 0 &&
                           sd_.find_fn(args[0].str(), static_cast<std::size_t>(args[1].as_int())) != nullptr);
      return true;
    }
    case Special::IsDefVar:
      if (args.size() != 1 || !args[0].is_string()) return bad();
      out = Value::boolean(false);
      return true;
    case Special::Print:
    case Special::Debug: {
      if (args.size() != 1) return bad();
      if (n->special == Special::Print) {
        if (cfg_.print) cfg_.print(to_display(args[0]));
      } else if (cfg_.debug) {
        cfg_.debug(to_debug(args[0]), source_, n->pos);
      }
      out = Value();
      return true;
    }
    case Special::Eval:
      return error(ErrorKind::FunctionNotFound, "eval (string)", n->pos);
    case Special::GetFnMetadata: {
      Array list;
      for (const FnDef& f : sd_.fns) {
        if (f.is_closure) continue;
        if (!args.empty()) {
          if (!args[0].is_string()) return bad();
          if (f.name != args[0].str()) continue;
          if (args.size() > 1 && (!args[1].is_int() || static_cast<std::int64_t>(f.params.size()) != args[1].as_int()))
            continue;
        }
        Map m;
        m["name"] = Value::string(f.name);
        m["access"] = Value::string(f.is_private ? "private" : "public");
        m["is_anonymous"] = Value::boolean(false);
        Array ps;
        for (const auto& p : f.params) ps.push_back(Value::string(p));
        m["params"] = Value::array(std::move(ps));
        if (!f.this_type.empty()) m["this_type"] = Value::string(f.this_type);
        if (!f.comments.empty()) {
          Array cs;
          for (const auto& c : f.comments) cs.push_back(Value::string(c));
          m["comments"] = Value::array(std::move(cs));
        }
        list.push_back(Value::make_map(std::move(m)));
      }
      out = Value::array(std::move(list));
      return true;
    }
    case Special::None:
      break;
  }
  return bad();
}

// ---------------------------------------------------------------- chains

bool Interpreter::prop_read(const Value& obj, const Node* acc, Value& hold, const Value*& cur) {
  const Value& o = obj.deref();
  if (o.is_map()) {
    auto it = o.map().find(acc->name);
    cur = it == o.map().end() ? &kUnit : &it->second;
    return true;
  }
  Value* args[1] = {const_cast<Value*>(&o)};
  if (const NativeFn* f = find_native(acc->hash, args, 1)) {
    Value r;
    if (!call_native(f, args, r, acc->pos)) return false;
    hold = std::move(r);
    cur = &hold;
    return true;
  }
  return error(ErrorKind::PropertyNotFound, acc->name + " (on " + std::string(o.type_name()) + ")", acc->pos);
}


bool Interpreter::index_read(const Value& objv, const Value& idxv, const Node* acc, Value& hold, const Value*& cur) {
  const Value& obj = objv.deref();
  const Value& idx = idxv.deref();
  switch (obj.type()) {
    case Type::Array: {
      if (!idx.is_int()) return type_mismatch("i64", idx, acc->pos);
      std::size_t i;
      if (!norm_index(idx.as_int(), obj.arr().size(), i)) {
        return error(ErrorKind::ArrayBounds,
                     "Array index " + i2s(idx.as_int()) + " out of bounds: only " +
                         std::to_string(obj.arr().size()) + " elements in array",
                     acc->pos);
      }
      cur = &obj.arr()[i];
      return true;
    }
    case Type::Map: {
      if (!idx.is_string()) {
        if (idx.is_char()) {
          std::string k;
          append_utf8(k, idx.as_char());
          auto it = obj.map().find(k);
          cur = it == obj.map().end() ? &kUnit : &it->second;
          return true;
        }
        return type_mismatch("string", idx, acc->pos);
      }
      auto it = obj.map().find(idx.str());
      cur = it == obj.map().end() ? &kUnit : &it->second;
      return true;
    }
    case Type::String: {
      if (!idx.is_int()) return type_mismatch("i64", idx, acc->pos);
      std::int64_t i = idx.as_int();
      char32_t c = 0;
      std::size_t count = text::char_count(obj.str());
      std::size_t k;
      if (!norm_index(i, count, k) || !text::char_at(obj.str(), k, c)) {
        return error(ErrorKind::StringBounds,
                     "String index " + i2s(i) + " out of bounds: only " + std::to_string(count) +
                         " characters in string",
                     acc->pos);
      }
      hold = Value::character(c);
      cur = &hold;
      return true;
    }
    case Type::Int: {
      // Bit-field access: n[i] is bit i.
      if (!idx.is_int()) return type_mismatch("i64", idx, acc->pos);
      std::int64_t i = idx.as_int();
      if (i < 0) i += 64;
      if (i < 0 || i >= 64) return error(ErrorKind::ArrayBounds, "Bit-field index " + i2s(idx.as_int()) + " out of bounds", acc->pos);
      hold = Value::boolean(((static_cast<std::uint64_t>(obj.as_int()) >> i) & 1) != 0);
      cur = &hold;
      return true;
    }
    default: {
      Value* args[2] = {const_cast<Value*>(&obj), const_cast<Value*>(&idx)};
      if (const NativeFn* f = find_native(fn_hash("index$get$", 2), args, 2)) {
        Value r;
        if (!call_native(f, args, r, acc->pos)) return false;
        hold = std::move(r);
        cur = &hold;
        return true;
      }
      return error(ErrorKind::IndexingType, std::string(obj.type_name()), acc->pos);
    }
  }
}

bool Interpreter::eval_chain(const Node* n, Value& out) {
  if (n->list.size() == 1 && n->a->kind == NodeKind::Local && n->list[0]->kind == NodeKind::Index) {
    // Fast path: `a[i]` on an array variable.
    const Node* ie = n->list[0]->a;
    const Value& obj = fp_[n->a->slot].deref();
    const Value* i = nullptr;
    if (ie->kind == NodeKind::Local) i = &fp_[ie->slot].deref();
    else if (ie->kind == NodeKind::Literal) i = &ie->lit;
    std::size_t at;
    if (i && obj.is_array() && i->is_int() && norm_index(i->as_int(), obj.arr().size(), at)) {
      out = obj.arr()[at];
      return true;
    }
  }
  Value hold;
  const Value* cur;
  bool addressable = false;
  const Node* root = n->a;
  if (root->kind == NodeKind::Local) {
    cur = &fp_[root->slot].deref();
    addressable = true;
  } else if (root->kind == NodeKind::This && this_) {
    cur = &this_->deref();
    addressable = true;
  } else {
    if (!eval(root, hold)) return false;
    cur = &hold;
  }
  const std::size_t count = n->list.size();
  Value idx_small[4];
  std::vector<Value> idx_big;
  Value* idx = idx_small;
  if (count > 4) {
    idx_big.resize(count);
    idx = idx_big.data();
  }
  for (std::size_t k = 0; k < count; ++k) {
    const Node* acc = n->list[k];
    if (acc->flag && cur->deref().is_unit()) {
      out = Value();
      return true;
    }
    switch (acc->kind) {
      case NodeKind::Prop: {
        if (!prop_read(*cur, acc, hold, cur)) return false;
        if (cur == &hold) addressable = false;
        break;
      }
      case NodeKind::Index: {
        const Node* ie = acc->a;
        if (ie->kind == NodeKind::Literal) {
          idx[k] = ie->lit;
        } else if (ie->kind == NodeKind::Local) {
          idx[k] = fp_[ie->slot].deref();
        } else {
          // The index expression may change the container: keep what we read alive.
          if (cur != &hold) {
            Value keep = *cur;
            hold = std::move(keep);
            cur = &hold;
          }
          if (!eval(ie, idx[k])) return false;
        }
        if (cur == &hold) {
          Value base = std::move(hold);
          const Value* c2 = nullptr;
          Value h2;
          if (!index_read(base, idx[k], acc, h2, c2)) return false;
          hold = c2 == &h2 ? std::move(h2) : *c2;
          cur = &hold;
          addressable = false;
        } else {
          Value h2;
          const Value* c2 = nullptr;
          if (!index_read(*cur, idx[k], acc, h2, c2)) return false;
          if (c2 == &h2) {
            hold = std::move(h2);
            cur = &hold;
            addressable = false;
          } else {
            cur = c2;
          }
        }
        break;
      }
      case NodeKind::Method: {
        Value r;
        Value* obj = const_cast<Value*>(cur);
        if (!eval_method(acc, obj, addressable && cur != &hold, n, k, idx, r)) return false;
        hold = std::move(r);
        cur = &hold;
        addressable = false;
        break;
      }
      default:
        return error(ErrorKind::Runtime, "", acc->pos);
    }
  }
  out = cur->deref();
  return true;
}

Value* Interpreter::walk_mut(const Node* chain, std::size_t count, const Value* idx) {
  Value* p;
  const Node* root = chain->a;
  if (root->kind == NodeKind::Local) p = &fp_[root->slot].deref_mut();
  else if (root->kind == NodeKind::This && this_) p = &this_->deref_mut();
  else return nullptr;
  for (std::size_t k = 0; k < count; ++k) {
    const Node* acc = chain->list[k];
    if (acc->kind == NodeKind::Prop) {
      if (!p->is_map()) return nullptr;
      p = &p->map_mut()[acc->name];
    } else if (acc->kind == NodeKind::Index) {
      const Value& i = idx[k].deref();
      if (p->is_array()) {
        std::size_t at;
        if (!i.is_int() || !norm_index(i.as_int(), p->arr().size(), at)) return nullptr;
        p = &p->arr_mut()[at];
      } else if (p->is_map() && i.is_string()) {
        p = &p->map_mut()[i.str()];
      } else {
        return nullptr;
      }
    } else {
      return nullptr;
    }
  }
  return p;
}

bool Interpreter::eval_method(const Node* acc, Value* obj, bool obj_addressable, const Node* chain, std::size_t k,
                              const Value* idx, Value& out) {
  if (acc->special != Special::None && acc->special != Special::IsDefFn) {
    Value o = obj->deref();
    return eval_special(acc, &o, out);
  }
  // Arguments first: they may run script code that changes the object.
  std::size_t argc = acc->list.size();
  bool simple = true;
  for (std::size_t i = 0; i < argc; ++i)
    if (!is_simple(acc->list[i])) simple = false;
  // Arguments that run script code may change or drop the object: hold a reference to
  // it meanwhile. Only then, since the extra reference makes an in-place change copy.
  Value keep;
  if (!simple) keep = *obj;
  Value small[4];
  std::vector<Value> big;
  Value* vals = small;
  if (argc > 4) {
    big.resize(argc);
    vals = big.data();
  }
  for (std::size_t i = 0; i < argc; ++i) {
    if (!eval(acc->list[i], vals[i])) return false;
  }
  if (!tick()) return false;
  // After arbitrary script code, re-find the object from its variable.
  Value* target = obj;
  if (!simple && obj_addressable) {
    target = walk_mut(chain, k, idx);
    if (!target) {
      target = &keep;
      obj_addressable = false;
    } else {
      keep = Value();  // the variable holds it again; drop the extra reference
    }
  } else if (!simple) {
    target = &keep;
  }
  const Value& o = target->deref();
  // Script function called as a method: the object is `this`.
  if (acc->fn_index >= 0) {
    const FnDef* def = &sd_.fns[static_cast<std::size_t>(acc->fn_index)];
    if (def->this_type.empty() || def->this_type == o.type_name()) {
      Value* self = target;
      if (obj_addressable) {
        if (Value* m = walk_mut(chain, k, idx)) self = m;
      }
      return call_script_values(def, self, {}, std::span<Value>(vals, argc), nullptr, out, acc->pos);
    }
  }
  Value* ptrs_small[8];
  std::vector<Value*> ptrs_big;
  Value** args = ptrs_small;
  if (argc + 1 > 8) {
    ptrs_big.resize(argc + 1);
    args = ptrs_big.data();
  }
  args[0] = const_cast<Value*>(&o);
  for (std::size_t i = 0; i < argc; ++i) args[i + 1] = &vals[i];
  if (const NativeFn* f = find_native(acc->hash2, args, argc + 1)) {
    if (f->mut_first) {
      Value* m = obj_addressable ? walk_mut(chain, k, idx) : nullptr;
      if (m) {
        args[0] = &m->deref_mut();
      } else {
        // A temporary: the change is made on a copy and dropped, as for any rvalue.
        keep = o;
        args[0] = &keep;
      }
    }
    return call_native(f, args, out, acc->pos);
  }
  if (acc->slot2 >= 0) {
    const FnDef* def = &sd_.fns[static_cast<std::size_t>(acc->slot2)];
    Value first = o;
    return call_script_values(def, nullptr, std::span<const Value>(&first, 1), std::span<Value>(vals, argc), nullptr,
                              out, acc->pos);
  }
  if (o.is_map()) {
    // A closure stored in an object map property, called with the map as `this`.
    auto it = o.map().find(acc->name);
    if (it != o.map().end() && it->second.is_fn_ptr()) {
      Value fp = it->second;
      Value* self = obj_addressable ? walk_mut(chain, k, idx) : nullptr;
      if (!self) {
        keep = o;
        self = &keep;
      }
      return call_fn_ptr(fp, std::span<Value>(vals, argc), out, acc->pos, self);
    }
  }
  if (o.is_fn_ptr() && acc->name == "call") {
    Value fp = o;
    return call_fn_ptr(fp, std::span<Value>(vals, argc), out, acc->pos);
  }
  return not_found(acc->name, args, argc + 1, acc->pos);
}

// ---------------------------------------------------------------- statements

bool Interpreter::eval_if(const Node* n, Value& out) {
  bool c;
  if (!cond(n->a, c)) return false;
  if (c) return eval(n->b, out);
  if (n->c) return eval(n->c, out);
  out = Value();
  return true;
}

bool Interpreter::eval_switch(const Node* n, Value& out) {
  Value subject;
  if (!eval(n->a, subject)) return false;
  const Value& s = subject.deref();
  for (const Node* sc : n->list) {
    bool matched = sc->list.empty();  // `_ if guard`
    for (const Node* pat : sc->list) {
      if (pat->kind == NodeKind::RangeLit) {
        Value lo, hi;
        if (!eval(pat->a, lo) || !eval(pat->b, hi)) return false;
        if (s.is_int() && lo.is_int() && hi.is_int()) {
          std::int64_t x = s.as_int();
          matched = x >= lo.as_int() && (pat->flag ? x <= hi.as_int() : x < hi.as_int());
        }
      } else {
        Value pv;
        if (!eval(pat, pv)) return false;
        matched = pv.type() == s.type() && values_equal(pv, s);
      }
      if (matched) break;
    }
    if (!matched) continue;
    if (sc->a) {
      bool g;
      if (!cond(sc->a, g)) return false;
      if (!g) continue;
    }
    return eval(sc->b, out);
  }
  if (n->c) return eval(n->c, out);
  out = Value();
  return true;
}

bool Interpreter::eval_while(const Node* n, Value& out) {
  Value tmp;
  while (true) {
    if (!tick()) {
      if (err_.pos.none()) err_.pos = n->pos;
      return false;
    }
    if (n->a) {
      bool c;
      if (!cond(n->a, c)) return false;
      if (!c) break;
    }
    if (!eval_block(n->b, tmp)) {
      if (flow_ == Flow::Break) {
        flow_ = Flow::Normal;
        out = std::move(ret_);
        ret_ = Value();
        return true;
      }
      if (flow_ == Flow::Continue) {
        flow_ = Flow::Normal;
        continue;
      }
      return false;
    }
  }
  out = Value();
  return true;
}

bool Interpreter::eval_do(const Node* n, Value& out) {
  Value tmp;
  while (true) {
    if (!tick()) {
      if (err_.pos.none()) err_.pos = n->pos;
      return false;
    }
    if (!eval_block(n->b, tmp)) {
      if (flow_ == Flow::Break) {
        flow_ = Flow::Normal;
        out = std::move(ret_);
        ret_ = Value();
        return true;
      }
      if (flow_ == Flow::Continue) {
        flow_ = Flow::Normal;
      } else {
        return false;
      }
    }
    bool c;
    if (!cond(n->a, c)) return false;
    if (c == n->flag) break;  // `while` stops on false, `until` on true
  }
  out = Value();
  return true;
}

bool Interpreter::eval_for(const Node* n, Value& out) {
  Value tmp;
  std::int64_t counter = 0;
  // Runs the body once; returns 1 to go on, 0 to stop normally, -1 on failure.
  auto body = [&](Value item) -> int {
    if (!tick()) {
      if (err_.pos.none()) err_.pos = n->pos;
      return -1;
    }
    fp_[n->slot] = std::move(item);
    if (n->slot2 >= 0) fp_[n->slot2] = Value::integer(counter);
    ++counter;
    if (!eval_block(n->b, tmp)) {
      if (flow_ == Flow::Break) {
        flow_ = Flow::Normal;
        out = std::move(ret_);
        ret_ = Value();
        return 0;
      }
      if (flow_ == Flow::Continue) {
        flow_ = Flow::Normal;
        return 1;
      }
      return -1;
    }
    return 1;
  };
  out = Value();
  auto int_range = [&](std::int64_t a, std::int64_t b, bool incl, std::int64_t step) -> bool {
    if (step == 0) return error(ErrorKind::Arithmetic, "Range step cannot be zero", n->pos);
    if (step > 0) {
      for (std::int64_t i = a; incl ? i <= b : i < b;) {
        int r = body(Value::integer(i));
        if (r <= 0) return r == 0;
        if (__builtin_add_overflow(i, step, &i)) break;
      }
    } else {
      for (std::int64_t i = a; incl ? i >= b : i > b;) {
        int r = body(Value::integer(i));
        if (r <= 0) return r == 0;
        if (__builtin_add_overflow(i, step, &i)) break;
      }
    }
    return true;
  };
  if (n->a->kind == NodeKind::RangeLit) {
    Value a, b;
    if (!eval(n->a->a, a) || !eval(n->a->b, b)) return false;
    if (!a.is_int()) return type_mismatch("i64", a, n->a->a->pos);
    if (!b.is_int()) return type_mismatch("i64", b, n->a->b->pos);
    return int_range(a.as_int(), b.as_int(), n->a->flag, 1);
  }
  Value it;
  if (!eval(n->a, it)) return false;
  const Value& v = it.deref();
  switch (v.type()) {
    case Type::Range: {
      const auto& r = v.range();
      return int_range(r.start, r.end, r.inclusive, r.step);
    }
    case Type::Array: {
      Value keep = v;  // iterate over the array as it was when the loop started
      const Array& arr = keep.arr();
      for (std::size_t i = 0; i < arr.size(); ++i) {
        int r = body(arr[i]);
        if (r <= 0) return r == 0;
      }
      return true;
    }
    case Type::String: {
      Value keep = v;
      const std::string& s = keep.str();
      std::size_t pos = 0;
      char32_t c = 0;
      while (text::next_char(s, pos, c)) {
        int r = body(Value::character(c));
        if (r <= 0) return r == 0;
      }
      return true;
    }
    default:
      break;
  }
  return error(ErrorKind::For, std::string(v.type_name()), n->a->pos);
}

Value Interpreter::error_to_value(const EvalError& e) const {
  if (e.kind == ErrorKind::Runtime) return e.value;
  Map m;
  m["message"] = Value::string(describe(e));
  if (!e.pos.none()) {
    m["line"] = Value::integer(e.pos.line);
    m["position"] = Value::integer(e.pos.col);
  }
  if (!e.source.empty()) m["source"] = Value::string(e.source);
  return Value::make_map(std::move(m));
}

bool Interpreter::eval_try(const Node* n, Value& out) {
  std::size_t depth = call_depth_;
  std::int32_t nd = native_depth_;
  if (eval(n->a, out)) return true;
  if (flow_ != Flow::Error || !err_.is_catchable()) return false;
  call_depth_ = depth;
  native_depth_ = nd;
  Value ev = error_to_value(err_);
  err_ = EvalError();
  flow_ = Flow::Normal;
  if (n->slot >= 0) fp_[n->slot] = std::move(ev);
  return eval(n->b, out);
}

bool Interpreter::eval_assign(const Node* n, Value& out) {
  out = Value();
  Value v;
  if (!eval(n->b, v)) return false;
  const Node* t = n->a;
  if (t->kind == NodeKind::Local || t->kind == NodeKind::This) {
    Value* slot;
    if (t->kind == NodeKind::Local) {
      slot = &fp_[t->slot].deref_mut();
    } else {
      if (!this_) return error(ErrorKind::VariableNotFound, "this", t->pos);
      slot = &this_->deref_mut();
    }
    if (n->op == Op::None) {
      *slot = std::move(v);
      return true;
    }
    // Compound assignment, in place where the types allow it.
    if (slot->is_int() && v.is_int() && n->op == Op::Add) {
      std::int64_t r;
      if (__builtin_add_overflow(slot->as_int(), v.as_int(), &r))
        return arith("Addition overflow: " + i2s(slot->as_int()) + " + " + i2s(v.as_int()), n->pos);
      *slot = Value::integer(r);
      return true;
    }
    if (slot->is_string() && n->op == Op::Add && !v.is_array() && !v.is_map()) {
      std::string& s = slot->str_mut();
      if (v.is_string()) s += v.str();
      else s += to_display(v);
      return check_size(*slot, n->pos);
    }
    if (slot->is_array() && n->op == Op::Add) {
      Array& a = slot->arr_mut();
      if (v.is_array()) {
        const Array& b = v.arr();
        a.insert(a.end(), b.begin(), b.end());
      } else {
        a.push_back(std::move(v));
      }
      return check_size(*slot, n->pos);
    }
    Value r;
    if (!binary_op(n->op, *slot, v, r, n->pos)) return false;
    // The operation may have run script code (a host operator): find the slot again.
    Value* again = t->kind == NodeKind::Local ? &fp_[t->slot].deref_mut() : &this_->deref_mut();
    *again = std::move(r);
    return true;
  }
  if (t->kind == NodeKind::Unresolved) return error(ErrorKind::VariableNotFound, t->name, t->pos);
  return assign_chain(n, std::move(v));
}

bool Interpreter::assign_chain(const Node* n, Value&& v) {
  const Node* chain = n->a;
  const std::size_t count = chain->list.size();
  if (count == 1 && n->op == Op::None && chain->a->kind == NodeKind::Local &&
      chain->list[0]->kind == NodeKind::Index) {
    // Fast path: `a[i] = v` on an array variable with a simple index.
    const Node* ie = chain->list[0]->a;
    const Value* i = nullptr;
    if (ie->kind == NodeKind::Local) i = &fp_[ie->slot].deref();
    else if (ie->kind == NodeKind::Literal) i = &ie->lit;
    if (i && i->is_int()) {
      Value& target = fp_[chain->a->slot].deref_mut();
      std::size_t at;
      if (target.is_array() && norm_index(i->as_int(), target.arr().size(), at)) {
        target.arr_mut()[at] = std::move(v);
        return true;
      }
    }
  }
  Value idx_small[4];
  std::vector<Value> idx_big;
  Value* idx = idx_small;
  if (count > 4) {
    idx_big.resize(count);
    idx = idx_big.data();
  }
  for (std::size_t k = 0; k < count; ++k) {
    const Node* acc = chain->list[k];
    if (acc->kind == NodeKind::Index && !eval(acc->a, idx[k])) return false;
  }
  // Fast path: `a[i] = v` on an array variable.
  if (count == 1 && n->op == Op::None && chain->a->kind == NodeKind::Local && idx[0].is_int()) {
    Value& target = fp_[chain->a->slot].deref_mut();
    std::size_t at;
    if (target.is_array() && norm_index(idx[0].as_int(), target.arr().size(), at)) {
      target.arr_mut()[at] = std::move(v);
      return true;
    }
  }
  const Node* root = chain->a;
  if (root->kind == NodeKind::Unresolved) return error(ErrorKind::VariableNotFound, root->name, root->pos);
  if (root->kind != NodeKind::Local && root->kind != NodeKind::This) {
    // Assigning into a temporary changes nothing.
    return true;
  }
  if (root->kind == NodeKind::This && !this_) return error(ErrorKind::VariableNotFound, "this", root->pos);
  // Walk to the parent of the last accessor, reporting the first failing step.
  Value* p = root->kind == NodeKind::Local ? &fp_[root->slot].deref_mut() : &this_->deref_mut();
  for (std::size_t k = 0; k + 1 < count; ++k) {
    const Node* acc = chain->list[k];
    if (acc->kind == NodeKind::Prop) {
      if (!p->is_map()) {
        // Read through a getter, then the change is lost on the temporary (custom types).
        return error(ErrorKind::PropertyNotFound, acc->name + " (on " + std::string(p->type_name()) + ")", acc->pos);
      }
      auto& m = p->map_mut();
      auto it = m.find(acc->name);
      if (it == m.end()) return error(ErrorKind::PropertyNotFound, acc->name, acc->pos);
      p = &it->second;
    } else if (acc->kind == NodeKind::Index) {
      const Value& i = idx[k].deref();
      if (p->is_array()) {
        if (!i.is_int()) return type_mismatch("i64", i, acc->pos);
        std::size_t at;
        if (!norm_index(i.as_int(), p->arr().size(), at))
          return error(ErrorKind::ArrayBounds,
                       "Array index " + i2s(i.as_int()) + " out of bounds: only " +
                           std::to_string(p->arr().size()) + " elements in array",
                       acc->pos);
        p = &p->arr_mut()[at];
      } else if (p->is_map()) {
        if (!i.is_string()) return type_mismatch("string", i, acc->pos);
        auto& m = p->map_mut();
        auto it = m.find(i.str());
        if (it == m.end()) return error(ErrorKind::PropertyNotFound, i.str(), acc->pos);
        p = &it->second;
      } else {
        return error(ErrorKind::IndexingType, std::string(p->type_name()), acc->pos);
      }
    } else {
      return error(ErrorKind::Runtime, "", acc->pos);
    }
  }
  const Node* last = chain->list.back();
  Value* slot = nullptr;
  std::string char_target;
  if (last->kind == NodeKind::Prop) {
    if (p->is_map()) {
      auto& m = p->map_mut();
      auto it = m.find(last->name);
      if (it == m.end()) {
        if (cfg_.limits.max_map_size && m.size() + 1 > cfg_.limits.max_map_size)
          return error(ErrorKind::DataTooLarge, "Size of object map", last->pos);
        it = m.emplace(last->name, Value()).first;
      }
      slot = &it->second;
    } else {
      // A setter registered by the host.
      Value* args[2] = {p, &v};
      if (const NativeFn* f = find_native(last->hash2, args, 2)) {
        Value r;
        return call_native(f, args, r, last->pos);
      }
      return error(ErrorKind::PropertyNotFound, last->name + " (on " + std::string(p->type_name()) + ")", last->pos);
    }
  } else {
    const Value& i = idx[count - 1].deref();
    if (p->is_array()) {
      if (!i.is_int()) return type_mismatch("i64", i, last->pos);
      std::size_t at;
      if (!norm_index(i.as_int(), p->arr().size(), at))
        return error(ErrorKind::ArrayBounds,
                     "Array index " + i2s(i.as_int()) + " out of bounds: only " + std::to_string(p->arr().size()) +
                         " elements in array",
                     last->pos);
      slot = &p->arr_mut()[at];
    } else if (p->is_map()) {
      if (!i.is_string()) return type_mismatch("string", i, last->pos);
      auto& m = p->map_mut();
      auto it = m.find(i.str());
      if (it == m.end()) {
        if (cfg_.limits.max_map_size && m.size() + 1 > cfg_.limits.max_map_size)
          return error(ErrorKind::DataTooLarge, "Size of object map", last->pos);
        it = m.emplace(i.str(), Value()).first;
      }
      slot = &it->second;
    } else if (p->is_string()) {
      if (!i.is_int()) return type_mismatch("i64", i, last->pos);
      std::size_t count_chars = text::char_count(p->str());
      std::size_t at;
      if (!norm_index(i.as_int(), count_chars, at))
        return error(ErrorKind::StringBounds,
                     "String index " + i2s(i.as_int()) + " out of bounds: only " + std::to_string(count_chars) +
                         " characters in string",
                     last->pos);
      Value nv = v;
      if (n->op != Op::None) {
        char32_t c = 0;
        text::char_at(p->str(), at, c);
        Value r;
        if (!binary_op(n->op, Value::character(c), v, r, n->pos)) return false;
        nv = std::move(r);
      }
      if (!nv.is_char()) return type_mismatch("char", nv, n->pos);
      text::set_char(p->str_mut(), at, nv.as_char());
      return true;
    } else if (p->is_int()) {
      if (!i.is_int()) return type_mismatch("i64", i, last->pos);
      std::int64_t b = i.as_int();
      if (b < 0) b += 64;
      if (b < 0 || b >= 64) return error(ErrorKind::ArrayBounds, "Bit-field index " + i2s(i.as_int()) + " out of bounds", last->pos);
      if (!v.is_bool()) return type_mismatch("bool", v, n->pos);
      auto u = static_cast<std::uint64_t>(p->as_int());
      u = v.as_bool() ? (u | (1ULL << b)) : (u & ~(1ULL << b));
      *p = Value::integer(static_cast<std::int64_t>(u));
      return true;
    } else {
      return error(ErrorKind::IndexingType, std::string(p->type_name()), last->pos);
    }
  }
  if (n->op == Op::None) {
    *slot = std::move(v);
    return true;
  }
  if (slot->is_string() && n->op == Op::Add && v.is_string()) {
    slot->str_mut() += v.str();
    return check_size(*slot, n->pos);
  }
  if (slot->is_array() && n->op == Op::Add) {
    Array& a = slot->arr_mut();
    if (v.is_array()) a.insert(a.end(), v.arr().begin(), v.arr().end());
    else a.push_back(std::move(v));
    return check_size(*slot, n->pos);
  }
  Value r;
  if (!binary_op(n->op, *slot, v, r, n->pos)) return false;
  *slot = std::move(r);
  return true;
}

}  // namespace tesmar::rhai
