#include "rhai/eval/interpreter.hpp"

#include <cmath>

#include "rhai/eval/eval_util.hpp"
#include "rhai/eval/text.hpp"

namespace tesmar::rhai {

using namespace detail;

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
      if (cur_ == chunks_.size())
        chunks_.push_back(Chunk{std::make_unique<Value[]>(sz), sz});
      else
        chunks_[cur_] = Chunk{std::make_unique<Value[]>(sz), sz};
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
  return error(
      ErrorKind::MismatchDataType,
      "Data type incorrect: " + std::string(got.deref().type_name()) + " (expecting " + std::string(expected) + ")",
      pos);
}

bool Interpreter::check_size(const Value& v, Position pos) {
  const Limits& l = cfg_.limits;
  if (v.is_string()) {
    if (l.max_string_size && v.str().size() > l.max_string_size)
      return error(ErrorKind::DataTooLarge, "Length of string", pos);
    return true;
  }
  if (!v.is_array() && !v.is_map()) return true;
  if (!l.max_string_size && !l.max_array_size && !l.max_map_size) return true;
  // A container counts everything inside it: the items of all nested arrays, the
  // entries of all nested maps and the bytes of all nested strings are each held to
  // their limit, so that no structure of small pieces grows without bound.
  std::size_t items = 0, entries = 0, bytes = 0;
  std::vector<const Value*> todo{&v};
  while (!todo.empty()) {
    const Value& x = todo.back()->deref();
    todo.pop_back();
    auto visit = [&](const Value& e) {
      const Value& d = e.deref();
      if (d.is_string())
        bytes += d.str().size();
      else if (d.is_array() || d.is_map())
        todo.push_back(&d);
    };
    if (x.is_array()) {
      items += x.arr().size();
      for (const auto& e : x.arr()) visit(e);
    } else {
      entries += x.map().size();
      for (const auto& [k, e] : x.map()) visit(e);
    }
    if (l.max_array_size && items > l.max_array_size) return error(ErrorKind::DataTooLarge, "Size of array", pos);
    if (l.max_map_size && entries > l.max_map_size) return error(ErrorKind::DataTooLarge, "Size of object map", pos);
    if (l.max_string_size && bytes > l.max_string_size) return error(ErrorKind::DataTooLarge, "Length of string", pos);
  }
  return true;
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

const NativeFn* Interpreter::find_native(std::uint64_t hash, std::string_view prefix, std::string_view name,
                                         Value** args, std::size_t n) const {
  auto match = [&](const std::vector<const NativeFn*>* cands, std::uint32_t mask) -> const NativeFn* {
    if (!cands) return nullptr;
    for (const NativeFn* f : *cands) {
      if (f->group != 0 && (f->group & mask) == 0) continue;
      // The hash only narrows the search: arity and name are checked too.
      if (f->params.size() != n) continue;
      std::string_view fname = f->name;
      if (fname.size() != prefix.size() + name.size() || !fname.starts_with(prefix) || !fname.ends_with(name)) continue;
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
  if (const NativeFn* f = find_native(fn_hash(d.name, total), "", d.name, ptrs, total))
    return call_native(f, ptrs, out, pos);
  return not_found(d.name, ptrs, total, pos);
}

// ---------------------------------------------------------------- evaluation

bool Interpreter::eval(const Node* n, Value& out) {
  // The leaves first: they go no deeper, so only the other nodes look at the stack.
  if (n->kind == NodeKind::Local) {
    out = fp_[n->slot].deref();
    return true;
  }
  if (n->kind == NodeKind::Literal) {
    out = n->lit;
    return !out.is_heap() || check_size(out, n->pos);
  }
  if (native_stack_.exhausted()) [[unlikely]]
    return error(ErrorKind::StackOverflow, "", n->pos);
  switch (n->kind) {
    case NodeKind::Binary:
      return eval_binary(n, out);
    case NodeKind::Call:
      return eval_call(n, out);
    case NodeKind::Chain:
      return eval_chain(n, out);
    case NodeKind::Block:
      return eval_block(n, out);
    case NodeKind::If:
      return eval_if(n, out);
    case NodeKind::Assign:
      return eval_assign(n, out);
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
    case NodeKind::Unresolved:
      return error(ErrorKind::VariableNotFound, n->name, n->pos);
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
    case NodeKind::Interp:
      return eval_interp(n, out);
    case NodeKind::ArrayLit:
      return eval_array(n, out);
    case NodeKind::MapLit:
      return eval_map(n, out);
    case NodeKind::Unary:
      return eval_unary(n, out);
    case NodeKind::In:
      return eval_in(n, out);
    case NodeKind::RangeLit: {
      Value a, b;
      if (!eval(n->a, a) || !eval(n->b, b)) return false;
      if (!a.is_int()) return type_mismatch("i64", a, n->a->pos);
      if (!b.is_int()) return type_mismatch("i64", b, n->b->pos);
      out = Value::range(a.as_int(), b.as_int(), n->flag);
      return true;
    }
    case NodeKind::Closure:
      return eval_closure(n, out);
    case NodeKind::Switch:
      return eval_switch(n, out);
    case NodeKind::While:
      return eval_while(n, out);
    case NodeKind::DoWhile:
      return eval_do(n, out);
    case NodeKind::For:
      return eval_for(n, out);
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
    case NodeKind::Try:
      return eval_try(n, out);
    case NodeKind::Nop:
      out = Value();
      return true;
    case NodeKind::Literal:
    case NodeKind::Local:  // answered above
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
    if (n->b->kind == NodeKind::Literal)
      b = &n->b->lit;
    else if (n->b->kind == NodeKind::Local)
      b = &fp_[n->b->slot].deref();
    else if (!eval(n->b, bv))
      return false;
    if (a.is_int() && b->is_int()) {
      std::int64_t x = a.as_int(), y = b->as_int();
      switch (n->op) {
        case Op::Eq:
          result = x == y;
          return true;
        case Op::Ne:
          result = x != y;
          return true;
        case Op::Lt:
          result = x < y;
          return true;
        case Op::Le:
          result = x <= y;
          return true;
        case Op::Gt:
          result = x > y;
          return true;
        case Op::Ge:
          result = x >= y;
          return true;
        default:
          break;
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

bool Interpreter::eval_interp(const Node* n, Value& out) {
  std::string s;
  for (const Node* p : n->list) {
    Value v;
    if (!eval(p, v)) return false;
    if (v.is_string())
      s += v.str();
    else
      s += to_display(v);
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
  if (const NativeFn* f = find_native(n->hash, "", n->name, args, argc)) return call_native(f, args, out, n->pos);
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

}  // namespace tesmar::rhai
