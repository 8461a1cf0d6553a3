// Property, index and method chains, reading and assigning through them.
#include "rhai/eval/interpreter.hpp"

#include <cmath>

#include "rhai/eval/eval_util.hpp"
#include "rhai/eval/text.hpp"

namespace tesmar::rhai {

using namespace detail;

// ---------------------------------------------------------------- chains

bool Interpreter::prop_read(const Value& obj, const Node* acc, Value& hold, const Value*& cur) {
  const Value& o = obj.deref();
  if (o.is_map()) {
    auto it = o.map().find(acc->name);
    cur = it == o.map().end() ? &kUnit : &it->second;
    return true;
  }
  Value* args[1] = {const_cast<Value*>(&o)};
  if (const NativeFn* f = find_native(acc->hash, "get$", acc->name, args, 1)) {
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
                     "Array index " + i2s(idx.as_int()) + " out of bounds: only " + std::to_string(obj.arr().size()) +
                         " elements in array",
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
        return error(
            ErrorKind::StringBounds,
            "String index " + i2s(i) + " out of bounds: only " + std::to_string(count) + " characters in string",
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
      if (i < 0 || i >= 64)
        return error(ErrorKind::ArrayBounds, "Bit-field index " + i2s(idx.as_int()) + " out of bounds", acc->pos);
      hold = Value::boolean(((static_cast<std::uint64_t>(obj.as_int()) >> i) & 1) != 0);
      cur = &hold;
      return true;
    }
    default: {
      Value* args[2] = {const_cast<Value*>(&obj), const_cast<Value*>(&idx)};
      if (const NativeFn* f = find_native(fn_hash("index$get$", 2), "index$get$", "", args, 2)) {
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
    if (ie->kind == NodeKind::Local)
      i = &fp_[ie->slot].deref();
    else if (ie->kind == NodeKind::Literal)
      i = &ie->lit;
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
  if (root->kind == NodeKind::Local)
    p = &fp_[root->slot].deref_mut();
  else if (root->kind == NodeKind::This && this_)
    p = &this_->deref_mut();
  else
    return nullptr;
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
  // A constant is never changed through a method: natives that would change it fail,
  // script methods work on a copy.
  const bool on_constant = chain->a->kind == NodeKind::Local && chain->a->is_const;
  if (on_constant) obj_addressable = false;
  // Runs `call` with the object to change in place. An object nested in a container is
  // taken out for the call and put back afterwards: script code that the call runs may
  // change the container, and must not move the object while it is being changed.
  // A temporary (or a constant) is changed as a copy that is dropped afterwards.
  auto with_object = [&](auto&& call) -> bool {
    Value* m = obj_addressable ? walk_mut(chain, k, idx) : nullptr;
    if (!m) {
      Value copy = o;
      keep = std::move(copy);
      return call(&keep);
    }
    if (k == 0) return call(&m->deref_mut());
    Value taken = std::move(m->deref_mut());
    bool ok = call(&taken);
    if (Value* back = walk_mut(chain, k, idx)) back->deref_mut() = std::move(taken);
    return ok;
  };
  if (acc->fn_index >= 0) {
    const FnDef* def = &sd_.fns[static_cast<std::size_t>(acc->fn_index)];
    if (def->this_type.empty() || def->this_type == o.type_name()) {
      return with_object([&](Value* self) {
        return call_script_values(def, self, {}, std::span<Value>(vals, argc), nullptr, out, acc->pos);
      });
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
  if (const NativeFn* f = find_native(acc->hash2, "", acc->name, args, argc + 1)) {
    if (f->mut_first) {
      if (on_constant) return error(ErrorKind::AssignmentToConstant, chain->a->name, acc->pos);
      bool ok = with_object([&](Value* self) {
        args[0] = self;
        return call_native(f, args, out, acc->pos);
      });
      if (!ok) return false;
      if (obj_addressable && k > 0) {
        // Something nested changed: the variable as a whole must stay within the limits.
        const Node* root = chain->a;
        const Value& rootv = root->kind == NodeKind::Local ? fp_[root->slot].deref() : this_->deref();
        return check_size(rootv, acc->pos);
      }
      return true;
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
      return with_object(
          [&](Value* self) { return call_fn_ptr(fp, std::span<Value>(vals, argc), out, acc->pos, self); });
    }
  }
  if (o.is_fn_ptr() && acc->name == "call") {
    Value fp = o;
    return call_fn_ptr(fp, std::span<Value>(vals, argc), out, acc->pos);
  }
  return not_found(acc->name, args, argc + 1, acc->pos);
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
      if (v.is_string())
        s += v.str();
      else
        s += to_display(v);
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
  if (count == 1 && n->op == Op::None && chain->a->kind == NodeKind::Local && chain->list[0]->kind == NodeKind::Index) {
    // Fast path: `a[i] = v` on an array variable with a simple index.
    const Node* ie = chain->list[0]->a;
    const Value* i = nullptr;
    if (ie->kind == NodeKind::Local)
      i = &fp_[ie->slot].deref();
    else if (ie->kind == NodeKind::Literal)
      i = &ie->lit;
    if (i && i->is_int()) {
      Value& target = fp_[chain->a->slot].deref_mut();
      std::size_t at;
      if (target.is_array() && norm_index(i->as_int(), target.arr().size(), at)) {
        bool grows = v.is_heap();
        target.arr_mut()[at] = std::move(v);
        return !grows || check_size(target, n->pos);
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
      bool grows = v.is_heap();
      target.arr_mut()[at] = std::move(v);
      if (grows) return check_size(target, n->pos);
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
                       "Array index " + i2s(i.as_int()) + " out of bounds: only " + std::to_string(p->arr().size()) +
                           " elements in array",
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
  bool added = false;
  std::string char_target;
  if (last->kind == NodeKind::Prop) {
    if (p->is_map()) {
      auto& m = p->map_mut();
      auto it = m.find(last->name);
      if (it == m.end()) {
        if (cfg_.limits.max_map_size && m.size() + 1 > cfg_.limits.max_map_size)
          return error(ErrorKind::DataTooLarge, "Size of object map", last->pos);
        it = m.emplace(last->name, Value()).first;
        added = true;
      }
      slot = &it->second;
    } else {
      // A setter registered by the host.
      Value* args[2] = {p, &v};
      if (const NativeFn* f = find_native(last->hash2, "set$", last->name, args, 2)) {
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
        added = true;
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
      if (b < 0 || b >= 64)
        return error(ErrorKind::ArrayBounds, "Bit-field index " + i2s(i.as_int()) + " out of bounds", last->pos);
      if (!v.is_bool()) return type_mismatch("bool", v, n->pos);
      auto u = static_cast<std::uint64_t>(p->as_int());
      u = v.as_bool() ? (u | (1ULL << b)) : (u & ~(1ULL << b));
      *p = Value::integer(static_cast<std::int64_t>(u));
      return true;
    } else {
      return error(ErrorKind::IndexingType, std::string(p->type_name()), last->pos);
    }
  }
  // A new entry or a container or string put inside may push the variable's nested
  // sizes over their limits: check the whole variable then.
  auto check_root = [&]() {
    const Value& rootv = root->kind == NodeKind::Local ? fp_[root->slot].deref() : this_->deref();
    return check_size(rootv, n->pos);
  };
  if (n->op == Op::None) {
    bool grows = added || v.is_heap();
    *slot = std::move(v);
    return !grows || check_root();
  }
  if (slot->is_string() && n->op == Op::Add && v.is_string()) {
    slot->str_mut() += v.str();
    return check_size(*slot, n->pos) && check_root();
  }
  if (slot->is_array() && n->op == Op::Add) {
    Array& a = slot->arr_mut();
    if (v.is_array())
      a.insert(a.end(), v.arr().begin(), v.arr().end());
    else
      a.push_back(std::move(v));
    return check_root();
  }
  Value r;
  if (!binary_op(n->op, *slot, v, r, n->pos)) return false;
  bool grows = added || r.is_heap();
  *slot = std::move(r);
  return !grows || check_root();
}

}  // namespace tesmar::rhai
